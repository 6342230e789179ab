// The window's outer rectangle and the profile file that remembers it.
#pragma once

#include "plugin/vis.h"

struct WindowGeometry {
    int32_t x, y, width, height;   // outer rectangle, screen pixels
};

extern WindowGeometry windowGeometry;

void loadGeometry(VisModule* module);
void saveGeometry(VisModule* module);
