// The icon and bitmap files, laid out field by field as the formats give them.
#include "about/art/image_files.h"

#include <map>

#include "harness/text_files.h"

// Builds a complete icon or 8-bit bitmap in memory as a byte string, then hands it to writeFile in
// one piece. Both writers share writeInfoHeader and store pixel rows bottom first, though callers
// pass them top first. The icon always carries the fixed table below, whose order gives each index
// its colour, while the bitmap derives its palette from the picture.
const uint8_t standardColours[16][3] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

// Lowest byte first on any host: 1078 in 4 bytes becomes 36 04 00 00 in hex.
static void writeLittle(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += (char)((value >> (8 * i)) & 0xFF);
}

// BITMAPINFOHEADER for an uncompressed bitmap; an icon's image counts its mask in the height.
static void writeInfoHeader(std::string& out, int width, int height, int bitsPerPixel,
                            uint32_t imageSize, uint32_t pixelsPerMetre, uint32_t colours)
{
    writeLittle(out, 40, 4);
    writeLittle(out, width, 4);
    writeLittle(out, height, 4);
    writeLittle(out, 1, 2);   // planes
    writeLittle(out, bitsPerPixel, 2);
    writeLittle(out, 0, 4);   // BI_RGB
    writeLittle(out, imageSize, 4);
    writeLittle(out, pixelsPerMetre, 4);
    writeLittle(out, pixelsPerMetre, 4);
    writeLittle(out, colours, 4);
    writeLittle(out, 0, 4);   // all colours important
}

// Needs a size that is a multiple of 8 and at most 32, since colour rows get no padding and each
// mask row is a single 32-bit word. Indices must lie in 0..15.
bool writeIcon16(const std::string& path, int size, const std::vector<int>& indices,
                 const std::vector<bool>& transparent)
{
    std::string colourBits, maskBits;
    for (int y = size - 1; y >= 0; --y) {   // bottom row first
        uint8_t packed = 0;
        uint32_t mask = 0;
        for (int x = 0; x < size; ++x) {
            size_t at = (size_t)y * size + x;
            int index = indices[at];
            // The left pixel of each pair takes the high half: indices 9 and 12 pack to 0x9C.
            packed = (uint8_t)(x % 2 == 0 ? index << 4 : packed | index);
            if (x % 2 == 1)
                colourBits += (char)packed;
            if (transparent[at])
                mask |= 0x80000000u >> x;
        }
        // High byte first, so that the leftmost pixel lands in the top bit of the row's first
        // byte.
        for (int shift = 24; shift >= 0; shift -= 8)
            maskBits += (char)((mask >> shift) & 0xFF);
    }

    std::string image;
    writeInfoHeader(image, size, size * 2, 4, (uint32_t)(colourBits.size() + maskBits.size()), 0,
                    16);
    for (const uint8_t* c : standardColours) {
        image += (char)c[2];
        image += (char)c[1];
        image += (char)c[0];
        image += '\0';
    }
    image += colourBits + maskBits;

    std::string file;
    writeLittle(file, 0, 2);              // ICONDIR: reserved, type icon, one image
    writeLittle(file, 1, 2);
    writeLittle(file, 1, 2);
    file += (char)size;                   // ICONDIRENTRY
    file += (char)size;
    file += (char)16;
    file += '\0';
    writeLittle(file, 1, 2);
    writeLittle(file, 4, 2);
    writeLittle(file, (uint32_t)image.size(), 4);
    // The image follows the 6-byte ICONDIR and the one 16-byte entry.
    writeLittle(file, 22, 4);
    return writeFile(path, file + image);
}

bool writeBmp8(const std::string& path, const Picture& picture, std::string* why)
{
    const std::vector<uint8_t>& pixels = picture.rgb;
    std::map<uint32_t, int> indexOf;
    // This pass only collects the distinct colours as keys; their indices are assigned once the
    // count is known to fit a byte.
    for (size_t i = 0; i < pixels.size(); i += 3)
        indexOf[(uint32_t)pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]] = 0;
    if (indexOf.size() > 256) {
        *why = "the picture has " + std::to_string(indexOf.size()) + " colours";
        return false;
    }
    std::string palette;
    int next = 0;
    // The map iterates in ascending key order, so the palette depends on which colours occur, not
    // on where.
    for (auto& entry : indexOf) {
        entry.second = next++;
        writeLittle(palette, entry.first, 4);   // blue, green, red, reserved
    }
    // Unused entries stay black, keeping the pixel data at the fixed offset computed below.
    palette.resize(256 * 4, '\0');

    int width = picture.width, height = picture.height;
    // Rows are padded to a multiple of 4 bytes: width 5 gives stride 8.
    int stride = (width + 3) & ~3;
    std::string bits;
    for (int y = height - 1; y >= 0; --y) {   // bottom row first
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &pixels[((size_t)y * width + x) * 3];
            bits += (char)indexOf[(uint32_t)p[0] << 16 | p[1] << 8 | p[2]];
        }
        bits.append(stride - width, '\0');
    }

    std::string file = "BM";
    uint32_t offset = 14 + 40 + 256 * 4;
    writeLittle(file, offset + (uint32_t)bits.size(), 4);
    writeLittle(file, 0, 4);
    writeLittle(file, offset, 4);
    writeInfoHeader(file, width, height, 8, (uint32_t)bits.size(), 2835, 256);   // 72 dpi
    if (!writeFile(path, file + palette + bits)) {
        *why = "cannot write " + path;
        return false;
    }
    return true;
}
