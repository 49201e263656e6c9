// Cost of the matrix operations on the hottest path of the simplifier: every edge cost inverts the
// sum of its two end quadrics with row 3 replaced by (0, 0, 0, 1). The matrices are those of every
// edge of the bundled bunny and of the shared fandisk (a CAD model with large planar regions)
// after normalisation, and synthetic sets from nearly flat and exactly coplanar regions, where the
// full 3x3 minors are nearly singular and mostly need more than the double filter.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "io/mesh_reader.h"
#include "matrix/determinant3.h"
#include "matrix/matrix4.h"
#include "mesh/mesh.h"
#include "simplify/quadric.h"

namespace
{

exmat::Matrix4 PlaneSum(const std::vector<exmat::Vector4>& planes)
{
    exmat::Matrix4 q;
    q.fill(0.0f);
    for (const exmat::Vector4& p : planes)
    {
        q = q + p * exmat::transpose(p);
    }
    return q;
}

exmat::Matrix4 WithUnitLastRow(exmat::Matrix4 m)
{
    m.data[3] = 0.0f;
    m.data[7] = 0.0f;
    m.data[11] = 0.0f;
    m.data[15] = 1.0f;
    return m;
}

exmat::Vector4 FacePlane(const Face& face)
{
    const Vec3& n = face.normal;
    const Vec3& p = face.vertices[0]->position;
    const float d = -(p.x * n.x) - p.y * n.y - p.z * n.z;
    return exmat::Vector4{n.x, n.y, n.z, d};
}

// One matrix per edge of a mesh file, as an edge cost builds it; none when the file is missing.
std::vector<exmat::Matrix4> EdgeMatrices(const std::string& path)
{
    std::vector<exmat::Matrix4> result;
    if (!std::filesystem::exists(path))
    {
        return result;
    }
    Mesh mesh;
    std::ifstream input(path);
    ReadMeshText(input, mesh);
    mesh.CenterAtOrigin();
    mesh.ScaleToSize(12.0f);
    const auto quadric = [](const Vertex* v)
    {
        std::vector<exmat::Vector4> planes;
        for (const Face* face : v->faces)
        {
            planes.push_back(FacePlane(*face));
        }
        return PlaneSum(planes);
    };
    for (const Edge* edge : mesh.edges)
    {
        result.push_back(WithUnitLastRow(quadric(edge->v0) + quadric(edge->v1)));
    }
    return result;
}

const std::vector<exmat::Matrix4>& BunnyEdgeMatrices()
{
    static const std::vector<exmat::Matrix4> matrices =
        EdgeMatrices(std::string(MESHLOD_DATA_DIR) + "/bunny.m");
    return matrices;
}

const std::vector<exmat::Matrix4>& FandiskEdgeMatrices()
{
    static const std::vector<exmat::Matrix4> matrices =
        EdgeMatrices(std::string(MESHLOD_SHARED_MESHES) + "/fandisk.m");
    return matrices;
}

// Edge matrices of flat regions: twelve planes whose normals stay within about spread rad of each
// other, through points a mesh spacing apart.
std::vector<exmat::Matrix4> FlatMatrices(float spread)
{
    std::vector<exmat::Matrix4> result;
    std::mt19937 random(1);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int k = 0; k < 4096; ++k)
    {
        std::vector<exmat::Vector4> planes;
        const float base[3] = {unit(random), unit(random), unit(random)};
        for (int f = 0; f < 12; ++f)
        {
            float n[3] = {0.3f + spread * unit(random), 0.5f + spread * unit(random),
                          0.8f + spread * unit(random)};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            const float p[3] = {6 * base[0] + 0.05f * unit(random),
                                6 * base[1] + 0.05f * unit(random),
                                6 * base[2] + 0.05f * unit(random)};
            for (float& x : n)
            {
                x /= length;
            }
            const float d = -(p[0] * n[0]) - p[1] * n[1] - p[2] * n[2];
            planes.push_back(exmat::Vector4{n[0], n[1], n[2], d});
        }
        result.push_back(WithUnitLastRow(PlaneSum(planes)));
    }
    return result;
}

const std::vector<exmat::Matrix4>& NearlyFlatMatrices()
{
    static const std::vector<exmat::Matrix4> matrices = FlatMatrices(1e-3f);
    return matrices;
}

// Exactly coplanar faces, as in the patches of a subdivided mesh: one normal for all twelve.
const std::vector<exmat::Matrix4>& CoplanarMatrices()
{
    static const std::vector<exmat::Matrix4> matrices = FlatMatrices(0.0f);
    return matrices;
}

// One operation on each matrix of a set in turn.
template <auto Operation, const std::vector<exmat::Matrix4>& (*Matrices)()>
void BM_EachMatrix(benchmark::State& state)
{
    const std::vector<exmat::Matrix4>& matrices = Matrices();
    if (matrices.empty())
    {
        state.SkipWithError("no matrices");
        return;
    }
    std::size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Operation(matrices[next]));
        next = next + 1 == matrices.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

exmat::Matrix4 InverseOf(const exmat::Matrix4& m)
{
    return exmat::inverse(m);
}

BENCHMARK(BM_EachMatrix<InverseOf, BunnyEdgeMatrices>)->Name("BM_InverseBunnyEdges");
BENCHMARK(BM_EachMatrix<InverseOf, FandiskEdgeMatrices>)->Name("BM_InverseFandiskEdges");
BENCHMARK(BM_EachMatrix<InverseOf, NearlyFlatMatrices>)->Name("BM_InverseNearlyFlat");
BENCHMARK(BM_EachMatrix<InverseOf, CoplanarMatrices>)->Name("BM_InverseCoplanar");

// The product of the inverse with (0, 0, 0, 1) that an edge cost takes, computed afresh each time:
// through the whole inverse, and through the shortcut for a row 3 of (0, 0, 0, 1).
exmat::Vector4 TimesUnitWThroughInverse(const exmat::Matrix4& m)
{
    return exmat::inverse_times(m, exmat::Vector4{0.0f, 0.0f, 0.0f, 1.0f});
}

BENCHMARK(BM_EachMatrix<TimesUnitWThroughInverse, BunnyEdgeMatrices>)
    ->Name("BM_InverseTimesBunnyEdges");
BENCHMARK(BM_EachMatrix<exmat::inverse_times_unit_w, BunnyEdgeMatrices>)
    ->Name("BM_InverseTimesUnitWBunnyEdges");
BENCHMARK(BM_EachMatrix<TimesUnitWThroughInverse, FandiskEdgeMatrices>)
    ->Name("BM_InverseTimesFandiskEdges");
BENCHMARK(BM_EachMatrix<exmat::inverse_times_unit_w, FandiskEdgeMatrices>)
    ->Name("BM_InverseTimesUnitWFandiskEdges");
BENCHMARK(BM_EachMatrix<TimesUnitWThroughInverse, NearlyFlatMatrices>)
    ->Name("BM_InverseTimesNearlyFlat");
BENCHMARK(BM_EachMatrix<exmat::inverse_times_unit_w, NearlyFlatMatrices>)
    ->Name("BM_InverseTimesUnitWNearlyFlat");
BENCHMARK(BM_EachMatrix<TimesUnitWThroughInverse, CoplanarMatrices>)
    ->Name("BM_InverseTimesCoplanar");
BENCHMARK(BM_EachMatrix<exmat::inverse_times_unit_w, CoplanarMatrices>)
    ->Name("BM_InverseTimesUnitWCoplanar");

// The whole cost of one edge as the shrink pays it when the ends' caches are warm: the summed
// quadric, the optimal position, the error there and the topology test, edge after edge of a
// normalised mesh.
void EdgeCosts(benchmark::State& state, const std::string& path)
{
    if (!std::filesystem::exists(path))
    {
        state.SkipWithError("no mesh");
        return;
    }
    Mesh mesh;
    std::ifstream input(path);
    ReadMeshText(input, mesh);
    mesh.CenterAtOrigin();
    mesh.ScaleToSize(12.0f);
    std::vector<Edge*> edges;
    for (Edge* edge : mesh.edges)
    {
        edges.push_back(edge);
    }
    PrepareEdgeCosts(edges);
    std::size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(edges[next]->computeEdgeCost());
        next = next + 1 == edges.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EdgeCostBunny(benchmark::State& state)
{
    EdgeCosts(state, std::string(MESHLOD_DATA_DIR) + "/bunny.m");
}
BENCHMARK(BM_EdgeCostBunny);

void BM_EdgeCostFandisk(benchmark::State& state)
{
    EdgeCosts(state, std::string(MESHLOD_SHARED_MESHES) + "/fandisk.m");
}
BENCHMARK(BM_EdgeCostFandisk);

void BM_DeterminantBunnyEdges(benchmark::State& state)
{
    const std::vector<exmat::Matrix4>& matrices = BunnyEdgeMatrices();
    std::size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(exmat::determinant(matrices[next]));
        next = next + 1 == matrices.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeterminantBunnyEdges);

// One minor per iteration, cycling through all sixteen.
void BM_MinorBunnyEdges(benchmark::State& state)
{
    const std::vector<exmat::Matrix4>& matrices = BunnyEdgeMatrices();
    std::size_t next = 0;
    unsigned which = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(exmat::minor(matrices[next], which / 4, which % 4));
        which = (which + 1) % 16;
        next = next + 1 == matrices.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MinorBunnyEdges);

// The upper-left 3x3 block of nearly flat edge matrices, the minor that most often needs more than
// the double filter: through that filter, which fails and falls back, the compensated filter that
// follows it, and the exact evaluation alone.
template <float (*Determinant)(const float (&)[9]) noexcept>
void BM_FlatBlock(benchmark::State& state)
{
    const std::vector<exmat::Matrix4>& matrices = NearlyFlatMatrices();
    std::size_t next = 0;
    for (auto _ : state)
    {
        const exmat::Matrix4& m = matrices[next];
        const float block[9] = {m.data[0], m.data[4], m.data[8], m.data[1], m.data[5],
                                m.data[9], m.data[2], m.data[6], m.data[10]};
        benchmark::DoNotOptimize(Determinant(block));
        next = next + 1 == matrices.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlatBlock<exmat::determinant3>)->Name("BM_Determinant3FlatBlock");
BENCHMARK(BM_FlatBlock<exmat::determinant3_refined>)->Name("BM_Determinant3RefinedFlatBlock");
BENCHMARK(BM_FlatBlock<exmat::determinant3_exact>)->Name("BM_Determinant3ExactFlatBlock");

}  // namespace
