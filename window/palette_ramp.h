// The evenly spaced colour ramp of a palette-based pixel format. Platform-free.
#pragma once

#include <stdint.h>

struct ComponentLayout {
    int bits;    // how many bits of a pixel value hold this component
    int shift;   // where they start
};

// How many entries the palette of a format with this many colour bits holds: one per pixel
// value. Only formats of up to 8 bits use a palette, so a driver reporting more gets 256
// (counting 2 to the 16th or beyond would not fit the palette's 16-bit count).
uint32_t paletteEntryCount(int colourBits);

// One component of palette entry `index`: 0 ... 255 across the component's values.
// A component with no bits is 0 (its ramp would divide by zero).
uint8_t rampComponent(uint32_t index, ComponentLayout layout);

// Fills `count` entries laid out as Windows' PALETTEENTRY: red, green, blue, flags (0).
void fillPaletteRamp(uint8_t* entries, uint32_t count, ComponentLayout red,
                     ComponentLayout green, ComponentLayout blue);
