// The OpenGL scene: set-up once per rendering context, and one frame per call. It draws
// with whatever context is current and knows nothing of windows or threads.
#pragma once

#include <windows.h>
#include <stdint.h>

// Sets projection, camera and blending for a client area of the given size; needs a
// current context.
void initScene(int32_t clientWidth, int32_t clientHeight);
void resizeViewport(int32_t width, int32_t height);
// Draws one frame from a channel-0 spectrum with the current context and presents it on
// the device context. The frame state carries over from call to call.
void drawFrame(const uint8_t* spectrum, HDC deviceContext);
