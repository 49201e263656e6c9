// The pipeline engine on the whole mesh at once (one thread, no blocks), as a reference for the
// quality of the run in blocks: bench/blocks.sh compares both with the input.
//
//   blocks_whole IN RATIO OUT
//
// Reads IN as meshlod-cli does, simplifies to RATIO of its faces (rounded down) and writes the
// level reached to OUT in the format of its name. Prints nothing but errors.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "decimate/decimate.h"
#include "decimate/progressive.h"
#include "io/load_indexed.h"
#include "io/mesh_formats.h"

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: blocks_whole IN RATIO OUT\n");
        return 2;
    }
    LoadedMesh loaded;
    if (!LoadIndexedMesh(argv[1], loaded))
        return 1;
    decimate::Options options;
    options.targetFaces = static_cast<std::uint32_t>(
        static_cast<double>(loaded.mesh.triangles.size()) * std::strtod(argv[2], nullptr));
    options.record = false;
    decimate::Result result = decimate::Simplify(loaded.mesh, options);
    const decimate::ProgressiveMesh mesh(std::move(result), std::move(loaded.mesh.ids));
    return WriteIndexedMeshFile(argv[3], mesh.current()) ? 0 : 1;
}
