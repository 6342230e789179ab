// How far a long run has come, as one line of text. Platform-free.
#pragma once

#include <string>

// "playing: 1200 of 8025 frames (14%), 0:04 elapsed, 0:23 left"; the time left is
// estimated from the pace so far (none before the first frame).
std::string progressLine(const std::string& what, long done, long total, double elapsedSeconds);

// Whether a plain report is due after frame `done` of `total`: the first frame, each
// quarter reached, and the last.
bool plainReportDue(long done, long total);
