// The OpenGL scene: set-up once per rendering context, and one frame per render call.
#pragma once

#include "plugin/vis.h"

// Sets projection, camera and blending; needs a current context and the recorded client size.
void initScene();
void resizeViewport(int32_t width, int32_t height);
// Draws one frame from the module's spectrum and presents it; on the window's thread only.
void drawFrame(VisModule* module);
// The module's render entry: draws one frame and presents it, handing it to the window's
// thread when called from another one. Does nothing while no window is open. Returns 0.
int32_t renderFrame(VisModule* module);
