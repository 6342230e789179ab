// The visualization window: its class, its procedure, and the host's init, render and quit
// entries, which decide on which thread their work runs.
#include "window/window.h"

#include <string.h>

#include "frames/scene.h"
#include "settings/geometry.h"
#include "window/placement.h"
#include "window/surface.h"

// Equal to the module description, but a text of its own.
static const char className[] = "Huewhirl Build 3";

// The window's thread works for callers on other threads through private messages.
// Draw the frame a caller is waiting for: wParam is its token, lParam the module.
static const UINT drawFrameMessage = WM_USER + 1;
// Close the plug-in for a quit called on another thread: lParam is the module.
static const UINT closeMessage = WM_USER + 2;
// Posted after a hand-over timed out: handled once the window's thread pumps again.
static const UINT answeringMessage = WM_USER + 3;

// How long render on another thread waits for the window's thread to take a frame before
// skipping it: long against the millisecond a frame takes, short for a host's thread.
static const DWORD frameHandOverMs = 100;

// How long quit on another thread waits for the window's thread to close the window.
static const DWORD closeHandOverMs = 500;

// An offered frame's token while the window's thread copies its spectrum.
static LONG claimedToken(LONG token) { return -token; }

// What the host's other threads read while the window's thread works. Every field is
// read and written with interlocked operations only, and no lock is ever taken: the
// window's thread must never wait for a host's thread.
struct SharedWindowState {
    LONG volatile windowThread;     // the open plug-in's window thread; 0 while none is open
    HWND volatile window;           // the open window, published before windowThread
    LONG volatile offeredFrame;     // token of the frame a caller waits for, or claimed; 0 if none
    LONG volatile lastToken;
    LONG volatile stalled;          // 1 from a timed-out hand-over until the window's thread answers
    LONG volatile closeRequested;   // 1 from a quit on another thread until the window is gone
};

static SharedWindowState shared;

static LONG readShared(LONG volatile* value)
{
    return InterlockedCompareExchange(value, 0, 0);
}

static HWND readSharedWindow()
{
    return (HWND)InterlockedCompareExchangePointer((PVOID volatile*)&shared.window, NULL, NULL);
}

// The spectrum of a handed-over frame, copied while its caller waits: the host rewrites
// the module's spectrum as soon as render returns.
static uint8_t handedSpectrum[spectrumBins];

// Set when the creation step has already told the user why the window cannot open.
static bool creationFailureShown;

static bool registerWindowClass(HINSTANCE instance)
{
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_SAVEBITS;
    windowClass.lpfnWndProc = visWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(NULL, IDI_APPLICATION);
    windowClass.hIconSm = LoadIconA(NULL, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(NULL, IDC_CROSS);
    windowClass.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    windowClass.lpszClassName = className;
    return RegisterClassExA(&windowClass) != 0;
}

// The stored place when any of it is on a monitor; otherwise (a monitor unplugged, the
// layout changed) the stored size inside the nearest monitor's work area. The geometry
// keeps the stored position either way: moves are not remembered.
static Placement openingPlace()
{
    Placement stored = {windowGeometry.x, windowGeometry.y, windowGeometry.width,
                        windowGeometry.height};
    ScreenArea covered = coveredArea(stored);
    RECT rect = {covered.left, covered.top, covered.right, covered.bottom};
    if (MonitorFromRect(&rect, MONITOR_DEFAULTTONULL))
        return stored;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoA(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &monitor))
        return stored;
    const RECT& work = monitor.rcWork;
    return placeInside(stored, {work.left, work.top, work.right, work.bottom});
}

static HWND createVisWindow(VisModule* module)
{
    Placement place = openingPlace();
    return CreateWindowExA(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW, className, module->description,
                           WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME, place.x, place.y,
                           place.width, place.height, module->parentWindow, NULL,
                           module->dllInstance, NULL);
}

// Closes the open plug-in on the window's own thread: saves the geometry once, destroys
// the window (its WM_DESTROY releases the surface) and unregisters the class. The plug-in
// counts as open until the window is gone.
static void closePlugin(VisModule* module)
{
    saveGeometry(module);
    if (drawingSurface.window)
        DestroyWindow(drawingSurface.window);
    UnregisterClassA(className, module->dllInstance);
    InterlockedExchange(&shared.closeRequested, 0);
    InterlockedExchange(&shared.windowThread, 0);
}

// Waits up to limitMs for the window's thread to close the plug-in. Messages sent to this
// thread are answered meanwhile: destroying an owned window may need its owner's thread.
static bool waitForClose(DWORD limitMs)
{
    DWORD started = GetTickCount();
    while (readShared(&shared.windowThread)) {
        DWORD waited = GetTickCount() - started;
        if (waited >= limitMs)
            return false;
        DWORD left = limitMs - waited;
        MsgWaitForMultipleObjects(0, NULL, FALSE, left < 10 ? left : 10, QS_SENDMESSAGE);
        MSG message;
        PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return true;
}

// A quit from another thread that the window's thread has not yet carried out: on that
// thread it is carried out now, from any other the close is given one more bounded wait.
// Either way the next start then finds the class free or reports it as taken.
static void finishPendingClose(VisModule* module)
{
    if (!readShared(&shared.closeRequested))
        return;
    if ((DWORD)readShared(&shared.windowThread) == GetCurrentThreadId())
        closePlugin(module);
    else
        waitForClose(closeHandOverMs);
}

int32_t initWindow(VisModule* module)
{
    finishPendingClose(module);
    loadGeometry(module);
    if (!registerWindowClass(module->dllInstance)) {
        MessageBoxA(module->parentWindow, "Error registering window class", "Error", MB_OK);
        return 1;
    }

    creationFailureShown = false;
    drawingSurface.window = createVisWindow(module);
    if (!drawingSurface.window) {
        if (!creationFailureShown)
            MessageBoxA(module->parentWindow, "Error creating window", "Error", MB_OK);
        // Windows keeps a DLL's classes after the DLL is unloaded: one left registered
        // here would make every later start fail until the player restarts.
        UnregisterClassA(className, module->dllInstance);
        return 1;
    }

    InterlockedExchange(&shared.offeredFrame, 0);
    InterlockedExchange(&shared.stalled, 0);
    InterlockedExchangePointer((PVOID volatile*)&shared.window, drawingSurface.window);
    InterlockedExchange(&shared.windowThread, (LONG)GetCurrentThreadId());
    ShowWindow(drawingSurface.window, SW_SHOWNORMAL);
    UpdateWindow(drawingSurface.window);
    return 0;
}

// A quit without an open plug-in (before init, twice, after a failed init) does nothing:
// saving then would overwrite the stored place with whatever the record holds. Only the
// window's thread can destroy its window, so from any other thread the close is handed to
// it and waited for a bounded time; a blocked window thread closes the window as soon as
// it pumps again (a posted message, which Windows and Wine both keep), and the next start
// finishes a close still pending.
void quitWindow(VisModule* module)
{
    DWORD owner = (DWORD)readShared(&shared.windowThread);
    if (!owner)
        return;
    if (owner == GetCurrentThreadId()) {
        closePlugin(module);
        return;
    }
    HWND window = readSharedWindow();
    InterlockedExchange(&shared.closeRequested, 1);
    if (PostMessageA(window, closeMessage, 0, (LPARAM)module)) {
        waitForClose(closeHandOverMs);
    } else if (!IsWindow(window)) {
        closePlugin(module);   // closed by the user: only the save and the class are left
    }
}

// Skips the frame at once while the window's thread has not answered since a hand-over
// timed out: a blocked window thread costs the host one bounded wait, not one per frame.
// Otherwise offers the frame under a fresh token and waits up to frameHandOverMs; the
// window's thread draws it only if it claims the token while this thread still waits.
// While waiting, this thread still answers messages sent to it, so a window thread that
// is itself sending to this one is not left waiting on us.
static void handFrameToWindow(VisModule* module)
{
    if (readShared(&shared.stalled))
        return;
    HWND window = readSharedWindow();
    LONG token = InterlockedIncrement(&shared.lastToken) & 0x3FFFFFFF;
    if (!token)
        token = 1;
    InterlockedExchange(&shared.offeredFrame, token);
    DWORD_PTR result;
    BOOL answered = SendMessageTimeoutA(window, drawFrameMessage, (WPARAM)token, (LPARAM)module,
                                        SMTO_NORMAL | SMTO_ABORTIFHUNG, frameHandOverMs, &result);

    // Withdraw the offer. A window thread copying the spectrum this instant needs only
    // the moment the copy takes; the host may rewrite the spectrum once we return.
    while (InterlockedCompareExchange(&shared.offeredFrame, 0, token) == claimedToken(token))
        Sleep(0);
    if (!answered) {
        InterlockedExchange(&shared.stalled, 1);
        PostMessageA(window, answeringMessage, 0, 0);
    }
}

int32_t renderFrame(VisModule* module)
{
    // Before init or after quit there is no context of ours: whatever is current belongs
    // to someone else, and the frame state waits for a window.
    DWORD owner = (DWORD)readShared(&shared.windowThread);
    if (!owner)
        return 0;
    // A host may call render from another thread (its decoding thread, say), where our
    // context cannot be made current: the window's thread draws the frame instead.
    if (owner != GetCurrentThreadId())
        handFrameToWindow(module);
    else if (drawingSurface.renderContext)
        drawFrame(module->spectrum[0], drawingSurface.deviceContext);
    return 0;
}

// Draws a handed-over frame if its caller is still waiting for it: a withdrawn or stale
// token (a message delivered after its caller gave up) leaves the frame state alone.
static void drawHandedFrame(LONG token, VisModule* module)
{
    InterlockedExchange(&shared.stalled, 0);
    if (InterlockedCompareExchange(&shared.offeredFrame, claimedToken(token), token) != token)
        return;
    memcpy(handedSpectrum, module->spectrum[0], sizeof handedSpectrum);
    InterlockedExchange(&shared.offeredFrame, 0);   // the caller may return now
    if (drawingSurface.renderContext)
        drawFrame(handedSpectrum, drawingSurface.deviceContext);
}

// Follows a resize: the viewport takes the new client size and the geometry the new
// outer size. The position is not read back, so moves are not remembered.
static void followResize(HWND window, int32_t clientWidth, int32_t clientHeight)
{
    resizeViewport(clientWidth, clientHeight);
    RECT outer;
    GetWindowRect(window, &outer);
    windowGeometry.width = outer.right - outer.left;
    windowGeometry.height = outer.bottom - outer.top;
}

// Releases the surface of a window going away, by quit or by the user closing it. Only
// an opened window posts the quit message: Windows also destroys a window whose creation
// failed, and a quit message then would end the loop of the thread that called init.
static void closeWindow(HWND window)
{
    releaseSurface(window);
    if (window != drawingSurface.window)
        return;
    drawingSurface.window = NULL;
    PostQuitMessage(0);   // a host's vis thread ends its loop on it
}

LRESULT CALLBACK visWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        if (createSurface(window))
            return 0;
        creationFailureShown = true;
        return -1;   // the window is not created and init reports the failure
    case WM_DESTROY:
        closeWindow(window);
        return 0;
    case WM_SIZE:
        if (!drawingSurface.renderContext)
            break;
        followResize(window, LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_PAINT:
        ValidateRect(window, NULL);   // frames are drawn by render alone
        return 0;
    case WM_QUERYNEWPALETTE:
        if (!drawingSurface.renderContext || !drawingSurface.palette)
            break;
        realizePalette();
        return 0;
    case WM_PALETTECHANGED:
        if (!drawingSurface.renderContext || !drawingSurface.palette || (HWND)wParam == window)
            break;
        realizePalette();
        return 0;
    case drawFrameMessage:
        drawHandedFrame((LONG)wParam, (VisModule*)lParam);
        return 0;
    case closeMessage:
        if (readShared(&shared.closeRequested))
            closePlugin((VisModule*)lParam);
        return 0;
    case answeringMessage:
        InterlockedExchange(&shared.stalled, 0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
