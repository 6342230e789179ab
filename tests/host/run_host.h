// Runs the built vishost.exe as a separate process and collects what it printed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "harness/harness.h"   // programFolder, folders, readFile, fileExists, linesOf

struct HostRun {
    DWORD exitCode;
    std::string output;   // standard output
    std::string errors;   // standard error
};

// A new empty folder for one test, with a trailing backslash; removeTempFolder removes it.
std::string freshFolder(const std::string& name);

// Starts vishost.exe with these arguments (each quoted) and waits for it to end. Given a
// handle, its standard output goes there instead (the handle stays the caller's), and
// `output` stays empty; given an input handle, it reads its standard input from there.
HostRun runHost(const std::vector<std::string>& arguments, HANDLE standardOutput = NULL,
                HANDLE standardInput = NULL);
