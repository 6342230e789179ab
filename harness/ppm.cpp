// Binary PPM: a short text header, then the RGB bytes.
#include "harness/ppm.h"

#include <stdio.h>

#include "harness/file_names.h"

void rgbOf(const ReadPicture& frame, std::vector<uint8_t>* rgb)
{
    size_t count = (size_t)frame.width * frame.height;
    rgb->resize(count * 3);
    const uint8_t* from = frame.bytes.data();
    uint8_t* to = rgb->data();
    // Red sits at byte 0 in rgbx and byte 2 in bgrx, so blue is at 2 - red and one loop serves
    // both orders; green is at 1 in either, and the undefined fourth byte is skipped.
    int red = frame.order == PixelOrder::rgbx ? 0 : 2;
    for (size_t i = 0; i < count; ++i, from += 4, to += 3) {
        to[0] = from[red];
        to[1] = from[1];
        to[2] = from[2 - red];
    }
}

void swapRedAndBlue(const ReadPicture& frame, std::vector<uint8_t>* out)
{
    out->resize(frame.bytes.size());
    const uint8_t* from = frame.bytes.data();
    uint8_t* to = out->data();
    // Testing i + 3 keeps the loop inside the buffer even if its size is no multiple of four.
    for (size_t i = 0; i + 3 < frame.bytes.size(); i += 4) {
        to[i] = from[i + 2];
        to[i + 1] = from[i + 1];
        to[i + 2] = from[i];
        to[i + 3] = from[i + 3];
    }
}

bool writePpm(FILE* stream, const Picture& picture)
{
    return fprintf(stream, "P6\n%d %d\n255\n", (int)picture.width, (int)picture.height) > 0 &&
           fwrite(picture.rgb.data(), 1, picture.rgb.size(), stream) == picture.rgb.size();
}

bool writePpm(const std::string& path, const Picture& picture)
{
    FILE* file = openFile(path, "wb");
    if (!file)
        return false;
    bool ok = writePpm(file, picture);
    // fclose comes first so that the file is closed even after a failed write, and so that
    // buffered bytes which cannot be flushed count as a failure.
    return (fclose(file) == 0) && ok;
}

bool readPpm(const std::string& path, Picture* picture)
{
    FILE* file = openFile(path, "rb");
    if (!file)
        return false;
    int width = 0, height = 0, maxval = 0;
    // fgetc takes the one separator byte after the maxval. White space in the format would skip
    // more, and could swallow first pixel bytes such as 10 or 32. The size limits keep the
    // allocation to at most 16384 * 16384 * 3 bytes.
    bool ok = fscanf(file, "P6 %d %d %d", &width, &height, &maxval) == 3 && maxval == 255 &&
              width > 0 && height > 0 && width <= 16384 && height <= 16384 && fgetc(file) != EOF;
    if (ok) {
        picture->width = width;
        picture->height = height;
        // From here the caller's picture is overwritten, even if the pixels then turn out to be
        // cut short and the result is false.
        picture->rgb.resize((size_t)width * height * 3);
        ok = fread(picture->rgb.data(), 1, picture->rgb.size(), file) == picture->rgb.size();
    }
    fclose(file);
    return ok;
}
