// Captured frames as binary PPM (P6) pictures: 8-bit RGB, top row first, and the frames
// they are made from. Platform-free.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

struct Picture {
    int32_t width, height;
    std::vector<uint8_t> rgb;   // width * height * 3 bytes, top row first
};

// A frame's pixels in the order the capture reads them cheapest: four bytes each, the
// colours and one byte left undefined, top row first. Encoders take either order as it is
// (ffmpeg's bgr0 and rgb0); RGB is made from it only where RGB is wanted.
enum class PixelOrder { bgrx, rgbx };

struct ReadPicture {
    int32_t width = 0, height = 0;
    PixelOrder order = PixelOrder::bgrx;
    std::vector<uint8_t> bytes;   // width * height * 4
};

// The frame's R, G, B bytes, as a Picture holds them; `rgb` is resized and reused.
void rgbOf(const ReadPicture& frame, std::vector<uint8_t>* rgb);
// The frame's four bytes a pixel in the other order; `out` is resized and reused.
void swapRedAndBlue(const ReadPicture& frame, std::vector<uint8_t>* out);

bool writePpm(const std::string& path, const Picture& picture);
// Appends the picture to an open stream, where pictures may follow one another (an
// encoder's pipe); false when the stream refuses it.
bool writePpm(FILE* stream, const Picture& picture);
// Reads a P6 file with a maxval of 255, as written by writePpm; false when it is not one.
bool readPpm(const std::string& path, Picture* picture);
