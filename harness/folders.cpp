// Temporary folders: made fresh, filled with a copy of the DLL, removed with what they hold.
#include "harness/folders.h"

#include <windows.h>
#include <stdio.h>

#include "harness/file_names.h"
#include "harness/plugin_loader.h"

// Makes, fills and removes folders under the system's temporary path, holding names as UTF-8 and
// widening them at the system calls. Creation and removal both start from tempBase, so a folder is
// checked against the base it was made under. Folder paths keep their trailing backslash because
// names are appended to them directly.
bool fileExists(const std::string& path)
{
    return GetFileAttributesW(wideText(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

static std::string tempBase()
{
    wchar_t base[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, base);
    // When the buffer is too small, the call returns the size needed and no usable path.
    return length > 0 && length < MAX_PATH ? utf8Text(std::wstring(base, length)) : std::string();
}

std::string makeTempFolder(const char* prefix)
{
    std::string base = tempBase();
    if (base.empty())
        return "";
    // Tick count and process id only choose a starting number; CreateDirectoryW fails on a taken
    // name, and the next number is tried.
    for (unsigned attempt = GetTickCount() ^ GetCurrentProcessId();; ++attempt) {
        char folder[MAX_PATH];
        snprintf(folder, sizeof folder, "%s%s%08x\\", base.c_str(), prefix, attempt);
        if (CreateDirectoryW(wideText(folder).c_str(), NULL))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return "";
    }
}

std::string copyBuiltDll(const std::string& folder)
{
    std::string copy = folder + "vis_hwb3.dll";
    if (folder.empty() || !CopyFileW(wideText(builtDllPath()).c_str(), wideText(copy).c_str(), FALSE))
        return "";
    return copy;
}

// Removes what a folder holds, then the folder; the path ends with a backslash.
static void removeTree(const std::string& folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wideText(folder + "*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = utf8Text(entry.cFileName);
            // Following these entries would recurse without end or climb to the parent.
            if (name == "." || name == "..")
                continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(folder + name + "\\");
            else
                DeleteFileW(wideText(folder + name).c_str());
        } while (FindNextFileW(search, &entry));
        // An open search handle would keep the folder from being removed.
        FindClose(search);
    }
    RemoveDirectoryW(wideText(folder).c_str());
}

bool removeTempFolder(const std::string& folder)
{
    std::string base = tempBase();
    // With base "C:\T\" (5 characters), "C:\T\a\" has 7 and passes, while the base itself is
    // refused.
    bool inside = !base.empty() && folder.size() > base.size() + 1 && folder.back() == '\\' &&
                  lstrcmpiA(folder.substr(0, base.size()).c_str(), base.c_str()) == 0 &&
                  folder.find("..") == std::string::npos;
    if (!inside)
        return false;
    removeTree(folder);
    return !fileExists(folder);
}
