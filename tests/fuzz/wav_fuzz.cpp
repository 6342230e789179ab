// The stand-in player's WAV reader on arbitrary bytes. One input is a few bytes of read
// sizes and then a file:
//
//     [n] [n bytes, each a read size less one] [the file]
//
// The file is read whole from memory, as a stream delivered in pieces of those sizes, a
// window at a time as the player plays it, and through --save-track's writer and back.
// Besides no crash, leak or undefined behaviour, the ways agree: the same format, samples
// and reason, and a saved track reads back to the samples it was saved from.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/wav.h"

namespace {

// Not assert(): it holds in every build, and the message says which invariant broke.
#define CHECK(condition, what)                                                   \
    do {                                                                         \
        if (!(condition)) {                                                      \
            fprintf(stderr, "wav_fuzz: %s (%s)\n", what, #condition);            \
            abort();                                                             \
        }                                                                        \
    } while (0)

struct Read {
    bool ok = false;
    std::string reason;
    Track track = {};
};

// A stream that gives the file in pieces of the sizes given, in turn, never more than asked.
ByteReader piecewise(const uint8_t* bytes, size_t size, const std::vector<size_t>& pieces)
{
    size_t at = 0, turn = 0;
    return [=](uint8_t* buffer, size_t wanted, std::string*) mutable -> size_t {
        size_t got = pieces.empty() ? wanted : pieces[turn++ % pieces.size()];
        got = std::min(got, std::min(wanted, size - at));
        if (got > 0)
            memcpy(buffer, bytes + at, got);
        at += got;
        return got;
    };
}

Read readAll(TrackReader* reader, bool opened, std::string reason)
{
    Read read;
    read.ok = opened && reader->advance(0, UINT64_MAX, &reason);
    read.reason = reason;
    if (read.ok)
        read.track = reader->window();
    return read;
}

void checkSame(const Read& a, const Read& b, const char* what)
{
    CHECK(a.ok == b.ok, what);
    CHECK(a.reason == b.reason, what);
    if (!a.ok)
        return;
    CHECK(a.track.sampleRate == b.track.sampleRate, what);
    CHECK(a.track.channels == b.track.channels, what);
    CHECK(a.track.start == 0 && b.track.start == 0, what);
    CHECK(a.track.samples == b.track.samples, what);
}

// The player's way: a window from each frame's position on, the frames before it let go.
// Every frame the reader holds is the frame the whole track has there.
void playInWindows(const uint8_t* file, size_t size, const std::vector<size_t>& pieces,
                   const Read& whole)
{
    TrackReader reader;
    std::string reason;
    bool ok = reader.openReader(piecewise(file, size, pieces), &reason);
    uint64_t step = pieces.empty() ? 1 : pieces[0], span = pieces.size() > 1 ? pieces[1] : 1;
    uint64_t total = whole.ok ? frameCount(whole.track) : 0;
    for (uint64_t from = 0; ok; from += step) {
        ok = reader.advance(from, from + span, &reason);
        if (!ok)
            break;
        const Track& held = reader.window();
        CHECK(held.start <= from, "a window lets go of a frame still asked for");
        CHECK(reader.end() >= std::min(from + span, total) || !whole.ok,
              "a window holds less than asked while the track goes on");
        CHECK(!whole.ok || reader.end() <= total, "a window holds frames past the track's end");
        if (whole.ok)
            for (uint64_t frame = std::max(from, held.start); frame < reader.end(); ++frame)
                for (int channel = 0; channel < held.channels; ++channel)
                    CHECK(held.samples[(frame - held.start) * held.channels + channel] ==
                              whole.track.samples[frame * held.channels + channel],
                          "a window's sample differs from the whole track's");
        if (reader.ended() && from >= reader.end())
            break;
    }
    CHECK(ok == whole.ok, "played in windows, the track reads otherwise than whole");
    if (ok) {
        CHECK(reader.lengthKnown() && reader.length() == total,
              "played to the end, the length is not the track's");
    } else {
        CHECK(reason == whole.reason, "played in windows, the reason differs");
    }
}

// As --save-track: the stream written by the player's writer, read back as a file.
void saveAndReadBack(const uint8_t* file, size_t size, const std::vector<size_t>& pieces,
                     const Read& whole)
{
    static const std::string path = [] {
        const char* folder = getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/wav_fuzz." +
               std::to_string(getpid()) + ".wav";
    }();
    TrackReader reader;
    std::string reason;
    if (!reader.openReader(piecewise(file, size, pieces), &reason)) {
        CHECK(!whole.ok, "a stream that opened once does not open again");
        return;
    }
    bool readerFailed = false;
    bool saved = writeWavFile(path, &reader, &reason, &readerFailed);
    if (!whole.ok) {
        CHECK(!saved && readerFailed && reason == whole.reason,
              "saving a track that cannot be read does not fail with its reason");
        remove(path.c_str());
        return;
    }
    CHECK(saved, "saving a readable track fails");
    TrackReader back;
    std::string backReason;
    bool opened = back.openFile(path, anySize, &backReason);
    Read again = readAll(&back, opened, backReason);
    remove(path.c_str());
    checkSame(whole, again, "the saved track reads back otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t count = std::min<size_t>(data[0] % 16, size - 1);
    std::vector<size_t> pieces;
    for (size_t i = 0; i < count; ++i)
        pieces.push_back((size_t)data[1 + i] + 1);
    const uint8_t* file = data + 1 + count;
    size_t fileSize = size - 1 - count;
    // The file alone in a buffer of its own size, so a read past its end is caught.
    std::vector<uint8_t> copy(file, file + fileSize);
    file = copy.data();

    TrackReader inMemory;
    std::string reason;
    bool opened = inMemory.openMemory(file, fileSize, &reason);
    bool knownAtOpen = opened && inMemory.lengthKnown();
    uint64_t lengthAtOpen = knownAtOpen ? inMemory.length() : 0;
    Read memory = readAll(&inMemory, opened, reason);
    CHECK(!memory.ok || (knownAtOpen && lengthAtOpen == frameCount(memory.track)),
          "a file's length at opening is not the frames it holds");
    CHECK(memory.ok || !memory.reason.empty(), "a refused file has no reason");
    Track parsed;
    std::string parsedReason;
    bool parsedOk = parseWav(file, fileSize, &parsed, &parsedReason);
    CHECK(parsedOk == memory.ok && (!parsedOk || parsed.samples == memory.track.samples),
          "parseWav and the reader on memory disagree");

    TrackReader inPieces;
    reason.clear();
    opened = inPieces.openReader(piecewise(file, fileSize, pieces), &reason);
    Read streamed = readAll(&inPieces, opened, reason);
    // A file may give its data before its format; a stream cannot go back for it.
    bool streamCannot = !streamed.ok && streamed.reason.find("before the fmt chunk") != std::string::npos;
    if (!streamCannot)
        checkSame(memory, streamed, "memory and a stream in pieces read the file otherwise");

    playInWindows(file, fileSize, pieces, streamed);
    saveAndReadBack(file, fileSize, pieces, streamed);

    if (memory.ok) {
        // In the format the reader takes, as the player writes it.
        std::vector<uint8_t> encoded = encodeWav(memory.track);
        Read again;
        again.ok = parseWav(encoded.data(), encoded.size(), &again.track, &again.reason);
        checkSame(memory, again, "an encoded track reads back otherwise");
    }
    return 0;
}
