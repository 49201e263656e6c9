// Shapes that used to make the collapse loop superlinear: a double cone whose two apices have
// one edge per spoke (ranked, shrunk as far as it goes, and every collapse split back), and a
// long strip ranked with dense ids and with ids that grow by 4 per column on one side and start
// at 10^9 on the other.

#include <benchmark/benchmark.h>

#include <memory>

#include "generators/generated_meshes.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "silently.h"
#include "simplify/simplify_step.h"

namespace
{

// The dense strip numbers its columns' vertex pairs 0 1, 2 3, ...; the sparse one gives one side
// 0, 4, 8, ... and the other 10^9 onwards.
std::unique_ptr<Mesh> NumberedStrip(int columns, bool sparse)
{
    return sparse ? Strip(columns, 0, 4, 1000000000) : Strip(columns, 0, 2, 1, 2);
}

// Arguments: spokes, then 0 to time the ranking and the shrink, 1 to time the splits back.
void BM_Cone(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto mesh = DoubleCone(static_cast<int>(state.range(0)));
        const bool splitBack = state.range(1) == 1;
        if (!splitBack)
            state.ResumeTiming();
        mesh->initializeEdgeCosts();
        Silently([&] { Shrink(*mesh, 1); });
        if (splitBack)
            state.ResumeTiming();
        while (SplitVertex(*mesh))
        {
        }
        state.PauseTiming();
        state.counters["faces"] = static_cast<double>(mesh->faces.size());
        mesh.reset();
        state.ResumeTiming();
    }
}

// Arguments: columns, then 0 for dense ids and 1 for sparse ones.
void BM_StripRank(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto mesh = NumberedStrip(static_cast<int>(state.range(0)), state.range(1) == 1);
        state.ResumeTiming();
        mesh->initializeEdgeCosts();
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
    }
}

// Arguments: columns, then 0 for dense ids and 1 for sparse ones; shrunk to 1 % of its faces.
void BM_StripShrink(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto mesh = NumberedStrip(static_cast<int>(state.range(0)), state.range(1) == 1);
        mesh->initializeEdgeCosts();
        const auto target = static_cast<unsigned int>(mesh->faces.size() / 100);
        state.ResumeTiming();
        Silently([&] { Shrink(*mesh, target); });
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_Cone)
    ->Args({500, 0})
    ->Args({500, 1})
    ->Args({1500, 0})
    ->Args({1500, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_StripRank)
    ->Args({150000, 0})
    ->Args({150000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_StripShrink)
    ->Args({150000, 0})
    ->Args({150000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
