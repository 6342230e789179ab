// Replaces a function that one loaded module imports, in that module's import table only,
// while every other call stays real: for the tests, what no test display can make the
// system do (a driver that needs a palette, a rendering context that cannot be made); for
// the stand-in player, a look at each frame as the plug-in presents it. The file on disk
// is never changed.
#pragma once

#include <windows.h>

// Points `module`'s import of `function` from `dllName` at `replacement` and returns what
// it pointed at before; null, with nothing changed, when the module does not import it.
void* replaceImport(HMODULE module, const char* dllName, const char* function, void* replacement);
