#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/mesh_soup.h"

// A mesh with what real assets carry besides positions: normals, texture coordinates, colours,
// materials and, for glTF, the scene that places them.
//
// Layout. A vertex is one position; positions are welded as the geometry import welds them
// (exactly equal positions are one vertex, numbered in the order the file first gives them).
// Every triangle corner names a wedge: a vertex and one set of attribute values. Corners at one
// vertex with bitwise equal values share a wedge; different values (a UV seam, a hard edge, a
// colour border) make distinct wedges of that vertex, so a seam is a vertex with several wedges,
// never a tear. Each triangle also names its material and its part (an OBJ group, a glTF
// primitive placed by a node); a border between faces of different material or part is a
// border the simplifier must keep closed.
//
// Everything is flat: vectors of plain structs and floats addressed by 32-bit indices. The
// values of wedge w are wedgeValues[w * stride .. (w + 1) * stride), laid out by AssetLayout as
// [normal xyz][texture coordinates uv, set 0, 1, ...][colour rgba, linear]. Texture coordinates
// keep the convention of the file they came from (texCoordOrigin); colours are linear floats
// whatever the file held (8-bit colours of PLY are sRGB and converted exactly invertibly).

constexpr std::uint32_t NoIndex = UINT32_MAX;

// Which attributes the wedges carry and where each sits among a wedge's floats.
struct AssetLayout
{
    bool normals = false;
    std::uint32_t texCoordSets = 0;
    bool colours = false;
    bool colourAlpha = false;  // the input had an alpha channel (all four floats are kept anyway)

    std::uint32_t Stride() const
    {
        return (normals ? 3 : 0) + 2 * texCoordSets + (colours ? 4 : 0);
    }
    std::uint32_t TexCoordOffset(std::uint32_t set) const { return (normals ? 3 : 0) + 2 * set; }
    std::uint32_t ColourOffset() const { return (normals ? 3 : 0) + 2 * texCoordSets; }
};

// How the input stored its colours, so that a writer of the same format can store them so again.
enum class ColourSource : std::uint8_t
{
    Float,    // floats (glTF, PLY float properties): taken as linear
    Srgb8,    // 8-bit sRGB (PLY uchar properties)
    Unorm8,   // glTF normalised unsigned bytes, linear
    Unorm16,  // glTF normalised unsigned shorts, linear
};

// Where v = 0 lies: OBJ and PLY count v up from the bottom of the image, glTF down from its top.
enum class TexCoordOrigin : std::uint8_t
{
    BottomLeft,
    TopLeft,
};

// An image a material uses: a file (path as the input named it, resolved against the input's
// directory) or bytes embedded in the input (a data URI or a GLB buffer view).
struct AssetImage
{
    static AssetImage File(std::string path, std::string uri)
    {
        AssetImage image;
        image.path = std::move(path);
        image.uri = std::move(uri);
        return image;
    }

    std::string path;  // the file, when not embedded
    std::string uri;   // the reference exactly as the input wrote it (for a file)
    std::string bytes;
    std::string mimeType;
    std::string name;
    bool embedded = false;
};

struct AssetMaterial
{
    static AssetMaterial Named(std::string name, std::uint32_t image = NoIndex)
    {
        AssetMaterial material;
        material.name = std::move(name);
        material.baseColourImage = image;
        return material;
    }

    std::string name;
    std::array<float, 4> baseColour{1.0f, 1.0f, 1.0f, 1.0f};  // linear RGBA
    std::uint32_t baseColourImage = NoIndex;                  // into images
    std::uint32_t baseColourTexCoord = 0;                     // the texture-coordinate set
    // OBJ: the material's statements after "newmtl" as read, so an MTL comes back whole.
    std::vector<std::string> mtlLines;
    // glTF: the material's JSON object as read; textures in it index the scene's textures.
    std::string gltfJson;
};

// One surface piece: an OBJ group, or a glTF mesh primitive under the node that places it.
struct AssetPart
{
    std::string name;  // the group's or the glTF mesh's name
    std::uint32_t node = NoIndex;
    std::uint32_t mesh = NoIndex;
    std::uint32_t primitive = NoIndex;
    // The node's transform to the scene (column-major, as glTF); positions are in the scene.
    std::array<double, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Everything of an asset beside its faces, shared by the soup a reader makes and the mesh.
struct AssetTables
{
    AssetLayout layout;
    ColourSource colourSource = ColourSource::Float;
    TexCoordOrigin texCoordOrigin = TexCoordOrigin::BottomLeft;
    std::vector<AssetMaterial> materials;
    std::vector<AssetImage> images;
    std::vector<AssetPart> parts;
    // The input's directory, absolute: image files and OBJ material paths are relative to it.
    std::string sourceDirectory;
    // glTF: the whole JSON document as read (nodes, scenes, textures, samplers, extensions are
    // written back from it); empty for other inputs.
    std::string gltfJson;
};

// What a reader gives beside the geometry soup: per triangle corner of the soup, the attribute
// values (layout.Stride() floats each, corner 3 f + k of triangle f), and per triangle its
// material and part.
struct AssetSoup
{
    AssetTables tables;
    std::vector<float> cornerValues;
    std::vector<std::uint32_t> faceMaterial;
    std::vector<std::uint32_t> facePart;
    std::vector<std::string> notes;  // what the input held that is not kept, for a warning
};

struct AssetMesh
{
    AssetTables tables;
    std::vector<Vec3> positions;                          // per vertex
    std::vector<std::array<std::uint32_t, 3>> triangles;  // on vertices
    std::vector<std::array<std::uint32_t, 3>> corners;    // on wedges, per triangle
    std::vector<std::uint32_t> wedgeVertex;               // per wedge
    std::vector<float> wedgeValues;                       // per wedge, layout.Stride() floats
    std::vector<std::uint32_t> faceMaterial;              // per triangle, NoIndex for none
    std::vector<std::uint32_t> facePart;                  // per triangle, NoIndex for none

    std::uint32_t WedgeCount() const { return static_cast<std::uint32_t>(wedgeVertex.size()); }
    const float* Values(std::uint32_t wedge) const
    {
        return wedgeValues.data() + std::size_t{wedge} * tables.layout.Stride();
    }
};

// Welds the soup into the mesh (which is overwritten): positions as the geometry import welds
// them, corners with bitwise equal values at one vertex into one wedge, wedges numbered in the
// order the corners first use them. A triangle left with a repeated vertex is dropped with its
// corners; returns how many were. Assumes the soup is consistent (the readers check the file).
std::size_t BuildAssetMesh(const MeshSoup& soup, AssetSoup&& attributes, AssetMesh& mesh);

// The first broken invariant of the mesh as text, "" when there is none: array sizes, indices
// in range, a triangle's vertices are its wedges' vertices and distinct, no two wedges of one
// vertex have equal values, values finite, no unused wedge. A vertex may be on no triangle
// (a file's stray vertex is kept, so vertex numbers stay the geometry import's ids - 1).
std::string CheckAssetMesh(const AssetMesh& mesh);

// Linear value of an 8-bit sRGB code, and the code whose linear value is nearest (ties to the
// lower code); SrgbByte(SrgbToLinear(c)) == c for every code.
float SrgbToLinear(std::uint8_t code);
std::uint8_t SrgbByte(float linear);
// True when the value is the linear value of some 8-bit sRGB code.
bool IsSrgbByteValue(float linear);
