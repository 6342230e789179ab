// The GIF of a clip made frame by frame on several threads and written out in order as the
// frames are done, holding a bounded window of frames whatever the clip's length (the
// maker is a 32-bit process). Platform-free.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <functional>
#include <string>

#include "harness/ppm.h"

namespace gifmaker {

// The frames' file names as printf would write them with one number: "clip-%05d.ppm".
// The number is written by the maker itself, never by printf: a name is any text, with one
// %d, %Nd or %0Nd for the number and %% for each % of the name.
struct FramePattern {
    std::string before, after;   // the name around the number, each %% made %
    int width = 0;               // the number's least width
    bool zeros = false;          // padded with zeros, not spaces
};

// False for a pattern with no number, two, or any other % than those above.
bool parsePattern(const char* text, FramePattern* pattern);
std::string frameName(const FramePattern& pattern, int index);

constexpr int kMostThreads = 16;

struct Clip {
    int frames = 0;    // how many, from 0 on
    int threads = 1;   // that make frames at once, at most kMostThreads
    int delay = 4;     // each frame's, in hundredths of a second
};

// What the maker reads and writes through: `read` fills frame `index`'s picture (or says
// why it cannot), from any thread; `write` takes the file's bytes in order, from one
// thread at a time: the header, each frame's blocks, the trailer, a call each; `name` is a
// frame's name in messages.
struct ClipIo {
    std::function<bool(int index, Picture* picture, std::string* why)> read;
    std::function<bool(const uint8_t* bytes, size_t size)> write;
    std::function<std::string(int index)> name;
};

// The frames a clip made on `threads` threads holds at most at once: each thread's, those
// done and waiting for their turn, and the one each frame's part is measured against.
int framesHeld(int threads);

// Makes the GIF, every frame of the first frame's size. Returns "" once the trailer is
// written, or why it stopped: the first frame that could not be read, as `read` said, or
// "cannot write the GIF" when `write` failed.
std::string makeGif(const Clip& clip, const ClipIo& io);

}  // namespace gifmaker
