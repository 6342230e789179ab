// The frame writer's thread: every frame handed over reaches the stream, in order, while the
// player runs ahead by at most the ring; the first refused write stops it.
#include "host/frame_writer.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "host/frame_stream.h"

namespace {

// A small picture whose bytes say which frame it is.
void fillFrame(Picture* picture, int frame)
{
    picture->width = 3 + frame % 5;   // sizes change from frame to frame too
    picture->height = 2;
    picture->rgb.assign((size_t)picture->width * picture->height * 3, 0);
    for (size_t i = 0; i < picture->rgb.size(); ++i)
        picture->rgb[i] = (uint8_t)(frame + i);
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
                Picture* picture = writer.claim();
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
            Picture expected;
            fillFrame(&expected, frame);
            ASSERT_EQ(expected.width, pictures[frame].width) << "frame " << frame;
            ASSERT_EQ(expected.rgb, pictures[frame].rgb) << "frame " << frame << ", " << slots << " slots";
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
        while (Picture* picture = writer.claim()) {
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

// Raw frames: each frame's bytes and nothing else, one after another; the first frame of
// another size is refused whole (a part of it would shift every later frame for the reader)
// and named, and nothing after it is written.
TEST(FrameWriter, RawFramesAreTheirBytesAloneAndAnotherSizeStopsIt)
{
    FILE* stream = tmpfile();
    ASSERT_TRUE(stream);
    RawSize raw;
    raw.width = 4;
    raw.height = 2;
    std::vector<uint8_t> expected;
    {
        FrameWriter writer(stream, 2, raw);
        for (int frame = 0; frame < 40; ++frame) {
            Picture* picture = writer.claim();
            if (!picture)
                break;
            // Frame 31 is 6 x 2 (fillFrame's sizes cycle through 3 to 7 wide); the rest 4 x 2.
            fillFrame(picture, frame == 31 ? 3 : 1);
            for (uint8_t& byte : picture->rgb)
                byte = (uint8_t)(byte + frame);
            if (frame < 31)
                expected.insert(expected.end(), picture->rgb.begin(), picture->rgb.end());
            writer.publish();
        }
        EXPECT_FALSE(writer.finish());
        EXPECT_EQ(31, writer.written());
        EXPECT_EQ("frame 31 is 6 x 2, not 4 x 2", writer.refused());
    }
    EXPECT_EQ(expected, contents(stream));
    fclose(stream);
}

}  // namespace
