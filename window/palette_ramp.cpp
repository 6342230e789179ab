/*
 * Spreads the bit fields of a pixel value over 0 to 255, so that each palette entry's colour
 * follows from its own index.
 */
#include "window/palette_ramp.h"

uint32_t paletteEntryCount(int colourBits)
{
    const int largest = 8;
    if (colourBits < 0)
        colourBits = 0;
    return 1u << (colourBits < largest ? colourBits : largest);
}

uint8_t rampComponent(uint32_t index, ComponentLayout layout)
{
    if (layout.bits <= 0 || layout.bits > 31 || layout.shift < 0 || layout.shift > 31)
        return 0;
    uint32_t mask = (1u << layout.bits) - 1;
    // Multiplying before dividing keeps the fraction: 3 bits at shift 0 turn index 5 into 5 * 255
    // / 7 = 182.
    return (uint8_t)(((index >> layout.shift) & mask) * 255 / mask);
}

void fillPaletteRamp(uint8_t* entries, uint32_t count, ComponentLayout red,
                     ComponentLayout green, ComponentLayout blue)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* entry = entries + 4 * i;
        entry[0] = rampComponent(i, red);
        entry[1] = rampComponent(i, green);
        entry[2] = rampComponent(i, blue);
        entry[3] = 0;
    }
}
