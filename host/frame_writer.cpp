// The frame stream's writer thread and its ring of pictures.
#include "host/frame_writer.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

// Everything the writer thread touches: it holds a reference of its own, so a thread left
// in a write that never returns never finds its memory gone.
struct FrameWriter::State {
    FILE* stream;
    RawFormat raw;
    Clock::duration stall;
    std::string refused;
    std::vector<ReadPicture> ring;
    Picture rgb;             // the writer thread's: a frame in the stream's layout
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;         // the next picture the writer writes
    size_t filled = 0;       // pictures handed over and not yet written
    Clock::time_point due;   // since when the writer has had the next of them to write
    bool claimed = false;
    bool stopping = false;
    bool failed = false;
    bool stalled = false;
    long written = 0;
    uint64_t writeTime = 0, claimWait = 0;
    std::thread thread;

    // Whether the write under way has stood for the stall timeout; under the lock.
    bool writeStalled(Clock::time_point now) const { return filled > 0 && now - due >= stall; }
    // Waits under `lock` until `done` holds or the write under way stalls; false, with the
    // writing given up, on a stall.
    template <typename Done>
    bool waitFor(std::unique_lock<std::mutex>& lock, Done done);
    bool write(const ReadPicture& picture);
    void run();
};

namespace {

uint64_t microsecondsSince(Clock::time_point start)
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)
        .count();
}

}  // namespace

template <typename Done>
bool FrameWriter::State::waitFor(std::unique_lock<std::mutex>& lock, Done done)
{
    while (!done()) {
        if (writeStalled(Clock::now())) {
            stalled = failed = true;
            changed.notify_all();
            return false;
        }
        // Wakes at each write's end, and when the one under way would have stalled.
        changed.wait_until(lock, filled > 0 ? due + stall : Clock::now() + stall);
    }
    return true;
}

FrameWriter::FrameWriter(FILE* stream, int slots, RawFormat raw, std::chrono::milliseconds stall)
    : state_(std::make_shared<State>())
{
    state_->stream = stream;
    state_->raw = raw;
    state_->stall = stall;
    state_->ring.resize(slots > 0 ? (size_t)slots : 1);
    std::shared_ptr<State> state = state_;
    state_->thread = std::thread([state] { state->run(); });
}

FrameWriter::~FrameWriter()
{
    finish();
}

ReadPicture* FrameWriter::claim()
{
    State& s = *state_;
    auto begun = Clock::now();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.waitFor(lock, [&s] { return s.filled < s.ring.size() || s.failed; });
    s.claimWait += microsecondsSince(begun);
    if (s.failed)
        return nullptr;
    s.claimed = true;
    return &s.ring[(s.next + s.filled) % s.ring.size()];
}

void FrameWriter::publish()
{
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.claimed)
            return;
        s.claimed = false;
        if (s.filled++ == 0)
            s.due = Clock::now();
    }
    s.changed.notify_all();
}

bool FrameWriter::finish()
{
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.thread.joinable())
        return !s.failed;
    s.stopping = true;
    s.changed.notify_all();
    // A failed writer goes through the rest without writing.
    if (!s.waitFor(lock, [&s] { return s.filled == 0; })) {
        // Stuck in a write: left to end, if ever, with the state it shares.
        s.thread.detach();
        return false;
    }
    lock.unlock();
    s.thread.join();
    lock.lock();
    return !s.failed;
}

bool FrameWriter::failed() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->failed;
}

bool FrameWriter::stalled() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->stalled;
}

std::string FrameWriter::refused() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->refused;
}

long FrameWriter::written() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->written;
}

uint64_t FrameWriter::writeTime() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->writeTime;
}

uint64_t FrameWriter::claimWait() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->claimWait;
}

// Outside the lock, on the writer thread alone: the picture and the stream are its own
// while it writes.
bool FrameWriter::State::write(const ReadPicture& picture)
{
    if (raw.width == 0) {
        rgb.width = picture.width;
        rgb.height = picture.height;
        rgbOf(picture, &rgb.rgb);
        return writePpm(stream, rgb);
    }
    if (picture.width != raw.width || picture.height != raw.height) {
        // Anything written now would shift every later frame for the reader.
        std::string why = "frame " + std::to_string(written) + " is " +
                          std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                          ", not " + std::to_string(raw.width) + " x " + std::to_string(raw.height);
        std::lock_guard<std::mutex> lock(mutex);
        refused = why;
        return false;
    }
    const std::vector<uint8_t>* bytes = &picture.bytes;
    PixelOrder wanted = raw.pixels == RawPixels::rgb0 ? PixelOrder::rgbx : PixelOrder::bgrx;
    if (raw.pixels == RawPixels::rgb24)
        rgbOf(picture, &rgb.rgb);
    else if (picture.order != wanted)
        swapRedAndBlue(picture, &rgb.rgb);
    if (raw.pixels == RawPixels::rgb24 || picture.order != wanted)
        bytes = &rgb.rgb;
    return fwrite(bytes->data(), 1, bytes->size(), stream) == bytes->size();
}

void FrameWriter::State::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return filled > 0 || stopping; });
        if (filled == 0)
            return;   // stopping, and everything handed over is written
        ReadPicture* picture = &ring[next];
        bool skip = failed;
        lock.unlock();
        // The picture is the writer's alone until it is given back below.
        auto begun = Clock::now();
        // Each frame leaves the buffer whole, at once: a reader that has gone is seen at
        // the first frame it misses, not when a buffer of several frames next fills.
        bool ok = !skip && write(*picture) && fflush(stream) == 0;
        uint64_t spent = microsecondsSince(begun);
        lock.lock();
        writeTime += spent;
        if (ok && !failed)
            ++written;
        else
            failed = true;
        next = (next + 1) % ring.size();
        --filled;
        due = Clock::now();
        changed.notify_all();
    }
}
