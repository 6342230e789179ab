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

// The window's creation step: makes it drawable with OpenGL and sets up the scene. On
// failure it has told the user why, released what it took, and returns false.
bool createSurface(HWND window);
// Releases what createSurface acquired, in reverse order; safe on a half-built surface.
void releaseSurface(HWND window);
// Gives the device context the double-buffered OpenGL format; false (reported) on failure.
bool applyPixelFormat(HDC deviceContext);
// Builds and selects the logical palette when the pixel format needs one.
void buildPalette(HDC deviceContext);
// Selects and realizes the palette again, after another window changed the system palette.
void realizePalette();
