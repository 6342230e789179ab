// The real-time clock: which frame of the track is being heard, worked out from the sound
// device's position readings, or counted by the wall clock when the run is silent.
// Platform-free: the sound output hands it readings, the frame loop asks it where the
// listener is. Times are microseconds from the moment the sound was first written.
#pragma once

#include <stdint.h>

enum : uint64_t {
    // A device whose position has not moved for this long while it still holds sound it
    // was given has failed: well past a slow start or a sound server's hiccup, soon
    // enough that a picture standing still moves on.
    stallMicroseconds = 1500000,
};

// The units a device may give its position in; it may answer in another than was asked.
enum class ReadingUnit { samples, bytes, milliseconds };

// A 32-bit position counter carried on into 64 bits from its last extended value: it may
// wrap, and a reading a little behind the last one (jitter) counts as no move.
uint64_t extendCounter(uint64_t last, uint32_t reading);

// A position counter in the given unit, as sample frames.
uint64_t counterFrames(ReadingUnit unit, uint64_t counter, int32_t sampleRate, int32_t frameBytes);

struct AudioClock {
    int32_t sampleRate;
    bool silent;             // counted by the wall clock: no device, or it failed
    uint64_t reading;        // the frames the device last counted as played
    uint64_t written;        // the frames handed to it so far
    uint64_t lead;           // how far its readings run ahead of the sound heard, in frames
    bool moving;             // the reading has left 0
    uint64_t movingSince;    // when it did
    uint64_t movedAt;        // when the reading last changed
    uint64_t silentFrame;    // silent: the frame heard at silentSince, counted on from there
    uint64_t silentSince;
};

// A clock that follows a device from its first write, at time 0. `heldFrames`: what the
// sound server holds before it starts to play a stream (its prebuffer); the readings run
// from the first write all the same, and nothing is heard sooner than that.
AudioClock deviceClock(int32_t sampleRate, uint64_t heldFrames = 0);

// A clock that counts in real time from frame 0 at time 0.
AudioClock silentClock(int32_t sampleRate);

// Takes the device's reading at `now`: the frames it counts as played, and the frames it
// has been given. A device that counts sound as played once it is in the hands of a
// sound server reads ahead of what is heard; the lead is the most that a reading ran
// ahead of the time since the reading started to move, as nothing is heard earlier, and
// at least what the server holds before it plays.
void takeReading(AudioClock* clock, uint64_t now, uint64_t reading, uint64_t written);

// The frame being heard at `now`: the last reading less its lead (0 before the reading
// passes it); once the device counts everything it was given as played, the rest plays
// out in real time. Silent: counted in real time.
uint64_t heardFrame(const AudioClock& clock, uint64_t now);

// Whether the device has failed at `now`: its reading has not moved for
// stallMicroseconds while it still holds frames it has not counted.
bool hasStalled(const AudioClock& clock, uint64_t now);

// From `now` on, the clock counts in real time from the frame heard at `now`.
void goSilent(AudioClock* clock, uint64_t now);
