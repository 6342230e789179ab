// The frame model's cost per call: computeFrame once per rendered frame, spectrumLevel
// inside it. Built natively and for i686 (bench/call_bench.h).
#include <stdint.h>

#include "bench/call_bench.h"
#include "frames/frame_model.h"

namespace {

// A ring of different spectra, so that no call sees the input of the one before and
// nothing can be carried over from one call to the next.
enum { spectrumCount = 64, spectrumBytes = 576 };

struct SpectrumRing {
    uint8_t spectra[spectrumCount][spectrumBytes];
};

constexpr SpectrumRing makeSpectrumRing()
{
    SpectrumRing ring = {};
    uint32_t seed = 12345;
    for (int s = 0; s < spectrumCount; ++s)
        for (int bin = 0; bin < spectrumBytes; ++bin) {
            seed = seed * 1664525u + 1013904223u;
            // Music-like: mostly quiet bins, so the level stays around 0 .. 2.
            ring.spectra[s][bin] = (uint8_t)((seed >> 24) & 0x0F);
        }
    return ring;
}

// Made by the compiler: a constant, the same for every thread and every run.
constexpr SpectrumRing spectrumRing = makeSpectrumRing();

void computeFrameCall(CallState& state)
{
    FrameState frame = {0.0f, 0};
    unsigned next = 0;
    for (auto _ : state) {
        FramePlan plan = computeFrame(&frame, spectrumRing.spectra[next]);
        keep(plan);
        next = (next + 1) % spectrumCount;
    }
    keep(frame);
}

void spectrumLevelCall(CallState& state)
{
    unsigned next = 0;
    for (auto _ : state) {
        float level = spectrumLevel(spectrumRing.spectra[next]);
        keep(level);
        next = (next + 1) % spectrumCount;
    }
}

}  // namespace

const CallBenchmark callBenchmarks[] = {
    {"model: computeFrame", computeFrameCall, nanoseconds},
    {"model: spectrumLevel", spectrumLevelCall, nanoseconds},
};
const size_t callBenchmarkCount = sizeof callBenchmarks / sizeof callBenchmarks[0];
