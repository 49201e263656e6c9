// Any bytes as a mesh file: read, normalised and ranked as the program loads a file, with the
// invariant checkers after each stage. Normalisation must keep finite positions finite, and the
// loaded mesh must save and read back whole. Then the file's split records are replayed to the
// end, with the checkers after each split, and what they leave must save and read back whole too.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "io/mesh_reader.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"

namespace
{

bool IsFinite(const Vec3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Every vertex, and every split record that was finite when read, is finite.
void ExpectFinite(const Mesh& mesh, const std::vector<bool>& finiteSplits)
{
    for (const Vertex* vertex : mesh.vertices)
    {
        if (!IsFinite(vertex->position))
            FuzzFailure("normalising", "vertex " + std::to_string(vertex->id) + " is not finite");
    }
    std::size_t k = 0;
    for (const VSplit* split : mesh.splits)
    {
        if (finiteSplits[k++] &&
            !(IsFinite(split->removedPosition) && IsFinite(split->keptPosition)))
            FuzzFailure("normalising", "a split record is not finite");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Mesh mesh;
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    ReadMeshText(input, mesh);
    ExpectConsistent(mesh, "reading");

    std::vector<bool> finiteSplits;
    for (const VSplit* split : mesh.splits)
        finiteSplits.push_back(IsFinite(split->removedPosition) && IsFinite(split->keptPosition));
    mesh.CenterAtOrigin();
    mesh.ScaleToSize(12.0f);
    ExpectFinite(mesh, finiteSplits);
    ExpectConsistent(mesh, "normalising");

    mesh.initializeEdgeCosts();
    ExpectConsistent(mesh, "ranking");
    ExpectRoundTrip(mesh, "loading");

    // The records a file holds need not fit its mesh; 't' replays them to the end.
    while (!mesh.splits.empty())
    {
        SplitVertex(mesh);
        ExpectConsistent(mesh, "a split");
    }
    ExpectRoundTrip(mesh, "splits");
    return 0;
}
