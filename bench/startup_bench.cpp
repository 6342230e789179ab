// What starting the plug-in costs, up to its first frame on screen, against the least a
// program can do to show one OpenGL frame: a bare window with the same class style,
// window styles and pixel format, a context made current, one clear and one swap.
#include <GL/gl.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/plugin_copy.h"
#include "bench/table.h"
#include "harness/harness.h"

namespace {

// The plug-in's request: double-buffered RGBA, 16 colour and 16 depth bits.
const PIXELFORMATDESCRIPTOR sameFormat = {
    sizeof(PIXELFORMATDESCRIPTOR), 1, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER,
    PFD_TYPE_RGBA, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, PFD_MAIN_PLANE, 0, 0, 0, 0,
};

const char bareClassName[] = "HuewhirlBareWindow";

struct PluginStart {
    double total, init;   // microseconds: to the first frame done, and of that init alone
};

// init, the first render, and glFinish so that the frame is done, not merely queued.
// False when init fails.
bool pluginStart(VisModule* module, PluginStart* elapsed)
{
    int64_t start = clockTicks();
    if (module->init(module) != 0) {
        fprintf(stderr, "startup_bench: init failed\n");
        return false;
    }
    double init = microsecondsSince(start);
    module->render(module);
    glFinish();
    *elapsed = {microsecondsSince(start), init};

    module->quit(module);
    drainMessages(NULL);
    return true;
}

LRESULT CALLBACK bareWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

double bareStart(HWND owner)
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    int64_t start = clockTicks();

    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_SAVEBITS;
    windowClass.lpfnWndProc = bareWindowProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    windowClass.lpszClassName = bareClassName;
    RegisterClassExA(&windowClass);
    HWND window = CreateWindowExA(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW, bareClassName, "Bare",
                                  WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME, 50, 50, 320, 240,
                                  owner, NULL, instance, NULL);
    HDC deviceContext = GetDC(window);
    SetPixelFormat(deviceContext, ChoosePixelFormat(deviceContext, &sameFormat), &sameFormat);
    HGLRC context = wglCreateContext(deviceContext);
    wglMakeCurrent(deviceContext, context);
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SwapBuffers(deviceContext);
    glFinish();
    double elapsed = microsecondsSince(start);

    wglMakeCurrent(NULL, NULL);
    wglDeleteContext(context);
    ReleaseDC(window, deviceContext);
    DestroyWindow(window);
    UnregisterClassA(bareClassName, instance);
    drainMessages(NULL);
    return elapsed;
}

}  // namespace

int main()
{
    BenchPlugin bench;
    VisModule* module = bench.start("startup_bench", false);
    if (!module)
        return 1;
    HWND host = bench.host;

    // The first context in a process loads the whole of Mesa: not part of either figure.
    PluginStart p;
    for (int i = 0; i < 3; ++i) {
        if (!pluginStart(module, &p))
            return 1;
        bareStart(host);
    }

    const int repetitions = 41;
    std::vector<double> pluginTimes, initTimes, firstFrameTimes, bareTimes, ratios, initRatios;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        double b = 0;
        bool started;
        if (repetition % 2 == 0) {
            started = pluginStart(module, &p);
            b = bareStart(host);
        } else {
            b = bareStart(host);
            started = pluginStart(module, &p);
        }
        if (!started)
            return 1;
        pluginTimes.push_back(p.total / 1000.0);
        initTimes.push_back(p.init / 1000.0);
        firstFrameTimes.push_back((p.total - p.init) / 1000.0);
        bareTimes.push_back(b / 1000.0);
        ratios.push_back(p.total / b);
        initRatios.push_back(p.init / b);
    }
    printSummary("start-up: bare window, same format", summarise(bareTimes), "ms");
    printSummary("start-up: init to first frame", summarise(pluginTimes), "ms");
    printSummary("start-up: of which init", summarise(initTimes), "ms");
    printSummary("start-up: of which first render", summarise(firstFrameTimes), "ms");
    printSummary("start-up: init to first frame / bare", summarise(ratios), "", 3);
    printSummary("start-up: init alone / bare", summarise(initRatios), "", 3);

    return 0;
}
