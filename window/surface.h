// The drawing surface of the visualization window: device context, pixel format, palette
// and rendering context.
#pragma once

#include <windows.h>
#include <stdint.h>

struct DrawingSurface {
    HWND window;
    HDC deviceContext;
    HGLRC renderContext;   // null when none
    HPALETTE palette;      // null when none
    int32_t clientWidth;   // client size at creation
    int32_t clientHeight;
};

extern DrawingSurface drawingSurface;

// The creation step of the window: returns false when the window must not be created.
bool createSurface(HWND window);
// Releases what createSurface acquired, in reverse order; safe on a half-built surface.
void releaseSurface();
bool applyPixelFormat(HDC deviceContext);
void buildPalette(HDC deviceContext);
