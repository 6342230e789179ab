// The GoogleTest fixture for programs that meet the plug-in as a host does. Everything a
// player does comes from the harness, re-exported here for the tests.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "harness/harness.h"

// The tests' own host window: a class and caption of their own, so that no search for the
// stand-in player's window can take it for that one.
inline HWND createHostWindow()
{
    return createHostWindow("Huewhirl test host");
}

// Whether the plug-in's window class is registered for this library.
inline bool visClassRegistered(HMODULE library)
{
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    return GetClassInfoExA(library, "Huewhirl Build 3", &windowClass) != 0;
}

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

// The plug-in started as a host starts it: init in SetUp, and quit in TearDown unless the
// test has stopped it itself (and cleared `window` to say so).
class StartedPluginTest : public PluginTest {
protected:
    void SetUp() override;
    void TearDown() override;

    HWND window = NULL;   // the plug-in's window
};
