// The sound of real-time play: the track through the default sound output (waveOut,
// WAVE_MAPPER), fed by a thread of its own so that a slow frame cannot starve it, and the
// clock that follows the device's position; with no sound, or once the sound fails, the
// same clock counts in real time.
//
// The track is read by a thread of its own too, a little ahead of both the sound and the
// frames, into frames published under the lock: a read of a decoder's pipe can block for
// as long as the decoder likes, and neither the sound's feeder nor the frame loop (nor so
// Ctrl-C) waits on it. The threads share the clock's state by reference count: a thread
// that does not end when asked (the reader in a read that never returns, the feeder in a
// call to the device) keeps it, and the device, until it ends; the last one out closes.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <memory>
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
    volatile LONG references;    // the frame loop's, the feeder's and the reader's
    std::shared_ptr<TrackReader> track;   // the reader thread's alone once it runs
    int32_t sampleRate, channels;
    LARGE_INTEGER start;         // time 0: the sound's first write
    HWAVEOUT device;             // null: silent
    bool sounding;               // the device plays for the frame loop (not stopped, not failed)
    bool soundReads;             // the sound still takes frames; under lock
    bool started;                // the first block was written: the clock runs
    HANDLE blockDone;            // set by the device as it hands a block back
    HANDLE feeder;               // refills blocks and takes the device's readings
    HANDLE reader;               // reads the track ahead
    HANDLE wanted;               // set as the sound or the frames move on, and to stop
    CRITICAL_SECTION lock;       // guards what the threads share: the frames read and below
    Track ahead;                 // the frames read and not yet let go
    bool trackEnded;             // no frame of the track lies beyond ahead's
    std::string trackError;      // why the track could not be read
    AudioClock clock;            // the feeder's, from the device's readings
    AudioClock own;              // the frame loop's, once it counts in real time
    std::string failure;         // why the sound stopped; empty while it plays
    bool finished;               // the device has played everything it will get
    uint64_t nextFrame;          // the next frame of the track to write
    uint64_t trailWritten;       // frames of silence written after the track's last
    uint64_t drawnFrom, drawnTo; // the frames the frame loop read last
    volatile LONG stopping;      // everything stops
    volatile LONG soundStopping; // the feeder stops (the sound alone may stop first)
    // The feeder's own, once started.
    WAVEHDR blocks[soundBlocks];
    std::vector<int16_t> memory; // the blocks' samples
    size_t blockFrames;
    uint64_t counter;            // the device's position counter, carried past 32 bits
};

// Starts the clock at this moment; unless `silent`, opens the default output in the
// track's format and plays the track from its first frames read. With no sound it says so
// on one line and counts in real time. The track is read by the clock's own thread from
// now on, and kept until that thread has ended.
LiveClock* startLiveClock(const std::shared_ptr<TrackReader>& track, bool silent);

// The frame being heard now (0 until the sound starts); *played once the device has
// played all the track it got. A sound that fails is reported on one line and stopped,
// and the clock counts on in real time from the frame last heard.
uint64_t livePosition(LiveClock* live, bool* played);

// Copies the `count` frames from `position` on that a frame drawn now shows into
// `frames`, as far as they have been read (a decoder that is late gives fewer, or none);
// *ended when no frame of the track lies at position or after. False, with the reason,
// when the track cannot be read. Never waits for the track.
bool readLiveFrames(LiveClock* live, uint64_t position, size_t count, Track* frames, bool* ended,
                    std::string* reason);

// At the track's end: waits until the device has played everything it was given, so
// that what the sound server still holds is heard (a second past that at most), or the
// sound failed.
void awaitLivePlayed(LiveClock* live);

// Stops the sound at once, and everything started for it; the clock's threads are not
// waited for longer than a moment, and keep what they use until they end.
void stopLiveClock(LiveClock* live);
