// Reads back what a plug-in presented in its window, through GDI: under Wine, glReadPixels
// from the front buffer returns zeros after SwapBuffers, while the window's DC holds the
// presented picture.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <vector>

#include "harness/ppm.h"

// The window the plug-in draws into: the visible top-level window of the given thread with
// the largest client area (the vis thread owns only the plug-in's windows). Null if none.
HWND findPluginWindow(DWORD threadId);

// Copies the window's client area as presented; false when it has none or GDI fails.
bool readClientPicture(HWND window, Picture* picture);

// The same read as 0x00RRGGBB per pixel, top row first: what tests compare pixels with.
// Width and height are 0 when the window has no client area or GDI fails.
struct ClientPixels {
    int width, height;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};
ClientPixels captureClient(HWND window);

// A capture for a frame loop: the memory DC and its DIB section are made once for a client
// size and kept until the size changes, so a frame costs one BitBlt and one conversion.
// Start from a zeroed record; any window may be read through it; release it at the end.
struct FrameCapture {
    HDC memoryDc;
    HBITMAP section;
    HGDIOBJ previous;         // what the memory DC held before the section
    const uint32_t* bits;     // the section's pixels: B, G, R, unused; top row first
    int width, height;
};

// The window's client area as presented, through a kept capture, as B, G, R and an unused
// byte (the section's own layout); the picture's buffer is reused as well.
bool capturePicture(FrameCapture* capture, HWND window, ReadPicture* picture);
void releaseFrameCapture(FrameCapture* capture);
