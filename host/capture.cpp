// Window capture for the stand-in host.
#include "host/capture.h"

// Finds a thread's largest visible top-level window and copies a window's client area into a
// packed RGB picture. The search hands its running best to the enumeration callback through the
// LPARAM. The copy goes from the window's DC to a bitmap in memory, then pixel by pixel into the
// picture, which is changed only once the blit has succeeded.
struct WindowSearch {
    HWND best;
    LONG bestArea;
};

static BOOL CALLBACK considerWindow(HWND window, LPARAM parameter)
{
    WindowSearch* search = (WindowSearch*)parameter;
    RECT client;
    if (IsWindowVisible(window) && GetClientRect(window, &client)) {
        LONG area = (client.right - client.left) * (client.bottom - client.top);
        // Strictly greater, from a start of 0: a window with an empty client area is not chosen,
        // and of equal areas the first enumerated stays.
        if (area > search->bestArea) {
            search->best = window;
            search->bestArea = area;
        }
    }
    return TRUE;
}

HWND findPluginWindow(DWORD threadId)
{
    WindowSearch search = {NULL, 0};
    EnumThreadWindows(threadId, considerWindow, (LPARAM)&search);
    return search.best;
}

bool readClientPicture(HWND window, Picture* picture)
{
    RECT client;
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return false;
    int width = client.right, height = client.bottom;

    // A top-down 32-bit DIB section: rows in display order, pixels as B, G, R, unused.
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    HDC windowDc = GetDC(window);
    if (!windowDc)
        return false;
    HDC memoryDc = CreateCompatibleDC(windowDc);
    void* bits = NULL;
    HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    bool ok = false;
    if (memoryDc && bitmap) {
        HGDIOBJ previous = SelectObject(memoryDc, bitmap);
        ok = BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY) != 0;
        // GDI may batch the blit; the flush completes it before bits is read directly.
        GdiFlush();
        // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
        SelectObject(memoryDc, previous);
    }
    if (ok) {
        picture->width = width;
        picture->height = height;
        picture->rgb.resize((size_t)width * height * 3);
        const uint8_t* source = (const uint8_t*)bits;
        for (size_t i = 0; i < (size_t)width * height; ++i) {
            // Source bytes 10, 20, 30, 0 become 30, 20, 10.
            picture->rgb[3 * i + 0] = source[4 * i + 2];
            picture->rgb[3 * i + 1] = source[4 * i + 1];
            picture->rgb[3 * i + 2] = source[4 * i + 0];
        }
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memoryDc)
        DeleteDC(memoryDc);
    ReleaseDC(window, windowDc);
    return ok;
}
