// The drawing surface where the test display cannot produce the case itself: a driver
// whose format needs a palette, and rendering contexts that cannot be made or made
// current. The plug-in's imports of those few calls are replaced; everything else,
// including the palette it builds and the window it opens, is the real system's.
#include "tests/dll/test_host.h"
#include "tests/dll/answered_init.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "harness/import_hook.h"

namespace {

// --- A driver that reports a palette format ----------------------------------------------

typedef int(WINAPI* DescribeFunction)(HDC, int, UINT, PIXELFORMATDESCRIPTOR*);
DescribeFunction realDescribe;
int reportedColourBits;   // 0: report the real format

// The real description, made to say the format needs a palette with a 3-3-2 layout.
int WINAPI describeAsPaletteFormat(HDC dc, int format, UINT size, PIXELFORMATDESCRIPTOR* description)
{
    int result = realDescribe(dc, format, size, description);
    if (description && reportedColourBits) {
        description->dwFlags |= PFD_NEED_PALETTE;
        description->cColorBits = (BYTE)reportedColourBits;
        description->cRedBits = 3;
        description->cRedShift = 0;
        description->cGreenBits = 3;
        description->cGreenShift = 3;
        description->cBlueBits = 2;
        description->cBlueShift = 6;
    }
    return result;
}

class Palette : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        realDescribe = (DescribeFunction)replaceImport(plugin.library, "gdi32.dll", "DescribePixelFormat",
                                                       (void*)describeAsPaletteFormat);
        ASSERT_TRUE(realDescribe) << "the plug-in does not import DescribePixelFormat";
    }

    // The palette selected in the plug-in's device context.
    HPALETTE selected() { return (HPALETTE)GetCurrentObject(wglGetCurrentDC(), OBJ_PAL); }
};

TEST_F(Palette, RealFormatNeedsNoPalette)
{
    reportedColourBits = 0;
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    EXPECT_EQ(GetStockObject(DEFAULT_PALETTE), selected());
    plugin.module->quit(plugin.module);
}

TEST_F(Palette, RampOfOneEntryPerPixelValueUpToEightBits)
{
    struct Case {
        int colourBits;
        UINT entries;
    } cases[] = {{8, 256}, {4, 16}, {16, 256}, {24, 256}, {32, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colourBits << " colour bits reported");
        reportedColourBits = c.colourBits;
        ASSERT_EQ(0, plugin.module->init(plugin.module));
        HPALETTE palette = selected();
        EXPECT_NE(GetStockObject(DEFAULT_PALETTE), palette) << "no palette built";
        EXPECT_EQ(c.entries, GetPaletteEntries(palette, 0, 0, NULL));

        PALETTEENTRY entries[256] = {};
        UINT read = GetPaletteEntries(palette, 0, c.entries, entries);
        const struct {
            UINT index;
            BYTE red, green, blue;
        } expected[] = {{0, 0, 0, 0}, {7, 255, 0, 0}, {1, 36, 0, 0}, {56, 0, 255, 0},
                        {192, 0, 0, 255}, {255, 255, 255, 255}};
        for (const auto& e : expected) {
            if (e.index >= read)
                continue;
            EXPECT_EQ(e.red, entries[e.index].peRed) << "entry " << e.index;
            EXPECT_EQ(e.green, entries[e.index].peGreen) << "entry " << e.index;
            EXPECT_EQ(e.blue, entries[e.index].peBlue) << "entry " << e.index;
            EXPECT_EQ(0, entries[e.index].peFlags) << "entry " << e.index;
        }
        plugin.module->quit(plugin.module);
        EXPECT_EQ(0u, GetObjectType(palette)) << "quit deletes the palette";
        drainMessages(NULL);
    }
}

TEST_F(Palette, PaletteMessagesSelectItAgainUnlessTheWindowCausedThem)
{
    reportedColourBits = 8;
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    HWND window = visWindow();
    HDC dc = wglGetCurrentDC();
    HPALETTE ours = selected();
    ASSERT_NE(GetStockObject(DEFAULT_PALETTE), ours);
    HPALETTE other = (HPALETTE)GetStockObject(DEFAULT_PALETTE);

    // Another window changed the system palette: ours is selected and realized again.
    SelectPalette(dc, other, FALSE);
    EXPECT_EQ(0, SendMessageA(window, WM_PALETTECHANGED, (WPARAM)host, 0));
    EXPECT_EQ(ours, selected()) << "after a change by another window";

    // The window's own realizing caused it: left to default handling, or the two would
    // answer each other for ever.
    SelectPalette(dc, other, FALSE);
    EXPECT_EQ(0, SendMessageA(window, WM_PALETTECHANGED, (WPARAM)window, 0));
    EXPECT_EQ(other, selected()) << "after a change the window caused itself";

    SelectPalette(dc, other, FALSE);
    EXPECT_EQ(0, SendMessageA(window, WM_QUERYNEWPALETTE, 0, 0));
    EXPECT_EQ(ours, selected()) << "when the window is about to get the focus";

    plugin.module->quit(plugin.module);
}

// --- Rendering contexts that cannot be made ---------------------------------------------

typedef HGLRC(WINAPI* CreateContextFunction)(HDC);
typedef BOOL(WINAPI* MakeCurrentFunction)(HDC, HGLRC);
CreateContextFunction realCreateContext;
MakeCurrentFunction realMakeCurrent;
HGLRC createdContext;

HGLRC WINAPI failToCreate(HDC) { return NULL; }
HGLRC WINAPI createAndRecord(HDC dc) { return createdContext = realCreateContext(dc); }
// Making a context current fails; letting go of the current one still works.
BOOL WINAPI failToMakeCurrent(HDC dc, HGLRC context)
{
    return context ? FALSE : realMakeCurrent(dc, context);
}

typedef PluginTest RenderingContext;

TEST_F(RenderingContext, FailuresAreReportedOnceAndLeaveNothingBehind)
{
    // The test's own imports of these are the same functions of opengl32.
    realCreateContext = wglCreateContext;
    realMakeCurrent = wglMakeCurrent;

    struct Case {
        void* createContext;
        void* makeCurrent;
        const char* message;
    } cases[] = {
        {(void*)failToCreate, (void*)realMakeCurrent, "wglCreateContext failed"},
        {(void*)createAndRecord, (void*)failToMakeCurrent, "wglMakeCurrent failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(replaceImport(plugin.library, "opengl32.dll", "wglCreateContext", c.createContext));
        ASSERT_TRUE(replaceImport(plugin.library, "opengl32.dll", "wglMakeCurrent", c.makeCurrent));
        createdContext = NULL;

        BoxWatcher watcher("Error", 1500);
        EXPECT_EQ(1, initAnsweringBoxes(plugin.module, &watcher));

        EXPECT_EQ(1, watcher.seen) << "one message, not a second one about window creation";
        EXPECT_EQ(c.message, watcher.text);
        EXPECT_TRUE(watcher.hasIcon);
        EXPECT_TRUE(watcher.owner && watcher.owner != host) << "owned by the window being created";
        EXPECT_FALSE(IsWindow(watcher.owner));
        EXPECT_FALSE(visWindow());
        EXPECT_EQ(NULL, wglGetCurrentContext());
        if (createdContext) {
            EXPECT_FALSE(wglDeleteContext(createdContext)) << "the context made is deleted already";
        }
        EXPECT_FALSE(drainMessages(NULL)) << "no quit message for a window that never opened";
    }

    // With the real calls back, the plug-in opens.
    replaceImport(plugin.library, "opengl32.dll", "wglCreateContext", (void*)realCreateContext);
    replaceImport(plugin.library, "opengl32.dll", "wglMakeCurrent", (void*)realMakeCurrent);
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    EXPECT_TRUE(wglGetCurrentContext());
    plugin.module->quit(plugin.module);
}

}  // namespace
