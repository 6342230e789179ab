// Frames as a stream of PPM pictures.
#include "host/frame_stream.h"

#include <string.h>

namespace {

// One decimal field of a header followed by one whitespace byte.
bool readField(const std::vector<uint8_t>& bytes, size_t* offset, long* value)
{
    size_t at = *offset;
    long parsed = 0;
    size_t digits = 0;
    // Six digits at most keep the value to 999999, within a 32-bit long; a seventh digit fails the
    // whitespace test below.
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && digits < 6) {
        parsed = parsed * 10 + (bytes[at] - '0');
        ++at;
        ++digits;
    }
    // strchr also matches its string's terminator, so a zero byte needs its own test.
    if (digits == 0 || at >= bytes.size() || !strchr(" \t\r\n", bytes[at]) || bytes[at] == 0)
        return false;
    *offset = at + 1;
    *value = parsed;
    return true;
}

}  // namespace

// Walks the stream header by header, each giving the length of the pixels to step over: a 2 x 1
// picture with an 11-byte header ends at offset 17. An empty stream gives true and no pictures; a
// failure leaves the pictures already split in the vector.
bool readFrames(const std::vector<uint8_t>& bytes, std::vector<Picture>* pictures)
{
    size_t offset = 0;
    pictures->clear();
    while (offset < bytes.size()) {
        long width = 0, height = 0, maxval = 0;
        if (bytes.size() - offset < 3 || bytes[offset] != 'P' || bytes[offset + 1] != '6' ||
            bytes[offset + 2] != '\n')
            return false;
        offset += 3;
        if (!readField(bytes, &offset, &width) || !readField(bytes, &offset, &height) ||
            !readField(bytes, &offset, &maxval) || maxval != 255 || width == 0 || height == 0 || width > 16384 || height > 16384)
            return false;
        // With both sides at most 16384 this is at most 805306368, which fits a 32-bit size_t.
        size_t size = (size_t)width * (size_t)height * 3;
        if (bytes.size() - offset < size)
            return false;
        Picture picture;
        picture.width = (int32_t)width;
        picture.height = (int32_t)height;
        picture.rgb.assign(bytes.begin() + (long)offset, bytes.begin() + (long)(offset + size));
        pictures->push_back(picture);
        offset += size;
    }
    return true;
}
