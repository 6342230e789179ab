#include "tests/dll/test_host.h"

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

HWND waitForDialog(const char* caption, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND found = FindWindowA("#32770", caption);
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
