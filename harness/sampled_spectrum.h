// A channel-0 spectrum with every sampled bin (0, 4, ..., 284) at one value: the level
// the frame model reads is then that value times 72 / 456.
#pragma once

#include <stdint.h>

struct Spectrum {
    uint8_t bytes[576];
};

inline Spectrum sampledBinsAt(uint8_t value)
{
    Spectrum s = {};
    for (int bin = 0; bin < 288; bin += 4)
        s.bytes[bin] = value;
    return s;
}
