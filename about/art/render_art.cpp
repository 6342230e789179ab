// Makes the About box's art from the visualization's own frame model: the frame is
// computed by computeFrame and drawn by the software rasteriser the way the scene draws
// it, so the art can be remade on any machine without a display.
//
//   render_art quads WIDTH HEIGHT OUT.ppm   the frame on black, 4 x 4 samples per pixel
//   render_art icon OUT.ico                 a 32 x 32, 16-colour icon of the same frame
//   render_art bmp8 IN.ppm OUT.bmp          an image of at most 256 colours as an
//                                           uncompressed 8-bit BMP, 256-entry colour table
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "about/art/image_files.h"
#include "about/art/rasteriser.h"
#include "frames/frame_model.h"
#include "harness/gl_matrix.h"
#include "harness/ppm.h"

namespace {

// The frame pictured: a few degrees into the spin, with a moderate level (every sampled
// bin at 2, a level of 0.316) so the quads are bright and still well inside the view.
FramePlan picturedFrame()
{
    FrameState state = {3.0f, 0};
    uint8_t spectrum[576] = {};
    for (int bin = 0; bin < 288; bin += 4)
        spectrum[bin] = 2;
    return computeFrame(&state, spectrum);
}

// Draws the pictured frame at factor x factor samples a pixel, seen from (x, y, z).
bool drawPictured(int width, int height, double x, double y, double z, int factor,
                  std::vector<uint8_t>* pixels, std::vector<double>* coverage)
{
    Raster raster;
    if (!drawFrame(picturedFrame(), width * factor, height * factor, translationMatrix(-x, -y, -z),
                   &raster)) {
        fprintf(stderr, "render_art: a corner lies before the near plane\n");
        return false;
    }
    *pixels = downsample(raster, factor, coverage);
    return true;
}

int renderQuads(int width, int height, const char* out)
{
    if (width <= 0 || height <= 0) {
        fprintf(stderr, "render_art: no picture of %d x %d\n", width, height);
        return 1;
    }
    Picture picture = {width, height, {}};
    // The scene's camera: gluLookAt(0,0,2, 0,0,0, 0,1,0).
    if (!drawPictured(width, height, 0, 0, 2, 4, &picture.rgb, NULL))
        return 1;
    return writePpm(out, picture) ? 0 : 1;
}

int nearestStandardColour(const uint8_t* rgb)
{
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        long distance = 0;
        for (int k = 0; k < 3; ++k) {
            long d = (long)rgb[k] - standardColours[i][k];
            distance += d * d;
        }
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// The same frame, framed on the quads (the camera moved to face their middle), with the
// background left transparent.
int renderIcon(const char* out)
{
    const int size = 32;
    std::vector<uint8_t> pixels;
    std::vector<double> coverage;
    if (!drawPictured(size, size, 0.55, -0.2, 3.3, 4, &pixels, &coverage))
        return 1;

    // Brightened, then reduced to the sixteen colours with Floyd-Steinberg error diffusion,
    // so the corner colours survive as mixtures.
    const double gain = 1.8;
    std::vector<double> light(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        light[i] = pixels[i] * gain;
    std::vector<int> indices((size_t)size * size, 0);
    std::vector<bool> transparent((size_t)size * size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            size_t at = (size_t)y * size + x;
            transparent[at] = coverage[at] < 0.5;
            if (transparent[at])
                continue;
            uint8_t rgb[3];
            for (int k = 0; k < 3; ++k)
                rgb[k] = (uint8_t)std::max(0.0, std::min(255.0, light[at * 3 + k] + 0.5));
            int index = nearestStandardColour(rgb);
            indices[at] = index;
            const int spread[4][3] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
            for (int k = 0; k < 3; ++k) {
                double error = light[at * 3 + k] - standardColours[index][k];
                for (const int* s : spread) {
                    int nx = x + s[0], ny = y + s[1];
                    if (nx >= 0 && nx < size && ny < size)
                        light[((size_t)ny * size + nx) * 3 + k] += error * s[2] / 16;
                }
            }
        }
    }
    return writeIcon16(out, size, indices, transparent) ? 0 : 1;
}

int convertToBmp8(const char* in, const char* out)
{
    Picture picture;
    if (!readPpm(in, &picture)) {
        fprintf(stderr, "render_art: cannot read %s as a binary PPM\n", in);
        return 1;
    }
    std::string why;
    if (!writeBmp8(out, picture, &why)) {
        fprintf(stderr, "render_art: %s: %s\n", in, why.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "quads") == 0)
        return renderQuads(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (argc == 3 && strcmp(argv[1], "icon") == 0)
        return renderIcon(argv[2]);
    if (argc == 4 && strcmp(argv[1], "bmp8") == 0)
        return convertToBmp8(argv[2], argv[3]);
    fprintf(stderr, "usage: render_art quads WIDTH HEIGHT OUT.ppm | icon OUT.ico | bmp8 IN.ppm OUT.bmp\n");
    return 2;
}
