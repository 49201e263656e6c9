#pragma once

#include <optional>
#include <string>

#include "io/load_mesh.h"
#include "simplify/collapse_rules.h"

// The weights of the attributes in the pipeline engine's error (--attribute-weights): a
// difference of 1 in a unit normal's component, a texture coordinate or a colour channel
// (linear, 0 to 1) across a face costs as much as that share of the input's bounding-box
// diagonal off the face's plane. The defaults are measured (bench/attributes.sh, README
// "Simplifying assets"): at meshoptimizer's scale of about 1 the attributes outweigh the planes
// and the shape goes (Hausdorff 4-5x gltfpack's). Normals weigh least, since they vary most
// over the curved regions that the planes already hold: above 0.02 they cost the shape, below
// 0.005 the shading. Texture coordinates and colours, which the planes know nothing of, weigh
// ten times as much; the image error hardly moves from 0.01 to 0.3, and colours at 1 cost the
// shape again.
struct AttributeWeights
{
    double normal = 0.01;
    double uv = 0.1;
    double color = 0.1;
};

// Reads "normal=W,uv=W,color=W" (any of them, in any order) into the weights; "" when it
// could, else the message naming the item it could not read.
std::string ParseAttributeWeights(const std::string& text, AttributeWeights& weights);

// The quality options of simplify and lods as the command line gives them. None is on by
// default, and then the collapses are exactly the viewer's.
struct QualityOptions
{
    bool keepBorders = false;
    bool noFlips = false;
    double maxNormalChange = 90.0;  // degrees
    bool accumulateQuadrics = false;
    std::optional<double> maxError;     // relative to the input's bounding-box diagonal
    std::optional<double> maxErrorAbs;  // in the input's units
    // The pipeline engine on an asset: how it weighs the attributes, or whether it drops them
    // and simplifies the geometry alone.
    AttributeWeights attributeWeights;
    bool ignoreAttributes = false;

    bool limitsError() const { return maxError.has_value() || maxErrorAbs.has_value(); }

    // The options in the model frame that the normalisation moved the mesh to, whose
    // bounding-box diagonal is size.
    CollapseOptions InModelFrame(const Normalisation& normalisation, float size) const;
};

// "target", "error limit" or "no collapse left", as the reports write it.
const char* StopReasonName(StopReason reason);
