// Progress lines for the stand-in player's long runs.
#include "host/progress.h"

#include <stdio.h>

namespace {

// Turns a frame count and the elapsed time into one status line, and decides after which frames
// such a line is due; a total of zero or less means the length is unknown.
std::string minutesAndSeconds(double seconds)
{
    long whole = seconds > 0 ? (long)(seconds + 0.5) : 0;
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string progressLine(const std::string& what, long done, long total, double elapsedSeconds)
{
    if (total <= 0)   // a stream whose length is known only when it ends
        return what + ": " + std::to_string(done) + " frames, " +
               minutesAndSeconds(elapsedSeconds) + " elapsed";
    long percent = (long)((double)done * 100 / total);
    std::string line = what + ": " + std::to_string(done) + " of " + std::to_string(total) +
                       " frames (" + std::to_string(percent) + "%), " +
                       minutesAndSeconds(elapsedSeconds) + " elapsed";
    // The pace so far, elapsed over done, is applied to the frames left; a count past the total
    // would make this negative, so it gets no estimate.
    if (done > 0 && total >= done)
        line += ", " + minutesAndSeconds(elapsedSeconds * (double)(total - done) / done) + " left";
    return line;
}

bool plainReportDue(long done, long total)
{
    if (total <= 0)
        return done == 1 || (done > 0 && done % unknownTotalReport == 0);
    // Integer division numbers the quarters, so a change from the previous frame marks a crossing:
    // of 10 frames, 1, 3, 5, 8 and 10 report.
    return done == 1 || done == total || (done * 4 / total != (done - 1) * 4 / total);
}
