// The frames a reader thread publishes: what it reads joins what is held, and what no one
// needs any more is let go.
#include "host/track.h"

#include <gtest/gtest.h>

namespace {

// Stereo frames [first, end) whose samples say which frame and channel they are.
Track frames(uint64_t first, uint64_t end)
{
    Track track = {44100, 2, {}};
    track.start = first;
    for (uint64_t frame = first; frame < end; ++frame) {
        track.samples.push_back((int16_t)(frame * 2));
        track.samples.push_back((int16_t)(frame * 2 + 1));
    }
    return track;
}

TEST(Track, FramesReadAreAppendedAndThoseNoLongerNeededLetGo)
{
    struct Case {
        const char* name;
        uint64_t heldFrom, heldTo, readFrom, readTo, keep;
        uint64_t expectedFrom, expectedTo;
    } cases[] = {
        {"the first frames read", 0, 0, 0, 100, 0, 0, 100},
        {"the next piece, right after", 0, 100, 100, 250, 0, 0, 250},
        {"a piece overlapping the held frames adds only the new ones", 0, 100, 60, 160, 0, 0, 160},
        {"a piece wholly held adds nothing", 0, 100, 20, 80, 0, 0, 100},
        {"frames before keep are let go", 0, 100, 100, 200, 150, 150, 200},
        {"keep inside what was held before", 50, 100, 100, 200, 70, 70, 200},
        {"a gap starts anew at the piece", 0, 100, 300, 400, 0, 300, 400},
        {"a gap, and keep inside the piece", 0, 100, 300, 400, 350, 350, 400},
        {"keep past everything leaves nothing, at the end", 0, 100, 100, 200, 500, 200, 200},
        {"nothing read: only the letting go", 0, 100, 100, 100, 40, 40, 100},
        {"nothing read and nothing held", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track held = frames(c.heldFrom, c.heldTo);
        appendTrackFrames(&held, frames(c.readFrom, c.readTo), c.keep);
        Track expected = frames(c.expectedFrom, c.expectedTo);
        EXPECT_EQ(expected.start, held.start);
        EXPECT_EQ(expected.samples, held.samples);
    }
}

}  // namespace
