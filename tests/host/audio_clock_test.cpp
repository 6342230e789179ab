// The real-time clock's arithmetic: the device's readings to the frame being heard, from
// tables of readings such as the sound output takes them.
#include "host/audio_clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/track.h"

namespace {

TEST(AudioClock, CountersCarryOnPastThirtyTwoBits)
{
    struct Case {
        uint64_t last;
        uint32_t reading;
        uint64_t extended;
    } cases[] = {
        {0, 0, 0},
        {100, 150, 150},
        {0xFFFFFFF0u, 0x10, 0x100000010u},           // wraps once
        {0x1FFFFFFF0u, 5, 0x200000005u},             // and again
        {0x100000000u, 0x7FFFFFFF, 0x17FFFFFFFu},    // the largest step forward
        {1000, 990, 1000},                           // a little behind: no move
        {0x100000005u, 3, 0x100000005u},             // a little behind, just past a wrap
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.extended, extendCounter(c.last, c.reading)) << c.last << " then " << c.reading;
}

TEST(AudioClock, CountersInEveryUnitBecomeFrames)
{
    struct Case {
        ReadingUnit unit;
        uint64_t counter;
        int32_t rate, frameBytes;
        uint64_t frames;
    } cases[] = {
        {ReadingUnit::samples, 44100, 44100, 4, 44100},
        {ReadingUnit::bytes, 176400, 44100, 4, 44100},   // 16-bit stereo
        {ReadingUnit::bytes, 176400, 44100, 2, 88200},   // 16-bit mono
        {ReadingUnit::bytes, 7, 44100, 4, 1},            // a partial frame is not yet played
        {ReadingUnit::milliseconds, 1000, 44100, 4, 44100},
        {ReadingUnit::milliseconds, 1, 22050, 2, 22},
        {ReadingUnit::milliseconds, 0x100000000u * 10, 192000, 4, 0x100000000u * 1920},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.frames, counterFrames(c.unit, c.counter, c.rate, c.frameBytes))
            << (int)c.unit << " " << c.counter;
}

// One moment of a run: the device's reading then (none when negative), and what the
// clock says at that moment. Times in milliseconds; at 1000 Hz a frame is a millisecond.
struct Step {
    uint64_t milliseconds;
    int64_t reading;
    uint64_t written;
    uint64_t heard;
    bool stalled;
};

void play(const char* name, const std::vector<Step>& steps, uint64_t held = 0)
{
    AudioClock clock = deviceClock(1000, held);
    clock.written = steps.empty() ? 0 : steps[0].written;
    for (const Step& step : steps) {
        uint64_t now = step.milliseconds * 1000;
        if (step.reading >= 0)
            takeReading(&clock, now, (uint64_t)step.reading, step.written);
        EXPECT_EQ(step.heard, heardFrame(clock, now)) << name << " at " << step.milliseconds << " ms";
        EXPECT_EQ(step.stalled, hasStalled(clock, now)) << name << " at " << step.milliseconds << " ms";
    }
}

TEST(AudioClock, FollowsADeviceThatCountsWhatItHandsOnAsPlayed)
{
    // As Wine does through a sound server: the reading leaps by what the server holds as
    // soon as the sound starts, then moves in real time.
    play("reads ahead", {
        {0, 0, 500, 0, false},
        {1, 100, 500, 0, false},      // the leap: nothing heard yet
        {6, 105, 500, 5, false},
        {50, 149, 550, 49, false},
        {500, 599, 1000, 499, false},
        {520, -1, 1000, 499, false},  // between readings the last one stands
    });
    // A reading that moves from 0 in real time runs ahead by at most one reading's step.
    play("reads what is heard", {
        {0, 0, 500, 0, false},
        {5, 5, 500, 0, false},
        {10, 10, 500, 5, false},
        {400, 400, 900, 395, false},
    });
    // A device that takes its time to start: its start, not the first write, is when
    // sound was first heard.
    play("slow start", {
        {0, 0, 500, 0, false},
        {300, 0, 500, 0, false},
        {301, 100, 500, 0, false},
        {400, 199, 500, 99, false},
    });
}

TEST(AudioClock, NothingIsHeardBeforeTheServerHoldsWhatItWaitsFor)
{
    // A sound server asked for a long latency starts a stream only once it holds its
    // prebuffer (here 300 frames), while the readings run from the first write.
    play("held longer than the leap", {
        {0, 0, 500, 0, false},
        {1, 100, 500, 0, false},
        {200, 299, 700, 0, false},    // still filling the server
        {201, 300, 700, 0, false},
        {400, 499, 900, 199, false},
        {1000, 1099, 1500, 799, false},
    }, 300);
    // A leap past what the server holds is the lead, as without it.
    play("leap longer than held", {
        {0, 0, 500, 0, false},
        {1, 100, 500, 0, false},
        {400, 499, 900, 399, false},
    }, 50);
    // The last of the track plays out what the server held.
    play("tail of what was held", {
        {0, 0, 1000, 0, false},
        {1, 100, 1000, 0, false},
        {701, 1000, 1000, 700, false},
        {901, -1, 1000, 900, false},
        {1101, -1, 1000, 1000, false},
    }, 300);
}

TEST(AudioClock, StaysWithTheSoundWhenTheDeviceFallsBehind)
{
    // The sound server got no time for half a second: the sound paused, and so does the
    // picture; the wall clock would now be 500 frames ahead.
    play("paused", {
        {0, 0, 500, 0, false},
        {1, 100, 500, 0, false},
        {500, 599, 1000, 499, false},
        {1000, 599, 1000, 499, false},
        {1100, 699, 1100, 599, false},
        {1600, 1199, 1600, 1099, false},
    });
}

TEST(AudioClock, ADeviceWhoseReadingStandsStillWhileItHoldsSoundHasFailed)
{
    play("stalls after starting", {
        {0, 0, 500, 0, false},
        {1, 100, 500, 0, false},
        {500, 599, 1000, 499, false},
        {1999, 599, 1000, 499, false},
        {2000, 599, 1000, 499, true},
    });
    play("never starts", {
        {0, 0, 500, 0, false},
        {1499, 0, 500, 0, false},
        {1500, 0, 500, 0, true},
    });
    // Everything it was given counts as played: the end of the track, not a failure.
    play("played all", {
        {0, 0, 300, 0, false},
        {1, 100, 300, 0, false},
        {201, 300, 300, 200, false},
        {5000, 300, 300, 300, false},
    });
}

TEST(AudioClock, TheLastSoundPlaysOutInRealTime)
{
    // Once the reading has reached everything written, the lead still to be heard plays
    // out by the wall clock, and never past the end.
    play("tail", {
        {0, 0, 1000, 0, false},
        {1, 100, 1000, 0, false},
        {901, 1000, 1000, 900, false},
        {951, -1, 1000, 950, false},
        {1000, 1000, 1000, 999, false},
        {1001, -1, 1000, 1000, false},
        {1500, -1, 1000, 1000, false},
    });
}

TEST(AudioClock, CountsInRealTimeWhenSilent)
{
    AudioClock silent = silentClock(44100);
    EXPECT_EQ(0u, heardFrame(silent, 0));
    EXPECT_EQ(44100u, heardFrame(silent, 1000000));
    EXPECT_FALSE(hasStalled(silent, 100000000));

    // A device that fails goes on from the frame last heard, by the wall clock.
    AudioClock clock = deviceClock(1000);
    clock.written = 500;
    takeReading(&clock, 1000, 100, 500);
    takeReading(&clock, 500000, 599, 1000);
    ASSERT_TRUE(hasStalled(clock, 2000000));
    goSilent(&clock, 2000000);
    EXPECT_EQ(499u, heardFrame(clock, 2000000));
    EXPECT_EQ(999u, heardFrame(clock, 2500000));
    EXPECT_FALSE(hasStalled(clock, 9000000));
}

TEST(TrackFrames, CopiesWhatIsHeldAndNothingElse)
{
    // Five stereo frames held, the track's frames 10 to 14.
    Track track = {44100, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10};
    struct Case {
        uint64_t first;
        size_t count, copied;
        std::vector<int16_t> destination;   // after the copy; -1 marks untouched values
    } cases[] = {
        {10, 2, 2, {1, 2, 3, 4, -1, -1}},
        {13, 3, 2, {7, 8, 9, 10, -1, -1}},
        {14, 1, 1, {9, 10, -1, -1, -1, -1}},
        {15, 3, 0, {-1, -1, -1, -1, -1, -1}},   // past the end
        {100, 3, 0, {-1, -1, -1, -1, -1, -1}},
        {9, 3, 0, {-1, -1, -1, -1, -1, -1}},    // let go of already
        {0, 3, 0, {-1, -1, -1, -1, -1, -1}},
        {11, 0, 0, {-1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> destination(6, -1);
        EXPECT_EQ(c.copied, copyTrackFrames(track, c.first, c.count, destination.data()))
            << c.first << "+" << c.count;
        EXPECT_EQ(c.destination, destination) << c.first << "+" << c.count;
    }
    Track empty = {44100, 2, {}};
    int16_t untouched = -1;
    EXPECT_EQ(0u, copyTrackFrames(empty, 0, 1, &untouched));
    EXPECT_EQ(-1, untouched);
}

}  // namespace
