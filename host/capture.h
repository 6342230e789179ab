// Reads back what a plug-in presented in its window, through GDI: under Wine, glReadPixels
// from the front buffer returns zeros after SwapBuffers, while the window's DC holds the
// presented picture.
#pragma once

#include <windows.h>

#include "host/ppm.h"

// The window the plug-in draws into: the visible top-level window of the given thread with
// the largest client area (the vis thread owns only the plug-in's windows). Null if none.
HWND findPluginWindow(DWORD threadId);

// Copies the window's client area as presented; false when it has none or GDI fails.
bool readClientPicture(HWND window, Picture* picture);
