// The main of the per-call benchmarks in the i686 build: each benchmark runs in 15
// repetitions of at least 0.1 s, as the native build's Google Benchmark runs do, and prints
// one table row (median time per call, repetitions, interquartile range).
#include <string>
#include <vector>

#include "bench/call_bench.h"
#include "bench/table.h"

namespace {

const int repetitions = 15;
const double repetitionMicroseconds = 100000.0;

double runCalls(const CallBenchmark& benchmark, uint64_t calls)
{
    CallState state = {calls, 0, 0};
    benchmark.function(state);
    return microsecondsBetween(state.startTicks, state.stopTicks);
}

// As many calls as fill one repetition: grown tenfold until a run lasts a tenth of it, then
// scaled up with a margin, so that no repetition falls short.
uint64_t callsPerRepetition(const CallBenchmark& benchmark)
{
    uint64_t calls = 1;
    double elapsed = runCalls(benchmark, calls);
    while (elapsed < repetitionMicroseconds / 10) {
        calls *= 10;
        elapsed = runCalls(benchmark, calls);
    }
    return (uint64_t)((double)calls * 1.2 * repetitionMicroseconds / elapsed) + 1;
}

void measure(const CallBenchmark& benchmark)
{
    uint64_t calls = callsPerRepetition(benchmark);
    double scale = benchmark.unit == nanoseconds ? 1000.0 : 1.0;
    std::vector<double> perCall;
    for (int repetition = 0; repetition < repetitions; ++repetition)
        perCall.push_back(runCalls(benchmark, calls) * scale / (double)calls);
    printSummary(std::string(benchmark.name) + ", i686 under Wine", summarise(perCall),
                 benchmark.unit == nanoseconds ? "ns" : "us");
}

}  // namespace

int main()
{
    for (size_t index = 0; index < callBenchmarkCount; ++index)
        measure(callBenchmarks[index]);
    return 0;
}
