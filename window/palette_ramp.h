// The evenly spaced colour ramp of a palette-based pixel format. Platform-free.
#pragma once

#include <stdint.h>

struct ComponentLayout {
    int bits;    // how many bits of a pixel value hold this component
    int shift;   // where they start
};

// One component of palette entry `index`: 0 ... 255 across the component's values.
// A component with no bits is 0 (its ramp would divide by zero).
uint8_t rampComponent(uint32_t index, ComponentLayout layout);

// Fills `count` entries laid out as Windows' PALETTEENTRY: red, green, blue, flags (0).
void fillPaletteRamp(uint8_t* entries, uint32_t count, ComponentLayout red,
                     ComponentLayout green, ComponentLayout blue);
