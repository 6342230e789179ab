// File names are UTF-8 throughout the player and the harness, whatever the system's ANSI
// code page: on Windows they become UTF-16 only here, at the wide calls that open files,
// so a name outside that code page reaches the file system whole. Platform-free.
#pragma once

#include <stdio.h>

#include <string>

// fopen for a UTF-8 name (_wfopen on Windows).
FILE* openFile(const std::string& path, const char* mode);

#ifdef _WIN32
// UTF-8 to UTF-16 and back; a sequence that is not valid becomes U+FFFD, as the system's
// own conversion has it.
std::wstring wideText(const std::string& utf8);
std::string utf8Text(const std::wstring& wide);
#endif
