// The PPM code lives in the harness; this name stays while host files still include it.
#pragma once

#include "harness/ppm.h"
