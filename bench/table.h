// The benchmark table: every program prints its figures as rows of one table (figure,
// value, runs, spread), so scripts/bench only has to put a header above them.
#pragma once

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

// The middle of a set of measurements and its interquartile range.
struct Summary {
    double median, lower, upper;
    size_t runs;
};

// Linear interpolation between the closest ranks of sorted values (p from 0 to 1).
inline double quantile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0.0;
    double rank = p * (double)(sorted.size() - 1);
    size_t below = (size_t)rank;
    size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (rank - (double)below) * (sorted[above] - sorted[below]);
}

inline Summary summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return Summary{quantile(values, 0.5), quantile(values, 0.25), quantile(values, 0.75),
                   values.size()};
}

// Three significant digits or so unless the caller asks for a number of decimals.
inline std::string formatNumber(double value, const char* unit, int decimals = -1)
{
    char text[64];
    if (decimals < 0)
        decimals = value >= 100.0 ? 0 : value >= 10.0 ? 1 : value >= 1.0 ? 2 : 3;
    snprintf(text, sizeof text, "%.*f%s%s", decimals, value, *unit ? " " : "", unit);
    return text;
}

inline void printRow(const std::string& figure, const std::string& value, const std::string& runs,
                     const std::string& spread)
{
    printf("%-54s %12s %5s   %s\n", figure.c_str(), value.c_str(), runs.c_str(), spread.c_str());
    fflush(stdout);
}

// A timed figure: the median, the number of runs and the interquartile range.
inline void printSummary(const std::string& figure, const Summary& summary, const char* unit,
                         int decimals = -1)
{
    std::string spread = formatNumber(summary.lower, "", decimals) + " .. " +
                         formatNumber(summary.upper, "", decimals);
    printRow(figure, formatNumber(summary.median, unit, decimals), std::to_string(summary.runs),
             spread);
}
