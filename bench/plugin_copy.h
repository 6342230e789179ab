// Benchmarks meet the plug-in as the player does: a fresh copy of the built DLL, quiet
// music in its spectrum (all three quads on screen) and, when asked, its window open. The
// copy's folder goes when the PluginCopy does.
#pragma once

#include <stdio.h>

#include "harness/harness.h"

// On failure says why, for `program`, and returns false.
inline bool startPlugin(const char* program, bool openWindow, const PluginCopy& copy)
{
    VisModule* module = copy.plugin.module;
    if (!module) {
        fprintf(stderr, "%s: cannot load %s\n", program, builtDllPath().c_str());
        return false;
    }
    setSampledBins(module, 1);
    if (openWindow && module->init(module) != 0) {
        fprintf(stderr, "%s: init failed\n", program);
        return false;
    }
    return true;
}
