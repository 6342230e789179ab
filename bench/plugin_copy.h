// Benchmarks meet the plug-in as the player does: a host window, a fresh copy of the built
// DLL, quiet music in its spectrum (all three quads on screen) and, when asked, its window
// open. The window and the copy's folder go when the BenchPlugin does.
#pragma once

#include <stdio.h>

#include "harness/harness.h"

struct BenchPlugin {
    BenchPlugin() : host(createHostWindow("Huewhirl benchmark host")), copy(host) {}
    ~BenchPlugin() { DestroyWindow(host); }
    BenchPlugin(const BenchPlugin&) = delete;
    BenchPlugin& operator=(const BenchPlugin&) = delete;

    // The module ready for frames; on failure says why, for `program`, and returns null.
    VisModule* start(const char* program, bool openWindow)
    {
        VisModule* module = copy.plugin.module;
        if (!module) {
            fprintf(stderr, "%s: cannot load %s\n", program, builtDllPath().c_str());
            return NULL;
        }
        setSampledBins(module, 1);
        if (openWindow && module->init(module) != 0) {
            fprintf(stderr, "%s: init failed\n", program);
            return NULL;
        }
        return module;
    }

    HWND host;
    PluginCopy copy;
};
