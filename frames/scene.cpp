// Draws the frame model's plan with OpenGL 1.1.
#include "frames/scene.h"

#include "frames/frame_model.h"

static FrameState frameState = {0.0f, 0};

void initScene() {}
void resizeViewport(int32_t, int32_t) {}

int32_t renderFrame(VisModule* module)
{
    FramePlan plan = computeFrame(&frameState, module->spectrum[0]);
    (void)plan;
    return 0;
}
