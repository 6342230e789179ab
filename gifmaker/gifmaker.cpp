// The preview's GIF from its clip's frames, one PPM file a frame:
//   gifmaker [--threads N] [--first F] --frames N PATTERN OUTPUT
// PATTERN names frame i as printf does (clip-%05d.ppm), from frame F on; OUTPUT "-" is
// standard output (where a driver puts it, whatever the system's names for its files). Each frame gets a
// palette of its own; the frames are made on N threads at once and written in order, each
// shown for 1/25 s, looping forever.
#include <atomic>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "gifmaker/gif_encoder.h"
#include "harness/ppm.h"

namespace {

constexpr int kDelay = 4;   // hundredths of a second: 25 frames a second

struct Options {
    int threads = 1, first = 0, frames = -1;
    const char* pattern = nullptr;
    const char* output = nullptr;
};

bool parseNumber(const char* text, int lowest, int* value) {
    char* end = nullptr;
    long number = strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < lowest || number > 1000000) return false;
    *value = static_cast<int>(number);
    return true;
}

bool parseOptions(int argc, char** argv, Options* options) {
    int at = 1;
    for (; at + 1 < argc && strncmp(argv[at], "--", 2) == 0; at += 2) {
        int* value = strcmp(argv[at], "--threads") == 0 ? &options->threads
                     : strcmp(argv[at], "--first") == 0  ? &options->first
                     : strcmp(argv[at], "--frames") == 0 ? &options->frames
                                                         : nullptr;
        if (!value || !parseNumber(argv[at + 1], value == &options->first ? 0 : 1, value)) return false;
    }
    if (argc - at != 2 || options->frames < 1) return false;
    options->pattern = argv[at];
    options->output = argv[at + 1];
    return true;
}

std::string frameName(const char* pattern, int index) {
    char name[4096];
    snprintf(name, sizeof name, pattern, index);
    return name;
}

struct Work {
    const Options* options;
    std::vector<std::vector<uint8_t>> frames;   // each frame's blocks, in order
    std::vector<std::string> errors;            // why a frame could not be made
    int32_t width = 0, height = 0;               // frame 0's, which every frame must have
    std::atomic<int> next{1};
};

void makeFrames(Work* work) {
    gifmaker::Quantiser tables;
    gifmaker::IndexedFrame indexed;
    Picture picture;
    for (int index; (index = work->next++) < work->options->frames;) {
        std::string name = frameName(work->options->pattern, work->options->first + index);
        if (!readPpm(name, &picture)) {
            work->errors[index] = "cannot read " + name + " as a PPM picture";
        } else if (picture.width != work->width || picture.height != work->height) {
            work->errors[index] = name + " is not of the first frame's size";
        } else {
            gifmaker::quantise(picture.rgb.data(), picture.width, picture.height, &tables, &indexed);
            gifmaker::appendFrame(&work->frames[index], indexed, kDelay);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        fprintf(stderr, "usage: gifmaker [--threads N] [--first F] --frames N PATTERN OUTPUT\n");
        return 2;
    }
    Work work;
    work.options = &options;
    work.frames.resize(options.frames);
    work.errors.resize(options.frames);
    Picture first;
    std::string firstName = frameName(options.pattern, options.first);
    if (!readPpm(firstName, &first)) {
        fprintf(stderr, "gifmaker: cannot read %s as a PPM picture\n", firstName.c_str());
        return 1;
    }
    if (first.width > 65535 || first.height > 65535) {
        fprintf(stderr, "gifmaker: %s is too large for a GIF\n", firstName.c_str());
        return 1;
    }
    work.width = first.width;
    work.height = first.height;
    std::vector<std::thread> threads;
    for (int i = 1; i < options.threads && i < options.frames; ++i) threads.emplace_back(makeFrames, &work);
    {
        gifmaker::Quantiser tables;
        gifmaker::IndexedFrame indexed;
        gifmaker::quantise(first.rgb.data(), first.width, first.height, &tables, &indexed);
        gifmaker::appendFrame(&work.frames[0], indexed, kDelay);
    }
    makeFrames(&work);
    for (std::thread& thread : threads) thread.join();
    for (const std::string& error : work.errors) {
        if (!error.empty()) {
            fprintf(stderr, "gifmaker: %s\n", error.c_str());
            return 1;
        }
    }
    std::vector<uint8_t> head;
    gifmaker::appendHeader(&head, work.width, work.height);
    bool toStandardOutput = strcmp(options.output, "-") == 0;
#ifdef _WIN32
    if (toStandardOutput) _setmode(_fileno(stdout), _O_BINARY);
#endif
    FILE* file = toStandardOutput ? stdout : fopen(options.output, "wb");
    bool written = file && fwrite(head.data(), 1, head.size(), file) == head.size();
    for (const std::vector<uint8_t>& frame : work.frames)
        written = written && fwrite(frame.data(), 1, frame.size(), file) == frame.size();
    written = written && fputc(0x3B, file) != EOF;
    if (file) written = fclose(file) == 0 && written;
    if (!written) {
        fprintf(stderr, "gifmaker: cannot write %s: %s\n", toStandardOutput ? "the GIF" : options.output, strerror(errno));
        if (!toStandardOutput) remove(options.output);
        return 1;
    }
    return 0;
}
