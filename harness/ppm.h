// Captured frames as binary PPM (P6) pictures: 8-bit RGB, top row first. Platform-free.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

struct Picture {
    int32_t width, height;
    std::vector<uint8_t> rgb;   // width * height * 3 bytes, top row first
};

bool writePpm(const std::string& path, const Picture& picture);
// Appends the picture to an open stream, where pictures may follow one another (an
// encoder's pipe); false when the stream refuses it.
bool writePpm(FILE* stream, const Picture& picture);
// Reads a P6 file with a maxval of 255, as written by writePpm; false when it is not one.
bool readPpm(const std::string& path, Picture* picture);
