// Simplification speed: the start-up ranking (initializeEdgeCosts) and a shrink as far as it
// goes ('x', target 1) of each sample mesh loaded like the program loads it, and of a large scan
// made in memory by subdividing the bunny four times (940,544 faces). The midpoints are pushed
// off their faces' planes a little, so that the large mesh is not made of flat patches whose
// quadrics are singular.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/mesh_model.h"
#include "mesh/mesh.h"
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

// A small deterministic offset in [-1, 1] from an integer.
float Jitter(std::uint32_t n)
{
    n ^= n >> 16;
    n *= 0x7feb352dU;
    n ^= n >> 15;
    n *= 0x846ca68bU;
    n ^= n >> 16;
    return static_cast<float>(n & 0xffffU) / 32767.5f - 1.0f;
}

// Each face becomes four with the same orientation; the midpoint of an edge is made once and
// shared by both faces of the edge.
std::unique_ptr<Mesh> SubdividedBunny()
{
    auto bunny = LoadSample("bunny.m");
    std::vector<Vec3> positions;
    std::map<const Vertex*, int> index;
    for (const Vertex* v : bunny->vertices)
    {
        index.emplace(v, static_cast<int>(positions.size()));
        positions.push_back(v->position);
    }
    std::vector<std::array<int, 3>> faces;
    for (const Face* f : bunny->faces)
        faces.push_back({index[f->vertices[0]], index[f->vertices[1]], index[f->vertices[2]]});

    for (int level = 0; level < SubdivisionLevels; ++level)
    {
        std::map<std::pair<int, int>, int> midpoints;
        const float offset = 0.02f / static_cast<float>(1 << level);
        const auto midpoint = [&](int a, int b)
        {
            const auto key = std::minmax(a, b);
            const auto found = midpoints.find(key);
            if (found != midpoints.end())
                return found->second;
            const auto n = static_cast<std::uint32_t>(positions.size());
            const Vec3& p = positions[a];
            const Vec3& q = positions[b];
            positions.push_back({(p.x + q.x) * 0.5f + offset * Jitter(3 * n),
                                 (p.y + q.y) * 0.5f + offset * Jitter(3 * n + 1),
                                 (p.z + q.z) * 0.5f + offset * Jitter(3 * n + 2)});
            midpoints.emplace(key, static_cast<int>(n));
            return static_cast<int>(n);
        };
        std::vector<std::array<int, 3>> finer;
        finer.reserve(faces.size() * 4);
        for (const auto& [a, b, c] : faces)
        {
            const int ab = midpoint(a, b);
            const int bc = midpoint(b, c);
            const int ca = midpoint(c, a);
            finer.push_back({a, ab, ca});
            finer.push_back({ab, b, bc});
            finer.push_back({ca, bc, c});
            finer.push_back({ab, bc, ca});
        }
        faces = std::move(finer);
    }

    auto mesh = std::make_unique<Mesh>();
    for (std::size_t n = 0; n < positions.size(); ++n)
        mesh->AddVertex(positions[n].x, positions[n].y, positions[n].z, static_cast<int>(n) + 1);
    for (const auto& [a, b, c] : faces) mesh->AddFace(a + 1, b + 1, c + 1);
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

// Runs fn with standard output sent to /dev/null, so that the shrink's summary line does not
// interleave with the report.
template <class Fn>
void Silently(Fn fn)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int sink = open("/dev/null", O_WRONLY);
    dup2(sink, STDOUT_FILENO);
    close(sink);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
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
BENCHMARK(BM_ShrinkLarge)->Arg(940000)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
