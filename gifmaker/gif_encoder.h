// One animated GIF made frame by frame, each frame with a palette of its own (the plug-in's
// tint changes every frame, and one palette for a whole clip bands its gradients).
// Platform-free.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace gifmaker {

// A frame as a GIF holds it: up to 256 colours and an index a pixel.
struct IndexedFrame {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> palette;   // R, G, B of each colour, at most 256 of them
    std::vector<uint8_t> indices;   // width * height, top row first
};

// Tables kept from frame to frame, so that each frame costs only its own pixels.
struct Quantiser {
    std::vector<uint32_t> counts;   // pixels of each colour cut to 5 bits (32768 bins)
    std::vector<uint32_t> exact;    // a frame's full colours + 1, while it has at most 256
    std::vector<uint16_t> lookup;   // the palette index of each 5-bit colour
    std::vector<uint16_t> used;     // the bins this frame touched
    std::vector<uint16_t> keys;     // each pixel's 5-bit colour
    std::vector<uint32_t> runColours, runCounts;   // colours repeated along rows, and how often
};

// The frame's palette and indices. A frame of at most 256 colours keeps them exactly;
// any other is cut to 5 bits a channel through an 8 x 8 ordered dither (so that a gradient
// keeps its mean colour), and the colours it then has are split by median cut into at
// most 256 boxes, each shown as its pixels' mean colour. The colours of flat areas (of at
// least 1/64 of the frame, up to 8 of them) keep entries of their own, undithered.
void quantise(const uint8_t* rgb, int32_t width, int32_t height, Quantiser* tables, IndexedFrame* out);

// The offset, 0 to 63, the ordered dither adds at pixel (x, y) in 64ths of a 5-bit step.
int ditherOffset(int32_t x, int32_t y);
// A channel's 5-bit level for the 8-bit value v with the dither offset d; level k stands
// for the value expand(k).
int ditherLevel(int v, int d);
int expand(int level);

// The indices (each below 2^minimumCodeSize) as GIF's LZW codes, packed in the order
// GIF reads them, without the sub-block framing.
std::vector<uint8_t> lzwEncode(const uint8_t* indices, size_t count, int minimumCodeSize);

// The file's start: GIF89a, the screen of width x height with no global colour table,
// and the application extension that makes it loop forever.
void appendHeader(std::vector<uint8_t>* out, int32_t width, int32_t height);
// One frame over the whole screen with its local colour table, shown for `delay`
// hundredths of a second.
void appendFrame(std::vector<uint8_t>* out, const IndexedFrame& frame, int delay);
void appendTrailer(std::vector<uint8_t>* out);

}  // namespace gifmaker
