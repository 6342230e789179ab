// Window capture lives in the harness; this name stays while host files still include it.
#pragma once

#include "harness/capture.h"
