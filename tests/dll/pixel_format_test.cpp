// On a display whose pixel formats offer no OpenGL (8 bits per pixel under Wine), the
// plug-in must tell the user once and fail init, and the player must go on running.
#include "tests/dll/test_host.h"
#include "tests/dll/answered_init.h"

#include <gtest/gtest.h>

#include "tests/dll/creation_hook.h"

namespace {

typedef PluginTest PixelFormatFailure;

TEST_F(PixelFormatFailure, ReportsOnceFailsInitAndKeepsTheHostRunning)
{
    BoxWatcher watcher("Error", 1500);
    EXPECT_EQ(1, initAnsweringBoxes(plugin.module, &watcher));

    EXPECT_EQ(1, watcher.seen) << "one message, not a second one about window creation";
    EXPECT_EQ("ChoosePixelFormat failed", watcher.text);
    EXPECT_TRUE(watcher.hasIcon) << "shown with the error icon";
    EXPECT_FALSE(visWindow());
    EXPECT_FALSE(visClassRegistered(plugin.library)) << "a failed init leaves no class behind";
    EXPECT_EQ(NULL, wglGetCurrentContext());

    // A host that tries again meets the same clean failure, not a class left registered.
    BoxWatcher again("Error", 1000);
    EXPECT_EQ(1, initAnsweringBoxes(plugin.module, &again));
    EXPECT_EQ("ChoosePixelFormat failed", again.text);

    // Still here: the host unloads the plug-in and carries on.
    EXPECT_TRUE(FreeLibrary(plugin.library));
    plugin.library = NULL;
    EXPECT_TRUE(IsWindow(host));
}

TEST_F(PixelFormatFailure, FailedInitLeavesNoQuitMessageForTheCaller)
{
    // Windows, unlike Wine 8, destroys the half-made window with WM_DESTROY: delivered here
    // as Windows does. A quit message then would end the loop of the host's window thread.
    CreationHook hook(CreationStep::destroyAfterFailedCreate);
    BoxWatcher watcher("Error", 1500);
    EXPECT_EQ(1, initAnsweringBoxes(plugin.module, &watcher));

    EXPECT_EQ("ChoosePixelFormat failed", watcher.text);
    ASSERT_EQ(1, hook.destroysDelivered()) << "creation did not fail in WM_CREATE";
    EXPECT_FALSE(drainMessages(NULL)) << "a WM_QUIT was left in the caller's queue";
    EXPECT_TRUE(IsWindow(host));
}

}  // namespace
