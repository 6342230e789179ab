// The player's capture at the present against the window as presented: a run of the real
// plug-in's frames, read from its back buffer inside its SwapBuffers and then from the
// window through GDI, agree on every pixel.
#include <windows.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {

struct Presents {
    int count = 0;
    bool present = true;   // the callback's answer for the next present
    bool read = true;
    Picture picture;
};

bool readAtPresent(void* context, HDC dc)
{
    Presents* presents = (Presents*)context;
    ++presents->count;
    presents->read = presents->read && readBackBuffer(dc, &presents->picture);
    return presents->present;
}

// The first pixel where two pictures differ, as text; empty when they are the same.
std::string firstDifference(const Picture& presented, const Picture& shown)
{
    if (presented.width != shown.width || presented.height != shown.height)
        return "size " + std::to_string(presented.width) + " x " + std::to_string(presented.height) +
               " against " + std::to_string(shown.width) + " x " + std::to_string(shown.height);
    for (size_t i = 0; i < presented.rgb.size(); ++i) {
        if (presented.rgb[i] != shown.rgb[i]) {
            size_t pixel = i / 3;
            return "pixel " + std::to_string(pixel % shown.width) + ", " +
                   std::to_string(pixel / shown.width) + ": " + std::to_string(presented.rgb[i]) +
                   " against " + std::to_string(shown.rgb[i]) + " in byte " + std::to_string(i % 3);
        }
    }
    return "";
}

// Two window sizes: the default one, and an odd one whose RGB rows are no whole number of
// 4-byte words (GL's default row alignment would pad them).
TEST(PresentCapture, ReadsEveryPixelTheWindowThenShows)
{
    struct Size {
        int width, height;
    } sizes[] = {{320, 240}, {517, 391}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        HWND host = createHostWindow("Huewhirl present capture host");
        ASSERT_TRUE(host);
        {
            PluginCopy copy(host);
            ASSERT_TRUE(copy.plugin.module);
            ASSERT_TRUE(writeSettingsFile(copy.folder + "plugin.ini",
                                          "[Huewhirl Build 3]\r\nscreen_x=0\r\nscreen_y=0\r\nscreen_w=" +
                                              std::to_string(size.width) + "\r\nscreen_h=" +
                                              std::to_string(size.height) + "\r\n"));
            Presents presents;
            ASSERT_TRUE(interceptPresent(copy.plugin.library, readAtPresent, &presents));
            VisModule* module = copy.plugin.module;
            ASSERT_EQ(0, module->init(module));
            HWND window = findPluginWindow(GetCurrentThreadId());
            ASSERT_TRUE(window);
            Picture shown;
            std::set<std::vector<uint8_t>> distinct;
            const int frames = 24;
            for (int frame = 0; frame < frames; ++frame) {
                // Quiet music: all three quads on screen, turning from frame to frame.
                setSampledBins(module, (uint8_t)(1 + frame % 3));
                ASSERT_EQ(0, module->render(module));
                ASSERT_EQ(frame + 1, presents.count) << "one present per frame";
                ASSERT_TRUE(presents.read) << "frame " << frame;
                ASSERT_TRUE(readClientPicture(window, &shown));
                EXPECT_EQ("", firstDifference(presents.picture, shown)) << "frame " << frame;
                distinct.insert(shown.rgb);
            }
            EXPECT_GE(distinct.size(), (size_t)frames / 2) << "the frames differ from each other";
            module->quit(module);
            releasePresent(copy.plugin.library);
        }
        DestroyWindow(host);
    }
}

// Presents declined by the callback: the plug-in's SwapBuffers still succeeds, its frame
// is read as drawn, and the window keeps showing the last frame presented.
TEST(PresentCapture, ADeclinedPresentLeavesTheWindowAsItWas)
{
    HWND host = createHostWindow("Huewhirl declined present host");
    ASSERT_TRUE(host);
    {
        PluginCopy copy(host);
        ASSERT_TRUE(copy.plugin.module);
        Presents presents;
        ASSERT_TRUE(interceptPresent(copy.plugin.library, readAtPresent, &presents));
        VisModule* module = copy.plugin.module;
        ASSERT_EQ(0, module->init(module));
        HWND window = findPluginWindow(GetCurrentThreadId());
        ASSERT_TRUE(window);
        Picture shown, lastPresented;
        // Presented, then declined twice (each frame another tint), then presented again.
        const bool present[] = {true, false, false, true};
        for (int frame = 0; frame < 4; ++frame) {
            setSampledBins(module, 2);
            presents.present = present[frame];
            ASSERT_EQ(0, module->render(module));
            ASSERT_EQ(frame + 1, presents.count);
            ASSERT_TRUE(presents.read) << "frame " << frame;
            if (present[frame])
                lastPresented = presents.picture;
            else
                EXPECT_NE(lastPresented.rgb, presents.picture.rgb) << "frame " << frame << " is drawn anew";
            ASSERT_TRUE(readClientPicture(window, &shown));
            EXPECT_EQ("", firstDifference(lastPresented, shown)) << "frame " << frame;
        }
        module->quit(module);
        releasePresent(copy.plugin.library);
    }
    DestroyWindow(host);
}

// Without a current context there is nothing to read; a library without the import is
// left alone.
TEST(PresentCapture, RefusesWhatItCannotRead)
{
    Picture picture;
    HWND window = createHostWindow("Huewhirl present capture window");
    HDC dc = GetDC(window);
    EXPECT_FALSE(readBackBuffer(dc, &picture)) << "no current context";
    ReleaseDC(window, dc);
    DestroyWindow(window);
    EXPECT_FALSE(interceptPresent(GetModuleHandleA("kernel32.dll"), readAtPresent, NULL));
}

}  // namespace
