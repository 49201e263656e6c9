#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the glTF reader and writer of assets share: accessor types, data URIs, transforms.

constexpr int ComponentByte = 5120;
constexpr int ComponentUnsignedByte = 5121;
constexpr int ComponentShort = 5122;
constexpr int ComponentUnsignedShort = 5123;
constexpr int ComponentUnsignedInt = 5125;
constexpr int ComponentFloat = 5126;

// Extensions that change how the geometry is stored: a file that requires one is refused rather
// than read wrong, and a file that only uses one (with plain data to fall back on) is written
// without it. Every other extension (materials, texture transforms, lights) is carried in the
// JSON.
constexpr std::array<std::string_view, 4> GeometryExtensions = {
    "KHR_draco_mesh_compression", "EXT_meshopt_compression", "KHR_mesh_quantization",
    "EXT_mesh_gpu_instancing"};

// The key under which the kept glTF document (AssetTables::gltfJson) holds the accessors that
// animations use, by their number in the input: {"<n>": {"accessor": the accessor object
// without bufferView and byteOffset, "bytes": its elements packed, base64}}. The writer emits
// them anew and renumbers the samplers; the key itself is never written.
constexpr const char* CarriedAccessorsKey = "meshlod:carriedAccessors";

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

// The determinant of the linear part; negative for a mirroring transform, which turns the
// front of a face around.
double Determinant3(const Matrix& m);
// The inverse transpose of the linear part (column-major 3x3), which carries normals.
std::array<double, 9> NormalMatrix(const Matrix& m);
// The inverse of an affine transform; false when it has none.
bool InvertAffine(const Matrix& m, Matrix& inverse);
