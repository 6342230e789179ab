// vishost: a stand-in for the player. Loads a visualization plug-in and drives it the way
// the player does: enumeration without side effects, init, frames and quit on a vis thread
// of their own, configure from the main UI thread, and the library unloaded at the end.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/capture.h"
#include "host/demo_track.h"
#include "host/play_clock.h"
#include "host/vis_data.h"
#include "host/wav.h"
#include "plugin/vis.h"

namespace {

const char usage[] =
    "usage: vishost [options] [track.wav]\n"
    "Plays a PCM WAV file (or, without one, the built-in demo track) through a\n"
    "visualization plug-in, as the player would.\n"
    "  --plugin PATH      the plug-in DLL (default: vis_hwb3.dll beside vishost.exe)\n"
    "  --module N         which of its modules to use (default 0)\n"
    "  --list             list the plug-in's modules and stop\n"
    "  --config           run the module's configure command and stop\n"
    "  --offline          advance exactly one frame period per frame (deterministic)\n"
    "  --fps N            frame rate of the offline clock (default 25)\n"
    "  --frames N         stop after N frames\n"
    "  --capture FOLDER   write each presented frame as FOLDER\\frame_NNNNN.ppm\n"
    "  --save-track FILE  also write the track being played as a 16-bit WAV file\n";

struct Options {
    std::string pluginPath;
    std::string trackPath;       // empty: the demo track
    std::string captureFolder;   // empty: no capture
    std::string saveTrackPath;
    int32_t moduleIndex = 0;
    bool list = false;
    bool config = false;
    bool offline = false;
    int32_t framesPerSecond = 25;
    long maxFrames = -1;         // -1: the whole track
};

struct Plugin {
    HMODULE library;
    VisHeader* header;
    std::vector<VisModule*> modules;
};

// Everything the vis thread needs and reports back; the main thread reads the results
// only after the vis thread has ended.
struct Session {
    const Options* options;
    const Track* track;
    VisModule* module;
    int32_t initResult;
    bool quitCalled;
    long framesRendered;
    long framesCaptured;
    std::string ending;          // why the frame loop stopped
};

void fail(const std::string& message)
{
    fprintf(stderr, "vishost: %s\n", message.c_str());
}

std::string programFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::string systemErrorText(DWORD code)
{
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0,
                   text, sizeof text, NULL);
    std::string result = text;
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result.empty() ? "error " + std::to_string(code) : result;
}

bool parseNumber(const char* text, long lowest, long highest, long* value)
{
    char* end = NULL;
    long parsed = strtol(text, &end, 10);
    if (!*text || *end || parsed < lowest || parsed > highest)
        return false;
    *value = parsed;
    return true;
}

bool parseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        bool hasValue = i + 1 < argc;
        long number = 0;
        if (option == "--list") {
            options->list = true;
        } else if (option == "--config") {
            options->config = true;
        } else if (option == "--offline") {
            options->offline = true;
        } else if (option == "--plugin" && hasValue) {
            options->pluginPath = argv[++i];
        } else if (option == "--capture" && hasValue) {
            options->captureFolder = argv[++i];
        } else if (option == "--save-track" && hasValue) {
            options->saveTrackPath = argv[++i];
        } else if (option == "--module" && hasValue && parseNumber(argv[++i], 0, 1000, &number)) {
            options->moduleIndex = (int32_t)number;
        } else if (option == "--fps" && hasValue && parseNumber(argv[++i], 1, 1000, &number)) {
            options->framesPerSecond = (int32_t)number;
        } else if (option == "--frames" && hasValue && parseNumber(argv[++i], 0, 100000000, &number)) {
            options->maxFrames = number;
        } else if (option.size() > 1 && option[0] == '-') {
            fail("bad option or value: " + option);
            return false;
        } else if (options->trackPath.empty()) {
            options->trackPath = option;
        } else {
            fail("only one track can be played: " + option);
            return false;
        }
    }
    std::string& folder = options->captureFolder;
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    if (options->pluginPath.empty())
        options->pluginPath = programFolder() + "vis_hwb3.dll";
    return true;
}

// Enumerates as the player does: the header, then getModule(0), (1), ... until null.
// Loading and these calls are all that happens: no entry point is called here.
bool loadPlugin(const std::string& path, Plugin* plugin)
{
    typedef VisHeader* (*GetHeader)();
    plugin->library = LoadLibraryA(path.c_str());
    if (!plugin->library) {
        fail(path + ": cannot load: " + systemErrorText(GetLastError()));
        return false;
    }
    GetHeader getHeader = (GetHeader)(void*)GetProcAddress(plugin->library, "winampVisGetHeader");
    plugin->header = getHeader ? getHeader() : NULL;
    if (!plugin->header || !plugin->header->getModule) {
        fail(path + ": not a visualization plug-in (no winampVisGetHeader, or no header)");
        FreeLibrary(plugin->library);
        return false;
    }
    // A bound, so a plug-in that never answers null cannot keep the host here forever.
    for (int32_t index = 0; index < 1000; ++index) {
        VisModule* module = plugin->header->getModule(index);
        if (!module)
            break;
        plugin->modules.push_back(module);
    }
    return true;
}

const char* textOrNone(const char* text)
{
    return text ? text : "(no description)";
}

void listModules(const Plugin& plugin)
{
    printf("header version 0x%X: %s\n", (unsigned)plugin.header->version,
           textOrNone(plugin.header->description));
    for (size_t index = 0; index < plugin.modules.size(); ++index)
        printf("module %u: %s\n", (unsigned)index, textOrNone(plugin.modules[index]->description));
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// The player's main window, which owns the plug-in's windows and dialogs. It stays hidden.
HWND createMainWindow()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = mainWindowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "Huewhirl stand-in player";
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, windowClass.lpszClassName, "Huewhirl stand-in player",
                           WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 240, 120, NULL,
                           NULL, windowClass.hInstance, NULL);
}

// What the player writes into the module before any entry point is called.
void prepareModule(VisModule* module, const Plugin& plugin, HWND mainWindow, const Track& track)
{
    module->hostValue1 = track.sampleRate;   // sRate
    module->hostValue2 = track.channels;     // nCh
    module->parentWindow = mainWindow;
    module->dllInstance = plugin.library;
}

// The delay the plug-in asks for between frames, re-read every pass; hostile values are
// kept within reason.
DWORD frameDelay(const VisModule* module)
{
    int32_t delay = module->hostRequest2;
    return delay < 0 ? 0 : delay > 1000 ? 1000 : (DWORD)delay;
}

uint64_t elapsedMicroseconds(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (uint64_t)(now.QuadPart - start.QuadPart) * 1000000u / (uint64_t)frequency.QuadPart;
}

void captureFrame(Session* session, HWND* window)
{
    if (!*window || !IsWindow(*window))
        *window = findPluginWindow(GetCurrentThreadId());
    Picture picture;
    char name[32];
    snprintf(name, sizeof name, "\\frame_%05ld.ppm", session->framesRendered - 1);
    std::string path = session->options->captureFolder + name;
    if (*window && readClientPicture(*window, &picture) && writePpm(path, picture)) {
        ++session->framesCaptured;
    } else if (session->framesRendered - session->framesCaptured == 1) {
        fail("cannot capture frame " + std::to_string(session->framesRendered - 1) + " into " + path);
    }
}

// The vis thread's loop: one message per pass, otherwise one frame of fresh data.
void playFrames(Session* session)
{
    const Options& options = *session->options;
    const Track& track = *session->track;
    VisModule* module = session->module;
    HWND captureWindow = NULL;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);

    for (;;) {
        MSG message;
        if (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                session->ending = "the plug-in's window closed";
                return;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
            continue;
        }

        uint64_t position = options.offline
                                ? offlinePosition(session->framesRendered, track.sampleRate,
                                                  options.framesPerSecond)
                                : realTimePosition(elapsedMicroseconds(start), track.sampleRate);
        if (position >= frameCount(track)) {
            session->ending = "the track ended";
            break;
        }
        if (options.maxFrames >= 0 && session->framesRendered >= options.maxFrames) {
            session->ending = "the frame limit was reached";
            break;
        }

        writeSpectrum(track, (size_t)position, module->spectrumChannels, module->spectrum);
        writeWaveform(track, (size_t)position, module->waveformChannels, module->waveform);
        int32_t result = module->render(module);
        ++session->framesRendered;
        if (!options.captureFolder.empty())
            captureFrame(session, &captureWindow);
        if (result != 0) {
            session->ending = "render returned " + std::to_string(result);
            return;
        }
        Sleep(frameDelay(module));
    }

    // Playback is over: one more frame of silence, in the rows the plug-in asked for.
    for (int32_t row = 0; row < 2; ++row) {
        if (row < module->spectrumChannels)
            memset(module->spectrum[row], 0, rowBytes);
        if (row < module->waveformChannels)
            memset(module->waveform[row], 0, rowBytes);
    }
    module->render(module);
}

DWORD WINAPI visThread(void* parameter)
{
    Session* session = (Session*)parameter;
    VisModule* module = session->module;
    session->initResult = module->init(module);
    if (session->initResult != 0)
        return 0;   // the player unloads a plug-in whose init failed without calling quit
    playFrames(session);
    module->quit(module);
    session->quitCalled = true;
    return 0;
}

// Keeps the main UI thread answering its messages until the vis thread has ended.
void waitForThread(HANDLE thread)
{
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1)
            return;
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

bool loadTrack(const Options& options, Track* track)
{
    std::string reason;
    if (options.trackPath.empty()) {
        *track = makeDemoTrack();
    } else if (!readWavFile(options.trackPath, track, &reason)) {
        fail(options.trackPath + ": " + reason);
        return false;
    }
    if (!options.saveTrackPath.empty() && !writeWavFile(options.saveTrackPath, *track, &reason)) {
        fail(options.saveTrackPath + ": " + reason);
        return false;
    }
    return true;
}

int play(const Options& options, const Track& track, const Plugin& plugin, VisModule* module,
         HWND mainWindow)
{
    if (!module->init || !module->render || !module->quit) {
        fail(options.pluginPath + ": the module lacks an init, render or quit entry");
        return 1;
    }
    if (!options.captureFolder.empty())
        CreateDirectoryA(options.captureFolder.c_str(), NULL);
    printf("vishost: track %s: %d Hz, %d channels, %.2f s\n",
           options.trackPath.empty() ? "(demo)" : options.trackPath.c_str(), (int)track.sampleRate,
           (int)track.channels, (double)frameCount(track) / track.sampleRate);
    printf("vishost: clock %s\n", options.offline
                                      ? ("offline, " + std::to_string(options.framesPerSecond) +
                                         " frames per second").c_str()
                                      : "real time");
    fflush(stdout);

    prepareModule(module, plugin, mainWindow, track);
    Session session = {};
    session.options = &options;
    session.track = &track;
    session.module = module;
    HANDLE thread = CreateThread(NULL, 0, visThread, &session, 0, NULL);
    if (!thread) {
        fail("cannot start the vis thread: " + systemErrorText(GetLastError()));
        return 1;
    }
    waitForThread(thread);
    CloseHandle(thread);

    if (session.initResult != 0) {
        fail("init returned " + std::to_string(session.initResult) +
             "; the plug-in is unloaded without quit");
        return 1;
    }
    printf("vishost: %ld frames rendered; %s\n", session.framesRendered, session.ending.c_str());
    if (!options.captureFolder.empty())
        printf("vishost: %ld frames captured into %s\n", session.framesCaptured,
               options.captureFolder.c_str());
    if (session.quitCalled)
        printf("vishost: quit called on the vis thread\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Plain line ends: the output is read on Linux terminals and by scripts.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    Options options;
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(usage, stdout);
        return 0;
    }
    if (!parseOptions(argc, argv, &options)) {
        fputs(usage, stderr);
        return 2;
    }

    // A track that cannot be read is reported before the plug-in is even loaded.
    Track track;
    if (!options.list && !options.config && !loadTrack(options, &track))
        return 1;
    Plugin plugin = {};
    if (!loadPlugin(options.pluginPath, &plugin))
        return 1;
    int status = 0;
    if (options.list) {
        listModules(plugin);
    } else if (options.moduleIndex >= (int32_t)plugin.modules.size()) {
        fail(options.pluginPath + ": has no module " + std::to_string(options.moduleIndex));
        status = 1;
    } else {
        VisModule* module = plugin.modules[options.moduleIndex];
        printf("vishost: plug-in %s, module %d: %s\n", options.pluginPath.c_str(),
               (int)options.moduleIndex, textOrNone(module->description));
        fflush(stdout);
        HWND mainWindow = createMainWindow();
        if (options.config && !module->config) {
            fail(options.pluginPath + ": the module has no configure entry");
            status = 1;
        } else if (options.config) {
            // The player runs the configure command from its main UI thread.
            Track silence = {demoSampleRate, 2, {}};
            prepareModule(module, plugin, mainWindow, silence);
            module->config(module);
            printf("vishost: config returned\n");
        } else {
            status = play(options, track, plugin, module, mainWindow);
        }
        DestroyWindow(mainWindow);
    }
    FreeLibrary(plugin.library);
    if (status == 0 && !options.list)
        printf("vishost: plug-in unloaded\n");
    return status;
}
