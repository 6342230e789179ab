// The preview's GIF from its clip's frames, one PPM file a frame:
//   gifmaker [--threads N] [--first F] --frames N PATTERN OUTPUT
// PATTERN names frame i as printf would (clip-%05d.ppm), from frame F on, though no printf
// reads it: any other % of a name is written %%. OUTPUT "-" is standard output (where a
// driver puts it, whatever the system's names for its files). Each frame gets a palette of
// its own; the frames are made on N threads at once and written out in order as they are
// done, each shown for 1/25 s, looping forever.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "gifmaker/gif_stream.h"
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

}  // namespace

int main(int argc, char** argv) {
    Options options;
    gifmaker::FramePattern pattern;
    if (!parseOptions(argc, argv, &options) || !gifmaker::parsePattern(options.pattern, &pattern)) {
        fprintf(stderr, "usage: gifmaker [--threads N] [--first F] --frames N PATTERN OUTPUT\n"
                        "PATTERN: the frames' names with one %%d, %%Nd or %%0Nd for the number, and %%%% for a %%\n");
        return 2;
    }
    bool toStandardOutput = strcmp(options.output, "-") == 0;
#ifdef _WIN32
    if (toStandardOutput) _setmode(_fileno(stdout), _O_BINARY);
#endif
    FILE* file = toStandardOutput ? stdout : fopen(options.output, "wb");
    const char* outputName = toStandardOutput ? "the GIF" : options.output;
    if (!file) {
        fprintf(stderr, "gifmaker: cannot write %s: %s\n", outputName, strerror(errno));
        return 1;
    }
    int writeError = 0;
    gifmaker::ClipIo io;
    io.name = [&](int index) { return gifmaker::frameName(pattern, options.first + index); };
    io.read = [&](int index, Picture* picture, std::string* why) {
        std::string name = io.name(index);
        if (readPpm(name, picture)) return true;
        *why = "cannot read " + name + " as a PPM picture";
        return false;
    };
    io.write = [&](const uint8_t* bytes, size_t size) {
        if (fwrite(bytes, 1, size, file) == size) return true;
        writeError = errno;
        return false;
    };
    gifmaker::Clip clip;
    clip.frames = options.frames;
    clip.threads = options.threads;
    clip.delay = kDelay;
    std::string why = gifmaker::makeGif(clip, io);
    if (why.empty() && fclose(file) != 0) {
        why = "cannot write the GIF";
        writeError = errno;
    } else if (!why.empty()) {
        fclose(file);
    }
    if (why.empty()) return 0;
    if (writeError) fprintf(stderr, "gifmaker: cannot write %s: %s\n", outputName, strerror(writeError));
    else fprintf(stderr, "gifmaker: %s\n", why.c_str());
    if (!toStandardOutput) remove(options.output);
    return 1;
}
