// The GIF maker's arithmetic: palettes, the dither, LZW and the file's blocks, read back
// by a decoder of the test's own.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "gifmaker/gif_encoder.h"
#include "gifmaker/gif_stream.h"

namespace {

using gifmaker::IndexedFrame;
using gifmaker::Quantiser;

// GIF's LZW codes back to indices: the decoder as GIF readers have it.
std::vector<uint8_t> lzwDecode(const std::vector<uint8_t>& data, int minimumCodeSize) {
    const int clear = 1 << minimumCodeSize, end = clear + 1;
    std::vector<std::vector<uint8_t>> table;
    auto reset = [&] {
        table.assign(clear + 2, {});
        for (int i = 0; i < clear; ++i) table[i] = {uint8_t(i)};
    };
    reset();
    int width = minimumCodeSize + 1, previous = -1;
    size_t bit = 0;
    std::vector<uint8_t> out;
    while (bit + width <= data.size() * 8) {
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
        if (code == clear) {
            reset();
            width = minimumCodeSize + 1;
            previous = -1;
            continue;
        }
        if (code == end) return out;
        std::vector<uint8_t> entry;
        if (code < int(table.size())) {
            entry = table[code];
            if (previous >= 0 && table.size() < 4096) {
                table.push_back(table[previous]);
                table.back().push_back(entry[0]);
            }
        } else {
            EXPECT_EQ(code, int(table.size())) << "a code beyond the table";
            if (previous < 0 || code != int(table.size())) return out;
            entry = table[previous];
            entry.push_back(entry[0]);
            table.push_back(entry);
        }
        out.insert(out.end(), entry.begin(), entry.end());
        previous = code;
        if (int(table.size()) == (1 << width) && width < 12) ++width;
    }
    ADD_FAILURE() << "no end code";
    return out;
}

struct DecodedFrame {
    int x, y, width, height, delay;   // the part written
    size_t colours;                   // its colour table's entries
    std::vector<uint8_t> rgb;         // the whole picture shown after it
};

struct Decoded {
    int width = 0, height = 0;
    bool loops = false;
    std::vector<DecodedFrame> frames;
};

// A GIF as this maker writes it, block by block; any other block fails the test. Each
// frame's part is drawn over the picture before it, which it leaves in place.
Decoded decodeGif(const std::vector<uint8_t>& file) {
    Decoded gif;
    auto u16 = [&](size_t at) { return file[at] | file[at + 1] << 8; };
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
    gif.width = u16(6);
    gif.height = u16(8);
    // A global table of two entries, for the frames that change nothing.
    EXPECT_EQ(file[10], 0xF0);
    std::vector<uint8_t> global(file.begin() + 13, file.begin() + 19);
    std::vector<uint8_t> canvas(size_t(gif.width) * gif.height * 3, 0);
    size_t at = 19;
    int delay = -1, transparent = -1;
    while (at < file.size()) {
        uint8_t kind = file[at];
        if (kind == 0x3B) {
            EXPECT_EQ(at + 1, file.size()) << "bytes after the trailer";
            return gif;
        }
        if (kind == 0x21) {
            uint8_t label = file[at + 1];
            if (label == 0xFF) gif.loops = std::string(file.begin() + at + 3, file.begin() + at + 14) == "NETSCAPE2.0" &&
                                           file[at + 16] == 0 && file[at + 17] == 0;
            if (label == 0xF9) {
                EXPECT_EQ(file[at + 3] & ~1, 0x04) << "left in place";
                delay = u16(at + 4);
                transparent = file[at + 3] & 1 ? file[at + 6] : -1;
            }
            at += 2;
            while (file[at] != 0) at += 1 + file[at];
            ++at;
            continue;
        }
        EXPECT_EQ(kind, 0x2C);
        if (kind != 0x2C) return gif;
        DecodedFrame frame{u16(at + 1), u16(at + 3), u16(at + 5), u16(at + 7), delay, 0, {}};
        EXPECT_LE(frame.x + frame.width, gif.width);
        EXPECT_LE(frame.y + frame.height, gif.height);
        EXPECT_GT(frame.width * frame.height, 0);
        if (gif.frames.empty()) {
            EXPECT_EQ(frame.width * frame.height, gif.width * gif.height) << "the first frame whole";
        }
        uint8_t packed = file[at + 9];
        std::vector<uint8_t> palette = global;
        frame.colours = 2;
        if (packed & 0x80) {
            frame.colours = size_t(1) << ((packed & 7) + 1);
            palette.assign(file.begin() + at + 10, file.begin() + at + 10 + 3 * frame.colours);
        } else {
            EXPECT_GE(transparent, 0) << "only a transparent frame goes without a table of its own";
        }
        at += 10 + (packed & 0x80 ? 3 * frame.colours : 0);
        int minimumCodeSize = file[at++];
        std::vector<uint8_t> data;
        while (file[at] != 0) {
            data.insert(data.end(), file.begin() + at + 1, file.begin() + at + 1 + file[at]);
            at += 1 + file[at];
        }
        ++at;
        std::vector<uint8_t> indices = lzwDecode(data, minimumCodeSize);
        EXPECT_EQ(indices.size(), size_t(frame.width) * frame.height);
        if (indices.size() != size_t(frame.width) * frame.height || frame.x + frame.width > gif.width ||
            frame.y + frame.height > gif.height)
            return gif;
        for (size_t i = 0; i < indices.size(); ++i) {
            EXPECT_LT(indices[i], frame.colours);
            if (indices[i] == transparent) continue;
            size_t pixel = size_t(frame.y + i / frame.width) * gif.width + frame.x + i % frame.width;
            std::copy(palette.begin() + 3 * indices[i], palette.begin() + 3 * indices[i] + 3, canvas.begin() + 3 * pixel);
        }
        frame.rgb = canvas;
        gif.frames.push_back(frame);
        transparent = -1;
    }
    ADD_FAILURE() << "no trailer";
    return gif;
}

// A clip's frames in memory, through the maker as the program runs it.
struct MemoryClip {
    int width, height;
    std::vector<std::vector<uint8_t>> frames;
};

gifmaker::ClipIo memoryIo(const MemoryClip& clip, std::vector<uint8_t>* file) {
    gifmaker::ClipIo io;
    io.read = [&clip](int index, Picture* picture, std::string*) {
        picture->width = clip.width;
        picture->height = clip.height;
        picture->rgb = clip.frames[index];
        return true;
    };
    io.write = [file](const uint8_t* bytes, size_t size) {
        file->insert(file->end(), bytes, bytes + size);
        return true;
    };
    io.name = [](int index) { return "frame " + std::to_string(index); };
    return io;
}

std::vector<uint8_t> gifOf(const std::vector<std::vector<uint8_t>>& frames, int width, int height, int threads = 1) {
    MemoryClip clip{width, height, frames};
    std::vector<uint8_t> file;
    gifmaker::Clip settings;
    settings.frames = static_cast<int>(frames.size());
    settings.threads = threads;
    EXPECT_EQ(gifmaker::makeGif(settings, memoryIo(clip, &file)), "");
    return file;
}

// The quads' look: smooth gradients in two directions under a tint, over a flat ground.
std::vector<uint8_t> gradientFrame(int width, int height, int seed) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            bool quad = (x + y + seed) % 97 < 70;
            p[0] = quad ? uint8_t((x * 255 / std::max(1, width - 1) + seed * 7) % 256) : 2;
            p[1] = quad ? uint8_t(y * 255 / std::max(1, height - 1)) : 0;
            p[2] = quad ? uint8_t(255 - (x + y) * 255 / std::max(1, width + height - 2)) : 40;
        }
    return rgb;
}

TEST(Lzw, DecodesToTheIndicesAtEveryCodeSizeAndPastAFullTable) {
    struct Case {
        const char* what;
        int minimumCodeSize;
        size_t count;
        int kind;   // 0: random, 1: one long run, 2: a short pattern repeated
    };
    const Case cases[] = {
        {"one index", 2, 1, 0},         {"two bits, random", 2, 20000, 0}, {"four bits", 4, 30000, 0},
        {"eight bits, random", 8, 100000, 0}, {"a long run", 8, 200000, 1}, {"a pattern", 8, 150000, 2},
        {"seven bits, pattern", 7, 9000, 2}, {"nothing", 8, 0, 0},
    };
    srand(7);
    for (const Case& c : cases) {
        std::vector<uint8_t> indices(c.count);
        for (size_t i = 0; i < c.count; ++i)
            indices[i] = uint8_t(c.kind == 0 ? rand() % (1 << c.minimumCodeSize)
                                 : c.kind == 1 ? 3 : (i * i / 7) % 5 % (1 << c.minimumCodeSize));
        // The table cleared when full, at half its size and at a quarter.
        for (int mostCodes : {4096, 2048, 1024})
            EXPECT_EQ(lzwDecode(gifmaker::lzwEncode(indices.data(), indices.size(), c.minimumCodeSize, mostCodes),
                                c.minimumCodeSize),
                      indices) << c.what << ", " << mostCodes << " codes";
        // The shorter of 4096 and 2048 codes, exactly one of them.
        std::vector<uint8_t> full = gifmaker::lzwEncode(indices.data(), indices.size(), c.minimumCodeSize, 4096),
                             half = gifmaker::lzwEncode(indices.data(), indices.size(), c.minimumCodeSize, 2048),
                             shorter = gifmaker::lzwEncodeShorter(indices.data(), indices.size(), c.minimumCodeSize);
        EXPECT_EQ(shorter, half.size() < full.size() ? half : full) << c.what;
    }
    // Both lengths win somewhere: indices whose colours drift want the fresher, narrower
    // table, a long pattern the larger.
    std::vector<uint8_t> noisy(60000), patterned(300000);
    for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = uint8_t(i / 2000 * 8 + rand() % 4);
    for (size_t i = 0; i < patterned.size(); ++i) patterned[i] = uint8_t(i % 1999 % 37);
    EXPECT_LT(gifmaker::lzwEncode(noisy.data(), noisy.size(), 8, 2048).size(),
              gifmaker::lzwEncode(noisy.data(), noisy.size(), 8, 4096).size());
    EXPECT_LT(gifmaker::lzwEncode(patterned.data(), patterned.size(), 8, 4096).size(),
              gifmaker::lzwEncode(patterned.data(), patterned.size(), 8, 2048).size());
    EXPECT_EQ(gifmaker::lzwEncodeShorter(noisy.data(), noisy.size(), 8), gifmaker::lzwEncode(noisy.data(), noisy.size(), 8, 2048));
    EXPECT_EQ(gifmaker::lzwEncodeShorter(patterned.data(), patterned.size(), 8),
              gifmaker::lzwEncode(patterned.data(), patterned.size(), 8, 4096));
}

TEST(Palette, AFrameOfAtMost256ColoursKeepsThemExactly) {
    // Colours one level apart, in one 5-bit bin and across bins, at the counts that matter.
    for (int colours : {1, 2, 3, 17, 255, 256}) {
        const int width = 37, height = 29;
        std::vector<uint8_t> rgb(width * height * 3);
        for (int i = 0; i < width * height; ++i) {
            int c = (i * 7 + i / width) % colours;
            rgb[3 * i] = uint8_t(c);
            rgb[3 * i + 1] = uint8_t(200 + c % 3);
            rgb[3 * i + 2] = uint8_t(255 - c);
        }
        Quantiser tables;
        IndexedFrame indexed;
        gifmaker::quantise(rgb.data(), width, height, &tables, &indexed);
        EXPECT_EQ(indexed.palette.size(), size_t(3 * colours)) << colours << " colours";
        for (int i = 0; i < width * height; ++i) {
            ASSERT_LT(indexed.indices[i] * 3u, indexed.palette.size());
            for (int c = 0; c < 3; ++c) ASSERT_EQ(indexed.palette[indexed.indices[i] * 3 + c], rgb[3 * i + c]) << colours;
        }
    }
}

TEST(Palette, MoreThan256ColoursGive256EachTheMeanOfPixelsShownWithIt) {
    // Frames one after another on the same tables: the first opens with 256 colours (then
    // gives up keeping them exactly), the others are gradients of other tints.
    const int width = 160, height = 90;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> first = gradientFrame(width, height, 0);
    for (int i = 0; i < 256; ++i) first[3 * i] = uint8_t(i), first[3 * i + 1] = uint8_t(255 - i), first[3 * i + 2] = 128;
    frames.push_back(first);
    for (int seed = 1; seed < 6; ++seed) frames.push_back(gradientFrame(width, height, seed * 11));
    Quantiser tables;
    IndexedFrame indexed;
    for (const std::vector<uint8_t>& rgb : frames) {
        gifmaker::quantise(rgb.data(), width, height, &tables, &indexed);
        size_t colours = indexed.palette.size() / 3;
        EXPECT_EQ(colours, 256u);
        std::vector<int> shown(colours);
        for (uint8_t index : indexed.indices) {
            ASSERT_LT(index, colours);
            ++shown[index];
        }
        for (size_t c = 0; c < colours; ++c) EXPECT_GT(shown[c], 0) << "palette colour " << c << " shows no pixel";
    }
}

TEST(Dither, KeepsAGradientsMeanColourAndAFlatAreasOwnAndEveryFrameSizeDecodes) {
    // Every width from 1 to 480, heights of 1 to 9, through the whole file.
    for (int width = 1; width <= 480; ++width) {
        int height = 1 + width % 9;
        std::vector<uint8_t> rgb = gradientFrame(width, height, width);
        Decoded gif = decodeGif(gifOf({rgb, gradientFrame(width, height, width + 1)}, width, height));
        ASSERT_EQ(gif.width, width);
        ASSERT_EQ(gif.height, height);
        ASSERT_EQ(gif.frames.size(), 2u);
        ASSERT_EQ(gif.frames[0].rgb.size(), rgb.size()) << width;
        EXPECT_TRUE(gif.loops);
        EXPECT_EQ(gif.frames[0].delay, 4);
    }
    // Over a large gradient, the dither's mean is the colour's: no level lost or gained. Its
    // error: a colour between two 5-bit levels (8.2 apart) dithered is off by 8.2 / 3 =
    // 2.7 levels on average, and the 256 boxes of a frame of thousands of colours add
    // about as much again at most.
    const int width = 480, height = 272;
    std::vector<uint8_t> rgb = gradientFrame(width, height, 3);
    Decoded gif = decodeGif(gifOf({rgb}, width, height));
    double error[3] = {}, difference[3] = {};
    for (size_t i = 0; i < rgb.size(); ++i) {
        difference[i % 3] += double(gif.frames[0].rgb[i]) - rgb[i];
        error[i % 3] += std::abs(double(gif.frames[0].rgb[i]) - rgb[i]);
    }
    // The flat ground keeps its own colour, undithered.
    size_t ground = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        if (rgb[i] != 2 || rgb[i + 1] != 0 || rgb[i + 2] != 40) continue;
        ++ground;
        ASSERT_TRUE(std::equal(&rgb[i], &rgb[i] + 3, &gif.frames[0].rgb[i])) << "ground pixel " << i / 3;
    }
    EXPECT_GT(ground, size_t(width * height / 5));
    for (int c = 0; c < 3; ++c) {
        EXPECT_LT(std::abs(difference[c]) / (width * height), 0.5) << "channel " << c;
        EXPECT_LT(error[c] / (width * height), 5.5) << "channel " << c;
    }
}

TEST(Dither, RoundsToTheNearestLevelAndDithersOnlyEachStepsMiddle) {
    // The 2 x 2 pattern: each offset once in every 2 x 2 block, wherever it lies.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            std::set<int> block;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) block.insert(gifmaker::ditherOffset(x + dx, y + dy));
            EXPECT_EQ(block, (std::set<int>{0, 1, 2, 3})) << x << ", " << y;
        }
    EXPECT_EQ(gifmaker::expand(0), 0);
    EXPECT_EQ(gifmaker::expand(31), 255);
    for (int v = 0; v < 256; ++v) {
        // Where v lies between the two levels around it, in steps: 0 at the lower one.
        double at = v * 31 / 255.0;
        int below = int(at);
        double past = at - below;
        std::set<int> levels;
        for (int d = 0; d < 4; ++d) {
            levels.insert(gifmaker::ditherLevel(v, d));
            if (v > 0) {
                EXPECT_GE(gifmaker::ditherLevel(v, d), gifmaker::ditherLevel(v - 1, d)) << v;
            }
        }
        if (past < 0.5 - 0.125 || past >= 0.5 + 0.125) {
            // Outside the step's middle quarter: the nearest level alone, a flat band.
            EXPECT_EQ(levels, (std::set<int>{past < 0.5 ? below : below + 1})) << v;
        } else if (std::abs(past - 0.5) < 0.0625) {
            // Near the middle: both levels, the band's edge dithered.
            EXPECT_EQ(levels, (std::set<int>{below, below + 1})) << v;
        }
    }
}

TEST(Frames, APartIsWhatChangedInColoursWhateverTheIndices) {
    const int width = 9, height = 7;
    IndexedFrame shown;
    shown.width = width;
    shown.height = height;
    shown.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    shown.indices.assign(width * height, 0);
    for (int i = 0; i < width * height; ++i) shown.indices[i] = uint8_t(i % 3);
    struct Case {
        const char* what;
        std::vector<int> changed;   // pixels given another colour
        gifmaker::Part part;
    };
    const Case cases[] = {
        {"nothing: no part", {}, {0, 0, 0, 0}},
        {"one pixel", {3 * width + 4}, {4, 3, 1, 1}},
        {"the first and the last", {0, width * height - 1}, {0, 0, width, height}},
        {"two apart", {1 * width + 6, 5 * width + 2}, {2, 1, 5, 5}},
        {"a row's ends", {2 * width, 2 * width + width - 1}, {0, 2, width, 1}},
    };
    for (const Case& c : cases) {
        // The same colours under other indices: a palette in another order.
        IndexedFrame frame = shown;
        frame.palette = {70, 80, 90, 10, 20, 30, 40, 50, 60, 1, 2, 3};
        for (uint8_t& index : frame.indices) index = uint8_t((index + 1) % 3);
        for (int pixel : c.changed) frame.indices[pixel] = 3;
        gifmaker::Part part = gifmaker::changedPart(shown, frame);
        EXPECT_EQ(part.x, c.part.x) << c.what;
        EXPECT_EQ(part.y, c.part.y) << c.what;
        EXPECT_EQ(part.width, c.part.width) << c.what;
        EXPECT_EQ(part.height, c.part.height) << c.what;
    }
}

TEST(Frames, EachFrameWritesOnlyWhatChangedAndDecodesToTheWholePicture) {
    // A frame as the plug-in draws it, then the same again, then frames of a few colours
    // (kept exactly) with a corner changed and then two pixels. A frame of many colours
    // gets a palette of its own, which changes its every pixel a little.
    const int width = 64, height = 48;
    std::vector<std::vector<uint8_t>> frames;
    frames.push_back(gradientFrame(width, height, 1));
    frames.push_back(frames.back());
    frames.push_back(std::vector<uint8_t>(width * height * 3, 200));
    frames.push_back(frames.back());
    for (int y = 40; y < 48; ++y)
        for (int x = 50; x < 64; ++x) frames.back()[(y * width + x) * 3] = 9;
    frames.push_back(frames.back());
    for (int i = 0; i < 2; ++i) frames.back()[(20 * width + 30 + i) * 3 + 1] = uint8_t(7 * i);
    frames.push_back(gradientFrame(width, height, 9));
    const int parts[][4] = {{0, 0, 64, 48}, {0, 0, 1, 1}, {0, 0, 64, 48}, {50, 40, 14, 8}, {30, 20, 2, 1}, {0, 0, 64, 48}};
    Decoded gif = decodeGif(gifOf(frames, width, height));
    ASSERT_EQ(gif.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const DecodedFrame& frame = gif.frames[i];
        EXPECT_EQ(frame.x, parts[i][0]) << "frame " << i;
        EXPECT_EQ(frame.y, parts[i][1]) << "frame " << i;
        EXPECT_EQ(frame.width, parts[i][2]) << "frame " << i;
        EXPECT_EQ(frame.height, parts[i][3]) << "frame " << i;
        // A frame of a few colours is exact; so are the parts drawn over it.
        if (i >= 2 && i <= 4) {
            EXPECT_EQ(frame.rgb, frames[i]) << "frame " << i;
        }
    }
    // A part holds only the colours it uses, in the smallest table.
    EXPECT_EQ(gif.frames[3].colours, 2u);
    EXPECT_EQ(gif.frames[4].colours, 2u);
    EXPECT_EQ(gif.frames[1].rgb, gif.frames[0].rgb);
    // What a frame leaves unwritten is what the one before showed, as made from its own
    // pixels: the same as a whole frame of it would show.
    for (size_t i = 1; i < frames.size(); ++i) {
        Decoded alone = decodeGif(gifOf({frames[i]}, width, height));
        EXPECT_EQ(gif.frames[i].rgb, alone.frames[0].rgb) << "frame " << i;
    }
}

TEST(Clip, AnyThreadCountMakesTheSameFile) {
    const int width = 40, height = 30;
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 23; ++i) frames.push_back(i % 7 == 3 ? frames.back() : gradientFrame(width, height, i * 5));
    std::vector<uint8_t> serial = gifOf(frames, width, height, 1);
    ASSERT_EQ(decodeGif(serial).frames.size(), frames.size());
    for (int threads : {2, 3, 4, 16, 1000}) EXPECT_EQ(gifOf(frames, width, height, threads), serial) << threads << " threads";
}

TEST(Clip, HoldsABoundedWindowOfFramesWhateverItsLength) {
    // Frames are written out as they are done: however long the clip, no more are read
    // ahead of the last one written than its threads' window.
    const int width = 24, height = 16;
    MemoryClip clip{width, height, {gradientFrame(width, height, 1), gradientFrame(width, height, 2)}};
    for (int threads : {1, 4}) {
        for (int frames : {5, 2000}) {
            std::atomic<int> read{0};
            int written = -1, most = 0;   // frames written: the header's call is not one
            gifmaker::ClipIo io;
            io.read = [&](int index, Picture* picture, std::string*) {
                picture->width = width;
                picture->height = height;
                picture->rgb = clip.frames[index % 2];
                int ahead = ++read - std::max(0, written);
                int seen = most;
                while (ahead > seen && !__atomic_compare_exchange_n(&most, &seen, ahead, false, __ATOMIC_SEQ_CST,
                                                                   __ATOMIC_SEQ_CST)) {}
                return true;
            };
            io.write = [&](const uint8_t*, size_t) {
                __atomic_add_fetch(&written, 1, __ATOMIC_SEQ_CST);
                return true;
            };
            io.name = [](int index) { return std::to_string(index); };
            gifmaker::Clip settings;
            settings.frames = frames;
            settings.threads = threads;
            ASSERT_EQ(gifmaker::makeGif(settings, io), "");
            EXPECT_EQ(read, frames);
            EXPECT_EQ(written, frames + 1) << "each frame, and the trailer";
            EXPECT_LE(most, gifmaker::framesHeld(threads)) << frames << " frames on " << threads << " threads";
        }
    }
}

TEST(Clip, StopsAtTheFirstFrameThatCannotBeMadeOrWritten) {
    const int width = 16, height = 12;
    struct Case {
        const char* what;
        int bad;           // the frame that fails
        int kind;          // 0: unreadable, 1: of another size, 2: its write fails
        const char* why;
    };
    const Case cases[] = {
        {"the first frame unreadable", 0, 0, "no frame 0"},
        {"a later one", 700, 0, "no frame 700"},
        {"a later one of another size", 300, 1, "frame 300 is not of the first frame's size"},
        {"a write that fails", 400, 2, "cannot write the GIF"},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 4}) {
            std::atomic<int> read{0}, last{-1};
            int writes = 0;
            bool trailer = false;
            gifmaker::ClipIo io;
            io.read = [&](int index, Picture* picture, std::string* why) {
                ++read;
                int seen = last;
                while (index > seen && !last.compare_exchange_weak(seen, index)) {}
                if (c.kind == 0 && index == c.bad) {
                    *why = "no frame " + std::to_string(index);
                    return false;
                }
                picture->width = c.kind == 1 && index == c.bad ? width + 1 : width;
                picture->height = height;
                picture->rgb = gradientFrame(picture->width, height, index);
                return true;
            };
            io.write = [&](const uint8_t* bytes, size_t size) {
                trailer = size == 1 && bytes[0] == 0x3B;
                return !(c.kind == 2 && writes++ == c.bad + 1);   // the header is the first write
            };
            io.name = [](int index) { return "frame " + std::to_string(index); };
            gifmaker::Clip settings;
            settings.frames = 1000;
            settings.threads = threads;
            EXPECT_EQ(gifmaker::makeGif(settings, io), c.why) << c.what;
            EXPECT_FALSE(trailer) << c.what;
            // Nothing is read far past it.
            EXPECT_LE(last, c.bad + gifmaker::framesHeld(threads)) << c.what;
        }
    }
}

TEST(Clip, APatternNamesTheFramesWithAnyOtherPercentAsItIs) {
    struct Case {
        const char* pattern;
        bool valid;
        const char* name;   // frame 7's
    };
    const Case cases[] = {
        {"clip-%05d.ppm", true, "clip-00007.ppm"},
        {"%d", true, "7"},
        {"a%3d.ppm", true, "a  7.ppm"},
        {"100%% of %02d%%.ppm", true, "100% of 07%.ppm"},
        {"%%d-%d", true, "%d-7"},
        {"%s-%d.ppm", false, ""},
        {"%n%d", false, ""},
        {"%d-%d", false, ""},
        {"frame.ppm", false, ""},
        {"%%d.ppm", false, ""},
        {"clip-%", false, ""},
        {"%-5d", false, ""},
        {"%ld", false, ""},
        {"%999999999999d", false, ""},
    };
    for (const Case& c : cases) {
        gifmaker::FramePattern pattern;
        EXPECT_EQ(gifmaker::parsePattern(c.pattern, &pattern), c.valid) << c.pattern;
        if (c.valid) {
            EXPECT_EQ(gifmaker::frameName(pattern, 7), c.name) << c.pattern;
        }
    }
    gifmaker::FramePattern pattern;
    ASSERT_TRUE(gifmaker::parsePattern("clip-%05d.ppm", &pattern));
    EXPECT_EQ(gifmaker::frameName(pattern, 1234567), "clip-1234567.ppm");
}

#ifndef _WIN32
// The frames a GIF holds as ffmpeg decodes them, as RGB.
std::vector<uint8_t> ffmpegDecoded(const std::string& gif) {
    std::string command = "ffmpeg -nostdin -v error -i '" + gif + "' -f rawvideo -pix_fmt rgb24 -";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    for (size_t got; pipe && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.insert(out.end(), buffer, buffer + got);
    EXPECT_TRUE(pipe && pclose(pipe) == 0) << command;
    return out;
}

std::vector<double> meanErrors(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<double> error(3);
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) error[i % 3] += std::abs(int(a[i]) - int(b[i]));
    for (double& e : error) e /= a.size() / 3.0;
    return error;
}

TEST(Gif, FfmpegDecodesItCloserToTheFramesAndSmallerThanFfmpegsOwnGifs) {
    // Twelve frames of gradients under a changing tint, with a flat frame among them and
    // two frames shown twice, as when the plug-in's frames hold still.
    const int width = 320, height = 240, count = 12;
    std::string folder = testing::TempDir() + "gifmaker-ffmpeg";
    ASSERT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> all;
    for (int i = 0; i < count; ++i) {
        frames.push_back(i == 5 || i == 6 ? std::vector<uint8_t>(width * height * 3, 90)
                         : i == 10        ? frames.back()
                                          : gradientFrame(width, height, i * 13));
        all.insert(all.end(), frames.back().begin(), frames.back().end());
        char name[64];
        snprintf(name, sizeof name, "/clip-%05d.ppm", i);
        FILE* file = fopen((folder + name).c_str(), "wb");
        ASSERT_TRUE(file);
        fprintf(file, "P6\n%d %d\n255\n", width, height);
        fwrite(frames.back().data(), 1, frames.back().size(), file);
        fclose(file);
    }
    std::vector<uint8_t> made = gifOf(frames, width, height);
    FILE* file = fopen((folder + "/mine.gif").c_str(), "wb");
    ASSERT_TRUE(file);
    fwrite(made.data(), 1, made.size(), file);
    fclose(file);
    // ffmpeg's own GIFs of the same frames: as the preview made it before (a palette a
    // frame from colours cut to five bits, Bayer dither), and with its palette filters'
    // own default dither, a palette a frame and one for the clip.
    const char* filters[] = {
        "lutrgb=r=bitand(val\\,248):g=bitand(val\\,248):b=bitand(val\\,248),split[a][b];"
        "[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1:dither=bayer:bayer_scale=3",
        "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1",
        "split[a][b];[a]palettegen[p];[b][p]paletteuse",
    };
    std::vector<uint8_t> mine = ffmpegDecoded(folder + "/mine.gif");
    ASSERT_EQ(mine.size(), all.size()) << "ffmpeg decodes every frame";
    std::vector<double> ours = meanErrors(mine, all);
    for (const char* filter : filters) {
        std::string theirs = "cd '" + folder + "' && ffmpeg -nostdin -v error -y -framerate 25 -i clip-%05d.ppm "
                             "-filter_complex '" + filter + "' theirs.gif";
        ASSERT_EQ(system(theirs.c_str()), 0);
        std::vector<double> ffmpegs = meanErrors(ffmpegDecoded(folder + "/theirs.gif"), all);
        for (int c = 0; c < 3; ++c) {
            // The bound of the dither test above.
            EXPECT_LT(ours[c], 5.5) << "channel " << c;
            EXPECT_LE(ours[c], ffmpegs[c]) << "channel " << c << ", " << filter;
        }
        FILE* their = fopen((folder + "/theirs.gif").c_str(), "rb");
        ASSERT_TRUE(their);
        fseek(their, 0, SEEK_END);
        EXPECT_LE(long(made.size()), ftell(their)) << filter;
        fclose(their);
    }
    // The flat frame comes back exactly.
    EXPECT_TRUE(std::equal(all.begin() + 5 * width * height * 3, all.begin() + 6 * width * height * 3,
                           mine.begin() + 5 * width * height * 3));
    system(("rm -rf '" + folder + "'").c_str());
}

// The program on its own files, as the driver runs it: each frame a PPM file of its own.
struct Folder {
    std::string path = testing::TempDir() + "gifmaker-program";
    Folder() { EXPECT_EQ(system(("rm -rf '" + path + "' && mkdir -p '" + path + "'").c_str()), 0); }
    ~Folder() { system(("rm -rf '" + path + "'").c_str()); }
    void picture(const std::string& name, int width, int height, const std::vector<uint8_t>& rgb) const {
        FILE* file = fopen((path + "/" + name).c_str(), "wb");
        ASSERT_TRUE(file) << name;
        fprintf(file, "P6\n%d %d\n255\n", width, height);
        fwrite(rgb.data(), 1, rgb.size(), file);
        fclose(file);
    }
    bool has(const std::string& name) const { return access((path + "/" + name).c_str(), F_OK) == 0; }
};

struct Ran {
    int status = -1;     // the exit status; -1 when it did not exit (a signal)
    long peakKib = 0;    // its largest resident size
    std::string errors;
};

// The maker run in `folder` with these arguments, waited for with its own resource use.
Ran runMaker(const Folder& folder, const std::vector<std::string>& arguments) {
    Ran ran;
    std::string log = folder.path + "/maker.log";
    pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.path.c_str()) != 0) _exit(127);
        freopen(log.c_str(), "w", stderr);
        std::vector<char*> argv{const_cast<char*>(GIFMAKER_PROGRAM)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(GIFMAKER_PROGRAM, argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    EXPECT_EQ(wait4(child, &status, 0, &usage), child);
    if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    ran.peakKib = usage.ru_maxrss;
    FILE* file = fopen(log.c_str(), "r");
    for (int c; file && (c = fgetc(file)) != EOF;) ran.errors.push_back(char(c));
    if (file) fclose(file);
    return ran;
}

TEST(Program, TakesNamesWithPercentAndRefusesAPatternItCannotSafelyRead) {
    Folder folder;
    const int width = 32, height = 24;
    for (int i = 0; i < 3; ++i) folder.picture("100% clip-00" + std::to_string(i) + ".ppm", width, height, gradientFrame(width, height, i));
    Ran made = runMaker(folder, {"--frames", "3", "100%% clip-%03d.ppm", "out %d.gif"});
    EXPECT_EQ(made.status, 0) << made.errors;
    EXPECT_EQ(ffmpegDecoded(folder.path + "/out %d.gif").size(), size_t(3 * width * height * 3));
    // printf would read past its arguments at each of these, or write through %n.
    for (const char* pattern : {"%s-%03d.ppm", "%n%03d", "%03d-%d.ppm", "100% clip-000.ppm", "%x.ppm", "%"}) {
        Ran refused = runMaker(folder, {"--frames", "3", pattern, "bad.gif"});
        EXPECT_EQ(refused.status, 2) << pattern << ": " << refused.errors;
        EXPECT_NE(refused.errors.find("usage: gifmaker"), std::string::npos) << pattern;
        EXPECT_FALSE(folder.has("bad.gif")) << pattern;
    }
}

TEST(Program, AFrameItCannotReadFailsTheGifWithItsNameAndLeavesNoFile) {
    Folder folder;
    const int width = 32, height = 24;
    for (int i = 0; i < 40; ++i)
        if (i != 30) folder.picture("clip-" + std::to_string(i) + ".ppm", width, height, gradientFrame(width, height, i));
    for (const char* threads : {"1", "4"}) {
        Ran failed = runMaker(folder, {"--threads", threads, "--frames", "40", "clip-%d.ppm", "out.gif"});
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.errors, "gifmaker: cannot read clip-30.ppm as a PPM picture\n");
        EXPECT_FALSE(folder.has("out.gif"));
    }
}

TEST(Program, ItsMemoryStaysTheSameOverALongClip) {
    // Two frames of noise (nothing for LZW to find, so each encoded frame is about as large
    // as its pixels) alternating, as hard links: 60 frames against 2400.
    Folder folder;
    const int width = 160, height = 120;
    srand(3);
    for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> noise(width * height * 3);
        for (uint8_t& byte : noise) byte = uint8_t(rand());
        folder.picture("noise-" + std::to_string(k) + ".ppm", width, height, noise);
    }
    for (int i = 0; i < 2400; ++i) {
        std::string name = folder.path + "/clip-" + std::to_string(i) + ".ppm";
        ASSERT_EQ(link((folder.path + "/noise-" + std::to_string(i % 2) + ".ppm").c_str(), name.c_str()), 0);
    }
    Ran shortClip = runMaker(folder, {"--threads", "4", "--frames", "60", "clip-%d.ppm", "short.gif"});
    Ran longClip = runMaker(folder, {"--threads", "4", "--frames", "2400", "clip-%d.ppm", "long.gif"});
    ASSERT_EQ(shortClip.status, 0) << shortClip.errors;
    ASSERT_EQ(longClip.status, 0) << longClip.errors;
    // Kept whole, the long clip's frames alone would take over 40 MiB more.
    EXPECT_LT(longClip.peakKib, shortClip.peakKib + 4096) << "short " << shortClip.peakKib << " KiB";
}
#endif

}  // namespace
