// Per-call benchmarks of small functions, one source for both builds: natively they run
// under Debian's Google Benchmark (benchmark_table.cpp), in the i686 build under Wine, for
// which no build of that library is packaged, under the project's own timing loop
// (call_loop.cpp). A benchmark is written as for Google Benchmark:
//     void someCall(CallState& state) { for (auto _ : state) { ...; keep(result); } }
// and each program lists its benchmarks in callBenchmarks.
#pragma once

#include <stddef.h>

#ifdef _WIN32
#include "bench/call_loop.h"
#else
#include <benchmark/benchmark.h>

typedef benchmark::State CallState;

// Makes the compiler treat the value as read and written, so the call is not dropped.
template <class T>
inline void keep(T& value)
{
    benchmark::DoNotOptimize(value);
}
#endif

enum CallUnit { nanoseconds, microseconds };

struct CallBenchmark {
    const char* name;   // the table's figure, before the build's name
    void (*function)(CallState&);
    CallUnit unit;
};

// Defined by each benchmark program: what its main runs, in this order.
extern const CallBenchmark callBenchmarks[];
extern const size_t callBenchmarkCount;
