// Writes the fuzz targets' seed inputs: make_seeds FOLDER makes FOLDER/wav and
// FOLDER/options. The WAV seeds are small valid files of every kind the reader takes (and a
// few it refuses for a reason worth reaching), each behind a few read sizes; the command
// line seeds are typical command lines, arguments separated by zero bytes.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Builds each seed as a byte vector in memory and then writes it to a file named after the seed.
// For WAV seeds, fmt and samples make the chunk bodies, chunk frames them, riff joins the chunks
// behind a file header and withPieces puts the read sizes in front; command line seeds are words
// joined by arguments. main makes the top folder before writeAll makes one below it, since mkdir
// creates a single level at a time. The first file that cannot be written ends the run with status
// 1.
typedef std::vector<uint8_t> Bytes;

// Low byte first, as RIFF stores numbers. The casts drop what lies above 16 bits, so 0x12345 comes
// out as 45 23.
void put16(Bytes& out, uint32_t value)
{
    out.push_back((uint8_t)value);
    out.push_back((uint8_t)(value >> 8));
}

void put32(Bytes& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The declared size is written as given, even when the body is of another length; the piped and
// truncated seeds depend on that. Exactly four characters of id are copied, so it must have that
// many.
Bytes chunk(const char* id, const Bytes& body, uint32_t declared)
{
    Bytes out(id, id + 4);
    put32(out, declared);
    out.insert(out.end(), body.begin(), body.end());
    // RIFF chunks start at even offsets, and the pad byte is not counted in the declared size: a
    // 15-byte body declares 15 and takes 16.
    if (body.size() & 1)
        out.push_back(0);
    return out;
}

Bytes chunk(const char* id, const Bytes& body)
{
    return chunk(id, body, (uint32_t)body.size());
}

// tag 0xFFFE wraps `subformat` in WAVE_FORMAT_EXTENSIBLE.
Bytes fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t subformat = 0)
{
    Bytes body;
    // Bytes in one frame over all channels: 2 channels of 24 bits give 6.
    uint16_t align = (uint16_t)(channels * bits / 8);
    put16(body, tag);
    put16(body, channels);
    put32(body, rate);
    put32(body, rate * align);
    put16(body, align);
    put16(body, bits);
    if (tag == 0xFFFE) {
        // The length of the extension that follows: 2 bytes of valid bits, 4 of channel mask and
        // 16 of subformat GUID.
        put16(body, 22);
        put16(body, bits);
        // The speaker mask: front centre for mono, front left and right for any other channel
        // count.
        put32(body, channels == 1 ? 4 : 3);
        put16(body, subformat);
        const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        body.insert(body.end(), tail, tail + sizeof tail);
    }
    return body;
}

// A declared size of 0 means the real one is worked out, so this cannot write a header that says
// 0.
Bytes riff(const std::vector<Bytes>& chunks, uint32_t declared = 0)
{
    Bytes out = {'R', 'I', 'F', 'F'};
    // Starts at 4 for the WAVE id. Each chunk already includes its header and pad: a 24-byte fmt
    // chunk and a 104-byte data chunk give 132.
    uint32_t size = 4;
    for (const Bytes& c : chunks)
        size += (uint32_t)c.size();
    put32(out, declared ? declared : size);
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    for (const Bytes& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// `frames` frames of a short rising tone, every sample different, at the given width.
Bytes samples(uint16_t bits, bool isFloat, int channels, int frames)
{
    Bytes out;
    for (int i = 0; i < frames * channels; ++i) {
        // Every fifth sample is scaled by 1.2 and may pass full scale; the first that does is i =
        // 24, at about -1.07. Float formats keep such a value, integer ones clamp it below.
        double value = std::sin(i * 0.7) * (i % 5 == 4 ? 1.2 : 0.8);   // some clip
        if (isFloat && bits == 32) {
            float f = (float)value;
            uint32_t raw;
            memcpy(&raw, &f, sizeof raw);
            put32(out, raw);
        } else if (isFloat) {
            uint64_t raw;
            memcpy(&raw, &value, sizeof raw);
            put32(out, (uint32_t)raw);
            put32(out, (uint32_t)(raw >> 32));
        } else {
            double clipped = value > 1 ? 1 : value < -1 ? -1 : value;
            // Full scale is the same both ways: 16 bits run from -32767 to 32767, and -32768 does
            // not occur.
            int64_t whole = (int64_t)(clipped * (std::ldexp(1.0, bits - 1) - 1));
            // 8-bit WAV samples are unsigned around 128, so -127 to 127 become 1 to 255. Wider
            // ones are signed and go out low byte first in the loop below.
            if (bits == 8)
                out.push_back((uint8_t)(whole + 128));
            for (int b = 0; bits > 8 && b < bits / 8; ++b)
                out.push_back((uint8_t)(whole >> (8 * b)));
        }
    }
    return out;
}

// The read sizes a seed starts with: one byte each, less one.
Bytes withPieces(const Bytes& file, const Bytes& sizes)
{
    // Sizes {3, 7} become the bytes 2, 2, 6. The fuzz target takes this count modulo 16, so more
    // than 15 sizes would shift where it finds the file.
    Bytes out = {(uint8_t)sizes.size()};
    for (uint8_t size : sizes)
        out.push_back((uint8_t)(size - 1));
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

bool write(const std::string& path, const Bytes& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may only reach the disk, and fail, there.
    return (fclose(file) == 0) && ok;
}

// The name is also the file name, so two seeds of one list must not share it: the later would
// overwrite the earlier.
struct Seed {
    const char* name;
    Bytes bytes;
};

std::vector<Seed> wavSeeds()
{
    const Bytes info = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 0};   // odd size
    auto plain = [](uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int frames) {
        return riff({chunk("fmt ", fmt(tag, channels, rate, bits)),
                     chunk("data", samples(bits, tag == 3, channels, frames))});
    };
    auto extensible = [](uint16_t subformat, uint16_t channels, uint16_t bits, int frames) {
        return riff({chunk("fmt ", fmt(0xFFFE, channels, 48000, bits, subformat)),
                     chunk("data", samples(bits, subformat == 3, channels, frames))});
    };
    Bytes stereo16 = samples(16, false, 2, 24);
    // Both sizes are the largest possible, as from a writer that cannot seek back in a pipe to
    // fill them in.
    Bytes piped = riff({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", stereo16, 0xFFFFFFFF)},
                       0xFFFFFFFF);
    Bytes dataFirst = riff({chunk("data", stereo16), chunk("fmt ", fmt(1, 2, 44100, 16))});
    // The odd LIST and junk bodies bring pad bytes, so a reader that does not skip them loses its
    // place before the data.
    Bytes listFirst = riff({chunk("LIST", info), chunk("fmt ", fmt(1, 1, 22050, 16)),
                            chunk("junk", {1, 2, 3}), chunk("data", samples(16, false, 1, 31)),
                            chunk("LIST", info)});
    Bytes longFmt = fmt(1, 2, 32000, 24);
    longFmt.insert(longFmt.end(), {0, 0});   // an 18-byte fmt chunk, as some writers make
    Bytes oddData = samples(8, false, 1, 9);
    Bytes unpadded = riff({chunk("fmt ", fmt(1, 1, 8000, 8)), chunk("data", oddData)});
    // The RIFF size still counts the pad: it says 46 while 45 bytes follow it.
    unpadded.pop_back();   // an odd data chunk whose pad byte is missing at the very end
    Bytes partFrame = samples(16, false, 2, 10);
    partFrame.insert(partFrame.end(), {5, 0});   // half a frame at the end
    // An empty size list leaves just a zero count byte, and the target's stream then gives as much
    // as it is asked for. The last seed declares 400 data bytes but holds 96.
    return {
        {"pcm8-mono", withPieces(plain(1, 1, 8000, 8, 40), {1})},
        {"pcm16-stereo", withPieces(plain(1, 2, 44100, 16, 32), {3, 7})},
        {"pcm24-mono", withPieces(plain(1, 1, 48000, 24, 20), {5, 200, 2})},
        {"pcm32-stereo", withPieces(plain(1, 2, 96000, 32, 12), {16})},
        {"float32-mono", withPieces(plain(3, 1, 44100, 32, 30), {4, 4, 9})},
        {"float32-stereo-192k", withPieces(plain(3, 2, 192000, 32, 10), {})},
        {"float64-refused", withPieces(plain(3, 1, 44100, 64, 8), {2})},
        {"six-channels-refused", withPieces(plain(1, 6, 48000, 16, 4), {11})},
        {"rate-4000", withPieces(plain(1, 1, 4000, 16, 16), {255})},
        {"extensible-pcm16-stereo", withPieces(extensible(1, 2, 16, 20), {6, 1})},
        {"extensible-pcm24-mono", withPieces(extensible(1, 1, 24, 16), {13})},
        {"extensible-pcm32-stereo", withPieces(extensible(1, 2, 32, 8), {2, 3})},
        {"extensible-float32-stereo", withPieces(extensible(3, 2, 32, 12), {40})},
        {"extensible-alaw-refused", withPieces(extensible(6, 1, 8, 12), {1, 2})},
        {"piped-sizes", withPieces(piped, {8, 1, 64})},
        {"data-before-fmt", withPieces(dataFirst, {4})},
        {"lists-and-junk-around", withPieces(listFirst, {12, 3})},
        {"fmt-18-bytes", withPieces(riff({chunk("fmt ", longFmt), chunk("data", samples(24, false, 2, 8))}), {9})},
        {"odd-data-unpadded", withPieces(unpadded, {2})},
        {"part-frame-at-end", withPieces(riff({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", partFrame)}), {7})},
        {"truncated-data", withPieces(riff({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", stereo16, 400)}), {5})},
    };
}

// Arguments joined by zero bytes.
Bytes arguments(const std::vector<std::string>& words)
{
    Bytes out;
    for (size_t i = 0; i < words.size(); ++i) {
        // The zero goes between words and not after the last, where the target would read one
        // more, empty argument.
        if (i)
            out.push_back(0);
        out.insert(out.end(), words[i].begin(), words[i].end());
    }
    return out;
}

std::vector<Seed> optionSeeds()
{
    return {
        {"track", arguments({"song.wav"})},
        {"preview", arguments({"--offline", "--fps", "30", "--stream", "-", "--raw-size", "1280x720",
                               "--progress", "plain", "-"})},
        {"plugin-module", arguments({"--plugin", "Z:\\p\\vis.dll", "--module", "1000", "--list", "--config"})},
        {"save-track", arguments({"--save-track", "out.wav", "--frames", "100000000", "--silent", "in.wav"})},
        {"capture", arguments({"--capture", "window", "--progress", "terminal", "--help"})},
        {"raw-pixels", arguments({"--stream", "-", "--raw-size", "2x2", "--raw-pixels", "bgr0",
                                  "--stall-timeout", "0.0001"})},
        {"bad-value", arguments({"--fps", "0", "--frames", "-2"})},
        {"two-tracks", arguments({"a.wav", "b.wav", "--no-such"})},
        {"needs-value", arguments({"--stream"})},
    };
}

bool writeAll(const std::string& folder, const std::vector<Seed>& seeds)
{
    // The result is not looked at, since the folder may exist from an earlier run; a folder that
    // could not be made shows when its first file fails to open.
    mkdir(folder.c_str(), 0777);
    for (const Seed& seed : seeds)
        if (!write(folder + "/" + seed.name, seed.bytes)) {
            fprintf(stderr, "make_seeds: cannot write %s/%s\n", folder.c_str(), seed.name);
            return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    mkdir(folder.c_str(), 0777);
    return writeAll(folder + "/wav", wavSeeds()) && writeAll(folder + "/options", optionSeeds()) ? 0 : 1;
}
