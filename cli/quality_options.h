#pragma once

#include <optional>
#include <string>

#include "decimate/asset_simplify.h"
#include "io/load_mesh.h"
#include "simplify/collapse_rules.h"

// The weights of the attributes in the pipeline engine's error (--attribute-weights), with
// their defaults, as the core keeps them.
using AttributeWeights = decimate::AttributeWeights;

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
