// The stand-in player's work per frame before render: the spectrum row the plug-in asked
// for (one channel), computed from the demo track at the play position. Built natively and
// for i686 (bench/call_bench.h).
#include "bench/call_bench.h"
#include "host/demo_track.h"
#include "host/vis_data.h"

namespace {

void writeSpectrumPerFrame(CallState& state)
{
    static const Track track = makeDemoTrack();
    // 25 frames a second through the whole track, as the player advances.
    const size_t step = (size_t)track.sampleRate / 25;
    const size_t end = frameCount(track) - spectrumFrames;
    uint8_t spectrum[2][rowBytes] = {};
    size_t position = 0;
    for (auto _ : state) {
        writeSpectrum(track, position, 1, spectrum);
        keep(spectrum);
        position = position + step < end ? position + step : 0;
    }
}

}  // namespace

const CallBenchmark callBenchmarks[] = {
    {"player: spectrum per frame", writeSpectrumPerFrame, microseconds},
};
const size_t callBenchmarkCount = sizeof callBenchmarks / sizeof callBenchmarks[0];
