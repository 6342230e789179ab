// The demo track does its job: through the real frame model it gives silent frames, frames
// with a visible tint and the quads on screen, and frames loud enough to clear them away.
#include "host/demo_track.h"

#include <gtest/gtest.h>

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

TEST(DemoTrack, IsTheSameOnEveryRun)
{
    EXPECT_EQ(makeDemoTrack().samples, makeDemoTrack().samples);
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
