#pragma once

class Mesh;

// The file every save writes, in the current working directory.
inline constexpr const char* ProgressiveMeshFile = "mesh.pm";

// Writes the mesh and its vertex-split records to ProgressiveMeshFile in the mesh text format.
// The previous file is replaced only once the new one is completely written.
void WriteProgressiveMesh(const Mesh& mesh);
