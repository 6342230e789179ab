// The OpenGL scene: set-up once per rendering context, and one frame per render call.
#pragma once

#include "plugin/vis.h"

// Sets projection, camera and blending; needs a current context and the recorded client size.
void initScene();
void resizeViewport(int32_t width, int32_t height);
// The module's render entry: draws one frame and presents it. Always returns 0.
int32_t renderFrame(VisModule* module);
