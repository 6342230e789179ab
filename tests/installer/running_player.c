/* Stands in for the running player: a window of the player's main window class, until it is
 * closed. running_player.exe READY_FILE creates READY_FILE once the window exists. */
#include <windows.h>
#include <stdio.h>

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: running_player.exe READY_FILE\n");
        return 2;
    }
    WNDCLASSA windowClass = {0};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "Winamp v1.x";
    if (!RegisterClassA(&windowClass)) return 1;
    /* Never shown: the setup program looks it up by class, and a hidden window closes at
     * once without a window manager. */
    HWND window = CreateWindowA("Winamp v1.x", "Winamp", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                NULL, NULL, windowClass.hInstance, NULL);
    if (!window) return 1;
    FILE *ready = fopen(argv[1], "w");
    if (!ready) return 1;
    fclose(ready);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
