// What a test program needs to meet the plug-in as a host does: the built DLL loaded from
// beside the program, its records, and a window of the host's own to own the plug-in's.
#pragma once

#include <windows.h>
#include <stdint.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/vis.h"

// The folder of the running test program, with a trailing backslash.
std::string programFolder();

// The built vis_hwb3.dll beside the test programs.
std::string builtDllPath();

typedef VisHeader* (*GetHeaderFunction)();

struct LoadedPlugin {
    HMODULE library;
    VisHeader* header;
    VisModule* module;
};

// Writes a spectrum into the module as the host does before a frame: every sampled bin at
// one value (1 is quiet music with all three quads on screen).
void setSampledBins(VisModule* module, uint8_t value);

// Loads a plug-in DLL and fills its module as the host does, with hostWindow as parent.
LoadedPlugin loadPlugin(const std::string& path, HWND hostWindow);

// A plain top-level window standing in for the player's main window.
HWND createHostWindow();

// Reads a little-endian 32-bit value at a byte offset of a record.
uint32_t readUint32(const void* record, size_t offset);

// The top-level window of a class (and caption, unless null) that `thread` created. Test
// programs running side by side share one Wine desktop, with each other's windows on it.
HWND findThreadWindow(const char* className, const char* caption, DWORD thread);

// Polls for a visible dialog (class "#32770") with this caption shown by `thread`.
HWND waitForDialog(const char* caption, DWORD thread, DWORD timeoutMs);

// Reads the text of a message box found by waitForDialog.
std::string messageBoxText(HWND box);

// Watches for message boxes with a caption from a second thread while the test thread is
// blocked in one: records the first box's text, owner and icon, and answers every box with
// OK until none appears for timeoutMs.
struct BoxWatcher {
    BoxWatcher(const char* caption, DWORD timeoutMs) : caption(caption), timeoutMs(timeoutMs) {}
    void start();    // watches for boxes shown by the calling thread
    void finish();   // waits for the watching thread to end

    const char* caption;
    DWORD timeoutMs;
    int seen = 0;
    std::string text;
    HWND owner = NULL;
    bool hasIcon = false;
    DWORD watchedThread = 0;
    HANDLE thread = NULL;
};

// What a window presents, read back through GDI: 0x00RRGGBB per pixel, top row first.
struct ClientPixels {
    int width, height;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};
ClientPixels captureClient(HWND window);

// The process's private bytes: what leaks grow.
size_t privateBytes();

// Makes a fresh empty folder under the system's temporary folder; trailing backslash.
std::string makeTempFolder(const char* prefix);

// Copies the built DLL into a fresh temporary folder and loads it from there as a host
// does, so its settings file lands beside it; the folder is returned in *folder.
LoadedPlugin loadPluginCopy(HWND hostWindow, std::string* folder);

// Removes every message waiting for this thread (a destroyed plug-in window leaves WM_QUIT).
// Returns true when one of them was WM_QUIT, with its exit code in *exitCode.
bool drainMessages(WPARAM* exitCode);

// Reads a whole file as text; empty when it does not exist.
std::string readFile(const std::string& path);

bool fileExists(const std::string& path);

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// The plug-in met as a host meets it: a host window of its own and a fresh copy of the DLL
// in a temporary folder of its own, so each test starts from the DLL's initial state and
// its settings file lands in that folder; both are removed afterwards.
class PluginTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The plug-in's window opened by this thread.
    HWND visWindow();

    HWND host = NULL;
    LoadedPlugin plugin = {};
    std::string folder;
    std::string ini;   // the settings file beside the copy
};
