// Where playback stands for a frame. Platform-free.
#pragma once

#include <stdint.h>

// The offline clock: frame n plays at exactly n frame periods, computed from the frame
// number rather than summed, so a period that is not a whole number of samples never drifts.
inline uint64_t offlinePosition(uint64_t frameNumber, int32_t sampleRate, int32_t framesPerSecond)
{
    return frameNumber * (uint64_t)sampleRate / (uint64_t)framesPerSecond;
}

// The real-time clock: the sample frame reached after this much wall-clock time.
inline uint64_t realTimePosition(uint64_t elapsedMicroseconds, int32_t sampleRate)
{
    return elapsedMicroseconds * (uint64_t)sampleRate / 1000000u;
}

// How many frames the offline clock renders before the track of `frames` sample frames ends:
// the frames whose position offlinePosition puts before the end.
inline uint64_t offlineFrameCount(uint64_t frames, int32_t sampleRate, int32_t framesPerSecond)
{
    return (frames * (uint64_t)framesPerSecond + (uint64_t)sampleRate - 1) / (uint64_t)sampleRate;
}
