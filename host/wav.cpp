// PCM WAV files: a RIFF "WAVE" form with a "fmt " chunk and a "data" chunk.
#include "host/wav.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <new>

namespace {

const uint16_t formatPcm = 1;
const uint16_t formatFloat = 3;
const uint16_t formatExtensible = 0xFFFE;
const int32_t lowestRate = 4000, highestRate = 192000;

uint16_t read16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t read32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back((uint8_t)value);
    out.push_back((uint8_t)(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    put16(out, (uint16_t)value);
    put16(out, (uint16_t)(value >> 16));
}

std::string chunkName(const uint8_t* id)
{
    std::string name = "'";
    for (int i = 0; i < 4; ++i)
        name += (id[i] >= 32 && id[i] < 127) ? (char)id[i] : '?';
    return name + "'";
}

std::string formatName(uint16_t tag)
{
    switch (tag) {
    case 2: return "MS ADPCM";
    case 3: return "floating point";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x11: return "IMA ADPCM";
    case 0x55: return "MPEG layer 3";
    default: return "compressed";
    }
}

struct Format {
    uint16_t tag;
    uint16_t channels;
    uint32_t sampleRate;
    uint16_t blockAlign;
    uint16_t bits;
};

// A data chunk of this size was written to a stream whose length was not known yet (as
// encoders do when writing to a pipe): its data runs to the end of the file.
const uint32_t sizeUnknown = 0xFFFFFFFF;

// WAVE_FORMAT_EXTENSIBLE carries the real format in the first two bytes of a GUID whose
// other fourteen bytes are fixed for the PCM-family formats.
bool extensibleSubformat(const uint8_t* chunk, uint32_t size, uint16_t* tag)
{
    static const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (size < 40 || memcmp(chunk + 26, guidTail, sizeof guidTail) != 0)
        return false;
    *tag = read16(chunk + 24);
    return true;
}

bool checkFormat(const uint8_t* chunk, uint32_t size, Format* format, std::string* reason)
{
    if (size < 16) {
        *reason = "the fmt chunk is too short (" + std::to_string(size) + " bytes)";
        return false;
    }
    format->tag = read16(chunk);
    format->channels = read16(chunk + 2);
    format->sampleRate = read32(chunk + 4);
    format->blockAlign = read16(chunk + 12);
    format->bits = read16(chunk + 14);

    uint16_t tag = format->tag;
    if (tag == formatExtensible && !extensibleSubformat(chunk, size, &tag)) {
        *reason = "unsupported extensible format (no known subformat)";
        return false;
    }
    format->tag = tag;
    if (tag != formatPcm && tag != formatFloat) {
        char hex[8];
        snprintf(hex, sizeof hex, "0x%04X", tag);
        *reason = "unsupported format: " + formatName(tag) + " (format tag " + hex +
                  "); only PCM and 32-bit floating point are read";
        return false;
    }
    if (format->channels != 1 && format->channels != 2) {
        *reason = "unsupported channel count " + std::to_string(format->channels) +
                  "; only mono and stereo are read";
        return false;
    }
    if (tag == formatFloat && format->bits != 32) {
        *reason = "unsupported floating point sample size of " + std::to_string(format->bits) +
                  " bits; only 32 bit is read";
        return false;
    }
    if (format->bits != 8 && format->bits != 16 && format->bits != 24 && format->bits != 32) {
        *reason = "unsupported sample size of " + std::to_string(format->bits) +
                  " bits; only 8, 16, 24 and 32 bit are read";
        return false;
    }
    if (format->sampleRate < (uint32_t)lowestRate || format->sampleRate > (uint32_t)highestRate) {
        *reason = "sample rate " + std::to_string(format->sampleRate) +
                  " Hz is out of range (4000 to 192000)";
        return false;
    }
    if (format->blockAlign != format->channels * format->bits / 8) {
        *reason = "block size " + std::to_string(format->blockAlign) + " does not match " +
                  std::to_string(format->channels) + " channels of " +
                  std::to_string(format->bits) + " bits";
        return false;
    }
    return true;
}

// A 32-bit float sample as 16-bit output makes it: scaled by 32768, rounded to the nearest
// value and clipped; a value that is not a number is silence.
int16_t floatSample(const uint8_t* p)
{
    uint32_t bits = read32(p);
    float value;
    memcpy(&value, &bits, sizeof value);
    double scaled = (double)value * 32768.0;
    if (!(scaled == scaled))
        return 0;
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    return (int16_t)lrint(scaled);
}

// Every sample becomes 16 bits. Wider integers keep their top 16 bits (the bits below are
// dropped, as 16-bit output drops them); 8-bit samples are unsigned, centred on 128.
int16_t sampleAt(const Format& format, const uint8_t* p)
{
    switch (format.bits) {
    case 8: return (int16_t)((p[0] - 128) * 256);
    case 16: return (int16_t)read16(p);
    case 24: return (int16_t)read16(p + 1);
    default: return format.tag == formatFloat ? floatSample(p) : (int16_t)read16(p + 2);
    }
}

void decodeSamples(const Format& format, const uint8_t* data, size_t frames, Track* track)
{
    size_t count = frames * format.channels;
    size_t bytesPerSample = format.bits / 8;
    track->sampleRate = (int32_t)format.sampleRate;
    track->channels = format.channels;
    track->samples.resize(count);
    for (size_t i = 0; i < count; ++i)
        track->samples[i] = sampleAt(format, data + i * bytesPerSample);
}

}  // namespace

bool parseWav(const uint8_t* bytes, size_t size, Track* track, std::string* reason)
{
    if (size >= 4 && memcmp(bytes, "RIFF", 4) != 0) {
        *reason = "not a WAV file (no RIFF header)";
        return false;
    }
    if (size < 12) {
        *reason = "truncated: " + std::to_string(size) + " bytes is shorter than a WAV header";
        return false;
    }
    if (memcmp(bytes + 8, "WAVE", 4) != 0) {
        *reason = "not a WAV file (the RIFF form is " + chunkName(bytes + 8) + ", not 'WAVE')";
        return false;
    }

    // The RIFF size is not trusted; each chunk must fit in what the file really holds.
    bool haveFormat = false;
    Format format = {};
    const uint8_t* data = NULL;
    uint32_t dataSize = 0;
    size_t offset = 12;
    while (size - offset >= 8) {
        const uint8_t* header = bytes + offset;
        uint32_t chunkSize = read32(header + 4);
        size_t remaining = size - offset - 8;
        // A streamed file: no chunk can follow its data.
        if (chunkSize == sizeUnknown && memcmp(header, "data", 4) == 0 && !data)
            chunkSize = remaining < sizeUnknown ? (uint32_t)remaining : sizeUnknown - 1;
        if (chunkSize > remaining) {
            *reason = "truncated: the " + chunkName(header) + " chunk declares " +
                      std::to_string(chunkSize) + " bytes but only " +
                      std::to_string(remaining) + " follow";
            return false;
        }
        const uint8_t* body = header + 8;
        if (memcmp(header, "fmt ", 4) == 0 && !haveFormat) {
            if (!checkFormat(body, chunkSize, &format, reason))
                return false;
            haveFormat = true;
        } else if (memcmp(header, "data", 4) == 0 && !data) {
            data = body;
            dataSize = chunkSize;
        }
        // Chunks are padded to an even size; the pad byte may be missing at the very end.
        size_t advance = 8 + (size_t)chunkSize + (chunkSize & 1);
        if (advance > size - offset)
            break;
        offset += advance;
    }

    if (!haveFormat) {
        *reason = "no fmt chunk";
        return false;
    }
    if (!data) {
        *reason = "no data chunk";
        return false;
    }
    size_t frames = dataSize / format.blockAlign;
    if (frames == 0) {
        *reason = "no audio: the data chunk holds no whole sample frame";
        return false;
    }
    decodeSamples(format, data, frames, track);
    return true;
}

bool readWavFile(const std::string& path, Track* track, std::string* reason)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        *reason = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    bool ok = false;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0)
        size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
        *reason = "cannot read: not a seekable file";
    } else if ((unsigned long)size > largestWavFile) {
        *reason = "too large: " + std::to_string(size) + " bytes (at most " +
                  std::to_string(largestWavFile) + " are read)";
    } else {
        ok = readWavStream(file, track, reason);   // its size known to be within bounds
    }
    fclose(file);
    return ok;
}

bool readWavStream(FILE* stream, Track* track, std::string* reason)
{
    std::vector<uint8_t> bytes;
    try {
        // Read in pieces up to one byte past the limit: a stream says its length only by ending.
        const size_t piece = 1 << 20;
        while (!feof(stream) && bytes.size() <= largestWavFile) {
            size_t had = bytes.size();
            bytes.resize(had + piece);
            size_t got = fread(bytes.data() + had, 1, piece, stream);
            bytes.resize(had + got);
            if (got < piece && ferror(stream)) {
                *reason = std::string("cannot read: ") + strerror(errno);
                return false;
            }
            if (got == 0)
                break;
        }
    } catch (const std::bad_alloc&) {
        *reason = "not enough memory to read it";
        return false;
    }
    if (bytes.size() > largestWavFile) {
        *reason = "too large: more than " + std::to_string(largestWavFile) + " bytes";
        return false;
    }
    return parseWav(bytes.data(), bytes.size(), track, reason);
}

std::vector<uint8_t> encodeWav(const Track& track)
{
    uint32_t dataSize = (uint32_t)(track.samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + dataSize);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 36 + dataSize);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, formatPcm);
    put16(out, (uint16_t)track.channels);
    put32(out, (uint32_t)track.sampleRate);
    put32(out, (uint32_t)(track.sampleRate * track.channels * 2));
    put16(out, (uint16_t)(track.channels * 2));
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataSize);
    for (int16_t sample : track.samples)
        put16(out, (uint16_t)sample);
    return out;
}

bool writeWavFile(const std::string& path, const Track& track, std::string* reason)
{
    std::vector<uint8_t> bytes = encodeWav(track);
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        *reason = std::string("cannot create: ") + strerror(errno);
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = (fclose(file) == 0) && ok;
    if (!ok)
        *reason = std::string("cannot write: ") + strerror(errno);
    return ok;
}
