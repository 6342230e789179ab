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

bool capturePicture(FrameCapture* capture, HWND window, ReadPicture* picture)
{
    if (!readClient(capture, window))
        return false;
    // The section's layout is the frame's: B, G, R, unused, top row first.
    picture->width = capture->width;
    picture->height = capture->height;
    picture->order = PixelOrder::bgrx;
    const uint8_t* bits = (const uint8_t*)capture->bits;
    picture->bytes.assign(bits, bits + (size_t)capture->width * capture->height * 4);
    return true;
}

bool readClientPicture(HWND window, Picture* picture)
{
    FrameCapture capture = {};
    ReadPicture frame;
    bool ok = capturePicture(&capture, window, &frame);
    releaseFrameCapture(&capture);
    if (ok) {
        picture->width = frame.width;
        picture->height = frame.height;
        rgbOf(frame, &picture->rgb);
    }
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
