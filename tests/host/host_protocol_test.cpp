// The stand-in host drives a plug-in as the player does. A probe plug-in writes down every
// call with its thread and the data the module held; these tests read that record.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <map>

#include "host/demo_track.h"
#include "host/play_clock.h"
#include "host/vis_data.h"
#include "host/wav.h"
#include "tests/host/run_host.h"

namespace {

struct Call {
    std::string kind;
    std::map<std::string, std::string> fields;
    const std::string& operator[](const char* key) const
    {
        static const std::string none = "(none)";
        auto found = fields.find(key);
        return found == fields.end() ? none : found->second;
    }
};

std::vector<Call> parseLog(const std::string& text)
{
    std::vector<Call> calls;
    for (const std::string& line : linesOf(text)) {
        Call call;
        size_t space = line.find(' ');
        call.kind = line.substr(0, space);
        while (space != std::string::npos) {
            size_t start = space + 1;
            space = line.find(' ', start);
            std::string field = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
            size_t equals = field.find('=');
            if (equals != std::string::npos)
                call.fields[field.substr(0, equals)] = field.substr(equals + 1);
            else
                call.fields[field] = "";
        }
        calls.push_back(call);
    }
    return calls;
}

std::vector<Call> callsOfKind(const std::vector<Call>& calls, const std::string& kind)
{
    std::vector<Call> found;
    for (const Call& call : calls)
        if (call.kind == kind)
            found.push_back(call);
    return found;
}

// Runs the host with the probe plug-in and the given probe settings; returns the calls.
struct ProbeRun {
    HostRun host;
    std::vector<Call> calls;
};

ProbeRun runProbe(std::vector<std::string> arguments,
                  const std::map<std::string, std::string>& settings = {})
{
    std::string folder = freshFolder("probe"), log = folder + "probe.log";
    SetEnvironmentVariableA("HUEWHIRL_PROBE_LOG", log.c_str());
    for (const auto& setting : settings)
        SetEnvironmentVariableA(setting.first.c_str(), setting.second.c_str());
    arguments.insert(arguments.begin(), {"--plugin", programFolder() + "probe_vis.dll"});
    ProbeRun run;
    run.host = runHost(arguments);
    for (const auto& setting : settings)
        SetEnvironmentVariableA(setting.first.c_str(), NULL);
    SetEnvironmentVariableA("HUEWHIRL_PROBE_LOG", NULL);
    run.calls = parseLog(readFile(log));
    removeTempFolder(folder);
    return run;
}

std::string kinds(const std::vector<Call>& calls)
{
    std::string text;
    for (const Call& call : calls)
        text += call.kind + (call.kind == "getModule" || call.kind == "render" ? " " + call.fields.begin()->first : "") + "; ";
    return text;
}

// The same hash the probe writes, over one 576-byte row.
std::string rowHash(const uint8_t* row)
{
    uint32_t hash = 2166136261u;
    for (int i = 0; i < rowBytes; ++i)
        hash = (hash ^ row[i]) * 16777619u;
    char text[16];
    snprintf(text, sizeof text, "%08x", hash);
    return text;
}

// What the module should hold at a frame: rows the probe did not ask for keep its mark.
void expectFrameData(const Call& render, const Track& track, uint64_t position, int spectrumRows,
                     int waveformRows)
{
    uint8_t spectrum[2][rowBytes], waveform[2][rowBytes];
    memset(spectrum, 0xAB, sizeof spectrum);
    memset(waveform, 0xAB, sizeof waveform);
    writeSpectrum(track, (size_t)position, spectrumRows, spectrum);
    writeWaveform(track, (size_t)position, waveformRows, waveform);
    EXPECT_EQ(rowHash(spectrum[0]) + "," + rowHash(spectrum[1]), render["spectrum"])
        << "render " << render["n"] << " at sample frame " << position;
    EXPECT_EQ(rowHash(waveform[0]) + "," + rowHash(waveform[1]), render["waveform"])
        << "render " << render["n"] << " at sample frame " << position;
    EXPECT_EQ("1", render["untouched"]) << "render " << render["n"];
}

TEST(HostProtocol, ListingEnumeratesModulesAndCallsNoEntryPoint)
{
    ProbeRun run = runProbe({"--list"});
    EXPECT_EQ(0u, run.host.exitCode) << run.host.errors;
    EXPECT_EQ("header; getModule 0; getModule 1; getModule 2; ", kinds(run.calls));
    EXPECT_NE(std::string::npos, run.host.output.find("module 0: Probe module A")) << run.host.output;
    EXPECT_NE(std::string::npos, run.host.output.find("module 1: Probe module B")) << run.host.output;
}

TEST(HostProtocol, PlaysOnAVisThreadThenShowsSilenceAndQuits)
{
    // Five frames a second reach the demo's chord and beats within a dozen frames.
    const int frames = 12;
    ProbeRun run = runProbe({"--offline", "--fps", "5", "--frames", std::to_string(frames)});
    ASSERT_EQ(0u, run.host.exitCode) << run.host.errors;
    EXPECT_NE(std::string::npos, run.host.output.find("quit called")) << run.host.output;

    std::vector<Call> inits = callsOfKind(run.calls, "init"), renders = callsOfKind(run.calls, "render"),
                      quits = callsOfKind(run.calls, "quit");
    ASSERT_EQ(1u, inits.size()) << kinds(run.calls);
    ASSERT_EQ(1u, quits.size()) << kinds(run.calls);
    ASSERT_EQ((size_t)frames + 1, renders.size()) << kinds(run.calls);
    EXPECT_EQ("init", run.calls[4].kind) << "enumeration comes first: " << kinds(run.calls);
    EXPECT_EQ("quit", run.calls.back().kind) << kinds(run.calls);

    // Filled in before init: the track's format, the host's window and this library.
    const Call& init = inits[0];
    EXPECT_EQ("A", init["module"]);
    EXPECT_EQ("44100", init["rate"]);
    EXPECT_EQ("2", init["channels"]);
    EXPECT_EQ("1", init["instance"]);
    // A vis thread of its own: not the thread of the host's main window.
    std::string visThread = init["thread"];
    EXPECT_NE("0", init["parentThread"]);
    EXPECT_NE(visThread, init["parentThread"]);
    for (const Call& render : renders)
        EXPECT_EQ(visThread, render["thread"]) << "render " << render["n"];
    EXPECT_EQ(visThread, quits[0]["thread"]);

    // Fresh data at exactly one frame period per frame, then one frame of zeros.
    Track demo = makeDemoTrack();
    for (int n = 0; n < frames; ++n)
        expectFrameData(renders[n], demo, offlinePosition(n, demo.sampleRate, 5), 1, 2);
    EXPECT_EQ("1", renders[frames]["zero"]);
    EXPECT_EQ("1", renders[frames]["untouched"]);
    EXPECT_EQ("0", renders[frames - 1]["zero"]) << "the demo is not silent at 2.2 s";
}

TEST(HostProtocol, PlaysAWavFileToItsEndWithItsOwnFormat)
{
    // Half a second of a mono 22050 Hz sine: 13 frames at 25 per second, then silence.
    Track track = {22050, 1, std::vector<int16_t>(11025)};
    for (size_t i = 0; i < track.samples.size(); ++i)
        track.samples[i] = (int16_t)(8000 * sin(2 * 3.14159265358979 * 1000 * i / 22050.0) + 100 * (i % 7));
    std::string folder = freshFolder("wav"), path = folder + "mono.wav";
    std::string reason;
    ASSERT_TRUE(writeWavFile(path, track, &reason)) << reason;

    ProbeRun run = runProbe({"--offline", path}, {{"HUEWHIRL_PROBE_ROWS", "2,1"}});
    ASSERT_EQ(0u, run.host.exitCode) << run.host.errors;
    std::vector<Call> inits = callsOfKind(run.calls, "init"), renders = callsOfKind(run.calls, "render");
    ASSERT_EQ(1u, inits.size());
    EXPECT_EQ("22050", inits[0]["rate"]);
    EXPECT_EQ("1", inits[0]["channels"]);
    ASSERT_EQ(14u, renders.size()) << kinds(run.calls);
    for (int n = 0; n < 13; ++n)
        expectFrameData(renders[n], track, offlinePosition(n, 22050, 25), 2, 1);
    EXPECT_EQ("1", renders[13]["zero"]);
    EXPECT_NE(std::string::npos, run.host.output.find("the track ended")) << run.host.output;
    removeTempFolder(folder);
}

TEST(HostProtocol, RealTimeClockPlaysUntilTheTrackEnds)
{
    // A fifth of a second of sound: however fast the frames come, the clock reaches the end.
    Track track = {44100, 2, std::vector<int16_t>(2 * 8820, 3000)};
    std::string folder = freshFolder("real_time"), path = folder + "short.wav";
    std::string reason;
    ASSERT_TRUE(writeWavFile(path, track, &reason)) << reason;

    // Silent: this is the wall clock's test; the sound's are in sound_test.py.
    ProbeRun run = runProbe({"--silent", path});
    ASSERT_EQ(0u, run.host.exitCode) << run.host.errors;
    EXPECT_EQ("", run.host.errors);
    EXPECT_NE(std::string::npos, run.host.output.find("clock real time, silent")) << run.host.output;
    EXPECT_NE(std::string::npos, run.host.output.find("the track ended")) << run.host.output;
    std::vector<Call> renders = callsOfKind(run.calls, "render");
    ASSERT_GE(renders.size(), 2u) << kinds(run.calls);
    EXPECT_EQ("0", renders.front()["zero"]);
    EXPECT_EQ("1", renders.back()["zero"]);
    EXPECT_EQ(1u, callsOfKind(run.calls, "quit").size());
    removeTempFolder(folder);
}

TEST(HostProtocol, OnlyTheRealTimeClockWaitsTheDelayAskedFor)
{
    // One second of sound. Real time: no delay for five frames, then 300 ms from the fifth
    // on, re-read every pass: about four frames more before the clock passes the end.
    Track track = {44100, 2, std::vector<int16_t>(2 * 44100, 3000)};
    std::string folder = freshFolder("delay"), path = folder + "second.wav";
    std::string reason;
    ASSERT_TRUE(writeWavFile(path, track, &reason)) << reason;
    ProbeRun live = runProbe({"--silent", path}, {{"HUEWHIRL_PROBE_DELAY", "300,4"}});
    ASSERT_EQ(0u, live.host.exitCode) << live.host.errors;
    size_t renders = callsOfKind(live.calls, "render").size();
    EXPECT_GE(renders, 5u + 3u + 1u) << kinds(live.calls);
    EXPECT_LE(renders, 5u + 5u + 1u) << kinds(live.calls);

    // Offline: the clock moves by frames, so twenty frames asking for a second each take
    // far less than twenty seconds.
    DWORD began = GetTickCount();
    ProbeRun offline = runProbe({"--offline", "--frames", "20", path}, {{"HUEWHIRL_PROBE_DELAY", "1000,0"}});
    DWORD took = GetTickCount() - began;
    ASSERT_EQ(0u, offline.host.exitCode) << offline.host.errors;
    EXPECT_EQ(21u, callsOfKind(offline.calls, "render").size());
    EXPECT_LT(took, 10000u) << "the offline clock waited for the delay";
    removeTempFolder(folder);
}

TEST(HostProtocol, HowTheFrameLoopEnds)
{
    struct Case {
        const char* name;
        const char* setting;
        const char* value;
        size_t renders;       // including a final silent frame, if any
        bool quit;
        DWORD exitCode;
        const char* reported;
    } cases[] = {
        // A failed init: unloaded without a frame or quit.
        {"init fails", "HUEWHIRL_PROBE_INIT_RESULT", "1", 0, false, 1, "init returned 1"},
        // A nonzero render ends the loop at once; quit follows, no silent frame.
        {"render stops", "HUEWHIRL_PROBE_STOP_AT", "3", 4, true, 0, "render returned 1"},
        // The plug-in's window closing posts WM_QUIT, which ends the loop.
        {"window closes", "HUEWHIRL_PROBE_CLOSE_AT", "2", 3, true, 0, "the plug-in's window closed"},
    };
    for (const Case& c : cases) {
        ProbeRun run = runProbe({"--offline", "--frames", "50"}, {{c.setting, c.value}});
        EXPECT_EQ(c.exitCode, run.host.exitCode) << c.name << ": " << run.host.errors;
        EXPECT_EQ(c.renders, callsOfKind(run.calls, "render").size()) << c.name << ": " << kinds(run.calls);
        EXPECT_EQ(c.quit ? 1u : 0u, callsOfKind(run.calls, "quit").size()) << c.name << ": " << kinds(run.calls);
        EXPECT_NE(std::string::npos, (run.host.output + run.host.errors).find(c.reported))
            << c.name << ": " << run.host.output << run.host.errors;
    }
}

TEST(HostProtocol, AWaitingMessageIsDispatchedInAPassOfItsOwn)
{
    ProbeRun run = runProbe({"--offline", "--fps", "5", "--frames", "4"}, {{"HUEWHIRL_PROBE_MESSAGE_AT", "1"}});
    ASSERT_EQ(0u, run.host.exitCode) << run.host.errors;
    std::vector<Call> body;
    for (const Call& call : run.calls)
        if (call.kind == "render" || call.kind == "message")
            body.push_back(call);
    ASSERT_EQ("render n; render n; message; render n; render n; render n; ", kinds(body));
    EXPECT_EQ(callsOfKind(run.calls, "init")[0]["thread"], body[2]["thread"]);
    // The pass that took the message drew nothing, so the next frame is frame 2 itself.
    Track demo = makeDemoTrack();
    expectFrameData(body[3], demo, offlinePosition(2, demo.sampleRate, 5), 1, 2);
}

TEST(HostProtocol, ConfigureRunsOnTheMainThreadWithoutInit)
{
    ProbeRun run = runProbe({"--config", "--module", "1"});
    EXPECT_EQ(0u, run.host.exitCode) << run.host.errors;
    EXPECT_EQ("header; getModule 0; getModule 1; getModule 2; config; ", kinds(run.calls));
    std::vector<Call> configs = callsOfKind(run.calls, "config");
    ASSERT_EQ(1u, configs.size());
    EXPECT_EQ("B", configs[0]["module"]);
    EXPECT_EQ(configs[0]["parentThread"], configs[0]["thread"]);
    EXPECT_EQ("1", configs[0]["instance"]);
}

TEST(HostProtocol, PlaysTheModuleChosen)
{
    ProbeRun run = runProbe({"--module", "1", "--offline", "--frames", "1"});
    EXPECT_EQ(0u, run.host.exitCode) << run.host.errors;
    ASSERT_EQ(1u, callsOfKind(run.calls, "init").size());
    EXPECT_EQ("B", callsOfKind(run.calls, "init")[0]["module"]);
    EXPECT_EQ("B", callsOfKind(run.calls, "quit")[0]["module"]);
}

TEST(HostErrors, ABadTrackGetsOneLineNamingTheFileAndTheReason)
{
    std::string folder = freshFolder("bad_tracks");
    Track good = {44100, 2, std::vector<int16_t>(2000, 100)};
    std::vector<uint8_t> wav = encodeWav(good);

    std::vector<uint8_t> compressed = wav;
    compressed[20] = 2;   // format tag: MS ADPCM
    std::vector<uint8_t> truncated(wav.begin(), wav.begin() + 1000);
    std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'};
    std::vector<uint8_t> hostile = wav;
    hostile[24] = hostile[25] = hostile[26] = hostile[27] = 0;   // sample rate 0
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        return writeFile(folder + name, std::string(bytes.begin(), bytes.end()));
    };
    ASSERT_TRUE(write("compressed.wav", compressed));
    ASSERT_TRUE(write("truncated.wav", truncated));
    ASSERT_TRUE(write("text.wav", text));
    ASSERT_TRUE(write("rate0.wav", hostile));

    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {folder + "missing.wav", "cannot open"},
        {folder + "compressed.wav", "MS ADPCM"},
        {folder + "truncated.wav", "truncated"},
        {folder + "text.wav", "not a WAV file"},
        {folder + "rate0.wav", "sample rate 0 Hz"},
    };
    for (const Case& c : cases) {
        ProbeRun run = runProbe({c.path});
        EXPECT_EQ(1u, run.host.exitCode) << c.path;
        std::vector<std::string> lines = linesOf(run.host.errors);
        ASSERT_EQ(1u, lines.size()) << c.path << ": " << run.host.errors;
        EXPECT_NE(std::string::npos, lines[0].find(c.path)) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find(c.reason)) << lines[0];
        EXPECT_EQ("", run.host.output) << c.path;
        EXPECT_TRUE(run.calls.empty()) << "the plug-in was loaded for " << c.path;
    }
    removeTempFolder(folder);
}

TEST(HostErrors, FramesThatCannotBeCapturedFailTheRun)
{
    // The probe's window is never shown: there is nothing to capture, and a stream with
    // frames missing would be out of step with the sound.
    std::string folder = freshFolder("no_capture");
    ProbeRun run = runProbe({"--offline", "--frames", "3", "--stream", folder + "frames.ppm"});
    EXPECT_EQ(1u, run.host.exitCode);
    EXPECT_NE(std::string::npos, run.host.errors.find("cannot capture frame 0")) << run.host.errors;
    EXPECT_NE(std::string::npos, run.host.errors.find("3 of 3 frames could not be captured")) << run.host.errors;
    EXPECT_EQ("", readFile(folder + "frames.ppm"));
    EXPECT_EQ(1u, callsOfKind(run.calls, "quit").size()) << kinds(run.calls);
    removeTempFolder(folder);
}

TEST(HostErrors, AVisThreadThatDoesNotEndEndsTheProcessWithTheCause)
{
    // quit never returns: the vis thread still holds what play() would free, so the player
    // must neither wait for ever nor go on to free it, but end with the cause, once the
    // bound after the frames' end (the stall timeout and ten seconds) has passed.
    ProbeRun run = runProbe({"--offline", "--frames", "3", "--stall-timeout", "1"},
                            {{"HUEWHIRL_PROBE_QUIT_HANGS", "1"}});
    EXPECT_EQ(1u, run.host.exitCode) << run.host.errors;
    EXPECT_EQ("vishost: the vis thread has not ended 11 s after the frames stopped\n",
              run.host.errors);
    EXPECT_EQ(1u, callsOfKind(run.calls, "quit").size()) << kinds(run.calls);
    EXPECT_EQ(std::string::npos, run.host.output.find("plug-in unloaded")) << run.host.output;
}

TEST(HostErrors, AMissingPluginOrModuleIsReported)
{
    HostRun missing = runHost({"--plugin", "Z:\\no\\such\\vis.dll", "--list"});
    EXPECT_EQ(1u, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.errors.find("Z:\\no\\such\\vis.dll: cannot load")) << missing.errors;

    ProbeRun noModule = runProbe({"--module", "2", "--offline"});
    EXPECT_EQ(1u, noModule.host.exitCode);
    EXPECT_NE(std::string::npos, noModule.host.errors.find("has no module 2")) << noModule.host.errors;
    EXPECT_TRUE(callsOfKind(noModule.calls, "init").empty());
}

}  // namespace

namespace {

// A player killed while it plays the frames before --first-frame, as a kill or a crash
// ends it, leaves the plug-in's settings at the size asked, not at the small window's size
// those frames are played in. The track comes through a pipe this test holds open: the
// player renders what it was given and then waits, mid-way, for more.
TEST(HostErrors, APlayerKilledBeforeTheFirstFrameLeavesTheSizeAsked)
{
    std::string folder = freshFolder("killed_warming"), log = folder + "probe.log";
    std::string dll = folder + "probe_vis.dll", ini = folder + "plugin.ini";
    const std::string asked = "[Probe module A]\r\nscreen_w=321\r\nscreen_h=239\r\n";
    ASSERT_TRUE(CopyFileA((programFolder() + "probe_vis.dll").c_str(), dll.c_str(), FALSE));
    ASSERT_TRUE(writeFile(ini, asked));

    // A WAV stream of unknown length (as a decoder writes to a pipe), one second of it sent.
    Track second = {44100, 2, std::vector<int16_t>(2 * 44100, 1000)};
    std::vector<uint8_t> bytes = encodeWav(second);
    for (size_t offset : {4, 40})
        memset(&bytes[offset], 0xFF, 4);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE reading, writing;
    ASSERT_TRUE(CreatePipe(&reading, &writing, &inherited, 1 << 20));
    SetHandleInformation(writing, HANDLE_FLAG_INHERIT, 0);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writing, bytes.data(), (DWORD)bytes.size(), &written, NULL));

    SetEnvironmentVariableA("HUEWHIRL_PROBE_LOG", log.c_str());
    StartedHost host = startHost({"--plugin", dll, "--offline", "--first-frame", "1000", "-"}, NULL, reading);
    SetEnvironmentVariableA("HUEWHIRL_PROBE_LOG", NULL);
    CloseHandle(reading);
    // The frames before the first have begun: init and its read of the settings are over.
    bool rendering = false;
    for (int wait = 0; wait < 600 && !rendering; ++wait) {
        rendering = !callsOfKind(parseLog(readFile(log)), "render").empty();
        if (!rendering)
            Sleep(50);
    }
    HostRun run = endHost(&host, true);
    CloseHandle(writing);
    ASSERT_TRUE(rendering) << run.output << run.errors;
    EXPECT_EQ(137u, run.exitCode) << "killed while it played: " << run.output << run.errors;
    EXPECT_EQ(std::string::npos, run.output.find("reached frame")) << run.output;
    EXPECT_EQ(asked, readFile(ini));
    removeTempFolder(folder);
}

}  // namespace
