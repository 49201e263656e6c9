#pragma once

#include <cstddef>
#include <string>

#include "mesh/indexed_mesh.h"

// A mesh file read into flat arrays, as the pipeline engine takes it, in the file's own frame.
struct LoadedMesh
{
    IndexedMesh mesh;
    // Vertex-split records the file carries (a progressive mesh); they are not kept.
    std::size_t splitRecords = 0;
    // Faces left out: on an id no vertex line defined, or naming one vertex twice.
    std::size_t droppedFaces = 0;
};

// Reads the named file: the formats of other tools through their readers, welded as ImportMesh
// welds them (ids 1..n), every other name by the line reader (each vertex with its id; a
// repeated id names the first vertex that has it, as in the viewer; a face on an unknown id is
// skipped). Prints one "ERROR: " line naming the file and returns false when it cannot be
// read; the importers' "WARN: " lines go to standard error.
bool LoadIndexedMesh(const std::string& path, LoadedMesh& loaded);
