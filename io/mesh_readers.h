#pragma once

#include <string>
#include <string_view>

#include "io/mesh_soup.h"

// Readers of the formats of other tools into a soup, for ImportMesh. Each returns false with the
// problem in words when the data is malformed or cut short; none trusts a count or an index of
// the file before checking it against the data that is there.

// OBJ: "v" positions and "f" polygons ("i", "i/t", "i//n", "i/t/n"; negative i counts back).
// "vt" and "vn" lines and "v" colours are noted, not kept.
bool ReadObj(std::string_view text, MeshSoup& soup, std::string& problem);

// OFF, with the optional "ST", "C" and "N" header prefixes; "#" starts a comment.
bool ReadOff(std::string_view text, MeshSoup& soup, std::string& problem);

// PLY in text or binary of either byte order: the "vertex" element's x, y, z and the "face"
// element's index list; every other element and property is read past.
bool ReadPly(std::string_view bytes, MeshSoup& soup, std::string& problem);

// True when the bytes have the size of a binary STL file with the triangle count they give;
// the count is set whenever there are the 84 bytes of title and count.
bool IsBinaryStl(std::string_view bytes, std::uint64_t& count);

// STL, binary or text; every triangle brings its own three positions.
bool ReadStl(std::string_view bytes, MeshSoup& soup, std::string& problem);

// glTF or GLB, through assimp, the meshes placed by the scene's node transforms. The library
// reads the named file, whose bytes are given too, so that a GLB container is checked first.
bool ReadGltf(const std::string& path, std::string_view bytes, MeshSoup& soup,
              std::string& problem);
