// The visualization window: its class, its procedure, and the host's init and quit entries.
#include "window/window.h"

#include "frames/scene.h"
#include "settings/geometry.h"
#include "window/placement.h"
#include "window/surface.h"

// Equal to the module description, but a text of its own.
static const char className[] = "Huewhirl Build 3";

// Asks the window's thread to draw a frame: wParam is the tick count when it was asked,
// lParam the module holding the spectrum.
static const UINT drawFrameMessage = WM_USER + 1;

// How long render on another thread waits for the window's thread to take a frame before
// skipping it: long against the millisecond a frame takes, short for a host's thread.
static const DWORD frameHandOverMs = 100;

// Set when the creation step has already told the user why the window cannot open.
static bool creationFailureShown;

// From a successful init to the next quit, whether or not the window is still there.
static bool pluginOpen;

// The thread that opened the window and owns it: render compares against it every frame.
static DWORD windowThread;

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

int32_t initWindow(VisModule* module)
{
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

    pluginOpen = true;
    windowThread = GetCurrentThreadId();
    ShowWindow(drawingSurface.window, SW_SHOWNORMAL);
    UpdateWindow(drawingSurface.window);
    return 0;
}

// A quit without an open plug-in (before init, twice, after a failed init) does nothing:
// saving then would overwrite the stored place with whatever the record holds.
void quitWindow(VisModule* module)
{
    if (!pluginOpen)
        return;
    pluginOpen = false;
    saveGeometry(module);
    if (drawingSurface.window)
        DestroyWindow(drawingSurface.window);   // its WM_DESTROY releases the surface
    UnregisterClassA(className, module->dllInstance);
}

bool onWindowThread()
{
    return GetCurrentThreadId() == windowThread;
}

// Blocks only briefly: a window thread that is busy or blocked costs this frame, never the
// caller's thread. While waiting, this thread still answers messages sent to it, so a
// window thread that is itself sending to this one is not left waiting on us.
void handFrameToWindow(VisModule* module)
{
    DWORD_PTR result;
    SendMessageTimeoutA(drawingSurface.window, drawFrameMessage, GetTickCount(), (LPARAM)module,
                        SMTO_NORMAL | SMTO_ABORTIFHUNG, frameHandOverMs, &result);
}

// Draws a handed-over frame, unless its caller stopped waiting for it: the spectrum it
// asked about may be overwritten by now, and the frames queued behind it are newer.
static void drawHandedFrame(DWORD askedAt, VisModule* module)
{
    if (drawingSurface.renderContext && GetTickCount() - askedAt <= frameHandOverMs)
        drawFrame(module);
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
        drawHandedFrame((DWORD)wParam, (VisModule*)lParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
