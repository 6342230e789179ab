// Reads and writes PCM WAV files. Platform-free; every size in the file is checked against
// the bytes actually there before it is used.
//
// A track is read as it plays: a TrackReader holds only the frames asked for next, so its
// memory does not depend on the track's length. Files and WAV streams (a pipe, standard
// input) of any length are read; a data chunk whose size is 0xFFFFFFFF (written to a pipe)
// runs to the end, beyond 4 GiB.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "host/track.h"

// No limit on a file's size.
const uint64_t anySize = UINT64_MAX;

// What a WAV file's format chunk says (after WAVE_FORMAT_EXTENSIBLE is unwrapped).
struct WavFormat {
    uint16_t tag;
    uint16_t channels;
    uint32_t sampleRate;
    uint16_t blockAlign;
    uint16_t bits;
};

// Reads up to `size` bytes into `buffer`; returns how many, 0 at the end. Sets *error
// (and returns 0) when the source fails.
typedef std::function<size_t(uint8_t* buffer, size_t size, std::string* error)> ByteReader;

// Decodes 8, 16, 24 or 32 bit PCM or 32-bit floating point (plain or
// WAVE_FORMAT_EXTENSIBLE), mono or stereo, 4000 to 192000 Hz, to 16-bit samples, a piece at
// a time. Each open* says on failure why in `reason` (one short phrase, no file name).
class TrackReader {
public:
    TrackReader() = default;
    ~TrackReader();
    TrackReader(const TrackReader&) = delete;
    TrackReader& operator=(const TrackReader&) = delete;

    // A file, whose chunks may come in any order (it can be read again from any place);
    // files over `largest` bytes are refused before reading. Sizes are 64-bit.
    bool openFile(const std::string& path, uint64_t largest, std::string* reason);
    // A stream read once from start to end (a pipe): the fmt chunk must come before the
    // data. The stream is not closed.
    bool openStream(FILE* stream, std::string* reason);
    // Any source read once from start to end, as openStream.
    bool openReader(ByteReader reader, std::string* reason);
    // A file held in memory, which must outlive the reader.
    bool openMemory(const uint8_t* bytes, size_t size, std::string* reason);
    // A track already decoded (the demo track): all of it is held from the start.
    void openTrack(Track track);

    int32_t sampleRate() const { return held_.sampleRate; }
    int32_t channels() const { return held_.channels; }
    // The track's length in frames, when the file says it (a data chunk of known size);
    // otherwise it is known once the track has ended.
    bool lengthKnown() const { return lengthKnown_ || ended_; }
    uint64_t length() const { return ended_ ? end() : length_; }

    // Makes frames from `from` up to `until` held, as far as the track goes, and lets go of
    // the frames before `from`. False when the source fails or turns out shorter than its
    // header said, with the reason.
    bool advance(uint64_t from, uint64_t until, std::string* reason);
    // The frames held: window().start up to end().
    const Track& window() const { return held_; }
    uint64_t end() const { return held_.start + frameCount(held_); }
    // No frame of the track lies beyond end().
    bool ended() const { return ended_; }
    // The memory the reader holds for samples and bytes not yet decoded.
    size_t heldBytes() const;

private:
    bool begin(std::string* reason);
    bool findChunks(std::string* reason);
    bool readHeaderStream(std::string* reason);
    size_t readSome(uint8_t* buffer, size_t size, std::string* reason);
    bool skip(uint64_t bytes, uint64_t* skipped, std::string* reason);

    ByteReader read_;
    FILE* file_ = nullptr;           // a file opened here, closed with the reader
    bool seekable_ = false;
    uint64_t sourceSize_ = 0;        // of a seekable source
    uint64_t position_ = 0;          // bytes read from the source so far
    WavFormat format_ = {};
    uint64_t dataLeft_ = 0;          // bytes of sample data still to read; anySize: to the end
    uint64_t dataDeclared_ = 0;      // what the data chunk said, for a truncation's reason
    bool sizeUnknown_ = false;
    bool lengthKnown_ = false;
    uint64_t length_ = 0;
    bool ended_ = false;
    uint64_t dataRead_ = 0;
    std::vector<uint8_t> bytes_;     // read and not yet decoded (a part frame at most, after decoding)
    Track held_;
};

// A whole track read at once, into memory (for tools and tests; the player reads as it
// plays). Files and streams over `largest` bytes are refused as too large; a track too
// large for memory is refused with a reason, never a crash.
bool parseWav(const uint8_t* bytes, size_t size, Track* track, std::string* reason);
bool readWavFile(const std::string& path, Track* track, std::string* reason,
                 uint64_t largest = anySize);
bool readWavStream(FILE* stream, Track* track, std::string* reason, uint64_t largest = anySize);

// Encodes a track as a 16-bit PCM WAV file.
std::vector<uint8_t> encodeWav(const Track& track);
bool writeWavFile(const std::string& path, const Track& track, std::string* reason);
// Writes everything a reader has still to give as a 16-bit PCM WAV file, a piece at a time
// (the reader's frames are let go as they are written). Over 4 GiB of samples do not fit
// in a WAV file's sizes and are refused. *readerFailed tells a reason of the reader's (the
// track could not be read) from one of the file's.
bool writeWavFile(const std::string& path, TrackReader* reader, std::string* reason,
                  bool* readerFailed);
