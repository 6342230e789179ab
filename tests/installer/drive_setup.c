/* Goes through the setup program's pages as a user does, and prints what they show:
 *   drive_setup.exe [OPTIONS] SETUP FOLDER CHOICE [SETUP_ARGUMENTS...]
 * On the folder page it prints the folder shown, the space required, the title bar and the
 * branding line (name and version), what the Browse dialog asks for, and whether Next is enabled, with the page's text when it is not; FOLDER (or "-" to keep the one shown) is
 * then typed in, and the state of Next printed again. Next. While
 * the setup program asks for the player to be closed it prints the request; the first time
 * it answers Retry with the player still running, then closes the player's window (as a
 * user does) and answers Retry again. On the last page it prints whether the offer to make
 * Huewhirl the player's visualization is ticked, sets it to CHOICE ("tick" or "untick") and
 * finishes. A message with only OK is printed and answered OK. Then it prints the setup
 * program's status and ends with it. When the Installing page stays, it prints its status
 * line and goes on.
 *   drive_setup.exe [OPTIONS] --uninstall UNINSTALLER [ARGUMENTS...]
 * goes through the uninstaller's pages: it prints the confirmation page's text and folder,
 * chooses Uninstall, answers requests to close the player as above, prints the last page's
 * header once it is done, closes it, and prints the status.
 * OPTIONS:
 *   --cancel          answer the first request with Cancel (after a Retry, for the player)
 *   --start PROGRAM   on the last page, start PROGRAM READY_FILE (a stand-in player) and
 *                     wait for READY_FILE, given as --ready READY_FILE
 *   --hold SECONDS    stay on the last page that long before closing it
 *   --measure         print the screen's DPI, and whether the confirmation page's text and
 *                     label fit their boxes */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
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
static HANDLE setupProcess;
static int cancelRequests;
static const char *startOnLastPage, *readyFile;
static int holdSeconds;
static int measure;
#define CONFIRM_LABEL 1029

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
    int withoutId;  /* a control the dialog must not have, or 0 */
};

static BOOL CALLBACK matchTop(HWND window, LPARAM parameter)
{
    struct TopSearch *search = (struct TopSearch *)parameter;
    DWORD process = 0;
    char cls[64] = "";
    GetWindowThreadProcessId(window, &process);
    GetClassNameA(window, cls, sizeof cls);
    if (process == setupProcessId && window != search->other && strcmp(cls, "#32770") == 0
        && IsWindowVisible(window) && (!search->buttonId || GetDlgItem(window, search->buttonId))
        && (!search->withoutId || !GetDlgItem(window, search->withoutId))) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

static HWND findTop(int buttonId, HWND other)
{
    struct TopSearch search = {buttonId, other, NULL, 0};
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

/* A message box with OK alone: its text control, no Retry, no wizard's Back. */
static HWND findMessage(void)
{
    struct TopSearch search = {MESSAGE_TEXT, NULL, NULL, IDRETRY};
    EnumWindows(matchTop, (LPARAM)&search);
    if (search.found && GetDlgItem(search.found, WIZARD_BACK)) return NULL;
    return search.found;
}

/* Answers each request with Retry, closing the player before the second (with --cancel,
 * the first request for a file and the second for the player are answered Cancel), and
 * each message with OK, until done() holds: 1; 0 if the program ended first. */
static int answerRequestsUntil(HWND wizard, int (*done)(HWND wizard))
{
    int requests = 0;
    for (DWORD start = GetTickCount(); !done(wizard); Sleep(50)) {
        if (GetTickCount() - start > WAIT_MS) {
            for (int id = 1; wizard && id <= 3; ++id) {
                char label[64] = "";
                SendMessageA(GetDlgItem(wizard, id), WM_GETTEXT, sizeof label, (LPARAM)label);
                printf("button %d: %s (%s)\n", id, label, IsWindowEnabled(GetDlgItem(wizard, id)) ? "enabled" : "disabled");
            }
            fail("the next page did not come");
        }
        if (WaitForSingleObject(setupProcess, 0) == WAIT_OBJECT_0) return 0;
        char text[1024] = "";
        HWND box = findTop(IDRETRY, NULL);
        if (box) {
            GetDlgItemTextA(box, MESSAGE_TEXT, text, sizeof text);
            printf("request: %s\n", text);
            int forPlayer = strncmp(text, "Winamp is running", 17) == 0;
            ++requests;
            if (cancelRequests && (!forPlayer || requests > 1)) {
                press(box, IDCANCEL);
            } else {
                if (forPlayer && requests > 1) closePlayer();
                press(box, IDRETRY);
            }
            while (IsWindow(box)) Sleep(20);
            start = GetTickCount();
            continue;
        }
        box = findMessage();
        if (box) {
            GetDlgItemTextA(box, MESSAGE_TEXT, text, sizeof text);
            printf("message: %s\n", text);
            press(box, IDOK);
            while (IsWindow(box)) Sleep(20);
            start = GetTickCount();
            continue;
        }
        /* The Installing page stays when its details are worth reading: its status line. */
        HWND page = wizard ? findChild(wizard, -1, "msctls_progress32", NULL) : NULL;
        if (page && IsWindowEnabled(GetDlgItem(wizard, IDOK))) {
            /* Not the moment before the page goes on by itself. */
            Sleep(1000);
            if (done(wizard) || !IsWindowVisible(page) || !IsWindowEnabled(GetDlgItem(wizard, IDOK))) continue;
            char label[64] = "";
            SendMessageA(GetDlgItem(wizard, IDOK), WM_GETTEXT, sizeof label, (LPARAM)label);
            if (strcmp(label, "&Close") != 0) {
                printText("details", findChild(wizard, PAGE_TEXT, NULL, NULL));
                press(wizard, IDOK);
                Sleep(300);
            }
        }
    }
    return 1;
}

static HWND offer;

static int ended(HWND wizard)
{
    (void)wizard;
    return WaitForSingleObject(setupProcess, 0) == WAIT_OBJECT_0;
}

static int onLastPage(HWND wizard)
{
    offer = findChild(wizard, -1, "Button", "Make ");
    return offer != NULL;
}

/* Done: the wizard's Next says Close, and it or Cancel is enabled (Close once done, Cancel
 * once the uninstall was aborted): the one to press. */
static int closeButton;

static int uninstalled(HWND wizard)
{
    char text[64] = "";
    HWND next = GetDlgItem(wizard, IDOK);
    SendMessageA(next, WM_GETTEXT, sizeof text, (LPARAM)text);
    if (strcmp(text, "&Close") != 0) return 0;
    if (IsWindowEnabled(next)) closeButton = IDOK;
    else if (IsWindowEnabled(GetDlgItem(wizard, IDCANCEL))) closeButton = IDCANCEL;
    else return 0;
    return 1;
}

static PROCESS_INFORMATION startProcess(char *command, const char *failure)
{
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) fail(failure);
    return process;
}

static HANDLE launch(char **argv, int first, int argc)
{
    char command[4096];
    snprintf(command, sizeof command, "\"%s\"", argv[first]);
    for (int i = first + 1; i < argc; ++i) {
        strncat(command, " ", sizeof command - strlen(command) - 1);
        strncat(command, argv[i], sizeof command - strlen(command) - 1);
    }
    PROCESS_INFORMATION process = startProcess(command, "cannot start the program");
    setupProcessId = process.dwProcessId;
    setupProcess = process.hProcess;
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

/* Whether a control's text fits its box, drawn in the dialogs' font ("MS Shell Dlg", 8
 * points) at the screen's DPI, wrapped (or on one line): "fits" or "cut". */
static const char *fitting(HWND control, int oneLine)
{
    char text[1024] = "";
    SendMessageA(control, WM_GETTEXT, sizeof text, (LPARAM)text);
    RECT box;
    GetClientRect(control, &box);
    HDC dc = GetDC(NULL);
    HFONT font = CreateFontA(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                             DEFAULT_CHARSET, 0, 0, 0, 0, "MS Shell Dlg");
    HGDIOBJ old = SelectObject(dc, font);
    RECT need = {0, 0, box.right, 0};
    DrawTextA(dc, text, -1, &need, DT_CALCRECT | (oneLine ? DT_SINGLELINE : DT_WORDBREAK));
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(NULL, dc);
    return need.right <= box.right && need.bottom <= box.bottom ? "fits" : "cut";
}

#define HEADER_TITLE 1037
#define HEADER_SUBTITLE 1038

/* The uninstaller asks for the player to be closed before its first page. */
static int driveUninstaller(HANDLE uninstaller)
{
    if (!answerRequestsUntil(NULL, onConfirmationPage)) return finish(uninstaller);
    HWND wizard = findTop(WIZARD_BACK, NULL);
    Sleep(300);
    printText("text", findChild(wizard, PAGE_TEXT, NULL, NULL));
    printText("folder", confirmFolder);
    if (measure) {
        HDC dc = GetDC(NULL);
        printf("dpi: %d\n", GetDeviceCaps(dc, LOGPIXELSY));
        ReleaseDC(NULL, dc);
        printf("text %s\n", fitting(findChild(wizard, PAGE_TEXT, NULL, NULL), 0));
        printf("label %s\n", fitting(findChild(wizard, CONFIRM_LABEL, NULL, NULL), 1));
    }
    press(wizard, IDOK);
    answerRequestsUntil(wizard, uninstalled);
    Sleep(300);
    printText("title", GetDlgItem(wizard, HEADER_TITLE));
    printText("subtitle", GetDlgItem(wizard, HEADER_SUBTITLE));
    if (holdSeconds) Sleep(holdSeconds * 1000);
    press(wizard, closeButton);
    return finish(uninstaller);
}

/* Starts the stand-in player and waits for it to be up. */
static void startPlayer(void)
{
    char command[2048];
    snprintf(command, sizeof command, "\"%s\" \"%s\"", startOnLastPage, readyFile);
    PROCESS_INFORMATION process = startProcess(command, "cannot start the player");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (DWORD start = GetTickCount(); GetFileAttributesA(readyFile) == INVALID_FILE_ATTRIBUTES; Sleep(50))
        if (GetTickCount() - start > WAIT_MS) fail("the player did not start");
    printf("started the player\n");
}

int main(int argc, char **argv)
{
    for (; argc >= 2; --argc, ++argv) {
        if (strcmp(argv[1], "--cancel") == 0) {
            cancelRequests = 1;
        } else if (strcmp(argv[1], "--start") == 0 && argc >= 3) {
            startOnLastPage = argv[2];
            --argc, ++argv;
        } else if (strcmp(argv[1], "--ready") == 0 && argc >= 3) {
            readyFile = argv[2];
            --argc, ++argv;
        } else if (strcmp(argv[1], "--measure") == 0) {
            measure = 1;
        } else if (strcmp(argv[1], "--hold") == 0 && argc >= 3) {
            holdSeconds = atoi(argv[2]);
            --argc, ++argv;
        } else {
            break;
        }
    }
    if (argc >= 3 && strcmp(argv[1], "--uninstall") == 0) return driveUninstaller(launch(argv, 2, argc));
    if (argc < 4 || (strcmp(argv[3], "tick") != 0 && strcmp(argv[3], "untick") != 0)
        || (startOnLastPage && !readyFile)) {
        fprintf(stderr, "usage: drive_setup.exe [OPTIONS] SETUP FOLDER|- tick|untick [SETUP_ARGUMENTS...]\n"
                        "       drive_setup.exe [OPTIONS] --uninstall UNINSTALLER [ARGUMENTS...]\n");
        return 2;
    }
    HANDLE setup = launch(argv, 1, argc);

    HWND wizard;
    HWND edit = waitForFolderPage(&wizard);
    Sleep(300);
    printText("folder", edit);
    printText("space", findChild(wizard, SPACE_REQUIRED, NULL, NULL));
    printText("caption", wizard);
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
        if (answerRequestsUntil(wizard, onLastPage)) {
            Sleep(300);
            int ticked = SendMessageA(offer, BM_GETCHECK, 0, 0) == BST_CHECKED;
            printf("offer: %s\n", ticked ? "ticked" : "unticked");
            if (ticked != (strcmp(argv[3], "tick") == 0)) SendMessageA(offer, BM_CLICK, 0, 0);
            if (startOnLastPage) startPlayer();
            press(wizard, IDOK);
            answerRequestsUntil(wizard, ended);
        }
    }
    return finish(setup);
}
