#pragma once

#include <string>
#include <string_view>

#include "io/mesh_soup.h"

struct AssetSoup;

// Readers of the formats of other tools into a soup, for ImportMesh. Each returns false with the
// problem in words when the data is malformed or cut short; none trusts a count or an index of
// the file before checking it against the data that is there.

// OBJ: "v" positions and "f" polygons ("i", "i/t", "i//n", "i/t/n"; negative i counts back).
// "vt" and "vn" lines and "v" colours are noted, not kept, unless an asset soup is given: then
// the corners' texture coordinates and normals (the face's normal where a corner names none),
// "usemtl" materials with the "mtllib" libraries read from the asset's source directory, and
// "g" and "o" groups as parts are kept too, and a corner naming a "vt" or "vn" that is not
// there is refused. "v" colours are not kept.
bool ReadObj(std::string_view text, MeshSoup& soup, std::string& problem,
             AssetSoup* asset = nullptr);

// OFF, with the optional "ST", "C" and "N" header prefixes; "#" starts a comment.
bool ReadOff(std::string_view text, MeshSoup& soup, std::string& problem);

// PLY in text or binary of either byte order: the "vertex" element's x, y, z and the "face"
// element's index list; every other element and property is read past. With an asset soup the
// vertex normals (nx, ny, nz), colours (red, green, blue, alpha or diffuse_*, 8-bit as sRGB,
// float as linear) and texture coordinates (s/t, u/v, texture_u/texture_v, texture_s/
// texture_t) are kept as well, and a "comment TextureFile" names the texture of one material.
bool ReadPly(std::string_view bytes, MeshSoup& soup, std::string& problem,
             AssetSoup* asset = nullptr);

// True when the bytes have the size of a binary STL file with the triangle count they give;
// the count is set whenever there are the 84 bytes of title and count.
bool IsBinaryStl(std::string_view bytes, std::uint64_t& count);

// STL, binary or text; every triangle brings its own three positions.
bool ReadStl(std::string_view bytes, MeshSoup& soup, std::string& problem);

// glTF or GLB, through assimp, the meshes placed by the scene's node transforms. The library
// reads the named file, whose bytes are given too, so that a GLB container is checked first.
bool ReadGltf(const std::string& path, std::string_view bytes, MeshSoup& soup,
              std::string& problem);

// glTF or GLB read directly, for the asset: every mesh primitive (triangles, strips, fans)
// under every node of the scenes, positions and normals placed by the node transforms, NORMAL,
// TEXCOORD_n, COLOR_0, materials, textures and images, and the JSON for writing it back.
// Skinned and morphed primitives are read too, and carried whole for writing back (see
// IsPassedThrough, io/asset_gltf.h); sparse accessors are made dense; KHR_mesh_quantization's
// integer forms are read as the floats they stand for. Refuses, with the problem, malformed or
// truncated data (an accessor shorter than its count, an index beyond its vertices, a NaN,
// joints beyond a skin), points and lines, and required extensions that change how the data
// is read otherwise (Draco, meshopt, instancing).
bool ReadGltfAsset(const std::string& path, std::string_view bytes, MeshSoup& soup,
                   AssetSoup& asset, std::string& problem);

// The GLB container checked against the file: returns the problem, or "" with the JSON chunk
// and the binary chunk (empty when there is none).
std::string GlbChunks(std::string_view bytes, std::string_view& json, std::string_view& binary);
