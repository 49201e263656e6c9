#pragma once

#include <string>

class Mesh;

// The file every save writes, in the current working directory.
inline constexpr const char* ProgressiveMeshFile = "mesh.pm";

// Writes the mesh and its vertex-split records to ProgressiveMeshFile in the mesh text format.
// The previous file is replaced only once the new one is completely written.
void WriteProgressiveMesh(const Mesh& mesh);

// The same save to the given path. The text goes to a fresh temporary file beside the path,
// which is renamed over the path only after it was written, flushed and closed without error;
// until then any earlier file at the path stays as it was. Prints nothing on success. When no
// temporary can be created it prints "ERROR: Cannot open <path> for writing" and writes nothing;
// when writing, flushing, closing or the rename fails it prints "ERROR: Failed writing <path>"
// and removes the temporary.
void WriteProgressiveMesh(const Mesh& mesh, const std::string& path);
