/* Stands in for the running player: a window of the player's main window class, until it is
 * closed. running_player.exe READY_FILE creates READY_FILE once the window exists.
 * running_player.exe READY_FILE HELD_FILE stands in for another program instead, one that
 * holds HELD_FILE open (others may read it, not delete it): its window has a class of its own. */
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
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: running_player.exe READY_FILE [HELD_FILE]\n");
        return 2;
    }
    const char *className = "Winamp v1.x";
    if (argc == 3) {
        className = "Holder of a file";
        if (CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL) == INVALID_HANDLE_VALUE)
            return 1;
    }
    WNDCLASSA windowClass = {0};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = className;
    if (!RegisterClassA(&windowClass)) return 1;
    /* Never shown: the setup program looks it up by class, and a hidden window closes at
     * once without a window manager. */
    HWND window = CreateWindowA(className, "Winamp", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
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
