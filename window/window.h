// The visualization window: class, procedure, and the host's init and quit entries.
#pragma once

#include "plugin/vis.h"

int32_t initWindow(VisModule* module);   // 0 when the window is open, 1 when opening failed
void quitWindow(VisModule* module);
LRESULT CALLBACK visWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
