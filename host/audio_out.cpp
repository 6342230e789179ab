// The sound of real-time play, the clock that follows it, and the reader of the track.
#include "host/audio_out.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/playback.h"

namespace {

// How long the frames and the sound wait for the track's first frames at most.
const uint64_t firstFramesMicroseconds = 1000000;

int32_t frameBytes(const LiveClock& live)
{
    return live.channels * (int32_t)sizeof(int16_t);
}

uint64_t aheadEnd(const LiveClock& live)
{
    return live.ahead.start + frameCount(live.ahead);
}

std::string soundErrorText(MMRESULT result)
{
    char text[MAXERRORLENGTH] = "";
    waveOutGetErrorTextA(result, text, sizeof text);
    std::string reason = text;
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    return reason.empty() ? "error " + std::to_string(result) : reason;
}

// Gives back the device: the blocks it still holds return at once, unplayed.
void shutDevice(LiveClock* live)
{
    waveOutReset(live->device);
    for (WAVEHDR& block : live->blocks)
        if (block.dwFlags & WHDR_PREPARED)
            waveOutUnprepareHeader(live->device, &block, sizeof block);
    waveOutClose(live->device);
    live->device = NULL;
}

void holdLive(LiveClock* live)
{
    InterlockedIncrement(&live->references);
}

// The last thread out closes the device (left open when its feeder did not end in time:
// the device may still read the blocks' memory) and frees everything.
void releaseLive(LiveClock* live)
{
    if (InterlockedDecrement(&live->references) != 0)
        return;
    if (live->device)
        shutDevice(live);
    for (HANDLE handle : {live->blockDone, live->wanted})
        if (handle)
            CloseHandle(handle);
    DeleteCriticalSection(&live->lock);
    delete live;
}

// The first frame still needed: by the frame loop, and by the sound not yet written.
uint64_t keptFrom(const LiveClock& live)
{
    return live.soundReads && live.nextFrame < live.drawnFrom ? live.nextFrame : live.drawnFrom;
}

// Reading ahead stops this far past the furthest frame asked for: the sound's queue and
// the frames' window fit well inside it.
uint64_t readAheadFrames(const LiveClock& live)
{
    return (uint64_t)live.sampleRate;
}

// The reader: reads the track a piece at a time, outside the lock (it alone touches the
// track), while the frames read reach less than a second past what the sound and the
// frames asked for; publishes each piece under the lock. Ends at the track's end, when it
// cannot be read, or when stopped; a read that never returns keeps it, and what it holds,
// until the process ends.
DWORD WINAPI readTrack(void* parameter)
{
    LiveClock* live = (LiveClock*)parameter;
    TrackReader* track = live->track.get();
    for (;;) {
        EnterCriticalSection(&live->lock);
        uint64_t have = aheadEnd(*live), keep = keptFrom(*live);
        uint64_t asked = live->soundReads ? live->nextFrame + live->blockFrames : 0;
        if (live->drawnTo > asked)
            asked = live->drawnTo;
        LeaveCriticalSection(&live->lock);
        if (live->stopping)
            break;
        if (have >= asked + readAheadFrames(*live)) {
            WaitForSingleObject(live->wanted, 100);
            continue;
        }
        // One piece more; frames before those still needed are let go as they are read.
        uint64_t from = have > keep ? have : keep;
        uint64_t until = track->end() + 1 > from + 1 ? track->end() + 1 : from + 1;
        std::string reason;
        bool read = track->advance(from, until, &reason);
        EnterCriticalSection(&live->lock);
        if (read)
            appendTrackFrames(&live->ahead, track->window(), keptFrom(*live));
        else
            live->trackError = reason;
        live->trackEnded = read && track->ended();
        bool over = !read || live->trackEnded;
        LeaveCriticalSection(&live->lock);
        if (over)
            break;
    }
    releaseLive(live);
    return 0;
}

// A block the device has handed back, or one that was never given to it.
bool blockFree(const WAVEHDR& block)
{
    return (block.dwFlags & WHDR_DONE) || !(block.dwFlags & WHDR_PREPARED);
}

// The silence written after the track: when Wine's device has counted everything it was
// given as played, it stops and empties its stream at the sound server, and with it
// what the server still holds (the clock's lead, and more with a longer latency asked
// for). Past the lead, what the clock may be early by, so the track's end is heard.
uint64_t trailFrames(const LiveClock& live)
{
    return live.clock.lead + (uint64_t)live.sampleRate / 10;
}

// Everything of the track and the silence after it has been written.
bool allWritten(const LiveClock& live)
{
    return live.trackEnded && live.nextFrame >= aheadEnd(live) &&
           live.trailWritten >= trailFrames(live);
}

// Copies the next frames of the track, a block of them, into `samples` and moves past
// them: only a whole block while the track goes on, the rest at its end, then the
// silence after it; 0 when none have been read yet, once all is written, or when the
// track cannot be read.
size_t takeNextFrames(LiveClock* live, int16_t* samples)
{
    EnterCriticalSection(&live->lock);
    size_t frames = 0;
    uint64_t ready = aheadEnd(*live) > live->nextFrame ? aheadEnd(*live) - live->nextFrame : 0;
    if (live->trackError.empty() && (ready >= live->blockFrames || live->trackEnded)) {
        frames = copyTrackFrames(live->ahead, live->nextFrame, live->blockFrames, samples);
        live->nextFrame += frames;
    }
    if (frames == 0 && live->trackError.empty() && live->trackEnded && live->started &&
        !allWritten(*live)) {
        uint64_t left = trailFrames(*live) - live->trailWritten;
        frames = left < live->blockFrames ? (size_t)left : live->blockFrames;
        memset(samples, 0, frames * (size_t)frameBytes(*live));
        live->trailWritten += frames;
    }
    LeaveCriticalSection(&live->lock);
    if (frames > 0)
        SetEvent(live->wanted);
    return frames;
}

// What the sound server holds of the stream before it starts to play it, in frames. Wine
// plays through libpulse, which asks for the latency PULSE_LATENCY_MSEC names (live play
// sets it, so that the server rides out a player starved of CPU); the server then holds
// half of it first (measured: tlength half of it plus minreq, prebuf tlength less minreq),
// while Wine's position runs from the first write. Without it the server holds a frame.
uint64_t serverHeldFrames(int32_t sampleRate)
{
    char text[16] = "";
    DWORD length = GetEnvironmentVariableA("PULSE_LATENCY_MSEC", text, sizeof text);
    if (length == 0 || length >= sizeof text)
        return 0;
    char* end = NULL;
    unsigned long milliseconds = strtoul(text, &end, 0);   // read as libpulse reads it
    if (end == text || *end != '\0' || text[0] == '-')
        return 0;   // one libpulse ignores
    return (uint64_t)sampleRate * milliseconds / 2000;
}

// Gives block `index` the next frames of the track; false, with the reason, when the
// device refuses them. With nothing to play yet the block stays as it is. The first block
// written starts the clock.
bool writeBlock(LiveClock* live, int index, std::string* reason)
{
    WAVEHDR* block = &live->blocks[index];
    int16_t* samples = &live->memory[(size_t)index * live->blockFrames * (size_t)live->channels];
    size_t frames = takeNextFrames(live, samples);
    if (frames == 0)
        return true;
    if (block->dwFlags & WHDR_PREPARED)
        waveOutUnprepareHeader(live->device, block, sizeof *block);
    memset(block, 0, sizeof *block);
    block->lpData = (LPSTR)samples;
    block->dwBufferLength = (DWORD)(frames * (size_t)frameBytes(*live));
    MMRESULT result = waveOutPrepareHeader(live->device, block, sizeof *block);
    if (result == MMSYSERR_NOERROR)
        result = waveOutWrite(live->device, block, sizeof *block);
    if (result != MMSYSERR_NOERROR) {
        *reason = "cannot write to the sound output: " + soundErrorText(result);
        return false;
    }
    if (!live->started) {
        // The sound has started: the clock's time 0.
        EnterCriticalSection(&live->lock);
        QueryPerformanceCounter(&live->start);
        live->clock = deviceClock(live->sampleRate, serverHeldFrames(live->sampleRate));
        live->started = true;
        LeaveCriticalSection(&live->lock);
    }
    return true;
}

// The frames the device counts as played; false, with the reason, when it cannot say.
bool readDevice(LiveClock* live, uint64_t* frames, std::string* reason)
{
    MMTIME time = {};
    time.wType = TIME_SAMPLES;
    MMRESULT result = waveOutGetPosition(live->device, &time, sizeof time);
    if (result != MMSYSERR_NOERROR) {
        *reason = "cannot read the sound output's position: " + soundErrorText(result);
        return false;
    }
    ReadingUnit unit;
    uint32_t value;
    switch (time.wType) {
    case TIME_SAMPLES: unit = ReadingUnit::samples; value = time.u.sample; break;
    case TIME_BYTES: unit = ReadingUnit::bytes; value = time.u.cb; break;
    case TIME_MS: unit = ReadingUnit::milliseconds; value = time.u.ms; break;
    default:
        *reason = "the sound output gives its position in no usable unit";
        return false;
    }
    live->counter = extendCounter(live->counter, value);
    *frames = counterFrames(unit, live->counter, live->sampleRate, frameBytes(*live));
    return true;
}

// One pass of the feeder: refills each block the device has handed back and, once the
// sound has started, takes the device's reading. True while the sound goes on.
bool feedOnce(LiveClock* live)
{
    std::string problem;
    bool allBack = true;
    for (int index = 0; index < soundBlocks && problem.empty(); ++index) {
        if (blockFree(live->blocks[index]) && !writeBlock(live, index, &problem))
            allBack = false;
        allBack = allBack && blockFree(live->blocks[index]);
    }
    if (live->soundStopping)
        return false;   // stopped while in a call to the device
    if (!live->started && problem.empty())
        return true;   // nothing read yet to play
    uint64_t reading = 0;
    if (problem.empty())
        readDevice(live, &reading, &problem);
    uint64_t now = elapsedMicroseconds(live->start);

    EnterCriticalSection(&live->lock);
    if (problem.empty()) {
        takeReading(&live->clock, now, reading, live->nextFrame + live->trailWritten);
        if (hasStalled(live->clock, now)) {
            char text[96];
            snprintf(text, sizeof text, "its position has not moved for %.1f s",
                     (double)stallMicroseconds / 1e6);
            problem = text;
        }
    }
    bool exhausted = !live->trackError.empty() || allWritten(*live);
    live->failure = problem;
    live->finished = exhausted && allBack;
    bool goesOn = problem.empty() && !live->finished;
    LeaveCriticalSection(&live->lock);
    return goesOn;
}

// The feeder: feeds the device, several times a frame, until the track has been played,
// the sound fails or it is stopped.
DWORD WINAPI feedSound(void* parameter)
{
    LiveClock* live = (LiveClock*)parameter;
    for (;;) {
        WaitForSingleObject(live->blockDone, feedMilliseconds);
        if (live->soundStopping || !feedOnce(live))
            break;
    }
    releaseLive(live);
    return 0;
}

// Stops the sound at once and gives back the device. A feeder stuck in a call to the
// device is not waited for without end: it is left the device, which the last thread out
// closes.
void closeDevice(LiveClock* live)
{
    live->sounding = false;
    EnterCriticalSection(&live->lock);
    live->soundReads = false;
    LeaveCriticalSection(&live->lock);
    if (live->feeder) {
        InterlockedExchange(&live->soundStopping, 1);
        SetEvent(live->blockDone);
        bool ended = WaitForSingleObject(live->feeder, 2000) == WAIT_OBJECT_0;
        CloseHandle(live->feeder);
        live->feeder = NULL;
        if (!ended)
            return;
    }
    shutDevice(live);
}

// Opens the default output and starts its feeder, which plays the track from the first
// frames read; false, with the reason, when there is no sound to be had.
bool openSound(LiveClock* live, std::string* reason)
{
    int32_t rate = live->sampleRate;
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = (WORD)live->channels;
    format.nSamplesPerSec = (DWORD)rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = (WORD)frameBytes(*live);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    MMRESULT result = waveOutOpen(&live->device, WAVE_MAPPER, &format, (DWORD_PTR)live->blockDone,
                                  0, CALLBACK_EVENT);
    if (result != MMSYSERR_NOERROR) {
        *reason = waveOutGetNumDevs() == 0 ? "no sound output device" : soundErrorText(result);
        live->device = NULL;
        return false;
    }
    live->blockFrames = (size_t)rate * soundBlockMilliseconds / 1000;
    live->memory.assign((size_t)soundBlocks * live->blockFrames * (size_t)live->channels, 0);
    live->sounding = true;
    EnterCriticalSection(&live->lock);
    live->soundReads = true;
    LeaveCriticalSection(&live->lock);
    holdLive(live);
    live->feeder = CreateThread(NULL, 0, feedSound, live, 0, NULL);
    if (!live->feeder) {
        releaseLive(live);
        *reason = "cannot start its feeder: " + systemErrorText(GetLastError());
        closeDevice(live);
        return false;
    }
    return true;
}

// Gives the reader a moment for the track's first frames, so that the first frame drawn
// (and the first sound) shows them: a decoder that is slower than that is drawn as
// silence until its frames come.
void awaitFirstFrames(LiveClock* live)
{
    LARGE_INTEGER begun;
    QueryPerformanceCounter(&begun);
    for (;;) {
        EnterCriticalSection(&live->lock);
        bool ready = aheadEnd(*live) > 0 || live->trackEnded || !live->trackError.empty();
        LeaveCriticalSection(&live->lock);
        if (ready || elapsedMicroseconds(begun) >= firstFramesMicroseconds)
            return;
        Sleep(1);
    }
}

}  // namespace

LiveClock* startLiveClock(const std::shared_ptr<TrackReader>& track, bool silent)
{
    LiveClock* live = new LiveClock();
    live->references = 1;
    live->track = track;
    live->sampleRate = track->sampleRate();
    live->channels = track->channels();
    live->ahead.sampleRate = live->sampleRate;
    live->ahead.channels = live->channels;
    InitializeCriticalSection(&live->lock);
    live->blockDone = CreateEventA(NULL, FALSE, FALSE, NULL);
    live->wanted = CreateEventA(NULL, FALSE, FALSE, NULL);
    bool empty = track->lengthKnown() && track->length() == 0;
    std::string reason;
    // The reader first: the sound plays from what it reads.
    holdLive(live);
    live->reader = CreateThread(NULL, 0, readTrack, live, 0, NULL);
    if (!live->reader) {
        releaseLive(live);
        live->trackError = "cannot start its reader: " + systemErrorText(GetLastError());
        live->trackEnded = true;
    } else {
        awaitFirstFrames(live);
        if (!silent && !empty && !openSound(live, &reason))
            fail("no sound: " + reason + "; playing silently in real time");
    }
    if (!live->sounding) {
        live->own = silentClock(live->sampleRate);
        QueryPerformanceCounter(&live->start);
    }
    return live;
}

uint64_t livePosition(LiveClock* live, bool* played)
{
    *played = false;
    if (live->sounding) {
        EnterCriticalSection(&live->lock);
        bool started = live->started;
        uint64_t now = started ? elapsedMicroseconds(live->start) : 0;
        uint64_t heard = started ? heardFrame(live->clock, now) : 0;
        std::string failure = live->failure;
        *played = live->finished;
        LeaveCriticalSection(&live->lock);
        if (failure.empty())
            return heard;
        fail("the sound stopped: " + failure + "; playing on silently in real time");
        // On from the frame last heard by a clock of the frame loop's own: a feeder that
        // does not end in time still writes to its.
        closeDevice(live);
        if (started) {
            live->own = live->clock;
            goSilent(&live->own, now);
        } else {
            live->own = silentClock(live->sampleRate);
            QueryPerformanceCounter(&live->start);
        }
        *played = false;
    }
    return heardFrame(live->own, elapsedMicroseconds(live->start));
}

bool readLiveFrames(LiveClock* live, uint64_t position, size_t count, Track* frames, bool* ended,
                    std::string* reason)
{
    EnterCriticalSection(&live->lock);
    // Kept: a little before this frame, for a next one the clock puts a little earlier,
    // and whatever the sound has still to write.
    uint64_t margin = (uint64_t)live->sampleRate / 10;
    uint64_t from = position > margin ? position - margin : 0;
    bool moved = position + count > live->drawnTo;
    live->drawnFrom = from;
    live->drawnTo = position + count;
    bool read = live->trackError.empty();
    if (!read)
        *reason = live->trackError;
    if (read) {
        size_t channels = (size_t)live->channels;
        frames->sampleRate = live->sampleRate;
        frames->channels = live->channels;
        frames->start = position;
        frames->samples.resize(count * channels);
        size_t copied = copyTrackFrames(live->ahead, position, count, frames->samples.data());
        frames->samples.resize(copied * channels);
        *ended = live->trackEnded && position >= aheadEnd(*live);
    }
    LeaveCriticalSection(&live->lock);
    if (moved)
        SetEvent(live->wanted);
    return read;
}

void awaitLivePlayed(LiveClock* live)
{
    LARGE_INTEGER begun;
    QueryPerformanceCounter(&begun);
    for (;;) {
        EnterCriticalSection(&live->lock);
        bool over = !live->sounding || live->finished || !live->failure.empty();
        uint64_t bound = (uint64_t)live->clock.lead * 1000000 / (uint64_t)live->sampleRate + 1000000;
        LeaveCriticalSection(&live->lock);
        if (over || elapsedMicroseconds(begun) >= bound)
            return;
        Sleep(5);
    }
}

void stopLiveClock(LiveClock* live)
{
    InterlockedExchange(&live->stopping, 1);
    SetEvent(live->wanted);
    if (live->sounding)
        closeDevice(live);
    // A reader in a read of a decoder that sends nothing cannot be woken: it keeps what it
    // uses, and ends with the process if not before.
    if (live->reader)
        CloseHandle(live->reader);
    live->reader = NULL;
    releaseLive(live);
}
