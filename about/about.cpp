// The configure entry: the About box, with the stored geometry refreshed around it.
#include "about/about.h"

#include "settings/geometry.h"

enum { aboutDialogId = 101 };

void showAbout(VisModule* module)
{
    loadGeometry(module);
    DialogBoxParamA(module->dllInstance, MAKEINTRESOURCEA(aboutDialogId), module->parentWindow,
                    aboutDialogProc, 0);
    saveGeometry(module);   // so every use of the command leaves a settings file
}

// Closing the box and OK end it; cancel (Escape) is deliberately left unhandled.
INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_CLOSE:
        EndDialog(dialog, IDOK);
        return 1;
    case WM_COMMAND:
        if (LOWORD(wParam) != IDOK)
            return 0;
        EndDialog(dialog, IDOK);
        return 1;
    }
    return 0;
}
