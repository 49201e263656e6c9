/*
 * Runs the simplification engine on an asset by turning its per-corner attributes into wedges,
 * locking the parts that must stay as they are, and packing the result back into an asset. The
 * wedges are built and checked first, then the locks and the target, and only then does the mesh
 * go to the block engine. Sizes and the diagonal are taken before that step, because the mesh is
 * moved into it. A refused run returns before the caller's asset is changed.
 */
#include "decimate/asset_simplify.h"

#include <algorithm>
#include <unordered_map>

#include "decimate/pm_asset.h"
#include "io/asset_io.h"
#include "mesh/bounds.h"
#include "mesh/messages.h"

namespace decimate
{

namespace
{

// The wedge of an engine corner: the asset's wedge, its face's material and part.
std::uint64_t GroupKey(std::uint32_t material, std::uint32_t part)
{
    // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
    // Material 2 and part 5 give 2 * 2^32 + 5, so no two pairs share a key.
    return static_cast<std::uint64_t>(material) << 32 | part;
}

}  // namespace

Wedges EngineWedges(const AssetMesh& asset, const AttributeWeights& weights, double diagonal)
{
    const AssetLayout& layout = asset.tables.layout;
    const std::uint32_t stride = layout.Stride();
    Wedges wedges;
    wedges.stride = stride;
    // Floats start at weight 0, so one that no attribute below covers costs nothing in the error.
    wedges.weights.assign(stride, 0.0f);
    if (layout.normals)
    {
        wedges.normalOffset = 0;
        // With a diagonal of 50, the default normal weight 0.01 becomes 0.5.
        std::fill_n(wedges.weights.begin(), 3, static_cast<float>(weights.normal * diagonal));
    }
    for (std::uint32_t set = 0; set < layout.texCoordSets; ++set)
        std::fill_n(wedges.weights.begin() + layout.TexCoordOffset(set), 2,
                    static_cast<float>(weights.uv * diagonal));
    if (layout.colours)
        std::fill_n(wedges.weights.begin() + layout.ColourOffset(), 4,
                    static_cast<float>(weights.color * diagonal));
    std::unordered_map<std::uint64_t, std::uint32_t> groups;
    std::vector<std::uint32_t> groupOf(asset.triangles.size());
    for (std::size_t f = 0; f < asset.triangles.size(); ++f)
    {
        // A face beyond the end of the list gets NoIndex, so faces without a material group
        // together.
        const std::uint32_t material =
            f < asset.faceMaterial.size() ? asset.faceMaterial[f] : NoIndex;
        const std::uint32_t part = f < asset.facePart.size() ? asset.facePart[f] : NoIndex;
        // A new pair takes the number of groups found so far, which makes group numbers dense from
        // 0.
        groupOf[f] = groups.try_emplace(GroupKey(material, part), groups.size()).first->second;
    }
    const std::uint64_t groupCount = std::max<std::uint64_t>(groups.size(), 1);
    std::unordered_map<std::uint64_t, std::uint32_t> number;
    wedges.corners.resize(asset.triangles.size());
    for (std::size_t f = 0; f < asset.triangles.size(); ++f)
    {
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t w = asset.corners[f][k];
            // The group number is below groupCount, so the key is unique: with 3 groups, wedge 5
            // in group 2 gives 17 and wedge 6 in group 0 gives 18. The product is 64-bit.
            const auto [at, added] = number.try_emplace(
                w * groupCount + groupOf[f], static_cast<std::uint32_t>(wedges.vertex.size()));
            if (added)
            {
                wedges.vertex.push_back(asset.wedgeVertex[w]);
                const float* values = asset.Values(w);
                wedges.values.insert(wedges.values.end(), values, values + stride);
            }
            wedges.corners[f][k] = at->second;
        }
    }
    return wedges;
}

bool SimplifyAssetMesh(AssetMesh&& asset, const AssetSimplifyOptions& options,
                       const std::string& what, AssetRun& run)
{
    IndexedMesh mesh;
    mesh.positions = asset.positions;
    mesh.triangles = asset.triangles;
    std::string problem = Validate(mesh);
    run.diagonal = BoundsOf(mesh.positions).diagonal();
    const Wedges wedges = EngineWedges(asset, options.weights, run.diagonal);
    if (problem.empty())
        problem = ValidateWedges(mesh, wedges);
    if (!problem.empty())
    {
        Say("ERROR: %s: %s\n", what.c_str(), problem.c_str());
        return false;
    }
    run.startFaces = mesh.triangles.size();
    run.startVertices = mesh.positions.size();
    run.engineWedges = wedges.vertex.size();

    // Skinned and morphed parts pass through: their vertices are locked, so their faces stay
    // as they are, and a target only they stand in the way of is refused.
    std::vector<std::uint8_t> locked;
    const std::vector<std::uint8_t> passed = PassedThroughParts(asset.tables);
    if (std::find(passed.begin(), passed.end(), 1) != passed.end())
    {
        locked.assign(mesh.positions.size(), 0);
        for (std::size_t f = 0; f < mesh.triangles.size(); ++f)
        {
            const std::uint32_t part = f < asset.facePart.size() ? asset.facePart[f] : NoIndex;
            if (part == NoIndex || part >= passed.size() || !passed[part])
                continue;
            ++run.keptFaces;
            // Vertices shared with a neighbouring part are locked too, so the seam between them
            // holds.
            for (const std::uint32_t v : mesh.triangles[f]) locked[v] = 1;
        }
    }
    // With an error bound the run goes ahead, since it may end above the target anyway.
    if (run.keptFaces > options.targetFaces && !options.maxError && !options.maxErrorAbs)
    {
        Say("ERROR: %s: %zu of its faces are skinned or morphed, which are kept as they are: "
            "more than the %u asked for\n",
            what.c_str(), run.keptFaces, options.targetFaces);
        return false;
    }

    Options engine;
    engine.targetFaces = options.targetFaces;
    engine.keepBorders = options.keepBorders;
    engine.maxNormalChange = options.maxNormalChange;
    // The engine takes its bound in the input's units: a relative 0.01 on a diagonal of 50 becomes
    // 0.5.
    if (options.maxErrorAbs)
        engine.maxError = *options.maxErrorAbs;
    else if (options.maxError)
        engine.maxError = *options.maxError * run.diagonal;
    engine.progress = options.progress;
    engine.record = options.record;
    // The engine keeps a pointer, so wedges must outlive the call below.
    engine.wedges = &wedges;
    engine.locked = std::move(locked);
    BlockOptions blocks;
    blocks.threads = options.threads;
    blocks.progress = options.blockProgress;
    Result result = SimplifyInBlocks(std::move(mesh), engine, blocks);
    run.stopReason = result.stopReason;
    run.errorReached = result.errorReached;
    // Removed vertices keep their slots in positions: 1000 slots with 400 live vertices mean 600
    // collapses.
    run.collapses = result.positions.size() - result.liveVertices;
    // The level as every level of the progressive asset is written, so that refine gives the
    // same file at this level.
    run.output = AssetOfLevel(result, asset.tables, asset.faceMaterial, asset.facePart);
    if (options.record)
    {
        // These moves must follow AssetOfLevel, which reads both lists and the result.
        run.faceMaterial = std::move(asset.faceMaterial);
        run.facePart = std::move(asset.facePart);
        run.progressive = ProgressiveMesh(std::move(result), {});
    }
    asset = AssetMesh();
    return true;
}

}  // namespace decimate
