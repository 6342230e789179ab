// The spectrum and waveform as the player computes them from the play position.
#include "host/vis_data.h"

#include <math.h>
#include <string.h>

static const double pi = 3.14159265358979323846;

// The most significant byte of a sample, signed: -128 .. 127.
static int highByte(int16_t sample)
{
    return sample >> 8;
}

// The mean of the high bytes of the given channels at one frame; silence outside the frames
// held (past the end of the track).
static double mixedSample(const Track& track, uint64_t frame, int32_t firstChannel, int32_t count)
{
    if (frame < track.start || frame - track.start >= frameCount(track))
        return 0.0;
    const int16_t* samples = &track.samples[(size_t)(frame - track.start) * (size_t)track.channels];
    int sum = 0;
    for (int32_t channel = firstChannel; channel < firstChannel + count; ++channel)
        sum += highByte(samples[channel]);
    return (double)sum / count;
}

// Which channels feed a row: one row mixes them all, otherwise row r takes channel r (a
// mono track has only channel 0 to give).
static void rowChannels(const Track& track, int32_t rows, int32_t row, int32_t* first, int32_t* count)
{
    if (rows == 1) {
        *first = 0;
        *count = track.channels;
    } else {
        *first = row < track.channels ? row : track.channels - 1;
        *count = 1;
    }
}

static int32_t clampRows(int32_t rows)
{
    return rows < 0 ? 0 : rows > 2 ? 2 : rows;
}

// The Hann window and the FFT's twiddle factors e^(-2 pi i k / 512), worked out once: the
// cosines and sines took most of a frame's spectrum time when computed per butterfly.
struct SpectrumTables {
    double hann[spectrumFrames];
    double twiddleRe[spectrumFrames / 2], twiddleIm[spectrumFrames / 2];
};

static SpectrumTables makeSpectrumTables()
{
    SpectrumTables tables;
    for (int n = 0; n < spectrumFrames; ++n)
        tables.hann[n] = 0.5 - 0.5 * cos(2.0 * pi * n / spectrumFrames);
    for (int k = 0; k < spectrumFrames / 2; ++k) {
        tables.twiddleRe[k] = cos(-2.0 * pi * k / spectrumFrames);
        tables.twiddleIm[k] = sin(-2.0 * pi * k / spectrumFrames);
    }
    return tables;
}

// A constant built by its first user: the language makes that initialisation happen once,
// even when several threads ask at the same time, and nothing writes to it afterwards.
static const SpectrumTables& spectrumTables()
{
    static const SpectrumTables tables = makeSpectrumTables();
    return tables;
}

// In-place iterative radix-2 FFT of 512 complex values, unnormalised.
static void fft512(double re[spectrumFrames], double im[spectrumFrames])
{
    const int n = spectrumFrames;
    const SpectrumTables& tables = spectrumTables();
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j) {
            double t = re[i]; re[i] = re[j]; re[j] = t;
            t = im[i]; im[i] = im[j]; im[j] = t;
        }
    }
    for (int length = 2; length <= n; length <<= 1) {
        const int stride = n / length;   // e^(-2 pi i k / length) is twiddle k * stride
        for (int start = 0; start < n; start += length) {
            for (int k = 0; k < length / 2; ++k) {
                double wr = tables.twiddleRe[k * stride], wi = tables.twiddleIm[k * stride];
                int a = start + k, b = start + k + length / 2;
                double br = re[b] * wr - im[b] * wi;
                double bi = re[b] * wi + im[b] * wr;
                re[b] = re[a] - br;
                im[b] = im[a] - bi;
                re[a] += br;
                im[a] += bi;
            }
        }
    }
}

void spectrumRow(const double samples[spectrumFrames], uint8_t row[rowBytes])
{
    double re[spectrumFrames], im[spectrumFrames];
    const double* hann = spectrumTables().hann;

    // DC blocker y = x - x1 + 0.99 y1, primed with the first sample so a constant offset
    // yields exactly nothing instead of a decaying step at the start of every window.
    double x1 = samples[0], y1 = 0.0;
    for (int n = 0; n < spectrumFrames; ++n) {
        double y = samples[n] - x1 + 0.99 * y1;
        x1 = samples[n];
        y1 = y;
        re[n] = y * hann[n];
        im[n] = 0.0;
    }
    fft512(re, im);

    int previous = 0;
    for (int bin = 0; bin < spectrumFrames / 2; ++bin) {
        double magnitude = sqrt(re[bin] * re[bin] + im[bin] * im[bin]) / 16.0;
        int value = magnitude >= 255.0 ? 255 : (int)magnitude;
        row[2 * bin] = (uint8_t)((previous + value) / 2);
        row[2 * bin + 1] = (uint8_t)value;
        previous = value;
    }
    int tail = row[spectrumFrames - 1];
    for (int i = spectrumFrames; i < rowBytes; ++i) {
        tail /= 2;
        row[i] = (uint8_t)tail;
    }
}

void writeSpectrum(const Track& track, uint64_t position, int32_t rows, uint8_t spectrum[2][rowBytes])
{
    rows = clampRows(rows);
    for (int32_t row = 0; row < rows; ++row) {
        int32_t first, count;
        rowChannels(track, rows, row, &first, &count);
        double samples[spectrumFrames];
        for (int n = 0; n < spectrumFrames; ++n)
            samples[n] = mixedSample(track, position + n, first, count);
        spectrumRow(samples, spectrum[row]);
    }
}

void writeWaveform(const Track& track, uint64_t position, int32_t rows, uint8_t waveform[2][rowBytes])
{
    rows = clampRows(rows);
    for (int32_t row = 0; row < rows; ++row) {
        int32_t first, count;
        rowChannels(track, rows, row, &first, &count);
        for (int n = 0; n < waveformFrames; ++n) {
            // Mixed values round towards zero, so silence and its mirror stay symmetric.
            int value = (int)mixedSample(track, position + n, first, count);
            waveform[row][n] = (uint8_t)(int8_t)value;
        }
    }
}
