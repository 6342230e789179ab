// The settings file's path, made from the library's own file name. Platform-free, so the
// overflow guard is tested natively.
#pragma once

enum { iniPathSize = 260 };   // the platform's path limit, terminating NUL included

// Turns the library path held in a buffer of iniPathSize characters into the path of
// "plugin.ini" in the same folder: everything up to and including the last backslash
// stays, and a path without one gives the bare file name. Returns false, with the buffer
// emptied, when the result would not fit or the input holds no terminating NUL.
bool iniPathFromLibraryPath(char* path);
