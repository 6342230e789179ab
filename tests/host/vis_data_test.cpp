// The spectrum and waveform the host writes into the module, from known signals.
#include "host/vis_data.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

const double pi = 3.14159265358979323846;

struct Row {
    uint8_t bytes[rowBytes];
};

// A sine that completes exactly `bin` cycles in the 512-frame window, in byte units.
Row sineRow(int bin, double amplitude, double offset = 0.0)
{
    double samples[spectrumFrames];
    for (int n = 0; n < spectrumFrames; ++n)
        samples[n] = offset + amplitude * sin(2.0 * pi * bin * n / spectrumFrames);
    Row row;
    spectrumRow(samples, row.bytes);
    return row;
}

int largestByte(const Row& row)
{
    return (int)(std::max_element(row.bytes, row.bytes + 512) - row.bytes);
}

// A 16-bit track whose channels each hold a sine at an exact bin (amplitude 0: silence).
Track sineTrack(int32_t channels, const int bins[2], const double amplitudes[2], size_t frames = 4096)
{
    Track track = {44100, channels, std::vector<int16_t>(frames * channels)};
    for (size_t frame = 0; frame < frames; ++frame)
        for (int32_t c = 0; c < channels; ++c)
            track.samples[frame * channels + c] =
                (int16_t)lrint(256.0 * amplitudes[c] * sin(2.0 * pi * bins[c] * frame / spectrumFrames));
    return track;
}

TEST(Spectrum, SineLandsInTheBytesOfItsBin)
{
    // Bin k is written as byte 2k+1 (its magnitude) after byte 2k (the average with bin
    // k-1). An amplitude of 20 gives 20 * 512 / 4 (Hann) / 16 = 160.
    for (int bin : {3, 10, 37, 100, 200, 254}) {
        Row row = sineRow(bin, 20.0);
        EXPECT_EQ(2 * bin + 1, largestByte(row)) << "bin " << bin;
        if (bin < 10)
            continue;   // the DC blocker takes a few percent off the lowest bins
        EXPECT_NEAR(160, row.bytes[2 * bin + 1], 3) << "bin " << bin;
        // The Hann window spreads a bin-centred sine into its two neighbours at half height.
        EXPECT_NEAR(80, row.bytes[2 * bin + 3], 3) << "bin " << bin;
        EXPECT_NEAR((80 + 160) / 2, row.bytes[2 * bin], 3) << "bin " << bin;
        for (int other = 0; other < 256; ++other) {
            if (abs(other - bin) > 2) {
                EXPECT_LE(row.bytes[2 * other + 1], 3) << "bin " << bin << ", other bin " << other;
            }
        }
    }
}

TEST(Spectrum, SilenceGivesZeros)
{
    double silence[spectrumFrames] = {};
    Row row;
    memset(row.bytes, 0xAB, sizeof row.bytes);
    spectrumRow(silence, row.bytes);
    for (int i = 0; i < rowBytes; ++i)
        ASSERT_EQ(0, row.bytes[i]) << "byte " << i;

    // Past the end of a track counts as silence.
    int bins[2] = {20, 20};
    double amplitudes[2] = {30.0, 30.0};
    Track track = sineTrack(2, bins, amplitudes, 1000);
    uint8_t spectrum[2][rowBytes];
    writeSpectrum(track, 1000, 2, spectrum);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < rowBytes; ++i)
            ASSERT_EQ(0, spectrum[r][i]) << "row " << r << " byte " << i;
}

TEST(Spectrum, ConstantOffsetIsRemoved)
{
    for (double offset : {-128.0, -40.0, 1.0, 60.0, 127.0}) {
        double samples[spectrumFrames];
        for (double& sample : samples)
            sample = offset;
        Row row;
        spectrumRow(samples, row.bytes);
        for (int i = 0; i < rowBytes; ++i)
            ASSERT_EQ(0, row.bytes[i]) << "offset " << offset << ", byte " << i;

        // A sine riding on the offset gives the sine's own spectrum.
        Row plain = sineRow(12, 25.0), raised = sineRow(12, 25.0, offset);
        EXPECT_EQ(0, memcmp(plain.bytes, raised.bytes, rowBytes)) << "offset " << offset;
    }
}

TEST(Spectrum, LoudInputClampsAt255)
{
    // Full scale would give 127 * 8 = 1016, which must clamp rather than wrap.
    Row row = sineRow(40, 127.0);
    EXPECT_EQ(255, row.bytes[81]);
    EXPECT_EQ(255, row.bytes[83]);   // the neighbour, at half of 1016
    EXPECT_EQ(255, row.bytes[80]);   // average of two clamped neighbours
}

TEST(Spectrum, TailHalvesTheLastByte)
{
    Row row = sineRow(255, 127.0);
    ASSERT_EQ(255, row.bytes[511]);
    const uint8_t tail[] = {127, 63, 31, 15, 7, 3, 1, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(tail[i], row.bytes[512 + i]) << "byte " << 512 + i;
    for (int i = 520; i < rowBytes; ++i)
        EXPECT_EQ(0, row.bytes[i]) << "byte " << i;

    Row quieter = sineRow(255, 10.0);   // last byte 80: 40, 20, 10, 5, 2, 1, 0
    EXPECT_EQ(quieter.bytes[511] / 2, quieter.bytes[512]);
    for (int i = 513; i < rowBytes; ++i)
        EXPECT_EQ(quieter.bytes[i - 1] / 2, quieter.bytes[i]) << "byte " << i;
}

TEST(Spectrum, RowsFollowTheChannelsAskedFor)
{
    int bins[2] = {30, 90};
    double amplitudes[2] = {20.0, 10.0};
    Track stereo = sineTrack(2, bins, amplitudes);
    uint8_t spectrum[2][rowBytes];

    // Two rows: each channel its own, at its own height.
    writeSpectrum(stereo, 0, 2, spectrum);
    EXPECT_NEAR(160, spectrum[0][61], 4);
    EXPECT_LE(spectrum[0][181], 1);
    EXPECT_NEAR(80, spectrum[1][181], 4);
    EXPECT_LE(spectrum[1][61], 1);

    // One row mixes both channels, each at half height; row 1 is left as it was.
    memset(spectrum, 0xAB, sizeof spectrum);
    writeSpectrum(stereo, 0, 1, spectrum);
    EXPECT_NEAR(80, spectrum[0][61], 4);
    EXPECT_NEAR(40, spectrum[0][181], 4);
    for (int i = 0; i < rowBytes; ++i)
        ASSERT_EQ(0xAB, spectrum[1][i]) << "byte " << i;

    // No rows asked for: nothing written.
    memset(spectrum, 0xAB, sizeof spectrum);
    writeSpectrum(stereo, 0, 0, spectrum);
    for (int i = 0; i < rowBytes; ++i)
        ASSERT_EQ(0xAB, spectrum[0][i]) << "byte " << i;

    // A mono track feeds both rows alike.
    Track mono = sineTrack(1, bins, amplitudes);
    writeSpectrum(mono, 0, 2, spectrum);
    EXPECT_NEAR(160, spectrum[0][61], 4);
    EXPECT_EQ(0, memcmp(spectrum[0], spectrum[1], rowBytes));
}

TEST(Spectrum, StartsAtThePlayPosition)
{
    // Silence, then a sine from frame 2048: a window at 2048 sees the sine, one at 0 does not.
    int bins[2] = {50, 50};
    double amplitudes[2] = {20.0, 20.0};
    Track track = sineTrack(1, bins, amplitudes);
    std::fill(track.samples.begin(), track.samples.begin() + 2048, 0);
    uint8_t spectrum[2][rowBytes];
    writeSpectrum(track, 0, 1, spectrum);
    EXPECT_EQ(0, spectrum[0][101]);
    writeSpectrum(track, 2048, 1, spectrum);
    EXPECT_NEAR(160, spectrum[0][101], 4);
}

TEST(Waveform, HoldsTheSignedHighByteOfEachSample)
{
    struct Case {
        int16_t left, right;
        uint8_t unmixed0, unmixed1, mixed;
    } cases[] = {
        {0, 0, 0x00, 0x00, 0x00},
        {0x7FFF, 0x7F00, 0x7F, 0x7F, 0x7F},
        {-32768, -32768, 0x80, 0x80, 0x80},
        {0x00FF, -1, 0x00, 0xFF, 0x00},       // the low byte never shows; -1 is -1 / 256 rounded down
        {100 * 256, 50 * 256, 100, 50, 75},
        {-100 * 256, 50 * 256, (uint8_t)-100, 50, (uint8_t)-25},
    };
    for (const Case& c : cases) {
        Track track = {44100, 2, std::vector<int16_t>(2 * 600)};
        for (size_t frame = 0; frame < 600; ++frame) {
            track.samples[2 * frame] = c.left;
            track.samples[2 * frame + 1] = c.right;
        }
        uint8_t waveform[2][rowBytes];
        writeWaveform(track, 0, 2, waveform);
        EXPECT_EQ(c.unmixed0, waveform[0][575]) << c.left << ", " << c.right;
        EXPECT_EQ(c.unmixed1, waveform[1][0]) << c.left << ", " << c.right;
        writeWaveform(track, 0, 1, waveform);
        EXPECT_EQ(c.mixed, waveform[0][300]) << c.left << ", " << c.right;
    }

    // 576 frames from the position, silence past the end.
    Track ramp = {44100, 1, std::vector<int16_t>(1000)};
    for (size_t frame = 0; frame < 1000; ++frame)
        ramp.samples[frame] = (int16_t)((frame % 100) * 256);
    uint8_t waveform[2][rowBytes];
    writeWaveform(ramp, 950, 1, waveform);
    EXPECT_EQ(50, waveform[0][0]);
    EXPECT_EQ(99, waveform[0][49]);
    EXPECT_EQ(0, waveform[0][50]);
    EXPECT_EQ(0, waveform[0][575]);
}

}  // namespace
