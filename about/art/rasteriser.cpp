// The frame in software: corners projected to the screen, triangles filled sample by sample.
#include "about/art/rasteriser.h"

#include <math.h>

#include <algorithm>

namespace {

// Turns a frame plan into pixels in two stages that share a Raster. drawFrame clears it, projects
// each quad's corners to sample coordinates and fills two triangles per quad, updating colour,
// depth and coverage together. downsample then averages blocks of samples into bytes and flips the
// rows, because the raster runs bottom up and pictures run top down.
double clamp01(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

struct ScreenVertex {
    double x, y, depth, inverseW;
    double colour[4];
};

// One triangle with perspective-correct colours, GL_LESS depth test and blending
// source * alpha + destination (the surface has no alpha planes, so destination alpha is 1).
void drawTriangle(Raster& raster, const ScreenVertex& a, const ScreenVertex& b,
                  const ScreenVertex& c)
{
    // Twice the signed area. Dividing the weights by it cancels the sign, so both windings are
    // filled.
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
            // Samples on an edge count as inside, so one on a quad's diagonal can pass in both
            // triangles; the strict depth test rejects the second when the depths are equal.
            if (wa < 0 || wb < 0 || wc < 0)
                continue;
            double depth = wa * a.depth + wb * b.depth + wc * c.depth;
            size_t at = (size_t)y * raster.width + x;
            // Depth limits are applied per sample, which cuts off whatever lies beyond the far
            // plane.
            if (depth < 0 || depth > 1 || !(depth < raster.depth[at]))
                continue;
            raster.depth[at] = depth;
            raster.covered[at] = true;
            // Depth is linear on the screen but colour is not, so colours are weighted by 1/w.
            // Midway between corners with w 2 and 4, the shares are 0.25 and 0.125, giving the
            // nearer corner two thirds.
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

}  // namespace

// On false the raster keeps whatever quads were drawn before the failing one.
bool drawFrame(const FramePlan& plan, int width, int height, const GlMatrix& view, Raster* raster)
{
    *raster = {width, height, std::vector<double>((size_t)width * height * 3, 0.0),
               std::vector<double>((size_t)width * height, 1.0),
               std::vector<bool>((size_t)width * height, false)};
    GlMatrix projection = perspectiveMatrix(35.0, (double)width / height, 1.0, 8.0);
    GlMatrix modelView = view;
    for (const QuadPlan& quad : plan.quads) {
        // Rotations accumulate, so the third quad is turned by the sum of the first three; the
        // order of the quads matters.
        modelView = multiply(modelView, rotationAboutZ(quad.rotation));
        GlMatrix toClip = multiply(projection, modelView);
        ScreenVertex corners[4];
        for (int v = 0; v < 4; ++v) {
            const Vertex& vertex = quad.vertices[v];
            ClipPoint clip = transformPoint(toClip, vertex.x, vertex.y, vertex.z);
            // Triangles are not clipped against the near plane at 1.0, so a corner at or before it
            // ends the drawing before the division by w.
            if (clip.w <= 1.0)
                return false;
            ScreenVertex& s = corners[v];
            // Maps -1..1 onto 0..width: a corner at 0 lands at sample 64 of 128.
            s.x = (clip.x / clip.w + 1) / 2 * width;
            s.y = (clip.y / clip.w + 1) / 2 * height;
            s.depth = (clip.z / clip.w + 1) / 2;
            s.inverseW = 1 / clip.w;
            const Colour& colour = vertex.colour;
            double rgba[4] = {colour.red, colour.green, colour.blue, colour.alpha};
            for (int k = 0; k < 4; ++k)
                s.colour[k] = clamp01(rgba[k]);
        }
        // Split along the green-yellow diagonal, as Mesa splits a GL_QUADS quad.
        drawTriangle(*raster, corners[0], corners[1], corners[3]);
        drawTriangle(*raster, corners[1], corners[2], corners[3]);
    }
    return true;
}

// Samples beyond the last whole block are dropped: 10 across at factor 4 give 2 pixels.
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
            // Samples are already clamped to 0..1, so the mean fits a byte: 8 full samples of 16
            // give 127.5, rounded to 128.
            for (int k = 0; k < 3; ++k)
                pixels[out * 3 + k] = (uint8_t)lround(sum[k] / (factor * factor) * 255);
            if (coverage)
                (*coverage)[out] = hits / (factor * factor);
        }
    }
    return pixels;
}
