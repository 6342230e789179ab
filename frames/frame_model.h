// The frame model: from the spectrum and the previous frame's state to one frame's plan.
// Platform-free, so it builds and tests on its own.
#pragma once

#include <stdint.h>

struct Colour {
    float red, green, blue, alpha;
};

struct Vertex {
    Colour colour;
    float x, y, z;
};

struct QuadPlan {
    float rotation;       // degrees: the angle after this quad's increment
    Vertex vertices[4];   // blue, green, red, yellow corners in drawing order
};

struct FramePlan {
    Colour clearColour;
    QuadPlan quads[3];
};

struct FrameState {
    float angle;          // degrees
    int32_t colourPhase;  // 0, 1 or 2
};

// The loudness figure: the scaled sum of bins 0, 4, ..., 284 of channel 0.
float spectrumLevel(const uint8_t* spectrum);

// Advances the state by one frame and returns that frame's plan.
FramePlan computeFrame(FrameState* state, const uint8_t* spectrum);
