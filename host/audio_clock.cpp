// The real-time clock from the sound device's readings.
#include "host/audio_clock.h"

#include "host/play_clock.h"

namespace {

// Held at 0 when `now` is not past `then`, where the unsigned subtraction would wrap to a huge
// time.
uint64_t since(uint64_t now, uint64_t then)
{
    return now > then ? now - then : 0;
}

}  // namespace

uint64_t extendCounter(uint64_t last, uint32_t reading)
{
    // Subtraction modulo 2^32 carries over a wrap: from 0xFFFFFFF0 to 0x10 is a step of 0x20. A
    // reading 5 behind gives 0xFFFFFFFB, in the upper half, and leaves the value unchanged.
    uint32_t step = reading - (uint32_t)last;
    return step < 0x80000000u ? last + step : last;
}

uint64_t counterFrames(ReadingUnit unit, uint64_t counter, int32_t sampleRate, int32_t frameBytes)
{
    switch (unit) {
    case ReadingUnit::samples:
        return counter;
    case ReadingUnit::bytes:
        return frameBytes > 0 ? counter / (uint64_t)frameBytes : 0;
    case ReadingUnit::milliseconds:
        // Multiplied before dividing to keep part seconds: 1500 ms at 44100 Hz is 66150 frames.
        return counter * (uint64_t)sampleRate / 1000u;
    }
    return 0;
}

AudioClock deviceClock(int32_t sampleRate, uint64_t heldFrames)
{
    AudioClock clock = {};
    clock.sampleRate = sampleRate;
    clock.lead = heldFrames;
    return clock;
}

AudioClock silentClock(int32_t sampleRate)
{
    AudioClock clock = deviceClock(sampleRate);
    clock.silent = true;
    return clock;
}

void takeReading(AudioClock* clock, uint64_t now, uint64_t reading, uint64_t written)
{
    // Compared before the stored reading is replaced below, or no move would ever be seen.
    if (reading != clock->reading)
        clock->movedAt = now;
    if (!clock->moving && reading > 0) {
        clock->moving = true;
        clock->movingSince = now;
    }
    clock->reading = reading;
    clock->written = written;
    if (clock->moving) {
        uint64_t played = realTimePosition(since(now, clock->movingSince), clock->sampleRate);
        // The lead only grows. At 44100 Hz, a reading of 6615 taken 100 ms after the first move is
        // 2205 ahead of the 4410 frames played.
        if (reading > played && reading - played > clock->lead)
            clock->lead = reading - played;
    }
}

uint64_t heardFrame(const AudioClock& clock, uint64_t now)
{
    if (clock.silent)
        return clock.silentFrame + realTimePosition(since(now, clock.silentSince), clock.sampleRate);
    uint64_t heard = clock.reading > clock.lead ? clock.reading - clock.lead : 0;
    // With reading and written both 44100 and a lead of 4410, this runs from 39690 up to 44100 and
    // stops there.
    if (clock.reading >= clock.written) {
        heard += realTimePosition(since(now, clock.movedAt), clock.sampleRate);
        if (heard > clock.reading)
            heard = clock.reading;
    }
    return heard;
}

bool hasStalled(const AudioClock& clock, uint64_t now)
{
    // A device that has counted everything it was given may stand still without having failed.
    return !clock.silent && clock.reading < clock.written &&
           since(now, clock.movedAt) >= stallMicroseconds;
}

void goSilent(AudioClock* clock, uint64_t now)
{
    // Must come before `silent` is set, which would make heardFrame count from the old
    // silentFrame.
    clock->silentFrame = heardFrame(*clock, now);
    clock->silentSince = now;
    clock->silent = true;
}
