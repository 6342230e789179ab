// The frame model, compared bit for bit: the same tests run natively and under Wine.
#include "frames/frame_model.h"
#include "harness/sampled_spectrum.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

namespace {

// Checks the frame model by comparing the bit patterns of its floats with known values. One group
// feeds spectrumLevel hand-made spectra and pins the scale: the sum of the sampled bins divided by
// 456. The other runs computeFrame, which takes the bytes of one channel and a FrameState that it
// updates, so the angle and the colour phase carry from one call to the next. Each test therefore
// sets its own starting state, and the order of calls within a test matters. Expected values are
// written as the rounded floats the model yields, not as ideal decimals.
uint32_t bits(float value)
{
    uint32_t result;
    memcpy(&result, &value, sizeof result);
    return result;
}

// Compares bit patterns, so -0 against 0 or one ulp off fails, and prints both as decimals.
#define EXPECT_FLOAT_BITS(expected, actual)                                                  \
    EXPECT_EQ(bits(expected), bits(actual)) << "expected " << (expected) << ", got " << (actual)

// There are 72 sampled bins (288 / 4), so bins at 10 sum to 720 and 720 / 456 = 1.5789474; at 255
// the sum is 18360 and the level 40.263157.
TEST(SpectrumLevel, ScalesTheSumOfEveryFourthBinOfTheFirst288)
{
    struct Case {
        int sampledValue;
        float level;
    } cases[] = {
        {0, 0.0f},
        {10, 1.5789474f},     // S = 720
        {255, 40.263157f},    // S = 18360, the largest sum
    };
    for (const Case& c : cases) {
        Spectrum s = sampledBinsAt((uint8_t)c.sampledValue);
        EXPECT_FLOAT_BITS(c.level, spectrumLevel(s.bytes)) << "bins at " << c.sampledValue;
    }

    // A sum of 456 gives exactly 1: 72 bins cannot reach it evenly, so use 6 bins of 76.
    Spectrum s = {};
    // The loop touches bins 0, 4, 8, 12, 16 and 20, all of them sampled: 6 * 76 = 456.
    for (int bin = 0; bin < 24; bin += 4)
        s.bytes[bin] = 76;
    EXPECT_FLOAT_BITS(1.0f, spectrumLevel(s.bytes));
}

TEST(SpectrumLevel, IgnoresBinsThatAreNotSampled)
{
    Spectrum s = {};
    // Sets exactly the bins that must not count: those off the multiples of four and all from 288
    // up. One of them leaking in would lift the level above zero.
    for (int bin = 0; bin < 576; ++bin)
        if (bin % 4 != 0 || bin >= 288)
            s.bytes[bin] = 255;
    EXPECT_FLOAT_BITS(0.0f, spectrumLevel(s.bytes));

    // Each sampled bin counts once: bin 284 is the last one read, bin 288 the first not.
    Spectrum last = {};
    // 228 is half of 456, so a single count of bin 284 gives 0.5; skipping it would give 0 and
    // counting it twice 1.
    last.bytes[284] = 228;
    EXPECT_FLOAT_BITS(0.5f, spectrumLevel(last.bytes));
}

TEST(ComputeFrame, SilentFirstFramesFromTheInitialState)
{
    // The state is the angle followed by the colour phase.
    FrameState state = {0.0f, 0};
    Spectrum silence = {};

    // At level 0 the tick adds one degree and the quads add nothing more, so all three share
    // rotation 1.
    FramePlan first = computeFrame(&state, silence.bytes);
    EXPECT_EQ(1, state.colourPhase);
    const float white[4] = {1, 1, 1, 0};
    EXPECT_FLOAT_BITS(white[0], first.clearColour.red);
    EXPECT_FLOAT_BITS(white[1], first.clearColour.green);
    EXPECT_FLOAT_BITS(white[2], first.clearColour.blue);
    EXPECT_FLOAT_BITS(white[3], first.clearColour.alpha);

    // At level 0 these are the bare offsets: brightness 0.25 - n/10 for n = 1, 0, -1, and depths a
    // quarter apart.
    const float brightness[3] = {0.15f, 0.25f, 0.35f};
    const float z[3] = {-1.25f, -1.0f, -0.75f};
    for (int q = 0; q < 3; ++q) {
        const QuadPlan& quad = first.quads[q];
        EXPECT_FLOAT_BITS(1.0f, quad.rotation) << "quad " << q + 1;
        // Corners blue, green, red, yellow at this quad's brightness.
        const float g = brightness[q];
        const float rgb[4][3] = {{0, 0, g}, {0, g, 0}, {g, 0, 0}, {g, g, 0}};
        for (int v = 0; v < 4; ++v) {
            EXPECT_FLOAT_BITS(rgb[v][0], quad.vertices[v].colour.red);
            EXPECT_FLOAT_BITS(rgb[v][1], quad.vertices[v].colour.green);
            EXPECT_FLOAT_BITS(rgb[v][2], quad.vertices[v].colour.blue);
            EXPECT_FLOAT_BITS(z[q], quad.vertices[v].z);
        }
    }

    // The second and third frames each add one tick. With level 0 the clear colour stays white
    // whichever channel the phase picks, and the third step takes the phase from 2 back to 0.
    for (float expected : {2.0f, 3.0f}) {
        FramePlan next = computeFrame(&state, silence.bytes);
        for (const QuadPlan& quad : next.quads)
            EXPECT_FLOAT_BITS(expected, quad.rotation);
        EXPECT_FLOAT_BITS(1.0f, next.clearColour.red);
        EXPECT_FLOAT_BITS(1.0f, next.clearColour.green);
        EXPECT_FLOAT_BITS(1.0f, next.clearColour.blue);
    }
    EXPECT_EQ(0, state.colourPhase);
}

// The tick adds 1 and then sets the angle to 0 if it has reached 360: 358 becomes 359 and stays,
// while 359.5 becomes 360.5 and resets to 0, not to 0.5.
TEST(ComputeFrame, AngleWrapsOnlyAtTheTick)
{
    Spectrum silence = {};
    struct Case {
        float before;
        float rotation;
        float after;
    } cases[] = {
        {359.0f, 0.0f, 0.0f},       // the tick reaches 360 and resets
        {358.0f, 359.0f, 359.0f},   // reset comes one frame later
        {359.5f, 0.0f, 0.0f},       // anything from 360 up resets
        {0.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        FrameState state = {c.before, 0};
        FramePlan plan = computeFrame(&state, silence.bytes);
        for (const QuadPlan& quad : plan.quads)
            EXPECT_FLOAT_BITS(c.rotation, quad.rotation) << "from " << c.before;
        EXPECT_FLOAT_BITS(c.after, state.angle);
    }

    // Within a frame the level may carry the angle past 360; only the next tick resets it.
    FrameState state = {358.0f, 0};
    Spectrum loud = sampledBinsAt(255);
    FramePlan plan = computeFrame(&state, loud.bytes);
    EXPECT_GT(plan.quads[2].rotation, 360.0f);
    plan = computeFrame(&state, loud.bytes);
    // The second frame's tick resets that angle to 0, so the expected sequence starts from 0 and
    // not from 1.
    float angle = 0.0f;
    for (const QuadPlan& quad : plan.quads) {
        // Each quad's rounded angle is the start of the next one's, so the rounding must be
        // repeated step by step; a single multiplication by the quad number could differ in the
        // last bit.
        angle = (float)((double)angle + 40.263157f);
        EXPECT_FLOAT_BITS(angle, quad.rotation);
    }
}

TEST(ComputeFrame, LevelsDriveBackgroundRotationAndDepth)
{
    // Brightness Q - n/10 for quads 1, 2, 3 (n = 1, 0, -1) with Q = 1.5 L + 0.25.
    struct Case {
        uint8_t bin;
        float level, u, v;
        float z[3];
        float brightness[3];
    } cases[] = {
        {10, 1.5789474f, -3.7368422f, -0.5789474f, {1.1184211f, 1.3684211f, 1.6184211f},
         {2.5184212f, 2.6184211f, 2.718421f}},
        {255, 40.263157f, -119.789474f, -39.263157f, {59.144737f, 59.394737f, 59.644737f},
         {60.544739f, 60.644737f, 60.744736f}},
    };
    for (const Case& c : cases) {
        Spectrum s = sampledBinsAt(c.bin);
        FrameState state = {0.0f, 0};
        FramePlan plan = computeFrame(&state, s.bytes);
        EXPECT_FLOAT_BITS(c.u, plan.clearColour.red);
        EXPECT_FLOAT_BITS(c.u, plan.clearColour.green);
        EXPECT_FLOAT_BITS(c.v, plan.clearColour.blue);
        EXPECT_FLOAT_BITS(0.0f, plan.clearColour.alpha);

        // The tick has already taken the angle from 0 to 1 before the first quad adds the level.
        float angle = 1.0f;
        for (int q = 0; q < 3; ++q) {
            SCOPED_TRACE(testing::Message() << "bins at " << int(c.bin) << ", quad " << q + 1);
            angle = (float)((double)angle + c.level);
            EXPECT_FLOAT_BITS(angle, plan.quads[q].rotation);
            for (const Vertex& v : plan.quads[q].vertices)
                EXPECT_FLOAT_BITS(c.z[q], v.z);
            // Vertex 0 is the blue corner, so its blue channel is the quad's brightness itself.
            EXPECT_FLOAT_BITS(c.brightness[q], plan.quads[q].vertices[0].colour.blue);
        }
    }
}

// Alpha falls by q/10 per vertex for quad q: quad 3 runs 1 - 0.3, 1 - 0.6, 1 - 0.9, 1 - 1.2, so
// its last corner is negative and must stay so.
TEST(ComputeFrame, PerQuadConstantsDoNotDependOnTheLevel)
{
    struct Expected {
        float xL, xR, yT, yB, alpha[4];
    } expected[3] = {
        {-0.25f, 0.75f, -0.16666666f, -1.1666666f, {0.9f, 0.8f, 0.7f, 0.6f}},
        {0.0f, 1.0f, 0.16666669f, -0.8333333f, {0.8f, 0.6f, 0.39999998f, 0.19999999f}},
        {0.25f, 1.25f, 0.5f, -0.49999997f, {0.7f, 0.39999998f, 0.099999964f, -0.20000002f}},
    };
    EXPECT_EQ(0x3ECCCCCCu, bits(0.39999998f));   // one step below the float nearest 0.4

    for (uint8_t level : {0, 10, 255}) {
        Spectrum s = sampledBinsAt(level);
        // A starting angle and phase unlike those of the other tests: neither may affect positions
        // or alpha.
        FrameState state = {123.0f, 2};
        FramePlan plan = computeFrame(&state, s.bytes);
        for (int q = 0; q < 3; ++q) {
            const Expected& e = expected[q];
            const Vertex* v = plan.quads[q].vertices;
            // The corners run top left, top right, bottom right, bottom left.
            const float x[4] = {e.xL, e.xR, e.xR, e.xL};
            const float y[4] = {e.yT, e.yT, e.yB, e.yB};
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(testing::Message() << "level byte " << int(level) << ", quad "
                                                << q + 1 << ", vertex " << i + 1);
                EXPECT_FLOAT_BITS(x[i], v[i].x);
                EXPECT_FLOAT_BITS(y[i], v[i].y);
                EXPECT_FLOAT_BITS(e.alpha[i], v[i].colour.alpha);
            }
        }
    }
}

TEST(ComputeFrame, ColourPhaseStepsBlueRedGreen)
{
    // Bins at 2 give L = 144 / 456, about 0.316, hence u about 0.05 and v about 0.68.
    Spectrum s = sampledBinsAt(2);   // a moderate level: u < v, so one channel stands out
    FrameState state = {0.0f, 0};
    for (int round = 0; round < 2; ++round) {
        FramePlan blue = computeFrame(&state, s.bytes);
        EXPECT_EQ(1, state.colourPhase);
        FramePlan red = computeFrame(&state, s.bytes);
        EXPECT_EQ(2, state.colourPhase);
        FramePlan green = computeFrame(&state, s.bytes);
        EXPECT_EQ(0, state.colourPhase);

        const float u = blue.clearColour.red, v = blue.clearColour.blue;
        // If u equalled v, the channel checks below would pass whatever the phase did.
        ASSERT_LT(u, v);
        EXPECT_FLOAT_BITS(u, blue.clearColour.green);
        EXPECT_FLOAT_BITS(v, red.clearColour.red);
        EXPECT_FLOAT_BITS(u, red.clearColour.green);
        EXPECT_FLOAT_BITS(u, red.clearColour.blue);
        EXPECT_FLOAT_BITS(u, green.clearColour.red);
        EXPECT_FLOAT_BITS(v, green.clearColour.green);
        EXPECT_FLOAT_BITS(u, green.clearColour.blue);
    }
}

TEST(ComputeFrame, OnlySampledBinsOfChannelZeroMatter)
{
    // The module's spectrum is channel-major: channel 1 follows channel 0's 576 bytes.
    uint8_t quiet[2][576] = {};
    uint8_t noisy[2][576] = {};
    for (int bin = 0; bin < 576; ++bin) {
        quiet[0][bin] = (bin % 4 == 0 && bin < 288) ? 3 : 0;
        noisy[0][bin] = (bin % 4 == 0 && bin < 288) ? 3 : 0xA5;
        noisy[1][bin] = 0xFF;
    }
    // Twin states start at phase 1; four frames pass through all three phases, and a difference in
    // level would also build up in the angle.
    FrameState a = {10.0f, 1}, b = {10.0f, 1};
    for (int frame = 0; frame < 4; ++frame) {
        FramePlan pa = computeFrame(&a, quiet[0]);
        FramePlan pb = computeFrame(&b, noisy[0]);
        EXPECT_EQ(0, memcmp(&pa, &pb, sizeof pa)) << "frame " << frame;
    }
    EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
}

}  // namespace
