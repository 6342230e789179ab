// Temporary folders of the running program's own, and what is in them.
#pragma once

#include <string>

bool fileExists(const std::string& path);

// Makes a fresh empty folder under the system's temporary folder; trailing backslash.
// Empty when none can be made.
std::string makeTempFolder(const char* prefix);

// Copies the built DLL into a folder under its own name; returns the copy's path, or empty
// when the folder is empty or the copy fails.
std::string copyBuiltDll(const std::string& folder);

// Removes a folder made by makeTempFolder with everything in it. Refuses, and returns false,
// for a path outside the system's temporary folder or one that is that folder itself.
bool removeTempFolder(const std::string& folder);
