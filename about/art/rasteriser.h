// A software rasteriser for one frame plan, drawn the way the scene draws it: the same
// projection, the camera given, the quads' accumulated rotations, GL_LESS depth test and
// alpha-weighted additive blending. Platform-free.
#pragma once

#include <stdint.h>

#include <vector>

#include "frames/frame_model.h"
#include "harness/gl_matrix.h"

struct Raster {
    int width, height;
    std::vector<double> rgb;     // linear 0..1, three per sample, bottom row first
    std::vector<double> depth;   // cleared to 1
    std::vector<bool> covered;   // touched by any quad
};

// Draws the plan on black at width x height samples, seen through `view` (the camera).
// False when a corner lies before the near plane, which the art never shows.
bool drawFrame(const FramePlan& plan, int width, int height, const GlMatrix& view, Raster* raster);

// Averages factor x factor samples per pixel into 8-bit RGB, top row first; *coverage,
// unless null, gets each pixel's share of samples that any quad touched.
std::vector<uint8_t> downsample(const Raster& raster, int factor, std::vector<double>* coverage);
