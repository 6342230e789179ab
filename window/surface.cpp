#include "window/surface.h"

DrawingSurface drawingSurface;

bool createSurface(HWND) { return true; }
void releaseSurface() {}
