// The frame writer's thread: every frame handed over reaches the stream, in order, while the
// player runs ahead by at most the ring; the first refused write stops it.
#include "host/frame_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "host/frame_stream.h"

namespace {

// A small picture whose bytes say which frame it is.
void fillFrame(ReadPicture* picture, int frame)
{
    picture->width = 3 + frame % 5;   // sizes change from frame to frame too
    picture->height = 2;
    picture->order = PixelOrder::bgrx;
    picture->bytes.assign((size_t)picture->width * picture->height * 4, 0);
    for (size_t i = 0; i < picture->bytes.size(); ++i)
        picture->bytes[i] = (uint8_t)(frame + i);
}

// Its bytes as R, G, B, or four a pixel in the order given, written out by hand.
std::vector<uint8_t> rgbBytes(const ReadPicture& picture)
{
    std::vector<uint8_t> rgb;
    bool bgr = picture.order == PixelOrder::bgrx;
    for (size_t i = 0; i < picture.bytes.size(); i += 4)
        rgb.insert(rgb.end(), {picture.bytes[i + (bgr ? 2 : 0)], picture.bytes[i + 1],
                               picture.bytes[i + (bgr ? 0 : 2)]});
    return rgb;
}

std::vector<uint8_t> bytesInOrder(const ReadPicture& picture, PixelOrder order)
{
    std::vector<uint8_t> bytes = picture.bytes;
    for (size_t i = 0; order != picture.order && i < bytes.size(); i += 4)
        std::swap(bytes[i], bytes[i + 2]);
    return bytes;
}

std::vector<uint8_t> contents(FILE* file)
{
    std::vector<uint8_t> bytes;
    rewind(file);
    int c;
    while ((c = fgetc(file)) != EOF)
        bytes.push_back((uint8_t)c);
    return bytes;
}

TEST(FrameWriter, WritesEveryFrameInTheOrderHandedOver)
{
    for (int slots : {1, 2, 4}) {
        FILE* stream = tmpfile();
        ASSERT_TRUE(stream);
        const int frames = 300;
        {
            FrameWriter writer(stream, slots);
            for (int frame = 0; frame < frames; ++frame) {
                ReadPicture* picture = writer.claim();
                ASSERT_TRUE(picture);
                fillFrame(picture, frame);
                writer.publish();
            }
            EXPECT_TRUE(writer.finish());
            EXPECT_EQ(frames, writer.written());
        }
        std::vector<Picture> pictures;
        ASSERT_TRUE(readFrames(contents(stream), &pictures)) << slots << " slots";
        ASSERT_EQ((size_t)frames, pictures.size()) << slots << " slots";
        for (int frame = 0; frame < frames; ++frame) {
            ReadPicture expected;
            fillFrame(&expected, frame);
            ASSERT_EQ(expected.width, pictures[frame].width) << "frame " << frame;
            ASSERT_EQ(rgbBytes(expected), pictures[frame].rgb) << "frame " << frame << ", " << slots << " slots";
        }
        fclose(stream);
    }
}

TEST(FrameWriter, AClaimWithoutPublishWritesNothing)
{
    FILE* stream = tmpfile();
    ASSERT_TRUE(stream);
    FrameWriter writer(stream, 2);
    fillFrame(writer.claim(), 0);
    writer.publish();
    fillFrame(writer.claim(), 1);   // claimed, never handed over (the silent last frame)
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(1, writer.written());
    std::vector<Picture> pictures;
    ASSERT_TRUE(readFrames(contents(stream), &pictures));
    EXPECT_EQ(1u, pictures.size());
    fclose(stream);
}

// A stream that refuses every write (open for reading only): the first frame fails, and
// from then on nothing waits for a free picture and nothing more is written.
TEST(FrameWriter, TheFirstRefusedWriteStopsIt)
{
    std::string path = testing::TempDir() + "frame_writer_refused.ppm";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    fclose(file);
    FILE* stream = fopen(path.c_str(), "rb");
    ASSERT_TRUE(stream);
    {
        const int slots = 3;
        FrameWriter writer(stream, slots);
        int handedOver = 0;
        // The writer fails on the first frame; the player learns it at its next claim at the
        // latest once the ring is full, and never waits for ever.
        while (ReadPicture* picture = writer.claim()) {
            fillFrame(picture, handedOver);
            writer.publish();
            ASSERT_LE(++handedOver, 1 + slots + 1000) << "claims go on after a refused write";
            if (writer.failed())
                break;
        }
        EXPECT_TRUE(writer.failed());
        EXPECT_EQ(nullptr, writer.claim());
        EXPECT_FALSE(writer.finish());
        EXPECT_EQ(0, writer.written());
    }
    fclose(stream);
    remove(path.c_str());
}

// Raw frames: each frame's bytes and nothing else, one after another, R, G, B or as read;
// the first frame of another size is refused whole (a part of it would shift every later
// frame for the reader) and named, and nothing after it is written.
TEST(FrameWriter, RawFramesAreTheirBytesAloneAndAnotherSizeStopsIt)
{
    struct Case {
        const char* name;
        RawPixels pixels;
        PixelOrder read;   // the order the frames come in
    } cases[] = {
        {"rgb24 from BGRX", RawPixels::rgb24, PixelOrder::bgrx},
        {"rgb24 from RGBX", RawPixels::rgb24, PixelOrder::rgbx},
        {"bgr0 as read", RawPixels::bgr0, PixelOrder::bgrx},
        {"bgr0 from RGBX", RawPixels::bgr0, PixelOrder::rgbx},
        {"rgb0 as read", RawPixels::rgb0, PixelOrder::rgbx},
        {"rgb0 from BGRX", RawPixels::rgb0, PixelOrder::bgrx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FILE* stream = tmpfile();
        ASSERT_TRUE(stream);
        RawFormat raw;
        raw.width = 4;
        raw.height = 2;
        raw.pixels = c.pixels;
        std::vector<uint8_t> expected;
        {
            FrameWriter writer(stream, 2, raw);
            for (int frame = 0; frame < 40; ++frame) {
                ReadPicture* picture = writer.claim();
                if (!picture)
                    break;
                // Frame 31 is 6 x 2 (fillFrame's sizes cycle through 3 to 7 wide); the rest 4 x 2.
                fillFrame(picture, frame == 31 ? 3 : 1);
                picture->order = c.read;
                for (uint8_t& byte : picture->bytes)
                    byte = (uint8_t)(byte + frame);
                std::vector<uint8_t> bytes =
                    c.pixels == RawPixels::rgb24 ? rgbBytes(*picture)
                    : bytesInOrder(*picture, c.pixels == RawPixels::bgr0 ? PixelOrder::bgrx
                                                                         : PixelOrder::rgbx);
                if (frame < 31)
                    expected.insert(expected.end(), bytes.begin(), bytes.end());
                writer.publish();
            }
            EXPECT_FALSE(writer.finish());
            EXPECT_EQ(31, writer.written());
            EXPECT_EQ("frame 31 is 6 x 2, not 4 x 2", writer.refused());
        }
        EXPECT_EQ(expected, contents(stream));
        fclose(stream);
    }
}

// A pipe whose reading end the test holds: the writer's stream is its other end, and what
// the test reads (or does not) is what the encoder would take.
struct Pipe {
    int reading = -1;
    FILE* writing = nullptr;

    Pipe()
    {
        int ends[2];
#ifdef _WIN32
        if (_pipe(ends, 4096, _O_BINARY) != 0)
            return;
#else
        if (pipe(ends) != 0)
            return;
#endif
        reading = ends[0];
        writing = fdopen(ends[1], "wb");
    }
    // Takes up to `size` bytes; 0 once the writing end is closed.
    size_t take(size_t size)
    {
        std::vector<char> bytes(size);
#ifdef _WIN32
        int got = _read(reading, bytes.data(), (unsigned)size);
#else
        ssize_t got = read(reading, bytes.data(), size);
#endif
        return got > 0 ? (size_t)got : 0;
    }
    void closeReading()
    {
#ifdef _WIN32
        _close(reading);
#else
        close(reading);
#endif
    }
};

const size_t largeBytes = 300 * 300 * 3;
const size_t largeFrameBytes = largeBytes + sizeof "P6\n300 300\n255\n" - 1;

// Frames far larger than the pipe holds: a reader that takes nothing blocks the first.
void fillLarge(ReadPicture* picture, int frame)
{
    picture->width = 300;
    picture->height = 300;
    picture->bytes.assign(300 * 300 * 4, (uint8_t)frame);
}

// Runs `body` on a thread of its own; should it not end within a generous bound (the
// writer waiting without end, as it once did), the test program ends with the reason, as
// nothing could then be cleaned up.
void withinBound(const char* what, std::function<void()> body)
{
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread(std::move(task)).detach();
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        fprintf(stderr, "%s: still waiting after 60 s\n", what);
        fflush(stderr);
        _Exit(1);
    }
    done.get();
}

// A reader that stops taking frames without closing: the writer gives up once a write has
// stood for the stall timeout, in claim() while the ring is full or in finish() with frames
// still to write, and says so; it leaves its thread in the write, and that thread, once the
// reader takes the rest of its frame, ends on state that outlived the writer.
TEST(FrameWriter, AReaderThatTakesNothingStallsItWithinTheTimeout)
{
    struct Case {
        const char* name;
        int handOver;          // frames handed over before finish(); -1: until claim gives up
    } cases[] = {
        {"claim gives up while the ring is full", -1},
        {"finish gives up with frames still to write", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        ASSERT_TRUE(pipe.writing);
        setvbuf(pipe.writing, NULL, _IOFBF, 1 << 20);
        const auto stall = std::chrono::milliseconds(300);
        std::unique_ptr<FrameWriter> writer(new FrameWriter(pipe.writing, 2, RawFormat(), stall));
        int handedOver = 0;
        bool claimGaveUp = false, finished = true;
        auto begun = std::chrono::steady_clock::now();
        withinBound(c.name, [&] {
            while (c.handOver < 0 || handedOver < c.handOver) {
                ReadPicture* picture = writer->claim();
                if (!picture) {
                    claimGaveUp = true;
                    break;
                }
                fillLarge(picture, handedOver++);
                writer->publish();
                ASSERT_LT(handedOver, 100) << "claims go on with a reader that takes nothing";
            }
            finished = writer->finish();
        });
        auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_EQ(c.handOver < 0, claimGaveUp);
        EXPECT_FALSE(finished);
        EXPECT_TRUE(writer->stalled());
        EXPECT_TRUE(writer->failed());
        EXPECT_EQ(nullptr, writer->claim());
        EXPECT_EQ(0, writer->written());
        EXPECT_GE(took, stall);
        writer.reset();   // its thread is still in the first frame's write

        // The reader takes the first frame and then more: the thread wakes, ends its write
        // and writes nothing after it.
        size_t frameBytes = largeFrameBytes, taken = 0;
        withinBound("the first frame's rest", [&] {
            while (taken < frameBytes) {
                size_t got = pipe.take(frameBytes - taken);
                ASSERT_GT(got, 0u);
                taken += got;
            }
        });
        EXPECT_EQ(frameBytes, taken);
        fclose(pipe.writing);   // waits for the thread's flush, if it has not returned yet
        EXPECT_EQ(0u, pipe.take(1)) << "written after the stall";
        pipe.closeReading();
    }
}

// A slow reader is not a stalled one: each write ends within the timeout, though all of
// them together take many times as long.
TEST(FrameWriter, AReaderThatTakesFramesSlowlyGetsThemAll)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.writing);
    const auto stall = std::chrono::milliseconds(1500);
    const int frames = 12;
    size_t frameBytes = largeFrameBytes;
    std::atomic<size_t> taken{0};
    std::thread reader([&] {
        // A frame about every 250 ms: 3 s for them all.
        while (size_t got = pipe.take(frameBytes / 4)) {
            taken += got;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    });
    bool finished = false;
    long written = 0;
    withinBound("a slow reader", [&] {
        FrameWriter writer(pipe.writing, 2, RawFormat(), stall);
        for (int frame = 0; frame < frames; ++frame) {
            ReadPicture* picture = writer.claim();
            ASSERT_TRUE(picture) << "frame " << frame;
            fillLarge(picture, frame);
            writer.publish();
        }
        finished = writer.finish();
        written = writer.written();
        EXPECT_FALSE(writer.stalled());
    });
    fclose(pipe.writing);
    reader.join();
    pipe.closeReading();
    EXPECT_TRUE(finished);
    EXPECT_EQ(frames, written);
    EXPECT_EQ(frames * frameBytes, taken.load());
}

}  // namespace
