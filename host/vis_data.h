// What the host writes into the module before each render: the spectrum and waveform rows
// for the sample frames at the play position. Platform-free.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/track.h"

enum {
    rowBytes = 576,            // bytes in one spectrum or waveform row
    spectrumFrames = 512,      // sample frames analysed per spectrum
    waveformFrames = 576,      // sample frames per waveform row
};

// One spectrum row from 512 signed byte-scale samples (already mixed to one channel):
// DC-blocked, Hann-windowed, unnormalised FFT magnitudes / 16 clamped to 255, two bytes per
// bin (the average with the previous bin, then the bin), then a tail that halves.
void spectrumRow(const double samples[spectrumFrames], uint8_t row[rowBytes]);

// Fills rows 0 .. rows-1 of the spectrum for the frames starting at position. One row
// mixes every channel; with two rows each takes its own channel (a mono track feeds both).
// Frames the track does not hold (past its end) count as silence. Rows from `rows` on are
// not touched.
void writeSpectrum(const Track& track, uint64_t position, int32_t rows, uint8_t spectrum[2][rowBytes]);

// The same for the waveform: the high byte of each sample, as a signed byte.
void writeWaveform(const Track& track, uint64_t position, int32_t rows, uint8_t waveform[2][rowBytes]);
