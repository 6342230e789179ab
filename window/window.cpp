// The visualization window: its class, its procedure, and the host's init and quit entries.
#include "window/window.h"

#include "frames/scene.h"
#include "settings/geometry.h"
#include "window/surface.h"

// Equal to the module description, but a text of its own.
static const char className[] = "Huewhirl Build 3";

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

static HWND createVisWindow(VisModule* module)
{
    return CreateWindowExA(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW, className, module->description,
                           WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME, windowGeometry.x,
                           windowGeometry.y, windowGeometry.width, windowGeometry.height,
                           module->parentWindow, NULL, module->dllInstance, NULL);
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

    ShowWindow(drawingSurface.window, SW_SHOWNORMAL);
    UpdateWindow(drawingSurface.window);
    return 0;
}

void quitWindow(VisModule* module)
{
    saveGeometry(module);
    releaseSurface(drawingSurface.window);
    DestroyWindow(drawingSurface.window);
    drawingSurface.window = NULL;
    UnregisterClassA(className, module->dllInstance);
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

LRESULT CALLBACK visWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        if (createSurface(window))
            return 0;
        creationFailureShown = true;
        return -1;   // the window is not created and init reports the failure
    case WM_DESTROY:
        PostQuitMessage(0);   // a host's vis thread ends its loop on it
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
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
