/*
 * Runs vishost.exe as a child process whose standard output and error go to files in a fresh
 * temporary folder. startHost builds the quoted command line, hands the child inheritable handles
 * and returns without waiting. endHost waits for the process, reads the files back and then
 * removes the folder, so each started host needs one endHost, even if it failed to start.
 */
#include "tests/host/run_host.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "harness/file_names.h"

std::string freshFolder(const std::string& name)
{
    return makeTempFolder(("huewhirl_" + name + "_").c_str());
}

// The TRUE in the attributes makes the handle inheritable, without which the child could not write
// through it.
static HANDLE inheritableFile(const std::string& path)
{
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, NULL, TRUE};
    return CreateFileW(wideText(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

// Quotes one argument the way the C runtime splits a command line: backslashes are
// doubled only where they come before a quote, and so before the closing one.
static std::string quoted(const std::string& argument)
{
    std::string result = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A run of backslashes before a quote is doubled, plus one to escape the quote: one
        // backslash and a quote become three backslashes and a quote. Before any other character
        // the run is kept as it is.
        result.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        result += c;
    }
    // An argument ending in a backslash, such as a folder, gets two here, so the closing quote is
    // not taken as escaped.
    result.append(2 * backslashes, '\\');
    return result + "\"";
}

StartedHost startHost(const std::vector<std::string>& arguments, HANDLE standardOutput,
                      HANDLE standardInput)
{
    StartedHost host = {};
    host.folder = freshFolder("run");
    std::string outputPath = host.folder + "stdout.txt", errorsPath = host.folder + "stderr.txt";
    host.command = "\"" + programFolder() + "vishost.exe\"";
    for (const std::string& argument : arguments)
        host.command += " " + quoted(argument);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE given = NULL, input = NULL;
    // An inheritable duplicate goes to the child, so the caller's handle need not be inheritable
    // and stays open.
    if (standardOutput)
        DuplicateHandle(GetCurrentProcess(), standardOutput, GetCurrentProcess(), &given, 0,
                        TRUE, DUPLICATE_SAME_ACCESS);
    if (standardInput && DuplicateHandle(GetCurrentProcess(), standardInput, GetCurrentProcess(),
                                         &input, 0, TRUE, DUPLICATE_SAME_ACCESS))
        startup.hStdInput = input;
    startup.hStdOutput = standardOutput ? given : inheritableFile(outputPath);
    startup.hStdError = inheritableFile(errorsPath);
    // Wide, as the player reads it: names outside the ANSI code page arrive whole.
    std::wstring wide = wideText(host.command);
    // CreateProcessW may write into its command line, so it gets a mutable, zero-terminated copy.
    std::vector<wchar_t> line(wide.begin(), wide.end());
    line.push_back(0);
    bool started = CreateProcessW(NULL, line.data(), NULL, NULL, TRUE, 0, NULL, NULL, &startup,
                                  &host.process) != 0;
    // The child holds its own copies by now; if this one stayed open on a pipe, the reader would
    // never see its end.
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    if (input)
        CloseHandle(input);
    EXPECT_TRUE(started) << host.command;
    if (!started)
        host.process = PROCESS_INFORMATION();
    return host;
}

HostRun endHost(StartedHost* host, bool kill)
{
    // This exit code remains if the host never started.
    HostRun run = {~0u, "", ""};
    if (host->process.hProcess) {
        if (kill)
            TerminateProcess(host->process.hProcess, 137);
        // A generous bound: a hung host fails the test instead of blocking the run.
        if (WaitForSingleObject(host->process.hProcess, 120000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "vishost did not end: " << host->command;
            TerminateProcess(host->process.hProcess, 99);
            WaitForSingleObject(host->process.hProcess, 5000);
        }
        GetExitCodeProcess(host->process.hProcess, &run.exitCode);
        CloseHandle(host->process.hThread);
        CloseHandle(host->process.hProcess);
        // Cleared so that the closed handles are not used again.
        host->process = PROCESS_INFORMATION();
    }
    run.output = readFile(host->folder + "stdout.txt");
    run.errors = readFile(host->folder + "stderr.txt");
    removeTempFolder(host->folder);
    return run;
}

HostRun runHost(const std::vector<std::string>& arguments, HANDLE standardOutput,
                HANDLE standardInput)
{
    StartedHost host = startHost(arguments, standardOutput, standardInput);
    return endHost(&host);
}
