#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/asset_mesh.h"

// What the glTF reader and writer of assets share: accessor types, data URIs, transforms.

constexpr int ComponentByte = 5120;
constexpr int ComponentUnsignedByte = 5121;
constexpr int ComponentShort = 5122;
constexpr int ComponentUnsignedShort = 5123;
constexpr int ComponentUnsignedInt = 5125;
constexpr int ComponentFloat = 5126;

// Extensions that change how the geometry is stored: a file that requires one is refused rather
// than read wrong (but for quantisation, whose integers the reader takes), and a file that only
// uses one (with plain data to fall back on) is written without it. Every other extension
// (materials, texture transforms, lights) is carried in the JSON.
constexpr std::array<std::string_view, 4> GeometryExtensions = {
    "KHR_draco_mesh_compression", "EXT_meshopt_compression", "KHR_mesh_quantization",
    "EXT_mesh_gpu_instancing"};

// The key under which the kept glTF document (AssetTables::gltfJson) holds the accessors that
// pass through untouched, by their number in the input: those of animations, of skins' inverse
// bind matrices and of every primitive passed through (below). Each is {"<n>": {"accessor":
// the accessor object without bufferView, byteOffset and sparse, "bytes": its elements packed
// (dense), base64, "stride": the element's bytes padded to four when they are not a multiple of
// four (vertex data only), "target": 34962 or 34963 for vertex data and indices}}. The writer
// emits them anew and renumbers what names them; the key itself is never written.
constexpr const char* CarriedAccessorsKey = "meshlod:carriedAccessors";

// The key under which the kept document holds, per part that passes through (by its number),
// the fingerprint of its faces as read (PartFingerprints, io/asset_io.h): the writer writes the
// input's primitive only while the mesh's faces of the part are still those, so that faces changed
// since (by a caller that edited the mesh) are never written over by the old ones.
constexpr const char* PassedFacesKey = "meshlod:passedFaces";

constexpr int ArrayBufferTarget = 34962;
constexpr int ElementArrayBufferTarget = 34963;

// Whether a primitive, placed by the node, passes through: written back exactly as the input
// had it (every attribute, its indices and morph targets from the carried bytes), its vertices
// locked so the simplification leaves them where they are. Those are the skinned primitives
// (the node names a skin, or the primitive has joints or weights) and the morphed ones (it has
// morph targets): their per-vertex data names vertices, which a collapse would take away.
template <class Json>
bool IsPassedThrough(const Json& node, const Json& primitive)
{
    if (node.is_object() && node.contains("skin"))
        return true;
    if (!primitive.is_object())
        return false;
    if (primitive.contains("targets"))
        return true;
    const auto attributes = primitive.find("attributes");
    if (attributes == primitive.end() || !attributes->is_object())
        return false;
    for (const auto& [name, value] : attributes->items())
    {
        if (name.starts_with("JOINTS_") || name.starts_with("WEIGHTS_"))
            return true;
    }
    return false;
}

// The item of the document's list (nodes, meshes...) at the index, or null when it has none.
template <class Json>
const Json* GltfItem(const Json& doc, const char* list, std::uint32_t index)
{
    if (!doc.is_object())
        return nullptr;
    const auto found = doc.find(list);
    if (index == NoIndex || found == doc.end() || !found->is_array() || index >= found->size())
        return nullptr;
    return &(*found)[index];
}

// The primitive of the document a part names, or null when the document does not hold it.
template <class Json>
const Json* PrimitiveOfPart(const Json& doc, const AssetPart& part)
{
    const Json* mesh = GltfItem(doc, "meshes", part.mesh);
    if (mesh == nullptr || !mesh->is_object())
        return nullptr;
    const auto primitives = mesh->find("primitives");
    if (primitives == mesh->end() || !primitives->is_array() ||
        part.primitive >= primitives->size())
        return nullptr;
    return &(*primitives)[part.primitive];
}

// Per part, 1 when it passes through (IsPassedThrough) in the parsed document.
template <class Json>
std::vector<std::uint8_t> PassedThroughParts(const Json& doc, const std::vector<AssetPart>& parts)
{
    std::vector<std::uint8_t> passed(parts.size(), 0);
    for (std::size_t p = 0; p < parts.size(); ++p)
    {
        const Json* node = GltfItem(doc, "nodes", parts[p].node);
        const Json* primitive = PrimitiveOfPart(doc, parts[p]);
        passed[p] = node != nullptr && primitive != nullptr && IsPassedThrough(*node, *primitive);
    }
    return passed;
}

// Bytes of one component, 0 for an unknown type.
int ComponentSize(int componentType);
// Components of an accessor type ("SCALAR" 1 ... "MAT4" 16), 0 for an unknown one.
int ComponentsOf(const std::string& type);

// The bytes and media type of a base64 data URI; false when it is not one.
bool DecodeDataUri(std::string_view uri, std::string& bytes, std::string& mimeType);
std::string EncodeBase64(std::string_view bytes);
// A URI's %XX escapes decoded (a malformed escape stays as written).
std::string DecodePercent(std::string_view uri);

// The triangles of a primitive's indices by its mode (4 triangles, 5 strip, 6 fan), corners in
// glTF's order; false when the count does not make whole triangles.
bool Triangulate(int mode, const std::vector<std::uint32_t>& indices,
                 std::vector<std::array<std::uint32_t, 3>>& triangles);

using Matrix = std::array<double, 16>;  // column-major, as glTF
constexpr Matrix IdentityMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The product a b of two transforms (b applied first).
Matrix Multiply(const Matrix& a, const Matrix& b);
// The determinant of the linear part; negative for a mirroring transform, which turns the
// front of a face around.
double Determinant3(const Matrix& m);
// The inverse transpose of the linear part (column-major 3x3), which carries normals.
std::array<double, 9> NormalMatrix(const Matrix& m);
// The inverse of an affine transform; false when it has none.
bool InvertAffine(const Matrix& m, Matrix& inverse);
