// The configure command's About box: the resources the DLL carries, read back from the built
// file, and the box itself as the user meets it, shown modally over the host's window.
#include "tests/dll/test_host.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// The value is 0x0409, sublanguage 1 in the bits above language 9. findResource asks for it and
// the inventory test expects it, so a resource stored under another language fails both.
const WORD usEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// A view into the loaded module, valid only until FreeLibrary. A missing resource is a null
// pointer and size 0, so tests assert on `bytes` before they read through it.
struct Resource {
    const uint8_t* bytes;
    DWORD size;
};

Resource findResource(HMODULE library, LPCSTR type, int id)
{
    HRSRC found = FindResourceExA(library, type, MAKEINTRESOURCEA(id), usEnglish);
    if (!found)
        return {NULL, 0};
    // LockResource returns a pointer into the module's own image rather than a copy, so callers
    // have nothing to free.
    return {(const uint8_t*)LockResource(LoadResource(library, found)),
            SizeofResource(library, found)};
}

// Reads little-endian fields one after another, as the resource compiler laid them out.
struct Reader {
    const uint8_t* bytes;
    // Offset of the next unread byte. Every read moves it on, so calls must follow the order of
    // the stored fields, and a field that is not checked must still be read to get past it.
    size_t at;
    uint16_t word()
    {
        // The bytes are widened to int before the shift, so the high one is not lost: 0x82
        // followed by 0x00 gives 0x0082.
        uint16_t value = bytes[at] | bytes[at + 1] << 8;
        at += 2;
        return value;
    }
    uint32_t dword()
    {
        uint32_t value = readUint32(bytes, at);
        at += 4;
        return value;
    }
    uint8_t byte() { return bytes[at++]; }
    std::string text()   // a NUL-terminated UTF-16 string, ASCII here
    {
        std::string value;
        // The terminating zero is read as well, which leaves `at` on the field after the string.
        while (uint16_t c = word())
            value += (char)c;
        return value;
    }
    // A name or ordinal field: 0 (none), 0xFFFF and an ordinal, or a string.
    std::string nameOrOrdinal()
    {
        uint16_t first = word();
        if (first == 0)
            return "";
        // The words 0xFFFF, 0x006E come back as "#110", so one string comparison serves both forms
        // of the field.
        if (first == 0xFFFF)
            return "#" + std::to_string(word());
        // The word just read was the string's first character, so step back and let text() read it
        // again.
        at -= 2;
        return text();
    }
    // Rounds up to a multiple of four counted from the start of the resource: 45 becomes 48, and
    // 48 stays 48.
    void alignToDword() { at = (at + 3) & ~(size_t)3; }
};

// Loads the built DLL only to read its resources; no test here calls into the plug-in.
class Resources : public testing::Test {
protected:
    void SetUp() override
    {
        library = LoadLibraryA(builtDllPath().c_str());
        ASSERT_TRUE(library) << builtDllPath();
    }
    void TearDown() override
    {
        // TearDown runs even when the assertion in SetUp has failed, and then there is no library
        // to free.
        if (library)
            FreeLibrary(library);
    }
    HMODULE library = NULL;
};

// Type and id are kept as plain numbers, which works because resources named by integer carry the
// number in the pointer itself. The callbacks below check that this holds.
typedef std::tuple<uintptr_t, uintptr_t, WORD> ResourceKey;   // type, id, language

// Innermost of three nested enumerations: addType goes through the names of a type, addName
// through the languages of a name, and this one records the key. The set's address travels through
// all three as `found`. Returning TRUE keeps an enumeration going; FALSE would cut the inventory
// short.
BOOL CALLBACK addLanguage(HMODULE, LPCSTR type, LPCSTR name, WORD language, LONG_PTR found)
{
    ((std::set<ResourceKey>*)found)->insert(ResourceKey((uintptr_t)type, (uintptr_t)name, language));
    return TRUE;
}

BOOL CALLBACK addName(HMODULE library, LPCSTR type, LPSTR name, LONG_PTR found)
{
    EXPECT_TRUE(IS_INTRESOURCE(name)) << "a resource named by text: " << name;
    EnumResourceLanguagesA(library, type, name, addLanguage, found);
    return TRUE;
}

BOOL CALLBACK addType(HMODULE library, LPSTR type, LONG_PTR found)
{
    EXPECT_TRUE(IS_INTRESOURCE(type)) << "a resource type named by text: " << type;
    EnumResourceNamesA(library, type, addName, found);
    return TRUE;
}

TEST_F(Resources, TheDllCarriesTheDialogThePictureAndTheIconInUsEnglish)
{
    std::set<ResourceKey> found;
    EnumResourceTypesA(library, addType, (LONG_PTR)&found);
    std::set<ResourceKey> expected = {
        ResourceKey((uintptr_t)RT_DIALOG, 101, usEnglish),
        ResourceKey((uintptr_t)RT_BITMAP, 110, usEnglish),
        ResourceKey((uintptr_t)RT_GROUP_ICON, 108, usEnglish),
        ResourceKey((uintptr_t)RT_ICON, 1, usEnglish),
        // The file's version (plugin/version.rc), which the player does not read.
        ResourceKey((uintptr_t)RT_VERSION, 1, usEnglish),
    };
    // Whole sets are compared, so an extra resource or a second language fails just as a missing
    // entry does, and the order of enumeration does not matter.
    EXPECT_EQ(expected, found);
}

// Walks the template field by field in its binary layout. A wrong field width anywhere would shift
// everything after it, so the order and size of the reads matter as much as the values.
TEST_F(Resources, DialogTemplateIsTheExtendedOneWithTheBitmapControl)
{
    Resource dialog = findResource(library, RT_DIALOG, 101);
    ASSERT_TRUE(dialog.bytes);
    Reader r = {dialog.bytes, 0};
    EXPECT_EQ(1, r.word()) << "dlgVer";
    EXPECT_EQ(0xFFFF, r.word()) << "signature of an extended template";
    EXPECT_EQ(0u, r.dword()) << "helpID";
    EXPECT_EQ(0u, r.dword()) << "exStyle";
    uint32_t style = r.dword();
    EXPECT_EQ(0x80C808C0u, style) << std::hex << style;
    EXPECT_EQ((DWORD)(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME | DS_SETFONT),
              style);
    EXPECT_EQ(1, r.word()) << "one control";
    EXPECT_EQ(0, (int16_t)r.word());
    EXPECT_EQ(0, (int16_t)r.word());
    EXPECT_EQ(258, (int16_t)r.word());
    EXPECT_EQ(116, (int16_t)r.word());
    EXPECT_EQ("", r.nameOrOrdinal()) << "no menu";
    EXPECT_EQ("", r.nameOrOrdinal()) << "default class";
    EXPECT_EQ("About Huewhirl", r.text());
    // The size, weight, italic, character set and typeface fields are present only because the
    // style contains DS_SETFONT.
    EXPECT_EQ(8, r.word()) << "points";
    r.word();   // weight
    EXPECT_EQ(0, r.byte()) << "italic";
    EXPECT_EQ(DEFAULT_CHARSET, r.byte());
    EXPECT_EQ("MS Sans Serif", r.text());

    // Each control entry starts on a four-byte boundary, while the typeface string before it can
    // end on any even offset.
    r.alignToDword();
    EXPECT_EQ(0u, r.dword()) << "control helpID";
    EXPECT_EQ(0u, r.dword()) << "control exStyle";
    uint32_t controlStyle = r.dword();
    EXPECT_EQ(0x5000000Eu, controlStyle) << std::hex << controlStyle;
    EXPECT_EQ((DWORD)(WS_CHILD | WS_VISIBLE | SS_BITMAP), controlStyle);
    EXPECT_EQ(0, (int16_t)r.word());
    EXPECT_EQ(0, (int16_t)r.word());
    EXPECT_EQ(258, (int16_t)r.word());
    EXPECT_EQ(116, (int16_t)r.word());
    EXPECT_EQ(-1, (int32_t)r.dword()) << "control id";
    std::string controlClass = r.nameOrOrdinal();
    // The class may be stored as the predefined ordinal 130 or spelled out, and both create the
    // same control. Window class names ignore case, hence lstrcmpiA.
    EXPECT_TRUE(controlClass == "#130" || lstrcmpiA(controlClass.c_str(), "Static") == 0)
        << "a static control, not " << controlClass;
    EXPECT_EQ("#110", r.nameOrOrdinal()) << "showing bitmap 110";
    EXPECT_EQ(0, r.word()) << "no creation data";
    // The one control must end where the resource ends, give or take the padding to four bytes, so
    // nothing unread can follow it.
    EXPECT_EQ(dialog.size, (r.at + 3) & ~(size_t)3);
}

// The DIB as stored: header, colour table, then rows of indices bottom-up, each padded to
// four bytes.
struct StoredBitmap {
    // All three pointers lead into the DLL's image, so the library must stay loaded while a
    // StoredBitmap is in use.
    const BITMAPINFOHEADER* header;
    const RGBQUAD* colours;
    const uint8_t* rows;
    uint32_t colourAt(int x, int y) const   // 0x00RRGGBB, top row 0
    {
        // For a width of 387 the stride is 390 rounded down to a multiple of four, 388. The top
        // row, y = 0, is the last one stored and starts at 188 * 388 = 72944.
        size_t stride = (header->biWidth + 3) & ~3;
        const RGBQUAD& c = colours[rows[(header->biHeight - 1 - y) * stride + x]];
        return (uint32_t)c.rgbRed << 16 | c.rgbGreen << 8 | c.rgbBlue;
    }
};

// A bitmap resource has no file header, so the info header comes first, the colour table at 40 and
// the rows at 40 + 1024 = 1064. If the bitmap is missing `header` is null, which mismatchedPixels
// checks before it reads a pixel.
StoredBitmap storedPicture(HMODULE library)
{
    Resource bitmap = findResource(library, RT_BITMAP, 110);
    const BITMAPINFOHEADER* header = (const BITMAPINFOHEADER*)bitmap.bytes;
    return {header, (const RGBQUAD*)(bitmap.bytes + 40), bitmap.bytes + 40 + 256 * 4};
}

TEST_F(Resources, PictureIsAn8BitUncompressedBitmapWithAFullColourTable)
{
    Resource bitmap = findResource(library, RT_BITMAP, 110);
    ASSERT_TRUE(bitmap.bytes);
    ASSERT_GE(bitmap.size, 40u);
    const BITMAPINFOHEADER* header = (const BITMAPINFOHEADER*)bitmap.bytes;
    EXPECT_EQ(40u, header->biSize);
    EXPECT_EQ(387, header->biWidth);
    EXPECT_EQ(189, header->biHeight) << "bottom-up rows";
    EXPECT_EQ(1, header->biPlanes);
    EXPECT_EQ(8, header->biBitCount);
    EXPECT_EQ((DWORD)BI_RGB, header->biCompression);
    // Zero means the full table for the bit depth, so at 8 bits both values stand for 256 colours.
    EXPECT_TRUE(header->biClrUsed == 0 || header->biClrUsed == 256) << header->biClrUsed;
    const size_t stride = (387 + 3) & ~3;
    EXPECT_EQ(40 + 256 * 4 + stride * 189, bitmap.size) << "header, 256 colours, 8-bit rows";
    // The check above does not stop the test, and colourAt relies on this exact layout of 40 +
    // 1024 + 73332 = 74396 bytes, so leave before reading pixels at wrong offsets.
    if (bitmap.size != 40 + 256 * 4 + stride * 189)
        return;

    // A picture of the quads on black: mostly dark, with the corner colours in it, a blur's
    // many shades, and the credit lines in white.
    StoredBitmap picture = storedPicture(library);
    std::set<uint32_t> shades;
    int dark = 0, blue = 0, green = 0, red = 0, yellow = 0, white = 0;
    for (int y = 0; y < 189; ++y) {
        for (int x = 0; x < 387; ++x) {
            uint32_t c = picture.colourAt(x, y);
            int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
            shades.insert(c);
            // Each condition adds 0 or 1. The bounds are loose so that blurred shades count too:
            // red 200, green 180, blue 60 is yellow because 60 is below both 100 and 90.
            dark += r < 24 && g < 24 && b < 24;
            blue += b > 100 && b > 2 * r && b > 2 * g;
            green += g > 100 && g > 2 * r && g > 2 * b;
            red += r > 100 && r > 2 * g && r > 2 * b;
            yellow += r > 100 && g > 100 && b < r / 2 && b < g / 2;
            white += r > 230 && g > 230 && b > 230;
        }
    }
    EXPECT_GT(shades.size(), 200u);
    // At least a third of the 73143 pixels, that is more than 24381, must be nearly black.
    EXPECT_GT(dark, 387 * 189 / 3) << "on black";
    EXPECT_GT(blue, 100);
    EXPECT_GT(green, 100);
    EXPECT_GT(red, 100);
    EXPECT_GT(yellow, 20);
    EXPECT_GT(white, 100) << "credit lines";
    EXPECT_EQ(0u, picture.colourAt(0, 0)) << "black corner";
    EXPECT_EQ(0u, picture.colourAt(0, 188)) << "black corner";
}

TEST_F(Resources, IconGroupHoldsOne32By32SixteenColourImage)
{
    Resource group = findResource(library, RT_GROUP_ICON, 108);
    ASSERT_TRUE(group.bytes);
    // The header is three words. The entry is four bytes, two words, a dword and a word, 14 bytes
    // in all.
    ASSERT_EQ(6u + 14u, group.size) << "a header and one entry";
    Reader r = {group.bytes, 0};
    EXPECT_EQ(0, r.word()) << "reserved";
    EXPECT_EQ(1, r.word()) << "icons, not cursors";
    EXPECT_EQ(1, r.word()) << "one image";
    EXPECT_EQ(32, r.byte()) << "width";
    EXPECT_EQ(32, r.byte()) << "height";
    EXPECT_EQ(16, r.byte()) << "colours";
    EXPECT_EQ(0, r.byte()) << "reserved";
    EXPECT_EQ(1, r.word()) << "planes";
    EXPECT_EQ(4, r.word()) << "bits per pixel";
    uint32_t imageSize = r.dword();
    // The entry's last word is the id of the RT_ICON resource that holds the image, which is why
    // the lookup below asks for 1.
    EXPECT_EQ(1, r.word()) << "icon 1";

    Resource image = findResource(library, RT_ICON, 1);
    ASSERT_TRUE(image.bytes);
    EXPECT_EQ(imageSize, image.size);
    const BITMAPINFOHEADER* header = (const BITMAPINFOHEADER*)image.bytes;
    EXPECT_EQ(32, header->biWidth);
    EXPECT_EQ(64, header->biHeight) << "colour and mask halves";
    EXPECT_EQ(4, header->biBitCount);
    // Header 40, sixteen colours 64, 32 rows of 16 bytes at four bits per pixel 512, and 32 mask
    // rows of 4 bytes 128: 744 bytes.
    EXPECT_EQ(40u + 16 * 4 + 32 * 16 + 32 * 4, image.size);

    HICON icon = CreateIconFromResourceEx((PBYTE)image.bytes, image.size, TRUE, 0x00030000, 0, 0,
                                          LR_DEFAULTCOLOR);
    ASSERT_TRUE(icon) << "the system takes it as an icon";
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP colour = {};
    GetObjectA(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(32, colour.bmWidth);
    EXPECT_EQ(32, colour.bmHeight);
    // GetIconInfo creates both bitmaps for its caller, so they are deleted here separately from
    // the icon.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
}

// What the watching thread saw of the box while the test thread was blocked in configure.
struct Sighting {
    // Stays NULL when no box was found. The tests check it first, since the other members then
    // hold only their defaults.
    HWND dialog = NULL;
    HWND owner = NULL;
    bool hostDisabled = false;
    DWORD style = 0;
    RECT window = {}, client = {}, templateRect = {}, workArea = {};
    int controls = 0;
    std::string controlClass;
    int controlId = 0;
    DWORD controlStyle = 0;
    SIZE controlSize = {};
    BITMAP bitmap = {};
    // -1 means that no comparison took place, which keeps it apart from 0, a perfect match.
    int mismatchedPixels = -1;
    bool openAfterCancel = false;
    bool returnedAfterCancel = false;
    bool endedByClosing = false;
};

// The pixels the static control presents against the stored picture, once it has painted.
int mismatchedPixels(HWND control, const StoredBitmap& picture)
{
    int mismatched = -1;
    if (!picture.header)
        return mismatched;
    // The box may not have painted yet when it is found, so a mismatch is retried up to 50 times,
    // 20 ms apart, about a second in all. The count returned is that of the last capture large
    // enough to compare.
    for (int attempt = 0; attempt < 50 && mismatched != 0; ++attempt) {
        UpdateWindow(control);
        ClientPixels shown = captureClient(control);
        if (shown.width < 387 || shown.height < 189) {
            Sleep(20);
            continue;
        }
        mismatched = 0;
        for (int y = 0; y < 189; ++y)
            for (int x = 0; x < 387; ++x)
                mismatched += shown.at(x, y) != picture.colourAt(x, y);
        if (mismatched)
            Sleep(20);
    }
    return mismatched;
}

// The configure call blocks the test thread until the box ends, so everything that inspects or
// closes the box has to run on a second thread.
class AboutBox : public PluginTest {
protected:

    // Shows the box through the configure entry; a second thread looks at it, tries to
    // cancel it, then ends it with the closing action.
    Sighting showAndClose(const std::function<void(HWND)>& close)
    {
        Sighting seen;
        std::atomic<bool> returned(false);
        // Taken here because inside the lambda the same call would return the watcher's own id.
        DWORD testThread = GetCurrentThreadId();
        StoredBitmap picture = storedPicture(plugin.library);
        std::thread watcher([&] {
            HWND dialog = waitForAboutBox(testThread, 5000);
            if (!dialog)
                return;
            look(dialog, picture, &seen);

            // Cancel, by command and by the Escape key, leaves the box open.
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            // Posted rather than sent: only messages that pass through the dialog's own loop have
            // their keys translated, Escape into IDCANCEL.
            PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
            PostMessageA(dialog, WM_KEYUP, VK_ESCAPE, 0);
            // Posted keys are handled some time later, so give the box a chance to react before
            // judging that it stayed open.
            Sleep(300);
            seen.openAfterCancel = IsWindow(dialog) && IsWindowVisible(dialog) &&
                                   !IsWindowEnabled(host);
            seen.returnedAfterCancel = returned;

            close(dialog);
            // Waits up to 150 * 20 ms = 3 s, because the closing actions are posted and take
            // effect only when the test thread gets to them.
            for (int i = 0; i < 150 && IsWindow(dialog); ++i)
                Sleep(20);
            seen.endedByClosing = !IsWindow(dialog);
            // A box that will not close would block the test thread for good: a quit
            // message ends any modal loop.
            if (!seen.endedByClosing)
                PostThreadMessageA(testThread, WM_QUIT, 0, 0);
        });
        plugin.module->config(plugin.module);
        returned = true;
        // The watcher writes `seen` by reference, so it must have finished before the result is
        // read or returned.
        watcher.join();
        // Removes what is left in the queue, such as a quit message posted after the box had
        // already gone, so that it cannot end a later modal loop.
        drainMessages(NULL);
        return seen;
    }

    // Runs on the watcher thread while the box is open and only records; the checks are made on
    // the test thread afterwards.
    void look(HWND dialog, const StoredBitmap& picture, Sighting* seen)
    {
        seen->dialog = dialog;
        seen->owner = GetWindow(dialog, GW_OWNER);
        seen->hostDisabled = !IsWindowEnabled(host);
        seen->style = GetWindowLongA(dialog, GWL_STYLE);
        GetWindowRect(dialog, &seen->window);
        GetClientRect(dialog, &seen->client);
        seen->templateRect = {0, 0, 258, 116};
        // Converts dialog units to pixels with the dialog's actual font, so the expected size
        // holds whatever font the system supplies.
        MapDialogRect(dialog, &seen->templateRect);
        MONITORINFO monitor = {};
        // GetMonitorInfoA fails unless the size is filled in first.
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoA(MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &monitor);
        seen->workArea = monitor.rcWork;

        HWND control = NULL;
        // Counts every child and keeps the last one, which is the only one when the count is 1, as
        // the test demands.
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            ++seen->controls;
            control = child;
        }
        if (!control)
            return;
        char name[32] = "";
        GetClassNameA(control, name, sizeof name);
        seen->controlClass = name;
        seen->controlId = GetDlgCtrlID(control);
        seen->controlStyle = GetWindowLongA(control, GWL_STYLE);
        RECT r;
        GetWindowRect(control, &r);
        seen->controlSize = {r.right - r.left, r.bottom - r.top};
        // The bitmap still belongs to the control, so it is only measured here and not deleted.
        HBITMAP shown = (HBITMAP)SendMessageA(control, STM_GETIMAGE, IMAGE_BITMAP, 0);
        if (shown)
            GetObjectA(shown, sizeof seen->bitmap, &seen->bitmap);
        seen->mismatchedPixels = mismatchedPixels(control, picture);
    }
};

// The complete file expected after a save that started without one. Comparing whole contents also
// catches extra keys and a changed order.
const char defaultSettings[] =
    "[Huewhirl Build 3]\r\nscreen_x=50\r\nscreen_y=50\r\nscreen_w=320\r\nscreen_h=240\r\n";

TEST_F(AboutBox, ShowsThePictureModallyOverTheHostWindow)
{
    Sighting seen = showAndClose([](HWND dialog) { PostMessageA(dialog, WM_CLOSE, 0, 0); });
    ASSERT_TRUE(seen.dialog) << "no box captioned About Huewhirl";

    EXPECT_EQ(host, seen.owner);
    EXPECT_TRUE(seen.hostDisabled) << "modal: the host's window is disabled while it shows";
    DWORD requested = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME | DS_SETFONT;
    // The dialog manager adds the 3-D look to every dialog, and the system sibling clipping
    // to every top-level window.
    EXPECT_EQ(requested | WS_VISIBLE | WS_CLIPSIBLINGS | DS_3DLOOK, seen.style)
        << std::hex << seen.style;
    EXPECT_EQ(seen.templateRect.right, seen.client.right) << "258 dialog units wide";
    EXPECT_EQ(seen.templateRect.bottom, seen.client.bottom) << "116 dialog units high";
    int centreX = (seen.window.left + seen.window.right) / 2;
    int centreY = (seen.window.top + seen.window.bottom) / 2;
    // Halving whole numbers can move either centre by a pixel, hence the tolerance of 1.
    EXPECT_NEAR((seen.workArea.left + seen.workArea.right) / 2, centreX, 1) << "centred";
    EXPECT_NEAR((seen.workArea.top + seen.workArea.bottom) / 2, centreY, 1) << "centred";

    EXPECT_EQ(1, seen.controls) << "the picture and nothing else";
    EXPECT_EQ(0, lstrcmpiA("Static", seen.controlClass.c_str())) << seen.controlClass;
    EXPECT_EQ(-1, seen.controlId);
    EXPECT_EQ((DWORD)(WS_CHILD | WS_VISIBLE | SS_BITMAP), seen.controlStyle) << std::hex
                                                                              << seen.controlStyle;
    EXPECT_EQ(387, seen.bitmap.bmWidth);
    EXPECT_EQ(189, seen.bitmap.bmHeight);
    // An SS_BITMAP control resizes itself to its bitmap, so its size is compared in picture pixels
    // and not in the template's 258 by 116 units.
    EXPECT_EQ(387, seen.controlSize.cx) << "the control takes the picture's size";
    EXPECT_EQ(189, seen.controlSize.cy);
    EXPECT_EQ(0, seen.mismatchedPixels) << "what shows is the stored picture";

    EXPECT_TRUE(seen.openAfterCancel) << "cancel does not close the box";
    EXPECT_FALSE(seen.returnedAfterCancel);
    EXPECT_TRUE(seen.endedByClosing);
    EXPECT_FALSE(IsWindow(seen.dialog));
    EXPECT_TRUE(IsWindowEnabled(host));
    EXPECT_EQ(defaultSettings, readFile(ini)) << "the configure command always saves";
}

TEST_F(AboutBox, ClosingOkAndTheCloseButtonEndTheBoxAndSaveTheSettings)
{
    struct Case {
        const char* how;
        std::function<void(HWND)> close;
    } cases[] = {
        {"WM_CLOSE", [](HWND d) { PostMessageA(d, WM_CLOSE, 0, 0); }},
        {"IDOK", [](HWND d) { PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }},
        {"the Enter key", [](HWND d) { PostMessageA(d, WM_KEYDOWN, VK_RETURN, 0); }},
        {"the close button", [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Null arguments make Windows flush its cached copy of the ini file, so the deletion below
        // is not masked by old contents. With the file gone, each round must write it anew.
        WritePrivateProfileStringA(NULL, NULL, NULL, ini.c_str());
        DeleteFileA(ini.c_str());

        Sighting seen = showAndClose(c.close);
        ASSERT_TRUE(seen.dialog);
        EXPECT_TRUE(seen.openAfterCancel);
        EXPECT_TRUE(seen.endedByClosing);
        EXPECT_FALSE(IsWindow(seen.dialog)) << "config returned, so the box is gone";
        EXPECT_TRUE(IsWindowEnabled(host));
        EXPECT_EQ(defaultSettings, readFile(ini));
    }
}

// The box reloads the stored geometry before it shows, so a size followed from the open
// window but not yet saved gives way to the stored one, which is then written back.
TEST_F(AboutBox, WhileTheWindowIsOpenTheStoredSizeIsWrittenBackNotTheResizedOne)
{
    // Only the size is stored, so the position has to come from the defaults. These two keys also
    // come first in the file, ahead of those added later.
    WritePrivateProfileStringA("Huewhirl Build 3", "screen_w", "360", ini.c_str());
    WritePrivateProfileStringA("Huewhirl Build 3", "screen_h", "280", ini.c_str());
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    HWND window = visWindow();
    ASSERT_TRUE(window);
    SetWindowPos(window, NULL, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    Sighting seen = showAndClose([](HWND d) { PostMessageA(d, WM_CLOSE, 0, 0); });
    EXPECT_TRUE(seen.dialog);
    // Read before quit, which saves again, so that what the box wrote can be told apart from what
    // quit writes.
    std::string afterBox = readFile(ini);
    plugin.module->quit(plugin.module);
    drainMessages(NULL);

    // The size is the stored 360 by 280, not the window's 400 by 300. Existing keys keep their
    // place and the new ones follow, so the order differs from defaultSettings.
    EXPECT_EQ("[Huewhirl Build 3]\r\nscreen_w=360\r\nscreen_h=280\r\nscreen_x=50\r\nscreen_y=50\r\n",
              afterBox);
    EXPECT_EQ(afterBox, readFile(ini)) << "quit saves the reloaded size too";
}

}  // namespace
