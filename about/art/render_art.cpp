// Makes the About box's art from the visualization's own frame model: the frame is
// computed by computeFrame and drawn here the way the scene draws it (the same camera,
// projection, accumulated rotations, depth test and alpha-weighted additive blending),
// only in software, so the art can be remade on any machine without a display.
//
//   render_art quads WIDTH HEIGHT OUT.ppm   the frame on black, 4 x 4 samples per pixel
//   render_art icon OUT.ico                 a 32 x 32, 16-colour icon of the same frame
//   render_art bmp8 IN.ppm OUT.bmp          an image of at most 256 colours as an
//                                           uncompressed 8-bit BMP, 256-entry colour table
#include "frames/frame_model.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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

struct Matrix {
    double m[4][4];   // row-major: m[row][column]
};

Matrix identity()
{
    Matrix r = {};
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1;
    return r;
}

Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix r = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// gluPerspective(fovy, aspect, near, far).
Matrix perspective(double fovy, double aspect, double zNear, double zFar)
{
    double f = 1.0 / tan(fovy * M_PI / 360.0);
    Matrix r = {};
    r.m[0][0] = f / aspect;
    r.m[1][1] = f;
    r.m[2][2] = (zFar + zNear) / (zNear - zFar);
    r.m[2][3] = 2 * zFar * zNear / (zNear - zFar);
    r.m[3][2] = -1;
    return r;
}

// gluLookAt from (x, y, z) straight down -z with +y up: a translation.
Matrix lookDownZFrom(double x, double y, double z)
{
    Matrix r = identity();
    r.m[0][3] = -x;
    r.m[1][3] = -y;
    r.m[2][3] = -z;
    return r;
}

// glRotatef(degrees, 0, 0, 1).
Matrix rotationZ(double degrees)
{
    double c = cos(degrees * M_PI / 180), s = sin(degrees * M_PI / 180);
    Matrix r = identity();
    r.m[0][0] = c;
    r.m[0][1] = -s;
    r.m[1][0] = s;
    r.m[1][1] = c;
    return r;
}

double clamp01(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

struct ScreenVertex {
    double x, y, depth, inverseW;
    double colour[4];
};

struct Raster {
    int width, height;
    std::vector<double> rgb;     // linear 0..1, three per sample, bottom row first
    std::vector<double> depth;   // cleared to 1
    std::vector<bool> covered;   // touched by any quad
};

// One triangle with perspective-correct colours, GL_LESS depth test and blending
// source * alpha + destination (the surface has no alpha planes, so destination alpha is 1).
void drawTriangle(Raster& raster, const ScreenVertex& a, const ScreenVertex& b,
                  const ScreenVertex& c)
{
    double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (area == 0)
        return;
    int x0 = std::max(0, (int)floor(std::min({a.x, b.x, c.x})));
    int x1 = std::min(raster.width - 1, (int)ceil(std::max({a.x, b.x, c.x})));
    int y0 = std::max(0, (int)floor(std::min({a.y, b.y, c.y})));
    int y1 = std::min(raster.height - 1, (int)ceil(std::max({a.y, b.y, c.y})));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            double px = x + 0.5, py = y + 0.5;
            double wa = ((b.x - px) * (c.y - py) - (c.x - px) * (b.y - py)) / area;
            double wb = ((c.x - px) * (a.y - py) - (a.x - px) * (c.y - py)) / area;
            double wc = 1 - wa - wb;
            if (wa < 0 || wb < 0 || wc < 0)
                continue;
            double depth = wa * a.depth + wb * b.depth + wc * c.depth;
            size_t at = (size_t)y * raster.width + x;
            if (depth < 0 || depth > 1 || !(depth < raster.depth[at]))
                continue;
            raster.depth[at] = depth;
            raster.covered[at] = true;
            double pa = wa * a.inverseW, pb = wb * b.inverseW, pc = wc * c.inverseW;
            double sum = pa + pb + pc;
            double colour[4];
            for (int k = 0; k < 4; ++k)
                colour[k] = (pa * a.colour[k] + pb * b.colour[k] + pc * c.colour[k]) / sum;
            for (int k = 0; k < 3; ++k)
                raster.rgb[at * 3 + k] = clamp01(colour[k] * colour[3] + raster.rgb[at * 3 + k]);
        }
    }
}

// Draws the plan as the scene does: each quad turned by its own and all earlier rotations.
Raster drawFrame(const FramePlan& plan, int width, int height, const Matrix& view)
{
    Raster raster = {width, height, std::vector<double>((size_t)width * height * 3, 0.0),
                     std::vector<double>((size_t)width * height, 1.0),
                     std::vector<bool>((size_t)width * height, false)};
    Matrix projection = perspective(35.0, (double)width / height, 1.0, 8.0);
    Matrix modelView = view;
    for (const QuadPlan& quad : plan.quads) {
        modelView = multiply(modelView, rotationZ(quad.rotation));
        Matrix toClip = multiply(projection, modelView);
        ScreenVertex corners[4];
        for (int v = 0; v < 4; ++v) {
            const Vertex& vertex = quad.vertices[v];
            double in[4] = {vertex.x, vertex.y, vertex.z, 1}, clip[4] = {};
            for (int i = 0; i < 4; ++i)
                for (int k = 0; k < 4; ++k)
                    clip[i] += toClip.m[i][k] * in[k];
            if (clip[3] <= 1.0) {
                fprintf(stderr, "render_art: a corner lies before the near plane\n");
                exit(1);
            }
            ScreenVertex& s = corners[v];
            s.x = (clip[0] / clip[3] + 1) / 2 * width;
            s.y = (clip[1] / clip[3] + 1) / 2 * height;
            s.depth = (clip[2] / clip[3] + 1) / 2;
            s.inverseW = 1 / clip[3];
            const Colour& colour = vertex.colour;
            double rgba[4] = {colour.red, colour.green, colour.blue, colour.alpha};
            for (int k = 0; k < 4; ++k)
                s.colour[k] = clamp01(rgba[k]);
        }
        // Split along the green-yellow diagonal, as Mesa splits a GL_QUADS quad.
        drawTriangle(raster, corners[0], corners[1], corners[3]);
        drawTriangle(raster, corners[1], corners[2], corners[3]);
    }
    return raster;
}

void writeLittle(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += (char)((value >> (8 * i)) & 0xFF);
}

bool writeFile(const char* path, const std::string& bytes)
{
    FILE* file = fopen(path, "wb");
    if (!file)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

// Averages factor x factor samples per pixel into 8-bit RGB, top row first.
std::vector<uint8_t> downsample(const Raster& raster, int factor, std::vector<double>* coverage)
{
    int width = raster.width / factor, height = raster.height / factor;
    std::vector<uint8_t> pixels((size_t)width * height * 3);
    if (coverage)
        coverage->assign((size_t)width * height, 0.0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double sum[3] = {}, hits = 0;
            for (int sy = 0; sy < factor; ++sy)
                for (int sx = 0; sx < factor; ++sx) {
                    size_t at = (size_t)(y * factor + sy) * raster.width + x * factor + sx;
                    for (int k = 0; k < 3; ++k)
                        sum[k] += raster.rgb[at * 3 + k];
                    hits += raster.covered[at];
                }
            size_t out = (size_t)(height - 1 - y) * width + x;
            for (int k = 0; k < 3; ++k)
                pixels[out * 3 + k] = (uint8_t)lround(sum[k] / (factor * factor) * 255);
            if (coverage)
                (*coverage)[out] = hits / (factor * factor);
        }
    }
    return pixels;
}

int renderQuads(int width, int height, const char* out)
{
    const int factor = 4;
    Raster raster = drawFrame(picturedFrame(), width * factor, height * factor,
                              lookDownZFrom(0, 0, 2));   // gluLookAt(0,0,2, 0,0,0, 0,1,0)
    std::vector<uint8_t> pixels = downsample(raster, factor, NULL);
    std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes.append((const char*)pixels.data(), pixels.size());
    return writeFile(out, bytes) ? 0 : 1;
}

// The sixteen colours of the standard Windows palette.
const uint8_t standardColours[16][3] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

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
    const int size = 32, factor = 4;
    Raster raster = drawFrame(picturedFrame(), size * factor, size * factor,
                              lookDownZFrom(0.55, -0.2, 3.3));
    std::vector<double> coverage;
    std::vector<uint8_t> pixels = downsample(raster, factor, &coverage);

    // Brightened, then reduced to the sixteen colours with Floyd-Steinberg error diffusion,
    // so the corner colours survive as mixtures.
    const double gain = 1.8;
    std::vector<double> light(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        light[i] = pixels[i] * gain;
    std::vector<int> indices((size_t)size * size, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            size_t at = (size_t)y * size + x;
            if (coverage[at] < 0.5)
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

    std::string colourBits, maskBits;
    for (int y = size - 1; y >= 0; --y) {   // bottom row first
        uint8_t packed = 0;
        uint32_t mask = 0;
        for (int x = 0; x < size; ++x) {
            size_t at = (size_t)y * size + x;
            bool transparent = coverage[at] < 0.5;
            int index = indices[at];
            packed = (uint8_t)(x % 2 == 0 ? index << 4 : packed | index);
            if (x % 2 == 1)
                colourBits += (char)packed;
            if (transparent)
                mask |= 0x80000000u >> x;
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            maskBits += (char)((mask >> shift) & 0xFF);
    }

    std::string image;
    writeLittle(image, 40, 4);            // BITMAPINFOHEADER
    writeLittle(image, size, 4);
    writeLittle(image, size * 2, 4);      // colour and mask halves
    writeLittle(image, 1, 2);
    writeLittle(image, 4, 2);
    writeLittle(image, 0, 4);             // BI_RGB
    writeLittle(image, (uint32_t)(colourBits.size() + maskBits.size()), 4);
    writeLittle(image, 0, 4);
    writeLittle(image, 0, 4);
    writeLittle(image, 16, 4);
    writeLittle(image, 0, 4);
    for (const uint8_t* c : standardColours) {
        image += (char)c[2];
        image += (char)c[1];
        image += (char)c[0];
        image += '\0';
    }
    image += colourBits + maskBits;

    std::string file;
    writeLittle(file, 0, 2);              // ICONDIR: reserved, type icon, one image
    writeLittle(file, 1, 2);
    writeLittle(file, 1, 2);
    file += (char)size;                   // ICONDIRENTRY
    file += (char)size;
    file += (char)16;
    file += '\0';
    writeLittle(file, 1, 2);
    writeLittle(file, 4, 2);
    writeLittle(file, (uint32_t)image.size(), 4);
    writeLittle(file, 22, 4);
    return writeFile(out, file + image) ? 0 : 1;
}

bool readPpm(const char* path, int* width, int* height, std::vector<uint8_t>* pixels)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    int maximum = 0;
    bool ok = fscanf(file, "P6 %d %d %d", width, height, &maximum) == 3 && maximum == 255 &&
              fgetc(file) != EOF;
    if (ok) {
        pixels->resize((size_t)*width * *height * 3);
        ok = fread(pixels->data(), 1, pixels->size(), file) == pixels->size();
    }
    fclose(file);
    return ok;
}

int writeBmp8(const char* in, const char* out)
{
    int width, height;
    std::vector<uint8_t> pixels;
    if (!readPpm(in, &width, &height, &pixels)) {
        fprintf(stderr, "render_art: cannot read %s as a binary PPM\n", in);
        return 1;
    }
    std::map<uint32_t, int> indexOf;
    for (size_t i = 0; i < pixels.size(); i += 3)
        indexOf[(uint32_t)pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]] = 0;
    if (indexOf.size() > 256) {
        fprintf(stderr, "render_art: %s has %zu colours\n", in, indexOf.size());
        return 1;
    }
    std::string palette;
    int next = 0;
    for (auto& entry : indexOf) {
        entry.second = next++;
        writeLittle(palette, entry.first, 4);   // blue, green, red, reserved
    }
    palette.resize(256 * 4, '\0');

    int stride = (width + 3) & ~3;
    std::string bits;
    for (int y = height - 1; y >= 0; --y) {   // bottom row first
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &pixels[((size_t)y * width + x) * 3];
            bits += (char)indexOf[(uint32_t)p[0] << 16 | p[1] << 8 | p[2]];
        }
        bits.append(stride - width, '\0');
    }

    std::string file = "BM";
    uint32_t offset = 14 + 40 + 256 * 4;
    writeLittle(file, offset + (uint32_t)bits.size(), 4);
    writeLittle(file, 0, 4);
    writeLittle(file, offset, 4);
    writeLittle(file, 40, 4);             // BITMAPINFOHEADER
    writeLittle(file, width, 4);
    writeLittle(file, height, 4);
    writeLittle(file, 1, 2);
    writeLittle(file, 8, 2);
    writeLittle(file, 0, 4);              // BI_RGB
    writeLittle(file, (uint32_t)bits.size(), 4);
    writeLittle(file, 2835, 4);           // 72 dots per inch
    writeLittle(file, 2835, 4);
    writeLittle(file, 256, 4);
    writeLittle(file, 0, 4);
    return writeFile(out, file + palette + bits) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "quads") == 0)
        return renderQuads(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (argc == 3 && strcmp(argv[1], "icon") == 0)
        return renderIcon(argv[2]);
    if (argc == 4 && strcmp(argv[1], "bmp8") == 0)
        return writeBmp8(argv[2], argv[3]);
    fprintf(stderr, "usage: render_art quads WIDTH HEIGHT OUT.ppm | icon OUT.ico | bmp8 IN.ppm OUT.bmp\n");
    return 2;
}
