// What one frame of the plug-in costs against the floor that every frame pays anyway:
// clearing colour and depth and swapping buffers, in the same context and window. Both
// run in turns in one process, at the window's default size and at 1024 x 768.
#include <GL/gl.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/plugin_copy.h"
#include "bench/table.h"
#include "harness/harness.h"

namespace {

// Each frame ends with glFinish in both loops, so that a frame counts only once it is done
// even where SwapBuffers returns with work queued. Here Mesa's swap already waits for the
// rasterizer: glFinish, a GDI read of one presented pixel, or neither give the same figures;
// glFinish is the one that costs nearly nothing when there is nothing left to wait for.
double renderFrames(VisModule* module, int frames)
{
    int64_t start = clockTicks();
    for (int frame = 0; frame < frames; ++frame) {
        module->render(module);
        glFinish();
    }
    return microsecondsSince(start) / frames;
}

double floorFrames(HDC deviceContext, int frames)
{
    // The plug-in's tint changes every frame; so does the floor's.
    static const GLfloat tints[3][3] = {{0.8f, 0.8f, 1.0f}, {1.0f, 0.8f, 0.8f}, {0.8f, 1.0f, 0.8f}};
    int64_t start = clockTicks();
    for (int frame = 0; frame < frames; ++frame) {
        const GLfloat* tint = tints[frame % 3];
        glClearColor(tint[0], tint[1], tint[2], 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SwapBuffers(deviceContext);
        glFinish();
    }
    return microsecondsSince(start) / frames;
}

struct SizeCase {
    const char* name;
    int x, y, width, height;   // outer rectangle; width 0 keeps the window as init opened it
    int frames;                // per repetition
};

void measure(VisModule* module, HWND window, const SizeCase& size, int repetitions)
{
    if (size.width > 0)
        SetWindowPos(window, NULL, size.x, size.y, size.width, size.height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    drainMessages(NULL);
    HDC deviceContext = wglGetCurrentDC();

    // Wine resizes its GL drawable at the first swap after a resize; warm every loop up.
    setSampledBins(module, 1);
    renderFrames(module, 20);
    floorFrames(deviceContext, 20);

    // Three loops in turn, starting with a different one each repetition, so that a drift
    // of the machine's speed hits all of them alike.
    enum { quiet, clipped, bare, loops };
    std::vector<double> times[loops], ratio, clippedRatio;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        double perFrame[loops];
        for (int step = 0; step < loops; ++step) {
            int loop = (repetition + step) % loops;
            if (loop == bare) {
                perFrame[loop] = floorFrames(deviceContext, size.frames);
            } else {
                // 255 pulls every quad past the near plane: the same calls, no pixel drawn.
                setSampledBins(module, loop == quiet ? 1 : 255);
                perFrame[loop] = renderFrames(module, size.frames);
            }
        }
        for (int loop = 0; loop < loops; ++loop)
            times[loop].push_back(perFrame[loop]);
        ratio.push_back(perFrame[quiet] / perFrame[bare]);
        clippedRatio.push_back(perFrame[clipped] / perFrame[bare]);
        drainMessages(NULL);
    }

    RECT client;
    GetClientRect(window, &client);
    char clientText[64];
    snprintf(clientText, sizeof clientText, " (client %ld x %ld)", client.right, client.bottom);
    std::string name = size.name;
    printSummary("frame: floor, " + name + clientText, summarise(times[bare]), "us");
    printSummary("frame: render, " + name, summarise(times[quiet]), "us");
    printSummary("frame: render / floor, " + name, summarise(ratio), "", 3);
    printSummary("frame: render / floor, quads clipped, " + name, summarise(clippedRatio), "", 3);
}

}  // namespace

int main()
{
    BenchPlugin bench;
    VisModule* module = bench.start("frame_cost_bench", true);
    if (!module)
        return 1;
    HWND window = WindowFromDC(wglGetCurrentDC());

    // 1024 x 768 at the top left fills the shared virtual screen exactly.
    static const SizeCase sizes[] = {
        {"320 x 240", 0, 0, 0, 0, 200},
        {"1024 x 768", 0, 0, 1024, 768, 50},
    };
    for (const SizeCase& size : sizes)
        measure(module, window, size, 31);

    module->quit(module);
    drainMessages(NULL);
    return 0;
}
