// Writes frames to the frame stream on a thread of its own, so the player draws the next
// frame while the last one goes to the encoder. Frames go through a small ring of pictures
// whose buffers are reused: the player fills a free one (four bytes a pixel, as read back)
// and hands it over; the writer writes them in the order handed over, each as one PPM picture,
// or as its bare bytes (RGB, or as read) where every frame has one size known to the
// reader. Platform-free.
//
// No wait is without end: a write that stands for the stall timeout (a reader that stopped
// taking frames without closing) ends the writing, and the writer thread, stuck in that
// write, is left with the state it shares by reference, which lives until it has ended.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <memory>
#include <string>

#include "harness/ppm.h"

// A raw frame's bytes, by ffmpeg's names: R, G, B; or four a pixel, B, G, R or R, G, B and
// an undefined byte. The four-byte layout the frames are read in is written without any
// conversion: the cheapest for the player and the encoder alike.
enum class RawPixels { rgb24, bgr0, rgb0 };

// Raw frames: top row first, no header; each must be exactly width x height, as the reader
// (an encoder told the size) counts them by their bytes alone.
struct RawFormat {
    int32_t width = 0, height = 0;   // 0 x 0: PPM pictures, whatever their size
    RawPixels pixels = RawPixels::rgb24;
};

class FrameWriter {
public:
    // Starts the writer on `stream`, which it alone writes to until finish(). A write that
    // takes longer than `stall` is given up on.
    FrameWriter(FILE* stream, int slots, RawFormat raw = RawFormat(),
                std::chrono::milliseconds stall = std::chrono::seconds(30));
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // The picture to fill next: waits while every one is still being written, for as long
    // as the write under way has stood less than the stall timeout. Null once a write has
    // failed or stalled (nothing more will be written).
    ReadPicture* claim();
    // Hands the claimed picture to the writer, after the ones handed over before it.
    void publish();
    // A write failed or stalled: nothing more will be written.
    bool failed() const;
    // A write stood for the stall timeout: the stream's reader took nothing for that long.
    // The stream is then still the writer thread's (it may wake in that write): it must be
    // left open, neither flushed nor closed.
    bool stalled() const;
    // Why a raw frame was refused ("frame N is W x H, not W x H"); empty otherwise. Read
    // after finish().
    std::string refused() const;
    // Waits until every picture handed over is written, the write under way standing no
    // longer than the stall timeout, and ends the writer thread (or, stalled, leaves it);
    // false when a write failed or stalled. The stream itself is left open.
    bool finish();

    long written() const;
    // Microseconds, summed over the frames: the writer's own work (writing, with any wait
    // for the stream's reader), and the player's waits in claim() for a free picture.
    uint64_t writeTime() const;
    uint64_t claimWait() const;

    struct State;

private:
    std::shared_ptr<State> state_;   // shared with the writer thread
};
