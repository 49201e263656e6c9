// Bytes that describe a small mesh (positions on a coarse lattice, so that equal costs, flat
// patches and slivers come often; faces on any vertices, non-manifold ones included) and the
// options, simplified by the pipeline engine with its checker after every collapse; the
// progressive mesh must go back to the input exactly, and its file must read back the same in
// the engine's reader and replay in the viewer's.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "decimate/check.h"
#include "decimate/decimate.h"
#include "decimate/pm_text.h"
#include "decimate/progressive.h"
#include "fuzz_support.h"
#include "io/mesh_reader.h"
#include "io/read_file.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    IndexedMesh mesh;
    mesh.positions = FuzzGridPositions(input);
    const std::size_t vertices = mesh.positions.size();
    // Ids in a scrambled but distinct order, as a line file may give them.
    for (std::size_t v = 0; v < vertices; ++v)
        mesh.ids.push_back(static_cast<int>((v * 7919) % 1009) - 500);
    decimate::Options options;
    options.keepBorders = input.byte() % 4 == 0;
    options.maxNormalChange = 10.0 + input.below(171);
    const std::size_t faces = input.below(80);
    while (mesh.triangles.size() < faces && !input.empty())
    {
        const auto a = static_cast<std::uint32_t>(input.below(vertices));
        const auto b = static_cast<std::uint32_t>(input.below(vertices));
        const auto c = static_cast<std::uint32_t>(input.below(vertices));
        if (a != b && b != c && a != c)
            mesh.triangles.push_back({a, b, c});
    }
    if (mesh.triangles.empty() || !decimate::Validate(mesh).empty())
        return 0;
    options.targetFaces = static_cast<std::uint32_t>(input.below(mesh.triangles.size() + 1));

    const decimate::InputShape shape = decimate::ShapeOf(mesh);
    options.afterCollapse = [&shape](const decimate::Result& state)
    {
        if (std::string violation = decimate::CheckResult(state, shape); !violation.empty())
            FuzzFailure("a collapse", violation);
    };
    decimate::ProgressiveMesh progressive(decimate::Simplify(mesh, options), mesh.ids);
    const IndexedMesh coarse = progressive.current();

    const std::string path = (FuzzScratch::Path() / "pipeline.pm").string();
    if (!decimate::WriteProgressiveText(path, progressive))
        FuzzFailure("the write", "the progressive mesh was not written");
    std::string text;
    ReadWholeFile(path, text);
    decimate::ProgressiveMesh read;
    if (std::string problem = decimate::ReadProgressiveText(text, read); !problem.empty())
        FuzzFailure("reading the file back", problem);
    if (read.current().triangles != coarse.triangles ||
        read.current().positions != coarse.positions)
        FuzzFailure("reading the file back", "the coarse level differs");

    progressive.refine(progressive.splitCount());
    read.refine(read.splitCount());
    const IndexedMesh full = progressive.current();
    if (full.triangles.size() != mesh.triangles.size() ||
        read.current().triangles != full.triangles || read.current().positions != full.positions)
        FuzzFailure("refining", "the finest level is not the input");

    // The viewer's reader and vertex split must rebuild the same faces at the same positions.
    Mesh viewer;
    std::istringstream stream(text);
    ReadMeshText(stream, viewer);
    while (!viewer.splits.empty())
    {
        if (!SplitVertex(viewer))
            FuzzFailure("the viewer's splits", "a split record did not fit");
        ExpectConsistent(viewer, "a viewer's split");
    }
    const auto turned = [](std::array<int, 3> t)
    {
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        return t;
    };
    std::multiset<std::array<int, 3>> expectedFaces;
    std::multiset<std::array<int, 3>> viewerFaces;
    for (const auto& t : full.triangles)
        expectedFaces.insert(turned({full.idOf(t[0]), full.idOf(t[1]), full.idOf(t[2])}));
    for (const Face* face : viewer.faces)
        viewerFaces.insert(
            turned({face->vertices[0]->id, face->vertices[1]->id, face->vertices[2]->id}));
    if (expectedFaces != viewerFaces)
        FuzzFailure("the viewer's splits", "the faces differ from the input's");
    for (std::uint32_t v = 0; v < full.positions.size(); ++v)
    {
        const Vertex* vertex = viewer.FindVertex(full.idOf(v));
        if (vertex == nullptr || !(vertex->position == full.positions[v]))
            FuzzFailure("the viewer's splits", "a vertex is missing or moved");
    }
    return 0;
}
