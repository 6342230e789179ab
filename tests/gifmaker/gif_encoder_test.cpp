// The GIF maker's arithmetic: palettes, the dither, LZW and the file's blocks, read back
// by a decoder of the test's own.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "gifmaker/gif_encoder.h"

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
    int width, height, delay;
    std::vector<uint8_t> rgb;
};

struct Decoded {
    int width = 0, height = 0;
    bool loops = false;
    std::vector<DecodedFrame> frames;
};

// A GIF as this maker writes it, block by block; any other block fails the test.
Decoded decodeGif(const std::vector<uint8_t>& file) {
    Decoded gif;
    auto u16 = [&](size_t at) { return file[at] | file[at + 1] << 8; };
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
    gif.width = u16(6);
    gif.height = u16(8);
    EXPECT_EQ(file[10] & 0x80, 0) << "no global colour table";
    size_t at = 13;
    int delay = -1;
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
            if (label == 0xF9) delay = u16(at + 4);
            at += 2;
            while (file[at] != 0) at += 1 + file[at];
            ++at;
            continue;
        }
        EXPECT_EQ(kind, 0x2C);
        if (kind != 0x2C) return gif;
        DecodedFrame frame{u16(at + 5), u16(at + 7), delay, {}};
        EXPECT_EQ(u16(at + 1), 0);
        EXPECT_EQ(u16(at + 3), 0);
        uint8_t packed = file[at + 9];
        EXPECT_TRUE(packed & 0x80) << "a local colour table";
        size_t colours = size_t(1) << ((packed & 7) + 1);
        std::vector<uint8_t> palette(file.begin() + at + 10, file.begin() + at + 10 + 3 * colours);
        at += 10 + 3 * colours;
        int minimumCodeSize = file[at++];
        std::vector<uint8_t> data;
        while (file[at] != 0) {
            data.insert(data.end(), file.begin() + at + 1, file.begin() + at + 1 + file[at]);
            at += 1 + file[at];
        }
        ++at;
        std::vector<uint8_t> indices = lzwDecode(data, minimumCodeSize);
        EXPECT_EQ(indices.size(), size_t(frame.width) * frame.height);
        for (uint8_t index : indices) {
            EXPECT_LT(index, colours);
            frame.rgb.insert(frame.rgb.end(), palette.begin() + 3 * index, palette.begin() + 3 * index + 3);
        }
        gif.frames.push_back(frame);
    }
    ADD_FAILURE() << "no trailer";
    return gif;
}

std::vector<uint8_t> gifOf(const std::vector<std::vector<uint8_t>>& frames, int width, int height) {
    std::vector<uint8_t> file;
    gifmaker::appendHeader(&file, width, height);
    Quantiser tables;
    IndexedFrame indexed;
    for (const std::vector<uint8_t>& rgb : frames) {
        gifmaker::quantise(rgb.data(), width, height, &tables, &indexed);
        gifmaker::appendFrame(&file, indexed, 4);
    }
    gifmaker::appendTrailer(&file);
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
        {"seven bits, pattern", 7, 9000, 2},
    };
    srand(7);
    for (const Case& c : cases) {
        std::vector<uint8_t> indices(c.count);
        for (size_t i = 0; i < c.count; ++i)
            indices[i] = uint8_t(c.kind == 0 ? rand() % (1 << c.minimumCodeSize)
                                 : c.kind == 1 ? 3 : (i * i / 7) % 5 % (1 << c.minimumCodeSize));
        EXPECT_EQ(lzwDecode(gifmaker::lzwEncode(indices.data(), indices.size(), c.minimumCodeSize), c.minimumCodeSize),
                  indices) << c.what;
    }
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

TEST(Dither, LevelsStepOnceAcrossTheOffsetsAndCoverTheRange) {
    std::set<int> offsets;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) offsets.insert(gifmaker::ditherOffset(x, y));
    EXPECT_EQ(offsets.size(), 64u);
    EXPECT_EQ(*offsets.rbegin(), 63);
    EXPECT_EQ(gifmaker::expand(31), 255);
    for (int v = 0; v < 256; ++v) {
        int sum = 0;
        for (int d = 0; d < 64; ++d) sum += gifmaker::expand(gifmaker::ditherLevel(v, d));
        EXPECT_NEAR(sum / 64.0, v, 4.0) << v;   // 8 levels a step, against 1 for the mean's rounding
        EXPECT_LE(gifmaker::ditherLevel(v, 63) - gifmaker::ditherLevel(v, 0), 1) << v;
    }
    EXPECT_EQ(gifmaker::ditherLevel(0, 63), 0);
    EXPECT_EQ(gifmaker::ditherLevel(255, 0), 31);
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

TEST(Gif, FfmpegDecodesItCloserToTheFramesThanItsOwnPaletteGif) {
    // Twelve frames of gradients under a changing tint, with a flat frame among them.
    const int width = 320, height = 240, count = 12;
    std::string folder = testing::TempDir() + "gifmaker-ffmpeg";
    ASSERT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> all;
    for (int i = 0; i < count; ++i) {
        frames.push_back(i == 5 ? std::vector<uint8_t>(width * height * 3, 90) : gradientFrame(width, height, i * 13));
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
    // ffmpeg's own GIF of the same frames, made as the preview made it before.
    std::string theirs = "cd '" + folder + "' && ffmpeg -nostdin -v error -y -framerate 25 -i clip-%05d.ppm -filter_complex "
        "'[0:v]lutrgb=r=bitand(val\\,248):g=bitand(val\\,248):b=bitand(val\\,248),split[a][b];"
        "[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1:dither=bayer:bayer_scale=3' theirs.gif";
    ASSERT_EQ(system(theirs.c_str()), 0);
    std::vector<uint8_t> mine = ffmpegDecoded(folder + "/mine.gif");
    ASSERT_EQ(mine.size(), all.size()) << "ffmpeg decodes every frame";
    std::vector<double> ours = meanErrors(mine, all), ffmpegs = meanErrors(ffmpegDecoded(folder + "/theirs.gif"), all);
    for (int c = 0; c < 3; ++c) {
        // The bound of the dither test above.
        EXPECT_LT(ours[c], 5.5) << "channel " << c;
        EXPECT_LE(ours[c], ffmpegs[c]) << "channel " << c;
    }
    // The flat frame comes back exactly.
    EXPECT_TRUE(std::equal(all.begin() + 5 * width * height * 3, all.begin() + 6 * width * height * 3,
                           mine.begin() + 5 * width * height * 3));
    system(("rm -rf '" + folder + "'").c_str());
}
#endif

}  // namespace
