// Steady state: after the first frames, rendering allocates nothing, so the process's
// private bytes after 100,000 frames equal those after 100.
#include <stdio.h>

#include <algorithm>

#include <string>
#include <vector>

#include "bench/plugin_copy.h"
#include "bench/table.h"
#include "harness/harness.h"

int main()
{
    BenchPlugin bench;
    VisModule* module = bench.start("memory_bench", true);
    if (!module)
        return 1;

    // Read every 10,000 frames as well, so a slow creep shows as a spread.
    const int total = 100000, first = 100, every = 10000;
    std::vector<double> readings;
    size_t afterFirst = 0, afterTotal = 0;
    for (int frame = 1; frame <= total; ++frame) {
        module->render(module);
        if (frame == first || frame % every == 0) {
            drainMessages(NULL);
            size_t bytes = privateBytes();
            readings.push_back((double)bytes / 1024.0);
            if (frame == first)
                afterFirst = bytes;
            afterTotal = bytes;
        }
    }
    module->quit(module);
    drainMessages(NULL);

    std::sort(readings.begin(), readings.end());
    std::string range = std::to_string(readings.size()) + " readings: " +
                        formatNumber(readings.front(), "", 0) + " .. " +
                        formatNumber(readings.back(), "KiB", 0);
    printRow("memory: private bytes after 100 frames", formatNumber(afterFirst / 1024.0, "KiB", 0),
             "1", "-");
    printRow("memory: private bytes after 100,000 frames", formatNumber(afterTotal / 1024.0, "KiB", 0),
             "1", range);
    long long growth = (long long)afterTotal - (long long)afterFirst;
    printRow("memory: growth from 100 to 100,000 frames", std::to_string(growth) + " B", "1", "-");
    return 0;
}
