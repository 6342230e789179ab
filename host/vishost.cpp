// vishost: a stand-in for the player. Loads a visualization plug-in and drives it the way
// the player does: enumeration without side effects, init, frames and quit on a vis thread
// of their own, configure from the main UI thread, and the library unloaded at the end.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "harness/file_names.h"
#include "harness/plugin_loader.h"
#include "host/demo_track.h"
#include "host/options.h"
#include "host/playback.h"
#include "host/wav.h"
#include "plugin/vis.h"

namespace {

struct Plugin {
    HMODULE library;
    VisHeader* header;
    std::vector<VisModule*> modules;
};

// Enumerates as the player does: the header, then getModule(0), (1), ... until null.
// Loading and these calls are all that happens: no entry point is called here.
bool enumeratePlugin(const std::string& path, Plugin* plugin)
{
    plugin->library = LoadLibraryW(wideText(path).c_str());
    if (!plugin->library) {
        fail(path + ": cannot load: " + systemErrorText(GetLastError()));
        return false;
    }
    plugin->header = visHeaderOf(plugin->library);
    if (!plugin->header) {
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

// Ctrl-C (or the console closing) while a track plays ends it as closing the window does:
// the sound stops at once, the plug-in quits and is unloaded. At any other moment the
// system's own handling ends the program.
BOOL WINAPI onConsoleControl(DWORD kind)
{
    return (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT || kind == CTRL_CLOSE_EVENT) &&
           stopPlaying();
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

// Standard input read straight from its handle, without the C runtime's buffer and lock: a
// read of a decoder that sends nothing may never return, and the process must still be
// able to end around it.
ByteReader standardInput()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return [input](uint8_t* buffer, size_t size, std::string* error) -> size_t {
        DWORD got = 0;
        if (ReadFile(input, buffer, (DWORD)size, &got, NULL))
            return got;
        DWORD code = GetLastError();
        if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF)
            *error = "cannot read: " + systemErrorText(code);
        return 0;   // a pipe whose writer has closed: the end
    };
}

// Opens the track to be read as it plays. A track to be saved is written whole first,
// then played from the saved file (a stream can be read only once).
bool openTrack(const Options& options, std::shared_ptr<TrackReader>* track)
{
    std::string reason;
    std::string name = options.trackPath == "-" ? "standard input" : options.trackPath;
    track->reset(new TrackReader);
    if (options.trackPath.empty())
        (*track)->openTrack(makeDemoTrack());
    else if (options.trackPath == "-" ? !(*track)->openReader(standardInput(), &reason)
                                      : !(*track)->openFile(options.trackPath, anySize, &reason)) {
        fail(name + ": " + reason);
        return false;
    }
    if (options.saveTrackPath.empty())
        return true;
    bool readerFailed;
    if (!writeWavFile(options.saveTrackPath, track->get(), &reason, &readerFailed)) {
        fail((readerFailed ? name : options.saveTrackPath) + ": " + reason);
        return false;
    }
    track->reset(new TrackReader);
    if (!(*track)->openFile(options.saveTrackPath, anySize, &reason)) {
        fail(options.saveTrackPath + ": " + reason);
        return false;
    }
    return true;
}

// Runs the chosen module: its configure command from the main UI thread, or playback.
int runModule(const Options& options, const Plugin& plugin,
              const std::shared_ptr<TrackReader>& track, FILE* report)
{
    if (options.moduleIndex >= (int32_t)plugin.modules.size()) {
        fail(options.pluginPath + ": has no module " + std::to_string(options.moduleIndex));
        return 1;
    }
    VisModule* module = plugin.modules[options.moduleIndex];
    fprintf(report, "vishost: plug-in %s, module %d: %s\n", options.pluginPath.c_str(),
            (int)options.moduleIndex, textOrNone(module->description));
    fflush(report);
    if (options.config && !module->config) {
        fail(options.pluginPath + ": the module has no configure entry");
        return 1;
    }
    HWND mainWindow = createHostWindow("Huewhirl stand-in player");
    int status = 0;
    if (options.config) {
        Track silence = {demoSampleRate, 2, {}};
        prepareModule(module, plugin.library, mainWindow, silence);
        module->config(module);
        fprintf(report, "vishost: config returned\n");
    } else {
        status = play(options, track, plugin.library, module, mainWindow, report);
    }
    DestroyWindow(mainWindow);
    return status;
}

}  // namespace

int runPlayer(const std::vector<std::string>& arguments)
{
    // Plain line ends and untouched bytes: the output is read on Linux terminals, by
    // scripts and, for frames and tracks, by encoders.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    Options options;
    std::string error;
    if (!parseOptions(arguments, &options, &error)) {
        fail(error);
        fputs(usage, stderr);
        return 2;
    }
    if (options.help) {
        fputs(usage, stdout);
        return 0;
    }
    if (options.pluginPath.empty())
        options.pluginPath = programFolder() + "vis_hwb3.dll";
    FILE* report = reportsOnStandardError(options) ? stderr : stdout;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);

    // A track that cannot be read is reported before the plug-in is even loaded.
    // Shared: a reader thread of the live clock's may hold it past the run.
    std::shared_ptr<TrackReader> track;
    if (!options.list && !options.config && !openTrack(options, &track))
        return 1;
    Plugin plugin = {};
    if (!enumeratePlugin(options.pluginPath, &plugin))
        return 1;
    int status = 0;
    if (options.list)
        listModules(plugin);
    else
        status = runModule(options, plugin, track, report);
    FreeLibrary(plugin.library);
    if ((status == 0 || status == 130) && !options.list)
        fprintf(report, "vishost: plug-in unloaded\n");
    if (frameStreamLeftToWriter()) {
        fflush(report);   // never the stream: with frames on standard output it is standard error
        TerminateProcess(GetCurrentProcess(), (UINT)status);
    }
    return status;
}

// The arguments after the program's name, as UTF-8: the ANSI argv would turn every name
// outside the system's code page into question marks.
std::vector<std::string> commandLineArguments()
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide && i < count; ++i)
        arguments.push_back(utf8Text(wide[i]));
    LocalFree(wide);
    return arguments;
}

int main()
{
    // What the player holds does not grow with the track, but a machine can still run out.
    try {
        return runPlayer(commandLineArguments());
    } catch (const std::bad_alloc&) {
        fail("not enough memory");
        return 1;
    }
}
