// The fixture: a host window and a fresh copy of the plug-in for every test.
#include "tests/dll/test_host.h"

void PluginTest::SetUp()
{
    host = createHostWindow();
    ASSERT_TRUE(host);
    plugin = loadPluginCopy(host, &folder);
    ASSERT_TRUE(plugin.module) << "cannot load a copy of " << builtDllPath();
    ini = folder + "plugin.ini";
}

void PluginTest::TearDown()
{
    unloadPluginCopy(&plugin, folder);
    DestroyWindow(host);
    drainMessages(NULL);
}

HWND PluginTest::visWindow()
{
    return visWindowOf(GetCurrentThreadId());
}

void StartedPluginTest::SetUp()
{
    PluginTest::SetUp();
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    window = visWindow();
    ASSERT_TRUE(window);
}

void StartedPluginTest::TearDown()
{
    if (window)
        plugin.module->quit(plugin.module);
    PluginTest::TearDown();
}
