// The settings path made from the library's file name, including the overflow guard.
#include "settings/ini_path.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// The path buffer with a guard zone behind it, so a write past its end is seen.
struct GuardedPath {
    enum { guardSize = 64, guardByte = 0x5A };
    char bytes[iniPathSize + guardSize];

    explicit GuardedPath(const std::string& libraryPath)
    {
        memset(bytes, guardByte, sizeof bytes);
        memcpy(bytes, libraryPath.data(), libraryPath.size());
        if (libraryPath.size() < iniPathSize)
            bytes[libraryPath.size()] = '\0';
    }
    bool guardIntact() const
    {
        for (size_t i = iniPathSize; i < sizeof bytes; ++i)
            if ((unsigned char)bytes[i] != guardByte)
                return false;
        return true;
    }
};

// A folder path of exactly this many characters, trailing backslash included.
std::string folderOfLength(size_t length)
{
    std::string folder = "C:\\";
    while (folder.size() < length - 1)
        folder += folder.size() % 40 == 39 ? '\\' : 'd';
    return folder + "\\";
}

TEST(IniPath, ReplacesTheLibraryFileNameWithPluginIni)
{
    struct Case {
        const char* library;
        const char* settings;
    } cases[] = {
        {"C:\\Plugins\\vis_hwb3.dll", "C:\\Plugins\\plugin.ini"},
        {"C:\\vis_hwb3.dll", "C:\\plugin.ini"},
        {"\\\\server\\share\\Winamp Plugins\\vis_hwb3.dll",
         "\\\\server\\share\\Winamp Plugins\\plugin.ini"},
        {"C:\\Program Files\\Player.v5\\Plugins\\VIS_HWB3.DLL",
         "C:\\Program Files\\Player.v5\\Plugins\\plugin.ini"},
        {"C:\\Plugins\\", "C:\\Plugins\\plugin.ini"},
        {"C:\\Plugins\\a-much-longer-library-name-than-the-settings-file.dll",
         "C:\\Plugins\\plugin.ini"},
        // No backslash at all: the bare name, which the profile functions place themselves.
        {"vis_hwb3.dll", "plugin.ini"},
        {"C:vis_hwb3.dll", "plugin.ini"},
        {"", "plugin.ini"},
    };
    for (const Case& c : cases) {
        GuardedPath path(c.library);
        EXPECT_TRUE(iniPathFromLibraryPath(path.bytes)) << c.library;
        EXPECT_STREQ(c.settings, path.bytes) << c.library;
        EXPECT_TRUE(path.guardIntact()) << c.library;
    }
}

// "plugin.ini" and its NUL need 11 characters after the folder: a folder of 249 still
// fits exactly, one of 250 does not, whatever the length of the library's own name.
TEST(IniPath, RefusesAFolderTooLongForTheSettingsFileName)
{
    struct Case {
        size_t folderLength;
        const char* libraryName;
        bool fits;
    } cases[] = {
        {200, "vis_hwb3.dll", true},
        {247, "vis_hwb3.dll", true},   // the longest library path, 259 characters
        {249, "v.dll", true},
        {249, "", true},
        {250, "v.dll", false},
        {250, "", false},
        {254, "v.dll", false},
        {259, "", false},
    };
    for (const Case& c : cases) {
        std::string folder = folderOfLength(c.folderLength);
        ASSERT_EQ(c.folderLength, folder.size());
        GuardedPath path(folder + c.libraryName);
        bool fits = iniPathFromLibraryPath(path.bytes);
        EXPECT_EQ(c.fits, fits) << "folder of " << c.folderLength << ", " << c.libraryName;
        if (c.fits) {
            EXPECT_EQ(folder + "plugin.ini", std::string(path.bytes));
        } else {
            EXPECT_STREQ("", path.bytes) << "no part of a path is left to be used";
        }
        EXPECT_TRUE(path.guardIntact()) << "folder of " << c.folderLength;
    }
}

// A library name that filled the whole buffer without its NUL was cut short by the system.
TEST(IniPath, RefusesANameWithoutTerminator)
{
    std::string full = folderOfLength(100) + std::string(iniPathSize - 100, 'n');
    ASSERT_EQ((size_t)iniPathSize, full.size());
    GuardedPath path(full);
    EXPECT_FALSE(iniPathFromLibraryPath(path.bytes));
    EXPECT_STREQ("", path.bytes);
    EXPECT_TRUE(path.guardIntact());
}

}  // namespace
