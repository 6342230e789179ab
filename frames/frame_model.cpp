// Every intermediate is a double and every stored value a float: the pictures this draws
// must match bit for bit whatever compiler builds it, so each rounding is written out.
#include "frames/frame_model.h"

#include <string.h>

static float round32(double value)
{
    return (float)value;
}

// Single-precision constants, used with exactly these bit patterns.
static const float levelScale = 0x1.1f7048p-9f;   // 0x3B0FB824, the float nearest 1/456
static const float tenth = 0x1.99999ap-4f;        // 0x3DCCCCCD
static const float fifth = 0x1.99999ap-3f;        // 0x3E4CCCCD
static const float threeTenths = 0x1.333334p-2f;  // 0x3E99999A
static const float twoFifths = 0x1.99999ap-2f;    // 0x3ECCCCCD
static const float minusThird = -0x1.555556p-2f;  // 0xBEAAAAAB

// Bins 0, 4, ..., 284 are the low bytes of the row's first 72 little-endian 32-bit words.
// Summing the masked words lets the compiler add sixteen bins at a time; the byte-strided
// loop is gathered and widened piece by piece, which took a third of computeFrame's time.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "spectrumLevel reads the bins as the low bytes of little-endian words"
#endif
float spectrumLevel(const uint8_t* spectrum)
{
    uint32_t sum = 0;
    for (int bin = 0; bin < 288; bin += 4) {
        uint32_t word;
        memcpy(&word, spectrum + bin, sizeof word);
        sum += word & 0xFF;
    }
    return round32(sum * (double)levelScale);
}

static Colour backgroundFor(int32_t phase, float level)
{
    float u = round32(1.0 - 3.0 * level);
    float v = round32(1.0 - (double)level);
    switch (phase) {
    case 0: return Colour{u, u, v, 0};   // blue
    case 1: return Colour{v, u, u, 0};   // red
    default: return Colour{u, v, u, 0};  // green
    }
}

FramePlan computeFrame(FrameState* state, const uint8_t* spectrum)
{
    FramePlan plan;

    // The wrap is tested once per frame, here only; the quads below may carry it past 360.
    double tick = (double)state->angle + 1.0;
    state->angle = tick >= 360.0 ? 0.0f : round32(tick);

    float level = spectrumLevel(spectrum);

    plan.clearColour = backgroundFor(state->colourPhase, level);
    state->colourPhase = state->colourPhase == 2 ? 0 : state->colourPhase + 1;

    double pull = 1.5 * level;
    float pullRounded = round32(pull);
    float brightness = round32(pull + 0.25);

    for (int i = 1; i <= 3; ++i) {
        QuadPlan& quad = plan.quads[i - 1];
        int n = 2 - i;

        state->angle = round32((double)state->angle + level);
        quad.rotation = state->angle;

        float g = round32(brightness - n * (double)tenth);
        double h = i * 0.25;
        float xL = round32(h - 0.5);
        float xR = round32(h + 0.5);
        float yT = round32((0.5 - i * (double)minusThird) - 1.0);
        float yB = round32((-0.5 - i * (double)minusThird) - 1.0);
        float z = round32((h + pullRounded) - 1.5);

        quad.vertices[0] = Vertex{{0, 0, g, round32(1.0 - i * (double)tenth)}, xL, yT, z};
        quad.vertices[1] = Vertex{{0, g, 0, round32(1.0 - i * (double)fifth)}, xR, yT, z};
        quad.vertices[2] = Vertex{{g, 0, 0, round32(1.0 - i * (double)threeTenths)}, xR, yB, z};
        quad.vertices[3] = Vertex{{g, g, 0, round32(1.0 - i * (double)twoFifths)}, xL, yB, z};
    }
    return plan;
}
