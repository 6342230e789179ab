/* Goes through the setup program's pages as a user does, and prints what they show:
 *   drive_setup.exe SETUP FOLDER CHOICE [SETUP_ARGUMENTS...]
 * On the folder page it prints the folder shown, the space required, the branding line
 * (name and version), what the Browse dialog asks for, and whether Next is enabled, with the page's text when it is not; FOLDER (or "-" to keep the one shown) is
 * then typed in, and the state of Next printed again. Next. While
 * the setup program asks for the player to be closed it prints the request; the first time
 * it answers Retry with the player still running, then closes the player's window (as a
 * user does) and answers Retry again. On the last page it prints whether the offer to make
 * Huewhirl the player's visualization is ticked, sets it to CHOICE ("tick" or "untick") and
 * finishes. Then it prints the setup program's status and ends with it.
 *   drive_setup.exe --uninstall UNINSTALLER [ARGUMENTS...]
 * goes through the uninstaller's pages: it prints the confirmation page's text and folder,
 * chooses Uninstall, answers requests to close the player as above, closes the last page
 * once it is done, and prints the status. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#define WAIT_MS 30000
#define PLAYER_CLASS "Winamp v1.x"
#define FOLDER_EDIT 1019
#define PAGE_TEXT 1006
#define SPACE_REQUIRED 1023
#define BRANDING_TEXT 1028
#define BROWSE_BUTTON 1001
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

/* A dialog of the setup program's that has a button of this id (0: any) and is not `other`:
 * the wizard has Back (3), its request to close the player Retry, its question whether to
 * quit Yes; the Browse dialog is the one that is not the wizard. */
struct TopSearch {
    int buttonId;
    HWND other;
    HWND found;
};

static BOOL CALLBACK matchTop(HWND window, LPARAM parameter)
{
    struct TopSearch *search = (struct TopSearch *)parameter;
    DWORD process = 0;
    char cls[64] = "";
    GetWindowThreadProcessId(window, &process);
    GetClassNameA(window, cls, sizeof cls);
    if (process == setupProcessId && window != search->other && strcmp(cls, "#32770") == 0
        && IsWindowVisible(window) && (!search->buttonId || GetDlgItem(window, search->buttonId))) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

static HWND findTop(int buttonId, HWND other)
{
    struct TopSearch search = {buttonId, other, NULL};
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
        *wizard = findTop(WIZARD_BACK, NULL);
        HWND edit = *wizard ? findChild(*wizard, FOLDER_EDIT, "Edit", NULL) : NULL;
        if (edit) return edit;
    }
    fail("no folder page");
    return NULL;
}

/* Prints the text of the Browse dialog's first static control that has one, and cancels it. */
static BOOL CALLBACK printStatic(HWND window, LPARAM printed)
{
    char text[512] = "", cls[64] = "";
    GetClassNameA(window, cls, sizeof cls);
    SendMessageA(window, WM_GETTEXT, sizeof text, (LPARAM)text);
    if (strcmp(cls, "Static") == 0 && text[0] && !*(int *)printed) {
        printf("browse: %s\n", text);
        *(int *)printed = 1;
    }
    return TRUE;
}

static void printBrowseDialog(HWND wizard)
{
    HWND browse = findChild(wizard, BROWSE_BUTTON, "Button", NULL);
    if (!browse) fail("no Browse button");
    PostMessageA(GetParent(browse), WM_COMMAND, MAKEWPARAM(BROWSE_BUTTON, BN_CLICKED), (LPARAM)browse);
    HWND dialog = NULL;
    for (DWORD start = GetTickCount(); !(dialog = findTop(0, wizard)); Sleep(50))
        if (GetTickCount() - start > WAIT_MS) fail("no Browse dialog");
    Sleep(300);
    int printed = 0;
    EnumChildWindows(dialog, printStatic, (LPARAM)&printed);
    press(dialog, IDCANCEL);
    while (IsWindow(dialog)) Sleep(20);
}

/* Another process's control: GetWindowText would not ask it. */
static void printText(const char *name, HWND control)
{
    char text[1024] = "";
    if (control) SendMessageA(control, WM_GETTEXT, sizeof text, (LPARAM)text);
    printf("%s: %s\n", name, text);
}

static void printNext(HWND wizard)
{
    Sleep(300); /* the page checks the folder as the text changes */
    int enabled = IsWindowEnabled(GetDlgItem(wizard, IDOK));
    printf("next: %s\n", enabled ? "enabled" : "disabled");
    if (!enabled) printText("text", findChild(wizard, PAGE_TEXT, NULL, NULL));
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

/* Answers each request to close the player with Retry, closing the player before the
 * second, until done() holds. */
static void answerRequestsUntil(HWND wizard, int (*done)(HWND wizard))
{
    int requests = 0;
    for (DWORD start = GetTickCount(); !done(wizard); Sleep(50)) {
        if (GetTickCount() - start > WAIT_MS) fail("the next page did not come");
        HWND box = findTop(IDRETRY, NULL);
        if (box) {
            char text[512] = "";
            GetDlgItemTextA(box, MESSAGE_TEXT, text, sizeof text);
            printf("request: %s\n", text);
            if (++requests > 1) closePlayer();
            press(box, IDRETRY);
            while (IsWindow(box)) Sleep(20);
            start = GetTickCount();
        }
    }
}

static HWND offer;

static int onLastPage(HWND wizard)
{
    offer = findChild(wizard, -1, "Button", "Make ");
    return offer != NULL;
}

/* Done: the wizard's button says Close, and is enabled. */
static int uninstalled(HWND wizard)
{
    char text[64] = "";
    HWND button = GetDlgItem(wizard, IDOK);
    SendMessageA(button, WM_GETTEXT, sizeof text, (LPARAM)text);
    return strcmp(text, "&Close") == 0 && IsWindowEnabled(button);
}

static HANDLE launch(char **argv, int first, int argc)
{
    char command[4096];
    snprintf(command, sizeof command, "\"%s\"", argv[first]);
    for (int i = first + 1; i < argc; ++i) {
        strncat(command, " ", sizeof command - strlen(command) - 1);
        strncat(command, argv[i], sizeof command - strlen(command) - 1);
    }
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        fail("cannot start the program");
    setupProcessId = process.dwProcessId;
    return process.hProcess;
}

static int finish(HANDLE process)
{
    if (WaitForSingleObject(process, WAIT_MS) != WAIT_OBJECT_0) fail("the program did not end");
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    printf("status: %lu\n", status);
    return (int)status;
}

static HWND confirmFolder;

static int onConfirmationPage(HWND ignored)
{
    (void)ignored;
    HWND wizard = findTop(WIZARD_BACK, NULL);
    confirmFolder = wizard ? findChild(wizard, -1, "Edit", NULL) : NULL;
    return confirmFolder != NULL;
}

/* The uninstaller asks for the player to be closed before its first page. */
static int driveUninstaller(HANDLE uninstaller)
{
    answerRequestsUntil(NULL, onConfirmationPage);
    HWND wizard = findTop(WIZARD_BACK, NULL);
    Sleep(300);
    printText("text", findChild(wizard, PAGE_TEXT, NULL, NULL));
    printText("folder", confirmFolder);
    press(wizard, IDOK);
    answerRequestsUntil(wizard, uninstalled);
    press(wizard, IDOK);
    return finish(uninstaller);
}

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "--uninstall") == 0) return driveUninstaller(launch(argv, 2, argc));
    if (argc < 4 || (strcmp(argv[3], "tick") != 0 && strcmp(argv[3], "untick") != 0)) {
        fprintf(stderr, "usage: drive_setup.exe SETUP FOLDER|- tick|untick [SETUP_ARGUMENTS...]\n"
                        "       drive_setup.exe --uninstall UNINSTALLER [ARGUMENTS...]\n");
        return 2;
    }
    HANDLE setup = launch(argv, 1, argc);

    HWND wizard;
    HWND edit = waitForFolderPage(&wizard);
    Sleep(300);
    printText("folder", edit);
    printText("space", findChild(wizard, SPACE_REQUIRED, NULL, NULL));
    printText("branding", GetDlgItem(wizard, BRANDING_TEXT));
    printBrowseDialog(wizard);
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
            HWND box = findTop(IDYES, NULL);
            if (box) {
                press(box, IDYES);
                break;
            }
            if (WaitForSingleObject(setup, 0) == WAIT_OBJECT_0) break;
        }
    } else {
        press(wizard, IDOK);
        answerRequestsUntil(wizard, onLastPage);
        Sleep(300);
        int ticked = SendMessageA(offer, BM_GETCHECK, 0, 0) == BST_CHECKED;
        printf("offer: %s\n", ticked ? "ticked" : "unticked");
        if (ticked != (strcmp(argv[3], "tick") == 0)) SendMessageA(offer, BM_CLICK, 0, 0);
        press(wizard, IDOK);
    }
    return finish(setup);
}
