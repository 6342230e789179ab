// The sound of real-time play: the track through the default sound output (waveOut,
// WAVE_MAPPER), fed by a thread of its own so that a slow frame cannot starve it, and the
// clock that follows the device's position; with no sound, or once the sound fails, the
// same clock counts in real time. The feeder reads the track ahead of what is heard, and
// the frame loop reads the frames it draws beside it.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <vector>

#include "host/audio_clock.h"
#include "host/track.h"
#include "host/wav.h"

enum {
    soundBlocks = 10,               // blocks the device holds at once ...
    soundBlockMilliseconds = 50,    // ... of this length: half a second queued
    feedMilliseconds = 5,           // how often the feeder reads the position at most
};

struct LiveClock {
    TrackReader* track;          // read by the feeder and the frame loop, under lock
    LARGE_INTEGER start;         // time 0: the sound's first write
    HWAVEOUT device;             // null: silent
    HANDLE blockDone;            // set by the device as it hands a block back
    HANDLE feeder;               // refills blocks and takes the device's readings
    CRITICAL_SECTION lock;       // guards what the two threads share: the track and below
    AudioClock clock;
    std::string failure;         // why the sound stopped; empty while it plays
    std::string trackError;      // why the feeder could not read the track
    bool finished;               // the device has played everything it will get
    uint64_t nextFrame;          // the next frame of the track to write
    uint64_t drawnFrom;          // the first frame the frame loop may still read
    volatile LONG stopping;
    // The feeder's own, once started.
    WAVEHDR blocks[soundBlocks];
    std::vector<int16_t> memory; // the blocks' samples
    size_t blockFrames;
    uint64_t counter;            // the device's position counter, carried past 32 bits
};

// Starts the clock at this moment; unless `silent`, opens the default output in the
// track's format and starts the track playing. With no sound it says so on one line and
// counts in real time.
void startLiveClock(LiveClock* live, TrackReader* track, bool silent);

// The frame being heard now; *played once the device has played all the track it got. A
// sound that fails is reported on one line and stopped, and the clock counts on in real
// time from the frame last heard.
uint64_t livePosition(LiveClock* live, bool* played);

// Copies the `count` frames from `position` on that a frame drawn now shows into
// `frames`, as far as the track goes; *ended when no frame of the track lies at position
// or after. False, with the reason, when the track cannot be read.
bool readLiveFrames(LiveClock* live, uint64_t position, size_t count, Track* frames, bool* ended,
                    std::string* reason);

// Stops the sound at once, and everything started for it.
void stopLiveClock(LiveClock* live);
