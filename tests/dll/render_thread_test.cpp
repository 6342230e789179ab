// A host that calls init on its window thread and render from another thread (its decoding
// thread, say): frames must still be drawn and presented, and a window thread that is busy
// or blocked must cost frames, never hold the caller for long.
#include "tests/dll/test_host.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <process.h>

#include "frames/frame_model.h"
#include "harness/sampled_spectrum.h"

namespace {

const double pi = 3.14159265358979323846;

int channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }
int brightness(uint32_t pixel) { return channel(pixel, 16) + channel(pixel, 8) + channel(pixel, 0); }
int toByte(float component) { return (int)lround(fmin(fmax(component, 0.0f), 1.0f) * 255); }

// The host's second thread: on each request it writes the spectrum into the module and
// calls render, as many times as asked, timing every call.
struct RenderThread {
    VisModule* module = NULL;
    HANDLE thread = NULL;
    HANDLE request = CreateEventA(NULL, FALSE, FALSE, NULL);
    HANDLE done = CreateEventA(NULL, FALSE, FALSE, NULL);
    Spectrum spectrum = {};
    int frames = 0;
    bool stop = false;
    // Results of the last request.
    int nonZeroResults = 0;
    DWORD longestCallMs = 0;
    DWORD callerThread = 0;

    static unsigned __stdcall run(void* argument)
    {
        RenderThread* self = (RenderThread*)argument;
        self->callerThread = GetCurrentThreadId();
        for (;;) {
            WaitForSingleObject(self->request, INFINITE);
            if (self->stop)
                return 0;
            self->nonZeroResults = 0;
            self->longestCallMs = 0;
            for (int frame = 0; frame < self->frames; ++frame) {
                memcpy(self->module->spectrum[0], self->spectrum.bytes, sizeof self->spectrum.bytes);
                DWORD start = GetTickCount();
                if (self->module->render(self->module) != 0)
                    ++self->nonZeroResults;
                DWORD elapsed = GetTickCount() - start;
                if (elapsed > self->longestCallMs)
                    self->longestCallMs = elapsed;
            }
            SetEvent(self->done);
        }
    }

    void start(VisModule* target)
    {
        module = target;
        thread = (HANDLE)_beginthreadex(NULL, 0, run, this, 0, NULL);
    }

    void ask(const Spectrum& values, int count)
    {
        spectrum = values;
        frames = count;
        SetEvent(request);
    }

    // Pumps this thread's messages, as a host's window thread does, until the request is done.
    bool pumpUntilDone(DWORD timeoutMs)
    {
        DWORD started = GetTickCount();
        for (;;) {
            DWORD left = timeoutMs - (GetTickCount() - started);
            if ((int)left <= 0)
                return false;
            DWORD woken = MsgWaitForMultipleObjects(1, &done, FALSE, left, QS_ALLINPUT);
            if (woken == WAIT_OBJECT_0)
                return true;
            MSG message;
            while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
                if (message.message != WM_QUIT)
                    DispatchMessageA(&message);
        }
    }

    void finish()
    {
        if (!thread)
            return;
        stop = true;
        SetEvent(request);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = NULL;
    }

    ~RenderThread()
    {
        finish();
        CloseHandle(request);
        CloseHandle(done);
    }
};

class RenderFromAnotherThread : public StartedPluginTest {
protected:
    void SetUp() override
    {
        StartedPluginTest::SetUp();
        if (!HasFatalFailure())
            renderer.start(plugin.module);
    }
    void TearDown() override
    {
        renderer.finish();
        StartedPluginTest::TearDown();
    }

    // One frame rendered by the second thread while this one pumps; returns the plan the
    // plug-in should have drawn, from a model of our own that follows the same frames.
    FramePlan renderOnce(const Spectrum& spectrum)
    {
        renderer.ask(spectrum, 1);
        EXPECT_TRUE(renderer.pumpUntilDone(5000)) << "render from the second thread returned";
        EXPECT_EQ(0, renderer.nonZeroResults);
        return computeFrame(&shadow, spectrum.bytes);
    }

    // The frame's GL state, read on this thread where the plug-in's context is current.
    void expectFrameState(const FramePlan& plan)
    {
        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        EXPECT_EQ(fmax(plan.clearColour.red, 0.0f), clear[0]);
        EXPECT_EQ(fmax(plan.clearColour.green, 0.0f), clear[1]);
        EXPECT_EQ(fmax(plan.clearColour.blue, 0.0f), clear[2]);
        // The camera, then the three rotations accumulated.
        double total = 0;
        for (const QuadPlan& quad : plan.quads)
            total += quad.rotation;
        GLfloat modelView[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
        EXPECT_NEAR(cos(total * pi / 180), modelView[0], 1e-5);
        EXPECT_NEAR(sin(total * pi / 180), modelView[1], 1e-5);
        EXPECT_NEAR(-2, modelView[14], 1e-5);
    }

    RenderThread renderer;
    FrameState shadow = {0.0f, 0};
};

TEST_F(RenderFromAnotherThread, FramesAreDrawnAndPresentedInOrder)
{
    ASSERT_NE(renderer.callerThread, GetCurrentThreadId());

    // Silence: the quads add nothing visible to the white background.
    FramePlan plan = renderOnce(Spectrum{});
    expectFrameState(plan);
    ClientPixels pixels = captureClient(window);
    for (size_t i = 0; i < pixels.pixels.size(); ++i)
        ASSERT_EQ(0xFFFFFFu, pixels.pixels[i]) << "pixel " << i << " of a silent frame";

    // A moderate level: the tint steps from frame to frame and the quads stand out.
    const int dominant[3] = {0, 16, 8};   // shift of the strongest channel, by phase
    for (int frame = 0; frame < 6; ++frame) {
        int phase = shadow.colourPhase;
        plan = renderOnce(sampledBinsAt(1));
        SCOPED_TRACE(testing::Message() << "moderate frame " << frame + 1 << ", phase " << phase);
        expectFrameState(plan);

        pixels = captureClient(window);
        uint32_t corner = pixels.at(1, 1);
        const float components[3] = {plan.clearColour.red, plan.clearColour.green,
                                     plan.clearColour.blue};
        const int shifts[3] = {16, 8, 0};
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(toByte(components[c]), channel(corner, shifts[c]), 2) << "corner channel " << c;
            if (shifts[c] != dominant[phase]) {
                EXPECT_LT(channel(corner, shifts[c]) + 40, channel(corner, dominant[phase]));
            }
        }
        int brightest = 0;
        for (uint32_t pixel : pixels.pixels)
            brightest = std::max(brightest, brightness(pixel));
        EXPECT_GT(brightest, brightness(corner) + 30) << "the quads are on screen";
    }

    // Many frames back to back, as a decoding thread calls render: every one is drawn.
    renderer.ask(sampledBinsAt(1), 100);
    ASSERT_TRUE(renderer.pumpUntilDone(10000));
    EXPECT_EQ(0, renderer.nonZeroResults);
    for (int frame = 0; frame < 100; ++frame)
        plan = computeFrame(&shadow, sampledBinsAt(1).bytes);
    expectFrameState(plan);
}

TEST_F(RenderFromAnotherThread, ResizingIsFollowed)
{
    renderOnce(sampledBinsAt(1));
    SetWindowPos(window, NULL, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client;
    GetClientRect(window, &client);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(client.right, viewport[2]);
    EXPECT_EQ(client.bottom, viewport[3]);

    // Wine resizes its GL drawable at the first buffer swap after a resize, so the frame
    // after that one is the first drawn at the new size.
    renderOnce(sampledBinsAt(1));
    FramePlan plan = renderOnce(sampledBinsAt(1));
    ClientPixels pixels = captureClient(window);
    ASSERT_EQ(client.right, pixels.width);
    uint32_t farCorner = pixels.at(client.right - 2, client.bottom - 2);
    EXPECT_NEAR(toByte(plan.clearColour.red), channel(farCorner, 16), 2) << std::hex << farCorner;
    EXPECT_NEAR(toByte(plan.clearColour.green), channel(farCorner, 8), 2) << std::hex << farCorner;
    EXPECT_NEAR(toByte(plan.clearColour.blue), channel(farCorner, 0), 2) << std::hex << farCorner;

    plugin.module->quit(plugin.module);
    window = NULL;
    EXPECT_EQ("[Huewhirl Build 3]\r\nscreen_x=50\r\nscreen_y=50\r\nscreen_w=400\r\nscreen_h=300\r\n",
              readFile(ini));
}

TEST_F(RenderFromAnotherThread, BlockedWindowThreadCostsFramesNotTheCaller)
{
    renderOnce(sampledBinsAt(1));

    // This thread (the window's) waits for the caller without pumping, as a host that stops
    // playback waits for its decoding thread: render must return on its own, soon.
    renderer.ask(sampledBinsAt(1), 5);
    DWORD start = GetTickCount();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(renderer.done, 5000)) << "render never returned";
    DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(0, renderer.nonZeroResults);
    EXPECT_LT(renderer.longestCallMs, 1000u) << "one render call waited that long";
    printf("five frames against a blocked window thread: %lu ms, longest call %lu ms\n",
           (unsigned long)elapsed, (unsigned long)renderer.longestCallMs);

    // The skipped frames are gone, not drawn late once this thread pumps again: the next
    // frame follows the last one that was drawn.
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
    FramePlan plan = renderOnce(sampledBinsAt(1));
    expectFrameState(plan);
}

}  // namespace
