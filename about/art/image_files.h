// The About box's image files: a 16-colour icon and an 8-bit BMP. Platform-free.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "harness/ppm.h"

// The sixteen colours of the standard Windows palette, as R, G, B: the icon's colour table.
extern const uint8_t standardColours[16][3];

// Writes a one-image .ico file of size x size pixels, 4 bits per pixel: indices into
// standardColours, top row first, and a mask where true marks a transparent pixel.
bool writeIcon16(const std::string& path, int size, const std::vector<int>& indices,
                 const std::vector<bool>& transparent);

// Writes a picture of at most 256 colours as an uncompressed 8-bit BMP with a 256-entry
// colour table. False, with the reason in *why, when it has more colours or the file cannot
// be written.
bool writeBmp8(const std::string& path, const Picture& picture, std::string* why);
