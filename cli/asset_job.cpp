/*
 * Scans a file for vertex attributes beyond position, and loads and simplifies meshes that keep
 * them. The scan stops at the first attribute found and fills no mesh. Loading fills an AssetMesh
 * that simplification then consumes, so whatever a caller needs from it must be read before that
 * call.
 */
#include "cli/asset_job.h"

#include <cstring>
#include <fstream>

#include "cli/progress.h"
#include "io/asset_io.h"
#include "io/mesh_formats.h"
#include "mesh/messages.h"

namespace
{

// Reads header lines up to "end_header". The flag is reset at each "element" line, so the index
// list of a face element is not mistaken for a vertex attribute. "property float nx" yields the
// name "nx", which answers true.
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
        // The blank required after the key keeps longer words apart: "vt 0 1" matches, "vtx 0 1"
        // does not.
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

}  // namespace

bool HoldsAttributes(const std::string& path)
{
    const auto format = FormatOfName(path);
    if (!format)
        return false;
    // Answered from the name, without opening the file.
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
    // A successful import may still hold no triangles, which leaves nothing to simplify.
    if (asset.triangles.empty())
    {
        Say("ERROR: Cannot read %s: it holds no faces\n", path.c_str());
        return false;
    }
    return true;
}

bool SimplifyAsset(const std::string& path, AssetMesh&& asset, unsigned target,
                   const QualityOptions& quality, unsigned threads, bool keepRecords,
                   Progress& progress, decimate::AssetRun& run)
{
    decimate::AssetSimplifyOptions options;
    options.targetFaces = target;
    options.maxError = quality.maxError;
    options.maxErrorAbs = quality.maxErrorAbs;
    options.keepBorders = quality.keepBorders;
    options.maxNormalChange = quality.maxNormalChange;
    options.weights = quality.attributeWeights;
    options.threads = threads;
    options.record = keepRecords;
    // Both callbacks hold a reference to progress, which must outlive the run.
    options.progress = [&progress](std::size_t faces) { progress.update(faces); };
    options.blockProgress = [&progress](const decimate::BlockProgress& at)
    { progress.blocks(at.round, at.blocksDone, at.blocks, at.faces); };
    return decimate::SimplifyAssetMesh(std::move(asset), options, "Cannot simplify " + path, run);
}
