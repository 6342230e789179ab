// The vis thread and its frame loop: fresh spectrum and waveform, render, capture, then
// the wait the clock asks for.
#include "host/playback.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>

#include "harness/capture.h"
#include "harness/file_names.h"
#include "harness/plugin_loader.h"
#include "harness/present_capture.h"
#include "host/audio_out.h"
#include "host/frame_stream.h"
#include "host/frame_writer.h"
#include "host/play_clock.h"
#include "host/progress.h"
#include "host/vis_data.h"
#include "host/wav.h"
#include "settings/ini_path.h"

namespace {

// The window size kept in the plug-in's settings file, as written there; empty: no key.
struct WindowSizeKeys {
    std::string width, height;
};

// Everything the vis thread needs and reports back; the main thread reads the results
// only after the vis thread has ended.
struct Session {
    const Options* options;
    std::shared_ptr<TrackReader> track;   // holds the frames the coming frame needs
    std::string trackError;      // why the track could not be read to its end
    VisModule* module;
    FILE* stream;                // captured frames go here; null: no capture
    FrameWriter* writer;         // writes them, beside the frame loop
    FILE* report;
    HMODULE library;
    bool intercepted;            // the plug-in's presents pass through our hook
    bool readAtPresent;          // frames are read as the plug-in presents them
    ReadPicture* presented;      // the frame read at this render's present; null: none yet
    FrameCapture capture;        // the window read, for a render that presented nothing
    long plannedFrames;          // what the offline clock will render; 0 when not known yet
    int32_t initResult;
    bool quitCalled;
    bool streamFailed;
    long frameNumber;            // offline: the track's frame the next render shows
    bool warming;                // frames before --first-frame: played, never read back
    bool smallWindow;            // ... in a small window; the size configured is kept here:
    WindowSizeKeys configuredSize;
    std::string settingsPath;    // the plug-in's settings file, UTF-8
    bool endedBeforeFirst;       // the track ended before --first-frame
    long framesRendered;         // from --first-frame on
    long framesCaptured;
    uint64_t renderTime, captureTime;   // microseconds, summed over the frames
    std::string ending;          // why the frame loop stopped
    bool interrupted;            // stopped by stopPlaying (Ctrl-C)
    LiveClock* live;             // real time: the sound, the clock that follows it and the
                                 // track's reader, which may outlive the session
    Track liveFrames;            // real time: the frames the coming frame shows
};

// Set while a frame loop runs, and by stopPlaying; read by the loop on each pass.
volatile LONG playing, stopAsked;
// Set when a stalled frame stream is left to the writer thread.
volatile LONG streamLeftToWriter;
// Set once the frame loop has ended: what is left of the vis thread is quick.
volatile LONG framesOver;

// The delay the plug-in asks for between frames, re-read every pass; hostile values are
// kept within reason.
DWORD frameDelay(const VisModule* module)
{
    int32_t delay = module->hostRequest2;
    return delay < 0 ? 0 : delay > 1000 ? 1000 : (DWORD)delay;
}

// Called inside the plug-in's SwapBuffers: its back buffer is the frame it presents. A
// render that presents twice hands on the last one. Frames before the first one written
// are not read.
bool onPresent(void* context, HDC dc)
{
    Session* session = (Session*)context;
    // The state is the frame model's, advanced before anything is drawn: a frame before
    // the first one written need not reach the screen. Yet llvmpipe queues what it was
    // told to draw until a present or a read: one frame in 256 is presented, which keeps
    // that queue (and the memory it holds) short.
    if (session->warming)
        return session->frameNumber % 256 == 255;
    if (!session->readAtPresent)
        return true;
    LARGE_INTEGER begun;
    QueryPerformanceCounter(&begun);
    ReadPicture* picture = session->presented ? session->presented : session->writer->claim();
    if (picture && readBackBuffer(dc, picture))
        session->presented = picture;
    session->captureTime += elapsedMicroseconds(begun);
    return true;
}

// Hands the frame just rendered to the writer: the one read as it was presented, or else
// the window read through GDI. A frame that cannot be read is reported once; a stream that
// refuses data (the encoder has gone) ends the run at the next frame.
void captureFrame(Session* session, HWND* window, const LARGE_INTEGER& start)
{
    ReadPicture* picture = session->presented;
    session->presented = NULL;
    if (!picture) {
        uint64_t begun = elapsedMicroseconds(start);
        if (!*window || !IsWindow(*window))
            *window = findPluginWindow(GetCurrentThreadId());
        picture = *window ? session->writer->claim() : NULL;
        if (picture && !capturePicture(&session->capture, *window, picture))
            picture = NULL;
        session->captureTime += elapsedMicroseconds(start) - begun;
    }
    if (picture) {
        session->writer->publish();
        ++session->framesCaptured;
    } else if (!session->writer->failed() &&
               session->framesRendered - session->framesCaptured == 1) {
        fail("cannot capture frame " + std::to_string(session->framesRendered - 1));
    }
    session->streamFailed = session->writer->failed();
}

// Progress on standard error, at most five times a second on a terminal.
void showProgress(const Session& session, uint64_t elapsed, uint64_t* lastShown)
{
    const Options& options = *session.options;
    long done = session.framesRendered, total = session.plannedFrames;
    if (options.progress == Progress::none || !options.offline)
        return;
    double seconds = (double)elapsed / 1e6;
    if (options.progress == Progress::plain) {
        if (plainReportDue(done, total))
            fprintf(stderr, "%s\n", progressLine("playing", done, total, seconds).c_str());
    } else if (done == total || elapsed - *lastShown >= 200000 || done == 1) {
        fprintf(stderr, "\r%s\x1b[K%s", progressLine("playing", done, total, seconds).c_str(),
                done == total ? "\n" : "");
        *lastShown = elapsed;
    }
}

// Under Wine a look at the queue is a round trip to the server and the display, dearer than
// a frame that is neither read back nor shown. Only render moves the frame state, so the
// frames before the first one written look every 64 frames (a closed window or a message
// still ends them within a few milliseconds), and the queue is emptied before the first
// frame written, as before every frame of a run from the start.
bool messagesDue(const Session& session)
{
    return !session.warming || session.frameNumber % 64 == 0 ||
           session.frameNumber == session.options->firstFrame;
}

// The plug-in's settings file: plugin.ini beside the library, by the plug-in's own rule;
// empty when the library's name does not fit that rule's buffer.
std::string settingsFile(HMODULE library)
{
    wchar_t wide[MAX_PATH];
    DWORD length = GetModuleFileNameW(library, wide, MAX_PATH);
    std::string name = length > 0 && length < MAX_PATH ? utf8Text(std::wstring(wide, length)) : "";
    char path[iniPathSize];
    if (name.empty() || name.size() >= iniPathSize)
        return "";
    memcpy(path, name.c_str(), name.size() + 1);
    return iniPathFromLibraryPath(path) ? path : "";
}

WindowSizeKeys readWindowSize(const std::string& file, const char* section)
{
    std::wstring path = wideText(file), name = wideText(section);
    wchar_t width[32] = L"", height[32] = L"";
    GetPrivateProfileStringW(name.c_str(), L"screen_w", L"", width, 32, path.c_str());
    GetPrivateProfileStringW(name.c_str(), L"screen_h", L"", height, 32, path.c_str());
    return {utf8Text(width), utf8Text(height)};
}

bool writeWindowSize(const std::string& file, const char* section, const WindowSizeKeys& size)
{
    std::wstring path = wideText(file), name = wideText(section);
    std::wstring width = wideText(size.width), height = wideText(size.height);
    return WritePrivateProfileStringW(name.c_str(), L"screen_w", width.c_str(), path.c_str()) &&
           WritePrivateProfileStringW(name.c_str(), L"screen_h", height.c_str(), path.c_str());
}

// The frames before the first one written cost llvmpipe in proportion to the window's
// pixels, presented or not: they are played in a small window (the smallest Wine keeps for
// this style is 116 pixels wide; this is two of llvmpipe's 64-pixel tiles), as a user
// could set its size in the settings file. The small size stands in the file only while
// the plug-in reads or saves it (see putConfiguredSizeBack), so a player that dies leaves
// the size that was asked. False, with nothing changed, when no size is configured (the
// plug-in keeps what it last read where a key is missing, so the window would stay small)
// or the file cannot be written: the frames are then played at the size configured.
bool openSmallWindow(Session* session)
{
    session->settingsPath = settingsFile(session->library);
    const char* section = session->module->description;
    if (session->settingsPath.empty() || !section)
        return false;
    session->configuredSize = readWindowSize(session->settingsPath, section);
    if (session->configuredSize.width.empty() || session->configuredSize.height.empty())
        return false;
    session->smallWindow = writeWindowSize(session->settingsPath, section, {"128", "64"});
    if (!session->smallWindow)
        writeWindowSize(session->settingsPath, section, session->configuredSize);
    return session->smallWindow;
}

// Puts the size configured back at once after the small window's init read it and after
// its quit saved it.
void putConfiguredSizeBack(Session* session)
{
    if (session->smallWindow)
        writeWindowSize(session->settingsPath, session->module->description,
                        session->configuredSize);
}

// Frame K's state is reached: from here on every frame is written. A small window is
// closed and the plug-in opened again at the size configured, as a user who changed it
// would; the frame state carries across quit and init. False when init then fails.
bool finishWarmUp(Session* session, const LARGE_INTEGER& start)
{
    session->warming = false;
    if (session->smallWindow) {
        VisModule* module = session->module;
        module->quit(module);
        putConfiguredSizeBack(session);
        session->smallWindow = false;
        WPARAM exitCode;
        drainMessages(&exitCode);   // the closed window's WM_QUIT is not the user's
        session->initResult = module->init(module);
        if (session->initResult != 0)
            return false;
    }
    fprintf(session->report, "vishost: reached frame %ld in %.2f s\n", session->frameNumber,
            (double)elapsedMicroseconds(start) / 1e6);
    fflush(session->report);
    return true;
}

// The vis thread's loop: one message per pass, otherwise one frame of fresh data. Frames
// before --first-frame are played just as in a run from the start, so the plug-in's state
// at the first frame written is what that run's would be.
void playFrames(Session* session)
{
    const Options& options = *session->options;
    TrackReader* track = session->track.get();
    VisModule* module = session->module;
    HWND captureWindow = NULL;
    uint64_t lastShown = 0;
    LARGE_INTEGER start, warmUpStart;
    QueryPerformanceCounter(&warmUpStart);
    start = warmUpStart;

    for (;;) {
        if (stopAsked) {
            session->ending = "interrupted";
            session->interrupted = true;
            return;
        }
        MSG message;
        if (messagesDue(*session) && PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                session->ending = "the plug-in's window closed";
                return;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
            continue;
        }

        // Offline, only the frames this one reads are held; those before it are let go. In
        // real time the frame is the one being heard, by the sound output's clock, and its
        // frames are read beside the sound's own reading of the track.
        uint64_t position;
        const Track* frames;
        bool read, ended = false, played = false;
        if (options.offline) {
            position = offlinePosition(session->frameNumber, track->sampleRate(),
                                       options.framesPerSecond);
            read = track->advance(position, position + waveformFrames, &session->trackError);
            frames = &track->window();
            ended = read && track->ended() && position >= track->end();
        } else {
            position = livePosition(session->live, &played);
            read = readLiveFrames(session->live, position, waveformFrames, &session->liveFrames,
                                  &ended, &session->trackError);
            frames = &session->liveFrames;
        }
        if (!read) {
            session->ending = "the track could not be read";
            break;
        }
        if (ended && session->warming) {
            session->ending = "the track ended";
            session->endedBeforeFirst = true;
            return;
        }
        // Frame K is there: the state is that of a run from the start.
        if (session->warming && session->frameNumber == options.firstFrame) {
            if (!finishWarmUp(session, warmUpStart))
                return;
            QueryPerformanceCounter(&start);
            continue;   // the reopened window's messages first, as before a run's first frame
        }
        if (ended || played) {
            session->ending = "the track ended";
            break;
        }
        if (!session->warming && options.maxFrames >= 0 && session->framesRendered >= options.maxFrames) {
            session->ending = "the frame limit was reached";
            break;
        }

        writeSpectrum(*frames, position, module->spectrumChannels, module->spectrum);
        writeWaveform(*frames, position, module->waveformChannels, module->waveform);
        if (session->warming) {
            int32_t result = module->render(module);
            ++session->frameNumber;
            if (result != 0) {
                session->ending = "render returned " + std::to_string(result);
                return;
            }
            continue;
        }
        uint64_t begun = elapsedMicroseconds(start), readBefore = session->captureTime;
        int32_t result = module->render(module);
        // The render's own time, less the read of its present.
        session->renderTime += elapsedMicroseconds(start) - begun - (session->captureTime - readBefore);
        ++session->frameNumber;
        ++session->framesRendered;
        if (session->writer)
            captureFrame(session, &captureWindow, start);
        showProgress(*session, elapsedMicroseconds(start), &lastShown);
        if (result != 0) {
            session->ending = "render returned " + std::to_string(result);
            return;
        }
        if (session->streamFailed) {
            session->ending = session->writer->stalled() ? "the frame stream stalled"
                                                         : "the frame stream was closed";
            return;
        }
        // The offline clock moves by frames, not by time: nothing to wait for.
        if (!options.offline)
            Sleep(frameDelay(module));
    }

    // Playback is over: one more frame of silence, in the rows the plug-in asked for.
    for (int32_t row = 0; row < 2; ++row) {
        if (row < module->spectrumChannels)
            memset(module->spectrum[row], 0, rowBytes);
        if (row < module->waveformChannels)
            memset(module->waveform[row], 0, rowBytes);
    }
    module->render(module);
}

DWORD WINAPI visThread(void* parameter)
{
    Session* session = (Session*)parameter;
    VisModule* module = session->module;
    if (session->warming)
        openSmallWindow(session);
    session->initResult = module->init(module);
    putConfiguredSizeBack(session);
    if (session->initResult != 0)
        return 0;   // the player unloads a plug-in whose init failed without calling quit
    const Options& options = *session->options;
    // Ctrl-C is taken from here on: the clock's start waits a moment for the track at most.
    InterlockedExchange(&playing, 1);
    // No frame to play (--frames 0, as when only the track is saved): nothing to hear.
    if (!options.offline)
        session->live = startLiveClock(session->track, options.silent || options.maxFrames == 0);
    playFrames(session);
    InterlockedExchange(&playing, 0);
    InterlockedExchange(&framesOver, 1);
    if (session->initResult != 0)
        return 0;   // init failed at the size configured, after the small window
    // The sound stops with the frames, however they ended; at the track's end, once the
    // last of it has been heard.
    if (!options.offline) {
        if (session->ending == "the track ended")
            awaitLivePlayed(session->live);
        stopLiveClock(session->live);
    }
    session->live = NULL;
    session->presented = NULL;   // the silent frame after the track is not kept
    releaseFrameCapture(&session->capture);
    module->quit(module);
    putConfiguredSizeBack(session);   // a track that ended before frame K, or an interruption
    session->quitCalled = true;
    return 0;
}

// Seconds as a person writes them: 30, 2.5.
std::string secondsText(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Keeps the main UI thread answering its messages until the vis thread has ended: as long
// as the frames play, and once they stop (or are asked to) for `bound` microseconds at
// most. False, with the cause said, when it did not end or cannot be waited for: the
// thread may still use everything play() holds.
bool waitForThread(HANDLE thread, uint64_t bound)
{
    LARGE_INTEGER stopped = {};
    bool stopping = false;
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(1, &thread, FALSE, 100, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0)
            return true;
        if (woken == WAIT_FAILED) {
            fail("cannot wait for the vis thread: " + systemErrorText(GetLastError()));
            return false;
        }
        if (!stopping && (stopAsked || framesOver)) {
            stopping = true;
            QueryPerformanceCounter(&stopped);
        }
        if (stopping && elapsedMicroseconds(stopped) > bound) {
            fail("the vis thread has not ended " + secondsText(bound / 1e6) +
                 " s after the frames stopped");
            return false;
        }
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

// The frame stream: standard output (already in binary mode) or a file of its own.
FILE* openStream(const Options& options)
{
    if (options.streamPath.empty())
        return NULL;
    FILE* stream = options.streamPath == "-" ? stdout : openFile(options.streamPath, "wb");
    // A buffer that holds a whole frame: the runtime's small default one cuts a frame into
    // dozens of system calls.
    if (stream)
        setvbuf(stream, NULL, _IOFBF, 4 << 20);
    return stream;
}

bool closeStream(FILE* stream)
{
    if (!stream)
        return true;
    if (stream == stdout)
        return fflush(stream) == 0;
    return fclose(stream) == 0;
}

// The error for a --first-frame the track does not reach.
std::string endsBeforeFirstFrame(const Options& options, long trackFrames)
{
    return "the track ends before frame " + std::to_string(options.firstFrame) + ": it has " +
           std::to_string(trackFrames) + " frames";
}

}  // namespace

uint64_t elapsedMicroseconds(const LARGE_INTEGER& start)
{
    // Fixed at boot: read once, not at each of the several readings a frame takes.
    static const uint64_t frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return (uint64_t)value.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (uint64_t)(now.QuadPart - start.QuadPart) * 1000000u / frequency;
}

bool frameStreamLeftToWriter()
{
    return streamLeftToWriter != 0;
}

bool stopPlaying()
{
    if (!playing)
        return false;
    InterlockedExchange(&stopAsked, 1);
    return true;
}

void fail(const std::string& message)
{
    fprintf(stderr, "vishost: %s\n", message.c_str());
}

std::string systemErrorText(DWORD code)
{
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0,
                   text, sizeof text, NULL);
    std::string result = text;
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result.empty() ? "error " + std::to_string(code) : result;
}

void prepareModule(VisModule* module, HMODULE library, HWND mainWindow, const Track& track)
{
    module->hostValue1 = track.sampleRate;   // sRate
    module->hostValue2 = track.channels;     // nCh
    module->parentWindow = mainWindow;
    module->dllInstance = library;
}

int play(const Options& options, const std::shared_ptr<TrackReader>& track, HMODULE library,
         VisModule* module, HWND mainWindow, FILE* report)
{
    if (!module->init || !module->render || !module->quit) {
        fail(options.pluginPath + ": the module lacks an init, render or quit entry");
        return 1;
    }
    Session session = {};
    session.options = &options;
    session.track = track;
    session.module = module;
    session.report = report;
    session.library = library;
    session.warming = options.firstFrame > 0;
    long trackFrames = options.offline && track->lengthKnown()
                           ? (long)offlineFrameCount(track->length(), track->sampleRate(),
                                                     options.framesPerSecond)
                           : -1;
    if (trackFrames >= 0 && trackFrames <= options.firstFrame) {
        fail(endsBeforeFirstFrame(options, trackFrames));
        return 1;
    }
    session.stream = openStream(options);
    if (!options.streamPath.empty() && !session.stream) {
        fail(options.streamPath + ": cannot create: " + strerror(errno));
        return 1;
    }
    if (options.offline) {
        // A stream's length is known only when it ends: then the frame limit is the plan.
        session.plannedFrames = trackFrames >= 0 ? trackFrames - options.firstFrame
                                : options.maxFrames > 0 ? options.maxFrames : 0;
        if (options.maxFrames >= 0 && options.maxFrames < session.plannedFrames)
            session.plannedFrames = options.maxFrames;
    }
    std::string length = "length known when it ends";
    if (track->lengthKnown()) {
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.2f s", (double)track->length() / track->sampleRate());
        length = seconds;
    }
    fprintf(report, "vishost: track %s: %d Hz, %d channels, %s\n",
            options.trackPath.empty() ? "(demo)"
            : options.trackPath == "-" ? "(standard input)"
                                       : options.trackPath.c_str(),
            (int)track->sampleRate(), (int)track->channels(), length.c_str());
    if (options.offline && session.plannedFrames > 0)
        fprintf(report, "vishost: clock offline, %d frames per second, %ld frames\n",
                (int)options.framesPerSecond, session.plannedFrames);
    else if (options.offline)
        fprintf(report, "vishost: clock offline, %d frames per second, until the track ends\n",
                (int)options.framesPerSecond);
    else
        fprintf(report, "vishost: clock real time, %s\n",
                options.silent ? "silent" : "following the sound output");
    fflush(report);

    prepareModule(module, library, mainWindow, track->window());
    // A few frames in hand: the plug-in draws the next while the last is written.
    RawFormat raw;
    raw.width = options.rawWidth;
    raw.height = options.rawHeight;
    raw.pixels = options.rawPixels;
    FrameWriter* writer =
        session.stream
            ? new FrameWriter(session.stream, 4, raw, stallTimeout(options))
            : NULL;
    session.writer = writer;
    // The frames before the first one written pass through the hook too, which decides
    // whether they are presented at all.
    session.intercepted = ((writer && !options.readWindow) || session.warming) &&
                          interceptPresent(library, onPresent, &session);
    session.readAtPresent = session.intercepted && writer && !options.readWindow;
    HANDLE thread = CreateThread(NULL, 0, visThread, &session, 0, NULL);
    if (!thread) {
        fail("cannot start the vis thread: " + systemErrorText(GetLastError()));
        if (session.intercepted)
            releasePresent(library);
        delete writer;
        closeStream(session.stream);
        return 1;
    }
    // A stalled frame stream holds the vis thread for the stall timeout at most, and
    // what is left after the frames (the sound's feeder, quit) a few seconds.
    if (!waitForThread(thread, (uint64_t)((options.stallSeconds + 10) * 1e6))) {
        // Nothing it may use can be freed, nor can play() return: the process ends here.
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    CloseHandle(thread);
    if (session.intercepted)
        releasePresent(library);
    bool written = !writer || writer->finish();
    bool stalled = writer && writer->stalled();
    uint64_t streamTime = writer ? writer->writeTime() : 0, claimWait = writer ? writer->claimWait() : 0;
    long framesWritten = writer ? writer->written() : 0;
    std::string refused = writer ? writer->refused() : std::string();
    delete writer;
    session.streamFailed = !written;
    // A stalled stream is still the writer thread's, which may wake in its write.
    bool streamClosed = stalled || closeStream(session.stream);
    if (stalled)
        InterlockedExchange(&streamLeftToWriter, 1);

    if (options.progress == Progress::terminal && options.offline &&
        session.plannedFrames <= 0 && session.framesRendered > 0)
        fputc('\n', stderr);   // ends the line rewritten in place
    if (session.initResult != 0) {
        fail("init returned " + std::to_string(session.initResult) +
             "; the plug-in is unloaded without quit");
        return 1;
    }
    if (session.endedBeforeFirst) {
        fail(endsBeforeFirstFrame(options, session.frameNumber));
        return 1;
    }
    fprintf(report, "vishost: %ld frames rendered; %s\n", session.framesRendered,
            session.ending.c_str());
    // What came through, counted as it was read: whoever feeds the stream checks the frames
    // against it (a container's stated length is only an estimate).
    if (track->ended())
        fprintf(report, "vishost: track: %llu sample frames at %d Hz\n",
                (unsigned long long)track->end(), (int)track->sampleRate());
    if (session.stream)
        fprintf(report, "vishost: %ld frames captured into %s, read %s\n", framesWritten,
                options.streamPath == "-" ? "standard output" : options.streamPath.c_str(),
                session.readAtPresent ? "as presented" : "from the window");
    if (session.framesRendered > 0) {
        // Where a frame's time goes, for the benchmark. Render, capture and the wait for
        // a free picture add up on the vis thread; the stream's share (which includes
        // waiting for its reader) is spent beside them, on the writer's thread.
        double perFrame = 1000.0 * (double)session.framesRendered;
        fprintf(report,
                "vishost: per frame: render %.3f ms, capture %.3f ms, waiting for the writer "
                "%.3f ms; beside them, stream %.3f ms\n",
                (double)session.renderTime / perFrame,
                (double)(session.captureTime - claimWait) / perFrame, (double)claimWait / perFrame, (double)streamTime / perFrame);
    }
    if (session.quitCalled)
        fprintf(report, "vishost: quit called on the vis thread\n");
    if (!session.trackError.empty()) {
        fail((options.trackPath.empty() ? std::string("the demo track")
              : options.trackPath == "-" ? std::string("standard input")
                                         : options.trackPath) + ": " + session.trackError);
        return 1;
    }
    if (!refused.empty()) {
        fail(refused);
        return 1;
    }
    if (stalled) {
        fail("the frame stream took nothing for " + secondsText(options.stallSeconds) + " s");
        return 1;
    }
    if (session.interrupted)
        return 130;
    if (session.streamFailed || !streamClosed) {
        fail("cannot write the frame stream to " +
             (options.streamPath == "-" ? std::string("standard output") : options.streamPath));
        return 1;
    }
    // A frame missing from the stream would put every later one out of step with the sound.
    if (session.stream && framesWritten < session.framesRendered) {
        fail(std::to_string(session.framesRendered - framesWritten) + " of " +
             std::to_string(session.framesRendered) + " frames could not be captured");
        return 1;
    }
    return 0;
}
