#include "gifmaker/gif_encoder.h"

#include <algorithm>
#include <string.h>

namespace gifmaker {

namespace {

constexpr int kBins = 1 << 15;
constexpr size_t kMaxColours = 256;
constexpr uint32_t kRunSlots = 1 << 12;
constexpr size_t kMaxFlat = 8;       // flat areas' colours kept exactly, at most
constexpr size_t kFlatShare = 64;    // a flat area: at least 1/64 of the frame's pixels
constexpr int kDitherOffsets = 4;    // the 2 x 2 pattern's

// A pixel's colour + 1 (0: none).
uint32_t colourOf(const uint8_t* p) { return (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) + 1; }

int channelOf(uint16_t key, int axis) { return (key >> (10 - 5 * axis)) & 31; }

void resizeTables(Quantiser* tables, size_t pixels) {
    if (tables->counts.size() != kBins) {
        tables->counts.assign(kBins, 0);
        tables->lookup.assign(kBins, 0);
    }
    tables->keys.resize(pixels);
    tables->used.clear();
}

constexpr uint32_t kExactSlots = 1024;   // four times the colours kept exactly: short probes

// The frame's colours as they are, if it has at most 256.
bool exactColours(const uint8_t* rgb, size_t pixels, Quantiser* tables, IndexedFrame* out) {
    tables->exact.assign(kExactSlots, 0);
    tables->used.clear();   // the colours' slots, in the palette's order
    uint32_t last = 0;
    uint8_t lastIndex = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgb + 3 * i;
        uint32_t colour = colourOf(p);
        if (colour != last) {
            uint32_t slot = (colour * 2654435761u) >> 22;
            while (tables->exact[slot] != 0 && tables->exact[slot] != colour) slot = (slot + 1) & (kExactSlots - 1);
            if (tables->exact[slot] == 0) {
                if (tables->used.size() == kMaxColours) {
                    tables->used.clear();
                    return false;
                }
                tables->exact[slot] = colour;
                tables->lookup[slot] = static_cast<uint16_t>(tables->used.size());
                tables->used.push_back(static_cast<uint16_t>(slot));
            }
            last = colour;
            lastIndex = static_cast<uint8_t>(tables->lookup[slot]);
        }
        out->indices[i] = lastIndex;
    }
    out->palette.clear();
    for (uint16_t slot : tables->used) {
        uint32_t colour = tables->exact[slot] - 1;
        out->palette.insert(out->palette.end(), {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)});
    }
    tables->used.clear();
    return true;
}

struct Entry {
    uint16_t key;
    uint32_t count;
};

struct Box {
    size_t begin, end;
    double score;   // the pixels' squared error along its widest axis; < 0: one colour
    int axis;
};

Box measured(const std::vector<Entry>& entries, size_t begin, size_t end) {
    Box box{begin, end, -1, 0};
    if (end - begin < 2) return box;
    for (int axis = 0; axis < 3; ++axis) {
        double count = 0, sum = 0, squares = 0;
        for (size_t i = begin; i < end; ++i) {
            double v = channelOf(entries[i].key, axis), n = entries[i].count;
            count += n;
            sum += n * v;
            squares += n * v * v;
        }
        double error = squares - sum * sum / count;
        if (error > box.score) {
            box.score = error;
            box.axis = axis;
        }
    }
    return box;
}

// Splits the box at its pixels' median along its axis, both halves holding a colour.
size_t splitPoint(std::vector<Entry>* entries, const Box& box) {
    uint64_t levels[32] = {};
    uint64_t total = 0;
    int lowest = 31, highest = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
        int v = channelOf((*entries)[i].key, box.axis);
        levels[v] += (*entries)[i].count;
        total += (*entries)[i].count;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    int median = lowest;
    for (uint64_t below = levels[lowest]; 2 * below < total; below += levels[++median]) {}
    median = std::min(median, highest - 1);
    auto middle = std::partition(entries->begin() + box.begin, entries->begin() + box.end,
                                 [&](const Entry& e) { return channelOf(e.key, box.axis) <= median; });
    return static_cast<size_t>(middle - entries->begin());
}

void medianCut(Quantiser* tables, size_t most, IndexedFrame* out) {
    std::vector<Entry> entries;
    entries.reserve(tables->used.size());
    for (uint16_t bin : tables->used)
        if (tables->counts[bin]) entries.push_back({bin, tables->counts[bin]});
    out->palette.clear();
    if (entries.empty()) return;
    std::vector<Box> boxes{measured(entries, 0, entries.size())};
    while (boxes.size() < most) {
        auto widest = std::max_element(boxes.begin(), boxes.end(),
                                       [](const Box& a, const Box& b) { return a.score < b.score; });
        if (widest->score <= 0) break;
        Box box = *widest;
        size_t middle = splitPoint(&entries, box);
        *widest = measured(entries, box.begin, middle);
        boxes.push_back(measured(entries, middle, box.end));
    }
    for (size_t index = 0; index < boxes.size(); ++index) {
        uint64_t count = 0, sums[3] = {};
        for (size_t i = boxes[index].begin; i < boxes[index].end; ++i) {
            const Entry& e = entries[i];
            count += e.count;
            for (int axis = 0; axis < 3; ++axis) sums[axis] += uint64_t(e.count) * expand(channelOf(e.key, axis));
            tables->lookup[e.key] = static_cast<uint16_t>(index);
        }
        for (int axis = 0; axis < 3; ++axis) out->palette.push_back(static_cast<uint8_t>((sums[axis] + count / 2) / count));
    }
}

// Level k + 1 takes over from level k across the middle quarter of the step between them,
// at offsets (2d + 13) / 32 of a step: rounding, with each band's edge dithered.
struct DitherTable {
    uint8_t level[256][kDitherOffsets];
    DitherTable() {
        for (int v = 0; v < 256; ++v)
            for (int d = 0; d < kDitherOffsets; ++d) level[v][d] = static_cast<uint8_t>((v * 31 * 32 + (2 * d + 13) * 255) / (255 * 32));
    }
};

const DitherTable& ditherTable() {
    static const DitherTable table;
    return table;
}

}  // namespace

int ditherOffset(int32_t x, int32_t y) { return (x & 1) << 1 | ((x ^ y) & 1); }

int ditherLevel(int v, int d) { return ditherTable().level[v][d]; }

int expand(int level) { return (level * 255 + 15) / 31; }

void quantise(const uint8_t* rgb, int32_t width, int32_t height, Quantiser* tables, IndexedFrame* out) {
    size_t pixels = size_t(width) * size_t(height);
    out->width = width;
    out->height = height;
    out->indices.resize(pixels);
    resizeTables(tables, pixels);
    if (exactColours(rgb, pixels, tables, out)) return;

    const DitherTable& table = ditherTable();
    uint16_t* keys = tables->keys.data();
    uint32_t* counts = tables->counts.data();
    // Colours repeated along rows, counted: a flat area's colour keeps a palette entry of
    // its own, undithered, where dithered it would show the dither's texture.
    tables->runColours.assign(kRunSlots, 0);
    tables->runCounts.assign(kRunSlots, 0);
    uint32_t lastRun = 0, lastSlot = 0, runs = 0;
    for (int32_t y = 0; y < height; ++y) {
        const int offsets[2] = {ditherOffset(0, y), ditherOffset(1, y)};
        const uint8_t* p = rgb + size_t(y) * width * 3;
        uint16_t* row = keys + size_t(y) * width;
        uint32_t previous = 0;
        for (int32_t x = 0; x < width; ++x, p += 3) {
            int d = offsets[x & 1];
            uint16_t key = static_cast<uint16_t>(table.level[p[0]][d] << 10 | table.level[p[1]][d] << 5 | table.level[p[2]][d]);
            row[x] = key;
            if (counts[key]++ == 0) tables->used.push_back(key);
            uint32_t colour = colourOf(p);
            if (colour == previous) {
                if (colour != lastRun) {
                    lastSlot = (colour * 2654435761u) >> 20;
                    while (tables->runColours[lastSlot] != 0 && tables->runColours[lastSlot] != colour)
                        lastSlot = (lastSlot + 1) & (kRunSlots - 1);
                    // Past half the slots only colours already counted are: a flat area's
                    // colour is met in its first rows.
                    if (tables->runColours[lastSlot] == 0 && runs < kRunSlots / 2) {
                        tables->runColours[lastSlot] = colour;
                        ++runs;
                    }
                    lastRun = colour;
                }
                if (tables->runColours[lastSlot] == colour) ++tables->runCounts[lastSlot];
            }
            previous = colour;
        }
    }
    uint32_t flat[kMaxFlat];
    size_t flats = 0;
    for (uint32_t slot = 0; slot < kRunSlots && flats < kMaxFlat; ++slot)
        if (tables->runCounts[slot] >= pixels / kFlatShare && tables->runCounts[slot] > 0) flat[flats++] = tables->runColours[slot];
    if (flats) {
        // Their pixels leave the histogram and take their own entries (marked above 2^15).
        size_t k = 0;
        for (size_t i = 0; i < pixels; ++i) {
            uint32_t colour = colourOf(rgb + 3 * i);
            if (colour != flat[k])
                for (k = 0; k < flats && flat[k] != colour; ++k) {}
            if (k == flats) {
                k = 0;
                continue;
            }
            --counts[keys[i]];
            keys[i] = static_cast<uint16_t>(0x8000 | k);
        }
    }
    medianCut(tables, kMaxColours - flats, out);
    size_t boxes = out->palette.size() / 3;
    for (size_t k = 0; k < flats; ++k) {
        uint32_t colour = flat[k] - 1;
        out->palette.insert(out->palette.end(), {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)});
    }
    for (size_t i = 0; i < pixels; ++i)
        out->indices[i] = static_cast<uint8_t>(keys[i] & 0x8000 ? boxes + (keys[i] & 0xFF) : tables->lookup[keys[i]]);
    for (uint16_t bin : tables->used) counts[bin] = 0;
    tables->used.clear();
}

namespace {

// Codes of growing width packed from the lowest bit up, as GIF reads them, into room made
// beforehand for the most they can take.
struct BitWriter {
    uint8_t* at;
    uint32_t bits = 0;
    int held = 0;
    void put(uint32_t code, int width) {
        bits |= code << held;
        held += width;
        while (held >= 8) {
            *at++ = static_cast<uint8_t>(bits);
            bits >>= 8;
            held -= 8;
        }
    }
    void flush() {
        if (held > 0) *at++ = static_cast<uint8_t>(bits);
        bits = 0;
        held = 0;
    }
};

constexpr uint32_t kHashSize = 1 << 14;   // four times the codes: short probes
constexpr uint32_t kEmpty = 0xFFFFFFFF;   // no string: a code of 4095 is never a prefix

// One LZW encoder, fed an index at a time, so that two with tables of different sizes can
// run side by side over the same indices: their table look-ups, each waiting on the one
// before, then overlap.
// Its room, kept by each thread from frame to frame: a new one each frame costs the
// system's time in page faults.
struct LzwRoom {
    std::vector<uint8_t> out;
    // The string table: prefix code << 20 | next index << 12 | code, open addressing; the
    // slots filled, to empty them again when the table is cleared.
    std::vector<uint32_t> table = std::vector<uint32_t>(kHashSize, kEmpty);
    std::vector<uint16_t> filled;
};

class Lzw {
public:
    Lzw(LzwRoom* room, size_t count, int minimumCodeSize, int mostCodes)
        : out_(room->out), table_(room->table), filled_(room->filled), clear_(1 << minimumCodeSize),
          mostCodes_(mostCodes), minimumCodeSize_(minimumCodeSize) {
        // At most a code a pixel, a clear code each time the table fills, and the first
        // clear and the end: 12 bits each.
        out_.resize((count + count / 256 + 4) * 3 / 2 + 2);
        writer_.at = out_.data();
        restart();
        emit(clear_);
    }

    void start(uint8_t index) { prefix_ = index; }

    int codes() const { return next_; }

    // Takes the other's state as its own: the two are the same until either clears.
    void copy(const Lzw& other) {
        size_t written = static_cast<size_t>(other.writer_.at - other.out_.data());
        std::copy(other.out_.data(), other.writer_.at, out_.data());
        writer_.at = out_.data() + written;
        writer_.bits = other.writer_.bits;
        writer_.held = other.writer_.held;
        table_ = other.table_;
        filled_ = other.filled_;
        width_ = other.width_;
        next_ = other.next_;
        prefix_ = other.prefix_;
    }

    void add(uint8_t index) {
        uint32_t key = prefix_ << 8 | index;
        uint32_t slot = (key * 2654435761u) >> 18;
        uint32_t entry;
        while ((entry = table_[slot]) != kEmpty && entry >> 12 != key) slot = (slot + 1) & (kHashSize - 1);
        if (entry != kEmpty) {
            prefix_ = entry & 0xFFF;
            return;
        }
        emit(static_cast<int>(prefix_));
        if (next_ < mostCodes_) {
            table_[slot] = key << 12 | static_cast<uint32_t>(next_++);
            filled_.push_back(static_cast<uint16_t>(slot));
        } else {
            emit(clear_);
            for (uint16_t used : filled_) table_[used] = kEmpty;
            filled_.clear();
            restart();
        }
        prefix_ = index;
    }

    // The codes, ended: with the last string's, when there was one. The table is left
    // empty for the next.
    std::vector<uint8_t> finish(bool started) {
        if (started) emit(static_cast<int>(prefix_));
        emit(clear_ + 1);
        writer_.flush();
        for (uint16_t used : filled_) table_[used] = kEmpty;
        filled_.clear();
        return std::vector<uint8_t>(out_.data(), writer_.at);
    }

private:
    void restart() {
        width_ = minimumCodeSize_ + 1;
        next_ = clear_ + 2;
    }
    void emit(int code) {
        writer_.put(static_cast<uint32_t>(code), width_);
        // The decoder's table is one code behind: it widens once it has filled this width.
        if (next_ >= (1 << width_) && width_ < 12) ++width_;
    }

    std::vector<uint8_t>& out_;
    std::vector<uint32_t>& table_;
    std::vector<uint16_t>& filled_;
    BitWriter writer_{nullptr};
    const int clear_, mostCodes_, minimumCodeSize_;
    int width_ = 0, next_ = 0;
    uint32_t prefix_ = 0;
};

thread_local LzwRoom rooms[2];

}  // namespace

std::vector<uint8_t> lzwEncode(const uint8_t* indices, size_t count, int minimumCodeSize, int mostCodes) {
    Lzw lzw(&rooms[0], count, minimumCodeSize, mostCodes);
    if (count > 0) lzw.start(indices[0]);
    for (size_t i = 1; i < count; ++i) lzw.add(indices[i]);
    return lzw.finish(count > 0);
}

std::vector<uint8_t> lzwEncodeShorter(const uint8_t* indices, size_t count, int minimumCodeSize) {
    Lzw full(&rooms[0], count, minimumCodeSize, 4096), half(&rooms[1], count, minimumCodeSize, 2048);
    if (count > 0) full.start(indices[0]);
    // The two make the same codes until the table first holds 2048: one makes them.
    size_t i = 1;
    for (; i < count && full.codes() < 2048; ++i) full.add(indices[i]);
    half.copy(full);
    for (; i < count; ++i) {
        full.add(indices[i]);
        half.add(indices[i]);
    }
    std::vector<uint8_t> a = full.finish(count > 0), b = half.finish(count > 0);
    return b.size() < a.size() ? b : a;
}

namespace {

void put16(std::vector<uint8_t>* out, int32_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

void appendHeader(std::vector<uint8_t>* out, int32_t width, int32_t height) {
    static const char kSignature[] = "GIF89a";
    out->insert(out->end(), kSignature, kSignature + 6);
    put16(out, width);
    put16(out, height);
    out->insert(out->end(), {0xF0, 0, 0});   // a global table of 2 entries, 8-bit colours
    out->insert(out->end(), 6, 0);
    static const uint8_t kLoopForever[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                                           '2', '.', '0', 0x03, 0x01, 0x00, 0x00, 0x00};
    out->insert(out->end(), kLoopForever, kLoopForever + sizeof kLoopForever);
}

namespace {

// Each palette entry's colour as one number.
void coloursOf(const IndexedFrame& frame, uint32_t colours[256]) {
    size_t count = std::min<size_t>(256, frame.palette.size() / 3);
    for (size_t i = 0; i < count; ++i) colours[i] = colourOf(&frame.palette[3 * i]);
    for (size_t i = count; i < 256; ++i) colours[i] = 0;
}

}  // namespace

Part changedPart(const IndexedFrame& shown, const IndexedFrame& frame) {
    uint32_t before[256], after[256];
    coloursOf(shown, before);
    coloursOf(frame, after);
    const int32_t width = frame.width, height = frame.height;
    auto differs = [&](int32_t x, int32_t y) {
        size_t at = size_t(y) * width + x;
        return before[shown.indices[at]] != after[frame.indices[at]];
    };
    auto rowDiffers = [&](int32_t y) {
        for (int32_t x = 0; x < width; ++x)
            if (differs(x, y)) return true;
        return false;
    };
    int32_t top = 0, bottom = height;
    while (top < height && !rowDiffers(top)) ++top;
    if (top == height) return Part{0, 0, 0, 0};
    while (!rowDiffers(bottom - 1)) --bottom;
    int32_t left = width, right = 0;
    for (int32_t y = top; y < bottom; ++y) {
        int32_t x = 0;
        while (x < left && !differs(x, y)) ++x;
        left = x;
        x = width;
        while (x > right && !differs(x - 1, y)) --x;
        right = x;
    }
    return Part{left, top, right - left, bottom - top};
}

void appendFrame(std::vector<uint8_t>* out, const IndexedFrame& frame, int delay) {
    appendFrame(out, frame, delay, Part{0, 0, frame.width, frame.height});
}

void appendFrame(std::vector<uint8_t>* out, const IndexedFrame& frame, int delay, const Part& part) {
    if (part.width == 0 || part.height == 0) {
        // Shown for `delay` over the picture before it, which its one pixel leaves as it was.
        out->insert(out->end(), {0x21, 0xF9, 0x04, 0x05});
        put16(out, delay);
        out->insert(out->end(), {0x00, 0x00, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 0x02});
        const uint8_t transparent = 0;
        std::vector<uint8_t> codes = lzwEncode(&transparent, 1, 2);
        out->push_back(static_cast<uint8_t>(codes.size()));
        out->insert(out->end(), codes.begin(), codes.end());
        out->push_back(0);
        return;
    }
    // The part's indices, renumbered to the colours it uses when they need fewer bits:
    // narrower codes for a small part.
    const bool whole = part.x == 0 && part.y == 0 && part.width == frame.width && part.height == frame.height;
    std::vector<uint8_t> indices;
    if (!whole) {
        indices.reserve(size_t(part.width) * part.height);
        for (int32_t y = part.y; y < part.y + part.height; ++y) {
            const uint8_t* row = frame.indices.data() + size_t(y) * frame.width + part.x;
            indices.insert(indices.end(), row, row + part.width);
        }
    }
    const uint8_t* data = whole ? frame.indices.data() : indices.data();
    const size_t count = size_t(part.width) * part.height;
    std::vector<uint8_t> palette;
    const std::vector<uint8_t>* colours = &frame.palette;
    if (!whole) {
        int renumbered[256];
        std::fill(renumbered, renumbered + 256, -1);
        for (size_t i = 0; i < count; ++i)
            if (renumbered[data[i]] < 0) {
                renumbered[data[i]] = static_cast<int>(palette.size() / 3);
                palette.insert(palette.end(), frame.palette.begin() + 3 * data[i], frame.palette.begin() + 3 * data[i] + 3);
            }
        if (palette.size() < frame.palette.size()) {
            for (uint8_t& index : indices) index = static_cast<uint8_t>(renumbered[index]);
            colours = &palette;
        }
    }
    size_t entries = colours->size() / 3;
    int sizeBits = 1;
    while ((size_t(1) << sizeBits) < entries) ++sizeBits;
    // Shown for `delay`, then left in place: the next frame writes only what it changes.
    out->insert(out->end(), {0x21, 0xF9, 0x04, 0x04});
    put16(out, delay);
    out->insert(out->end(), {0x00, 0x00});
    out->push_back(0x2C);
    put16(out, part.x);
    put16(out, part.y);
    put16(out, part.width);
    put16(out, part.height);
    out->push_back(static_cast<uint8_t>(0x80 | (sizeBits - 1)));
    out->insert(out->end(), colours->begin(), colours->end());
    out->insert(out->end(), 3 * ((size_t(1) << sizeBits) - entries), 0);
    int minimumCodeSize = std::max(2, sizeBits);
    out->push_back(static_cast<uint8_t>(minimumCodeSize));
    std::vector<uint8_t> codes = lzwEncodeShorter(data, count, minimumCodeSize);
    for (size_t at = 0; at < codes.size(); at += 255) {
        size_t size = std::min<size_t>(255, codes.size() - at);
        out->push_back(static_cast<uint8_t>(size));
        out->insert(out->end(), codes.begin() + at, codes.begin() + at + size);
    }
    out->push_back(0);
}

void appendTrailer(std::vector<uint8_t>* out) { out->push_back(0x3B); }

}  // namespace gifmaker
