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

void releaseFrameCapture(FrameCapture* capture)
{
    if (capture->memoryDc && capture->previous)
        SelectObject(capture->memoryDc, capture->previous);
    if (capture->section)
        DeleteObject(capture->section);
    if (capture->memoryDc)
        DeleteDC(capture->memoryDc);
    *capture = FrameCapture{};
}

// Makes a top-down 32-bit DIB section of the given size, selected into a memory DC.
static bool makeSection(FrameCapture* capture, HDC windowDc, int width, int height)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;   // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    void* bits = NULL;
    capture->memoryDc = CreateCompatibleDC(windowDc);
    capture->section = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    if (capture->memoryDc && capture->section)
        capture->previous = SelectObject(capture->memoryDc, capture->section);
    if (!capture->previous) {
        releaseFrameCapture(capture);
        return false;
    }
    capture->bits = (const uint32_t*)bits;
    capture->width = width;
    capture->height = height;
    return true;
}

// Copies the window's client area into the capture's section, remade first when the
// client size is not the section's.
static bool readClient(FrameCapture* capture, HWND window)
{
    RECT client;
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return false;
    HDC windowDc = GetDC(window);
    if (!windowDc)
        return false;
    bool ok = true;
    if (capture->width != client.right || capture->height != client.bottom) {
        releaseFrameCapture(capture);
        ok = makeSection(capture, windowDc, client.right, client.bottom);
    }
    if (ok)
        ok = BitBlt(capture->memoryDc, 0, 0, client.right, client.bottom, windowDc, 0, 0,
                    SRCCOPY) != 0;
    GdiFlush();   // the section's memory is read directly next
    ReleaseDC(window, windowDc);
    return ok;
}

bool capturePicture(FrameCapture* capture, HWND window, Picture* picture)
{
    if (!readClient(capture, window))
        return false;
    size_t count = (size_t)capture->width * capture->height;
    picture->width = capture->width;
    picture->height = capture->height;
    picture->rgb.resize(count * 3);
    const uint32_t* source = capture->bits;
    uint8_t* target = picture->rgb.data();
    for (size_t i = 0; i < count; ++i, target += 3) {
        uint32_t pixel = source[i];
        target[0] = (uint8_t)(pixel >> 16);
        target[1] = (uint8_t)(pixel >> 8);
        target[2] = (uint8_t)pixel;
    }
    return true;
}

bool readClientPicture(HWND window, Picture* picture)
{
    FrameCapture capture = {};
    bool ok = capturePicture(&capture, window, picture);
    releaseFrameCapture(&capture);
    return ok;
}

// The section's pixels as 0x00RRGGBB (a little-endian word's low three bytes are B, G, R).
ClientPixels captureClient(HWND window)
{
    ClientPixels result = {0, 0, {}};
    FrameCapture capture = {};
    if (readClient(&capture, window)) {
        result.pixels.assign(capture.bits, capture.bits + (size_t)capture.width * capture.height);
        for (uint32_t& pixel : result.pixels)
            pixel &= 0xFFFFFF;
        result.width = capture.width;
        result.height = capture.height;
    }
    releaseFrameCapture(&capture);
    return result;
}
