/*
 * Turns a triangle soup into an indexed mesh in two welding passes, checks such a mesh, and
 * converts between 8-bit sRGB codes and linear floats. BuildAssetMesh first maps positions to
 * vertices, then maps each corner's vertex and attribute values to a wedge, so the second pass
 * depends on the vertex numbers of the first. CheckAssetMesh reuses the same wedge key to find
 * duplicates, which keeps its idea of equality the same as the builder's. The colour functions
 * share one table, built on first use.
 */
#include "io/asset_mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace
{

// The bits of a position, with -0 as 0: the geometry import welds those two as well.
std::array<std::uint32_t, 3> PositionBits(const Vec3& p)
{
    // Both zeros compare equal to 0.0f and so give the same bits. A NaN fails that comparison and
    // keeps its own bits, so the key still compares equal to itself in the map.
    const auto bits = [](float c) { return std::bit_cast<std::uint32_t>(c == 0.0f ? 0.0f : c); };
    return {bits(p.x), bits(p.y), bits(p.z)};
}

struct BitsHash
{
    std::size_t operator()(const std::array<std::uint32_t, 3>& b) const
    {
        const std::uint64_t h = b[0] * 0x9E3779B97F4A7C15ull ^ b[1] * 0xC2B2AE3D27D4EB4Full ^
                                b[2] * 0x165667B19E3779F9ull;
        // Folds the high bits, where the multiplications mix best, into the low ones.
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// A wedge's key: its vertex and the bits of its values, compared exactly.
struct WedgeKey
{
    std::uint32_t vertex;
    const float* values;
    std::uint32_t stride;
    bool operator==(const WedgeKey& other) const
    {
        // No values at all (stride 0) may come with no array to point into.
        return vertex == other.vertex &&
               (stride == 0 || std::memcmp(values, other.values, stride * sizeof(float)) == 0);
    }
};

// Hashes the same bits that WedgeKey's equality compares, so equal keys hash alike. Unlike in
// positions, 0 and -0 among the values make different keys.
struct WedgeHash
{
    std::size_t operator()(const WedgeKey& key) const
    {
        std::uint64_t h = key.vertex * 0x9E3779B97F4A7C15ull;
        for (std::uint32_t k = 0; k < key.stride; ++k)
            h = (h ^ std::bit_cast<std::uint32_t>(key.values[k])) * 0x100000001B3ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

// The 256 linear values of the 8-bit sRGB codes, rising.
const std::array<float, 256>& SrgbTable()
{
    static const std::array<float, 256> table = []
    {
        std::array<float, 256> values{};
        for (int code = 0; code < 256; ++code)
        {
            // Worked out in double and rounded to float once. Code 10 gives 0.0392 and takes the
            // linear branch (about 0.00304); code 11 gives 0.0431 and takes the power branch.
            const double c = code / 255.0;
            values[code] =
                static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return values;
    }();
    return table;
}

}  // namespace

float SrgbToLinear(std::uint8_t code)
{
    return SrgbTable()[code];
}

std::uint8_t SrgbByte(float linear)
{
    const auto& table = SrgbTable();
    // Written as a negation so that NaN ends here too, along with zero and negative values. What
    // passes is above the first entry, so the search below cannot return begin() and above - 1 is
    // valid.
    if (!(linear > table[0]))
        return 0;
    const auto above = std::lower_bound(table.begin(), table.end(), linear);
    if (above == table.end())
        return 255;
    const auto below = above - 1;
    // An exact table value is found as above with distance 0, so it returns its own code. Between
    // codes 0 and 1 (0 and about 0.000304), 0.0001 gives 0 and 0.0002 gives 1.
    const auto nearest = linear - *below <= *above - linear ? below : above;
    return static_cast<std::uint8_t>(nearest - table.begin());
}

bool IsSrgbByteValue(float linear)
{
    // The comparison is exact, with no tolerance: 0.5 lies between the values of codes 187 and 188
    // and gives false.
    return std::isfinite(linear) && SrgbToLinear(SrgbByte(linear)) == linear;
}

std::size_t BuildAssetMesh(const MeshSoup& soup, AssetSoup&& attributes, AssetMesh& mesh)
{
    mesh = AssetMesh();
    mesh.tables = std::move(attributes.tables);
    const std::uint32_t stride = mesh.tables.layout.Stride();

    std::unordered_map<std::array<std::uint32_t, 3>, std::uint32_t, BitsHash> vertexAt;
    vertexAt.reserve(soup.positions.size());
    std::vector<std::uint32_t> welded(soup.positions.size());
    for (std::size_t i = 0; i < soup.positions.size(); ++i)
    {
        // The map's size before the insertion is the next vertex number, which matches the index
        // push_back gives the position. Positions A, B, A give welded 0, 1, 0.
        const auto [at, added] = vertexAt.emplace(PositionBits(soup.positions[i]),
                                                  static_cast<std::uint32_t>(vertexAt.size()));
        welded[i] = at->second;
        if (added)
            mesh.positions.push_back(soup.positions[i]);
    }

    std::unordered_map<WedgeKey, std::uint32_t, WedgeHash> wedgeAt;
    wedgeAt.reserve(soup.triangles.size());
    std::size_t dropped = 0;
    for (std::size_t f = 0; f < soup.triangles.size(); ++f)
    {
        std::array<std::uint32_t, 3> t;
        for (int k = 0; k < 3; ++k) t[k] = welded[soup.triangles[f][k]];
        // Tested on welded numbers, so a triangle with three different soup indices is dropped too
        // when two of its positions coincide. Nothing has been appended yet, so the per-triangle
        // arrays stay parallel.
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
        {
            ++dropped;
            continue;
        }
        std::array<std::uint32_t, 3> c;
        for (int k = 0; k < 3; ++k)
        {
            // Indexed by the soup's triangle number, since dropped triangles still occupy values.
            // With stride 8, corner 1 of triangle 2 is corner 7 and starts at float 56.
            const float* values = attributes.cornerValues.data() + (3 * f + k) * stride;
            const auto next = static_cast<std::uint32_t>(mesh.wedgeVertex.size());
            // The key points into the soup, which outlives the map.
            const auto [at, added] = wedgeAt.emplace(WedgeKey{t[k], values, stride}, next);
            c[k] = at->second;
            if (added)
            {
                mesh.wedgeVertex.push_back(t[k]);
                mesh.wedgeValues.insert(mesh.wedgeValues.end(), values, values + stride);
            }
        }
        mesh.triangles.push_back(t);
        mesh.corners.push_back(c);
        mesh.faceMaterial.push_back(attributes.faceMaterial[f]);
        mesh.facePart.push_back(attributes.facePart[f]);
    }
    return dropped;
}

std::string CheckAssetMesh(const AssetMesh& mesh)
{
    const std::size_t faces = mesh.triangles.size();
    const std::uint32_t stride = mesh.tables.layout.Stride();
    // The sizes come first because the loops below index all these arrays by the same triangle
    // number.
    if (mesh.corners.size() != faces || mesh.faceMaterial.size() != faces ||
        mesh.facePart.size() != faces)
        return "the per-triangle arrays differ in size";
    if (mesh.wedgeValues.size() != std::size_t{mesh.WedgeCount()} * stride)
        return "the wedge values do not fit the wedge count";
    std::vector<bool> wedgeUsed(mesh.WedgeCount());
    for (std::size_t f = 0; f < faces; ++f)
    {
        const auto& t = mesh.triangles[f];
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t w = mesh.corners[f][k];
            // The range test must precede the lookup in wedgeVertex.
            if (t[k] >= mesh.positions.size() || w >= mesh.WedgeCount())
                return "triangle " + std::to_string(f) + " names no vertex or wedge";
            if (mesh.wedgeVertex[w] != t[k])
                return "triangle " + std::to_string(f) + " has a wedge of another vertex";
            wedgeUsed[w] = true;
        }
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            return "triangle " + std::to_string(f) + " repeats a vertex";
        // NoIndex is the largest 32-bit value, so it has to be let through before the range test.
        if ((mesh.faceMaterial[f] != NoIndex &&
             mesh.faceMaterial[f] >= mesh.tables.materials.size()) ||
            (mesh.facePart[f] != NoIndex && mesh.facePart[f] >= mesh.tables.parts.size()))
            return "triangle " + std::to_string(f) + " names no material or part";
    }
    if (std::find(wedgeUsed.begin(), wedgeUsed.end(), false) != wedgeUsed.end())
        return "a wedge is on no triangle";
    if (!std::all_of(mesh.wedgeValues.begin(), mesh.wedgeValues.end(),
                     [](float v) { return std::isfinite(v); }))
        return "a wedge value is not finite";
    // The keys point into mesh.wedgeValues, whose size was checked above.
    std::unordered_map<WedgeKey, std::uint32_t, WedgeHash> seen;
    for (std::uint32_t w = 0; w < mesh.WedgeCount(); ++w)
    {
        if (!seen.emplace(WedgeKey{mesh.wedgeVertex[w], mesh.Values(w), stride}, w).second)
            return "wedge " + std::to_string(w) + " repeats another of its vertex";
    }
    for (const AssetMaterial& material : mesh.tables.materials)
    {
        if (material.baseColourImage != NoIndex &&
            material.baseColourImage >= mesh.tables.images.size())
            return "material " + material.name + " names no image";
    }
    return "";
}
