// The frame stream, the progress lines and the offline clock's frame count.
#include "host/frame_stream.h"
#include "host/play_clock.h"
#include "host/progress.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// The seed shifts the whole pattern, so pictures of one size still differ and a swapped or
// repeated frame would show.
Picture pictureOf(int32_t width, int32_t height, uint8_t seed)
{
    Picture picture = {width, height, std::vector<uint8_t>((size_t)width * height * 3)};
    // 7 shares no factor with 256, so any 256 bytes in a row take every value once; the 3 x 1
    // picture has only 9 bytes.
    for (size_t i = 0; i < picture.rgb.size(); ++i)
        picture.rgb[i] = (uint8_t)(seed + i * 7);   // every byte value, 0x0A and 0x0D too
    return picture;
}

// Writes the pictures back to back into one temporary file and returns its bytes. tmpfile opens in
// binary mode, so 0x0A stays one byte, and fclose deletes the file.
std::vector<uint8_t> streamOf(const std::vector<Picture>& pictures)
{
    FILE* file = tmpfile();
    EXPECT_TRUE(file);
    for (const Picture& picture : pictures)
        EXPECT_TRUE(writePpm(file, picture));
    // The position after the last write is the stream's length, so take it before rewinding; the
    // rewind is also what permits reading after writing.
    std::vector<uint8_t> bytes((size_t)ftell(file));
    rewind(file);
    EXPECT_EQ(bytes.size(), fread(bytes.data(), 1, bytes.size(), file));
    fclose(file);
    return bytes;
}

TEST(FrameStream, ReadsBackWhatWasWritten)
{
    std::vector<Picture> written = {pictureOf(312, 216, 1), pictureOf(312, 216, 2), pictureOf(3, 1, 3)};
    std::vector<uint8_t> bytes = streamOf(written);
    // A PPM header before each picture, as an encoder reading P6 from a pipe expects.
    const char header[] = "P6\n312 216\n255\n";
    // Keeps the memcmp below within the bytes; sizeof also counts the closing zero, hence the - 1
    // there.
    ASSERT_GE(bytes.size(), sizeof header);
    EXPECT_EQ(0, memcmp(bytes.data(), header, sizeof header - 1));
    // Three headers of 15 bytes, less 4 because "3 1" is shorter than "312 216", make 41; the
    // pixels add 404361.
    EXPECT_EQ(3 * (sizeof header - 1) - 4 + (312 * 216 * 2 + 3) * 3, bytes.size());

    std::vector<Picture> read;
    ASSERT_TRUE(readFrames(bytes, &read));
    ASSERT_EQ(3u, read.size());
    for (size_t n = 0; n < read.size(); ++n) {
        EXPECT_EQ(written[n].width, read[n].width) << n;
        EXPECT_EQ(written[n].height, read[n].height) << n;
        EXPECT_EQ(written[n].rgb, read[n].rgb) << n;
    }
    // No bytes at all is a valid stream of no pictures, and the three read before must be gone
    // from the vector.
    EXPECT_TRUE(readFrames({}, &read));
    EXPECT_TRUE(read.empty());
}

TEST(FrameStream, RefusesAnythingButWholePictures)
{
    std::vector<uint8_t> good = streamOf({pictureOf(4, 2, 9)});
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); };
    // The 16-bit and too-wide rows carry exactly the pixel bytes their headers call for (6 and
    // 49155), so only the header can give them away.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"cut in the pixels", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
        {"a byte too many", [&] { auto b = good; b.push_back(0); return b; }()},
        {"P3 text pictures", [&] { auto b = good; b[1] = '3'; return b; }()},
        {"16-bit pictures", text("P6\n1 1\n65535\n\1\2\3\4\5\6")},
        {"no width", text("P6\n 1\n255\n\1\2\3")},
        {"zero width", text("P6\n0 1\n255\n")},
        {"absurd size", text("P6\n9999999 9999999\n255\n")},
        {"too wide, pixels and all", [&] { auto b = text("P6\n16385 1\n255\n"); b.resize(b.size() + 16385 * 3); return b; }()},
    };
    for (const Case& c : cases) {
        std::vector<Picture> read;
        EXPECT_FALSE(readFrames(c.bytes, &read)) << c.name;
    }
}

TEST(Progress, LinesSayDoneTotalElapsedAndLeft)
{
    EXPECT_EQ("playing: 0 of 8025 frames (0%), 0:00 elapsed", progressLine("playing", 0, 8025, 0.0));
    // 1200 / 8025 is 14.95%, cut to 14. The time left scales the elapsed time: 4.1 s * 6825 / 1200
    // is 23.3 s. With nothing done, as above, there is no pace to scale and that part is left out.
    EXPECT_EQ("playing: 1200 of 8025 frames (14%), 0:04 elapsed, 0:23 left",
              progressLine("playing", 1200, 8025, 4.1));
    EXPECT_EQ("encoding: 8025 of 8025 frames (100%), 1:05 elapsed, 0:00 left",
              progressLine("encoding", 8025, 8025, 65.4));
    // 990 frames left at 10 a second are 99 s, shown as 1:39.
    EXPECT_EQ("playing: 10 of 1000 frames (1%), 0:01 elapsed, 1:39 left",
              progressLine("playing", 10, 1000, 1.0));
    // A total of 0 means unknown, which drops the percentage and the time left.
    EXPECT_EQ("playing: 1200 frames, 0:04 elapsed", progressLine("playing", 1200, 0, 4.1))
        << "a stream of unknown length";
}

TEST(Progress, PlainReportsComeAtTheStartEachQuarterAndTheEnd)
{
    for (long total : {1L, 2L, 3L, 7L, 100L, 8025L}) {
        std::vector<long> due;
        for (long done = 1; done <= total; ++done)
            if (plainReportDue(done, total))
                due.push_back(done);
        // Start, three quarters and end make five at most; in short runs they fall together, and a
        // total of 1 has a single report.
        EXPECT_LE(due.size(), 5u) << total;
        ASSERT_FALSE(due.empty()) << total;
        EXPECT_EQ(1, due.front()) << total;
        EXPECT_EQ(total, due.back()) << total;
        if (total == 100) {
            EXPECT_EQ((std::vector<long>{1, 25, 50, 75, 100}), due);
        }
    }
    EXPECT_FALSE(plainReportDue(0, 0));
    // Without a total: the first frame, then every 2500th.
    std::vector<long> due;
    for (long done = 1; done <= 6000; ++done)
        if (plainReportDue(done, 0))
            due.push_back(done);
    // Frame 6000 gets no report, since without a total nothing marks it as the last.
    EXPECT_EQ((std::vector<long>{1, 2500, 5000}), due);
}

TEST(PlayClock, TheOfflineFrameCountIsWhatTheClockPlays)
{
    // Counted the way the player's loop counts: frames while the position is inside the track.
    struct Case {
        // Sound frames in the track; the count tested below is of pictures.
        uint64_t frames;
        int32_t rate, fps;
    } cases[] = {{11025, 22050, 25}, {44100 * 60, 44100, 25}, {1, 44100, 25}, {1764, 44100, 25},
                 {1765, 44100, 25}, {48000 * 321 + 17, 48000, 25}, {8000, 8000, 1000}, {4000, 192000, 7}};
    for (const Case& c : cases) {
        uint64_t played = 0;
        // A picture counts if it starts inside the track, so a part period at the end adds one: at
        // 1764 sound frames a picture, 1764 give 1 and 1765 give 2.
        while (offlinePosition(played, c.rate, c.fps) < c.frames)
            ++played;
        EXPECT_EQ(played, offlineFrameCount(c.frames, c.rate, c.fps))
            << c.frames << " frames at " << c.rate << " Hz, " << c.fps << " fps";
    }
    EXPECT_EQ(1500u, offlineFrameCount(44100 * 60, 44100, 25));
}

}  // namespace
