/* Goes through the setup program's pages as a user does, and prints what they show:
 *   drive_setup.exe SETUP FOLDER CHOICE [SETUP_ARGUMENTS...]
 * On the folder page it prints the folder shown and whether Next is enabled; FOLDER (or "-"
 * to keep the one shown) is then typed in, and the state of Next printed again. Next. While
 * the setup program asks for the player to be closed it prints the request; the first time
 * it answers Retry with the player still running, then closes the player's window (as a
 * user does) and answers Retry again. On the last page it prints whether the offer to make
 * Huewhirl the player's visualization is ticked, sets it to CHOICE ("tick" or "untick") and
 * finishes. Then it prints the setup program's status and ends with it. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#define WAIT_MS 30000
#define PLAYER_CLASS "Winamp v1.x"
#define FOLDER_EDIT 1019
#define MESSAGE_TEXT 0xFFFF

static DWORD setupProcessId;

static void fail(const char *what)
{
    printf("drive_setup: %s\n", what);
    fflush(stdout);
    ExitProcess(90);
}

struct Search {
    int id;              /* a control id, or -1 */
    const char *prefix;  /* text the control's starts with, or NULL */
    const char *cls;     /* window class, or NULL */
    HWND found;
};

static BOOL CALLBACK matchChild(HWND window, LPARAM parameter)
{
    struct Search *search = (struct Search *)parameter;
    char text[512] = "", cls[64] = "";
    GetClassNameA(window, cls, sizeof cls);
    GetWindowTextA(window, text, sizeof text);
    if ((search->id < 0 || GetDlgCtrlID(window) == search->id)
        && (!search->cls || strcmp(cls, search->cls) == 0)
        && (!search->prefix || strncmp(text, search->prefix, strlen(search->prefix)) == 0)
        && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

static HWND findChild(HWND parent, int id, const char *cls, const char *prefix)
{
    struct Search search = {id, prefix, cls, NULL};
    EnumChildWindows(parent, matchChild, (LPARAM)&search);
    return search.found;
}

/* A dialog of the setup program's that has a button of this id: the wizard has Back (3),
 * its request to close the player Retry, its question whether to quit Yes. */
struct TopSearch {
    int buttonId;
    HWND found;
};

static BOOL CALLBACK matchTop(HWND window, LPARAM parameter)
{
    struct TopSearch *search = (struct TopSearch *)parameter;
    DWORD process = 0;
    char cls[64] = "";
    GetWindowThreadProcessId(window, &process);
    GetClassNameA(window, cls, sizeof cls);
    if (process == setupProcessId && strcmp(cls, "#32770") == 0 && IsWindowVisible(window)
        && GetDlgItem(window, search->buttonId)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

static HWND findTop(int buttonId)
{
    struct TopSearch search = {buttonId, NULL};
    EnumWindows(matchTop, (LPARAM)&search);
    return search.found;
}

#define WIZARD_BACK 3

static void press(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    if (!button) fail("no such button");
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

/* The folder page's edit control, once the page is up. */
static HWND waitForFolderPage(HWND *wizard)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < WAIT_MS; Sleep(50)) {
        *wizard = findTop(WIZARD_BACK);
        HWND edit = *wizard ? findChild(*wizard, FOLDER_EDIT, "Edit", NULL) : NULL;
        if (edit) return edit;
    }
    fail("no folder page");
    return NULL;
}

static void printNext(HWND wizard)
{
    Sleep(300); /* the page checks the folder as the text changes */
    printf("next: %s\n", IsWindowEnabled(GetDlgItem(wizard, IDOK)) ? "enabled" : "disabled");
}

static void closePlayer(void)
{
    HWND player = FindWindowA(PLAYER_CLASS, NULL);
    if (!player) fail("the player was not running");
    PostMessageA(player, WM_CLOSE, 0, 0);
    for (DWORD start = GetTickCount(); FindWindowA(PLAYER_CLASS, NULL); Sleep(50))
        if (GetTickCount() - start > WAIT_MS) fail("the player did not close");
    printf("closed the player\n");
}

int main(int argc, char **argv)
{
    if (argc < 4 || (strcmp(argv[3], "tick") != 0 && strcmp(argv[3], "untick") != 0)) {
        fprintf(stderr, "usage: drive_setup.exe SETUP FOLDER|- tick|untick [SETUP_ARGUMENTS...]\n");
        return 2;
    }
    char command[4096];
    snprintf(command, sizeof command, "\"%s\"", argv[1]);
    for (int i = 4; i < argc; ++i) {
        strncat(command, " ", sizeof command - strlen(command) - 1);
        strncat(command, argv[i], sizeof command - strlen(command) - 1);
    }
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION setup;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &setup))
        fail("cannot start the setup program");
    setupProcessId = setup.dwProcessId;

    HWND wizard;
    HWND edit = waitForFolderPage(&wizard);
    char folder[MAX_PATH] = "";
    Sleep(300);
    /* Another process's control: GetWindowText would not ask it. */
    SendMessageA(edit, WM_GETTEXT, sizeof folder, (LPARAM)folder);
    printf("folder: %s\n", folder);
    printNext(wizard);
    if (strcmp(argv[2], "-") != 0) {
        SetWindowTextA(edit, argv[2]);
        printf("typed: %s\n", argv[2]);
        printNext(wizard);
    }
    if (!IsWindowEnabled(GetDlgItem(wizard, IDOK))) {
        press(wizard, IDCANCEL);
        for (DWORD start = GetTickCount(); GetTickCount() - start < WAIT_MS; Sleep(50)) {
            /* Asked whether to quit: yes. */
            HWND box = findTop(IDYES);
            if (box) {
                press(box, IDYES);
                break;
            }
            if (WaitForSingleObject(setup.hProcess, 0) == WAIT_OBJECT_0) break;
        }
    } else {
        press(wizard, IDOK);
        int requests = 0;
        HWND checkbox = NULL;
        for (DWORD start = GetTickCount(); !checkbox; Sleep(50)) {
            if (GetTickCount() - start > WAIT_MS) fail("no last page");
            HWND box = findTop(IDRETRY);
            if (box) {
                char text[512] = "";
                GetDlgItemTextA(box, MESSAGE_TEXT, text, sizeof text);
                printf("request: %s\n", text);
                if (++requests > 1) closePlayer();
                press(box, IDRETRY);
                while (IsWindow(box)) Sleep(20);
                start = GetTickCount();
            }
            checkbox = findChild(wizard, -1, "Button", "Make ");
        }
        Sleep(300);
        int ticked = SendMessageA(checkbox, BM_GETCHECK, 0, 0) == BST_CHECKED;
        printf("offer: %s\n", ticked ? "ticked" : "unticked");
        if (ticked != (strcmp(argv[3], "tick") == 0)) SendMessageA(checkbox, BM_CLICK, 0, 0);
        press(wizard, IDOK);
    }
    if (WaitForSingleObject(setup.hProcess, WAIT_MS) != WAIT_OBJECT_0) fail("the setup program did not end");
    DWORD status = 0;
    GetExitCodeProcess(setup.hProcess, &status);
    printf("status: %lu\n", status);
    return (int)status;
}
