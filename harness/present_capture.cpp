// The plug-in's presents, intercepted in its import table; its back buffer read with
// glReadPixels in the layout the implementation reads fastest.
#include "harness/present_capture.h"

#include <GL/gl.h>
#include <string.h>

#include <vector>

#include "harness/import_hook.h"

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_IMPLEMENTATION_COLOR_READ_FORMAT
#define GL_IMPLEMENTATION_COLOR_READ_FORMAT 0x8B9B
#endif
#ifndef GL_PACK_INVERT_MESA
#define GL_PACK_INVERT_MESA 0x8758
#endif

namespace {

typedef BOOL(WINAPI* SwapFunction)(HDC);

// One plug-in at a time: what its import pointed at, and who is told of each present.
SwapFunction realSwap;
PresentCallback presentCallback;
void* presentContext;

// A present the callback declines reports success: the plug-in cannot tell.
BOOL WINAPI hookedSwap(HDC dc)
{
    if (presentCallback && !presentCallback(presentContext, dc))
        return TRUE;
    return realSwap(dc);
}

// The layout the implementation reads fastest (llvmpipe's own buffer layout, with or
// without alpha bits): BGRA or else RGBA, both four bytes a pixel, where RGB is converted
// pixel by pixel.
GLenum fastestReadFormat()
{
    GLint format = 0;
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
    glGetError();   // a context too old to say: RGBA then
    return format == GL_BGRA ? GL_BGRA : GL_RGBA;
}

// Mesa can pack rows top first itself, which saves a pass over the picture.
bool packInvertAvailable()
{
    const char* extensions = (const char*)glGetString(GL_EXTENSIONS);
    return extensions && strstr(extensions, "GL_MESA_pack_invert");
}

}  // namespace

bool interceptPresent(HMODULE plugin, PresentCallback callback, void* context)
{
    presentCallback = callback;
    presentContext = context;
    void* previous = replaceImport(plugin, "gdi32.dll", "SwapBuffers", (void*)hookedSwap);
    if (!previous) {
        presentCallback = NULL;
        return false;
    }
    realSwap = (SwapFunction)previous;
    return true;
}

void releasePresent(HMODULE plugin)
{
    if (realSwap)
        replaceImport(plugin, "gdi32.dll", "SwapBuffers", (void*)realSwap);
    realSwap = NULL;
    presentCallback = NULL;
}

bool readBackBuffer(HDC dc, ReadPicture* picture)
{
    HWND window = WindowFromDC(dc);
    RECT client;
    if (!wglGetCurrentContext() || !window || !GetClientRect(window, &client) ||
        client.right <= 0 || client.bottom <= 0)
        return false;
    int width = client.right, height = client.bottom;
    picture->width = width;
    picture->height = height;
    picture->bytes.resize((size_t)width * height * 4);

    // Checked per context would be exact; a process draws with one driver.
    static const bool invert = packInvertAvailable();
    static const GLenum format = fastestReadFormat();
    picture->order = format == GL_BGRA ? PixelOrder::bgrx : PixelOrder::rgbx;
    GLint readBuffer, alignment, rowLength, skipRows, skipPixels, swapBytes, lsbFirst;
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
    glGetIntegerv(GL_PACK_SWAP_BYTES, &swapBytes);
    glGetIntegerv(GL_PACK_LSB_FIRST, &lsbFirst);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_PACK_LSB_FIRST, GL_FALSE);
    if (invert)
        glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    glReadPixels(0, 0, width, height, format, GL_UNSIGNED_BYTE, picture->bytes.data());
    bool ok = glGetError() == GL_NO_ERROR;
    if (invert)
        glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    glReadBuffer((GLenum)readBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
    glPixelStorei(GL_PACK_SWAP_BYTES, swapBytes);
    glPixelStorei(GL_PACK_LSB_FIRST, lsbFirst);

    if (ok && !invert) {
        // GL's rows come bottom first.
        size_t stride = (size_t)width * 4;
        std::vector<uint8_t> row(stride);
        for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            uint8_t* a = &picture->bytes[top * stride];
            uint8_t* b = &picture->bytes[bottom * stride];
            memcpy(row.data(), a, stride);
            memcpy(a, b, stride);
            memcpy(b, row.data(), stride);
        }
    }
    return ok;
}
