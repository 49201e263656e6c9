/*
 * Turns a mesh with per-wedge attributes into one binary little-endian PLY, built whole in memory
 * and then written through a single call. Wedges are first sorted by vertex, which fixes the
 * number that each gets as a PLY vertex. The layout and the colour check then decide which
 * properties the header declares, and the vertex and face loops append exactly those, in the same
 * order. Any texture images go out before the PLY, since the header needs their names.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "io/asset_writers.h"
#include "io/atomic_file.h"

namespace
{

// Rounds to the nearest code, halves upwards: 0.5 gives 127.5, so 128. Values outside 0 to 1 are
// clamped first.
std::uint8_t AlphaByte(float alpha)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
}

// 8-bit colours when the input held them so, or when every value is one of the 256 linear
// values of an sRGB code (a PLY colour that went through glTF comes back as bytes).
bool ColoursAsBytes(const AssetMesh& mesh)
{
    const AssetLayout& layout = mesh.tables.layout;
    if (mesh.tables.colourSource == ColourSource::Srgb8)
        return true;
    for (std::uint32_t w = 0; w < mesh.WedgeCount(); ++w)
    {
        // One failing wedge makes the whole file float. Alpha is linear, so it is tested by a
        // round trip: 0.5 becomes 128 / 255, which differs, and bytes would lose it.
        const float* colour = mesh.Values(w) + layout.ColourOffset();
        if (!std::all_of(colour, colour + 3, IsSrgbByteValue) ||
            AlphaByte(colour[3]) / 255.0f != colour[3])
            return false;
    }
    return true;
}

}  // namespace

bool WriteAssetPly(const std::string& path, const AssetMesh& mesh)
{
    const AssetTables& tables = mesh.tables;
    const AssetLayout& layout = tables.layout;
    const std::uint32_t stride = layout.Stride();
    // One PLY vertex per wedge, by vertex and then wedge, so that the welded vertices of the
    // file come back in their order; a vertex of no triangle keeps its place with plain values.
    std::vector<std::uint32_t> order(mesh.WedgeCount());
    for (std::uint32_t w = 0; w < order.size(); ++w) order[w] = w;
    std::stable_sort(order.begin(), order.end(),
                     [&mesh](std::uint32_t a, std::uint32_t b)
                     { return mesh.wedgeVertex[a] < mesh.wedgeVertex[b]; });
    std::vector<std::uint32_t> plyNumber(mesh.WedgeCount());
    std::vector<std::int64_t> written;  // per PLY vertex: its wedge, or -1 - vertex for none
    std::size_t next = 0;
    // With wedgeVertex {2, 0, 2} and three positions, order is {1, 0, 2} and written becomes {1,
    // -2, 0, 2}: vertex 1 has no wedge, and wedge 0 gets PLY number 2.
    for (std::uint32_t v = 0; v < mesh.positions.size(); ++v)
    {
        // The offset of -1 keeps vertex 0 (-1) distinct from wedge 0.
        if (next == order.size() || mesh.wedgeVertex[order[next]] != v)
            written.push_back(-1 - std::int64_t{v});
        for (; next < order.size() && mesh.wedgeVertex[order[next]] == v; ++next)
        {
            // Must precede the push: the size before it is the index the wedge is about to take.
            plyNumber[order[next]] = static_cast<std::uint32_t>(written.size());
            written.push_back(order[next]);
        }
    }
    const bool bytesColour = layout.colours && ColoursAsBytes(mesh);
    const std::string colourType = bytesColour ? "uchar" : "float";
    std::string header = "ply\nformat binary_little_endian 1.0\ncomment meshlod\n";
    // Texture files, when every material has one: a face's texnumber names its material.
    const bool textured =
        !tables.materials.empty() &&
        std::all_of(tables.materials.begin(), tables.materials.end(),
                    [](const AssetMaterial& m) { return m.baseColourImage != NoIndex; });
    std::vector<std::string> references;
    if (textured && !WriteImageFiles(path, tables, references))
        return false;
    // One line per material, even where two share an image, so that a material index is also the
    // position of its TextureFile line.
    for (std::size_t m = 0; textured && m < tables.materials.size(); ++m)
        header += "comment TextureFile " + references[tables.materials[m].baseColourImage] + "\n";
    header += "element vertex " + std::to_string(written.size()) +
              "\nproperty float x\nproperty float y\nproperty float z\n";
    if (layout.normals)
        header += "property float nx\nproperty float ny\nproperty float nz\n";
    // Only the first texture coordinate set is written.
    if (layout.texCoordSets > 0)
        header += "property float s\nproperty float t\n";
    for (const char* channel : {"red", "green", "blue", "alpha"})
    {
        if (layout.colours && (layout.colourAlpha || channel != std::string_view("alpha")))
            header += "property " + colourType + " " + channel + "\n";
    }
    header += "element face " + std::to_string(mesh.triangles.size()) +
              "\nproperty list uchar int vertex_indices\n";
    if (textured && tables.materials.size() > 1)
        header += "property int texnumber\n";
    header += "end_header\n";

    std::string bytes = header;
    // White and opaque, so that a vertex without wedges does not show as black.
    const std::vector<float> plain = [&layout, stride]
    {
        std::vector<float> values(stride, 0.0f);
        if (layout.colours)
            std::fill_n(values.begin() + layout.ColourOffset(), 4, 1.0f);
        return values;
    }();
    // Binary records have no separators: each condition here must match the header's, or every
    // later value is read from the wrong place.
    for (const std::int64_t item : written)
    {
        const std::uint32_t v =
            item >= 0 ? mesh.wedgeVertex[item] : static_cast<std::uint32_t>(-1 - item);
        const float* values =
            item >= 0 ? mesh.Values(static_cast<std::uint32_t>(item)) : plain.data();
        const Vec3& p = mesh.positions[v];
        for (const float c : {p.x, p.y, p.z}) PutLittle(bytes, c);
        if (layout.normals)
            for (int k = 0; k < 3; ++k) PutLittle(bytes, values[k]);
        if (layout.texCoordSets > 0)
        {
            const float* uv = values + layout.TexCoordOffset(0);
            PutLittle(bytes, uv[0]);
            PutLittle(bytes, TexCoordV(tables, TexCoordOrigin::BottomLeft, uv[1]));
        }
        for (int k = 0; layout.colours && k < (layout.colourAlpha ? 4 : 3); ++k)
        {
            const float c = values[layout.ColourOffset() + k];
            // Colour goes back through the sRGB curve, alpha is only scaled.
            if (bytesColour)
                bytes.push_back(static_cast<char>(k == 3 ? AlphaByte(c) : SrgbByte(c)));
            else
                PutLittle(bytes, c);
        }
    }
    for (std::size_t f = 0; f < mesh.triangles.size(); ++f)
    {
        bytes.push_back(3);
        for (const std::uint32_t w : mesh.corners[f])
            PutLittle(bytes, static_cast<std::int32_t>(plyNumber[w]));
        // Same condition as the header's texnumber. A face without a material gets 0, the first
        // one.
        if (textured && tables.materials.size() > 1)
            PutLittle(bytes, static_cast<std::int32_t>(
                                 mesh.faceMaterial[f] == NoIndex ? 0 : mesh.faceMaterial[f]));
    }
    // A short write makes the callback return false.
    return WriteFileAtomically(
        path, [&bytes](std::FILE* file)
        { return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); });
}
