// The records the host reads and writes: their layout is the host's and is fixed to the byte.
#pragma once

#include <windows.h>
#include <stdint.h>

struct VisModule;

struct VisHeader {
    int32_t version;                      // 0x101
    const char* description;              // shared with VisModule::description
    VisModule* (*getModule)(int32_t index);
};

enum { spectrumBins = 576 };

struct VisModule {
    const char* description;              // window title and settings section
    HWND parentWindow;                    // written by the host before any entry point
    HINSTANCE dllInstance;                // written by the host before any entry point
    int32_t hostValue1;
    int32_t hostValue2;
    int32_t hostRequest1;                 // read by the host
    int32_t hostRequest2;                 // read by the host
    int32_t spectrumChannels;             // read by the host
    int32_t waveformChannels;             // read by the host
    uint8_t spectrum[2][spectrumBins];    // written by the host before each render
    uint8_t waveform[2][spectrumBins];
    void (*config)(VisModule* module);
    int32_t (*init)(VisModule* module);
    int32_t (*render)(VisModule* module);
    void (*quit)(VisModule* module);
    void* userData;
};

#if defined(_WIN32) && !defined(_WIN64)
#include <stddef.h>
static_assert(sizeof(VisHeader) == 12, "VisHeader is 12 bytes");
static_assert(offsetof(VisHeader, version) == 0, "version");
static_assert(offsetof(VisHeader, description) == 4, "description");
static_assert(offsetof(VisHeader, getModule) == 8, "getModule");

static_assert(sizeof(VisModule) == 2360, "VisModule is 2360 bytes");
static_assert(offsetof(VisModule, description) == 0, "description");
static_assert(offsetof(VisModule, parentWindow) == 4, "parentWindow");
static_assert(offsetof(VisModule, dllInstance) == 8, "dllInstance");
static_assert(offsetof(VisModule, hostValue1) == 12, "hostValue1");
static_assert(offsetof(VisModule, hostValue2) == 16, "hostValue2");
static_assert(offsetof(VisModule, hostRequest1) == 20, "hostRequest1");
static_assert(offsetof(VisModule, hostRequest2) == 24, "hostRequest2");
static_assert(offsetof(VisModule, spectrumChannels) == 28, "spectrumChannels");
static_assert(offsetof(VisModule, waveformChannels) == 32, "waveformChannels");
static_assert(offsetof(VisModule, spectrum) == 36, "spectrum");
static_assert(offsetof(VisModule, waveform) == 1188, "waveform");
static_assert(offsetof(VisModule, config) == 2340, "config");
static_assert(offsetof(VisModule, init) == 2344, "init");
static_assert(offsetof(VisModule, render) == 2348, "render");
static_assert(offsetof(VisModule, quit) == 2352, "quit");
static_assert(offsetof(VisModule, userData) == 2356, "userData");
#endif
