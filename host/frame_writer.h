// Writes frames to the frame stream on a thread of its own, so the player draws the next
// frame while the last one goes to the encoder. Frames go through a small ring of pictures
// whose buffers are reused: the player fills a free one and hands it over; the writer
// writes them in the order handed over, each as one PPM picture, or as its bare RGB bytes
// where every frame has one size known to the reader. Platform-free.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/ppm.h"

// Raw frames: rgb24, top row first, no header; each must be exactly width x height, as the
// reader (an encoder told the size) counts them by their bytes alone.
struct RawSize {
    int32_t width = 0, height = 0;   // 0 x 0: PPM pictures, whatever their size
};

class FrameWriter {
public:
    // Starts the writer on `stream`, which it alone writes to until finish().
    FrameWriter(FILE* stream, int slots, RawSize raw = RawSize());
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // The picture to fill next: waits while every one is still being written. Null once a
    // write has failed (nothing more will be written).
    Picture* claim();
    // Hands the claimed picture to the writer, after the ones handed over before it.
    void publish();
    // A write failed: the stream refused data. Set by the writer as soon as it happens.
    bool failed() const { return failed_.load(); }
    // Why a raw frame was refused ("frame N is W x H, not W x H"); empty otherwise. Read
    // after finish().
    const std::string& refused() const { return refused_; }
    // Waits until every picture handed over is written and ends the writer thread; false
    // when a write failed. The stream itself is left open.
    bool finish();

    long written() const { return written_; }
    // Microseconds, summed over the frames: the writer's own work (writing, with any wait
    // for the stream's reader), and the player's waits in claim() for a free picture.
    uint64_t writeTime() const { return writeTime_; }
    uint64_t claimWait() const { return claimWait_; }

private:
    void run();
    bool write(const Picture& picture);

    FILE* stream_;
    RawSize raw_;
    std::string refused_;
    std::vector<Picture> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;        // the next picture the writer writes
    size_t filled_ = 0;      // pictures handed over and not yet written
    bool claimed_ = false;
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    long written_ = 0;
    uint64_t writeTime_ = 0, claimWait_ = 0;
    std::thread thread_;
};
