// Captured frames as one stream of binary PPM (P6) pictures, one after another, each
// written with writePpm: what an encoder reads from a pipe (ffmpeg's image2pipe), so no file
// is written per frame and the picture size needs no separate telling. Platform-free.
#pragma once

#include <stdint.h>
#include <vector>

#include "harness/ppm.h"

// Splits a whole stream into its pictures; false when it holds anything but whole P6
// pictures with a maxval of 255.
bool readFrames(const std::vector<uint8_t>& bytes, std::vector<Picture>* pictures);
