// The window's outer rectangle and the profile file that remembers it.
#pragma once

#include "plugin/vis.h"

struct WindowGeometry {
    int32_t x, y, width, height;   // outer rectangle, screen pixels
};

extern WindowGeometry windowGeometry;

void loadGeometry(VisModule* module);
void saveGeometry(VisModule* module);

// Fills a buffer of iniPathSize characters with the path of "plugin.ini" beside the
// library. Returns false, with the buffer emptied, when no such path fits the buffer; the
// geometry is then neither read nor written.
bool iniPath(VisModule* module, char* buffer);
