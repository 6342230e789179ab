// Where the window opens: the stored place, or inside a screen when that place is on none.
// Platform-free, so the overflow cases are tested natively.
#pragma once

#include <stdint.h>

struct Placement {
    int32_t x, y, width, height;   // outer rectangle, screen pixels
};

struct ScreenArea {
    int32_t left, top, right, bottom;   // laid out as Windows' RECT
};

// The rectangle a window at this placement covers. Far edges that would pass the largest
// coordinate stay at it instead of wrapping round, and an empty size still covers its
// top-left pixel, so the question "is any of it on a screen" has an honest answer.
ScreenArea coveredArea(Placement stored);

// The stored size, reduced to fit the area, as near the stored position as it fits inside.
Placement placeInside(Placement stored, ScreenArea area);
