// A decoded track, or the part of it a player holds: 16-bit PCM frames with the channels
// interleaved, from frame `start` of the track on. 8-bit sources are widened (recentred and
// shifted up), so every sample's high byte is what the plug-in sees.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <vector>

struct Track {
    int32_t sampleRate;             // frames per second
    int32_t channels;               // 1 or 2
    std::vector<int16_t> samples;   // frameCount() * channels values
    uint64_t start = 0;             // the track's frame that samples begin with
};

// The frames held.
inline size_t frameCount(const Track& track)
{
    return track.channels > 0 ? track.samples.size() / (size_t)track.channels : 0;
}

// Copies up to `count` frames from the track's frame `first` on, as far as they are held,
// into `destination`, interleaved as in the track; returns how many. The sound output
// reads the track's samples only through here.
inline size_t copyTrackFrames(const Track& track, uint64_t first, size_t count, int16_t* destination)
{
    uint64_t end = track.start + frameCount(track);
    if (first < track.start || first >= end)
        return 0;
    size_t copied = count < end - first ? count : (size_t)(end - first);
    memcpy(destination, &track.samples[(size_t)(first - track.start) * (size_t)track.channels],
           copied * (size_t)track.channels * sizeof(int16_t));
    return copied;
}

// Adds the frames of `read` that `held` does not have yet to its end, and lets go of the
// held frames before `keep`. A gap between the two (frames no one needed, as when the
// picture ran ahead of a late decoder) starts the held frames anew at read's. How the
// frames a reader thread reads ahead are published to those who copy them.
inline void appendTrackFrames(Track* held, const Track& read, uint64_t keep)
{
    size_t channels = (size_t)held->channels;
    uint64_t heldEnd = held->start + frameCount(*held);
    uint64_t readEnd = read.start + frameCount(read);
    if (read.start > heldEnd) {
        held->samples.clear();
        held->start = heldEnd = read.start;
    }
    if (readEnd > heldEnd)
        held->samples.insert(held->samples.end(),
                             read.samples.begin() + (ptrdiff_t)((heldEnd - read.start) * channels),
                             read.samples.end());
    heldEnd = held->start + frameCount(*held);
    if (keep > heldEnd)
        keep = heldEnd;
    if (keep > held->start) {
        held->samples.erase(held->samples.begin(),
                            held->samples.begin() + (ptrdiff_t)((keep - held->start) * channels));
        held->start = keep;
    }
}
