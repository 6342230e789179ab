// Steps into the creation of the plug-in's window on the calling thread, through a CBT hook
// that sees the window before its procedure does: to make creation fail for real in ways
// a test display cannot, and to deliver what Windows delivers where Wine does not.
#pragma once

#include <windows.h>

enum class CreationStep {
    // Creation is refused before the window procedure sees any message.
    refuse,
    // After WM_CREATE returns -1 the window gets WM_DESTROY, as on Windows (Wine 8 sends
    // only WM_NCDESTROY).
    destroyAfterFailedCreate,
    // The window already has a pixel format, other than the one the plug-in will choose,
    // when WM_CREATE arrives: a window's format can be set only once.
    presetOtherPixelFormat,
};

class CreationHook {
public:
    explicit CreationHook(CreationStep step);   // installs the hook for this thread
    ~CreationHook();

    HWND window() const;          // the last plug-in window it saw being created
    int windowsSeen() const;      // plug-in windows whose creation the hook stepped into
    int destroysDelivered() const;
    int presetFormat() const;     // the format given first, 0 if none could be
    int chosenFormat() const;     // the format ChoosePixelFormat picks for the plug-in's request

private:
    HHOOK hook;
};
