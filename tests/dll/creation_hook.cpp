/*
 * Hooks window creation on the calling thread and steps in when the plug-in's window appears.
 * cbtProc recognises the window by class name, counts it, then either refuses it or puts
 * steppedWindowProc in front of its own procedure, which acts around WM_CREATE. Settings and
 * results share one static record that the constructor clears, so a hook must exist before init is
 * called and its results read before another is made.
 */
#include "tests/dll/creation_hook.h"

#include <string.h>

namespace {

// One hook at a time, on the thread that calls init.
struct HookState {
    CreationStep step;
    WNDPROC original;
    HWND window;
    int windowsSeen;
    int destroysDelivered;
    int presetFormat;
    int chosenFormat;
};
HookState state;

bool isPluginWindow(HWND window)
{
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    return strcmp(name, "Huewhirl Build 3") == 0;
}

// The plug-in's request: double-buffered RGBA with 16 colour and 16 depth bits.
PIXELFORMATDESCRIPTOR pluginRequest()
{
    PIXELFORMATDESCRIPTOR request = {};
    request.nSize = sizeof request;
    request.nVersion = 1;
    request.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    request.iPixelType = PFD_TYPE_RGBA;
    request.cColorBits = 16;
    request.cDepthBits = 16;
    return request;
}

// Gives the window a window-capable format other than the one the plug-in will get.
void presetOtherFormat(HWND window)
{
    HDC dc = GetDC(window);
    PIXELFORMATDESCRIPTOR request = pluginRequest();
    state.chosenFormat = ChoosePixelFormat(dc, &request);
    int count = DescribePixelFormat(dc, 1, sizeof request, NULL);
    // Format indexes start at 1, so 0 in presetFormat means none was set yet, and the first
    // success ends the loop. If ChoosePixelFormat gave 1, format 2 is the first one tried.
    for (int format = 1; format <= count && !state.presetFormat; ++format) {
        PIXELFORMATDESCRIPTOR description = {};
        DescribePixelFormat(dc, format, sizeof description, &description);
        if (format != state.chosenFormat && (description.dwFlags & PFD_DRAW_TO_WINDOW) &&
            SetPixelFormat(dc, format, &description))
            state.presetFormat = format;
    }
    ReleaseDC(window, dc);
}

LRESULT CALLBACK steppedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // This must run before the original procedure, whose WM_CREATE handling would otherwise find a
    // window with no format yet.
    if (message == WM_CREATE && state.step == CreationStep::presetOtherPixelFormat)
        presetOtherFormat(window);
    LRESULT result = CallWindowProcA(state.original, window, message, wParam, lParam);
    if (message == WM_CREATE && result == -1 && state.step == CreationStep::destroyAfterFailedCreate) {
        ++state.destroysDelivered;
        CallWindowProcA(state.original, window, WM_DESTROY, 0, 0);
    }
    return result;
}

LRESULT CALLBACK cbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && isPluginWindow((HWND)wParam)) {
        ++state.windowsSeen;
        state.window = (HWND)wParam;
        // A nonzero return makes the system abandon the creation; the window has been counted by
        // then.
        if (state.step == CreationStep::refuse)
            return 1;
        // No message has been sent yet, so the replacement sees them from the first. It stays for
        // the window's life and needs state.original, which the next CreationHook clears.
        state.original = (WNDPROC)SetWindowLongPtrA((HWND)wParam, GWLP_WNDPROC,
                                                    (LONG_PTR)steppedWindowProc);
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

}  // namespace

CreationHook::CreationHook(CreationStep step)
{
    state = HookState();
    state.step = step;
    // A thread id of this process lets the module handle be NULL.
    hook = SetWindowsHookExA(WH_CBT, cbtProc, NULL, GetCurrentThreadId());
}

CreationHook::~CreationHook()
{
    UnhookWindowsHookEx(hook);
}

HWND CreationHook::window() const { return state.window; }
int CreationHook::windowsSeen() const { return state.windowsSeen; }
int CreationHook::destroysDelivered() const { return state.destroysDelivered; }
int CreationHook::presetFormat() const { return state.presetFormat; }
int CreationHook::chosenFormat() const { return state.chosenFormat; }
