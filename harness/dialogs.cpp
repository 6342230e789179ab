// Thread windows, dialogs and message boxes, found, read and answered.
#include "harness/dialogs.h"

#include <process.h>

// Finds windows by walking the top-level windows of a class until one belongs to the wanted
// thread, polls that search for a visible dialog, and lets a second thread answer message boxes.
// BoxWatcher::start has to run on the thread that will show the boxes, as it records that thread's
// id. The results are settled only once finish has joined the watcher.
HWND findThreadWindow(const char* className, const char* caption, DWORD thread)
{
    for (HWND window = FindWindowExA(NULL, NULL, className, caption); window;
         window = FindWindowExA(NULL, window, className, caption))
        if (GetWindowThreadProcessId(window, NULL) == thread)
            return window;
    return NULL;
}

HWND visWindowOf(DWORD thread)
{
    return findThreadWindow("Huewhirl Build 3", NULL, thread);
}

HWND waitForDialog(const char* caption, DWORD thread, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND found = findThreadWindow("#32770", caption, thread);
        if (found && IsWindowVisible(found))
            return found;
        // Unsigned subtraction survives the wrap of GetTickCount: start 0xFFFFFFF0 and now 0x10
        // give 32 ms.
        if (GetTickCount() - start > timeoutMs)
            return NULL;
        Sleep(20);
    }
}

HWND waitForAboutBox(DWORD thread, DWORD timeoutMs)
{
    return waitForDialog("About Huewhirl", thread, timeoutMs);
}

std::string messageBoxText(HWND box)
{
    char text[512] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    return text;
}

static bool hasVisibleIcon(HWND box)
{
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char name[32] = "";
        GetClassNameA(child, name, sizeof name);
        LONG style = GetWindowLongA(child, GWL_STYLE);
        if (lstrcmpiA(name, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON &&
            (style & WS_VISIBLE) && SendMessageA(child, STM_GETICON, 0, 0))
            return true;
    }
    return false;
}

static unsigned __stdcall watchBoxes(void* argument)
{
    BoxWatcher* watcher = (BoxWatcher*)argument;
    while (HWND box = waitForDialog(watcher->caption, watcher->watchedThread, watcher->timeoutMs)) {
        if (++watcher->seen == 1) {
            watcher->text = messageBoxText(box);
            watcher->owner = GetWindow(box, GW_OWNER);
            watcher->hasIcon = hasVisibleIcon(box);
        }
        // Posted, not sent, so the watcher does not wait on the thread that owns the box.
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        // Until this box is gone, the next search could find it again and count it twice.
        while (IsWindow(box))
            Sleep(10);
    }
    return 0;
}

void BoxWatcher::start()
{
    watchedThread = GetCurrentThreadId();
    thread = (HANDLE)_beginthreadex(NULL, 0, watchBoxes, this, 0, NULL);
}

void BoxWatcher::finish()
{
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
