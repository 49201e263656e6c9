#include "cli/asset_job.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "cli/progress.h"
#include "decimate/blocks.h"
#include "decimate/pm_asset.h"
#include "io/asset_io.h"
#include "io/mesh_formats.h"
#include "mesh/bounds.h"
#include "mesh/messages.h"

namespace
{

bool PlyHoldsAttributes(std::ifstream& file)
{
    std::string line;
    bool inVertex = false;
    while (std::getline(file, line) && line.rfind("end_header", 0) != 0)
    {
        if (line.rfind("element ", 0) == 0)
            inVertex = line.rfind("element vertex ", 0) == 0;
        else if (inVertex && line.rfind("property ", 0) == 0)
        {
            const std::string name = line.substr(line.find_last_of(' ') + 1);
            if (name != "x" && name != "y" && name != "z")
                return true;
        }
    }
    return false;
}

bool ObjHoldsAttributes(std::ifstream& file)
{
    std::string line;
    while (std::getline(file, line))
    {
        const std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos)
            continue;
        for (const char* key : {"vt", "vn", "usemtl"})
        {
            const std::size_t length = std::strlen(key);
            if (line.compare(at, length, key) == 0 && at + length < line.size() &&
                (line[at + length] == ' ' || line[at + length] == '\t'))
                return true;
        }
    }
    return false;
}

// The wedge of an engine corner: the asset's wedge, its face's material and part.
std::uint64_t GroupKey(std::uint32_t material, std::uint32_t part)
{
    return static_cast<std::uint64_t>(material) << 32 | part;
}

// The engine's wedges of the asset, one for each asset wedge, material and part that a corner
// names, numbered in the order of the corners; weights per float as the layout places them.
decimate::Wedges EngineWedges(const AssetMesh& asset, const AttributeWeights& weights,
                              double diagonal)
{
    const AssetLayout& layout = asset.tables.layout;
    const std::uint32_t stride = layout.Stride();
    decimate::Wedges wedges;
    wedges.stride = stride;
    wedges.weights.assign(stride, 0.0f);
    if (layout.normals)
    {
        wedges.normalOffset = 0;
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
        const std::uint32_t material =
            f < asset.faceMaterial.size() ? asset.faceMaterial[f] : NoIndex;
        const std::uint32_t part = f < asset.facePart.size() ? asset.facePart[f] : NoIndex;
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

}  // namespace

bool HoldsAttributes(const std::string& path)
{
    const auto format = FormatOfName(path);
    if (!format)
        return false;
    if (*format == MeshFormat::Gltf)
        return true;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    if (*format == MeshFormat::Ply)
        return PlyHoldsAttributes(file);
    if (*format == MeshFormat::Obj)
        return ObjHoldsAttributes(file);
    return false;
}

bool LoadAsset(const std::string& path, AssetMesh& asset)
{
    if (!ImportAsset(path, asset))
        return false;
    if (asset.triangles.empty())
    {
        Say("ERROR: Cannot read %s: it holds no faces\n", path.c_str());
        return false;
    }
    return true;
}

bool SimplifyAsset(const std::string& path, AssetMesh&& asset, unsigned target,
                   const QualityOptions& quality, unsigned threads, Progress& progress,
                   AssetRun& run)
{
    IndexedMesh mesh;
    mesh.positions = asset.positions;
    mesh.triangles = asset.triangles;
    std::string problem = decimate::Validate(mesh);
    run.diagonal = BoundsOf(mesh.positions).diagonal();
    const decimate::Wedges wedges = EngineWedges(asset, quality.attributeWeights, run.diagonal);
    if (problem.empty())
        problem = decimate::ValidateWedges(mesh, wedges);
    if (!problem.empty())
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    run.startFaces = mesh.triangles.size();
    run.startVertices = mesh.positions.size();
    run.engineWedges = wedges.vertex.size();

    decimate::Options options;
    options.targetFaces = target;
    options.keepBorders = quality.keepBorders;
    options.maxNormalChange = quality.maxNormalChange;
    if (quality.maxErrorAbs)
        options.maxError = *quality.maxErrorAbs;
    else if (quality.maxError)
        options.maxError = *quality.maxError * run.diagonal;
    options.progress = [&progress](std::size_t faces) { progress.update(faces); };
    options.record = run.keepRecords;
    options.wedges = &wedges;
    decimate::BlockOptions blocks;
    blocks.threads = threads;
    blocks.progress = [&progress](const decimate::BlockProgress& at)
    { progress.blocks(at.round, at.blocksDone, at.blocks, at.faces); };
    decimate::Result result = decimate::SimplifyInBlocks(std::move(mesh), options, blocks);
    run.stopReason = result.stopReason;
    run.errorReached = result.errorReached;
    run.collapses = result.positions.size() - result.liveVertices;
    // The level as every level of the progressive asset is written, so that refine gives the
    // same file at this level.
    run.output = decimate::AssetOfLevel(result, asset.tables, asset.faceMaterial, asset.facePart);
    if (run.keepRecords)
    {
        run.faceMaterial = std::move(asset.faceMaterial);
        run.facePart = std::move(asset.facePart);
        run.progressive = decimate::ProgressiveMesh(std::move(result), {});
    }
    asset = AssetMesh();
    return true;
}
