// The sound of real-time play and the clock that follows it.
#include "host/audio_out.h"

#include <stdio.h>
#include <string.h>

#include "host/playback.h"

namespace {

int32_t frameBytes(const LiveClock& live)
{
    return live.track->channels() * (int32_t)sizeof(int16_t);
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

// A block the device has handed back, or one that was never given to it.
bool blockFree(const WAVEHDR& block)
{
    return (block.dwFlags & WHDR_DONE) || !(block.dwFlags & WHDR_PREPARED);
}

// Copies the next frames of the track, a block at most, into `samples` and moves past
// them; 0 at the track's end, or when it cannot be read (the reason kept in trackError).
// Frames are let go only once neither the sound nor the frame loop needs them.
size_t takeNextFrames(LiveClock* live, int16_t* samples)
{
    EnterCriticalSection(&live->lock);
    size_t frames = 0;
    uint64_t keep = live->drawnFrom < live->nextFrame ? live->drawnFrom : live->nextFrame;
    std::string reason;
    if (live->trackError.empty()) {
        if (live->track->advance(keep, live->nextFrame + live->blockFrames, &reason))
            frames = copyTrackFrames(live->track->window(), live->nextFrame, live->blockFrames,
                                     samples);
        else
            live->trackError = reason;
    }
    live->nextFrame += frames;
    LeaveCriticalSection(&live->lock);
    return frames;
}

// Gives block `index` the next frames of the track; false, with the reason, when the
// device refuses them. With nothing left to play the block stays as it is.
bool writeBlock(LiveClock* live, int index, std::string* reason)
{
    WAVEHDR* block = &live->blocks[index];
    int16_t* samples =
        &live->memory[(size_t)index * live->blockFrames * (size_t)live->track->channels()];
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
    *frames = counterFrames(unit, live->counter, live->track->sampleRate(), frameBytes(*live));
    return true;
}

// The feeder: refills each block the device hands back, and takes the device's reading
// several times a frame, until the track has been played, the sound fails or it is
// stopped.
DWORD WINAPI feedSound(void* parameter)
{
    LiveClock* live = (LiveClock*)parameter;
    for (;;) {
        WaitForSingleObject(live->blockDone, feedMilliseconds);
        if (live->stopping)
            return 0;
        std::string problem;
        bool allBack = true;
        for (int index = 0; index < soundBlocks && problem.empty(); ++index) {
            if (blockFree(live->blocks[index]) && !writeBlock(live, index, &problem))
                allBack = false;
            allBack = allBack && blockFree(live->blocks[index]);
        }
        uint64_t reading = 0;
        if (problem.empty())
            readDevice(live, &reading, &problem);
        uint64_t now = elapsedMicroseconds(live->start);

        EnterCriticalSection(&live->lock);
        if (problem.empty()) {
            takeReading(&live->clock, now, reading, live->nextFrame);
            if (hasStalled(live->clock, now)) {
                char text[96];
                snprintf(text, sizeof text, "its position has not moved for %.1f s",
                         (double)stallMicroseconds / 1e6);
                problem = text;
            }
        }
        bool exhausted = !live->trackError.empty() ||
                         (live->track->ended() && live->nextFrame >= live->track->end());
        live->failure = problem;
        live->finished = exhausted && allBack;
        bool finished = live->finished;
        LeaveCriticalSection(&live->lock);
        if (!problem.empty() || finished)
            return 0;
    }
}

// Stops the sound at once and gives back the device. A feeder stuck in a call to the
// device is left behind rather than waited for without end.
void closeDevice(LiveClock* live)
{
    if (live->feeder) {
        InterlockedExchange(&live->stopping, 1);
        SetEvent(live->blockDone);
        bool ended = WaitForSingleObject(live->feeder, 2000) == WAIT_OBJECT_0;
        CloseHandle(live->feeder);
        live->feeder = NULL;
        if (!ended) {
            live->device = NULL;
            return;
        }
    }
    waveOutReset(live->device);
    for (WAVEHDR& block : live->blocks)
        if (block.dwFlags & WHDR_PREPARED)
            waveOutUnprepareHeader(live->device, &block, sizeof block);
    waveOutClose(live->device);
    live->device = NULL;
    CloseHandle(live->blockDone);
    live->blockDone = NULL;
}

// Opens the default output and queues the first half second; false, with the reason,
// when there is no sound to be had.
bool openSound(LiveClock* live, std::string* reason)
{
    int32_t rate = live->track->sampleRate();
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = (WORD)live->track->channels();
    format.nSamplesPerSec = (DWORD)rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = (WORD)frameBytes(*live);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    live->blockDone = CreateEventA(NULL, FALSE, FALSE, NULL);
    MMRESULT result = waveOutOpen(&live->device, WAVE_MAPPER, &format, (DWORD_PTR)live->blockDone,
                                  0, CALLBACK_EVENT);
    if (result != MMSYSERR_NOERROR) {
        *reason = waveOutGetNumDevs() == 0 ? "no sound output device" : soundErrorText(result);
        live->device = NULL;
        CloseHandle(live->blockDone);
        live->blockDone = NULL;
        return false;
    }
    live->blockFrames = (size_t)rate * soundBlockMilliseconds / 1000;
    live->memory.assign((size_t)soundBlocks * live->blockFrames * (size_t)live->track->channels(), 0);
    for (int index = 0; index < soundBlocks; ++index)
        if (!writeBlock(live, index, reason)) {
            closeDevice(live);
            return false;
        }
    // The sound has started: the clocks' time 0.
    QueryPerformanceCounter(&live->start);
    live->clock = deviceClock(rate);
    live->clock.written = live->nextFrame;
    live->feeder = CreateThread(NULL, 0, feedSound, live, 0, NULL);
    if (!live->feeder) {
        *reason = "cannot start its feeder: " + systemErrorText(GetLastError());
        closeDevice(live);
        return false;
    }
    return true;
}

}  // namespace

void startLiveClock(LiveClock* live, TrackReader* track, bool silent)
{
    live->track = track;
    InitializeCriticalSection(&live->lock);
    bool empty = track->lengthKnown() && track->length() == 0;
    std::string reason;
    if (!silent && !empty && !openSound(live, &reason))
        fail("no sound: " + reason + "; playing silently in real time");
    if (!live->device) {
        live->clock = silentClock(track->sampleRate());
        QueryPerformanceCounter(&live->start);
    }
}

uint64_t livePosition(LiveClock* live, bool* played)
{
    uint64_t now = elapsedMicroseconds(live->start);
    *played = false;
    if (live->device) {
        EnterCriticalSection(&live->lock);
        uint64_t heard = heardFrame(live->clock, now);
        std::string failure = live->failure;
        *played = live->finished;
        LeaveCriticalSection(&live->lock);
        if (failure.empty())
            return heard;
        fail("the sound stopped: " + failure + "; playing on silently in real time");
        closeDevice(live);
        goSilent(&live->clock, now);
        *played = false;
    }
    return heardFrame(live->clock, now);
}

bool readLiveFrames(LiveClock* live, uint64_t position, size_t count, Track* frames, bool* ended,
                    std::string* reason)
{
    TrackReader* track = live->track;
    EnterCriticalSection(&live->lock);
    // Kept: a little before this frame, for a next one the clock puts a little earlier,
    // and whatever the sound has still to write.
    uint64_t margin = (uint64_t)track->sampleRate() / 10;
    uint64_t from = position > margin ? position - margin : 0;
    if (live->device && live->nextFrame < from)
        from = live->nextFrame;
    live->drawnFrom = from;
    bool read = live->trackError.empty() && track->advance(from, position + count, reason);
    if (!live->trackError.empty())
        *reason = live->trackError;
    if (read) {
        size_t channels = (size_t)track->channels();
        frames->sampleRate = track->sampleRate();
        frames->channels = track->channels();
        frames->start = position;
        frames->samples.resize(count * channels);
        size_t copied = copyTrackFrames(track->window(), position, count, frames->samples.data());
        frames->samples.resize(copied * channels);
        *ended = track->ended() && position >= track->end();
    }
    LeaveCriticalSection(&live->lock);
    return read;
}

void stopLiveClock(LiveClock* live)
{
    if (live->device)
        closeDevice(live);
    DeleteCriticalSection(&live->lock);
}
