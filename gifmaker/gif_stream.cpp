#include "gifmaker/gif_stream.h"

#include <limits.h>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "gifmaker/gif_encoder.h"

namespace gifmaker {

bool parsePattern(const char* text, FramePattern* pattern) {
    *pattern = FramePattern{};
    std::string* side = &pattern->before;
    bool numbered = false;
    for (const char* at = text; *at; ++at) {
        if (*at != '%') {
            side->push_back(*at);
            continue;
        }
        if (at[1] == '%') {
            side->push_back('%');
            ++at;
            continue;
        }
        if (numbered) return false;
        ++at;
        if (*at == '0') {
            pattern->zeros = true;
            ++at;
        }
        for (; *at >= '0' && *at <= '9'; ++at) {
            pattern->width = pattern->width * 10 + (*at - '0');
            if (pattern->width > 64) return false;
        }
        if (*at != 'd') return false;
        numbered = true;
        side = &pattern->after;
    }
    return numbered;
}

std::string frameName(const FramePattern& pattern, int index) {
    std::string number = std::to_string(index);
    std::string name = pattern.before;
    if (number.size() < size_t(pattern.width)) name.append(pattern.width - number.size(), pattern.zeros ? '0' : ' ');
    return name + number + pattern.after;
}

// Each thread's frame, those done and waiting to be written, and the one before the
// oldest, which the next frame is measured against.
int framesHeld(int threads) { return 2 * std::max(1, std::min(threads, kMostThreads)) + 2; }

namespace {

struct Slot {
    int frame = -1;
    bool indexed = false;   // its palette and indices are there
    bool done = false;      // its blocks are there
    IndexedFrame indexedFrame;
    std::vector<uint8_t> blocks;
};

struct Making {
    const Clip* clip;
    const ClipIo* io;
    int window;
    int32_t width = 0, height = 0;
    Picture first;
    std::vector<Slot> slots;
    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;        // threads asleep on `changed`
    int next = 0, written = 0;
    bool writing = false;   // a thread is writing the frames done, in order
    bool stopped = false;
    int failedAt = INT_MAX;
    std::string why;

    // Waking costs a system call, a server call under Wine: only for a thread that sleeps.
    // Both under `lock`.
    void wake() {
        if (waiting) changed.notify_all();
    }
    template <typename Ready>
    void wait(std::unique_lock<std::mutex>& hold, Ready ready) {
        ++waiting;
        changed.wait(hold, [&] { return stopped || ready(); });
        --waiting;
    }

    // The first frame's failure is the one told; every thread stops. Under `lock`.
    void fail(int index, std::string reason) {
        if (index < failedAt) {
            failedAt = index;
            why = std::move(reason);
        }
        stopped = true;
        wake();
    }

    // Writes the frames done from the next one to write on, in order, unless another
    // thread is at it: whoever finishes the frame next in turn writes it, and nobody waits
    // to write.
    void writeDone(std::unique_lock<std::mutex>& hold) {
        if (writing) return;
        writing = true;
        for (;;) {
            Slot* slot = &slots[written % window];
            if (stopped || written == clip->frames || slot->frame != written || !slot->done) break;
            hold.unlock();
            bool wrote = io->write(slot->blocks.data(), slot->blocks.size());
            hold.lock();
            if (!wrote) {
                fail(INT_MIN, "cannot write the GIF");
                break;
            }
            ++written;
            slot->blocks.clear();
            wake();
        }
        writing = false;
    }
};

void makeFrames(Making* making) {
    Quantiser tables;
    Picture picture;
    std::string why;
    for (;;) {
        int index;
        Slot* slot;
        {
            std::unique_lock<std::mutex> hold(making->lock);
            if (making->stopped || making->next >= making->clip->frames) return;
            index = making->next++;
            // Its slot is free once the frame it held is written, and the frame after that,
            // which was measured against it.
            making->wait(hold, [&] { return making->written >= index - making->window + 2; });
            if (making->stopped) return;
            slot = &making->slots[index % making->window];
            slot->frame = index;
            slot->indexed = slot->done = false;
            slot->blocks.clear();
        }
        bool read = true;
        why.clear();
        if (index == 0) {
            picture = std::move(making->first);
        } else if (!making->io->read(index, &picture, &why)) {
            read = false;
        } else if (picture.width != making->width || picture.height != making->height) {
            why = making->io->name(index) + " is not of the first frame's size";
            read = false;
        }
        if (!read) {
            std::lock_guard<std::mutex> hold(making->lock);
            making->fail(index, why);
            return;
        }
        quantise(picture.rgb.data(), picture.width, picture.height, &tables, &slot->indexedFrame);
        Part part{0, 0, picture.width, picture.height};
        if (index > 0) {
            Slot* previous = &making->slots[(index - 1) % making->window];
            {
                std::unique_lock<std::mutex> hold(making->lock);
                slot->indexed = true;
                making->wake();
                making->wait(hold, [&] { return previous->frame == index - 1 && previous->indexed; });
                if (making->stopped) return;
            }
            part = changedPart(previous->indexedFrame, slot->indexedFrame);
        }
        appendFrame(&slot->blocks, slot->indexedFrame, making->clip->delay, part);
        std::unique_lock<std::mutex> hold(making->lock);
        slot->indexed = slot->done = true;
        making->wake();
        making->writeDone(hold);
    }
}

}  // namespace

std::string makeGif(const Clip& clip, const ClipIo& io) {
    Making making;
    Clip bounded = clip;
    bounded.threads = std::max(1, std::min(clip.threads, kMostThreads));
    making.clip = &bounded;
    making.io = &io;
    making.window = framesHeld(bounded.threads);
    making.slots.resize(making.window);
    std::string why;
    if (!io.read(0, &making.first, &why)) return why;
    if (making.first.width > 65535 || making.first.height > 65535) return io.name(0) + " is too large for a GIF";
    making.width = making.first.width;
    making.height = making.first.height;
    std::vector<uint8_t> bytes;
    appendHeader(&bytes, making.width, making.height);
    if (!io.write(bytes.data(), bytes.size())) return "cannot write the GIF";

    std::vector<std::thread> threads;
    for (int i = 0; i < bounded.threads && i < bounded.frames; ++i) threads.emplace_back(makeFrames, &making);
    for (std::thread& thread : threads) thread.join();
    if (making.failedAt != INT_MAX) return making.why;
    bytes.assign(1, 0x3B);
    return io.write(bytes.data(), bytes.size()) ? "" : "cannot write the GIF";
}

}  // namespace gifmaker
