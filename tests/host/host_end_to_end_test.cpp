// The stand-in host plays the demo track offline through the real vis_hwb3.dll and the
// frames it captured from the window show what the plug-in draws.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <thread>

#include "frames/frame_model.h"
#include "host/demo_track.h"
#include "host/frame_stream.h"
#include "host/play_clock.h"
#include "host/vis_data.h"
#include "host/wav.h"
#include "tests/host/run_host.h"

namespace {

struct Pixel {
    int red, green, blue;
    bool operator==(const Pixel& other) const
    {
        return red == other.red && green == other.green && blue == other.blue;
    }
    bool operator!=(const Pixel& other) const { return !(*this == other); }
};

Pixel pixelAt(const Picture& picture, int x, int y)
{
    const uint8_t* p = &picture.rgb[((size_t)y * picture.width + x) * 3];
    return {p[0], p[1], p[2]};
}

// The background: the colour at least three of the four corners share (a quad may cover
// one). False when no three agree.
bool backgroundOf(const Picture& picture, Pixel* background)
{
    int right = picture.width - 1, bottom = picture.height - 1;
    Pixel corners[4] = {pixelAt(picture, 0, 0), pixelAt(picture, right, 0),
                        pixelAt(picture, 0, bottom), pixelAt(picture, right, bottom)};
    for (const Pixel& candidate : corners) {
        int agreeing = 0;
        for (const Pixel& corner : corners)
            agreeing += corner == candidate;
        if (agreeing >= 3) {
            *background = candidate;
            return true;
        }
    }
    return false;
}

// Which of blue, red, green the tint leans to, or none (white, black, grey).
const char* tintOf(const Pixel& p)
{
    const int margin = 20;
    if (p.blue > p.red + margin && p.blue > p.green + margin)
        return "blue";
    if (p.red > p.green + margin && p.red > p.blue + margin)
        return "red";
    if (p.green > p.red + margin && p.green > p.blue + margin)
        return "green";
    return "none";
}

// The share of the picture that is not the background: where the quads are.
double coveredShare(const Picture& picture, const Pixel& background)
{
    size_t covered = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            covered += pixelAt(picture, x, y) != background;
    return (double)covered / ((size_t)picture.width * picture.height);
}

// The pictures of a frame stream held in a string.
bool framesIn(const std::string& bytes, std::vector<Picture>* pictures)
{
    return readFrames(std::vector<uint8_t>(bytes.begin(), bytes.end()), pictures);
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// A copy of the DLL in a folder of its own, so its plugin.ini is the test's alone; empty
// when it cannot be made.
std::string dllCopy(const std::string& folder)
{
    std::string dll = folder + "vis_hwb3.dll";
    return CopyFileA((programFolder() + "vis_hwb3.dll").c_str(), dll.c_str(), FALSE) ? dll : "";
}

// A copy of the DLL whose plugin.ini asks for this outer size.
std::string dllWithWindow(const std::string& folder, int width, int height)
{
    std::string dll = dllCopy(folder), ini = folder + "plugin.ini";
    if (dll.empty() ||
        !WritePrivateProfileStringA("Huewhirl Build 3", "screen_w", std::to_string(width).c_str(), ini.c_str()) ||
        !WritePrivateProfileStringA("Huewhirl Build 3", "screen_h", std::to_string(height).c_str(), ini.c_str()))
        return "";
    return dll;
}

const int demoFrames = demoSeconds * 25;   // at the offline clock's default rate

// The frame state after each frame of the demo track, by the frame model's own arithmetic
// over the spectrum the player gives the plug-in offline (one row, every channel mixed).
std::vector<FrameState> demoFrameStates()
{
    Track demo = makeDemoTrack();
    FrameState state = {0.0f, 0};
    uint8_t spectrum[2][rowBytes] = {};
    std::vector<FrameState> states;
    for (int frame = 0; frame < demoFrames; ++frame) {
        writeSpectrum(demo, offlinePosition(frame, demoSampleRate, 25), 1, spectrum);
        computeFrame(&state, spectrum[0]);
        states.push_back(state);
    }
    return states;
}

// The first frame whose angle wrapped: only there does it fall, as the loudness never
// turns it back. -1 when it never wraps.
int firstWrap(const std::vector<FrameState>& states)
{
    for (size_t frame = 1; frame < states.size(); ++frame)
        if (states[frame].angle < states[frame - 1].angle)
            return (int)frame;
    return -1;
}

// The first frame in which two streams of frames of one size differ, as text; empty when
// they are the same.
std::string firstDifferentFrame(const std::string& got, const std::string& expected,
                                size_t frameBytes, long firstFrame)
{
    if (got == expected)
        return "";
    for (size_t at = 0; at < got.size() && at < expected.size(); at += frameBytes)
        if (got.compare(at, frameBytes, expected, at, frameBytes) != 0)
            return "frame " + std::to_string(firstFrame + (long)(at / frameBytes)) + " differs";
    return std::to_string(got.size() / frameBytes) + " frames, not " +
           std::to_string(expected.size() / frameBytes);
}

bool hasLine(const std::string& text, const std::string& start)
{
    for (const std::string& line : linesOf(text))
        if (line.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

TEST(HostEndToEnd, ASplitRunWritesExactlyTheFramesOfTheRunFromTheStart)
{
    // The ranges start one frame in; at a colour phase of 2; at the first frame after the
    // angle wrapped (the frame model's arithmetic finds it), in phase 1; and at a phase of
    // 2 near the end, whose range runs to the track's end. Each range starts from a state
    // no other start shares, so a warm-up one frame short or long, or one that left the
    // state where a fresh DLL has it, shows.
    std::vector<FrameState> states = demoFrameStates();
    int wrap = firstWrap(states);
    const long starts[] = {0, 1, 71, wrap + 1, 176};
    ASSERT_GT(wrap + 1, 71) << "the demo's angle wraps too soon for these ranges";
    ASSERT_LT(wrap + 1, 176) << "the demo's angle wraps too late for these ranges";
    ASSERT_NE(0, (wrap + 1) % 3) << "the range after the wrap would start in colour phase 0";
    const size_t ranges = sizeof starts / sizeof starts[0];

    // The smallest window Wine makes of this style, and the default one, in outer pixels.
    struct Size {
        int width, height;
    } sizes[] = {{136, 88}, {328, 264}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        std::string folder = freshFolder("split");
        std::string dll = dllWithWindow(folder, size.width, size.height);
        ASSERT_NE("", dll);
        HostRun serial = runHost({"--plugin", dll, "--offline", "--stream", folder + "serial.ppm"});
        ASSERT_EQ(0u, serial.exitCode) << serial.output << serial.errors;
        // What the serial run's quit left: the window as configured.
        const std::string settings = readFile(folder + "plugin.ini");
        std::vector<Picture> pictures;
        ASSERT_TRUE(framesIn(readFile(folder + "serial.ppm"), &pictures));
        ASSERT_EQ((size_t)demoFrames, pictures.size());
        // The serial run's frame stream as bare RGB, as --raw-size writes it.
        std::string whole;
        for (const Picture& picture : pictures)
            whole.append(picture.rgb.begin(), picture.rgb.end());
        const int width = pictures[0].width, height = pictures[0].height;
        const size_t frameBytes = (size_t)width * height * 3;
        std::string raw = std::to_string(width) + "x" + std::to_string(height);

        for (size_t range = 0; range < ranges; ++range) {
            long first = starts[range], end = range + 1 < ranges ? starts[range + 1] : demoFrames;
            SCOPED_TRACE("frames " + std::to_string(first) + " to " + std::to_string(end - 1));
            std::vector<std::string> arguments = {"--plugin", dll, "--offline", "--first-frame",
                                                  std::to_string(first), "--raw-size", raw,
                                                  "--stream", folder + "range.raw"};
            if (range + 1 < ranges)
                arguments.insert(arguments.end(), {"--frames", std::to_string(end - first)});
            HostRun run = runHost(arguments);
            ASSERT_EQ(0u, run.exitCode) << run.output << run.errors;
            EXPECT_EQ("", firstDifferentFrame(readFile(folder + "range.raw"),
                                              whole.substr(first * frameBytes, (end - first) * frameBytes),
                                              frameBytes, first));
            // The report counts the frames written; the warm-up has a line of its own.
            std::string count = std::to_string(end - first);
            EXPECT_TRUE(hasLine(run.output, "vishost: clock offline, 25 frames per second, " + count + " frames"))
                << run.output;
            EXPECT_TRUE(hasLine(run.output, "vishost: " + count + " frames rendered; ")) << run.output;
            EXPECT_EQ(first > 0, hasLine(run.output, "vishost: reached frame " + std::to_string(first) + " in "))
                << run.output;
            // However the frames before the first were played, the plug-in keeps the size
            // it was configured with.
            EXPECT_EQ(settings, readFile(folder + "plugin.ini"));
        }
        if (!HasFailure())
            removeTempFolder(folder);
    }
}

// The raw stream in each layout holds the frames the PPM stream holds: rgb24 as its RGB
// bytes, bgr0 and rgb0 as B, G, R or R, G, B and a fourth byte per pixel, turned to RGB here
// by hand. At the default size and an odd one (rows of no whole number of words), read as
// presented and from the window (whose orders differ with llvmpipe on a window without
// alpha bits).
TEST(HostEndToEnd, TheRawStreamInEachLayoutHoldsThePpmStreamsPixels)
{
    struct Size {
        int width, height;   // the client area; the window is 8 x 24 pixels larger
    } sizes[] = {{320, 240}, {321, 239}};
    const int frames = 45;   // the demo opens white: its tints (where red and blue differ) come later
    for (const Size& size : sizes) {
        for (const char* capture : {"present", "window"}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                         ", read " + capture);
            std::string folder = freshFolder("raw_pixels");
            std::string dll = dllWithWindow(folder, size.width + 8, size.height + 24);
            ASSERT_NE("", dll);
            auto stream = [&](const std::string& name, std::vector<std::string> extra) {
                std::vector<std::string> arguments = {"--plugin", dll, "--offline", "--frames",
                                                      std::to_string(frames), "--capture", capture,
                                                      "--stream", folder + name};
                arguments.insert(arguments.end(), extra.begin(), extra.end());
                HostRun run = runHost(arguments);
                EXPECT_EQ(0u, run.exitCode) << run.output << run.errors;
                return readFile(folder + name);
            };
            std::string raw = std::to_string(size.width) + "x" + std::to_string(size.height);
            std::vector<Picture> pictures;
            ASSERT_TRUE(framesIn(stream("frames.ppm", {}), &pictures));
            std::string rgb24 = stream("frames.rgb", {"--raw-size", raw});
            std::string bgr0 = stream("frames.bgr0", {"--raw-size", raw, "--raw-pixels", "bgr0"});
            std::string rgb0 = stream("frames.rgb0", {"--raw-size", raw, "--raw-pixels", "rgb0"});

            std::string fromPpm, fromBgr0, fromRgb0;
            for (const Picture& picture : pictures)
                fromPpm.append(picture.rgb.begin(), picture.rgb.end());
            for (size_t i = 0; i + 3 < bgr0.size(); i += 4)
                fromBgr0 += {bgr0[i + 2], bgr0[i + 1], bgr0[i]};
            for (size_t i = 0; i + 3 < rgb0.size(); i += 4)
                fromRgb0 += {rgb0[i], rgb0[i + 1], rgb0[i + 2]};
            const size_t frameBytes = (size_t)size.width * size.height * 3;
            ASSERT_EQ((size_t)frames, pictures.size());
            EXPECT_EQ(size.width, pictures[0].width);
            EXPECT_EQ(size.height, pictures[0].height);
            EXPECT_EQ(frames * frameBytes / 3 * 4, bgr0.size());
            EXPECT_EQ(bgr0.size(), rgb0.size());
            EXPECT_EQ("", firstDifferentFrame(rgb24, fromPpm, frameBytes, 0)) << "rgb24";
            EXPECT_EQ("", firstDifferentFrame(fromBgr0, fromPpm, frameBytes, 0)) << "bgr0";
            EXPECT_EQ("", firstDifferentFrame(fromRgb0, fromPpm, frameBytes, 0)) << "rgb0";
            if (!HasFailure())
                removeTempFolder(folder);
        }
    }
}

// Without a size in the settings the plug-in keeps the size it last read wherever a key is
// missing, so a small window would stay small: the frames before the first are then played
// at the default size, and the frames written are those of a run from the start.
TEST(HostEndToEnd, ASplitRunWithoutASizeInTheSettingsKeepsTheDefaultWindow)
{
    std::string folder = freshFolder("split_default");
    std::string dll = dllCopy(folder);
    ASSERT_NE("", dll);
    HostRun serial = runHost({"--plugin", dll, "--offline", "--frames", "30", "--stream", folder + "serial.ppm"});
    ASSERT_EQ(0u, serial.exitCode) << serial.output << serial.errors;
    DeleteFileA((folder + "plugin.ini").c_str());   // what the serial run's quit saved
    HostRun range = runHost({"--plugin", dll, "--offline", "--first-frame", "20", "--frames", "10",
                             "--stream", folder + "range.ppm"});
    ASSERT_EQ(0u, range.exitCode) << range.output << range.errors;
    std::string whole = readFile(folder + "serial.ppm"), part = readFile(folder + "range.ppm");
    ASSERT_FALSE(part.empty());
    EXPECT_EQ(whole.substr(whole.size() - part.size()), part) << "frames 20 to 29";
    if (!HasFailure())
        removeTempFolder(folder);
}

TEST(HostEndToEnd, AFirstFrameTheTrackDoesNotReachIsAnError)
{
    // The demo track as a stream on standard input whose length shows only at its end, as
    // the preview's decoder writes it: its RIFF and data sizes say "to the end".
    std::string folder = freshFolder("first_frame_past_end");
    std::string dll = dllWithWindow(folder, 200, 150);
    ASSERT_NE("", dll);
    std::string reason, stream = folder + "stream.wav";
    ASSERT_TRUE(writeWavFile(stream, makeDemoTrack(), &reason)) << reason;
    std::string bytes = readFile(stream);
    ASSERT_EQ("data", bytes.substr(36, 4)) << "a WAV file with a plain 44-byte header";
    bytes.replace(4, 4, "\xff\xff\xff\xff");
    bytes.replace(40, 4, "\xff\xff\xff\xff");
    ASSERT_TRUE(writeFile(stream, bytes));

    struct Case {
        const char* track;   // "-": the stream above on standard input
        long firstFrame;
        const char* error;   // empty: frames are written
    } cases[] = {
        {"", demoFrames, "vishost: the track ends before frame 200: it has 200 frames"},
        {"", 5000, "vishost: the track ends before frame 5000: it has 200 frames"},
        {"-", demoFrames, "vishost: the track ends before frame 200: it has 200 frames"},
        {"-", 250, "vishost: the track ends before frame 250: it has 200 frames"},
        // The last frame alone: a frame limit past the end writes what there is.
        {"", demoFrames - 1, ""},
        {"-", demoFrames - 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.track) + " from frame " + std::to_string(c.firstFrame));
        std::vector<std::string> arguments = {"--plugin", dll, "--offline", "--first-frame",
                                              std::to_string(c.firstFrame), "--frames", "5",
                                              "--stream", folder + "frames.ppm"};
        if (*c.track)
            arguments.push_back(c.track);
        HANDLE input = CreateFileA(stream.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, input);
        HostRun run = runHost(arguments, NULL, input);
        CloseHandle(input);
        std::vector<Picture> pictures;
        if (*c.error) {
            EXPECT_EQ(1u, run.exitCode) << run.output << run.errors;
            EXPECT_EQ(std::string(c.error) + "\n", run.errors);
            EXPECT_FALSE(hasLine(run.output, "vishost: reached frame")) << run.output;
            EXPECT_TRUE(readFile(folder + "frames.ppm").empty());
        } else {
            EXPECT_EQ(0u, run.exitCode) << run.output << run.errors;
            EXPECT_TRUE(hasLine(run.output, "vishost: 1 frames rendered; the track ended")) << run.output;
            ASSERT_TRUE(framesIn(readFile(folder + "frames.ppm"), &pictures));
            EXPECT_EQ(1u, pictures.size());
        }
        // The window keeps the size configured, however far the frames went.
        std::string ini = folder + "plugin.ini";
        EXPECT_EQ(200u, GetPrivateProfileIntA("Huewhirl Build 3", "screen_w", 0, ini.c_str()));
        EXPECT_EQ(150u, GetPrivateProfileIntA("Huewhirl Build 3", "screen_h", 0, ini.c_str()));
        DeleteFileA((folder + "frames.ppm").c_str());
    }
    if (!HasFailure())
        removeTempFolder(folder);
}

TEST(HostEndToEnd, PlaysTheDemoThroughTheRealPlugin)
{
    std::string folder = freshFolder("end_to_end");
    std::string dll = dllCopy(folder);
    ASSERT_NE("", dll);
    std::string frames = folder + "frames.ppm";
    const int count = 45;

    HostRun run = runHost({"--plugin", dll, "--offline", "--frames", std::to_string(count),
                           "--stream", frames});
    ASSERT_EQ(0u, run.exitCode) << run.output << run.errors;
    EXPECT_EQ("", run.errors);
    EXPECT_NE(std::string::npos, run.output.find(std::to_string(count) + " frames captured"))
        << run.output;
    // One stream, no file per frame.
    EXPECT_EQ((std::vector<std::string>{"frames.ppm", "plugin.ini", "vis_hwb3.dll"}), namesIn(folder));
    // quit ran: it saved the window geometry beside the DLL.
    EXPECT_NE(std::string::npos, run.output.find("quit called on the vis thread")) << run.output;
    std::string ini = readFile(folder + "plugin.ini");
    EXPECT_NE(std::string::npos, ini.find("[Huewhirl Build 3]")) << ini;
    EXPECT_NE(std::string::npos, ini.find("screen_w=320")) << ini;

    // One picture per frame; the final silent frame is not part of the track and not kept.
    std::vector<Picture> pictures;
    ASSERT_TRUE(framesIn(readFile(frames), &pictures));
    ASSERT_EQ((size_t)count, pictures.size());
    for (int n = 0; n < count; ++n) {
        EXPECT_EQ(pictures[0].width, pictures[n].width);
        EXPECT_EQ(pictures[0].height, pictures[n].height);
    }
    // The client area of the default 320 x 240 window, less its frame.
    EXPECT_GT(pictures[0].width, 280);
    EXPECT_GT(pictures[0].height, 180);

    // The demo opens in silence: the plug-in paints it white.
    Pixel background;
    ASSERT_TRUE(backgroundOf(pictures[0], &background));
    EXPECT_EQ((Pixel{255, 255, 255}), background);

    // Then the tint steps blue, red, green, frame by frame, always with quads over it.
    const char* cycle[3] = {"blue", "red", "green"};
    int tinted[3] = {0, 0, 0}, withQuads = 0;
    for (int n = 0; n < count; ++n) {
        const Picture& picture = pictures[n];
        if (!backgroundOf(picture, &background) || std::string(tintOf(background)) == "none")
            continue;
        EXPECT_EQ(cycle[n % 3], std::string(tintOf(background)))
            << "frame " << n << ": " << background.red << ", " << background.green << ", " << background.blue;
        ++tinted[n % 3];
        withQuads += coveredShare(picture, background) > 0.1;
    }
    for (int phase = 0; phase < 3; ++phase)
        EXPECT_GE(tinted[phase], 5) << cycle[phase] << " frames";
    EXPECT_EQ(tinted[0] + tinted[1] + tinted[2], withQuads);
    if (!HasFailure())
        removeTempFolder(folder);
}

TEST(HostEndToEnd, StreamsFramesOnStandardOutputAtTheWindowSizeConfigured)
{
    // The window size comes from plugin.ini beside the DLL, as the plug-in is configured;
    // the report moves to standard error, out of the frames' way.
    std::string folder = freshFolder("stream_stdout");
    std::string dll = dllCopy(folder);
    ASSERT_NE("", dll);
    ASSERT_TRUE(WritePrivateProfileStringA("Huewhirl Build 3", "screen_w", "200", (folder + "plugin.ini").c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Huewhirl Build 3", "screen_h", "150", (folder + "plugin.ini").c_str()));
    HostRun run = runHost({"--plugin", dll, "--offline", "--frames", "6", "--stream", "-"});
    ASSERT_EQ(0u, run.exitCode) << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find("6 frames captured into standard output")) << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find("plug-in unloaded")) << run.errors;

    std::vector<Picture> pictures;
    ASSERT_TRUE(framesIn(run.output, &pictures)) << run.output.substr(0, 200);
    ASSERT_EQ(6u, pictures.size());
    // The client area of a 200 x 150 window, less its frame.
    EXPECT_LT(pictures[0].width, 200);
    EXPECT_GT(pictures[0].width, 160);
    EXPECT_LT(pictures[0].height, 150);
    EXPECT_GT(pictures[0].height, 100);
    if (!HasFailure())
        removeTempFolder(folder);
}

TEST(HostEndToEnd, AStreamWhoseReaderHasGoneStopsThePlayerAtOnce)
{
    // The reader takes the first frame whole, then goes, as an encoder that fails does;
    // the demo track would give 200 frames to a player that went on regardless.
    std::string folder = freshFolder("reader_gone");
    std::string dll = folder + "vis_hwb3.dll";
    ASSERT_TRUE(CopyFileA((programFolder() + "vis_hwb3.dll").c_str(), dll.c_str(), FALSE));
    HANDLE reader = NULL, writer = NULL;
    ASSERT_TRUE(CreatePipe(&reader, &writer, NULL, 0));
    size_t taken = 0;
    std::thread first([&] {
        std::string bytes;
        char chunk[65536];
        DWORD got = 0;
        int width = 0, height = 0, header = 0;
        auto whole = [&] {
            return sscanf(bytes.c_str(), "P6\n%d %d\n255\n%n", &width, &height, &header) == 2 &&
                   header > 0 && bytes.size() >= (size_t)header + (size_t)width * height * 3;
        };
        while (!whole() && ReadFile(reader, chunk, sizeof chunk, &got, NULL) && got > 0)
            bytes.append(chunk, got);
        std::vector<Picture> pictures;
        if (whole() && framesIn(bytes.substr(0, (size_t)header + (size_t)width * height * 3), &pictures))
            taken = pictures.size();
        CloseHandle(reader);
    });
    HostRun run = runHost({"--plugin", dll, "--offline", "--stream", "-"}, writer);
    CloseHandle(writer);
    first.join();

    ASSERT_EQ(1u, taken) << "the first frame did not come whole: " << run.errors;
    EXPECT_EQ(1u, run.exitCode) << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find("cannot write the frame stream to standard output"))
        << run.errors;
    // The player stops at the first frame after the refused write: the frames rendered
    // past it are at most those the writer's ring of four held, and the one in flight.
    long rendered = -1;
    for (const std::string& line : linesOf(run.errors))
        if (sscanf(line.c_str(), "vishost: %ld frames rendered; the frame stream was closed", &rendered) == 1)
            break;
    EXPECT_GE(rendered, 2) << run.errors;
    EXPECT_LE(rendered, 2 + 4) << run.errors;
    if (!HasFailure())
        removeTempFolder(folder);
}

TEST(HostEndToEnd, AStreamWhoseReaderStopsReadingWithoutClosingEndsTheRunAtTheStallTimeout)
{
    // The reader takes nothing and keeps its end open, as an encoder that hangs does: the
    // pipe fills at the first frames, and the player must neither wait for ever nor
    // end as though the frames had been taken.
    std::string folder = freshFolder("reader_stalls");
    std::string dll = folder + "vis_hwb3.dll";
    ASSERT_TRUE(CopyFileA((programFolder() + "vis_hwb3.dll").c_str(), dll.c_str(), FALSE));
    HANDLE reader = NULL, writer = NULL;
    ASSERT_TRUE(CreatePipe(&reader, &writer, NULL, 0));
    HostRun run = runHost({"--plugin", dll, "--offline", "--stream", "-", "--stall-timeout", "2"},
                          writer);
    CloseHandle(writer);
    CloseHandle(reader);

    EXPECT_EQ(1u, run.exitCode) << run.errors;
    std::vector<std::string> lines = linesOf(run.errors);
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "vishost: the frame stream took nothing for 2 s"))
        << run.errors;
    EXPECT_EQ(std::string::npos, run.errors.find("cannot write the frame stream")) << run.errors;
    // It stopped at the stall, not at the demo track's end (200 frames).
    long rendered = -1;
    for (const std::string& line : lines)
        if (sscanf(line.c_str(), "vishost: %ld frames rendered; the frame stream stalled", &rendered) == 1)
            break;
    EXPECT_GE(rendered, 1) << run.errors;
    EXPECT_LT(rendered, 200) << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find("quit called on the vis thread")) << run.errors;
    if (!HasFailure())
        removeTempFolder(folder);
}

TEST(HostEndToEnd, ConfigureShowsTheAboutBoxOverTheHostWindow)
{
    std::string folder = freshFolder("configure");
    std::string dll = folder + "vis_hwb3.dll";
    ASSERT_TRUE(CopyFileA((programFolder() + "vis_hwb3.dll").c_str(), dll.c_str(), FALSE));

    // The box is modal: watch for it from here and close it. Other programs may show
    // their own About boxes meanwhile, so only one owned by the stand-in player counts.
    bool closed = false;
    std::thread closer([&] {
        for (int attempt = 0; attempt < 1500 && !closed; ++attempt) {
            HWND box = NULL;
            while ((box = FindWindowExA(NULL, box, "#32770", "About Huewhirl")) != NULL) {
                char ownerClass[64] = "";
                GetClassNameA(GetWindow(box, GW_OWNER), ownerClass, sizeof ownerClass);
                if (IsWindowVisible(box) && std::string(ownerClass) == "Huewhirl stand-in player")
                    closed = PostMessageA(box, WM_CLOSE, 0, 0) != 0;
            }
            Sleep(20);
        }
    });
    HostRun run = runHost({"--plugin", dll, "--config"});
    closer.join();

    EXPECT_TRUE(closed) << "no About box owned by the stand-in player's window appeared";
    EXPECT_EQ(0u, run.exitCode) << run.output << run.errors;
    EXPECT_NE(std::string::npos, run.output.find("config returned")) << run.output;
    // The configure command saves the geometry when the box closes.
    EXPECT_NE(std::string::npos, readFile(folder + "plugin.ini").find("screen_h=240"));
    if (!HasFailure())
        removeTempFolder(folder);
}

}  // namespace
