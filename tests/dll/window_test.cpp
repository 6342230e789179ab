// The visualization window as the host's init and quit open and close it.
#include "tests/dll/test_host.h"

#include <gtest/gtest.h>

namespace {

const char className[] = "Huewhirl Build 3";

typedef PluginTest VisWindow;

TEST_F(VisWindow, InitOpensTheWindowAsRegistered)
{
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    HWND window = visWindow();
    ASSERT_TRUE(window);

    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    ASSERT_TRUE(GetClassInfoExA(plugin.library, className, &windowClass));
    EXPECT_EQ((UINT)CS_SAVEBITS, windowClass.style);
    EXPECT_EQ(0, windowClass.cbClsExtra);
    EXPECT_EQ(0, windowClass.cbWndExtra);
    EXPECT_EQ((LONG_PTR)windowClass.lpfnWndProc, GetWindowLongPtrA(window, GWLP_WNDPROC));
    EXPECT_EQ(LoadIconA(NULL, IDI_APPLICATION), windowClass.hIcon);
    EXPECT_TRUE(windowClass.hIconSm);
    EXPECT_EQ(LoadCursorA(NULL, IDC_CROSS), windowClass.hCursor);
    EXPECT_EQ((HBRUSH)GetStockObject(WHITE_BRUSH), windowClass.hbrBackground);
    EXPECT_EQ(NULL, windowClass.lpszMenuName);

    char text[64] = "";
    GetWindowTextA(window, text, sizeof text);
    EXPECT_STREQ("Huewhirl Build 3", text);
    EXPECT_EQ(plugin.library, (HMODULE)GetWindowLongPtrA(window, GWLP_HINSTANCE));
    EXPECT_EQ(host, GetWindow(window, GW_OWNER));
    EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(window, NULL));

    // The requested styles; Windows adds a caption and sibling clipping to every window
    // that is neither a pop-up nor a child, and a raised edge to framed ones.
    DWORD style = GetWindowLongA(window, GWL_STYLE);
    EXPECT_EQ((DWORD)(WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_CAPTION | WS_CLIPSIBLINGS), style)
        << std::hex << style;
    DWORD exStyle = GetWindowLongA(window, GWL_EXSTYLE);
    EXPECT_EQ((DWORD)(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE), exStyle)
        << std::hex << exStyle;

    // No geometry stored yet: the defaults, as the outer rectangle.
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(50, outer.left);
    EXPECT_EQ(50, outer.top);
    EXPECT_EQ(320, outer.right - outer.left);
    EXPECT_EQ(240, outer.bottom - outer.top);

    // A double-buffered OpenGL format, its context current on this thread.
    HDC dc = GetDC(window);
    PIXELFORMATDESCRIPTOR format = {};
    ASSERT_NE(0, DescribePixelFormat(dc, GetPixelFormat(dc), sizeof format, &format));
    const DWORD wanted = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    EXPECT_EQ(wanted, format.dwFlags & wanted);
    EXPECT_EQ(PFD_TYPE_RGBA, format.iPixelType);
    EXPECT_GE(format.cDepthBits, 16);
    ReleaseDC(window, dc);
    EXPECT_TRUE(wglGetCurrentContext());
    EXPECT_EQ(window, WindowFromDC(wglGetCurrentDC()));

    plugin.module->quit(plugin.module);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(GetClassInfoExA(plugin.library, className, &windowClass)) << "class unregistered";
    EXPECT_EQ(NULL, wglGetCurrentContext()) << "quit leaves no context current";
    WPARAM exitCode = 99;
    EXPECT_TRUE(drainMessages(&exitCode)) << "destroying the window posts a quit message";
    EXPECT_EQ(0u, exitCode);
}

TEST_F(VisWindow, InitAfterQuitOpensAgainAtTheReloadedPlace)
{
    std::string ini = folder + "plugin.ini";
    for (int round = 0; round < 3; ++round) {
        // Between sessions the settings file changes: every init must read it again.
        char value[16];
        wsprintfA(value, "%d", 50 + 40 * round);
        WritePrivateProfileStringA("Huewhirl Build 3", "screen_x", value, ini.c_str());
        wsprintfA(value, "%d", 360 + 10 * round);
        WritePrivateProfileStringA("Huewhirl Build 3", "screen_w", value, ini.c_str());

        ASSERT_EQ(0, plugin.module->init(plugin.module)) << "round " << round;
        HWND window = visWindow();
        ASSERT_TRUE(window);
        RECT outer;
        GetWindowRect(window, &outer);
        EXPECT_EQ(50 + 40 * round, outer.left) << "round " << round;
        EXPECT_EQ(360 + 10 * round, outer.right - outer.left) << "round " << round;
        EXPECT_EQ(0, plugin.module->render(plugin.module));
        plugin.module->quit(plugin.module);
        EXPECT_FALSE(IsWindow(window));
    }
}

TEST_F(VisWindow, SecondInitWhileOpenReportsTheClassAndKeepsTheFirstWindow)
{
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    HWND window = visWindow();

    BoxWatcher watcher("Error", 1500);
    watcher.start();
    EXPECT_EQ(1, plugin.module->init(plugin.module));
    watcher.finish();

    EXPECT_EQ(1, watcher.seen);
    EXPECT_EQ("Error registering window class", watcher.text);
    EXPECT_EQ(host, watcher.owner);
    EXPECT_FALSE(watcher.hasIcon);

    EXPECT_TRUE(IsWindow(window)) << "the open window is left alone";
    EXPECT_EQ(0, plugin.module->render(plugin.module));
    plugin.module->quit(plugin.module);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(VisWindow, FailedCreationUnregistersTheClassSoALaterInitSucceeds)
{
    // A parent that no longer exists makes window creation fail for real.
    HWND gone = createHostWindow();
    DestroyWindow(gone);
    plugin.module->parentWindow = gone;

    BoxWatcher watcher("Error", 1000);
    watcher.start();
    EXPECT_EQ(1, plugin.module->init(plugin.module));
    watcher.finish();   // no box can be owned by a window that is gone; none must hang us
    EXPECT_FALSE(visWindow());
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    EXPECT_FALSE(GetClassInfoExA(plugin.library, className, &windowClass));

    plugin.module->parentWindow = host;
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    EXPECT_TRUE(visWindow());
    plugin.module->quit(plugin.module);
}

}  // namespace
