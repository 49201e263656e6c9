#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "simplify/check_cost_queue.h"
#include "simplify/simplify_step.h"
#include "support/build_kind.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace
{

// FNV-1a over the bit patterns of all vertex positions, sorted, so that it does not depend on
// the order of the vertices list.
std::uint64_t PositionChecksum(const Mesh& mesh)
{
    std::vector<std::array<std::uint32_t, 3>> positions;
    for (const Vertex* v : mesh.vertices)
    {
        positions.push_back({std::bit_cast<std::uint32_t>(v->position.x),
                             std::bit_cast<std::uint32_t>(v->position.y),
                             std::bit_cast<std::uint32_t>(v->position.z)});
    }
    std::sort(positions.begin(), positions.end());
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const auto& position : positions)
    {
        for (std::uint32_t word : position)
        {
            for (int byte = 0; byte < 4; ++byte)
            {
                hash ^= (word >> (8 * byte)) & 0xffu;
                hash *= 0x100000001b3ull;
            }
        }
    }
    return hash;
}

// Steps the mesh as Shrink does, to the target or until a step fails, checking what each
// collapse removed and, every checkEvery steps and at the end, the mesh and queue invariants.
// Returns what the failing step printed.
std::string ShrinkChecked(Mesh& mesh, unsigned int target, std::size_t checkEvery)
{
    testing::internal::CaptureStdout();
    std::size_t steps = 0;
    while (mesh.faces.size() > target)
    {
        const std::size_t faces = mesh.faces.size();
        const std::size_t edges = mesh.edges.size();
        const int vertices = mesh.vertexCount;
        const std::size_t splits = mesh.splits.size();
        const bool ok = SimplifyStep(mesh);
        if (!ok)
        {
            EXPECT_EQ(mesh.faces.size(), faces);
            break;
        }
        ++steps;
        const std::size_t removedFaces = faces - mesh.faces.size();
        EXPECT_TRUE(removedFaces == 1 || removedFaces == 2) << "step " << steps;
        EXPECT_EQ(edges - mesh.edges.size(), 1 + removedFaces) << "step " << steps;
        EXPECT_EQ(mesh.vertexCount, vertices - 1) << "step " << steps;
        EXPECT_EQ(mesh.splits.size(), splits + 1) << "step " << steps;
        if (steps % checkEvery == 0)
        {
            const std::string meshReport = CheckMesh(mesh);
            const std::string queueReport = CheckCostQueue(mesh);
            EXPECT_EQ(meshReport, "") << "step " << steps;
            EXPECT_EQ(queueReport, "") << "step " << steps;
            if (!meshReport.empty() || !queueReport.empty())
                break;
        }
    }
    EXPECT_EQ(CheckMesh(mesh), "");
    EXPECT_EQ(CheckCostQueue(mesh), "");
    return testing::internal::GetCapturedStdout();
}

struct ShrinkCase
{
    const char* name;
    std::function<std::unique_ptr<Mesh>()> build;
    std::size_t checkEvery;
    std::size_t facesLeft;
    std::string lastOutput;
};

void RunFullShrinks(const std::vector<ShrinkCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = c.build();
        mesh->initializeEdgeCosts();
        ASSERT_EQ(CheckCostQueue(*mesh), "");
        EXPECT_EQ(ShrinkChecked(*mesh, 1, c.checkEvery), c.lastOutput);
        EXPECT_EQ(mesh->faces.size(), c.facesLeft);
    }
}

const char* const kFullyOptimized = "Mesh fully optimized!\n";

TEST(FullShrinkTest, Fixtures)
{
    RunFullShrinks({
        // A single face is already at the target: no step runs.
        {"lone triangle", LoneTriangle, 1, 1, ""},
        {"tetrahedron", Tetrahedron, 1, 4, kFullyOptimized},
        {"octahedron", Octahedron, 1, 4, kFullyOptimized},
        {"open grid", [] { return OpenGrid(8); }, 1, 22, kFullyOptimized},
    });
}

// The invariants through a full shrink of each sample mesh. A whole-mesh check after every step
// would take minutes on fandisk; a violation stays in the mesh once made, so checking every
// OptimisedCheckEvery steps still pins it to a few collapses. The sanitizer build, several times
// slower, checks every few hundred steps.
constexpr std::size_t OptimisedCheckEvery = 25;

struct SampleShrink
{
    const char* file;
    std::size_t sanitizedCheckEvery;
    std::size_t facesLeft;
};

class FullShrinkSampleTest : public testing::TestWithParam<SampleShrink>
{
};

TEST_P(FullShrinkSampleTest, KeepsTheInvariants)
{
    const SampleShrink& sample = GetParam();
    const std::string file = sample.file;
    if (file != "bunny.m" && !HaveSharedMesh(file))
        GTEST_SKIP() << "../shared/meshes is absent";
    const std::string path = file == "bunny.m" ? BundledMesh(file) : SharedMesh(file);
    const std::size_t checkEvery =
        SanitizedBuild ? sample.sanitizedCheckEvery : OptimisedCheckEvery;
    RunFullShrinks({{sample.file, [path] { return LoadModelFile(path); }, checkEvery,
                     sample.facesLeft, kFullyOptimized}});
}

INSTANTIATE_TEST_SUITE_P(Samples, FullShrinkSampleTest,
                         testing::Values(SampleShrink{"bunny.m", 200, 4},
                                         SampleShrink{"cow.m", 300, 4},
                                         SampleShrink{"elephant.m", 300, 46},
                                         SampleShrink{"fandisk.m", 700, 4}),
                         [](const testing::TestParamInfo<SampleShrink>& sample)
                         {
                             const std::string file = sample.param.file;
                             return file.substr(0, file.find('.'));
                         });

// Vertex splits refresh the queue through the same upkeep: shrinking, splitting everything back
// and shrinking again must keep the queue consistent with the mesh after every operation.
TEST(FullShrinkTest, QueueStaysConsistentThroughVertexSplits)
{
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<Mesh>()>>> cases = {
        {"octahedron", Octahedron},
        {"open grid", [] { return OpenGrid(6); }},
        {"bunny", [] { return LoadModelFile(BundledMesh("bunny.m")); }},
    };
    for (const auto& [name, build] : cases)
    {
        SCOPED_TRACE(name);
        auto mesh = build();
        const std::size_t faces = mesh->faces.size();
        const std::size_t checkEvery = faces / 20 + 1;
        mesh->initializeEdgeCosts();
        ShrinkChecked(*mesh, static_cast<unsigned int>(faces / 4), checkEvery);
        for (std::size_t split = 1; !mesh->splits.empty(); ++split)
        {
            ASSERT_TRUE(SplitVertex(*mesh));
            if (split % checkEvery == 0 || mesh->splits.empty())
            {
                ASSERT_EQ(CheckMesh(*mesh), "") << "split " << split;
                ASSERT_EQ(CheckCostQueue(*mesh), "") << "split " << split;
            }
        }
        EXPECT_EQ(mesh->faces.size(), faces);
        ShrinkChecked(*mesh, 1, checkEvery);
    }
}

// Pins the whole pipeline (load, ranking, every choice of the step, every collapse) on one
// sample: the cow, loaded like the program loads it and shrunk to 500 faces. The run was
// checked collapse by collapse against an independent model of the rules.
TEST(FullShrinkTest, CowTo500FacesIsPinned)
{
    if (!HaveSharedMesh("cow.m"))
        GTEST_SKIP() << "../shared/meshes/cow.m is absent";
    auto mesh = LoadModelFile(SharedMesh("cow.m"));
    mesh->initializeEdgeCosts();
    testing::internal::CaptureStdout();
    Shrink(*mesh, 500);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Successfully shrunk mesh to 500 faces!\n");
    EXPECT_EQ(mesh->faces.size(), 500u);
    EXPECT_EQ(mesh->vertexCount, 252);
    EXPECT_EQ(mesh->splits.size(), 2652u);
    EXPECT_EQ(PositionChecksum(*mesh), 3331111741903907136ull);
}

}  // namespace
