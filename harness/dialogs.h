// Finding the windows and dialogs a thread shows, reading message boxes and answering them.
// Programs running side by side under Wine share one desktop, with each other's windows on
// it, so every search is by the thread that made the window.
#pragma once

#include <windows.h>

#include <string>

// The top-level window of a class (and caption, unless null) that `thread` created.
HWND findThreadWindow(const char* className, const char* caption, DWORD thread);

// The plug-in's window opened by `thread`.
HWND visWindowOf(DWORD thread);

// Polls for a visible dialog (class "#32770") with this caption shown by `thread`.
HWND waitForDialog(const char* caption, DWORD thread, DWORD timeoutMs);

// Polls for the configure command's About box shown by `thread`.
HWND waitForAboutBox(DWORD thread, DWORD timeoutMs);

// Reads the text of a message box found by waitForDialog.
std::string messageBoxText(HWND box);

// Watches for message boxes with a caption from a second thread while the test thread is
// blocked in one: records the first box's text, owner and icon, and answers every box with
// OK until none appears for timeoutMs.
struct BoxWatcher {
    BoxWatcher(const char* caption, DWORD timeoutMs) : caption(caption), timeoutMs(timeoutMs) {}
    void start();    // watches for boxes shown by the calling thread
    void finish();   // waits for the watching thread to end

    const char* caption;
    DWORD timeoutMs;
    int seen = 0;
    std::string text;
    HWND owner = NULL;
    bool hasIcon = false;
    DWORD watchedThread = 0;
    HANDLE thread = NULL;
};
