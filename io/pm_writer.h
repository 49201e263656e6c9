#pragma once

#include <functional>
#include <string>

class Mesh;
struct Vec3;

// The file every save writes, in the current working directory.
inline constexpr const char* ProgressiveMeshFile = "mesh.pm";

// Writes the mesh and its vertex-split records to ProgressiveMeshFile in the mesh text format.
// The previous file is replaced only once the new one is completely written. Returns whether
// the file was written.
bool WriteProgressiveMesh(const Mesh& mesh);

// The same save to the given path, through WriteThroughTemporary: until the rename any earlier
// file at the path stays as it was. Prints nothing on success. When no temporary can be created
// it prints "ERROR: Cannot open <path> for writing" and writes nothing; when writing, flushing,
// syncing, closing or the rename fails it prints "ERROR: Failed writing <path>" and removes the
// temporary (a failed sync of the directory after the rename prints the same). Returns whether
// the file was written and synced.
bool WriteProgressiveMesh(const Mesh& mesh, const std::string& path);

// A change of frame applied to every position as it is written; an empty map writes them as
// they are.
using PositionMap = std::function<Vec3(const Vec3&)>;

// The same save with every position, of the vertices and of the records, passed through the
// map, and without the "VSplit" lines when withSplits is false.
bool WriteMeshText(const Mesh& mesh, const std::string& path, const PositionMap& map,
                   bool withSplits);

// The position the writer's "%f" text of it reads back as, coordinate by coordinate.
Vec3 AsWrittenInText(const Vec3& p);
