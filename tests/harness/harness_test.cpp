// The harness under Wine: temporary folders and the DLL's copies, window capture, and the
// message-box watcher, each met through the real system.
#include <windows.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "harness/harness.h"

namespace {

std::string systemTempFolder()
{
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    return base;
}

TEST(TempFolders, AreFreshAndGoWithEverythingInThem)
{
    std::string a = makeTempFolder("harness"), b = makeTempFolder("harness");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(systemTempFolder(), a.substr(0, systemTempFolder().size()));
    EXPECT_EQ('\\', a.back());
    EXPECT_TRUE(fileExists(a));

    ASSERT_TRUE(CreateDirectoryA((a + "inner\\").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryA((a + "inner\\deeper\\").c_str(), NULL));
    ASSERT_TRUE(writeFile(a + "top.txt", "top"));
    ASSERT_TRUE(writeFile(a + "inner\\deeper\\bottom.txt", "bottom"));
    EXPECT_TRUE(removeTempFolder(a));
    EXPECT_FALSE(fileExists(a));
    EXPECT_TRUE(fileExists(b)) << "only the folder asked for";
    EXPECT_TRUE(removeTempFolder(b));
}

TEST(TempFolders, NothingOutsideTheTemporaryFolderIsRemoved)
{
    std::string outside = programFolder() + "harness_keep\\";
    ASSERT_TRUE(CreateDirectoryA(outside.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    std::string inside = makeTempFolder("harness");
    ASSERT_FALSE(inside.empty());

    const std::string refused[] = {
        outside,
        systemTempFolder(),                           // the temporary folder itself
        inside + "..\\",                              // climbs out again
        inside.substr(0, inside.size() - 1),          // not a folder path
        "",
    };
    for (const std::string& path : refused)
        EXPECT_FALSE(removeTempFolder(path)) << path;
    EXPECT_TRUE(fileExists(outside));
    EXPECT_TRUE(fileExists(inside));
    EXPECT_TRUE(fileExists(systemTempFolder()));

    RemoveDirectoryA(outside.c_str());
    EXPECT_TRUE(removeTempFolder(inside));
}

// A copy is the built DLL, loads as a plug-in, and is gone with its settings file after.
TEST(PluginCopies, LoadFromAFolderOfTheirOwnAndLeaveNothingBehind)
{
    HWND host = createHostWindow("Huewhirl harness host");
    ASSERT_TRUE(host);
    std::string folder;
    {
        PluginCopy copy(host);
        folder = copy.folder;
        ASSERT_TRUE(copy.plugin.module);
        EXPECT_EQ(host, copy.plugin.module->parentWindow);
        EXPECT_EQ(copy.plugin.library, copy.plugin.module->dllInstance);
        EXPECT_EQ(readFile(builtDllPath()), readFile(folder + "vis_hwb3.dll"));
        char loaded[MAX_PATH];
        GetModuleFileNameA(copy.plugin.library, loaded, MAX_PATH);
        EXPECT_EQ(folder + "vis_hwb3.dll", loaded);
        // A settings file written through the profile functions goes with the folder.
        WritePrivateProfileStringA("Huewhirl Build 3", "screen_w", "321", (folder + "plugin.ini").c_str());
    }
    EXPECT_FALSE(fileExists(folder));

    // The player's window: hidden, of the class the name gives, so a search finds it
    // (among those of other players in the same Wine session).
    EXPECT_FALSE(IsWindowVisible(host));
    bool found = false;
    for (HWND window = FindWindowExA(NULL, NULL, "Huewhirl harness host", "Huewhirl harness host"); window;
         window = FindWindowExA(NULL, window, "Huewhirl harness host", "Huewhirl harness host"))
        found = found || window == host;
    EXPECT_TRUE(found);
    DestroyWindow(host);
}

LRESULT CALLBACK paintedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// A visible window whose class paints it in one colour.
HWND paintedWindow(COLORREF colour, int width, int height, bool visible)
{
    static int classes = 0;
    char name[32];
    snprintf(name, sizeof name, "HarnessPainted%d", classes++);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = paintedProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.hbrBackground = CreateSolidBrush(colour);
    windowClass.lpszClassName = name;
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, name, "", WS_POPUP | (visible ? WS_VISIBLE : 0), 10, 10, width,
                                  height, NULL, NULL, windowClass.hInstance, NULL);
    UpdateWindow(window);
    return window;
}

TEST(Capture, ReadsWhatTheWindowShowsAsPixelsAndAsRgbBytes)
{
    HWND window = paintedWindow(RGB(10, 20, 200), 64, 48, true);
    ASSERT_TRUE(window);
    ClientPixels pixels = {0, 0, {}};
    for (int attempt = 0; attempt < 50; ++attempt) {   // until the window has been painted
        pixels = captureClient(window);
        if (pixels.width == 64 && pixels.at(63, 47) == 0x0A14C8)
            break;
        Sleep(20);
    }
    ASSERT_EQ(64, pixels.width);
    ASSERT_EQ(48, pixels.height);
    size_t others = 0;
    for (uint32_t pixel : pixels.pixels)
        others += pixel != 0x0A14C8;
    EXPECT_EQ(0u, others) << "0x00RRGGBB for red 10, green 20, blue 200";

    Picture picture;
    ASSERT_TRUE(readClientPicture(window, &picture));
    EXPECT_EQ(64, picture.width);
    EXPECT_EQ(48, picture.height);
    ASSERT_EQ(64u * 48 * 3, picture.rgb.size());
    EXPECT_EQ(10, picture.rgb[0]);
    EXPECT_EQ(20, picture.rgb[1]);
    EXPECT_EQ(200, picture.rgb[2]);
    EXPECT_EQ(picture.rgb[0], picture.rgb[picture.rgb.size() - 3]);
    DestroyWindow(window);

    HWND empty = paintedWindow(RGB(0, 0, 0), 0, 0, true);
    EXPECT_EQ(0, captureClient(empty).width) << "no client area";
    EXPECT_FALSE(readClientPicture(empty, &picture));
    DestroyWindow(empty);
}

// Pixels of the picture that are not the given colour, or -1 when its size is not the one
// given.
long offColour(const Picture& picture, int width, int height, COLORREF colour)
{
    if (picture.width != width || picture.height != height ||
        picture.rgb.size() != (size_t)width * height * 3)
        return -1;
    long others = 0;
    for (size_t i = 0; i < picture.rgb.size(); i += 3)
        others += picture.rgb[i] != GetRValue(colour) || picture.rgb[i + 1] != GetGValue(colour) ||
                  picture.rgb[i + 2] != GetBValue(colour);
    return others;
}

// Captures through the kept record until the window shows its colour all over (it may not
// have been painted yet); returns what the last capture left off.
long captureUntilPainted(FrameCapture* capture, HWND window, int width, int height,
                         COLORREF colour, ReadPicture* frame)
{
    long others = -1;
    for (int attempt = 0; attempt < 50 && others != 0; ++attempt) {
        if (attempt > 0)
            Sleep(20);
        Picture picture = {0, 0, {}};
        if (capturePicture(capture, window, frame)) {
            picture.width = frame->width;
            picture.height = frame->height;
            rgbOf(*frame, &picture.rgb);
        }
        others = picture.width ? offColour(picture, width, height, colour) : -1;
    }
    return others;
}

// One kept capture read across windows of other sizes, a resized window and a window with no
// client area: each picture is the window's own, whole, in B, G, R order.
TEST(Capture, AKeptCaptureFollowsEachWindowsSize)
{
    const COLORREF wide = RGB(200, 30, 5), tall = RGB(1, 128, 254);
    HWND first = paintedWindow(wide, 100, 30, true);
    HWND second = paintedWindow(tall, 37, 61, true);   // odd width: no row padding in a 32-bit section
    ASSERT_TRUE(first && second);
    FrameCapture capture = {};
    ReadPicture picture;

    EXPECT_EQ(0, captureUntilPainted(&capture, first, 100, 30, wide, &picture));
    HBITMAP kept = capture.section;
    EXPECT_EQ(0, captureUntilPainted(&capture, first, 100, 30, wide, &picture));
    EXPECT_EQ(kept, capture.section) << "the same size reuses the section";
    EXPECT_EQ(0, captureUntilPainted(&capture, second, 37, 61, tall, &picture));
    EXPECT_EQ(0, captureUntilPainted(&capture, first, 100, 30, wide, &picture)) << "back again";

    SetWindowPos(first, NULL, 0, 0, 150, 90, SWP_NOMOVE | SWP_NOZORDER);
    UpdateWindow(first);
    EXPECT_EQ(0, captureUntilPainted(&capture, first, 150, 90, wide, &picture)) << "grown";
    SetWindowPos(first, NULL, 0, 0, 20, 10, SWP_NOMOVE | SWP_NOZORDER);
    UpdateWindow(first);
    EXPECT_EQ(0, captureUntilPainted(&capture, first, 20, 10, wide, &picture)) << "shrunk";

    HWND empty = paintedWindow(RGB(0, 0, 0), 0, 0, true);
    EXPECT_FALSE(capturePicture(&capture, empty, &picture)) << "no client area";
    EXPECT_EQ(0, captureUntilPainted(&capture, second, 37, 61, tall, &picture)) << "still usable";

    releaseFrameCapture(&capture);
    EXPECT_EQ(NULL, capture.memoryDc);
    EXPECT_EQ(NULL, capture.section);
    EXPECT_EQ(0, captureUntilPainted(&capture, second, 37, 61, tall, &picture)) << "after release";
    releaseFrameCapture(&capture);
    DestroyWindow(empty);
    DestroyWindow(second);
    DestroyWindow(first);
}

TEST(Capture, ThePluginWindowIsTheThreadsLargestVisibleOne)
{
    HWND small = paintedWindow(RGB(0, 0, 0), 50, 50, true);
    HWND large = paintedWindow(RGB(0, 0, 0), 200, 150, true);
    HWND hidden = paintedWindow(RGB(0, 0, 0), 400, 300, false);
    EXPECT_EQ(large, findPluginWindow(GetCurrentThreadId()));
    DestroyWindow(large);
    EXPECT_EQ(small, findPluginWindow(GetCurrentThreadId()));
    DestroyWindow(small);
    DestroyWindow(hidden);
    EXPECT_EQ(NULL, findPluginWindow(GetCurrentThreadId()));
}

// The watcher reads and answers boxes while this thread is blocked in MessageBox.
TEST(BoxWatcher, ReadsEachBoxsTextOwnerAndIconAndAnswersIt)
{
    HWND host = createHostWindow("Huewhirl harness host");
    struct Case {
        UINT style;
        bool icon;
    } cases[] = {{MB_OK | MB_ICONERROR, true}, {MB_OK, false}};
    for (const Case& c : cases) {
        BoxWatcher watcher("Harness box", 1000);
        watcher.start();
        int answer = MessageBoxA(host, "What the box says", "Harness box", c.style);
        watcher.finish();
        EXPECT_EQ(IDOK, answer);
        EXPECT_EQ(1, watcher.seen);
        EXPECT_EQ("What the box says", watcher.text);
        EXPECT_EQ(host, watcher.owner);
        EXPECT_EQ(c.icon, watcher.hasIcon);
    }
    DestroyWindow(host);
}

}  // namespace
