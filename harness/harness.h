// The harness: what the stand-in player, the DLL tests and the benchmarks do as a player
// does. Free of any test framework.
#pragma once

#include "harness/capture.h"
#include "harness/dialogs.h"
#include "harness/folders.h"
#include "harness/import_hook.h"
#include "harness/plugin_loader.h"
#include "harness/present_capture.h"
#include "harness/process_memory.h"
#include "harness/text_files.h"
