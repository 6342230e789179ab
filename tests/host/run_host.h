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

// A vishost.exe started by startHost, until endHost.
struct StartedHost {
    PROCESS_INFORMATION process;   // zero when it did not start
    std::string folder, command;   // where its output goes; its command line
};

// Starts vishost.exe as runHost does, without waiting for it.
StartedHost startHost(const std::vector<std::string>& arguments, HANDLE standardOutput = NULL,
                      HANDLE standardInput = NULL);

// Waits for it to end (after TerminateProcess, as a kill or a crash ends it, when `kill`)
// and collects what it printed.
HostRun endHost(StartedHost* host, bool kill = false);

// Starts vishost.exe with these arguments (each quoted) and waits for it to end. Given a
// handle, its standard output goes there instead (the handle stays the caller's), and
// `output` stays empty; given an input handle, it reads its standard input from there.
HostRun runHost(const std::vector<std::string>& arguments, HANDLE standardOutput = NULL,
                HANDLE standardInput = NULL);
