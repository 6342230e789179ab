// The player's capture at the present against the window as presented: a run of the real
// plug-in's frames, read from its back buffer inside its SwapBuffers and then from the
// window through GDI, agree on every pixel; and the read in the layout the driver keeps
// gives the pixels an RGB read gives.
#include <windows.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {

struct Presents {
    int count = 0;
    bool present = true;   // the callback's answer for the next present
    bool read = true;
    ReadPicture frame;
    Picture picture;       // the frame as RGB
    Picture readAsRgb;     // the same back buffer read as GL_RGB, rows turned top first
};

// The back buffer as the capture read it before it read BGRA: GL_RGB, rows packed without
// padding, bottom row first (turned here).
Picture readRgb(int width, int height)
{
    Picture picture = {width, height, std::vector<uint8_t>((size_t)width * height * 3)};
    GLint alignment;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, picture.rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    std::vector<uint8_t> turned(picture.rgb.size());
    size_t stride = (size_t)width * 3;
    for (int row = 0; row < height; ++row)
        memcpy(&turned[row * stride], &picture.rgb[(height - 1 - row) * stride], stride);
    picture.rgb = turned;
    return picture;
}

bool readAtPresent(void* context, HDC dc)
{
    Presents* presents = (Presents*)context;
    ++presents->count;
    presents->read = presents->read && readBackBuffer(dc, &presents->frame);
    if (presents->read) {
        presents->picture.width = presents->frame.width;
        presents->picture.height = presents->frame.height;
        rgbOf(presents->frame, &presents->picture.rgb);
        presents->readAsRgb = readRgb(presents->frame.width, presents->frame.height);
    }
    return presents->present;
}

// The real plug-in opened with its presents read by readAtPresent, in a window of the
// plug-in's default size or of a client size given.
struct InterceptedPlugin {
    explicit InterceptedPlugin(int width = 0, int height = 0)
    {
        host = createHostWindow("Huewhirl present capture host");
        copy.reset(new PluginCopy(host));
        module = copy->plugin.module;
        bool sized = width == 0 ||
                     writeSettingsFile(copy->folder + "plugin.ini",
                                       "[Huewhirl Build 3]\r\nscreen_x=0\r\nscreen_y=0\r\nscreen_w=" +
                                           std::to_string(width) + "\r\nscreen_h=" +
                                           std::to_string(height) + "\r\n");
        intercepted = module && sized &&
                      interceptPresent(copy->plugin.library, readAtPresent, &presents);
        opened = intercepted && module->init(module) == 0;
        window = opened ? findPluginWindow(GetCurrentThreadId()) : NULL;
    }
    ~InterceptedPlugin()
    {
        if (opened)
            module->quit(module);
        if (intercepted)
            releasePresent(copy->plugin.library);
        copy.reset();
        DestroyWindow(host);
    }

    HWND host;
    std::unique_ptr<PluginCopy> copy;
    VisModule* module;
    Presents presents;
    bool intercepted, opened;
    HWND window;
};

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

// The default window size, and odd ones whose RGB rows are no whole number of 4-byte words
// (GL's default row alignment would pad them).
TEST(PresentCapture, ReadsEveryPixelTheWindowThenShows)
{
    struct Size {
        int width, height;
    } sizes[] = {{320, 240}, {321, 239}, {517, 391}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        InterceptedPlugin plugin(size.width, size.height);
        ASSERT_TRUE(plugin.opened);
        ASSERT_TRUE(plugin.window);
        Presents& presents = plugin.presents;
        Picture shown;
        std::set<std::vector<uint8_t>> distinct;
        const int frames = 24;
        for (int frame = 0; frame < frames; ++frame) {
            // Quiet music: all three quads on screen, turning from frame to frame.
            setSampledBins(plugin.module, (uint8_t)(1 + frame % 3));
            ASSERT_EQ(0, plugin.module->render(plugin.module));
            ASSERT_EQ(frame + 1, presents.count) << "one present per frame";
            ASSERT_TRUE(presents.read) << "frame " << frame;
            ASSERT_TRUE(readClientPicture(plugin.window, &shown));
            EXPECT_EQ("", firstDifference(presents.picture, shown)) << "frame " << frame;
            EXPECT_EQ("", firstDifference(presents.picture, presents.readAsRgb))
                << "frame " << frame << ": the BGRA read against the RGB read";
            distinct.insert(shown.rgb);
        }
        EXPECT_GE(distinct.size(), (size_t)frames / 2) << "the frames differ from each other";
    }
}

// Presents declined by the callback: the plug-in's SwapBuffers still succeeds, its frame
// is read as drawn, and the window keeps showing the last frame presented.
TEST(PresentCapture, ADeclinedPresentLeavesTheWindowAsItWas)
{
    InterceptedPlugin plugin;
    ASSERT_TRUE(plugin.opened);
    ASSERT_TRUE(plugin.window);
    Presents& presents = plugin.presents;
    Picture shown, lastPresented;
    // Presented, then declined twice (each frame another tint), then presented again.
    const bool present[] = {true, false, false, true};
    for (int frame = 0; frame < 4; ++frame) {
        setSampledBins(plugin.module, 2);
        presents.present = present[frame];
        ASSERT_EQ(0, plugin.module->render(plugin.module));
        ASSERT_EQ(frame + 1, presents.count);
        ASSERT_TRUE(presents.read) << "frame " << frame;
        if (present[frame])
            lastPresented = presents.picture;
        else
            EXPECT_NE(lastPresented.rgb, presents.picture.rgb) << "frame " << frame << " is drawn anew";
        ASSERT_TRUE(readClientPicture(plugin.window, &shown));
        EXPECT_EQ("", firstDifference(lastPresented, shown)) << "frame " << frame;
    }
}

// Without a current context there is nothing to read; a library without the import is
// left alone.
TEST(PresentCapture, RefusesWhatItCannotRead)
{
    ReadPicture frame;
    HWND window = createHostWindow("Huewhirl present capture window");
    HDC dc = GetDC(window);
    EXPECT_FALSE(readBackBuffer(dc, &frame)) << "no current context";
    ReleaseDC(window, dc);
    DestroyWindow(window);
    EXPECT_FALSE(interceptPresent(GetModuleHandleA("kernel32.dll"), readAtPresent, NULL));
}

}  // namespace
