// The frame model's cost per call: computeFrame once per rendered frame, spectrumLevel
// inside it.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include "frames/frame_model.h"

namespace {

// A ring of different spectra, so that no call sees the input of the one before and
// nothing can be carried over from one call to the next.
enum { spectrumCount = 64, spectrumBytes = 576 };

struct SpectrumRing {
    uint8_t spectra[spectrumCount][spectrumBytes];
};

const SpectrumRing& spectrumRing()
{
    static SpectrumRing ring;
    static bool filled = false;
    if (!filled) {
        uint32_t seed = 12345;
        for (int s = 0; s < spectrumCount; ++s)
            for (int bin = 0; bin < spectrumBytes; ++bin) {
                seed = seed * 1664525u + 1013904223u;
                // Music-like: mostly quiet bins, so the level stays around 0 .. 2.
                ring.spectra[s][bin] = (uint8_t)((seed >> 24) & 0x0F);
            }
        filled = true;
    }
    return ring;
}

void computeFrameCall(benchmark::State& state)
{
    const SpectrumRing& ring = spectrumRing();
    FrameState frame = {0.0f, 0};
    unsigned next = 0;
    for (auto _ : state) {
        FramePlan plan = computeFrame(&frame, ring.spectra[next]);
        benchmark::DoNotOptimize(plan);
        next = (next + 1) % spectrumCount;
    }
    benchmark::DoNotOptimize(frame);
}

void spectrumLevelCall(benchmark::State& state)
{
    const SpectrumRing& ring = spectrumRing();
    unsigned next = 0;
    for (auto _ : state) {
        float level = spectrumLevel(ring.spectra[next]);
        benchmark::DoNotOptimize(level);
        next = (next + 1) % spectrumCount;
    }
}

}  // namespace

BENCHMARK(computeFrameCall)->Name("model: computeFrame")->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(spectrumLevelCall)->Name("model: spectrumLevel")->Unit(benchmark::kNanosecond)->UseRealTime();
