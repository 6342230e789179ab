// Reads and writes PCM WAV files. Platform-free; every size in the file is checked against
// the bytes actually there before it is used.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

#include "host/track.h"

enum : uint32_t {
    largestWavFile = 256u << 20,   // 256 MiB: about 25 minutes of CD-quality stereo
};

// Decodes a WAV file held in memory: 8, 16, 24 or 32 bit PCM or 32-bit floating point
// (plain or WAVE_FORMAT_EXTENSIBLE), mono or stereo, 4000 to 192000 Hz, converted to 16-bit
// samples. A data chunk whose size is 0xFFFFFFFF (written to a pipe) runs to the end.
// On failure returns false and says why in reason (one short phrase, no file name).
bool parseWav(const uint8_t* bytes, size_t size, Track* track, std::string* reason);

// Reads and decodes a WAV file; files over largestWavFile are refused before reading.
bool readWavFile(const std::string& path, Track* track, std::string* reason);

// Reads and decodes a WAV file from a stream (such as a pipe) to its end; a stream longer
// than largestWavFile is refused.
bool readWavStream(FILE* stream, Track* track, std::string* reason);

// Encodes a track as a 16-bit PCM WAV file.
std::vector<uint8_t> encodeWav(const Track& track);
bool writeWavFile(const std::string& path, const Track& track, std::string* reason);
