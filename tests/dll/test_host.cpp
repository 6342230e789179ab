#include "tests/dll/test_host.h"

#include "tests/core/spectrum_fixture.h"

#include <process.h>
#include <psapi.h>
#include <stdio.h>
#include <string.h>

std::string programFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string builtDllPath()
{
    return programFolder() + "vis_hwb3.dll";
}

void setSampledBins(VisModule* module, uint8_t value)
{
    Spectrum spectrum = sampledBinsAt(value);
    memcpy(module->spectrum[0], spectrum.bytes, sizeof spectrum.bytes);
}

LoadedPlugin loadPlugin(const std::string& path, HWND hostWindow)
{
    LoadedPlugin plugin = {};
    plugin.library = LoadLibraryA(path.c_str());
    if (!plugin.library)
        return plugin;
    GetHeaderFunction getHeader =
        (GetHeaderFunction)(void*)GetProcAddress(plugin.library, "winampVisGetHeader");
    if (!getHeader)
        return plugin;
    plugin.header = getHeader();
    plugin.module = plugin.header->getModule(0);
    plugin.module->parentWindow = hostWindow;
    plugin.module->dllInstance = plugin.library;
    plugin.module->hostValue1 = 44100;
    plugin.module->hostValue2 = 2;
    return plugin;
}

static LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND createHostWindow()
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = hostWindowProc;
        windowClass.hInstance = GetModuleHandleA(NULL);
        windowClass.lpszClassName = "HuewhirlTestHost";
        registered = RegisterClassA(&windowClass) != 0;
    }
    return CreateWindowExA(0, "HuewhirlTestHost", "Test host", WS_OVERLAPPEDWINDOW, 600, 400,
                           200, 100, NULL, NULL, GetModuleHandleA(NULL), NULL);
}

uint32_t readUint32(const void* record, size_t offset)
{
    const uint8_t* bytes = (const uint8_t*)record + offset;
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

HWND findThreadWindow(const char* className, const char* caption, DWORD thread)
{
    for (HWND window = FindWindowExA(NULL, NULL, className, caption); window;
         window = FindWindowExA(NULL, window, className, caption))
        if (GetWindowThreadProcessId(window, NULL) == thread)
            return window;
    return NULL;
}

HWND waitForDialog(const char* caption, DWORD thread, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND found = findThreadWindow("#32770", caption, thread);
        if (found && IsWindowVisible(found))
            return found;
        if (GetTickCount() - start > timeoutMs)
            return NULL;
        Sleep(20);
    }
}

std::string messageBoxText(HWND box)
{
    char text[512] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    return text;
}

ClientPixels captureClient(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    ClientPixels result = {client.right, client.bottom, {}};
    result.pixels.resize((size_t)result.width * result.height);

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = result.width;
    info.bmiHeader.biHeight = -result.height;   // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    HDC windowDc = GetDC(window);
    HDC memoryDc = CreateCompatibleDC(windowDc);
    void* bits = NULL;
    HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ previous = SelectObject(memoryDc, bitmap);
    BitBlt(memoryDc, 0, 0, result.width, result.height, windowDc, 0, 0, SRCCOPY);
    GdiFlush();
    const uint32_t* source = (const uint32_t*)bits;
    for (size_t i = 0; i < result.pixels.size(); ++i)
        result.pixels[i] = source[i] & 0xFFFFFF;
    SelectObject(memoryDc, previous);
    DeleteObject(bitmap);
    DeleteDC(memoryDc);
    ReleaseDC(window, windowDc);
    return result;
}

size_t privateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&counters, sizeof counters);
    // Wine reports PrivateUsage as 0; PagefileUsage is the same figure on Windows.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

std::string makeTempFolder(const char* prefix)
{
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    for (unsigned attempt = GetTickCount() ^ GetCurrentProcessId();; ++attempt) {
        char folder[MAX_PATH];
        snprintf(folder, sizeof folder, "%s%s%08x\\", base, prefix, attempt);
        if (CreateDirectoryA(folder, NULL))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return "";
    }
}

std::string readFile(const std::string& path)
{
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    fclose(file);
    return text;
}

LoadedPlugin loadPluginCopy(HWND hostWindow, std::string* folder)
{
    *folder = makeTempFolder("huewhirl");
    std::string copy = *folder + "vis_hwb3.dll";
    if (folder->empty() || !CopyFileA(builtDllPath().c_str(), copy.c_str(), FALSE))
        return LoadedPlugin();
    return loadPlugin(copy, hostWindow);
}

bool drainMessages(WPARAM* exitCode)
{
    bool quit = false;
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = true;
            if (exitCode)
                *exitCode = message.wParam;
        } else {
            DispatchMessageA(&message);
        }
    }
    return quit;
}

static bool hasVisibleIcon(HWND box)
{
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char name[32] = "";
        GetClassNameA(child, name, sizeof name);
        LONG style = GetWindowLongA(child, GWL_STYLE);
        if (lstrcmpiA(name, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON &&
            (style & WS_VISIBLE) && SendMessageA(child, STM_GETICON, 0, 0))
            return true;
    }
    return false;
}

static unsigned __stdcall watchBoxes(void* argument)
{
    BoxWatcher* watcher = (BoxWatcher*)argument;
    while (HWND box = waitForDialog(watcher->caption, watcher->watchedThread, watcher->timeoutMs)) {
        if (++watcher->seen == 1) {
            watcher->text = messageBoxText(box);
            watcher->owner = GetWindow(box, GW_OWNER);
            watcher->hasIcon = hasVisibleIcon(box);
        }
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        while (IsWindow(box))
            Sleep(10);
    }
    return 0;
}

void BoxWatcher::start()
{
    watchedThread = GetCurrentThreadId();
    thread = (HANDLE)_beginthreadex(NULL, 0, watchBoxes, this, 0, NULL);
}

void BoxWatcher::finish()
{
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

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
    if (plugin.library)
        FreeLibrary(plugin.library);
    DestroyWindow(host);
    drainMessages(NULL);
    if (folder.empty())
        return;
    WritePrivateProfileStringA(NULL, NULL, NULL, ini.c_str());   // let go of the cached file
    DeleteFileA(ini.c_str());
    DeleteFileA((folder + "vis_hwb3.dll").c_str());
    RemoveDirectoryA(folder.c_str());
}

HWND PluginTest::visWindow()
{
    return findThreadWindow("Huewhirl Build 3", NULL, GetCurrentThreadId());
}

bool fileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}
