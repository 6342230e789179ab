// The visualization window: class, procedure, and the host's init and quit entries.
#pragma once

#include "plugin/vis.h"

int32_t initWindow(VisModule* module);   // 0 when the window is open, 1 when opening failed
void quitWindow(VisModule* module);
LRESULT CALLBACK visWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Whether the calling thread is the one that owns the open window.
bool onWindowThread();
// Has the window's thread draw a frame from the module's spectrum; gives up after a short
// wait, so a busy or blocked window thread skips the frame instead of holding the caller.
void handFrameToWindow(VisModule* module);
