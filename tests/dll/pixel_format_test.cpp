// On a display whose pixel formats offer no OpenGL (8 bits per pixel under Wine), the
// plug-in must tell the user once and fail init, and the player must go on running.
#include "tests/dll/test_host.h"

#include <gtest/gtest.h>

namespace {

TEST(PixelFormatFailure, ReportsOnceFailsInitAndKeepsTheHostRunning)
{
    HWND host = createHostWindow();
    std::string folder;
    LoadedPlugin plugin = loadPluginCopy(host, &folder);
    ASSERT_TRUE(plugin.module);

    BoxWatcher watcher("Error", 1500);
    watcher.start();
    EXPECT_EQ(1, plugin.module->init(plugin.module));
    watcher.finish();

    EXPECT_EQ(1, watcher.seen) << "one message, not a second one about window creation";
    EXPECT_EQ("ChoosePixelFormat failed", watcher.text);
    EXPECT_TRUE(watcher.hasIcon) << "shown with the error icon";
    EXPECT_FALSE(findThreadWindow("Huewhirl Build 3", NULL, GetCurrentThreadId()));
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    EXPECT_FALSE(GetClassInfoExA(plugin.library, "Huewhirl Build 3", &windowClass))
        << "a failed init leaves no class behind";
    EXPECT_EQ(NULL, wglGetCurrentContext());

    // A host that tries again meets the same clean failure, not a class left registered.
    BoxWatcher again("Error", 1000);
    again.start();
    EXPECT_EQ(1, plugin.module->init(plugin.module));
    again.finish();
    EXPECT_EQ("ChoosePixelFormat failed", again.text);

    // Still here: the host unloads the plug-in and carries on.
    EXPECT_TRUE(FreeLibrary(plugin.library));
    EXPECT_TRUE(IsWindow(host));
    DestroyWindow(host);
}

}  // namespace
