// Window capture: one GDI read of a client area, handed out as RGB bytes or as pixels.
#include "harness/capture.h"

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

// Copies the client area into a top-down 32-bit DIB section and returns its pixels as
// 0x00RRGGBB (the section holds B, G, R, unused: a little-endian word's low three bytes).
ClientPixels captureClient(HWND window)
{
    ClientPixels result = {0, 0, {}};
    RECT client;
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return result;
    int width = client.right, height = client.bottom;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;   // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    HDC windowDc = GetDC(window);
    if (!windowDc)
        return result;
    HDC memoryDc = CreateCompatibleDC(windowDc);
    void* bits = NULL;
    HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    bool ok = false;
    if (memoryDc && bitmap) {
        HGDIOBJ previous = SelectObject(memoryDc, bitmap);
        ok = BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY) != 0;
        GdiFlush();
        SelectObject(memoryDc, previous);
    }
    if (ok) {
        const uint32_t* source = (const uint32_t*)bits;
        result.pixels.assign(source, source + (size_t)width * height);
        for (uint32_t& pixel : result.pixels)
            pixel &= 0xFFFFFF;
        result.width = width;
        result.height = height;
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memoryDc)
        DeleteDC(memoryDc);
    ReleaseDC(window, windowDc);
    return result;
}

bool readClientPicture(HWND window, Picture* picture)
{
    ClientPixels shown = captureClient(window);
    if (shown.width == 0)
        return false;
    picture->width = shown.width;
    picture->height = shown.height;
    picture->rgb.resize(shown.pixels.size() * 3);
    for (size_t i = 0; i < shown.pixels.size(); ++i) {
        picture->rgb[3 * i + 0] = (uint8_t)(shown.pixels[i] >> 16);
        picture->rgb[3 * i + 1] = (uint8_t)(shown.pixels[i] >> 8);
        picture->rgb[3 * i + 2] = (uint8_t)shown.pixels[i];
    }
    return true;
}
