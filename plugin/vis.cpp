// The host-facing boundary: the one header, the one module and the exported entry.
#include "plugin/vis.h"

#include "about/about.h"
#include "window/window.h"

static const char description[] = "Huewhirl Build 3";

static VisModule* getModule(int32_t index);

static VisHeader header = {
    0x101,          // version the host expects
    description,
    getModule,
};

static VisModule module = {
    description,    // the same text object as the header's
    0,              // parentWindow: the host's
    0,              // dllInstance: the host's
    0, 0,           // hostValue1, hostValue2: the host's
    25, 25,         // hostRequest1, hostRequest2
    1,              // spectrumChannels: one channel is enough
    0,              // waveformChannels: no waveform used
    {},             // spectrum
    {},             // waveform
    showAbout,      // config
    initWindow,     // init
    renderFrame,    // render
    quitWindow,     // quit
    0,              // userData
};

static VisModule* getModule(int32_t index)
{
    return index == 0 ? &module : 0;
}

// Exported by name and ordinal through vis_hwb3.def; the CRT's own DllMain answers the
// load and unload notifications, so loading runs none of the plug-in's code.
extern "C" VisHeader* winampVisGetHeader(void)
{
    return &header;
}
