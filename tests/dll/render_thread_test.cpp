// A host that calls init on its window thread and render from another thread (its decoding
// thread, say): frames must still be drawn and presented, and a window thread that is busy
// or blocked must cost frames, never hold the caller for long.
#include "tests/dll/test_host.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <process.h>

#include <functional>
#include <vector>

#include "frames/frame_model.h"
#include "harness/sampled_spectrum.h"

namespace {

const double pi = 3.14159265358979323846;

int channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }
int brightness(uint32_t pixel) { return channel(pixel, 16) + channel(pixel, 8) + channel(pixel, 0); }
int toByte(float component) { return (int)lround(fmin(fmax(component, 0.0f), 1.0f) * 255); }

double nowMs()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return counter.QuadPart * 1000.0 / frequency.QuadPart;
}

// The host's second thread: on each request it runs one job, such as writing the spectrum
// into the module and calling render as many times as asked, timing every call, or calling
// quit. It owns a window of its own, which the window's thread can send messages to.
struct RenderThread {
    VisModule* module = NULL;
    HANDLE thread = NULL;
    HANDLE request = CreateEventA(NULL, FALSE, FALSE, NULL);
    HANDLE done = CreateEventA(NULL, FALSE, FALSE, NULL);
    HANDLE ready = CreateEventA(NULL, TRUE, FALSE, NULL);
    std::function<void()> job;
    bool stop = false;
    DWORD callerThread = 0;
    HWND callerWindow = NULL;
    // Results of the last render request.
    int nonZeroResults = 0;
    std::vector<double> callMs;

    static unsigned __stdcall run(void* argument)
    {
        RenderThread* self = (RenderThread*)argument;
        self->callerThread = GetCurrentThreadId();
        self->callerWindow = CreateWindowA("STATIC", "caller", 0, 0, 0, 10, 10, HWND_MESSAGE,
                                           NULL, NULL, NULL);
        SetEvent(self->ready);
        for (;;) {
            WaitForSingleObject(self->request, INFINITE);
            if (self->stop)
                break;
            self->job();
            SetEvent(self->done);
        }
        DestroyWindow(self->callerWindow);
        return 0;
    }

    void start(VisModule* target)
    {
        module = target;
        thread = (HANDLE)_beginthreadex(NULL, 0, run, this, 0, NULL);
        WaitForSingleObject(ready, 5000);
    }

    void ask(const Spectrum& spectrum, int frames)
    {
        job = [this, spectrum, frames] {
            nonZeroResults = 0;
            callMs.clear();
            for (int frame = 0; frame < frames; ++frame) {
                memcpy(module->spectrum[0], spectrum.bytes, sizeof spectrum.bytes);
                double start = nowMs();
                if (module->render(module) != 0)
                    ++nonZeroResults;
                callMs.push_back(nowMs() - start);
            }
        };
        SetEvent(request);
    }

    void askQuit()
    {
        job = [this] {
            callMs.clear();
            double start = nowMs();
            module->quit(module);
            callMs.push_back(nowMs() - start);
        };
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
            pumpMessages();
        }
    }

    // Waits for the request without pumping, as a window thread blocked on the host.
    bool waitBlocked(DWORD timeoutMs) { return WaitForSingleObject(done, timeoutMs) == WAIT_OBJECT_0; }

    static void pumpMessages()
    {
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
            if (message.message != WM_QUIT)
                DispatchMessageA(&message);
    }

    void finish()
    {
        if (!thread)
            return;
        stop = true;
        SetEvent(request);
        // Pumping, as a host waits for its decoding thread: a job still inside the plug-in
        // may be waiting for this thread.
        while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0)
            pumpMessages();
        CloseHandle(thread);
        thread = NULL;
    }

    ~RenderThread()
    {
        finish();
        CloseHandle(request);
        CloseHandle(done);
        CloseHandle(ready);
    }
};

// Runs the plug-in's window procedure late for the window's private messages while
// `delayMs` is set, as a window thread that is busy when a frame arrives and takes it
// only after its caller has stopped waiting (Windows then still delivers it).
struct LateDelivery {
    static WNDPROC original;
    static DWORD delayMs;
    static int delivered;

    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (delayMs && message >= WM_USER && message < WM_APP) {
            Sleep(delayMs);
            ++delivered;
        }
        return CallWindowProcA(original, window, message, wParam, lParam);
    }

    static void install(HWND window)
    {
        original = (WNDPROC)SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)proc);
    }
    static void remove(HWND window) { SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)original); }
};
WNDPROC LateDelivery::original;
DWORD LateDelivery::delayMs;
int LateDelivery::delivered;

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

// The hand-over waits 100 ms; a loaded machine may add a little to either bound.
const double handOverMs = 100;
const double slackMs = 60;

TEST_F(RenderFromAnotherThread, BlockedWindowThreadCostsOneWaitNotOnePerFrame)
{
    renderOnce(sampledBinsAt(1));

    // This thread (the window's) waits for the caller without pumping, as a host that stops
    // playback waits for its decoding thread: the first render gives up after the
    // hand-over's wait, and the following ones skip their frames at once.
    renderer.ask(sampledBinsAt(1), 6);
    ASSERT_TRUE(renderer.waitBlocked(5000)) << "render never returned";
    EXPECT_EQ(0, renderer.nonZeroResults);
    ASSERT_EQ(6u, renderer.callMs.size());
    EXPECT_GT(renderer.callMs[0], handOverMs - 15) << "the first frame was given its wait";
    EXPECT_LT(renderer.callMs[0], handOverMs + slackMs);
    for (size_t call = 1; call < renderer.callMs.size(); ++call)
        EXPECT_LT(renderer.callMs[call], 15) << "call " << call + 1 << " waited again";
    printf("six frames against a blocked window thread: first %.1f ms, then %.2f ms\n",
           renderer.callMs[0], renderer.callMs[1]);

    // Frames come back as soon as this thread pumps again, and the skipped ones are gone,
    // not drawn late: the next frame follows the last one that was drawn.
    RenderThread::pumpMessages();
    FramePlan plan = renderOnce(sampledBinsAt(1));
    expectFrameState(plan);
    plan = renderOnce(sampledBinsAt(2));
    expectFrameState(plan);
}

TEST_F(RenderFromAnotherThread, FrameTakenAfterItsCallerGaveUpIsNotDrawn)
{
    renderOnce(sampledBinsAt(1));

    // The window's thread takes the frame only after the caller has stopped waiting, as
    // Windows delivers a timed-out message: the frame state must not move.
    LateDelivery::install(window);
    LateDelivery::delayMs = (DWORD)(handOverMs + 80);
    LateDelivery::delivered = 0;
    renderer.ask(sampledBinsAt(3), 1);
    ASSERT_TRUE(renderer.pumpUntilDone(5000));
    LateDelivery::delayMs = 0;
    RenderThread::pumpMessages();
    LateDelivery::remove(window);
    ASSERT_GE(LateDelivery::delivered, 1) << "the late frame reached the window procedure";
    EXPECT_GT(renderer.callMs[0], handOverMs - 15);

    FramePlan plan = renderOnce(sampledBinsAt(1));
    expectFrameState(plan);
}

TEST_F(RenderFromAnotherThread, CallerAnswersTheWindowThreadWhileItWaits)
{
    renderOnce(sampledBinsAt(1));

    // The window's thread sends the caller a message and waits for the answer before it
    // pumps, as an owner window's thread may: a caller that answered nothing while waiting
    // would hold both threads until its hand-over gave up, and the frame would be lost.
    renderer.ask(sampledBinsAt(1), 1);
    DWORD_PTR length = 0;
    double start = nowMs();
    ASSERT_TRUE(SendMessageTimeoutA(renderer.callerWindow, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK,
                                    2000, &length))
        << "the caller did not answer while waiting";
    EXPECT_LT(nowMs() - start, handOverMs / 2);
    EXPECT_EQ(6u, length);   // "caller"
    ASSERT_TRUE(renderer.pumpUntilDone(5000));
    FramePlan plan = computeFrame(&shadow, sampledBinsAt(1).bytes);
    expectFrameState(plan);
}

// quit from the host's second thread, while this (the window's) thread pumps or not.
class QuitFromAnotherThread : public RenderFromAnotherThread {
protected:
    void SetUp() override
    {
        RenderFromAnotherThread::SetUp();
        first = window;
    }
    // A quit that failed to close the first window must not leave it to outlive the DLL.
    void TearDown() override
    {
        if (first != window && IsWindow(first))
            DestroyWindow(first);
        RenderFromAnotherThread::TearDown();
    }

    void expectClosed()
    {
        EXPECT_FALSE(IsWindow(window)) << "the window is gone";
        EXPECT_FALSE(visClassRegistered(plugin.library)) << "the class is unregistered";
        EXPECT_EQ("[Huewhirl Build 3]\r\nscreen_x=50\r\nscreen_y=50\r\nscreen_w=320\r\nscreen_h=240\r\n",
                  readFile(ini));
        window = NULL;
    }

    // Starts the plug-in again on this thread and has the second thread draw with it.
    void expectRestartable()
    {
        // A class left registered would make init wait on its modal error box.
        ASSERT_FALSE(visClassRegistered(plugin.library));
        ASSERT_EQ(0, plugin.module->init(plugin.module));
        window = visWindow();
        ASSERT_TRUE(window);
        FramePlan plan = renderOnce(sampledBinsAt(1));
        expectFrameState(plan);
    }

    HWND first = NULL;
};

TEST_F(QuitFromAnotherThread, ClosesTheWindowOnItsOwnThread)
{
    renderOnce(sampledBinsAt(1));
    renderer.askQuit();
    ASSERT_TRUE(renderer.pumpUntilDone(5000));
    expectClosed();

    // Once only: a second quit, from either thread, changes nothing.
    writeFile(ini, "kept");
    renderer.askQuit();
    ASSERT_TRUE(renderer.pumpUntilDone(5000));
    plugin.module->quit(plugin.module);
    EXPECT_EQ("kept", readFile(ini));
    DeleteFileA(ini.c_str());
    expectRestartable();
}

TEST_F(QuitFromAnotherThread, BlockedWindowThreadClosesWhenItPumpsAgain)
{
    // The window's thread does not pump while quit runs: quit gives up after a bounded
    // wait, without telling the user, and leaves the window to close on its own thread.
    DeleteFileA(ini.c_str());
    renderer.askQuit();
    ASSERT_TRUE(renderer.waitBlocked(5000)) << "quit never returned";
    EXPECT_GT(renderer.callMs[0], 400);
    EXPECT_LT(renderer.callMs[0], 500 + slackMs * 3);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(NULL, findThreadWindow("#32770", "Error", GetCurrentThreadId()));
    EXPECT_EQ(NULL, findThreadWindow("#32770", "Error", renderer.callerThread));

    RenderThread::pumpMessages();
    expectClosed();
    expectRestartable();
}

TEST_F(QuitFromAnotherThread, StartOnTheBlockedThreadFinishesThePendingClose)
{
    // The window's thread starts the plug-in again before it has pumped: the start
    // carries out the close itself, then opens a fresh window.
    DeleteFileA(ini.c_str());
    renderer.askQuit();
    ASSERT_TRUE(renderer.waitBlocked(5000));
    HWND old = window;
    ASSERT_TRUE(IsWindow(old));
    ASSERT_EQ(0, plugin.module->init(plugin.module));
    EXPECT_FALSE(IsWindow(old));
    EXPECT_EQ("[Huewhirl Build 3]\r\nscreen_x=50\r\nscreen_y=50\r\nscreen_w=320\r\nscreen_h=240\r\n",
              readFile(ini));
    window = visWindow();
    ASSERT_TRUE(window);
    EXPECT_NE(old, window);
    RenderThread::pumpMessages();   // the pending close message finds its window gone
    EXPECT_TRUE(IsWindow(window));
    FramePlan plan = renderOnce(sampledBinsAt(1));
    expectFrameState(plan);
}

TEST_F(QuitFromAnotherThread, AfterTheUserClosedTheWindow)
{
    SendMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindow(window));
    renderer.askQuit();
    ASSERT_TRUE(renderer.pumpUntilDone(5000));
    expectClosed();
    expectRestartable();
}

}  // namespace
