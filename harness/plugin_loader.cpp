// Loading the plug-in and filling its module as the player does, and the player's window.
#include "harness/plugin_loader.h"

#include <string.h>

#include "harness/file_names.h"
#include "harness/folders.h"
#include "harness/text_files.h"
#include "harness/sampled_spectrum.h"

// Finds the plug-in's DLL beside the running program, loads it, fills in the module fields a
// player sets, and supplies a host window and a message pump. Loading runs through
// pluginFromLibrary, which leaves the header or module null at the step that failed. What
// loadPluginCopy returns goes back to unloadPluginCopy together with its folder.
std::string programFolder()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::string folder = utf8Text(std::wstring(path, length < MAX_PATH ? length : 0));
    // With no separator found, npos + 1 wraps to 0 and the result is empty; otherwise the last
    // separator is kept.
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::string builtDllPath()
{
    return programFolder() + "vis_hwb3.dll";
}

VisHeader* visHeaderOf(HMODULE library)
{
    GetHeaderFunction getHeader =
        library ? (GetHeaderFunction)(void*)GetProcAddress(library, "winampVisGetHeader") : NULL;
    VisHeader* header = getHeader ? getHeader() : NULL;
    return header && header->getModule ? header : NULL;
}

LoadedPlugin pluginFromLibrary(HMODULE library, HWND hostWindow)
{
    LoadedPlugin plugin = {};
    plugin.library = library;
    plugin.header = visHeaderOf(library);
    // The library stays in the record, so unloadPluginCopy can still free it.
    if (!plugin.header)
        return plugin;
    plugin.module = plugin.header->getModule(0);
    if (!plugin.module)
        return plugin;
    plugin.module->parentWindow = hostWindow;
    plugin.module->dllInstance = library;
    plugin.module->hostValue1 = 44100;   // sample rate
    plugin.module->hostValue2 = 2;       // channels
    return plugin;
}

LoadedPlugin loadPlugin(const std::string& path, HWND hostWindow)
{
    return pluginFromLibrary(LoadLibraryW(wideText(path).c_str()), hostWindow);
}

LoadedPlugin loadPluginCopy(HWND hostWindow, std::string* folder)
{
    *folder = makeTempFolder("huewhirl");
    // The folder is already handed to the caller here, so it can be removed even when the copy
    // fails.
    std::string copy = copyBuiltDll(*folder);
    if (copy.empty())
        return LoadedPlugin();
    return loadPlugin(copy, hostWindow);
}

// The profile functions keep a file they used open in a cache of their own.
static void flushSettingsCache(const std::string& path)
{
    WritePrivateProfileStringW(NULL, NULL, NULL, wideText(path).c_str());
}

void unloadPluginCopy(LoadedPlugin* plugin, const std::string& folder)
{
    // Windows will not delete a DLL that is still loaded, so this comes before the folder's
    // removal.
    if (plugin->library)
        FreeLibrary(plugin->library);
    *plugin = LoadedPlugin();
    if (folder.empty())
        return;
    flushSettingsCache(folder + "plugin.ini");
    removeTempFolder(folder);
}

bool writeSettingsFile(const std::string& path, const std::string& text)
{
    // Flushed first, so that later profile reads do not get the old text from the cache.
    flushSettingsCache(path);
    return writeFile(path, text);
}

void setSampledBins(VisModule* module, uint8_t value)
{
    Spectrum spectrum = sampledBinsAt(value);
    // Only row 0 of the spectrum changes.
    memcpy(module->spectrum[0], spectrum.bytes, sizeof spectrum.bytes);
}

static LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND createHostWindow(const char* name)
{
    // Registering a class a second time fails harmlessly: the first one serves.
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = hostWindowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = name;
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, name, name, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 240,
                           120, NULL, NULL, windowClass.hInstance, NULL);
}

bool drainMessages(WPARAM* exitCode)
{
    bool quit = false;
    MSG message;
    // The loop goes on past WM_QUIT until the queue is empty. That message is consumed here, so
    // the caller learns of it only from the result; exitCode is left alone when none came.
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

uint32_t readUint32(const void* record, size_t offset)
{
    const uint8_t* bytes = (const uint8_t*)record + offset;
    // Lowest byte first, at any alignment: 44 AC 00 00 in hex gives 0x44 + 0xAC00 = 44100. The top
    // byte is widened before the shift because as an int it could reach the sign bit.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}
