// The demo track does its job: through the real frame model it gives silent frames, frames
// with a visible tint and the quads on screen, and frames loud enough to clear them away.
#include "host/demo_track.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "frames/frame_model.h"
#include "host/play_clock.h"
#include "host/vis_data.h"

namespace {

TEST(DemoTrack, HasQuietTintedAndLoudPassages)
{
    Track track = makeDemoTrack();
    ASSERT_EQ(44100, track.sampleRate);
    ASSERT_EQ(2, track.channels);
    ASSERT_EQ(44100u * 8, frameCount(track));

    int silent = 0, tinted = 0, cleared = 0;
    uint8_t spectrum[2][rowBytes];
    for (uint64_t frame = 0; frame < 8 * 25; ++frame) {
        writeSpectrum(track, (size_t)offlinePosition(frame, track.sampleRate, 25), 1, spectrum);
        float level = spectrumLevel(spectrum[0]);
        // White below a level of 0; a tint with all quads in front of the camera up to
        // about 1.17; past 1.5 every quad has passed the near plane.
        silent += level == 0.0f;
        tinted += level > 0.1f && level < 1.0f;
        cleared += level > 1.5f;
    }
    EXPECT_GE(silent, 10);
    EXPECT_GE(tinted, 100);
    EXPECT_GE(cleared, 5);
}

// The loudest sample of either channel in each half second.
std::vector<int> halfSecondPeaks(const Track& track)
{
    std::vector<int> peaks;
    const size_t window = (size_t)track.sampleRate / 2 * track.channels;
    for (size_t start = 0; start < track.samples.size(); start += window) {
        int peak = 0;
        for (size_t i = start; i < start + window && i < track.samples.size(); ++i)
            peak = std::max(peak, std::abs((int)track.samples[i]));
        peaks.push_back(peak);
    }
    return peaks;
}

// FNV-1a over the samples as 16-bit little-endian bytes.
uint32_t checksum(const std::vector<int16_t>& samples)
{
    uint32_t hash = 2166136261u;
    for (int16_t sample : samples)
        for (int shift : {0, 8}) {
            hash ^= ((uint16_t)sample >> shift) & 0xFF;
            hash *= 16777619u;
        }
    return hash;
}

// Silence first and last, the chord swelling in, the beat of hits over it, the crescendo
// and the fade; the same samples on every run and from every compiler.
TEST(DemoTrack, HasItsPassagesAndTheSameSamplesEveryTime)
{
    Track track = makeDemoTrack();
    std::vector<int> peaks = halfSecondPeaks(track);
    ASSERT_EQ(16u, peaks.size());

    EXPECT_EQ(0, peaks[0]) << "silent until 0.5 s";
    EXPECT_EQ(0, peaks[15]) << "silent from 7.5 s";
    EXPECT_GT(peaks[1], 1000) << "the swell";
    EXPECT_LT(peaks[1], peaks[2]) << "the swell grows";
    EXPECT_LT(peaks[2], 6000) << "the chord alone stays soft";
    for (int half = 3; half <= 10; ++half) {
        EXPECT_GT(peaks[half], 10000) << "a noise hit in the half second from " << half * 0.5 << " s";
        EXPECT_LT(peaks[half], 14000) << "a noise hit in the half second from " << half * 0.5 << " s";
    }
    EXPECT_GT(peaks[12], 20000) << "the crescendo";
    EXPECT_GT(peaks[13], 20000) << "the crescendo";
    EXPECT_LT(peaks[14], peaks[13]) << "the fade";
    EXPECT_EQ(0x013C6149u, checksum(track.samples));
}

TEST(OfflineClock, AdvancesExactlyOneFramePeriodWithoutDrift)
{
    struct Case {
        int32_t rate, fps;
        uint64_t frame, position;
    } cases[] = {
        {44100, 25, 1, 1764},
        {44100, 25, 25, 44100},
        {22050, 60, 1, 367},        // 367.5 samples a frame: the half is not lost ...
        {22050, 60, 2, 735},        // ... but carried to the next frame
        {22050, 60, 60 * 3600, 22050ull * 3600},   // an hour on, still exact
        {11025, 7, 7, 11025},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.position, offlinePosition(c.frame, c.rate, c.fps))
            << c.rate << " Hz, " << c.fps << " fps, frame " << c.frame;
}

}  // namespace
