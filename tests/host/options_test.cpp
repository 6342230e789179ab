// The stand-in player's command line, from a table of good and bad command lines.
#include "host/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Splits at white space, so a table row can't give an argument that holds a space, a tab or a line
// break; tests that need one pass a vector to parseOptions instead. Extraction from a stream never
// yields an empty word either, so the two characters '' stand for an empty argument: "--fps ''"
// becomes "--fps" and "".
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    // The loop ends at the first failed extraction, so an empty line gives no arguments at all
    // rather than one empty argument.
    for (std::string word; in >> word;)
        out.push_back(word == "''" ? "" : word);
    return out;
}

// Every field in one line, so a case names the whole result it expects.
std::string summary(const Options& o)
{
    // Indexed by the numeric value of o.progress, so the names must keep the order of the
    // enumerators; a new enumerator needs a name here, or the lookup runs past the end of the
    // array.
    const char* progress[] = {"none", "terminal", "plain"};
    std::ostringstream out;
    out << "plugin=" << o.pluginPath << " track=" << o.trackPath << " stream=" << o.streamPath
        << " save=" << o.saveTrackPath << " module=" << o.moduleIndex << " help=" << o.help
        << " list=" << o.list << " config=" << o.config << " offline=" << o.offline
        << " silent=" << o.silent
        << " fps=" << o.framesPerSecond << " frames=" << o.maxFrames
        << " progress=" << progress[(int)o.progress];
    // The fields from here on appear only when they differ from their defaults, which keeps them
    // out of the rows that don't concern them. Either side alone is enough to show the size, so a
    // half-set size would fail the comparison too.
    if (o.rawWidth || o.rawHeight)
        out << " raw=" << o.rawWidth << "x" << o.rawHeight;
    // Zero leaves no trace: "--first-frame 0" and no option at all give the same summary.
    if (o.firstFrame)
        out << " first=" << o.firstFrame;
    // Whatever is neither rgb24 nor bgr0 prints as rgb0, so a further pixel format would need a
    // branch of its own here to be told apart.
    if (o.rawPixels != RawPixels::rgb24)
        out << " pixels=" << (o.rawPixels == RawPixels::bgr0 ? "bgr0" : "rgb0");
    // The 30 repeats the default held in Options. If that default changed, "stall=" would turn up
    // in the summary of every row that doesn't set the timeout, and those rows would fail.
    if (o.stallSeconds != 30)
        out << " stall=" << o.stallSeconds;
    return out.str();
}

// What an untouched Options prints, compared with the result of an empty command line. The other
// rows spell out their whole line, so a change to a default or to the field order in summary()
// means editing them as well.
const std::string defaults =
    "plugin= track= stream= save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none";

// Several rows sit exactly on a limit that must be accepted: module 1000, fps 1 and 1000, 0 and
// 100000000 frames, a raw side of 1 and of 16384, a stall timeout of 86400.
// BadCommandLinesSayWhatIsWrong holds the values just outside, such as 1001 and 16385, so a moved
// limit has to be changed in both tables.
TEST(HostOptions, GoodCommandLines)
{
    struct Case {
        const char* line;
        std::string expected;
    } cases[] = {
        {"", defaults},
        {"song.wav", "plugin= track=song.wav stream= save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none"},
        {"-", "plugin= track=- stream= save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none"},
        {"--offline --fps 30 --frames 0 --stream - --progress plain -",
         "plugin= track=- stream=- save= module=0 help=0 list=0 config=0 offline=1 silent=0 fps=30 frames=0 progress=plain"},
        {"--plugin Z:\\p\\v.dll --module 1000 --list --config --help",
         "plugin=Z:\\p\\v.dll track= stream= save= module=1000 help=1 list=1 config=1 offline=0 silent=0 fps=25 frames=-1 progress=none"},
        {"--save-track out.wav --progress terminal --fps 1 --frames 100000000 in.wav",
         "plugin= track=in.wav stream= save=out.wav module=0 help=0 list=0 config=0 offline=0 silent=0 fps=1 frames=100000000 progress=terminal"},
        {"--silent song.wav --frames 5",
         "plugin= track=song.wav stream= save= module=0 help=0 list=0 config=0 offline=0 silent=1 fps=25 frames=5 progress=none"},
        {"-h", "plugin= track= stream= save= module=0 help=1 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none"},
        {"--offline --stream - --raw-size 1920x1080 -",
         "plugin= track=- stream=- save= module=0 help=0 list=0 config=0 offline=1 silent=0 fps=25 frames=-1 progress=none raw=1920x1080"},
        {"--raw-size 1x16384 --stream f",
         "plugin= track= stream=f save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none raw=1x16384"},
        {"--offline --first-frame 7500 --frames 2500 --stream - --raw-size 320x240 -",
         "plugin= track=- stream=- save= module=0 help=0 list=0 config=0 offline=1 silent=0 fps=25 frames=2500 progress=none raw=320x240 first=7500"},
        // The option may come before --offline; 0 is a run from the start, offline or not.
        {"--first-frame 100000000 --offline",
         "plugin= track= stream= save= module=0 help=0 list=0 config=0 offline=1 silent=0 fps=25 frames=-1 progress=none first=100000000"},
        {"--first-frame 0 song.wav", "plugin= track=song.wav stream= save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none"},
        {"--stall-timeout 1 --stream - -",
         "plugin= track=- stream=- save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none stall=1"},
        {"--stall-timeout 0.25", "plugin= track= stream= save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none stall=0.25"},
        {"--stall-timeout 86400",
         "plugin= track= stream= save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none stall=86400"},
        {"--stream - --raw-size 2x2 --raw-pixels bgr0",
         "plugin= track= stream=- save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none raw=2x2 pixels=bgr0"},
        {"--raw-pixels rgb0 --raw-size 2x2 --stream -",
         "plugin= track= stream=- save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none raw=2x2 pixels=rgb0"},
        {"--raw-pixels bgr0 --raw-pixels rgb24 --raw-size 2x2 --stream -",
         "plugin= track= stream=- save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=25 frames=-1 progress=none raw=2x2"},
        // A later value replaces an earlier one.
        {"--fps 10 --fps 1000 --stream a --stream b",
         "plugin= track= stream=b save= module=0 help=0 list=0 config=0 offline=0 silent=0 fps=1000 frames=-1 progress=none"},
    };
    for (const Case& c : cases) {
        // New for each row, so that nothing set by one command line carries over into the next
        // summary.
        Options options;
        std::string error;
        // A failed expectation doesn't stop the loop: the remaining rows still run, and the row's
        // text in the message tells which one failed.
        EXPECT_TRUE(parseOptions(words(c.line), &options, &error)) << c.line << ": " << error;
        EXPECT_EQ(c.expected, summary(options)) << c.line;
    }
}

// The stall bound as the writer keeps it, in whole milliseconds: a positive value under one
// is one, never 0 (no time at all).
TEST(HostOptions, TheStallTimeoutIsAtLeastAMillisecond)
{
    // Fractions of a millisecond are dropped, then the result is raised to one if nothing is left:
    // 0.0015 s is 1.5 ms and gives 1, while 0.0009 s is 0.9 ms, would give 0 and becomes 1.
    // 4.9e-324 is about the smallest positive double, which must still be accepted as more than
    // zero.
    struct Case {
        const char* value;
        long long milliseconds;
    } cases[] = {
        {"30", 30000},       {"0.25", 250},  {"0.001", 1},     {"0.0015", 1},
        {"0.0009", 1},       {"1e-9", 1},    {"4.9e-324", 1},  {"86400", 86400000},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        // An assertion here, as the timeout of options that failed to parse would mean nothing.
        ASSERT_TRUE(parseOptions({"--stall-timeout", c.value}, &options, &error)) << c.value << ": " << error;
        EXPECT_EQ(c.milliseconds, (long long)stallTimeout(options).count()) << c.value;
    }
}

// The word after an option is its value even if it starts with a dash, so "--fps -5" is a bad
// value; only an option at the very end "needs a value". An empty argument counts as a given value
// and is refused as one. Options that depend on another are refused without it: "--first-frame 5"
// needs --offline, though GoodCommandLines accepts 0 alone.
TEST(HostOptions, BadCommandLinesSayWhatIsWrong)
{
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"--bogus", "--bogus: no such option"},
        {"--bogus value", "--bogus: no such option"},
        {"--fps", "--fps needs a value"},
        {"song.wav --stream", "--stream needs a value"},
        {"--fps 0", "bad value for --fps: '0'"},
        {"--fps 1001", "bad value for --fps: '1001'"},
        {"--fps 25x", "bad value for --fps: '25x'"},
        {"--fps -5", "bad value for --fps: '-5'"},
        {"--fps ''", "bad value for --fps: ''"},
        {"--module -1", "bad value for --module: '-1'"},
        {"--module 1001", "bad value for --module: '1001'"},
        {"--frames 100000001", "bad value for --frames: '100000001'"},
        {"--frames 99999999999999999999", "bad value for --frames: '99999999999999999999'"},
        {"--stall-timeout", "--stall-timeout needs a value"},
        {"--stall-timeout 0", "bad value for --stall-timeout: '0'"},
        {"--stall-timeout 86401", "bad value for --stall-timeout: '86401'"},
        {"--stall-timeout -1", "bad value for --stall-timeout: '-1'"},
        {"--stall-timeout 0.0", "bad value for --stall-timeout: '0.0'"},
        {"--stall-timeout 30s", "bad value for --stall-timeout: '30s'"},
        {"--stall-timeout nan", "bad value for --stall-timeout: 'nan'"},
        {"--stall-timeout inf", "bad value for --stall-timeout: 'inf'"},
        {"--progress loud", "bad value for --progress: 'loud'"},
        {"--stream ''", "bad value for --stream: ''"},
        {"--plugin ''", "bad value for --plugin: ''"},
        {"--stream - --raw-size 320", "bad value for --raw-size: '320'"},
        {"--stream - --raw-size 0x240", "bad value for --raw-size: '0x240'"},
        {"--stream - --raw-size 320x16385", "bad value for --raw-size: '320x16385'"},
        {"--stream - --raw-size 320x240x3", "bad value for --raw-size: '320x240x3'"},
        {"--stream - --raw-size x240", "bad value for --raw-size: 'x240'"},
        {"--raw-size 320x240", "--raw-size needs --stream"},
        {"--stream - --raw-pixels bgr0", "--raw-pixels needs --raw-size"},
        {"--stream - --raw-size 2x2 --raw-pixels bgra", "bad value for --raw-pixels: 'bgra'"},
        {"--stream - --raw-size 2x2 --raw-pixels", "--raw-pixels needs a value"},
        {"--offline --first-frame", "--first-frame needs a value"},
        {"--offline --first-frame -1", "bad value for --first-frame: '-1'"},
        {"--offline --first-frame 100000001", "bad value for --first-frame: '100000001'"},
        {"--offline --first-frame 12k", "bad value for --first-frame: '12k'"},
        {"--offline --first-frame ''", "bad value for --first-frame: ''"},
        {"--first-frame 5", "--first-frame needs --offline"},
        {"--silent --first-frame 5 song.wav", "--first-frame needs --offline"},
        {"a.wav b.wav", "only one track can be played: b.wav"},
        {"- a.wav", "only one track can be played: a.wav"},
        {"''", "an empty track name"},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parseOptions(words(c.line), &options, &error)) << c.line;
        // Compares the text, as one side is a std::string, and the whole of it: any change of
        // wording in the parser must be made in the table too.
        EXPECT_EQ(c.error, error) << c.line;
    }
}

// A name may hold any character but a zero byte; the reason that shows it stays one line.
TEST(HostOptions, AReasonShowingAnArgumentStaysOneLine)
{
    // Line feed, carriage return and tab get their short escapes, other control characters \x and
    // two upper-case digits: byte 0x1b shows as \x1B. Bytes above 0x7f pass unchanged. In these
    // literals a hex escape runs on through every hex digit that follows, so "\xbasica" works only
    // because 's' is not one.
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"a.wav", "b\nc.wav"}, "only one track can be played: b\\nc.wav"},
        {{"--fps", "2\r\n5"}, "bad value for --fps: '2\\r\\n5'"},
        {{"--progress", "\tplain\x1b[2J\x7f"}, "bad value for --progress: '\\tplain\\x1B[2J\\x7F'"},
        {{"--bo\ngus", "value"}, "--bo\\ngus: no such option"},
        {{"--\x01"}, "--\\x01: no such option"},
        {{"--raw-size", "1\n"}, "bad value for --raw-size: '1\\n'"},
        // What is no control character is shown as given.
        {{"a.wav", "Z:\\m\xc3\xbasica \"x\".wav"}, "only one track can be played: Z:\\m\xc3\xbasica \"x\".wav"},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        // Labelled with the expected error, since the arguments themselves would put raw control
        // characters into the test's output.
        EXPECT_FALSE(parseOptions(c.arguments, &options, &error)) << c.error;
        EXPECT_EQ(c.error, error);
    }
    // Names that are taken are kept byte for byte.
    Options options;
    std::string error;
    // Escaping belongs to the message alone: a stored path with its line break rewritten would
    // name a different file.
    ASSERT_TRUE(parseOptions({"--stream", "frames\n.ppm", "song\t1.wav"}, &options, &error)) << error;
    EXPECT_EQ("frames\n.ppm", options.streamPath);
    EXPECT_EQ("song\t1.wav", options.trackPath);
}

// Only the exact name "-" sends the frames to standard output, where lines of the report would mix
// with the picture data. An empty path, meaning no stream, and an ordinary file name both leave
// the report where it was.
TEST(HostOptions, TheReportMovesAsideForFramesOnStandardOutput)
{
    Options options;
    EXPECT_FALSE(reportsOnStandardError(options));
    options.streamPath = "frames.ppm";
    EXPECT_FALSE(reportsOnStandardError(options));
    options.streamPath = "-";
    EXPECT_TRUE(reportsOnStandardError(options));
}

}  // namespace
