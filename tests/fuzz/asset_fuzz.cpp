// Any bytes as an asset file: the first byte picks the input's format (OBJ, PLY, glTF, GLB) and
// the format it is written in, the rest is the file. It is imported with its attributes and the
// asset checker must pass; then it is written and imported back, the checker must pass again,
// and what the written format holds must come back: the faces, and where the vertices keep their
// order (OBJ, PLY) the positions, triangles and every corner's normal, texture coordinates and
// colour bit for bit.
//
// tests/fuzz/asset.flags closes standard error, where the importer warns; replay a finding to
// see the failed check's message.

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "io/asset_io.h"

namespace
{

constexpr std::array<const char*, 4> Extensions{"obj", "ply", "gltf", "glb"};

std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    const std::string path = (FuzzScratch::Path() / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) ||
        std::fclose(file) != 0)
        FuzzFailure("start", "cannot write " + path);
    return path;
}

void ExpectChecked(const AssetMesh& mesh, const std::string& after)
{
    if (std::string violation = CheckAssetMesh(mesh); !violation.empty())
        FuzzFailure(after, violation);
}

bool SameBits(const float* a, const float* b, std::uint32_t count)
{
    for (std::uint32_t k = 0; k < count; ++k)
        if (std::bit_cast<std::uint32_t>(a[k]) != std::bit_cast<std::uint32_t>(b[k]))
            return false;
    return true;
}

// What an OBJ or PLY file holds of the mesh comes back as it was.
void ExpectSameVertices(const AssetMesh& written, const AssetMesh& read, bool colours,
                        const std::string& after)
{
    if (read.positions.size() != written.positions.size() || read.triangles != written.triangles)
        FuzzFailure(after, "the vertices or triangles differ");
    for (std::size_t v = 0; v < written.positions.size(); ++v)
        if (!SameBits(&written.positions[v].x, &read.positions[v].x, 1) ||
            !SameBits(&written.positions[v].y, &read.positions[v].y, 1) ||
            !SameBits(&written.positions[v].z, &read.positions[v].z, 1))
            FuzzFailure(after, "position " + std::to_string(v) + " differs");
    const AssetLayout& a = written.tables.layout;
    const AssetLayout& b = read.tables.layout;
    const bool sameOrigin = written.tables.texCoordOrigin == read.tables.texCoordOrigin;
    for (std::size_t f = 0; f < written.triangles.size(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            const float* va = written.Values(written.corners[f][k]);
            const float* vb = read.Values(read.corners[f][k]);
            const bool normals = !a.normals || (b.normals && SameBits(va, vb, 3));
            const bool uv = a.texCoordSets == 0 || !sameOrigin ||
                            (b.texCoordSets > 0 &&
                             SameBits(va + a.TexCoordOffset(0), vb + b.TexCoordOffset(0), 2));
            const bool colour = !colours || !a.colours ||
                                (b.colours && SameBits(va + a.ColourOffset(), vb + b.ColourOffset(),
                                                       a.colourAlpha ? 4 : 3));
            if (!normals || !uv || !colour)
                FuzzFailure(after, "corner " + std::to_string(k) + " of face " + std::to_string(f) +
                                       " has other values");
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string input = Extensions[data[0] % 4];
    const std::string output = Extensions[data[0] / 4 % 4];
    const std::string path = WriteInput("input." + input, data + 1, size - 1);
    AssetMesh mesh;
    if (!ImportAsset(path, mesh))
        return 0;
    ExpectChecked(mesh, "importing");

    const std::string copyPath = (FuzzScratch::Path() / "copy.").string() + output;
    const std::string after = "writing as " + output + " and importing";
    if (!WriteAssetFile(copyPath, mesh))
        FuzzFailure("importing", "the asset cannot be written as " + output);
    AssetMesh copy;
    if (!ImportAsset(copyPath, copy))
        FuzzFailure(after, "the file cannot be imported");
    ExpectChecked(copy, after);
    if (copy.triangles.size() != mesh.triangles.size())
        FuzzFailure(after, std::to_string(mesh.triangles.size()) + " faces written, " +
                               std::to_string(copy.triangles.size()) + " imported");
    // glTF writes each primitive's vertices together, which may number them otherwise, and
    // moves them back through the node transforms.
    if (output == "obj" || output == "ply")
        ExpectSameVertices(mesh, copy, output == "ply", after);
    return 0;
}
