#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decimate/blocks.h"
#include "decimate/decimate.h"
#include "decimate/progressive.h"
#include "io/asset_mesh.h"

// The pipeline engine on an asset: its corners' attributes go in as wedges, so that texture
// coordinates, normals, colours and materials come through with their seams closed. The
// command line and the Python package both run an asset through here, so they give the same
// bytes.
namespace decimate
{

// The weights of the attributes in the error: a difference of 1 in a unit normal's component, a
// texture coordinate or a colour channel (linear, 0 to 1) across a face costs as much as that
// share of the input's bounding-box diagonal off the face's plane. A default-made struct holds
// the defaults, which are measured (bench/attributes.sh, README "Simplifying assets"): at
// meshoptimizer's scale of about 1 the attributes outweigh the planes and the shape goes
// (Hausdorff 4-5x gltfpack's). Normals weigh least, since they vary most over the curved
// regions that the planes already hold: above 0.02 they cost the shape, below 0.005 the
// shading. Texture coordinates and colours, which the planes know nothing of, weigh ten times
// as much; the image error hardly moves from 0.01 to 0.3, and colours at 1 cost the shape again.
struct AttributeWeights
{
    double normal = 0.01;
    double uv = 0.1;
    double color = 0.1;
};

// The defaults, for help texts and reports.
inline constexpr AttributeWeights DefaultAttributeWeights{};

struct AssetSimplifyOptions
{
    std::uint32_t targetFaces = 0;
    std::optional<double> maxError;     // relative to the input's bounding-box diagonal
    std::optional<double> maxErrorAbs;  // in the input's units; wins over maxError
    bool keepBorders = false;
    double maxNormalChange = 90.0;  // degrees
    AttributeWeights weights;
    unsigned threads = 0;  // 0: one per core; the result is the same for every count
    // Keep the records, for a progressive asset.
    bool record = false;
    // Called after every collapse with the faces left, and after every block of a run in blocks.
    std::function<void(std::size_t)> progress;
    std::function<void(const BlockProgress&)> blockProgress;
};

// What a run on an asset gives: the simplified asset and the figures of a report.
struct AssetRun
{
    AssetMesh output;
    std::size_t startFaces = 0;
    std::size_t startVertices = 0;
    std::size_t collapses = 0;
    std::size_t engineWedges = 0;  // wedges after the split by material and part
    // Faces of skinned or morphed parts, which pass through as they are (PassedThroughParts).
    std::size_t keptFaces = 0;
    StopReason stopReason = StopReason::NoCollapseLeft;
    double errorReached = 0.0;  // in the input's units
    double diagonal = 0.0;
    // With options.record: the run's progressive mesh at its coarsest level, and each input
    // face's material and part; the output's tables are the input's.
    ProgressiveMesh progressive;
    std::vector<std::uint32_t> faceMaterial;
    std::vector<std::uint32_t> facePart;
};

// The engine's wedges of the asset, one for each asset wedge, material and part that a corner
// names, numbered in the order of the corners, so that faces of different materials or parts
// never share one and their border stays closed; weights per float as the layout places them,
// times the diagonal.
Wedges EngineWedges(const AssetMesh& asset, const AttributeWeights& weights, double diagonal);

// Simplifies the asset (taken over) to the target with its attributes weighed as the options
// say, and keeps the result in run.output: the live faces in input order with their materials
// and parts, the live vertices in input order and the wedges numbered in the order the faces
// first name them (wedges of one vertex left with equal values are one), the tables as given
// (decimate::AssetOfLevel). A large asset runs in blocks on options.threads threads, as a
// geometry run does. The vertices of skinned and morphed parts are locked, so those parts come
// through as they were. Prints one "ERROR: <what>: <problem>" line and returns false when the
// asset cannot be simplified (a face naming a vertex twice or none, a value that is not finite,
// a target below the faces of those parts when no error bound is given).
bool SimplifyAssetMesh(AssetMesh&& asset, const AssetSimplifyOptions& options,
                       const std::string& what, AssetRun& run);

}  // namespace decimate
