// The visualization window as the host's init and quit open and close it.
#include "tests/dll/test_host.h"
#include "tests/dll/answered_init.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "tests/dll/creation_hook.h"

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
    EXPECT_FALSE(visClassRegistered(plugin.library)) << "class unregistered";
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
    EXPECT_EQ(1, initAnsweringBoxes(plugin.module, &watcher));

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
    // No box can be owned by a window that is gone; none must hang us.
    EXPECT_EQ(1, initAnsweringBoxes(plugin.module, &watcher));
    EXPECT_FALSE(visWindow());
    EXPECT_FALSE(visClassRegistered(plugin.library));

    plugin.module->parentWindow = host;
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    EXPECT_TRUE(visWindow());
    plugin.module->quit(plugin.module);
}

TEST_F(VisWindow, RefusedCreationIsReportedOverTheHost)
{
    CreationHook hook(CreationStep::refuse);
    BoxWatcher watcher("Error", 1500);
    EXPECT_EQ(1, initAnsweringBoxes(plugin.module, &watcher));

    EXPECT_EQ(1, hook.windowsSeen());
    EXPECT_EQ(1, watcher.seen);
    EXPECT_EQ("Error creating window", watcher.text);
    EXPECT_EQ(host, watcher.owner);
    EXPECT_FALSE(watcher.hasIcon);
    EXPECT_FALSE(visWindow());
    EXPECT_FALSE(visClassRegistered(plugin.library));
    EXPECT_FALSE(drainMessages(NULL)) << "no quit message for a window that never opened";
}

TEST_F(VisWindow, PixelFormatThatCannotBeSetIsReportedOnceOverTheNewWindow)
{
    {
        // The window already has another format when the plug-in sets its own.
        CreationHook hook(CreationStep::presetOtherPixelFormat);
        BoxWatcher watcher("Error", 1500);
        EXPECT_EQ(1, initAnsweringBoxes(plugin.module, &watcher));

        ASSERT_NE(0, hook.presetFormat()) << "no other format to give the window first";
        ASSERT_NE(0, hook.chosenFormat());
        EXPECT_EQ(1, watcher.seen) << "one message, not a second one about window creation";
        EXPECT_EQ("SetPixelFormat failed", watcher.text);
        EXPECT_TRUE(watcher.hasIcon) << "shown with the error icon";
        EXPECT_EQ(hook.window(), watcher.owner) << "owned by the window being created";
        EXPECT_FALSE(IsWindow(hook.window()));
        EXPECT_FALSE(visClassRegistered(plugin.library));
        EXPECT_EQ(NULL, wglGetCurrentContext());
        EXPECT_FALSE(drainMessages(NULL)) << "no quit message for a window that never opened";
    }
    // Without the hook the next start succeeds.
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    EXPECT_TRUE(visWindow());
    plugin.module->quit(plugin.module);
}

// Watches WM_DESTROY of the plug-in's window: whether its device context was still the
// window's once the window procedure had handled it. Wine lets go of a window's leftover
// device contexts only after that, so a missing ReleaseDC shows here.
struct DestroyWatch {
    static HDC dc;
    static HWND window;
    static bool dcStillHeld;
    static int seen;
    static LRESULT CALLBACK afterWindowProc(int code, WPARAM wParam, LPARAM lParam)
    {
        const CWPRETSTRUCT* call = (const CWPRETSTRUCT*)lParam;
        if (code == HC_ACTION && call->hwnd == window && call->message == WM_DESTROY) {
            ++seen;
            dcStillHeld = WindowFromDC(dc) == window;
        }
        return CallNextHookEx(NULL, code, wParam, lParam);
    }
};
HDC DestroyWatch::dc;
HWND DestroyWatch::window;
bool DestroyWatch::dcStillHeld;
int DestroyWatch::seen;

TEST_F(VisWindow, QuitReleasesTheDeviceContextAndTheRenderingContext)
{
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    DestroyWatch::window = visWindow();
    DestroyWatch::dc = wglGetCurrentDC();
    HGLRC context = wglGetCurrentContext();
    ASSERT_TRUE(context);
    ASSERT_EQ(DestroyWatch::window, WindowFromDC(DestroyWatch::dc));
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROCRET, DestroyWatch::afterWindowProc, NULL,
                                   GetCurrentThreadId());
    plugin.module->quit(plugin.module);
    UnhookWindowsHookEx(hook);

    EXPECT_EQ(1, DestroyWatch::seen);
    EXPECT_FALSE(DestroyWatch::dcStillHeld) << "quit left the window's device context taken";
    EXPECT_EQ(NULL, wglGetCurrentContext());
    EXPECT_FALSE(wglDeleteContext(context)) << "the rendering context is deleted already";
}

// A window with an OpenGL context of the test's own, current on this thread: what a host
// that draws with OpenGL itself has current when it calls the plug-in.
struct OwnContext {
    HWND window = createHostWindow();
    HDC dc = GetDC(window);
    HGLRC context = NULL;

    OwnContext()
    {
        PIXELFORMATDESCRIPTOR request = {};
        request.nSize = sizeof request;
        request.nVersion = 1;
        request.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        request.cColorBits = 24;
        SetPixelFormat(dc, ChoosePixelFormat(dc, &request), &request);
        context = wglCreateContext(dc);
        wglMakeCurrent(dc, context);
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(3, 4, 5);
    }
    ~OwnContext()
    {
        wglMakeCurrent(NULL, NULL);
        wglDeleteContext(context);
        ReleaseDC(window, dc);
        DestroyWindow(window);
    }
    // Still current and still as the test left it.
    void expectUntouched(const char* after)
    {
        EXPECT_EQ(context, wglGetCurrentContext()) << after;
        GLfloat clear[4], modelView[16];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
        EXPECT_EQ(0.25f, clear[0]) << after;
        EXPECT_EQ(0.75f, clear[2]) << after;
        EXPECT_EQ(3.0f, modelView[12]) << after;
        EXPECT_EQ(5.0f, modelView[14]) << after;
        EXPECT_EQ(GL_NO_ERROR, glGetError()) << after;
    }
};

TEST_F(VisWindow, RenderAndQuitWithoutAnOpenWindowDoNothing)
{
    const std::string stored =
        "[Huewhirl Build 3]\r\nscreen_x=70\r\nscreen_y=80\r\nscreen_w=330\r\nscreen_h=250\r\n";
    ASSERT_TRUE(writeSettingsFile(ini, stored));
    setSampledBins(plugin.module, 1);
    {
        // Before init: nothing is drawn into the host's own context, the stored place stays.
        OwnContext own;
        ASSERT_TRUE(own.context);
        EXPECT_EQ(0, plugin.module->render(plugin.module));
        own.expectUntouched("render before init");
        plugin.module->quit(plugin.module);
        own.expectUntouched("quit before init");
        EXPECT_EQ(stored, readFile(ini)) << "quit before init overwrote the stored place";
    }
    EXPECT_FALSE(drainMessages(NULL));

    // A normal session, then quit twice and render after quit.
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    HWND window = visWindow();
    ASSERT_TRUE(window);
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(70, outer.left);
    EXPECT_EQ(0, plugin.module->render(plugin.module));
    plugin.module->quit(plugin.module);
    EXPECT_TRUE(drainMessages(NULL));
    EXPECT_EQ(stored, readFile(ini));

    // The user's next session changes the file; a stray second quit must not undo that.
    WritePrivateProfileStringA("Huewhirl Build 3", "screen_x", "90", ini.c_str());
    const std::string changed = readFile(ini);
    OwnContext own;
    ASSERT_TRUE(own.context);
    plugin.module->quit(plugin.module);
    own.expectUntouched("a second quit");
    EXPECT_EQ(changed, readFile(ini));
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(0, plugin.module->render(plugin.module));
    own.expectUntouched("render after quit");
    EXPECT_FALSE(drainMessages(NULL)) << "nothing further was destroyed";

    // And the plug-in still opens again afterwards.
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    EXPECT_TRUE(visWindow());
    plugin.module->quit(plugin.module);
}

TEST_F(VisWindow, WindowClosedByTheUserDrawsNothingAndQuitStillSaves)
{
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    HWND window = visWindow();
    SetWindowPos(window, NULL, 0, 0, 420, 310, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageA(window, WM_CLOSE, 0, 0);   // the close button
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(NULL, wglGetCurrentContext()) << "the closed window's context is let go";
    WPARAM exitCode = 99;
    EXPECT_TRUE(drainMessages(&exitCode)) << "the host's loop is told the window closed";
    EXPECT_EQ(0u, exitCode);

    OwnContext own;
    ASSERT_TRUE(own.context);
    EXPECT_EQ(0, plugin.module->render(plugin.module));
    own.expectUntouched("render after the window was closed");
    plugin.module->quit(plugin.module);
    EXPECT_EQ("[Huewhirl Build 3]\r\nscreen_x=50\r\nscreen_y=50\r\nscreen_w=420\r\nscreen_h=310\r\n",
              readFile(ini));
    EXPECT_FALSE(visClassRegistered(plugin.library));
}

}  // namespace
