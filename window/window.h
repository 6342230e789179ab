// The visualization window: class, procedure, and the host's init, render and quit
// entries, which decide on which thread the work runs.
#pragma once

#include "plugin/vis.h"

int32_t initWindow(VisModule* module);   // 0 when the window is open, 1 when opening failed
// Draws one frame and presents it, on the window's thread: a call from another thread
// hands the frame over and waits briefly, skipping it if that thread does not take it.
// Does nothing while no window is open. Returns 0.
int32_t renderFrame(VisModule* module);
void quitWindow(VisModule* module);
LRESULT CALLBACK visWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
