// The stand-in player's command line on arbitrary argument vectors: the input's bytes,
// split at each zero byte into arguments. Either options come out, each within the range
// the player relies on, or one line saying why not; and the same arguments always give
// the same answer.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "host/options.h"

namespace {

// Splits the input into arguments, parses them twice into separate Options and aborts through
// CHECK if the answers differ, a refusal lacks a one-line reason, or an accepted value breaks its
// range. summary flattens an Options into one string for the comparison, and given looks a name up
// among the arguments. Returning 0 means the input passed, whether the command line was accepted
// or refused.
#define CHECK(condition, what)                                                   \
    do {                                                                         \
        if (!(condition)) {                                                      \
            fprintf(stderr, "options_fuzz: %s (%s)\n", what, #condition);        \
            abort();                                                             \
        }                                                                        \
    } while (0)

// Every field, so two parses compare whole.
std::string summary(const Options& o)
{
    std::ostringstream out;
    // The arguments are split at zero bytes and so hold none, which makes zero a sure separator:
    // "ab" and "c" cannot look like "a" and "bc". A field added to Options must be added here too,
    // or a difference in it goes unnoticed.
    out << o.pluginPath << '\0' << o.trackPath << '\0' << o.streamPath << '\0' << o.saveTrackPath
        << '\0' << o.moduleIndex << ' ' << o.help << o.list << o.config << o.offline << o.silent
        << ' ' << o.framesPerSecond << ' ' << o.maxFrames << ' ' << o.firstFrame << ' ' << o.stallSeconds << ' ' << (int)o.progress << ' '
        << o.readWindow << ' ' << o.rawWidth << 'x' << o.rawHeight << ' ' << (int)o.rawPixels;
    return out.str();
}

// Only a whole argument counts, not a part of one.
bool given(const std::vector<std::string>& arguments, const std::string& value)
{
    return std::find(arguments.begin(), arguments.end(), value) != arguments.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments;
    // Empty input gives no arguments at all; without this test it would give a single empty one.
    if (size > 0) {
        std::string all((const char*)data, size);
        for (size_t start = 0;;) {
            size_t zero = all.find('\0', start);
            // At the last argument zero is npos, and substr cuts the huge count down to what is
            // left. Empty arguments are kept: "a", zero, zero, "b" gives "a", "" and "b".
            arguments.push_back(all.substr(start, zero - start));
            if (zero == std::string::npos)
                break;
            start = zero + 1;
        }
    }

    Options options;
    std::string error;
    bool ok = parseOptions(arguments, &options, &error);
    Options again;
    std::string againError;
    bool okAgain = parseOptions(arguments, &again, &againError);
    // Compared before ok is looked at, so a refused command line must also leave the same fields
    // behind both times.
    CHECK(ok == okAgain && error == againError && summary(options) == summary(again),
          "the same arguments parse differently");

    if (!ok) {
        CHECK(!error.empty(), "a refused command line has no reason");
        CHECK(error.find_first_of("\r\n") == std::string::npos, "a reason of more than one line");
        return 0;
    }
    CHECK(error.empty(), "an accepted command line has a reason");
    CHECK(options.moduleIndex >= 0 && options.moduleIndex <= 1000, "--module out of range");
    CHECK(options.framesPerSecond >= 1 && options.framesPerSecond <= 1000, "--fps out of range");
    CHECK(options.maxFrames >= -1 && options.maxFrames <= 100000000, "--frames out of range");
    CHECK(options.firstFrame >= 0 && options.firstFrame <= 100000000 &&
              (options.firstFrame == 0 || options.offline),
          "--first-frame out of range or without --offline");
    CHECK(options.stallSeconds > 0 && options.stallSeconds <= 86400, "--stall-timeout out of range");
    // The range above lets through tiny values such as 0.0001 seconds, which could become zero
    // when converted to whole ticks, so the converted value is checked as well.
    CHECK(stallTimeout(options).count() >= 1, "a stall timeout of no time at all");
    CHECK(options.rawPixels == RawPixels::rgb24 || options.rawWidth > 0, "--raw-pixels without --raw-size");
    CHECK(options.progress == Progress::none || options.progress == Progress::terminal ||
              options.progress == Progress::plain,
          "--progress of no kind");
    // Width and height are both zero or both set: 1280 by 0 fails either way.
    CHECK((options.rawWidth == 0 && options.rawHeight == 0) ||
              (options.rawWidth >= 1 && options.rawWidth <= 16384 && options.rawHeight >= 1 &&
               options.rawHeight <= 16384 && !options.streamPath.empty()),
          "--raw-size out of range or without --stream");
    // Names are taken as given, never made up.
    for (const std::string* name : {&options.pluginPath, &options.trackPath, &options.streamPath,
                                    &options.saveTrackPath})
        CHECK(name->empty() || given(arguments, *name), "a name that was not on the command line");
    return 0;
}
