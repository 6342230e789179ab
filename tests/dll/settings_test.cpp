// The remembered geometry in "plugin.ini" beside the loaded DLL, read and written through the
// host's entry points: configure (which loads and saves around the About box), and init and
// quit (whose window shows what was loaded).
#include "tests/dll/test_host.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const char section[] = "Huewhirl Build 3";

// The key=value lines of one section of a profile file's text.
std::map<std::string, std::string> sectionValues(const std::string& text, const std::string& name)
{
    std::map<std::string, std::string> values;
    bool inside = false;
    for (const std::string& line : linesOf(text)) {
        if (!line.empty() && line[0] == '[') {
            inside = line == "[" + name + "]";
        } else if (inside && line.find('=') != std::string::npos) {
            values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return values;
}

std::map<std::string, std::string> geometryValues(int x, int y, int width, int height)
{
    return {{"screen_x", std::to_string(x)},
            {"screen_y", std::to_string(y)},
            {"screen_w", std::to_string(width)},
            {"screen_h", std::to_string(height)}};
}

std::string windowsFolderIni()
{
    char folder[MAX_PATH];
    GetWindowsDirectoryA(folder, MAX_PATH);
    return std::string(folder) + "\\plugin.ini";
}

// Uses the configure command as a user does: the About box appears and is closed again.
// Returns whether the box was seen.
bool configure(VisModule* module, DWORD waitMs = 5000)
{
    bool seen = false;
    DWORD thread = GetCurrentThreadId();
    std::thread closer([&] {
        if (HWND box = waitForAboutBox(thread, waitMs)) {
            seen = true;
            PostMessageA(box, WM_CLOSE, 0, 0);
        }
    });
    module->config(module);
    closer.join();
    return seen;
}

// The window's outer rectangle after init: what loadGeometry left in the record.
RECT openedWindowRect(VisModule* module)
{
    RECT outer = {};
    if (module->init(module) != 0)
        return outer;
    GetWindowRect(visWindowOf(GetCurrentThreadId()), &outer);
    module->quit(module);
    drainMessages(NULL);
    return outer;
}

void expectRect(int x, int y, int width, int height, const RECT& r)
{
    EXPECT_EQ(x, r.left);
    EXPECT_EQ(y, r.top);
    EXPECT_EQ(width, r.right - r.left);
    EXPECT_EQ(height, r.bottom - r.top);
}

class Settings : public PluginTest {
protected:
    // Unloads the plug-in and loads its copy again, so it starts from its initial state
    // with the settings file as it is now.
    bool reloadPlugin()
    {
        FreeLibrary(plugin.library);
        plugin = loadPlugin(folder + "vis_hwb3.dll", host);
        return plugin.module != NULL;
    }
};

TEST_F(Settings, WithoutAFileTheDefaultsStandAndTheSaveWritesTheSectionInOrder)
{
    bool windowsFolderHadOne = fileExists(windowsFolderIni());
    ASSERT_FALSE(fileExists(ini));

    ASSERT_TRUE(configure(plugin.module));

    EXPECT_EQ("[Huewhirl Build 3]\r\n"
              "screen_x=50\r\n"
              "screen_y=50\r\n"
              "screen_w=320\r\n"
              "screen_h=240\r\n",
              readFile(ini));
    EXPECT_EQ(windowsFolderHadOne, fileExists(windowsFolderIni())) << "written beside the DLL only";
}

// What init opens from a file, and quit writes back, each from a fresh copy of the DLL:
// missing keys stand at the defaults, the rest as the file says.
TEST_F(Settings, TheWindowOpensAsTheFileSaysAndQuitWritesItBack)
{
    struct Case {
        const char* why;
        const char* section;   // the lines under [Huewhirl Build 3]
        int x, y, width, height;
    } cases[] = {
        {"only the width", "screen_w=500\r\n", 50, 50, 500, 240},
        {"negative positions", "screen_x=-10\r\nscreen_y=-20\r\nscreen_w=400\r\nscreen_h=300\r\n",
         -10, -20, 400, 300},
        {"only the place", "screen_x=7\r\nscreen_y=9\r\n", 7, 9, 320, 240},
        {"no section of ours", NULL, 50, 50, 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(writeSettingsFile(ini, c.section ? std::string("[Huewhirl Build 3]\r\n") + c.section
                                                     : std::string("[Other]\r\na=1\r\n")));
        ASSERT_TRUE(reloadPlugin());

        expectRect(c.x, c.y, c.width, c.height, openedWindowRect(plugin.module));
        EXPECT_EQ(geometryValues(c.x, c.y, c.width, c.height), sectionValues(readFile(ini), section));
    }
}

// Written as signed decimals, down to the smallest 32-bit value.
TEST_F(Settings, NegativePositionsAreWrittenAsSignedDecimals)
{
    ASSERT_TRUE(writeSettingsFile(ini, "[Huewhirl Build 3]\r\nscreen_x=-10\r\nscreen_y=-2147483648\r\n"
                                       "screen_w=400\r\nscreen_h=300\r\n"));
    ASSERT_TRUE(configure(plugin.module));
    EXPECT_EQ(geometryValues(-10, -2147483647 - 1, 400, 300), sectionValues(readFile(ini), section));
}

// The file is shared with other plug-ins: only these four keys of this section are touched.
TEST_F(Settings, OtherSectionsAndKeysSurviveASave)
{
    const std::vector<std::string> before = {
        "[Some Other Plugin]", "screen_x=7", "colour=red",
        "[Huewhirl Build 3]",  "screen_h=200", "screen_x2=3", "note=left alone",
        "[huewhirl]",          "screen_w=11",
        "[Last]",              "a=1",
    };
    std::string text;
    for (const std::string& line : before)
        text += line + "\r\n";
    ASSERT_TRUE(writeSettingsFile(ini, text));

    ASSERT_TRUE(configure(plugin.module));

    std::string after = readFile(ini);
    std::map<std::string, std::string> ours = sectionValues(after, section);
    std::map<std::string, std::string> expected = geometryValues(50, 50, 320, 200);
    expected["screen_x2"] = "3";
    expected["note"] = "left alone";
    EXPECT_EQ(expected, ours);

    // Every earlier line is still there, in its earlier order, and the new keys went into
    // this plug-in's section.
    std::vector<std::string> lines = linesOf(after);
    size_t next = 0;
    for (const std::string& line : lines)
        if (next < before.size() && line == before[next])
            ++next;
    EXPECT_EQ(before.size(), next) << after;
    EXPECT_EQ((std::map<std::string, std::string>{{"screen_x", "7"}, {"colour", "red"}}),
              sectionValues(after, "Some Other Plugin"));
    EXPECT_EQ((std::map<std::string, std::string>{{"screen_w", "11"}}),
              sectionValues(after, "huewhirl"));
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}}), sectionValues(after, "Last"));
}

// A key missing from the file leaves the field at whatever it holds now, not at a default.
TEST_F(Settings, MissingKeysKeepTheValuesLoadedBefore)
{
    ASSERT_TRUE(writeSettingsFile(ini, "[Huewhirl Build 3]\r\nscreen_x=-10\r\nscreen_w=500\r\n"));
    ASSERT_TRUE(configure(plugin.module));

    ASSERT_TRUE(writeSettingsFile(ini, "[Other]\r\na=1\r\n"));
    ASSERT_TRUE(configure(plugin.module));

    std::string after = readFile(ini);
    EXPECT_EQ(geometryValues(-10, 50, 500, 240), sectionValues(after, section)) << after;
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}}), sectionValues(after, "Other"));
}

// Text that is not a plain number is read as the profile function reads it: leading
// blanks and a sign, decimal digits up to the first other character, "0x" for hex, and
// 32-bit wrap-around; an empty value keeps the field's current one. Whatever comes back is
// written back as a number. Rows run in turn, each reading over the one before.
TEST_F(Settings, UnusualValuesAreTakenAsTheProfileFunctionReadsThem)
{
    struct Case {
        const char* text[4];   // screen_x, screen_y, screen_w, screen_h
        int read[4];
    } cases[] = {
        {{"abc", "12abc", "", "99999999999"}, {0, 12, 320, 1215752191}},
        {{"0x20", " 42 ", "-", "+7"}, {32, 42, 0, 7}},
        {{"4294967295", "2147483648", "=5", "1e3"}, {-1, -2147483647 - 1, 0, 1}},
    };
    const char* keys[] = {"screen_x", "screen_y", "screen_w", "screen_h"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text[0] << " " << c.text[1] << " " << c.text[2] << " "
                                        << c.text[3]);
        std::string text = "[Huewhirl Build 3]\r\n";
        for (int k = 0; k < 4; ++k)
            text += std::string(keys[k]) + "=" + c.text[k] + "\r\n";
        ASSERT_TRUE(writeSettingsFile(ini, text));

        ASSERT_TRUE(configure(plugin.module));
        EXPECT_EQ(geometryValues(c.read[0], c.read[1], c.read[2], c.read[3]),
                  sectionValues(readFile(ini), section));
    }
}

// A library whose file name cannot be had: the path is empty and the bare "plugin.ini"
// goes where the profile functions put such a name, the Windows folder.
TEST_F(Settings, WithoutALibraryFileNameTheBareFileNameIsUsed)
{
    std::string bare = windowsFolderIni();
    bool existed = fileExists(bare);
    HINSTANCE library = plugin.module->dllInstance;
    plugin.module->dllInstance = (HINSTANCE)(uintptr_t)0x10;   // no module has this handle
    char probe[MAX_PATH];
    ASSERT_EQ(0u, GetModuleFileNameA(plugin.module->dllInstance, probe, MAX_PATH));

    configure(plugin.module, 500);   // no box: its resources cannot be found either
    plugin.module->dllInstance = library;

    WritePrivateProfileStringA(NULL, NULL, NULL, bare.c_str());
    EXPECT_EQ(geometryValues(50, 50, 320, 240), sectionValues(readFile(bare), section));
    EXPECT_FALSE(fileExists(ini));
    if (!existed)
        DeleteFileA(bare.c_str());
}

// Folders too long for the settings path: created and loaded through the wide functions
// with the \\?\ prefix, which reach past the 260-character limit.
class LongFolder : public testing::Test {
protected:
    void TearDown() override
    {
        if (library)
            FreeLibrary(library);
        if (host)
            DestroyWindow(host);
        drainMessages(NULL);
        for (auto file = created.rbegin(); file != created.rend(); ++file)
            if (!DeleteFileW(file->c_str()))
                RemoveDirectoryW(file->c_str());
    }

    static std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }
    static std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    // Makes a folder whose path, trailing backslash included, has exactly this length.
    std::string makeFolderOfLength(size_t length)
    {
        std::string folder = makeTempFolder("huewhirl-long");
        created.push_back(L"\\\\?\\" + widen(folder));
        while (folder.size() < length) {
            // Names of up to 100 characters, none left with a single character to fill.
            size_t remaining = length - folder.size();
            size_t part = remaining <= 101 ? remaining - 1 : remaining == 102 ? 98 : 100;
            folder += std::string(part, 'l') + "\\";
            if (!CreateDirectoryW((L"\\\\?\\" + widen(folder)).c_str(), NULL))
                return "";
            created.push_back(L"\\\\?\\" + widen(folder));
        }
        return folder.size() == length ? folder : "";
    }

    bool writeWide(const std::string& path, const std::string& text)
    {
        std::wstring wide = L"\\\\?\\" + widen(path);
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        created.push_back(wide);
        DWORD written = 0;
        WriteFile(file, text.data(), (DWORD)text.size(), &written, NULL);
        CloseHandle(file);
        return written == text.size();
    }

    std::string readWide(const std::string& path)
    {
        HANDLE file = CreateFileW((L"\\\\?\\" + widen(path)).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE)
            return "";
        char buffer[4096];
        DWORD got = 0;
        ReadFile(file, buffer, sizeof buffer, &got, NULL);
        CloseHandle(file);
        return std::string(buffer, got);
    }

    std::vector<std::string> folderEntries(const std::string& folder)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((L"\\\\?\\" + widen(folder) + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            std::string name = narrow(found.cFileName);
            if (name != "." && name != "..")
                names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

    // Copies the built DLL into the folder under this name and loads it as a host does.
    VisModule* loadFrom(const std::string& folder, const std::string& name)
    {
        std::wstring path = L"\\\\?\\" + widen(folder + name);
        if (!CopyFileW(widen(builtDllPath()).c_str(), path.c_str(), FALSE))
            return NULL;
        created.push_back(path);
        library = LoadLibraryW(path.c_str());
        host = createHostWindow();
        return pluginFromLibrary(library, host).module;
    }

    HMODULE library = NULL;
    HWND host = NULL;
    std::vector<std::wstring> created;
};

// Neither a settings file in the library's own folder nor one where a cut-short path would
// lead is read, and nothing is written anywhere: the window opens at the defaults.
TEST_F(LongFolder, SettingsAreNeitherReadNorWrittenWhenThePathCannotBeHeld)
{
    struct Case {
        size_t folderLength;
        const char* libraryName;
        const char* why;
    } cases[] = {
        // The library's name fits, but "plugin.ini" needs one character more than is left.
        {250, "v.dll", "plugin.ini does not fit"},
        // The library's own name is longer than the buffer and comes back cut short.
        {300, "vis_hwb3.dll", "library name cut short"},
    };
    const std::string planted = "[Huewhirl Build 3]\r\nscreen_x=123\r\nscreen_y=77\r\n"
                                "screen_w=345\r\nscreen_h=234\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string folder = makeFolderOfLength(c.folderLength);
        ASSERT_FALSE(folder.empty()) << "cannot make a folder of " << c.folderLength;

        // Where a name cut at 259 characters would lead: the folder of its last backslash.
        std::string cutName = (folder + c.libraryName).substr(0, MAX_PATH - 1);
        std::string cutFolder = cutName.substr(0, cutName.rfind('\\') + 1);
        ASSERT_TRUE(writeWide(folder + "plugin.ini", planted));
        if (cutFolder != folder) {
            ASSERT_TRUE(writeWide(cutFolder + "plugin.ini", planted));
        }
        bool windowsFolderHadOne = fileExists(windowsFolderIni());

        VisModule* module = loadFrom(folder, c.libraryName);
        ASSERT_TRUE(module) << "cannot load the DLL from a folder of " << c.folderLength;
        char name[MAX_PATH];
        size_t fullLength = (folder + c.libraryName).size();
        ASSERT_EQ(std::min<size_t>(fullLength, MAX_PATH), GetModuleFileNameA(library, name, MAX_PATH))
            << "the system reports the library's name as it is";
        std::vector<std::string> entries = folderEntries(folder);
        std::vector<std::string> cutEntries = folderEntries(cutFolder);

        expectRect(50, 50, 320, 240, openedWindowRect(module));
        EXPECT_TRUE(configure(module)) << "the box still shows";

        EXPECT_EQ(planted, readWide(folder + "plugin.ini"));
        EXPECT_EQ(planted, readWide(cutFolder + "plugin.ini"));
        EXPECT_EQ(entries, folderEntries(folder)) << "no file of another name either";
        EXPECT_EQ(cutEntries, folderEntries(cutFolder));
        EXPECT_EQ(windowsFolderHadOne, fileExists(windowsFolderIni()));

        FreeLibrary(library);
        library = NULL;
        DestroyWindow(host);
        host = NULL;
    }
}

}  // namespace
