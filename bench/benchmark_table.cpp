// The main of the per-call benchmarks in the native build: runs every benchmark of the
// program under Google Benchmark in repetitions and prints one table row per benchmark
// (median time per call, repetitions, interquartile range) instead of the library's own
// report.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/call_bench.h"
#include "bench/table.h"

namespace {

struct Figure {
    std::string unit;
    std::vector<double> times;   // one per repetition, in the benchmark's own unit
    std::string error;
};

class TableReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;   // the library's own aggregates: the table makes its own
            const std::string& name = run.run_name.function_name;
            if (!figures.count(name))
                order.push_back(name);
            Figure& figure = figures[name];
            if (run.error_occurred) {
                figure.error = run.error_message;
                continue;
            }
            figure.unit = benchmark::GetTimeUnitString(run.time_unit);
            figure.times.push_back(run.GetAdjustedRealTime());
        }
    }

    void printTable() const
    {
        for (const std::string& name : order) {
            const Figure& figure = figures.at(name);
            std::string label = name + ", native";
            if (!figure.error.empty())
                printRow(label, "failed", "0", figure.error);
            else
                printSummary(label, summarise(figure.times), figure.unit.c_str());
        }
    }

private:
    std::vector<std::string> order;
    std::map<std::string, Figure> figures;
};

}  // namespace

int main(int argc, char** argv)
{
    // Defaults first, so flags given on the command line override them.
    static char repetitions[] = "--benchmark_repetitions=15";
    static char minTime[] = "--benchmark_min_time=0.1";
    std::vector<char*> arguments = {argv[0], repetitions, minTime};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    int count = (int)arguments.size() - 1;

    for (size_t index = 0; index < callBenchmarkCount; ++index) {
        const CallBenchmark& call = callBenchmarks[index];
        benchmark::RegisterBenchmark(call.name, call.function)
            ->Unit(call.unit == nanoseconds ? benchmark::kNanosecond : benchmark::kMicrosecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 2;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printTable();
    benchmark::Shutdown();
    return 0;
}
