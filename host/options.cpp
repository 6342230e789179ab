// The stand-in player's command line.
#include "host/options.h"

#include <stdlib.h>

// Turns the command line into an Options record, or into a reason for refusing it. The arguments
// are walked once, left to right: plain flags and the track's name stand alone, and every other
// option takes the argument after it. Small parsers check each value's text and store a result
// only when the whole of it is good; the loop turns their false into the reason. Rules that tie
// options together are tested after the loop, so the order of the arguments doesn't matter.
// Options is filled along the way, so after a refusal it may hold some of the settings.
const char usage[] =
    "usage: vishost [options] [track.wav | -]\n"
    "Plays a PCM or floating point WAV file (or, without one, the built-in demo track;\n"
    "with -, a WAV stream on standard input) through a visualization plug-in, as the\n"
    "player would: in real time it is heard through the default sound output, and each\n"
    "frame shows the sound being heard. With no sound output, or one that fails, it says\n"
    "so on one line and plays on silently in real time. Closing the plug-in's window, or\n"
    "Ctrl-C, stops the frames and the sound at once.\n"
    "  --plugin PATH      the plug-in DLL (default: vis_hwb3.dll beside vishost.exe)\n"
    "  --module N         which of its modules to use (default 0)\n"
    "  --list             list the plug-in's modules and stop\n"
    "  --config           run the module's configure command and stop\n"
    "  --offline          advance exactly one frame period per frame, without waiting\n"
    "                     (and without sound)\n"
    "  --silent           play in real time without sound, by the wall clock\n"
    "  --fps N            frame rate of the offline clock (default 25)\n"
    "  --frames N         stop after N frames\n"
    "  --first-frame K    offline, start the stream at frame K of the track: frames 0\n"
    "                     to K-1 are played to the plug-in first, unread, in a 128 x 64\n"
    "                     window (its size in plugin.ini is put back for frame K), so\n"
    "                     frame K and on come out exactly as in a run from the start;\n"
    "                     --frames counts from frame K (default 0)\n"
    "  --stream FILE      write each presented frame to FILE as one stream of binary PPM\n"
    "                     pictures (- for standard output; the report then goes to\n"
    "                     standard error)\n"
    "  --raw-size WxH     write the stream's frames as bare bytes (top row first, no\n"
    "                     header), each exactly W x H: a frame of another size stops the\n"
    "                     run\n"
    "  --raw-pixels KIND  with --raw-size, each pixel's bytes, by ffmpeg's names: rgb24\n"
    "                     (default: R, G, B), bgr0 or rgb0 (B, G, R or R, G, B and an\n"
    "                     undefined byte: the order the frames are read in, which is\n"
    "                     the graphics driver's, is written as read, the other costs a\n"
    "                     pass beside the frame loop)\n"
    "  --capture WAY      how frames are read: present (default: from the plug-in's back\n"
    "                     buffer as it presents, or from the window where it presents\n"
    "                     otherwise) or window (always the window, through GDI)\n"
    "  --stall-timeout SECONDS\n"
    "                     a frame stream whose reader takes nothing for this long (it\n"
    "                     stopped reading without closing) ends the run with status 1\n"
    "                     (default 30; decimals allowed, to the millisecond: less is\n"
    "                     one)\n"
    "  --progress KIND    show progress on standard error: terminal (one line, updated)\n"
    "                     or plain (a few lines)\n"
    "  --save-track FILE  write the whole track as a 16-bit WAV file first, then play it\n"
    "                     from there\n";

namespace {

// An argument as a reason shows it: control characters written out, so the reason stays
// one line whatever a file's name holds.
std::string shown(const std::string& text)
{
    std::string out;
    // Unsigned, so that bytes of 0x80 and up (UTF-8, say) compare above 0x20 and are copied as
    // they are; as negative values they would pass for control characters.
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            const char hex[] = "0123456789ABCDEF";
            // The high half of the byte, then the low: 0x1B gives hex[1] and hex[11], written as
            // \x1B.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else
            out += (char)c;
    }
    return out;
}

// A whole decimal number within lowest to highest, both included; *value is left alone on failure.
// The text must be used up to its end, so "12a" fails. strtol would skip a leading space and read
// empty text as 0, hence the tests for both. A number too big for long comes back as the largest
// long, which the range test refuses as long as highest is below that.
bool parseNumber(const std::string& text, long lowest, long highest, long* value)
{
    char* end = NULL;
    long parsed = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || text[0] == ' ' || parsed < lowest || parsed > highest)
        return false;
    *value = parsed;
    return true;
}

// Seconds, a whole or decimal number (as the driver's settings are), over 0 and at most a
// day. A bound is kept in milliseconds: one under a millisecond is a millisecond, not 0
// (which would be no time at all).
bool parseSeconds(const std::string& text, double* seconds)
{
    // The range test is written as a negation so that "nan", which strtod accepts, fails too:
    // every comparison with it is false. "inf" fails the upper bound, "0" the lower, and "0.0004"
    // is raised to 0.001.
    char* end = NULL;
    double parsed = strtod(text.c_str(), &end);
    if (text.empty() || *end || text[0] == ' ' || !(parsed > 0 && parsed <= 86400))
        return false;
    *seconds = parsed < 0.001 ? 0.001 : parsed;
    return true;
}

// Must name every option parseOptions takes a value for. A number that fails to parse falls
// through the whole chain there, and only this list makes it a bad value rather than an unknown
// option.
bool isValueOption(const std::string& option)
{
    for (const char* name : {"--plugin", "--module", "--fps", "--frames", "--stream", "--progress",
                             "--save-track", "--capture", "--raw-size", "--first-frame",
                             "--stall-timeout", "--raw-pixels"})
        if (option == name)
            return true;
    return false;
}

// Splits at the first x: "1280x720" gives "1280" and "720". A missing side is empty text and a
// second x is left over in the height, so parseNumber refuses both. Neither side can be 0, which
// lets a width of 0 stand for no size given.
bool parseSize(const std::string& text, int32_t* width, int32_t* height)
{
    size_t cross = text.find('x');
    long w = 0, h = 0;
    if (cross == std::string::npos || !parseNumber(text.substr(0, cross), 1, 16384, &w) ||
        !parseNumber(text.substr(cross + 1), 1, 16384, &h))
        return false;
    *width = (int32_t)w;
    *height = (int32_t)h;
    return true;
}

// Exact, lower-case names only; any other text leaves *pixels as it was.
bool parsePixels(const std::string& text, RawPixels* pixels)
{
    if (text == "rgb24")
        *pixels = RawPixels::rgb24;
    else if (text == "bgr0")
        *pixels = RawPixels::bgr0;
    else if (text == "rgb0")
        *pixels = RawPixels::rgb0;
    else
        return false;
    return true;
}

bool parseProgress(const std::string& text, Progress* progress)
{
    if (text == "terminal")
        *progress = Progress::terminal;
    else if (text == "plain")
        *progress = Progress::plain;
    else
        return false;
    return true;
}

}  // namespace

bool parseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error)
{
    // Kept apart from the value, because asking for rgb24, the default, would otherwise look like
    // not asking at all.
    bool rawPixelsGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--help" || option == "-h") {
            // Parsing goes on after a flag, so a mistake later in the line is still refused.
            options->help = true;
            continue;
        } else if (option == "--list") {
            options->list = true;
            continue;
        } else if (option == "--config") {
            options->config = true;
            continue;
        } else if (option == "--offline") {
            options->offline = true;
            continue;
        } else if (option == "--silent") {
            options->silent = true;
            continue;
        } else if (option == "-" || option.empty() || option[0] != '-') {
            // A lone "-" (standard input) and an empty argument land here as well as ordinary
            // names.
            if (option.empty()) {
                *error = "an empty track name";
                return false;
            }
            // A stored path is the sign that a track was named, which is why an empty name is
            // refused above.
            if (!options->trackPath.empty()) {
                *error = "only one track can be played: " + shown(option);
                return false;
            }
            options->trackPath = option;
            continue;
        }

        // Every other option takes a value.
        if (i + 1 == arguments.size()) {
            *error = shown(option) + (isValueOption(option) ? " needs a value" : ": no such option");
            return false;
        }
        // Taken whatever it looks like: "--stream -" works, and "--fps --list" is a bad value for
        // --fps, not two options.
        const std::string& value = arguments[++i];
        // Shared by the numeric options, whose upper limits all fit in 32 bits.
        long number = 0;
        // An empty value is bad even for the paths, which have no parser to refuse it. A repeated
        // option simply overwrites: the last one counts.
        bool good = !value.empty();
        if (option == "--plugin")
            options->pluginPath = value;
        else if (option == "--stream")
            options->streamPath = value;
        else if (option == "--save-track")
            options->saveTrackPath = value;
        else if (option == "--progress")
            good = parseProgress(value, &options->progress);
        else if (option == "--raw-size")
            good = parseSize(value, &options->rawWidth, &options->rawHeight);
        else if (option == "--raw-pixels" && (good = parsePixels(value, &options->rawPixels)))
            rawPixelsGiven = true;
        else if (option == "--capture")
            good = (options->readWindow = value == "window") || value == "present";
        else if (option == "--module" && (good = parseNumber(value, 0, 1000, &number)))
            options->moduleIndex = (int32_t)number;
        else if (option == "--fps" && (good = parseNumber(value, 1, 1000, &number)))
            options->framesPerSecond = (int32_t)number;
        else if (option == "--frames" && (good = parseNumber(value, 0, 100000000, &number)))
            options->maxFrames = number;
        else if (option == "--first-frame" && (good = parseNumber(value, 0, 100000000, &number)))
            options->firstFrame = number;
        else if (option == "--stall-timeout")
            good = parseSeconds(value, &options->stallSeconds);
        else if (!isValueOption(option)) {
            *error = shown(option) + ": no such option";
            return false;
        }
        // Only known options get this far, so the name can be shown as it is; the value may hold
        // anything.
        if (!good) {
            *error = "bad value for " + option + ": '" + shown(value) + "'";
            return false;
        }
    }
    if (options->rawWidth && options->streamPath.empty()) {
        *error = "--raw-size needs --stream";
        return false;
    }
    // With the test above, --raw-pixels needs --stream as well.
    if (rawPixelsGiven && !options->rawWidth) {
        *error = "--raw-pixels needs --raw-size";
        return false;
    }
    // In real time the frame is the one being heard: there is nothing to start ahead of.
    if (options->firstFrame > 0 && !options->offline) {
        *error = "--first-frame needs --offline";
        return false;
    }
    // An explicit --first-frame 0 is accepted without --offline, being the track's start anyway.
    return true;
}
