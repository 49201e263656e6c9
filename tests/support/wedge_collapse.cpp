/*
 * Builds a small grid asset with a seam, turns it into the state a simplification starts from, and
 * carries out single collapses on that state while logging each one. The asset from SeamGridAsset
 * can go through ResultBeforeCollapses, whose result CollapseByHand then changes in place, call
 * after call. Its logs are flat arrays shared by the collapses: a record holds where its entries
 * begin, so records must stay in the order of the calls. AssetDifference works apart from these
 * and compares two assets field by field.
 */
#include "support/wedge_collapse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "io/mesh_soup.h"
#include "support/asset_fixtures.h"

namespace
{

constexpr int Side = 5;
constexpr std::uint32_t Stride = 9;  // normal, one set of texture coordinates, colour

// The nine floats are the normal (3), u and v (2) and the colour (4), and must agree with the
// layout flags set in SeamGridAsset. The material picks the formula for u, so a vertex on the seam
// has two answers: at x = 2 it is 0.5 with material 0 and 0.5 + 2 * 0.125 = 0.75 with material 1.
std::array<float, Stride> CornerValues(int x, int y, std::uint32_t material)
{
    // Left of the seam u runs over [0, 0.5], right of it over [0.75, 1].
    const float u = material == 0 ? x * 0.25f : 0.5f + x * 0.125f;
    return {0.0f, 0.0f, 1.0f, u, y * 0.25f, x * 0.25f, y * 0.25f, 0.5f, 1.0f};
}

// Compares representations rather than values: 0.0 and -0.0 differ, while a NaN equals a NaN with
// the same bits.
bool SameBits(const float* a, const float* b, std::size_t n)
{
    // Empty vectors may hand over null pointers, which memcmp must not get even for a length of
    // zero.
    return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
}

}  // namespace

// The arrays for faces and corners grow in step: triangle f owns blocks 3 f to 3 f + 2 of
// cornerValues and entry f of faceMaterial and facePart. The 16 squares give 32 triangles, so 96
// corners and 96 * 9 = 864 floats.
AssetMesh SeamGridAsset()
{
    MeshSoup soup;
    AssetSoup attributes;
    attributes.tables.layout.normals = true;
    attributes.tables.layout.texCoordSets = 1;
    attributes.tables.layout.colours = true;
    attributes.tables.layout.colourAlpha = true;
    AssetImage image;
    image.bytes = CheckerPng();
    image.mimeType = "image/png";
    image.embedded = true;
    attributes.tables.images.push_back(image);
    attributes.tables.materials.push_back(AssetMaterial::Named("left", 0));
    attributes.tables.materials.back().mtlLines = {"Kd 1 0.5 0.25", "illum 1"};
    attributes.tables.materials.push_back(AssetMaterial::Named("right"));
    attributes.tables.materials.back().baseColour = {0.5f, 0.25f, 1.0f, 1.0f};
    AssetPart part;
    part.name = "grid";
    attributes.tables.parts.push_back(part);
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x)
            soup.positions.push_back({static_cast<float>(x), static_cast<float>(y), 0.0f});
    for (int y = 0; y + 1 < Side; ++y)
        for (int x = 0; x + 1 < Side; ++x)
        {
            // Matches the order in which the positions were pushed, row by row: (2, 1) is 1 * 5 +
            // 2 = 7.
            const auto at = [](int cx, int cy)
            { return static_cast<std::uint32_t>(cy * Side + cx); };
            // The material belongs to the square, not to the vertex, so a corner at x = 2 takes it
            // from the side its triangle is on.
            const std::uint32_t material = x < 2 ? 0 : 1;
            const std::array<std::array<int, 2>, 4> square{
                {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}}};
            // Both triangles run counter-clockwise seen from +z, in agreement with the normal (0,
            // 0, 1). The square at (0, 0) gives 0, 1, 6 and 0, 6, 5.
            for (const auto& triangle : {std::array{0, 1, 2}, std::array{0, 2, 3}})
            {
                std::array<std::uint32_t, 3> t{};
                for (int c = 0; c < 3; ++c)
                {
                    const auto [cx, cy] = square[triangle[c]];
                    t[c] = at(cx, cy);
                    const auto values = CornerValues(cx, cy, material);
                    attributes.cornerValues.insert(attributes.cornerValues.end(), values.begin(),
                                                   values.end());
                }
                soup.triangles.push_back(t);
                attributes.faceMaterial.push_back(material);
                attributes.facePart.push_back(0);
            }
        }
    AssetMesh asset;
    BuildAssetMesh(soup, std::move(attributes), asset);
    return asset;
}

// Copies the asset's arrays, so collapses on the result leave the asset as it was and it can serve
// as the reference after an undo. The flags run parallel to the arrays they describe, and the two
// live counts must equal the number of flags set.
decimate::Result ResultBeforeCollapses(const AssetMesh& asset)
{
    decimate::Result result;
    result.positions = asset.positions;
    result.triangles = asset.triangles;
    result.faceAlive.assign(asset.triangles.size(), 1);
    result.vertexAlive.assign(asset.positions.size(), 1);
    result.liveFaces = asset.triangles.size();
    result.liveVertices = asset.positions.size();
    result.wedgeStride = asset.tables.layout.Stride();
    result.wedgeVertex = asset.wedgeVertex;
    result.wedgeValues = asset.wedgeValues;
    result.wedgeAlive.assign(asset.wedgeVertex.size(), 1);
    result.corners = asset.corners;
    return result;
}

// Works in two phases: it sorts the live faces of removed into edge faces and moved faces and
// checks the wedge pairs, and writes to the result after the last check, so a refusal leaves it
// unchanged. With 12 into 7 on the grid the edge runs along the seam: the triangles 6, 7, 12 and
// 7, 13, 12 die and give two pairs, one for each material.
bool CollapseByHand(decimate::Result& result, std::uint32_t removed, std::uint32_t kept,
                    const Vec3& placed, bool blend)
{
    using decimate::None;
    const std::size_t stride = result.wedgeStride;
    decimate::Collapse record;
    record.removed = removed;
    record.kept = kept;
    // Saved before kept moves, because the undo restores the old position from here.
    record.keptPosition = result.positions[kept];
    record.movedBegin = static_cast<std::uint32_t>(result.moved.size());
    std::vector<std::array<std::uint32_t, 2>> pairs;
    std::vector<std::uint32_t> moved;
    for (std::uint32_t f = 0; f < result.triangles.size(); ++f)
    {
        const auto& t = result.triangles[f];
        // An index of 3 means that the vertex is not a corner of the face. Dead faces still name
        // their old corners, so the flag has to rule them out.
        const auto r = std::find(t.begin(), t.end(), removed) - t.begin();
        if (!result.faceAlive[f] || r == 3)
            continue;
        const auto k = std::find(t.begin(), t.end(), kept) - t.begin();
        if (k == 3)
        {
            moved.push_back(f);
            continue;
        }
        // FL holds K then R in its winding.
        (t[(k + 1) % 3] == removed ? record.leftFace : record.rightFace) = f;
        const std::array pair{result.corners[f][r], result.corners[f][k]};
        // Two edge faces without a seam between them name the same two wedges, which must count as
        // one pair; across a seam they give two.
        if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
            pairs.push_back(pair);
    }
    // The pairs are distinct by now, so a wedge found in two of them would have two partners, and
    // neither the moved corners nor the undo could tell which one to take.
    for (std::size_t p = 0; p < pairs.size(); ++p)
        for (std::size_t q = 0; q < p; ++q)
        {
            if (pairs[p][0] == pairs[q][0] || pairs[p][1] == pairs[q][1])
            {
                ADD_FAILURE() << "the pairs of " << removed << " into " << kept
                              << " are not one-to-one";
                return false;
            }
        }
    const auto partner = [&pairs](std::uint32_t wedge)
    {
        for (const auto& pair : pairs)
        {
            if (pair[0] == wedge)
                return pair[1];
        }
        return None;
    };
    // Catches a vertex pulled off the seam: with 12 into 11 both edge faces have material 0, so
    // the material 1 wedge of 12 has no partner. This check also keeps None out of the corners
    // rewritten below.
    for (std::uint32_t w = 0; w < result.wedgeVertex.size(); ++w)
    {
        if (result.wedgeVertex[w] == removed && result.wedgeAlive[w] && partner(w) == None)
        {
            ADD_FAILURE() << "wedge " << w << " of " << removed << " is on no face of the edge";
            return false;
        }
    }
    for (const std::uint32_t f : moved)
    {
        if (std::count(result.triangles[f].begin(), result.triangles[f].end(), kept) > 0)
        {
            ADD_FAILURE() << "face " << f << " would name " << kept << " twice";
            return false;
        }
    }

    // Taken before anything is appended, so the two numbers mark where this collapse's pairs and
    // saved values start.
    decimate::WedgeRecord wedgeRecord{static_cast<std::uint32_t>(result.wedgePairs.size()),
                                      static_cast<std::uint32_t>(result.keptWedges.size())};
    for (const std::uint32_t f : moved)
    {
        for (int c = 0; c < 3; ++c)
        {
            if (result.triangles[f][c] != removed)
                continue;
            // Vertex and wedge change together, so that the wedge at a corner still belongs to the
            // vertex the corner names.
            result.triangles[f][c] = kept;
            result.corners[f][c] = partner(result.corners[f][c]);
        }
        result.moved.push_back(f);
    }
    for (const auto& [r, k] : pairs)
    {
        result.wedgePairs.push_back({r, k});
        result.wedgeAlive[r] = 0;
        if (!blend)
            continue;
        // The kept wedge's values are saved before the mean overwrites them; the removed wedge's
        // stay in place, so reviving it takes no copy. With 12 into 7, v goes from 0.25 to (0.25 +
        // 0.5) * 0.5 = 0.375.
        float* values = result.wedgeValues.data() + k * stride;
        const float* other = result.wedgeValues.data() + r * stride;
        result.keptWedges.push_back(k);
        result.keptValues.insert(result.keptValues.end(), values, values + stride);
        for (std::size_t i = 0; i < stride; ++i) values[i] = (values[i] + other[i]) * 0.5f;
    }
    // An edge on the border has a face on one side only. A dead face keeps its vertices and
    // corners, so an undo just sets its flag again.
    for (const std::uint32_t f : {record.leftFace, record.rightFace})
    {
        if (f != None)
        {
            result.faceAlive[f] = 0;
            --result.liveFaces;
        }
    }
    result.vertexAlive[removed] = 0;
    --result.liveVertices;
    result.positions[kept] = placed;
    result.collapses.push_back(record);
    result.wedgeRecords.push_back(wedgeRecord);
    return true;
}

// Stops at the first mismatch, arrays before tables, so the text says nothing about what comes
// after it.
std::string AssetDifference(const AssetMesh& a, const AssetMesh& b)
{
    const auto samePositions = [](const std::vector<Vec3>& p, const std::vector<Vec3>& q)
    {
        return p.size() == q.size() &&
               (p.empty() || std::memcmp(p.data(), q.data(), p.size() * sizeof(Vec3)) == 0);
    };
    if (!samePositions(a.positions, b.positions))
        return "positions differ";
    if (a.triangles != b.triangles)
        return "triangles differ";
    if (a.corners != b.corners)
        return "corners differ";
    if (a.wedgeVertex != b.wedgeVertex)
        return "wedge vertices differ";
    if (a.wedgeValues.size() != b.wedgeValues.size() ||
        !SameBits(a.wedgeValues.data(), b.wedgeValues.data(), a.wedgeValues.size()))
        return "wedge values differ";
    if (a.faceMaterial != b.faceMaterial || a.facePart != b.facePart)
        return "materials or parts of the faces differ";
    const AssetTables& s = a.tables;
    const AssetTables& t = b.tables;
    if (s.layout.Stride() != t.layout.Stride() || s.layout.normals != t.layout.normals ||
        s.layout.colourAlpha != t.layout.colourAlpha || s.colourSource != t.colourSource ||
        s.texCoordOrigin != t.texCoordOrigin || s.sourceDirectory != t.sourceDirectory ||
        s.gltfJson != t.gltfJson)
        return "the tables' layout, conventions or documents differ";
    // The loops below index both assets with one counter, so the counts have to agree first.
    if (s.materials.size() != t.materials.size() || s.images.size() != t.images.size() ||
        s.parts.size() != t.parts.size())
        return "the tables' counts differ";
    for (std::size_t m = 0; m < s.materials.size(); ++m)
    {
        const AssetMaterial& p = s.materials[m];
        const AssetMaterial& q = t.materials[m];
        if (p.name != q.name || !SameBits(p.baseColour.data(), q.baseColour.data(), 4) ||
            p.baseColourImage != q.baseColourImage ||
            p.baseColourTexCoord != q.baseColourTexCoord || p.mtlLines != q.mtlLines ||
            p.gltfJson != q.gltfJson)
            return "material " + std::to_string(m) + " differs";
    }
    for (std::size_t i = 0; i < s.images.size(); ++i)
    {
        const AssetImage& p = s.images[i];
        const AssetImage& q = t.images[i];
        if (p.path != q.path || p.uri != q.uri || p.bytes != q.bytes || p.mimeType != q.mimeType ||
            p.name != q.name || p.embedded != q.embedded)
            return "image " + std::to_string(i) + " differs";
    }
    for (std::size_t i = 0; i < s.parts.size(); ++i)
    {
        const AssetPart& p = s.parts[i];
        const AssetPart& q = t.parts[i];
        if (p.name != q.name || p.node != q.node || p.mesh != q.mesh ||
            p.primitive != q.primitive ||
            std::memcmp(p.transform.data(), q.transform.data(), sizeof p.transform) != 0)
            return "part " + std::to_string(i) + " differs";
    }
    return "";
}
