// The palette ramp of palette-based pixel formats.
#include "window/palette_ramp.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

TEST(PaletteRamp, ThreeThreeTwoFormatSpansEachComponent)
{
    uint8_t entries[256][4];
    memset(entries, 0xAA, sizeof entries);
    fillPaletteRamp(&entries[0][0], 256, {3, 0}, {3, 3}, {2, 6});

    struct Case {
        int index;
        uint8_t red, green, blue;
    } cases[] = {
        {0, 0, 0, 0},
        {7, 255, 0, 0},        // all red bits
        {56, 0, 255, 0},       // all green bits
        {192, 0, 0, 255},      // all blue bits
        {255, 255, 255, 255},  // white
        {1, 36, 0, 0},         // 255 / 7, truncated
        {0x49, 36, 36, 85},    // one step of each: 255 / 7 for red and green, 255 / 3 for blue
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.red, entries[c.index][0]) << "entry " << c.index;
        EXPECT_EQ(c.green, entries[c.index][1]) << "entry " << c.index;
        EXPECT_EQ(c.blue, entries[c.index][2]) << "entry " << c.index;
    }
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(0, entries[i][3]) << "flags of entry " << i;
}

TEST(PaletteRamp, RampIsEvenAndMonotonic)
{
    // Four bits of red: values 0..15 map to multiples of 17.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(i * 17, rampComponent(i, {4, 0}));
    // Bits outside the component do not leak in.
    EXPECT_EQ(0, rampComponent(0xF0, {4, 0}));
    EXPECT_EQ(255, rampComponent(0xF0, {4, 4}));
}

TEST(PaletteRamp, ComponentWithoutBitsIsZero)
{
    uint8_t entries[16][4];
    fillPaletteRamp(&entries[0][0], 16, {4, 0}, {0, 4}, {0, 4});
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(i * 17, entries[i][0]);
        EXPECT_EQ(0, entries[i][1]);
        EXPECT_EQ(0, entries[i][2]);
    }
    // Nonsense layouts give 0 instead of undefined shifts.
    EXPECT_EQ(0, rampComponent(5, {-1, 0}));
    EXPECT_EQ(0, rampComponent(5, {40, 0}));
    EXPECT_EQ(0, rampComponent(5, {2, 40}));
}

TEST(PaletteRamp, EntryCountIsOnePerPixelValueUpToEightBits)
{
    struct Case {
        int colourBits;
        uint32_t entries;
    } cases[] = {
        {0, 1}, {1, 2}, {4, 16}, {8, 256},
        {9, 256}, {16, 256}, {24, 256}, {31, 256}, {32, 256}, {255, 256},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.entries, paletteEntryCount(c.colourBits)) << c.colourBits << " colour bits";
}

}  // namespace
