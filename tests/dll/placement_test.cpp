// Where the window opens for a stored place: exactly there when any of it is on a screen,
// inside the nearest screen's work area when none is, and what quit then writes back.
#include "tests/dll/test_host.h"

#include <gtest/gtest.h>

namespace {

typedef PluginTest Placement;

// Serves as both the input and the expected output, compared as whole text, so key order and line
// endings count.
std::string storedText(int x, int y, int width, int height)
{
    return "[Huewhirl Build 3]\r\nscreen_x=" + std::to_string(x) + "\r\nscreen_y=" +
           std::to_string(y) + "\r\nscreen_w=" + std::to_string(width) + "\r\nscreen_h=" +
           std::to_string(height) + "\r\n";
}

TEST_F(Placement, OpensOnAScreenAndKeepsTheStoredPlaceAndSize)
{
    // Expected places are computed from the real work area, so the rows hold at whatever
    // resolution the test runs.
    MONITORINFO screen = {};
    screen.cbSize = sizeof screen;
    POINT origin = {0, 0};
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &screen));
    const RECT work = screen.rcWork;
    // The largest int: adding even a width of 320 to it no longer fits in 32 bits.
    const int largest = 2147483647;

    // With a work area from 0,0 to 1920,1040, the third row stores x 3920 and must open at 1920 -
    // 330 = 1590, yet quit writes 3920 back. The second row still shows 230 by 200 pixels, so it
    // is not moved. In the last row the size is cut to the work area, and that cut size is what
    // gets saved.
    struct Case {
        const char* what;
        int x, y, width, height;         // stored
        int openX, openY, openW, openH;  // the window's outer rectangle
        int savedW, savedH;              // what quit writes; the position stays as stored
    } cases[] = {
        {"on the screen", 70, 80, 330, 250, 70, 80, 330, 250, 330, 250},
        {"partly on the screen", -100, -50, 330, 250, -100, -50, 330, 250, 330, 250},
        {"right of the screen", work.right + 2000, 100, 330, 250,
         work.right - 330, 100, 330, 250, 330, 250},
        {"above and left of it", -5000, -5000, 330, 250, work.left, work.top, 330, 250, 330, 250},
        {"at the largest coordinate", largest, largest, 320, 240,
         work.right - 320, work.bottom - 240, 320, 240, 320, 240},
        {"off the screen and larger than it", 5000, 5000, work.right - work.left + 1000,
         work.bottom - work.top + 1000, work.left, work.top,
         work.right - work.left, work.bottom - work.top,
         work.right - work.left, work.bottom - work.top},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeSettingsFile(ini, storedText(c.x, c.y, c.width, c.height)));
        ASSERT_EQ(0, plugin.module->init(plugin.module));
        HWND window = visWindow();
        ASSERT_TRUE(window);
        RECT outer;
        GetWindowRect(window, &outer);
        EXPECT_EQ(c.openX, outer.left);
        EXPECT_EQ(c.openY, outer.top);
        EXPECT_EQ(c.openW, outer.right - outer.left);
        EXPECT_EQ(c.openH, outer.bottom - outer.top);
        // DEFAULTTONULL gives NULL when the window touches no monitor, instead of falling back to
        // the nearest.
        EXPECT_TRUE(MonitorFromWindow(window, MONITOR_DEFAULTTONULL)) << "the window is on a screen";
        EXPECT_EQ(0, plugin.module->render(plugin.module));
        plugin.module->quit(plugin.module);
        // Empties the thread's queue, so messages left by this window do not reach the next row's
        // init.
        drainMessages(NULL);
        EXPECT_EQ(storedText(c.x, c.y, c.savedW, c.savedH), readFile(ini));
    }
}

}  // namespace
