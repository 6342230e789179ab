// The plug-in met as the player meets it: the built DLL found beside the running program,
// loaded with its module filled in, a hidden window of the player's own as its parent, and
// fresh copies of the DLL in folders of their own, so each copy starts from the DLL's
// initial state and its settings file lands beside it.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "plugin/vis.h"

// The folder of the running program, with a trailing backslash.
std::string programFolder();

// The built vis_hwb3.dll beside the running program.
std::string builtDllPath();

typedef VisHeader* (*GetHeaderFunction)();

// The header a loaded library's winampVisGetHeader returns; null when it has no such
// export, when the export returns none, or when the header has no getModule.
VisHeader* visHeaderOf(HMODULE library);

struct LoadedPlugin {
    HMODULE library;
    VisHeader* header;
    VisModule* module;
};

// Reads the header of a loaded library and fills module 0 as the host does, with
// hostWindow as its parent. The module is null when the library is not a plug-in.
LoadedPlugin pluginFromLibrary(HMODULE library, HWND hostWindow);

// Loads a plug-in DLL and fills its module as the host does, with hostWindow as parent.
LoadedPlugin loadPlugin(const std::string& path, HWND hostWindow);

// Copies the built DLL into a fresh temporary folder and loads it from there as a host
// does, so its settings file lands beside it; the folder is returned in *folder (empty
// when none could be made).
LoadedPlugin loadPluginCopy(HWND hostWindow, std::string* folder);

// Undoes loadPluginCopy: frees the library, lets go of the cached settings file and removes
// the folder with everything in it.
void unloadPluginCopy(LoadedPlugin* plugin, const std::string& folder);

// Replaces a settings file behind the profile functions' back. They cache a file they have
// used and reread it only when its time stamp changes, which a quick rewrite may not do;
// the documented flush call drops that cache first. False when the file cannot be written.
bool writeSettingsFile(const std::string& path, const std::string& text);

// A plug-in copy that is unloaded and removed when it goes out of scope.
struct PluginCopy {
    explicit PluginCopy(HWND hostWindow) { plugin = loadPluginCopy(hostWindow, &folder); }
    ~PluginCopy() { unloadPluginCopy(&plugin, folder); }
    PluginCopy(const PluginCopy&) = delete;
    PluginCopy& operator=(const PluginCopy&) = delete;

    LoadedPlugin plugin;
    std::string folder;
};

// Writes a spectrum into the module as the host does before a frame: every sampled bin at
// one value (1 is quiet music with all three quads on screen).
void setSampledBins(VisModule* module, uint8_t value);

// A hidden top-level window standing in for the player's main window, which owns the
// plug-in's windows and dialogs; `name` is its class name and caption.
HWND createHostWindow(const char* name);

// Removes every message waiting for this thread (a destroyed plug-in window leaves WM_QUIT).
// Returns true when one of them was WM_QUIT, with its exit code in *exitCode.
bool drainMessages(WPARAM* exitCode);

// Reads a little-endian 32-bit value at a byte offset of a record.
uint32_t readUint32(const void* record, size_t offset);
