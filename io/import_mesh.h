#pragma once

#include <string>

class Mesh;

// Reads a mesh in the format of another tool, chosen by the name's extension in any case (OBJ,
// PLY, STL, OFF, glTF/GLB), into the mesh, which should be empty, without normalising it.
// Polygons are cut into fans of triangles; vertices at exactly the same position are welded into
// the first of them, so that a format that repeats positions per face (STL, an OBJ written face
// by face) gives a connected surface, and a face left with a repeated corner is dropped. The
// vertices get the ids 1..n in the order of the file. Texture coordinates, normals and colours
// are not kept; a "WARN: " line on standard error says so when the file has them. A file that
// cannot be read, is not in the format its extension names, or is malformed or truncated adds
// nothing, prints one "ERROR: " line naming the file and the problem, and returns false.
bool ImportMesh(const std::string& path, Mesh& mesh);
