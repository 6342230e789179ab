// Makes the visualization window drawable with OpenGL.
#include "window/surface.h"

#include <stdlib.h>

#include "frames/scene.h"
#include "window/palette_ramp.h"

// Static storage starts every handle as null, which is what releaseSurface tests before it frees
// anything.
DrawingSurface drawingSurface;

// Only a request: ChoosePixelFormat returns the nearest match, so the format obtained may differ
// from it.
static const PIXELFORMATDESCRIPTOR requestedFormat = {
    sizeof(PIXELFORMATDESCRIPTOR),   // 40
    1,
    PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER,
    PFD_TYPE_RGBA,
    16,                              // colour bits
    0, 0, 0, 0, 0, 0,                // colour bits and shifts: any
    0, 0,                            // no alpha
    0, 0, 0, 0, 0,                   // no accumulation buffer
    16,                              // depth bits
    0,                               // no stencil
    0,                               // no auxiliary buffers
    PFD_MAIN_PLANE,
    0, 0, 0, 0,
};

static void reportFailure(HDC deviceContext, const char* text)
{
    // The box is owned by the window behind the device context, so a failure has to be reported
    // before releaseSurface gives that context back.
    MessageBoxA(WindowFromDC(deviceContext), text, "Error", MB_ICONERROR);
}

bool applyPixelFormat(HDC deviceContext)
{
    int format = ChoosePixelFormat(deviceContext, &requestedFormat);
    if (format == 0) {
        reportFailure(deviceContext, "ChoosePixelFormat failed");
        return false;
    }
    // Windows lets a window's pixel format be set only once, so another attempt needs a new
    // window.
    if (SetPixelFormat(deviceContext, format, &requestedFormat) != TRUE) {
        reportFailure(deviceContext, "SetPixelFormat failed");
        return false;
    }
    return true;
}

void buildPalette(HDC deviceContext)
{
    PIXELFORMATDESCRIPTOR format = {};   // no flags, so no palette, should the query fail
    // Reads back the format actually set, since its flags and bit layout, not the requested ones,
    // decide whether a palette is needed and how it is filled.
    DescribePixelFormat(deviceContext, GetPixelFormat(deviceContext), sizeof format, &format);
    if (!(format.dwFlags & PFD_NEED_PALETTE))
        return;

    uint32_t count = paletteEntryCount(format.cColorBits);
    // LOGPALETTE already contains one entry, so this leaves room for one more than count.
    LOGPALETTE* description = (LOGPALETTE*)malloc(sizeof(LOGPALETTE) + count * sizeof(PALETTEENTRY));
    if (!description)
        return;   // no palette: colours may be off, but the window still draws
    description->palVersion = 0x300;
    description->palNumEntries = (WORD)count;
    fillPaletteRamp((uint8_t*)description->palPalEntry, count,
                    {format.cRedBits, format.cRedShift},
                    {format.cGreenBits, format.cGreenShift},
                    {format.cBlueBits, format.cBlueShift});
    drawingSurface.palette = CreatePalette(description);
    // CreatePalette has made its own object from the description, so the buffer can go whether or
    // not it succeeded.
    free(description);

    if (drawingSurface.palette) {
        SelectPalette(deviceContext, drawingSurface.palette, FALSE);
        RealizePalette(deviceContext);
    }
}

void realizePalette()
{
    // Makes the next RealizePalette map the palette afresh instead of keeping its earlier mapping.
    // Callers check first that a palette exists.
    UnrealizeObject(drawingSurface.palette);
    SelectPalette(drawingSurface.deviceContext, drawingSurface.palette, FALSE);
    RealizePalette(drawingSurface.deviceContext);
}

static bool createRenderContext(HDC deviceContext)
{
    // Stored before it is made current, so that releaseSurface can still delete it if
    // wglMakeCurrent fails.
    drawingSurface.renderContext = wglCreateContext(deviceContext);
    if (!drawingSurface.renderContext) {
        reportFailure(deviceContext, "wglCreateContext failed");
        return false;
    }
    // A context is current only on the calling thread, so later drawing has to happen on this same
    // thread.
    if (!wglMakeCurrent(deviceContext, drawingSurface.renderContext)) {
        reportFailure(deviceContext, "wglMakeCurrent failed");
        return false;
    }
    return true;
}

bool createSurface(HWND window)
{
    drawingSurface.deviceContext = GetDC(window);

    RECT client;
    GetClientRect(window, &client);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    drawingSurface.clientWidth = client.right;
    drawingSurface.clientHeight = client.bottom;

    // The pixel format comes first: buildPalette reads it back and wglCreateContext needs it set.
    if (!applyPixelFormat(drawingSurface.deviceContext)) {
        releaseSurface(window);
        return false;
    }
    buildPalette(drawingSurface.deviceContext);
    if (!createRenderContext(drawingSurface.deviceContext)) {
        releaseSurface(window);
        return false;
    }
    // Runs last because scene setup needs the context that createRenderContext made current.
    initScene(drawingSurface.clientWidth, drawingSurface.clientHeight);
    return true;
}

void releaseSurface(HWND window)
{
    // Each handle is cleared once released, so a second call does nothing, and the window
    // procedure's tests of renderContext see that it is gone.
    if (drawingSurface.renderContext) {
        wglMakeCurrent(NULL, NULL);
        wglDeleteContext(drawingSurface.renderContext);
        drawingSurface.renderContext = NULL;
    }
    if (drawingSurface.deviceContext) {
        ReleaseDC(window, drawingSurface.deviceContext);
        drawingSurface.deviceContext = NULL;
    }
    // Deleted only after the device context it was selected into has been given back.
    if (drawingSurface.palette) {
        DeleteObject(drawingSurface.palette);
        drawingSurface.palette = NULL;
    }
}
