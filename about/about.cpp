#include "about/about.h"

void showAbout(VisModule*) {}

INT_PTR CALLBACK aboutDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}
