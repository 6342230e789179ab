// How far a long run has come, as one line of text. Platform-free.
#pragma once

#include <string>

// "playing: 1200 of 8025 frames (14%), 0:04 elapsed, 0:23 left"; the time left is
// estimated from the pace so far (none before the first frame). Without a total (0: not
// known), "playing: 1200 frames, 0:04 elapsed".
std::string progressLine(const std::string& what, long done, long total, double elapsedSeconds);

// Whether a plain report is due after frame `done` of `total`: the first frame, each
// quarter reached, and the last; without a total, the first and every
// unknownTotalReport-th.
enum { unknownTotalReport = 2500 };   // 100 s of frames at 25 a second
bool plainReportDue(long done, long total);
