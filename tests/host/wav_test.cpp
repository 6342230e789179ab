// WAV files: good ones decode to the right samples; bad and hostile ones fail with a reason.
#include "host/wav.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "host/play_clock.h"
#include "host/vis_data.h"

namespace {

// WAV fields are little-endian, so the low byte goes first: 1000 (0x03E8) becomes E8 03. Bits
// above the low 16 are dropped silently, which lets tests pass oversized values: 65535 channels of
// 16 bits give an align of 131070, stored as 65534.
void put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back((uint8_t)value);
    out.push_back((uint8_t)(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The declared size is a separate argument so that a chunk can lie about its length. The pad byte
// follows the real body size, not the declared one, and is never counted in the size field: a
// 5-byte body declared as 5 takes 8 + 5 + 1 = 14 bytes.
void putChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body,
              uint32_t declaredSize)
{
    out.insert(out.end(), id, id + 4);
    put32(out, declaredSize);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1)
        out.push_back(0);
}

// The defaults describe plain 16-bit stereo PCM at 44100 Hz, so a test sets just the fields it is
// about. Four-byte frames follow from them, which is why many cases below count data bytes in
// fours.
struct Fmt {
    uint32_t tag = 1, channels = 2, rate = 44100, bits = 16;
    // A value of 0 or more is written as given, even when it contradicts channels and bits; 0 is
    // therefore a usable bad value and not a request for the default.
    int blockAlign = -1;   // -1: the consistent value
    int size = 16;         // bytes of the fmt chunk body
};

std::vector<uint8_t> fmtBody(const Fmt& f)
{
    std::vector<uint8_t> body;
    // For the defaults this is 2 * 16 / 8 = 4. The division rounds down, so 12-bit stereo gets 3
    // and 4-bit stereo gets 1.
    uint32_t align = f.blockAlign >= 0 ? (uint32_t)f.blockAlign : f.channels * f.bits / 8;
    put16(body, f.tag);
    put16(body, f.channels);
    put32(body, f.rate);
    // The product is unsigned and wraps past 32 bits, as it does for the 4 GHz case; that is well
    // defined and leaves the rate field itself intact.
    put32(body, f.rate * align);
    put16(body, align);
    put16(body, f.bits);
    // The fields above always fill 16 bytes. A smaller size cuts from the end, so 14 loses the
    // bits field, while 18 or 40 appends zero bytes that extensibleFmt then fills in.
    body.resize(f.size);
    return body;
}

// A whole file: RIFF header, the given chunks in order.
std::vector<uint8_t> riff(const std::vector<std::vector<uint8_t>>& chunks, const char* form = "WAVE")
{
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after its own field, so it starts at 4 for the form name.
    // Each chunk's size here includes its 8-byte header and any pad byte, which makes the total
    // the file size less 8.
    size_t size = 4;
    for (const auto& chunk : chunks)
        size += chunk.size();
    put32(out, (uint32_t)size);
    out.insert(out.end(), form, form + 4);
    for (const auto& chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

std::vector<uint8_t> chunk(const char* id, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out;
    putChunk(out, id, body, (uint32_t)body.size());
    return out;
}

// Like chunk, but the size field may disagree with the body: too large to imitate a cut file, or
// 0xFFFFFFFF for a stream whose writer could not know the length.
std::vector<uint8_t> chunkDeclaring(const char* id, const std::vector<uint8_t>& body, uint32_t size)
{
    std::vector<uint8_t> out;
    putChunk(out, id, body, size);
    return out;
}

std::vector<uint8_t> simpleWav(const Fmt& f, const std::vector<uint8_t>& data)
{
    return riff({chunk("fmt ", fmtBody(f)), chunk("data", data)});
}

// The GUID of an extensible format: the format tag, then the fixed tail.
std::vector<uint8_t> extensibleFmt(uint16_t subformat)
{
    Fmt f;
    f.tag = 0xFFFE;
    // 16 ordinary bytes, a 2-byte extra size and the 22 bytes it counts make 40.
    f.size = 40;
    std::vector<uint8_t> body = fmtBody(f);
    body[16] = 22;   // extra size
    body[18] = 16;   // valid bits
    body[20] = 3;    // channel mask: left and right
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    // The real format tag sits in the first two bytes of the GUID, at 24 and 25. The 14 tail bytes
    // then fill 26 to 39, exactly to the end of the body; the resize in fmtBody has to come first
    // or these writes would run past it.
    body[24] = (uint8_t)subformat;
    body[25] = (uint8_t)(subformat >> 8);
    memcpy(&body[26], tail, sizeof tail);
    return body;
}

TEST(WavReader, Decodes16BitStereo)
{
    std::vector<uint8_t> data;
    for (int16_t value : {0, 1000, -1000, 32767, -32768, 256})
        put16(data, (uint16_t)value);
    Track track;
    std::string reason;
    // The file is built twice, once for the pointer and once for the size. Both temporaries live
    // until the call has returned, and the track's samples are its own vector, so the checks below
    // don't depend on them.
    ASSERT_TRUE(parseWav(simpleWav(Fmt(), data).data(), simpleWav(Fmt(), data).size(), &track, &reason))
        << reason;
    EXPECT_EQ(44100, track.sampleRate);
    EXPECT_EQ(2, track.channels);
    EXPECT_EQ(3u, frameCount(track));
    EXPECT_EQ((std::vector<int16_t>{0, 1000, -1000, 32767, -32768, 256}), track.samples);
}

TEST(WavReader, Recentres8BitSamples)
{
    Fmt f;
    f.channels = 1;
    f.bits = 8;
    f.rate = 22050;
    // Eight-bit WAV samples are unsigned around 128, so each becomes (byte - 128) * 256: 255 gives
    // 32512 and 0 gives -32768. Five bytes is an odd body, so a pad byte follows, and it must not
    // turn up as a sixth sample.
    std::vector<uint8_t> file = simpleWav(f, {128, 255, 0, 129, 127});
    Track track;
    std::string reason;
    ASSERT_TRUE(parseWav(file.data(), file.size(), &track, &reason)) << reason;
    EXPECT_EQ(22050, track.sampleRate);
    EXPECT_EQ(1, track.channels);
    EXPECT_EQ((std::vector<int16_t>{0, 127 * 256, -128 * 256, 256, -256}), track.samples);
}

TEST(WavReader, AcceptsTheFilesWritersReallyMake)
{
    // Four 16-bit samples, or two stereo frames, which is the count most cases expect. The
    // part-frame case adds 2 bytes to reach 10, and 10 / 4 still gives 2. The last case is mono
    // 8-bit, where each of its 3 bytes is a frame.
    std::vector<uint8_t> data = {1, 0, 2, 0, 3, 0, 4, 0};
    std::vector<uint8_t> oddList = {'I', 'N', 'F', 'O', 'x'};   // odd size: a pad byte follows
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        size_t frames;
    } cases[] = {
        {"extensible PCM", riff({chunk("fmt ", extensibleFmt(1)), chunk("data", data)}), 2},
        {"a LIST chunk of odd size before the data",
         riff({chunk("fmt ", fmtBody(Fmt())), chunk("LIST", oddList), chunk("data", data)}), 2},
        {"data before fmt", riff({chunk("data", data), chunk("fmt ", fmtBody(Fmt()))}), 2},
        {"an 18-byte fmt chunk", riff({chunk("fmt ", [] { Fmt f; f.size = 18; return fmtBody(f); }()),
                                       chunk("data", data)}), 2},
        {"a trailing part frame", simpleWav(Fmt(), {1, 0, 2, 0, 3, 0, 4, 0, 5, 0}), 2},
        {"a RIFF size that is wrong", [&] { auto f = simpleWav(Fmt(), data); f[4] = 0xFF; f[7] = 0x7F; return f; }(), 2},
        {"an odd data chunk without its final pad byte",
         [] { Fmt f; f.channels = 1; f.bits = 8; auto file = simpleWav(f, {1, 2, 3}); file.pop_back(); return file; }(), 3},
    };
    // This table checks acceptance and frame counts, not sample values; those are compared in the
    // decoding tests.
    for (const Case& c : cases) {
        Track track;
        std::string reason;
        EXPECT_TRUE(parseWav(c.file.data(), c.file.size(), &track, &reason)) << c.name << ": " << reason;
        EXPECT_EQ(c.frames, frameCount(track)) << c.name;
    }
}

// A file of one format with these sample bytes, as a writer makes it.
std::vector<uint8_t> wavOf(uint16_t tag, uint32_t bits, bool extensible, const std::vector<uint8_t>& data)
{
    Fmt f;
    f.channels = 1;
    f.tag = tag;
    f.bits = bits;
    std::vector<uint8_t> body = fmtBody(f);
    if (extensible) {
        // extensibleFmt describes 16-bit stereo, so the fields that depend on channels and bits
        // are overwritten from the plain body. For 24-bit mono that means a block size of 3 and a
        // byte rate of 132300. The outer tag stays 0xFFFE and the real one is in the GUID.
        std::vector<uint8_t> wrapper = extensibleFmt(tag);
        wrapper[2] = 1;                                // mono
        memcpy(&wrapper[8], &body[8], 8);              // byte rate, block size, bits
        wrapper[18] = (uint8_t)bits;                   // valid bits
        body = wrapper;
    }
    return riff({chunk("fmt ", body), chunk("data", data)});
}

std::vector<uint8_t> floatBytes(std::initializer_list<float> values)
{
    std::vector<uint8_t> out;
    for (float value : values) {
        uint32_t bits;
        // Copying the bits keeps the exact pattern, not-a-number included, and put32 then writes
        // it low byte first whatever the host's byte order.
        memcpy(&bits, &value, sizeof bits);
        put32(out, bits);
    }
    return out;
}

TEST(WavReader, ConvertsWideAndFloatSamplesTo16Bits)
{
    // Wider integers keep their top 16 bits (rounding down, as dropping bits does); floats
    // are scaled by 32768, rounded to the nearest and clipped; not-a-number is silence.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The fourth value, 0x123480, lies exactly halfway, so rounding to nearest would give 0x1235
    // where dropping the low byte gives 0x1234. The fifth is -1, which stays -1 when rounded down
    // but would become 0 if rounded towards zero.
    const std::vector<uint8_t> int24 = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80,
                                        0x80, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00};
    const std::vector<int16_t> int24Samples = {0, 32767, -32768, 0x1234, -1, 0};
    // The last value is 0xFFFF8000, or -32768, which is half a step below zero at 16 bits.
    // Rounding down makes it -1.
    const std::vector<uint8_t> int32 = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F,
                                        0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x34, 0x12,
                                        0x00, 0x80, 0xFF, 0xFF};
    const std::vector<int16_t> int32Samples = {0, 32767, -32768, 0x1234, -1};
    // The small values pin down ties: 1/65536 scales to 0.5 and gives 0, 3/65536 scales to 1.5 and
    // gives 2, so halves go to the even neighbour. 1.0 scales to 32768, one past the largest
    // sample, and is clipped to 32767, while -1.0 fits exactly.
    const std::vector<uint8_t> float32 = floatBytes({0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.5f, -7.0f,
                                                     1.0f / 65536, 3.0f / 65536, -1.0f / 65536, nan});
    const std::vector<int16_t> float32Samples = {0, 16384, -16384, 32767, -32768, 32767, -32768,
                                                 0, 2, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<int16_t> samples;
    } cases[] = {
        {"24-bit PCM", wavOf(1, 24, false, int24), int24Samples},
        {"24-bit extensible PCM", wavOf(1, 24, true, int24), int24Samples},
        {"32-bit PCM", wavOf(1, 32, false, int32), int32Samples},
        {"32-bit extensible PCM", wavOf(1, 32, true, int32), int32Samples},
        {"32-bit float", wavOf(3, 32, false, float32), float32Samples},
        {"32-bit extensible float", wavOf(3, 32, true, float32), float32Samples},
    };
    for (const Case& c : cases) {
        Track track;
        std::string reason;
        ASSERT_TRUE(parseWav(c.file.data(), c.file.size(), &track, &reason)) << c.name << ": " << reason;
        EXPECT_EQ(1, track.channels) << c.name;
        EXPECT_EQ(44100, track.sampleRate) << c.name;
        EXPECT_EQ(c.samples, track.samples) << c.name;
    }
}

TEST(WavReader, AStreamedFileRunsToItsEnd)
{
    // Written to a pipe: the RIFF and data sizes are 0xFFFFFFFF, the data goes to the end
    // (a trailing part frame is dropped).
    std::vector<uint8_t> data;
    for (int16_t value : {10, -10, 20, -20, 30, -30})
        put16(data, (uint16_t)value);
    // Twelve bytes make three stereo frames; this thirteenth is the part frame. It also makes the
    // body odd, so putChunk pads it and the padding has to be taken off again below.
    data.push_back(7);
    std::vector<uint8_t> file =
        riff({chunk("fmt ", fmtBody(Fmt())), chunk("LIST", {'I', 'N', 'F', 'O'}),
              chunkDeclaring("data", data, 0xFFFFFFFF)});
    file[4] = file[5] = file[6] = file[7] = 0xFF;
    if (data.size() & 1)
        file.pop_back();   // no pad byte in a stream
    Track track;
    std::string reason;
    ASSERT_TRUE(parseWav(file.data(), file.size(), &track, &reason)) << reason;
    EXPECT_EQ((std::vector<int16_t>{10, -10, 20, -20, 30, -30}), track.samples);

    // The same bytes read from a stream rather than memory.
    FILE* stream = tmpfile();
    ASSERT_TRUE(stream);
    ASSERT_EQ(file.size(), fwrite(file.data(), 1, file.size(), stream));
    // The stream was just written, so its position is at the end; without this the reader would
    // find nothing.
    rewind(stream);
    // A separate track, so the comparison cannot pass on samples left over from the first parse.
    Track streamed;
    ASSERT_TRUE(readWavStream(stream, &streamed, &reason)) << reason;
    EXPECT_EQ(track.samples, streamed.samples);
    fclose(stream);
}

TEST(WavReader, RefusesBadFilesWithAReason)
{
    std::vector<uint8_t> data(400, 0);
    // Changes one thing in an otherwise good file, so the reason can be traced to that change. It
    // takes a plain function pointer, so the lambdas passed in cannot capture anything.
    auto withFmt = [&](void (*change)(Fmt&)) {
        Fmt f;
        change(f);
        return simpleWav(f, data);
    };
    // Some files have more than one fault, and the expected text then fixes which is reported.
    // With no channels the block size is 0 as well, yet the channel count is named. A declared
    // size of 0xFFFFFFFE is one below the streaming marker, so it counts as an ordinary size that
    // is too large.
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reasonHas;
    } cases[] = {
        {"empty", {}, "truncated"},
        {"shorter than a header", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, "truncated"},
        {"text", std::vector<uint8_t>(100, 'a'), "not a WAV file"},
        {"big-endian RIFX", [&] { auto f = simpleWav(Fmt(), data); f[3] = 'X'; return f; }(), "not a WAV file"},
        {"an AVI", riff({chunk("data", data)}, "AVI "), "'AVI '"},
        {"no fmt chunk", riff({chunk("data", data)}), "no fmt chunk"},
        {"no data chunk", riff({chunk("fmt ", fmtBody(Fmt()))}), "no data chunk"},
        {"empty data chunk", simpleWav(Fmt(), {}), "no audio"},
        {"data shorter than one frame", simpleWav(Fmt(), {1, 2, 3}), "no audio"},
        {"short fmt chunk", withFmt([](Fmt& f) { f.size = 14; }), "fmt chunk is too short"},
        {"MS ADPCM", withFmt([](Fmt& f) { f.tag = 2; }), "MS ADPCM"},
        {"16-bit floating point", withFmt([](Fmt& f) { f.tag = 3; }), "floating point sample size of 16"},
        {"64-bit floating point", withFmt([](Fmt& f) { f.tag = 3; f.bits = 64; }), "floating point sample size of 64"},
        {"MP3", withFmt([](Fmt& f) { f.tag = 0x55; }), "0x0055"},
        {"extensible A-law", riff({chunk("fmt ", extensibleFmt(6)), chunk("data", data)}), "A-law"},
        {"extensible of unknown kind", [&] { auto b = extensibleFmt(1); b[30] = 0x77; return riff({chunk("fmt ", b), chunk("data", data)}); }(), "extensible"},
        {"extensible fmt cut short", [&] { auto b = extensibleFmt(1); b.resize(18); return riff({chunk("fmt ", b), chunk("data", data)}); }(), "extensible"},
        {"12-bit", withFmt([](Fmt& f) { f.bits = 12; }), "12 bits"},
        {"40-bit", withFmt([](Fmt& f) { f.bits = 40; }), "40 bits"},
        {"24-bit block size of 32-bit", withFmt([](Fmt& f) { f.bits = 24; f.blockAlign = 8; }), "block size 8"},
        {"4-bit", withFmt([](Fmt& f) { f.bits = 4; }), "4 bits"},
        {"no channels", withFmt([](Fmt& f) { f.channels = 0; }), "channel count 0"},
        {"six channels", withFmt([](Fmt& f) { f.channels = 6; }), "channel count 6"},
        {"65535 channels", withFmt([](Fmt& f) { f.channels = 65535; }), "channel count 65535"},
        {"rate 0", withFmt([](Fmt& f) { f.rate = 0; }), "sample rate 0 Hz"},
        {"rate 4 GHz", withFmt([](Fmt& f) { f.rate = 4000000000u; }), "sample rate 4000000000 Hz"},
        {"block size 0", withFmt([](Fmt& f) { f.blockAlign = 0; }), "block size 0"},
        {"block size too big", withFmt([](Fmt& f) { f.blockAlign = 65535; }), "block size 65535"},
        {"data cut short", riff({chunk("fmt ", fmtBody(Fmt())), chunkDeclaring("data", data, 1000)}),
         "'data' chunk declares 1000 bytes but only 400 follow"},
        {"absurd data size", riff({chunk("fmt ", fmtBody(Fmt())), chunkDeclaring("data", data, 0xFFFFFFFE)}),
         "declares 4294967294 bytes"},
        // Only a data chunk can run to the end of a stream.
        {"fmt of a streamed size", riff({chunkDeclaring("fmt ", fmtBody(Fmt()), 0xFFFFFFFF), chunk("data", data)}),
         "'fmt ' chunk declares 4294967295"},
        {"streamed data without a whole frame",
         riff({chunk("fmt ", fmtBody(Fmt())), chunkDeclaring("data", {1, 2}, 0xFFFFFFFF)}), "no audio"},
        {"absurd fmt size", riff({chunkDeclaring("fmt ", fmtBody(Fmt()), 0xFFFFFFF0), chunk("data", data)}),
         "'fmt ' chunk declares 4294967280"},
        {"absurd size of another chunk", riff({chunkDeclaring("junk", {1, 2}, 0x7FFFFFFF), chunk("fmt ", fmtBody(Fmt()))}),
         "'junk' chunk declares"},
    };
    for (const Case& c : cases) {
        Track track;
        std::string reason;
        EXPECT_FALSE(parseWav(c.file.data(), c.file.size(), &track, &reason)) << c.name;
        // Only a fragment is matched, so wording around it may change. An empty reason fails too,
        // since no fragment here is empty.
        EXPECT_NE(std::string::npos, reason.find(c.reasonHas)) << c.name << ": the reason is \"" << reason << "\"";
    }
}

TEST(WavReader, EveryTruncationOfAGoodFileIsRefused)
{
    Fmt f;
    f.channels = 1;
    std::vector<uint8_t> data;
    // The largest value is 63 * 500 = 31500, which still fits a signed sample.
    for (int i = 0; i < 64; ++i)
        put16(data, (uint16_t)(i * 500));
    // The file is 12 + 24 + 12 + 136 = 184 bytes. The data body must stay even: with a final pad
    // byte, cutting just that byte would leave a file the reader accepts. Cuts that fall between
    // chunks, such as at 36 or 48, leave whole chunks but no data, and must be refused too.
    std::vector<uint8_t> file =
        riff({chunk("fmt ", fmtBody(f)), chunk("LIST", {'I', 'N', 'F', 'O'}), chunk("data", data)});
    for (size_t length = 0; length < file.size(); ++length) {
        // A copy of exactly this length, so reading past it is a fault a checker can see.
        std::vector<uint8_t> cut(file.begin(), file.begin() + length);
        Track track;
        std::string reason;
        EXPECT_FALSE(parseWav(cut.data(), cut.size(), &track, &reason)) << "length " << length;
        EXPECT_FALSE(reason.empty()) << "length " << length;
    }
}

TEST(WavReader, WritesWhatItReads)
{
    // The samples include both extremes and -1, so a lost sign or swapped bytes would show after
    // the round trip.
    Track original = {48000, 2, {0, -1, 32767, -32768, 1234, -4321}};
    std::string path = testing::TempDir() + "wav_round_trip.wav";
    std::string reason;
    ASSERT_TRUE(writeWavFile(path, original, &reason)) << reason;
    Track read;
    ASSERT_TRUE(readWavFile(path, &read, &reason)) << reason;
    EXPECT_EQ(original.sampleRate, read.sampleRate);
    EXPECT_EQ(original.channels, read.channels);
    EXPECT_EQ(original.samples, read.samples);
    remove(path.c_str());
}

TEST(WavReader, SaysWhyAFileCannotBeRead)
{
    Track track;
    std::string reason;
    EXPECT_FALSE(readWavFile(testing::TempDir() + "no such file.wav", &track, &reason));
    EXPECT_NE(std::string::npos, reason.find("cannot open")) << reason;

    std::string path = testing::TempDir() + "wav_not_riff.wav";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    // The text is longer than the 12 bytes of a RIFF header, so the reader gets as far as checking
    // the signature; a shorter file would be reported as truncated.
    fputs("ID3 this is an MP3 file, renamed", file);
    fclose(file);
    EXPECT_FALSE(readWavFile(path, &track, &reason));
    EXPECT_EQ("not a WAV file (no RIFF header)", reason);

    // The same from a stream: the reason is the parser's.
    file = fopen(path.c_str(), "rb");
    ASSERT_TRUE(file);
    EXPECT_FALSE(readWavStream(file, &track, &reason));
    EXPECT_EQ("not a WAV file (no RIFF header)", reason);
    fclose(file);
    remove(path.c_str());
}

// The sample a generated track holds at a frame and channel: every frame different, so a
// frame out of place or lost shows.
int16_t generatedSample(uint64_t frame, int channel)
{
    // The cast keeps the low 16 bits of the product. The multiplier is odd, so those bits take
    // every value once before repeating after 65536 frames. Frame 1 gives 31153 on channel 0, and
    // the channel term keeps left and right apart, so swapped channels are noticed.
    return (int16_t)(uint16_t)(frame * 2654435761u + (uint64_t)channel * 40503u);
}

// A 16-bit stereo WAV stream of `frames` frames as an encoder writes it to a pipe (sizes
// 0xFFFFFFFF), made as it is read: nothing of it is held anywhere.
ByteReader generatedStream(uint64_t frames, uint64_t* served)
{
    std::vector<uint8_t> header = riff({chunk("fmt ", fmtBody(Fmt()))});
    // The data chunk has a header but no body here: 36 bytes for the RIFF header and fmt chunk,
    // plus these 8, put the first sample at byte 44.
    header.insert(header.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
    header[4] = header[5] = header[6] = header[7] = 0xFF;
    *served = 0;
    // Fills the buffer completely unless the stream ends, and returns 0 from then on.
    return [header, frames, served](uint8_t* buffer, size_t size, std::string*) -> size_t {
        uint64_t total = header.size() + frames * 4;
        size_t count = 0;
        for (; count < size && *served < total; ++count, ++*served) {
            if (*served < header.size()) {
                buffer[count] = header[(size_t)*served];
                continue;
            }
            // Each frame is 4 bytes, left then right, low byte first. Byte 7 of the data is frame
            // 7 / 4 = 1, channel 7 / 2 % 2 = 1, and odd, so it is the high byte.
            uint64_t at = *served - header.size();
            uint16_t sample = (uint16_t)generatedSample(at / 4, (int)(at / 2 % 2));
            buffer[count] = (uint8_t)(at % 2 ? sample >> 8 : sample);
        }
        return count;
    };
}

// The player's loop over a stream longer than the old 25-minute limit: each frame finds
// exactly the samples at its position, every frame is played, and what the reader holds
// stays within a bound that does not depend on the track's length.
TEST(TrackReader, PlaysALongStreamInOrderHoldingOnlyWhatTheNextFrameNeeds)
{
    const uint64_t frames = 44100ull * 60 * 32 + 777;   // 32 minutes and a part frame period
    uint64_t served;
    TrackReader reader;
    std::string reason;
    ASSERT_TRUE(reader.openReader(generatedStream(frames, &served), &reason)) << reason;
    EXPECT_FALSE(reader.lengthKnown()) << "a pipe's stream says its length only by ending";
    size_t mostHeld = 0;
    uint64_t played = 0;
    for (;; ++played) {
        uint64_t position = offlinePosition(played, 44100, 25);
        // Asks for the samples from position up to a waveform's length later. Near the end that
        // range passes the last frame, and the call must still succeed, with the window simply
        // ending early.
        ASSERT_TRUE(reader.advance(position, position + waveformFrames, &reason)) << reason;
        // Both tests are needed: before the stream has ended, end() tells only how far reading has
        // got, not where the track stops.
        if (reader.ended() && position >= reader.end())
            break;
        const Track& held = reader.window();
        ASSERT_LE(held.start, position) << "frame " << played;
        // Clipped to the real length, since the final waveforms reach past the last frame. The two
        // assertions around this prove the window covers the range before it is indexed below.
        uint64_t until = std::min<uint64_t>(position + waveformFrames, frames);
        ASSERT_GE(reader.end(), until) << "frame " << played;
        for (uint64_t frame = position; frame < until; ++frame)
            for (int channel = 0; channel < 2; ++channel)
                ASSERT_EQ(generatedSample(frame, channel),
                          held.samples[(size_t)(frame - held.start) * 2 + channel])
                    << "frame " << played << ", sample frame " << frame;
        mostHeld = std::max(mostHeld, reader.heldBytes());
    }
    EXPECT_EQ(offlineFrameCount(frames, 44100, 25), played);
    EXPECT_TRUE(reader.lengthKnown());
    EXPECT_EQ(frames, reader.length());
    // The source counts every byte it hands out, so an exact match rules out both an early stop
    // and a byte left unread.
    EXPECT_EQ(44 + frames * 4, served) << "read to its end, once";
    // 512 KiB, against about 339 MB of samples in the whole stream.
    EXPECT_LE(mostHeld, (size_t)512 << 10) << "the memory held grows with the track";
}

// A stream can be read only once, forwards: what a file may do and a stream cannot is
// refused with its reason, and a stream that ends before the size it declared fails once
// its frames are read.
TEST(TrackReader, AStreamIsReadForwardsAndHeldToItsDeclaredSize)
{
    // Forty samples are 80 bytes, or 20 stereo frames.
    std::vector<uint8_t> data;
    for (int i = 0; i < 40; ++i)
        put16(data, (uint16_t)(i * 100));
    auto streamOf = [](const std::vector<uint8_t>& bytes) {
        // The position is shared through a pointer because the function object may be copied, and
        // all copies must go on from the same place. The bytes are captured by value, so the
        // temporary files passed in need not outlive the call.
        auto at = std::make_shared<size_t>(0);
        return ByteReader([bytes, at](uint8_t* buffer, size_t size, std::string*) -> size_t {
            size_t got = std::min(size, bytes.size() - *at);
            memcpy(buffer, bytes.data() + *at, got);
            *at += got;
            return got;
        });
    };
    std::string reason;
    {
        TrackReader reader;
        // parseWav accepts this order, because in memory it can go back to the data once the
        // format is known.
        EXPECT_FALSE(reader.openReader(streamOf(riff({chunk("data", data), chunk("fmt ", fmtBody(Fmt()))})), &reason));
        EXPECT_NE(std::string::npos, reason.find("before the fmt chunk")) << reason;
    }
    {
        // Declaring 400 bytes promises 100 frames where 20 exist. Opening succeeds and reports
        // 100, the first 10 frames can be read, and the failure comes when the request goes beyond
        // what arrived.
        std::vector<uint8_t> file = riff({chunk("fmt ", fmtBody(Fmt())), chunkDeclaring("data", data, 400)});
        TrackReader reader;
        ASSERT_TRUE(reader.openReader(streamOf(file), &reason)) << reason;
        EXPECT_TRUE(reader.lengthKnown());
        EXPECT_EQ(100u, reader.length());
        EXPECT_TRUE(reader.advance(0, 10, &reason)) << reason;
        EXPECT_FALSE(reader.advance(0, 100, &reason));
        EXPECT_EQ("truncated: the 'data' chunk declares 400 bytes but only 80 follow", reason);
    }
}

// A stream of these bytes that gives at most `piece` bytes a read.
ByteReader piecewise(const std::vector<uint8_t>& bytes, size_t piece)
{
    auto at = std::make_shared<size_t>(0);
    return [bytes, piece, at](uint8_t* buffer, size_t size, std::string*) -> size_t {
        // A short read does not mean the end; only 0 does. With a piece of 1, chunk names and
        // sizes arrive split, so the reader has to keep asking until a field is complete.
        size_t got = std::min({size, piece, bytes.size() - *at});
        memcpy(buffer, bytes.data() + *at, got);
        *at += got;
        return got;
    };
}

// A file read from memory and the same bytes read as a stream, whole or a byte a read, fail
// with the same reason, whichever fault the reader meets first.
TEST(TrackReader, AStreamFailsForTheReasonTheFileInMemoryDoes)
{
    std::vector<uint8_t> data(40, 1);
    // The first case has two faults at once: it declares 3 bytes but only 2 follow, one of them
    // padding, and 3 bytes are less than a 4-byte frame. The missing frame is the one reported.
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    } cases[] = {
        {"data declaring less than a frame, cut short",
         riff({chunk("fmt ", fmtBody(Fmt())), chunkDeclaring("data", {0xFF}, 3)}),
         "no audio: the data chunk holds no whole sample frame"},
        {"data declaring less than a frame", simpleWav(Fmt(), {1, 2, 3}),
         "no audio: the data chunk holds no whole sample frame"},
        {"data cut short", riff({chunk("fmt ", fmtBody(Fmt())), chunkDeclaring("data", data, 100)}),
         "truncated: the 'data' chunk declares 100 bytes but only 40 follow"},
        {"a chunk before the format cut short", riff({chunkDeclaring("LIST", data, 50)}),
         "truncated: the 'LIST' chunk declares 50 bytes but only 40 follow"},
        {"the format cut short", riff({chunkDeclaring("fmt ", fmtBody(Fmt()), 20)}),
         "truncated: the 'fmt ' chunk declares 20 bytes but only 16 follow"},
        {"streamed data without a whole frame",
         riff({chunk("fmt ", fmtBody(Fmt())), chunkDeclaring("data", {1, 2}, 0xFFFFFFFF)}),
         "no audio: the data chunk holds no whole sample frame"},
    };
    // A fault may show on opening or only while reading, so this gives whichever reason came
    // first, or "read" if there was none. The reason is taken by value: it starts as the one from
    // opening, and advance overwrites the copy.
    auto readAll = [](TrackReader* reader, bool opened, std::string reason) {
        return opened && reader->advance(0, UINT64_MAX, &reason) ? std::string("read") : reason;
    };
    for (const Case& c : cases) {
        std::string reason;
        TrackReader memory;
        bool opened = memory.openMemory(c.file.data(), c.file.size(), &reason);
        EXPECT_EQ(c.reason, readAll(&memory, opened, reason)) << c.name << ", from memory";
        for (size_t piece : {c.file.size(), (size_t)1}) {
            TrackReader stream;
            // Without this, a stream that failed and set no reason would pass on the text left by
            // the memory reader.
            reason.clear();
            opened = stream.openReader(piecewise(c.file, piece), &reason);
            EXPECT_EQ(c.reason, readAll(&stream, opened, reason))
                << c.name << ", as a stream in pieces of " << piece;
        }
    }
}

// A file of the given size whose data runs to its end, made sparse: a large size costs no
// disk space.
bool makeSparseWav(const std::string& path, uint64_t size)
{
    // The RIFF size stays at 28, counting the fmt chunk alone; the data size of 0xFFFFFFFF is what
    // makes the data run to the end.
    std::vector<uint8_t> header = riff({chunk("fmt ", fmtBody(Fmt()))});
    header.insert(header.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(header.data(), 1, header.size(), file) == header.size();
#ifdef _WIN32
    // The offset needs 64 bits, since plain fseek takes a long, which is 32 bits on Windows.
    // Writing one byte at size - 1 makes the file exactly size bytes long, and the gap reads as
    // zeros. The size must exceed the 44 header bytes, or the last byte would land in the header.
    ok = ok && _fseeki64(file, (__int64)(size - 1), SEEK_SET) == 0;
#else
    ok = ok && fseeko(file, (off_t)(size - 1), SEEK_SET) == 0;
#endif
    ok = ok && fputc(0, file) != EOF;
    // fclose is called first so the file is closed even after an earlier failure; its result
    // counts because buffered bytes may be written only then.
    return (fclose(file) == 0) && ok;
}

// The file reader at its limit, a parameter: up to it a file reads, past it "too large",
// with sizes past 4 GiB told exactly; a stream past its limit is too large as well.
TEST(TrackReader, FilesReadUpToTheLimitGivenAndAreTooLargePastIt)
{
    std::string path = testing::TempDir() + "wav_limit.wav";
    std::vector<uint8_t> file = simpleWav(Fmt(), std::vector<uint8_t>(4000, 1));
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    ASSERT_EQ(file.size(), fwrite(file.data(), 1, file.size(), out));
    fclose(out);
    Track track;
    std::string reason;
    // The limit is inclusive: 44 header bytes and 4000 of data make 4044, which passes at 4044 and
    // fails at 4043.
    EXPECT_TRUE(readWavFile(path, &track, &reason, file.size())) << reason;
    EXPECT_EQ(1000u, frameCount(track));
    EXPECT_FALSE(readWavFile(path, &track, &reason, file.size() - 1));
    EXPECT_EQ("too large: 4044 bytes (at most 4043 are read)", reason);

    FILE* stream = fopen(path.c_str(), "rb");
    ASSERT_TRUE(stream);
    EXPECT_TRUE(readWavStream(stream, &track, &reason, file.size())) << reason;
    rewind(stream);
    EXPECT_FALSE(readWavStream(stream, &track, &reason, 2000));
    // A stream's full size is unknown when the limit is passed, so the reason can only say "more
    // than", while a file's gives the exact size.
    EXPECT_EQ("too large: more than 2000 bytes", reason);
    fclose(stream);

    // Cut to 32 bits this would be 1073741870, well under the 4 GiB limit below, so a reader that
    // lost the high bits would wrongly accept the file.
    const uint64_t large = (5ull << 30) + 46;   // past what 32 bits count
    ASSERT_TRUE(makeSparseWav(path, large));
    TrackReader reader;
    EXPECT_FALSE(reader.openFile(path, 4ull << 30, &reason));
    EXPECT_EQ("too large: 5368709166 bytes (at most 4294967296 are read)", reason);
    TrackReader whole;
    ASSERT_TRUE(whole.openFile(path, anySize, &reason)) << reason;
    EXPECT_TRUE(whole.lengthKnown());
    // The 46 leaves 2 bytes after the last whole frame, and the division drops them: 1342177280
    // frames. The length is known at once, unlike a pipe's, because a file has a size to measure.
    EXPECT_EQ((large - 44) / 4, whole.length()) << "the data runs to the end of the file";
    EXPECT_TRUE(whole.advance(0, 1000, &reason)) << reason;
    EXPECT_EQ(0, whole.window().samples[0]);
    remove(path.c_str());
}

}  // namespace
