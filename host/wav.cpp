// PCM WAV files: a RIFF "WAVE" form with a "fmt " chunk and a "data" chunk.
#include "host/wav.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "harness/file_names.h"

namespace {

// Reads WAV sound from a file, a stream or memory into 16-bit frames, and writes such frames back
// out as WAV. Each way of opening a WAV source sets read_ and goes through begin() to
// findChunks(), which checks the format and stops at the first sample. From then on advance()
// pulls the data in pieces through bytes_, converts whole frames into held_ and drops those the
// caller is done with. position_ must match the source's real place throughout, since the chunk
// checks, skipping and the memory reader depend on it. The parse and read functions near the end
// run open and advance in one go.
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
    // The top byte is widened to unsigned before its shift: from 128 up, shifted by 24 bits, it
    // would not fit a signed int. The other three bytes fit one.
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

// The id comes straight from the input, so bytes outside printable ASCII become '?' to keep error
// messages readable on one line.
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

// A data chunk of this size was written to a stream whose length was not known yet (as
// encoders do when writing to a pipe): its data runs to the end of the file.
const uint32_t sizeUnknown = 0xFFFFFFFF;

// WAVE_FORMAT_EXTENSIBLE carries the real format in the first two bytes of a GUID whose
// other fourteen bytes are fixed for the PCM-family formats.
bool extensibleSubformat(const uint8_t* chunk, uint32_t size, uint16_t* tag)
{
    static const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The GUID starts at byte 24: two bytes of tag, then the fixed tail at 26, which ends at 26 +
    // 14 = 40. A shorter chunk cannot hold it.
    if (size < 40 || memcmp(chunk + 26, guidTail, sizeof guidTail) != 0)
        return false;
    *tag = read16(chunk + 24);
    return true;
}

// `size` is what the chunk declares, while `chunk` holds at most its first 64 bytes. The reads
// here end at byte 16, or at 40 for an extensible format, so they stay inside. Once this returns
// true, the later code may rely on a nonzero block size, one or two channels and a tag that is
// plain PCM or float.
bool checkFormat(const uint8_t* chunk, uint32_t size, WavFormat* format, std::string* reason)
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
    // The subformat replaces the extensible tag, so sampleAt() has just the two plain tags to tell
    // apart.
    format->tag = tag;
    if (tag != formatPcm && tag != formatFloat) {
        // "0x", four hex digits and the terminator take 7 of the 8 bytes; a 16-bit tag cannot need
        // more.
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
    // Stereo at 24 bits must give 2 * 24 / 8 = 6. Equality means that samples lie packed without
    // gaps, which advance() needs to step through them by sample size, and that dividing by the
    // block size is never a division by zero.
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
    // NaN is the one value unequal to itself. It has to be caught here, because it would fail both
    // clipping tests below and reach lrint().
    if (!(scaled == scaled))
        return 0;
    // Full scale 1.0 becomes 32768, one more than 16 bits can hold, so it is clipped to 32767;
    // -1.0 fits exactly.
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    return (int16_t)lrint(scaled);
}

// Every sample becomes 16 bits. Wider integers keep their top 16 bits (the bits below are
// dropped, as 16-bit output drops them); 8-bit samples are unsigned, centred on 128.
int16_t sampleAt(const WavFormat& format, const uint8_t* p)
{
    switch (format.bits) {
    // 0 becomes -32768, 128 becomes 0 and 255 becomes 127 * 256 = 32512.
    case 8: return (int16_t)((p[0] - 128) * 256);
    case 16: return (int16_t)read16(p);
    // The bytes are little-endian, so skipping the lowest one leaves the top 16 bits; the 32-bit
    // integer case skips two.
    case 24: return (int16_t)read16(p + 1);
    default: return format.tag == formatFloat ? floatSample(p) : (int16_t)read16(p + 2);
    }
}

// Bytes read per piece: large enough for a pipe to move them in few calls, small beside
// any track.
const size_t pieceBytes = 64 << 10;

std::string truncated(const uint8_t* id, uint64_t declared, uint64_t follow)
{
    return "truncated: the " + chunkName(id) + " chunk declares " + std::to_string(declared) +
           " bytes but only " + std::to_string(follow) + " follow";
}

// 64-bit positions in a file, whatever the width of long.
bool seekFile(FILE* file, uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(file, (__int64)offset, SEEK_SET) == 0;
#else
    return fseeko(file, (off_t)offset, SEEK_SET) == 0;
#endif
}

// Leaves the file at its start again, ready for the first read. A source that cannot seek, such as
// a pipe, fails here, and openFile() reports it.
bool fileSize(FILE* file, uint64_t* size)
{
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return false;
    __int64 end = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0)
        return false;
    off_t end = ftello(file);
#endif
    if (end < 0 || !seekFile(file, 0))
        return false;
    *size = (uint64_t)end;
    return true;
}

ByteReader readerOf(FILE* stream)
{
    return [stream](uint8_t* buffer, size_t size, std::string* error) -> size_t {
        size_t got = fread(buffer, 1, size, stream);
        // A short count alone means the end of the stream; the error text is set only when the
        // stream's error flag is up as well. readSome() takes any text as failure.
        if (got < size && ferror(stream))
            *error = std::string("cannot read: ") + strerror(errno);
        return got;
    };
}

}  // namespace

// file_ is set by openFile() alone, so a stream handed to openStream() stays open and remains its
// caller's to close.
TrackReader::~TrackReader()
{
    if (file_)
        fclose(file_);
}

// Repeats the read until `size` bytes are in, since a pipe may hand over less than asked. A result
// below `size` therefore means the end of the source, and SIZE_MAX means an error described in
// *reason.
size_t TrackReader::readSome(uint8_t* buffer, size_t size, std::string* reason)
{
    size_t total = 0;
    while (total < size) {
        std::string error;
        size_t got = read_(buffer + total, size - total, &error);
        if (!error.empty()) {
            *reason = error;
            return SIZE_MAX;
        }
        if (got == 0)
            break;
        total += got;
        // Moved after each read, not once at the end: the reader from openMemory() takes its next
        // bytes from position_.
        position_ += got;
    }
    return total;
}

// Moves on by `bytes`; *skipped says how far it got (less at the end of the source).
bool TrackReader::skip(uint64_t bytes, uint64_t* skipped, std::string* reason)
{
    // Clamping to what is left keeps position_ from passing sourceSize_, so the subtractions from
    // it elsewhere cannot wrap round. A source in memory has no file to move; changing position_
    // is enough.
    if (seekable_) {
        uint64_t left = sourceSize_ - position_;
        *skipped = bytes < left ? bytes : left;
        position_ += *skipped;
        if (file_ && !seekFile(file_, position_)) {
            *reason = std::string("cannot read: ") + strerror(errno);
            return false;
        }
        return true;
    }
    // A stream can be passed over only by reading it, so the bytes go into a small buffer and are
    // dropped, however large the chunk is.
    uint8_t discard[4096];
    *skipped = 0;
    while (*skipped < bytes) {
        uint64_t want = bytes - *skipped;
        size_t got = readSome(discard, want < sizeof discard ? (size_t)want : sizeof discard, reason);
        if (got == SIZE_MAX)
            return false;
        if (got == 0)
            break;
        *skipped += got;
    }
    return true;
}

bool TrackReader::openFile(const std::string& path, uint64_t largest, std::string* reason)
{
    // The leading :: picks the free function, which the member of the same name hides. The handle
    // goes into file_ at once, so the destructor closes it even when a check below fails.
    file_ = ::openFile(path, "rb");
    if (!file_) {
        *reason = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    if (!fileSize(file_, &sourceSize_)) {
        *reason = "cannot read: not a seekable file";
        return false;
    }
    if (sourceSize_ > largest) {
        *reason = "too large: " + std::to_string(sourceSize_) + " bytes (at most " +
                  std::to_string(largest) + " are read)";
        return false;
    }
    seekable_ = true;
    read_ = readerOf(file_);
    return begin(reason);
}

bool TrackReader::openStream(FILE* stream, std::string* reason)
{
    return openReader(readerOf(stream), reason);
}

bool TrackReader::openReader(ByteReader reader, std::string* reason)
{
    read_ = reader;
    return begin(reason);
}

// The bytes are not copied: they must outlive the reader. The reading function also keeps `this`,
// so the object must stay where it is once opened.
bool TrackReader::openMemory(const uint8_t* bytes, size_t size, std::string* reason)
{
    seekable_ = true;
    sourceSize_ = size;
    // Reads from wherever position_ stands: skip() moves it without reading.
    read_ = [this, bytes, size](uint8_t* buffer, size_t wanted, std::string*) -> size_t {
        size_t at = (size_t)position_, left = size - at;
        size_t got = wanted < left ? wanted : left;
        if (got > 0)   // an empty file may have no address at all
            memcpy(buffer, bytes + at, got);
        return got;
    };
    return begin(reason);
}

// The track is already whole. With ended_ set, advance() reads nothing and just lets go of frames,
// so format_ and read_ are not needed.
void TrackReader::openTrack(Track track)
{
    held_ = std::move(track);
    held_.start = 0;
    ended_ = true;
}

bool TrackReader::begin(std::string* reason)
{
    // Running out of memory while opening becomes an ordinary failure with a reason, so callers
    // have one kind of error to handle.
    try {
        return findChunks(reason);
    } catch (const std::bad_alloc&) {
        *reason = "not enough memory to read it";
        return false;
    }
}

// From the RIFF header up to the first sample. Each chunk must fit in what the source
// really holds (the RIFF size is not trusted); a seekable source is checked before
// anything is read, a stream as it goes.
bool TrackReader::findChunks(std::string* reason)
{
    uint8_t header[12];
    size_t got = readSome(header, sizeof header, reason);
    if (got == SIZE_MAX)
        return false;
    // Tested before the length, so a short file of another kind is called "not a WAV file", and
    // "truncated" is kept for input that does begin with RIFF or is under four bytes.
    if (got >= 4 && memcmp(header, "RIFF", 4) != 0) {
        *reason = "not a WAV file (no RIFF header)";
        return false;
    }
    if (got < 12) {
        *reason = "truncated: " + std::to_string(got) + " bytes is shorter than a WAV header";
        return false;
    }
    if (memcmp(header + 8, "WAVE", 4) != 0) {
        *reason = "not a WAV file (the RIFF form is " + chunkName(header + 8) + ", not 'WAVE')";
        return false;
    }

    bool haveFormat = false, haveData = false, dataToEnd = false;
    uint64_t dataOffset = 0, dataSize = 0;
    for (;;) {
        uint8_t chunk[8];
        got = readSome(chunk, sizeof chunk, reason);
        if (got == SIZE_MAX)
            return false;
        if (got < 8)
            break;
        uint64_t size = read32(chunk + 4);
        // The first data chunk counts; once one is found, a later one is passed over like any
        // unknown chunk.
        bool isData = memcmp(chunk, "data", 4) == 0 && !haveData;
        bool toEnd = isData && size == sizeUnknown;
        uint64_t remaining = seekable_ ? sourceSize_ - position_ : anySize;
        if (toEnd && seekable_)
            size = remaining;
        // A data chunk too short for one frame holds no audio however much of it is there:
        // said so before its truncation, as a stream, which cannot see that yet, says it.
        bool noFrame = isData && haveFormat && !toEnd && size < format_.blockAlign;
        if (seekable_ && size > remaining && !noFrame) {
            *reason = truncated(chunk, size, remaining);
            return false;
        }
        // The usual order, format first. Stopping right here leaves the source at the first
        // sample, which is what lets a stream be played without going back.
        if (isData && haveFormat) {
            haveData = true;
            dataOffset = position_;
            dataSize = size;
            dataToEnd = toEnd;
            break;   // the samples start here
        }
        uint64_t skipped = 0;
        if (memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
            uint8_t body[64] = {};
            // Up to 64 bytes are kept for checkFormat() and the rest is skipped. If the source
            // ends early, read + skipped is what really followed and goes into the message.
            size_t kept = size < sizeof body ? (size_t)size : sizeof body;
            size_t read = readSome(body, kept, reason);
            if (read == SIZE_MAX || !skip(size - read, &skipped, reason))
                return false;
            if (read + skipped < size) {
                *reason = truncated(chunk, size, read + skipped);
                return false;
            }
            if (!checkFormat(body, (uint32_t)size, &format_, reason))
                return false;
            haveFormat = true;
        } else {
            if (isData) {
                // Before its format: a file is read from here again once the format is known.
                if (!seekable_) {
                    *reason = "the data chunk comes before the fmt chunk, which a stream cannot "
                              "go back for";
                    return false;
                }
                // Noted and passed over while the search for the format goes on; the code after
                // the loop comes back to dataOffset.
                haveData = true;
                dataOffset = position_;
                dataSize = size;
                dataToEnd = toEnd;
            }
            if (!skip(size, &skipped, reason))
                return false;
            if (skipped < size) {
                *reason = truncated(chunk, size, skipped);
                return false;
            }
        }
        // Chunks are padded to an even size; the pad byte may be missing at the very end.
        if ((size & 1) && !skip(1, &skipped, reason))
            return false;
    }

    if (!haveFormat) {
        *reason = "no fmt chunk";
        return false;
    }
    if (!haveData) {
        *reason = "no data chunk";
        return false;
    }
    // True when the data chunk came before the format and the search has moved past it. The file
    // and position_ both return to 0 before skip() moves them together to the first sample.
    if (seekable_ && position_ != dataOffset) {
        uint64_t skipped;
        position_ = 0;
        if (file_ && !seekFile(file_, 0))
            return false;
        if (!skip(dataOffset, &skipped, reason))
            return false;
    }
    held_.sampleRate = (int32_t)format_.sampleRate;
    held_.channels = format_.channels;
    dataDeclared_ = dataSize;
    // In a seekable source an open-ended data chunk has already been given the remaining size, so
    // the length stays unknown for streams only. anySize in dataLeft_ then means "do not count
    // down".
    sizeUnknown_ = dataToEnd && !seekable_;
    dataLeft_ = sizeUnknown_ ? anySize : dataSize;
    if (!sizeUnknown_) {
        lengthKnown_ = true;
        // Rounds down: 10 bytes of 16-bit stereo, 4 to a frame, make 2 frames, and the last 2
        // bytes are ignored.
        length_ = dataSize / format_.blockAlign;
        if (length_ == 0) {
            *reason = "no audio: the data chunk holds no whole sample frame";
            return false;
        }
    }
    return true;
}

// Reads until the frames before `until` are held or the source ends, and lets go of those before
// `from`. Whole pieces are decoded, so more than asked may be held afterwards; true with fewer
// frames means the track has ended. On false, *reason says why.
bool TrackReader::advance(uint64_t from, uint64_t until, std::string* reason)
{
    try {
        const size_t block = format_.blockAlign;
        auto letGo = [&](uint64_t before) {
            // `from` may lie beyond what has been read, so the cut stops at the end of the held
            // frames. Samples and start change together, which keeps every remaining frame under
            // its own number.
            uint64_t upTo = before < end() ? before : end();
            if (upTo <= held_.start)
                return;
            size_t frames = (size_t)(upTo - held_.start);
            held_.samples.erase(held_.samples.begin(),
                                held_.samples.begin() + (ptrdiff_t)(frames * held_.channels));
            held_.start = upTo;
        };
        while (end() < until && !ended_) {
            size_t piece = pieceBytes;
            // Stops at the end of the data chunk, so that chunks after it are not decoded as
            // sound.
            if (dataLeft_ < piece)
                piece = (size_t)dataLeft_;
            // bytes_ may still hold the beginning of a frame from the last piece. New bytes go
            // after it, and the size is then cut back to what really arrived.
            size_t had = bytes_.size();
            size_t got = 0;
            if (piece > 0) {
                bytes_.resize(had + piece);
                got = readSome(bytes_.data() + had, piece, reason);
                if (got == SIZE_MAX)
                    return false;
                bytes_.resize(had + got);
            }
            if (dataLeft_ != anySize)
                dataLeft_ -= got;
            dataRead_ += got;
            if (got == 0) {
                ended_ = true;
                // A stream that ends before its declared size shows it only here. With an unknown
                // size, running out is the normal end.
                if (dataLeft_ != anySize && dataLeft_ > 0) {
                    *reason = truncated((const uint8_t*)"data", dataDeclared_, dataRead_);
                    return false;
                }
                break;
            }
            // Only whole frames are converted. For 24-bit stereo, 65536 bytes hold 10922 frames of
            // 6 bytes, and the 4 bytes left over wait in bytes_ for the next piece.
            size_t frames = bytes_.size() / block;
            size_t count = frames * held_.channels, first = held_.samples.size();
            held_.samples.resize(first + count);
            size_t bytesPerSample = format_.bits / 8;
            for (size_t i = 0; i < count; ++i)
                held_.samples[first + i] = sampleAt(format_, bytes_.data() + i * bytesPerSample);
            bytes_.erase(bytes_.begin(), bytes_.begin() + (ptrdiff_t)(frames * block));
            // Done after every piece as well as at the end, so that reading far ahead to a distant
            // `from` does not pile up frames nobody wants.
            letGo(from);
        }
        letGo(from);
        // For a stream of unknown size this is the first moment at which missing audio can be
        // noticed; findChunks() has checked the declared sizes.
        if (ended_ && end() == 0) {
            *reason = "no audio: the data chunk holds no whole sample frame";
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        *reason = "not enough memory to hold the track's samples";
        return false;
    }
}

size_t TrackReader::heldBytes() const
{
    // Counts capacity, not size: erasing from a vector does not give its memory back.
    return held_.samples.capacity() * sizeof(int16_t) + bytes_.capacity();
}

namespace {

// Everything a reader has, held at once.
bool readWhole(TrackReader* reader, Track* track, std::string* reason)
{
    // From 0, so nothing is let go, and up to a frame number no track reaches, so reading stops
    // only at the end or on an error.
    if (!reader->advance(0, UINT64_MAX, reason))
        return false;
    *track = reader->window();
    return true;
}

}  // namespace

bool parseWav(const uint8_t* bytes, size_t size, Track* track, std::string* reason)
{
    TrackReader reader;
    return reader.openMemory(bytes, size, reason) && readWhole(&reader, track, reason);
}

bool readWavFile(const std::string& path, Track* track, std::string* reason, uint64_t largest)
{
    TrackReader reader;
    return reader.openFile(path, largest, reason) && readWhole(&reader, track, reason);
}

bool readWavStream(FILE* stream, Track* track, std::string* reason, uint64_t largest)
{
    // A stream says its length only by ending: it is counted as it comes.
    uint64_t taken = 0;
    ByteReader counted = [stream, largest, &taken](uint8_t* buffer, size_t size,
                                                   std::string* error) -> size_t {
        size_t got = readerOf(stream)(buffer, size, error);
        taken += got;
        // Exactly `largest` bytes still pass. Beyond that, the error text makes readSome() fail,
        // which stops the read with this reason whether it happens among the chunks or in the
        // samples.
        if (taken > largest)
            *error = "too large: more than " + std::to_string(largest) + " bytes";
        return got;
    };
    TrackReader reader;
    return reader.openReader(counted, reason) && readWhole(&reader, track, reason);
}

std::vector<uint8_t> encodeWav(const Track& track)
{
    uint32_t dataSize = (uint32_t)(track.samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + dataSize);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
    // data. Samples take two bytes each, so the data size is even and needs no pad byte.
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
    FILE* file = openFile(path, "wb");
    if (!file) {
        *reason = std::string("cannot create: ") + strerror(errno);
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose() stands first so that it runs even after a failed write. Its result counts because
    // buffered bytes may reach the disk only then.
    ok = (fclose(file) == 0) && ok;
    if (!ok)
        *reason = std::string("cannot write: ") + strerror(errno);
    return ok;
}

// Saves a track of any length without holding it whole: each round writes the held frames and then
// advances past them. *readerFailed tells the caller whether *reason is about the source or about
// the file being written.
bool writeWavFile(const std::string& path, TrackReader* reader, std::string* reason,
                  bool* readerFailed)
{
    *readerFailed = false;
    FILE* file = openFile(path, "wb");
    if (!file) {
        *reason = std::string("cannot create: ") + strerror(errno);
        return false;
    }
    // The header first with the sizes of an empty track; they are written once known.
    Track format = {reader->sampleRate(), reader->channels(), {}};
    std::vector<uint8_t> bytes = encodeWav(format);
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    uint64_t dataSize = 0;
    // The RIFF size field holds 36 + dataSize in 32 bits, so the samples may take at most 36 bytes
    // less than its largest value.
    const uint64_t largest = 0xFFFFFFFFu - 36;
    for (uint64_t from = reader->window().start; ok;) {
        const Track& held = reader->window();
        bytes.clear();
        for (size_t i = (size_t)(from - held.start) * held.channels; i < held.samples.size(); ++i)
            put16(bytes, (uint16_t)held.samples[i]);
        dataSize += bytes.size();
        if (dataSize > largest) {
            *reason = "too long to save as a WAV file (over 4 GiB of samples)";
            fclose(file);
            return false;
        }
        ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        from = reader->end();
        // Checked after the write, because the call to advance() that meets the end may also have
        // brought the last frames.
        if (reader->ended())
            break;
        // `from` is now the end of what was written, so those frames are let go and the next round
        // starts with new ones. The step is counted in frames here: 65536 of them.
        if (!reader->advance(from, from + pieceBytes, reason)) {
            *readerFailed = true;
            fclose(file);
            return false;
        }
    }
    bytes.clear();
    put32(bytes, (uint32_t)(36 + dataSize));
    put32(bytes, (uint32_t)dataSize);
    // The RIFF size sits at byte 4 and the data size at 12 + 8 + 16 + 4 = 40, as encodeWav() lays
    // them out. The chain stops at its first failure, and nothing is patched after a failed write.
    ok = ok && seekFile(file, 4) && fwrite(bytes.data(), 1, 4, file) == 4 && seekFile(file, 40) &&
         fwrite(bytes.data() + 4, 1, 4, file) == 4;
    ok = (fclose(file) == 0) && ok;
    if (!ok)
        *reason = std::string("cannot write: ") + strerror(errno);
    return ok;
}
