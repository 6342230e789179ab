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
// any other is rounded to 5 bits a channel, each step's edge dithered by a 2 x 2 ordered
// pattern across the middle quarter of the step (a finer or wider dither costs LZW bytes
// for little the eye sees at 256 colours a frame), and the colours it then has are split
// by median cut into at most 256 boxes, each shown as its pixels' mean colour. The colours
// of flat areas (of at least 1/64 of the frame, up to 8 of them) keep entries of their own,
// undithered.
void quantise(const uint8_t* rgb, int32_t width, int32_t height, Quantiser* tables, IndexedFrame* out);

// The offset, 0 to 3, of the ordered dither at pixel (x, y).
int ditherOffset(int32_t x, int32_t y);
// A channel's 5-bit level for the 8-bit value v with the dither offset d; level k stands
// for the value expand(k).
int ditherLevel(int v, int d);
int expand(int level);

// The indices (each below 2^minimumCodeSize) as GIF's LZW codes, packed in the order
// GIF reads them, without the sub-block framing; the table is cleared once it holds
// `mostCodes` codes (1024 to 4096).
std::vector<uint8_t> lzwEncode(const uint8_t* indices, size_t count, int minimumCodeSize, int mostCodes = 4096);
// The shorter of the codes with the table cleared when full and at half its size: the
// larger table pays over flat areas and large frames, the smaller one's fresher strings
// and narrower codes over the dithered gradients of small ones (1 to 3% of the bytes).
std::vector<uint8_t> lzwEncodeShorter(const uint8_t* indices, size_t count, int minimumCodeSize);

// The file's start: GIF89a, the screen of width x height with a global colour table of two
// black entries (for the frames that change nothing, whose pixel is transparent), and
// the application extension that makes it loop forever.
void appendHeader(std::vector<uint8_t>* out, int32_t width, int32_t height);
// A rectangle of a frame, in pixels.
struct Part {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The smallest part of `frame` outside which it shows the colours `shown` shows (a frame
// of the same size); empty (no width) when they show the same picture.
Part changedPart(const IndexedFrame& shown, const IndexedFrame& frame);

// One frame with its local colour table, shown for `delay` hundredths of a second and left
// in place under the next one. Only `part` of it is written (the whole frame by default),
// with only the colours that part uses; for an empty part, one transparent pixel in the
// file's global table, so that every frame stays a frame of its own.
void appendFrame(std::vector<uint8_t>* out, const IndexedFrame& frame, int delay);
void appendFrame(std::vector<uint8_t>* out, const IndexedFrame& frame, int delay, const Part& part);
void appendTrailer(std::vector<uint8_t>* out);

}  // namespace gifmaker
