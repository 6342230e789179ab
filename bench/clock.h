// Wall-clock timing for the Windows benchmark programs.
#pragma once

#include <windows.h>
#include <stdint.h>

// Times intervals in raw performance-counter ticks, which the helpers below convert to
// microseconds.
inline int64_t clockTicks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

inline double microsecondsBetween(int64_t start, int64_t end)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // For example, 25000 ticks at 10000000 per second give 2500.
    return (double)(end - start) * 1e6 / (double)frequency.QuadPart;
}

inline double microsecondsSince(int64_t start)
{
    return microsecondsBetween(start, clockTicks());
}
