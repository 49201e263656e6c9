#pragma once

#include <cstddef>
#include <string>

class Mesh;
struct IndexedMesh;
struct MeshSoup;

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

// The reading half of ImportMesh: the file's positions and triangles as it holds them, unwelded.
// Prints the same "ERROR: " line and returns false when the file cannot be read.
bool ImportSoup(const std::string& path, MeshSoup& soup);

// Welds the soup's equal positions (0 and -0 alike) into the first of them, in file order, and
// puts its triangles on the welded vertices; a triangle left with a repeated corner is dropped.
// Returns the number dropped. The mesh gets no ids: its vertices are 1..n.
std::size_t WeldSoup(const MeshSoup& soup, IndexedMesh& mesh);

// The "WARN: " lines of an import on standard error: attributes not kept, faces dropped.
void WarnOfImport(const std::string& path, const MeshSoup& soup, std::size_t dropped);
