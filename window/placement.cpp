/*
 * Fits window rectangles to screens one axis at a time, adding in 64 bits and narrowing only
 * results known to fit.
 */
#include "window/placement.h"

static int32_t farEdge(int32_t start, int32_t length)
{
    // Start 2147483000 with length 1000 makes 2147484000, which is cut to 2147483647.
    int64_t edge = (int64_t)start + (length > 0 ? length : 1);
    return edge > INT32_MAX ? INT32_MAX : (int32_t)edge;
}

ScreenArea coveredArea(Placement stored)
{
    return {stored.x, stored.y, farEdge(stored.x, stored.width), farEdge(stored.y, stored.height)};
}

// One axis: the length reduced to the span, the start moved just far enough to fit.
static void fitAxis(int32_t start, int32_t length, int32_t low, int32_t high, int32_t* newStart,
                    int32_t* newLength)
{
    int64_t span = high > low ? (int64_t)high - low : 0;
    int64_t fitted = length < 0 ? 0 : length;
    if (fitted > span)
        fitted = span;
    int64_t position = start;
    if (position > high - fitted)
        position = high - fitted;
    // Checked last, so the low edge wins when the span is empty. In 0 to 1920, start 1800 with
    // length 400 moves to 1520.
    if (position < low)
        position = low;
    *newStart = (int32_t)position;
    *newLength = (int32_t)fitted;
}

Placement placeInside(Placement stored, ScreenArea area)
{
    Placement placed;
    fitAxis(stored.x, stored.width, area.left, area.right, &placed.x, &placed.width);
    fitAxis(stored.y, stored.height, area.top, area.bottom, &placed.y, &placed.height);
    return placed;
}
