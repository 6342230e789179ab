// Reads each frame from the plug-in's own back buffer at the moment it presents it: the
// loaded plug-in's import of SwapBuffers is pointed at a hook in this process, which hands
// the device context to a callback (the context the plug-in drew with is current there)
// and then presents as the real call does. Cheaper than reading the presented window
// back through GDI, which under Wine is a round trip to the X server; the same pixels.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "harness/ppm.h"

// Called on the presenting thread, before the real SwapBuffers, with the plug-in's DC;
// returns whether to present (call the real SwapBuffers) at all.
typedef bool (*PresentCallback)(void* context, HDC dc);

// Points the plug-in's SwapBuffers import at the hook; false, with nothing changed, when
// the plug-in does not import it from gdi32. One plug-in at a time.
bool interceptPresent(HMODULE plugin, PresentCallback callback, void* context);

// Gives the plug-in its own SwapBuffers back.
void releasePresent(HMODULE plugin);

// The current context's back buffer, the size of the client area of the DC's window, top
// row first, four bytes a pixel in the order the implementation reads fastest (B, G, R or
// R, G, B, then alpha as drawn); the picture's buffer is reused. The pack and read-buffer state is put back as it was. False without a
// current context, a window or a size.
bool readBackBuffer(HDC dc, ReadPicture* picture);
