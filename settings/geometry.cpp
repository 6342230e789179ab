#include "settings/geometry.h"

WindowGeometry windowGeometry = {50, 50, 320, 240};

void loadGeometry(VisModule*) {}
void saveGeometry(VisModule*) {}
