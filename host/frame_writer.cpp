// The frame stream's writer thread and its ring of pictures.
#include "host/frame_writer.h"

#include <chrono>

namespace {

uint64_t microsecondsSince(std::chrono::steady_clock::time_point start)
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

FrameWriter::FrameWriter(FILE* stream, int slots, RawSize raw)
    : stream_(stream), raw_(raw), ring_(slots > 0 ? (size_t)slots : 1)
{
    thread_ = std::thread([this] { run(); });
}

FrameWriter::~FrameWriter()
{
    finish();
}

Picture* FrameWriter::claim()
{
    auto begun = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return filled_ < ring_.size() || failed_.load(); });
    claimWait_ += microsecondsSince(begun);
    if (failed_.load())
        return nullptr;
    claimed_ = true;
    return &ring_[(next_ + filled_) % ring_.size()];
}

void FrameWriter::publish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!claimed_)
            return;
        claimed_ = false;
        ++filled_;
    }
    changed_.notify_all();
}

bool FrameWriter::finish()
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    return !failed_.load();
}

bool FrameWriter::write(const Picture& picture)
{
    if (raw_.width == 0)
        return writePpm(stream_, picture);
    if (picture.width != raw_.width || picture.height != raw_.height) {
        // Anything written now would shift every later frame for the reader.
        refused_ = "frame " + std::to_string(written_) + " is " + std::to_string(picture.width) +
                   " x " + std::to_string(picture.height) + ", not " + std::to_string(raw_.width) +
                   " x " + std::to_string(raw_.height);
        return false;
    }
    return fwrite(picture.rgb.data(), 1, picture.rgb.size(), stream_) == picture.rgb.size();
}

void FrameWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return filled_ > 0 || stopping_; });
        if (filled_ == 0)
            return;   // stopping, and everything handed over is written
        Picture* picture = &ring_[next_];
        lock.unlock();
        // The picture is the writer's alone until it is given back below.
        auto begun = std::chrono::steady_clock::now();
        // Each frame leaves the buffer whole, at once: a reader that has gone is seen at
        // the first frame it misses, not when a buffer of several frames next fills.
        bool ok = !failed_.load() && write(*picture) && fflush(stream_) == 0;
        uint64_t spent = microsecondsSince(begun);
        lock.lock();
        writeTime_ += spent;
        if (ok)
            ++written_;
        else
            failed_.store(true);
        next_ = (next_ + 1) % ring_.size();
        --filled_;
        changed_.notify_all();
    }
}
