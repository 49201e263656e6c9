#pragma once

#include <string>
#include <vector>

#include "scene.h"

// What the attribute benchmark measures of a simplified scene against its original.
struct Measures
{
    std::size_t faces = 0;
    double imageError = 0.0;      // mean absolute difference of the renders, 8-bit units
    double hausdorff = 0.0;       // symmetric, relative to the original's diagonal
    double meanDistance = 0.0;    // mean of both directions, relative to the diagonal
    double normalDegrees = -1.0;  // mean angle between the normals at sampled points; < 0: none
    double colourError = -1.0;    // mean albedo difference (texture x material x vertex colour),
                                  // 8-bit sRGB units; < 0: the original has no colour at all
    double uvStretch = -1.0;      // L2 stretch of the texture over the original's; < 0: no UVs
    std::size_t uvFlipped = 0;    // textured faces whose UV triangle turned over
    std::size_t openEdges = 0;    // edges with one face once positions are welded
};

// Renders the scene from the benchmark's six views (fitted to `frame`, the original) into one
// strip of six square images side by side, each `size` pixels wide.
Image RenderViews(const Scene& scene, const Scene& frame, int size);

// Everything above, with `samples` points drawn on each surface.
Measures Measure(const Scene& original, const Scene& simplified, const Image& originalViews,
                 const Image& simplifiedViews, std::size_t samples);

// Edges with exactly one face once equal positions are one vertex.
std::size_t OpenEdges(const Scene& scene);
