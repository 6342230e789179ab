#include "window/window.h"

int32_t initWindow(VisModule*) { return 0; }
void quitWindow(VisModule*) {}

LRESULT CALLBACK visWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}
