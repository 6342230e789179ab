// A probe plug-in for testing the stand-in host: two modules that write every call the
// host makes, with its thread and what the module held, as one line of the file named by
// HUEWHIRL_PROBE_LOG. A render's line also gives the loudest value of spectrum row 0, and
// is written as the frame is drawn, so a reader of the file sees when. Other variables
// make it fail init, stop from render, or close.
//   HUEWHIRL_PROBE_INIT_RESULT=N    init returns N
//   HUEWHIRL_PROBE_STOP_AT=K        render number K returns 1
//   HUEWHIRL_PROBE_CLOSE_AT=K       render number K destroys the probe's window
//   HUEWHIRL_PROBE_MESSAGE_AT=K     render number K posts a message to the probe's window
//   HUEWHIRL_PROBE_ROWS=S,W         spectrum and waveform rows asked for (default 1,2)
//   HUEWHIRL_PROBE_DELAY=D,K        ask for D ms between frames from render number K on
//   HUEWHIRL_PROBE_QUIT_HANGS=1     quit never returns (after its line)
#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin/vis.h"

static VisModule* getModule(int32_t index);
static void probeConfig(VisModule* module);
static int32_t probeInit(VisModule* module);
static int32_t probeRender(VisModule* module);
static void probeQuit(VisModule* module);

static VisHeader header = {0x101, "Probe plug-in", getModule};
static VisModule modules[2] = {
    {"Probe module A", 0, 0, 0, 0, 0, 0, 1, 2, {}, {}, probeConfig, probeInit, probeRender, probeQuit, 0},
    {"Probe module B", 0, 0, 0, 0, 0, 0, 1, 2, {}, {}, probeConfig, probeInit, probeRender, probeQuit, 0},
};
static int renders;
static HWND probeWindow;
static const uint8_t untouchedMark = 0xAB;

static int setting(const char* name, int otherwise)
{
    char text[32];
    DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
    return length > 0 && length < sizeof text ? atoi(text) : otherwise;
}

static void logLine(const char* format, ...)
{
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("HUEWHIRL_PROBE_LOG", path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return;
    FILE* file = fopen(path, "a");
    if (!file)
        return;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(file, format, arguments);
    va_end(arguments);
    fputc('\n', file);
    fclose(file);
}

// FNV-1a of one row, so the test can compare it with the row it expects.
static uint32_t rowHash(const uint8_t* row)
{
    uint32_t hash = 2166136261u;
    for (int i = 0; i < spectrumBins; ++i)
        hash = (hash ^ row[i]) * 16777619u;
    return hash;
}

static bool rowIs(const uint8_t* row, uint8_t value)
{
    for (int i = 0; i < spectrumBins; ++i)
        if (row[i] != value)
            return false;
    return true;
}

// The largest value of a row: how loud the spectrum is.
static int rowPeak(const uint8_t* row)
{
    int peak = 0;
    for (int i = 0; i < spectrumBins; ++i)
        peak = row[i] > peak ? row[i] : peak;
    return peak;
}

static char moduleLetter(const VisModule* module)
{
    return module == &modules[0] ? 'A' : module == &modules[1] ? 'B' : '?';
}

static DWORD parentThread(const VisModule* module)
{
    return GetWindowThreadProcessId(module->parentWindow, NULL);
}

static bool instanceIsThisLibrary(const VisModule* module)
{
    HMODULE self = NULL;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)(void*)probeInit, &self);
    return self && (HMODULE)module->dllInstance == self;
}

static LRESULT CALLBACK probeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER + 7)
        logLine("message thread=%lu", GetCurrentThreadId());
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

static VisModule* getModule(int32_t index)
{
    logLine("getModule %d", (int)index);
    return index == 0 || index == 1 ? &modules[index] : 0;
}

extern "C" __declspec(dllexport) VisHeader* winampVisGetHeader(void)
{
    logLine("header");
    return &header;
}

static void probeConfig(VisModule* module)
{
    logLine("config module=%c thread=%lu parentThread=%lu instance=%d", moduleLetter(module),
            GetCurrentThreadId(), parentThread(module), instanceIsThisLibrary(module));
}

static int32_t probeInit(VisModule* module)
{
    char rows[16] = "1,2";
    GetEnvironmentVariableA("HUEWHIRL_PROBE_ROWS", rows, sizeof rows);
    module->spectrumChannels = atoi(rows);
    module->waveformChannels = strchr(rows, ',') ? atoi(strchr(rows, ',') + 1) : 0;
    module->hostRequest2 = 0;   // no delay between frames: keeps the tests quick
    memset(module->spectrum, untouchedMark, sizeof module->spectrum);
    memset(module->waveform, untouchedMark, sizeof module->waveform);
    renders = 0;

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = probeWindowProc;
    windowClass.hInstance = module->dllInstance;
    windowClass.lpszClassName = "Probe window";
    RegisterClassA(&windowClass);
    probeWindow = CreateWindowExA(0, "Probe window", "Probe", WS_POPUP, 0, 0, 10, 10,
                                  module->parentWindow, NULL, module->dllInstance, NULL);

    int32_t result = setting("HUEWHIRL_PROBE_INIT_RESULT", 0);
    logLine("init module=%c thread=%lu parentThread=%lu instance=%d rate=%d channels=%d "
            "result=%d",
            moduleLetter(module), GetCurrentThreadId(), parentThread(module),
            instanceIsThisLibrary(module), (int)module->hostValue1, (int)module->hostValue2,
            (int)result);
    return result;
}

static int32_t probeRender(VisModule* module)
{
    int number = renders++;
    int s = module->spectrumChannels, w = module->waveformChannels;
    bool zero = true, untouched = true;
    for (int row = 0; row < 2; ++row) {
        zero = zero && (row >= s || rowIs(module->spectrum[row], 0)) &&
               (row >= w || rowIs(module->waveform[row], 0));
        untouched = untouched && (row < s || rowIs(module->spectrum[row], untouchedMark)) &&
                    (row < w || rowIs(module->waveform[row], untouchedMark));
    }
    logLine("render n=%d thread=%lu spectrum=%08x,%08x waveform=%08x,%08x zero=%d untouched=%d "
            "peak=%d",
            number, GetCurrentThreadId(), rowHash(module->spectrum[0]),
            rowHash(module->spectrum[1]), rowHash(module->waveform[0]),
            rowHash(module->waveform[1]), zero, untouched, rowPeak(module->spectrum[0]));
    char delay[32] = "";
    GetEnvironmentVariableA("HUEWHIRL_PROBE_DELAY", delay, sizeof delay);
    if (strchr(delay, ',') && number == atoi(strchr(delay, ',') + 1))
        module->hostRequest2 = atoi(delay);
    if (number == setting("HUEWHIRL_PROBE_MESSAGE_AT", -1))
        PostMessageA(probeWindow, WM_USER + 7, 0, 0);
    if (number == setting("HUEWHIRL_PROBE_CLOSE_AT", -1))
        DestroyWindow(probeWindow);
    return number == setting("HUEWHIRL_PROBE_STOP_AT", -1) ? 1 : 0;
}

static void probeQuit(VisModule* module)
{
    logLine("quit module=%c thread=%lu", moduleLetter(module), GetCurrentThreadId());
    while (setting("HUEWHIRL_PROBE_QUIT_HANGS", 0))
        Sleep(1000);
    if (IsWindow(probeWindow))
        DestroyWindow(probeWindow);
    UnregisterClassA("Probe window", module->dllInstance);
}
