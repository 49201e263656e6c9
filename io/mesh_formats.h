#pragma once

#include <optional>
#include <string>

#include "io/pm_writer.h"

class Mesh;
struct IndexedMesh;

// The mesh file formats, chosen by a file name's extension in any case.
enum class MeshFormat
{
    Line,         // .m: our line format, vertices and faces
    Progressive,  // .pm: our line format with the vertex-split records
    Obj,          // .obj
    Ply,          // .ply
    Stl,          // .stl
    Off,          // .off
    Gltf,         // .gltf, .glb (read only)
};

// The format the name's extension stands for, or none.
std::optional<MeshFormat> FormatOfName(const std::string& path);

// True for the formats of other tools, which are imported; the line reader reads every other
// name.
bool IsImportedFormat(const std::string& path);

// True when WriteMeshFile can write a file of this name.
bool IsWritableFormat(const std::string& path);

// Writes the mesh in the format of the path's extension, atomically (see WriteFileAtomically),
// every position passed through the map. The line formats are the writer's text; .m leaves out
// the vertex-split records. The other formats hold the vertices ordered by id, numbered from 1
// (0 in binary PLY and OFF) in that order, and the faces in the mesh's order; floats are
// written exactly (shortest text that reads back to the same float, or binary). Prints one
// "ERROR: " line and returns false when the name has no writable format or the write fails.
bool WriteMeshFile(const std::string& path, const Mesh& mesh, const PositionMap& map = {});

// Writes flat arrays in the format of the path's extension, atomically: the exchange formats as
// WriteMeshFile writes them (vertices in array order), .m as "Vertex" lines with the mesh's ids
// and shortest exact floats and "Face" lines numbered from 1. .pm and glTF are refused with one
// "ERROR: " line, as is a failed write.
bool WriteIndexedMeshFile(const std::string& path, const IndexedMesh& mesh);
