#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/asset_mesh.h"

class Mesh;
struct IndexedMesh;

// Reading and writing assets with their attributes, by the name's extension in any case.

// True for the names ImportAsset reads and WriteAssetFile writes: OBJ, PLY, glTF and GLB (and,
// read only, STL and OFF, whose wedges carry nothing).
bool IsAssetFormat(const std::string& path);
bool IsWritableAssetFormat(const std::string& path);

// Reads the file into the mesh (overwritten) with every attribute its reader keeps (see
// mesh_readers.h), welded as BuildAssetMesh does. What the file holds and is not kept gives
// one "WARN: " line on standard error, as do faces dropped for a repeated corner. A file that
// cannot be read, is not in the format its extension names, or is malformed (a texture
// coordinate or normal index out of range, a value that is not finite, a glTF accessor shorter
// than its count) prints one "ERROR: " line naming the file and the problem and returns false.
bool ImportAsset(const std::string& path, AssetMesh& mesh);

// The mesh's vertices in id order and its faces, with no attributes (for the line format).
AssetMesh AssetOfMesh(const Mesh& mesh);

// The mesh's triangles on its vertices in their order, with no attributes and no material, so
// that a geometry-only level can be written as glTF; a vertex on no triangle is left out (an
// asset has no wedge there).
AssetMesh AssetOfIndexedMesh(const IndexedMesh& mesh);

// Per part of the tables, 1 when the part passes through (IsPassedThrough, io/asset_gltf.h):
// its glTF primitive is written back as read, so the simplification must leave its vertices.
std::vector<std::uint8_t> PassedThroughParts(const AssetTables& tables);

// Per part of the mesh, FNV-1a over the coordinates of its faces' corners in face order (zero
// taken without sign), as decimal text: what the writer checks a part that passes through
// against before it writes the input's primitive for it (PassedFacesKey, io/asset_gltf.h).
std::vector<std::string> PartFingerprints(const AssetMesh& mesh);

// Writes the mesh, atomically, with the files it needs beside it:
// - OBJ: "v", "vt" (set 0), "vn", "g" per part and "usemtl" per material, faces "v/t/n", and
//   an MTL of the same stem holding each material's statements as read (or made from its base
//   colour and image); embedded images are written as files "<stem>_<n>.<ext>" beside it.
// - PLY (binary): one PLY vertex per wedge, x y z, nx ny nz, s t (set 0), and the colour as
//   8-bit sRGB when the input held it so (or every value is an 8-bit code), else float.
// - glTF (with a "<stem>.bin" buffer beside it) or GLB: one mesh per placed node holding a
//   primitive per part and material, positions and normals taken back through the node's
//   transform, NORMAL, TEXCOORD_n, COLOR_0 in the input's component type, materials, textures,
//   images (files stay files referred to from the output's directory, embedded ones embedded),
//   and the input's nodes, scenes and extensions.
// Texture coordinates are flipped (v = 1 - v) only between formats whose v runs the other way.
// What the format cannot hold (colours in OBJ, texture-coordinate sets after the first in OBJ
// and PLY) gives one "WARN: " line on standard error.
// Prints one "ERROR: " line naming the file and returns false when it cannot be written.
bool WriteAssetFile(const std::string& path, const AssetMesh& mesh);
