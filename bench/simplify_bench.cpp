// Simplification speed: the start-up ranking (initializeEdgeCosts) and a shrink as far as it
// goes ('x', target 1) of each sample mesh loaded like the program loads it, and of a large scan
// made in memory by subdividing the bunny four times (940,544 faces). The midpoints are pushed
// off their faces' planes a little, so that the large mesh is not made of flat patches whose
// quadrics are singular.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/mesh_model.h"
#include "generators/triangle_soup.h"
#include "mesh/mesh.h"
#include "silently.h"
#include "simplify/simplify_step.h"

namespace
{

constexpr int SubdivisionLevels = 4;

// The sample's path, or "" when neither the shared meshes nor the bundled data have it.
std::string SampleMesh(const std::string& name)
{
    for (const char* directory : {MESHLOD_SHARED_MESHES, MESHLOD_DATA_DIR})
    {
        const std::string path = std::string(directory) + "/" + name;
        if (std::filesystem::exists(path))
            return path;
    }
    return {};
}

std::unique_ptr<Mesh> LoadSample(const std::string& name)
{
    MeshModel model(SampleMesh(name));
    return std::move(model.mesh);
}

// Each face becomes four with the same orientation; the midpoint of an edge is made once and
// shared by both faces of the edge.
std::unique_ptr<Mesh> SubdividedBunny()
{
    TriangleSoup soup = SoupOf(*LoadSample("bunny.m"));
    for (int level = 0; level < SubdivisionLevels; ++level)
        soup = Subdivide(soup, 0.02f / static_cast<float>(1 << level));
    auto mesh = MeshOf(soup);
    mesh->CenterAtOrigin();
    mesh->ScaleToSize(ModelSize);
    return mesh;
}

const Mesh& LargeMeshTemplate()
{
    static const std::unique_ptr<Mesh> mesh = SubdividedBunny();
    return *mesh;
}

// A fresh copy of the large mesh, built through the same operations in the same order.
std::unique_ptr<Mesh> LargeMesh()
{
    const Mesh& source = LargeMeshTemplate();
    auto mesh = std::make_unique<Mesh>();
    for (const Vertex* v : source.vertices)
        mesh->AddVertex(v->position.x, v->position.y, v->position.z, v->id);
    for (const Face* f : source.faces)
        mesh->AddFace(f->vertices[0]->id, f->vertices[1]->id, f->vertices[2]->id);
    return mesh;
}

void RankAndShrink(benchmark::State& state, const std::function<std::unique_ptr<Mesh>()>& build,
                   unsigned int target, bool shrink)
{
    std::size_t faces = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto mesh = build();
        faces = mesh->faces.size();
        if (shrink)
            mesh->initializeEdgeCosts();
        state.ResumeTiming();
        if (shrink)
            Silently([&] { Shrink(*mesh, target); });
        else
            mesh->initializeEdgeCosts();
        state.PauseTiming();
        state.counters["faces_after"] = static_cast<double>(mesh->faces.size());
        mesh.reset();
        state.ResumeTiming();
    }
    state.counters["faces"] = static_cast<double>(faces);
}

void Sample(benchmark::State& state, const char* name, bool shrink)
{
    if (SampleMesh(name).empty())
    {
        state.SkipWithError("sample mesh absent");
        return;
    }
    RankAndShrink(
        state, [name] { return LoadSample(name); }, 1, shrink);
}

void BM_Rank(benchmark::State& state, const char* name)
{
    Sample(state, name, false);
}
void BM_FullShrink(benchmark::State& state, const char* name)
{
    Sample(state, name, true);
}

void BM_RankLarge(benchmark::State& state)
{
    RankAndShrink(state, LargeMesh, 1, false);
}

// The large mesh shrunk to the face count given as the argument (1: as far as it goes).
void BM_ShrinkLarge(benchmark::State& state)
{
    RankAndShrink(state, LargeMesh, static_cast<unsigned int>(state.range(0)), true);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Rank, bunny, "bunny.m")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rank, cow, "cow.m")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rank, elephant, "elephant.m")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rank, fandisk, "fandisk.m")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullShrink, bunny, "bunny.m")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullShrink, cow, "cow.m")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullShrink, elephant, "elephant.m")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullShrink, fandisk, "fandisk.m")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankLarge)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShrinkLarge)
    ->Arg(940000)
    ->Arg(9405)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
