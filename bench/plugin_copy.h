// Benchmarks meet the plug-in as the player does: a fresh copy of the built DLL, quiet
// music in its spectrum (all three quads on screen) and, when asked, its window open.
#pragma once

#include <stdio.h>

#include <string>

#include "tests/dll/test_host.h"

// On failure says why, for `program`, and returns false.
inline bool startPlugin(const char* program, HWND host, bool openWindow, LoadedPlugin* plugin)
{
    std::string folder;
    *plugin = loadPluginCopy(host, &folder);
    if (!plugin->module) {
        fprintf(stderr, "%s: cannot load %s\n", program, builtDllPath().c_str());
        return false;
    }
    setSampledBins(plugin->module, 1);
    if (openWindow && plugin->module->init(plugin->module) != 0) {
        fprintf(stderr, "%s: init failed\n", program);
        return false;
    }
    return true;
}
