// The stand-in player's command line. Platform-free: parsed and tested natively.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/frame_writer.h"

enum class Progress {
    none,       // nothing while playing
    terminal,   // one line, rewritten in place
    plain,      // a few whole lines: at the start, each quarter and the end
};

struct Options {
    std::string pluginPath;      // empty: vis_hwb3.dll beside the program
    std::string trackPath;       // empty: the demo track; "-": a WAV stream on standard input
    std::string streamPath;      // empty: no capture; "-": standard output
    std::string saveTrackPath;
    int32_t moduleIndex = 0;
    bool help = false;
    bool list = false;
    bool config = false;
    bool offline = false;
    bool silent = false;         // real time without sound, by the wall clock
    int32_t framesPerSecond = 25;
    long maxFrames = -1;         // -1: the whole track
    long firstFrame = 0;         // the track's frame the written frames start with
    Progress progress = Progress::none;
    bool readWindow = false;     // --capture window: every frame read through GDI
    int32_t rawWidth = 0, rawHeight = 0;   // --raw-size: bare frames of this size
    RawPixels rawPixels = RawPixels::rgb24;   // --raw-pixels: their bytes
    double stallSeconds = 30;    // --stall-timeout: a frame stream taking nothing this long fails;
                                 // at least a millisecond, the bound's resolution
};

extern const char usage[];

// Reads the arguments after the program's name. On failure returns false and says why in
// error (one line, without the program's name).
bool parseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error);

// Where the player's own report goes: standard error when standard output carries frames.
inline bool reportsOnStandardError(const Options& options)
{
    return options.streamPath == "-";
}

// The stall timeout as the frame stream's writer keeps it: whole milliseconds, never 0.
inline std::chrono::milliseconds stallTimeout(const Options& options)
{
    return std::chrono::milliseconds((int64_t)(options.stallSeconds * 1000));
}
