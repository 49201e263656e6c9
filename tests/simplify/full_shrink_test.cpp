#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "io/pm_writer.h"
#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "simplify/check_cost_queue.h"
#include "simplify/simplify_step.h"
#include "support/build_kind.h"
#include "support/fixtures.h"
#include "support/mesh_snapshot.h"
#include "support/paths.h"
#include "support/printed.h"
#include "support/scratch_directory.h"

namespace
{

// FNV-1a, fed byte by byte.
class Fnv1a
{
public:
    void add(unsigned char byte)
    {
        hash_ ^= byte;
        hash_ *= 0x100000001b3ull;
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// FNV-1a over the bit patterns of all vertex positions, sorted, so that it does not depend on
// the order of the vertices list; each word's bytes from the lowest.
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
    Fnv1a hash;
    for (const auto& position : positions)
    {
        for (std::uint32_t word : position)
        {
            for (int byte = 0; byte < 4; ++byte) hash.add((word >> (8 * byte)) & 0xffu);
        }
    }
    return hash.value();
}

std::uint64_t BytesChecksum(const std::string& bytes)
{
    Fnv1a hash;
    for (const char c : bytes) hash.add(static_cast<unsigned char>(c));
    return hash.value();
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

const char* const FullyOptimizedMessage = "Mesh fully optimized!\n";

TEST(FullShrinkTest, Fixtures)
{
    RunFullShrinks({
        // A single face is already at the target: no step runs.
        {"lone triangle", LoneTriangle, 1, 1, ""},
        {"tetrahedron", Tetrahedron, 1, 4, FullyOptimizedMessage},
        {"octahedron", Octahedron, 1, 4, FullyOptimizedMessage},
        {"open grid", [] { return OpenGrid(8); }, 1, 22, FullyOptimizedMessage},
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

void PrintTo(const SampleShrink& sample, std::ostream* out)
{
    *out << sample.file;
}

class FullShrinkSampleTest : public testing::TestWithParam<SampleShrink>
{
};

TEST_P(FullShrinkSampleTest, KeepsTheInvariants)
{
    const SampleShrink& sample = GetParam();
    if (!HaveSampleMesh(sample.file))
        GTEST_SKIP() << "sample mesh " << sample.file << " is absent";
    const std::string path = SampleMesh(sample.file);
    const std::size_t checkEvery =
        SanitizedBuild ? sample.sanitizedCheckEvery : OptimisedCheckEvery;
    RunFullShrinks({{sample.file, [path] { return LoadModelFile(path); }, checkEvery,
                     sample.facesLeft, FullyOptimizedMessage}});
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
        const auto meshAndQueue = [](const Mesh& m)
        {
            const std::string problem = CheckMesh(m);
            return problem.empty() ? CheckCostQueue(m) : problem;
        };
        ASSERT_EQ(SplitAll(*mesh, checkEvery, meshAndQueue), "");
        EXPECT_EQ(mesh->faces.size(), faces);
        ShrinkChecked(*mesh, 1, checkEvery);
    }
}

// What a sample shrunk to 500 faces must come to.
struct Pinned
{
    int vertices;
    std::size_t splits;
    std::uint64_t positions;  // PositionChecksum
};

// Loads the sample like the program loads it, ranks it, shrinks it to 500 faces and checks the
// message and the pinned values.
std::unique_ptr<Mesh> ExpectPinnedShrinkTo500(const std::string& path, const Pinned& pinned)
{
    auto mesh = LoadModelFile(path);
    mesh->initializeEdgeCosts();
    EXPECT_EQ(PrintedBy([&] { Shrink(*mesh, 500); }), "Successfully shrunk mesh to 500 faces!\n");
    EXPECT_EQ(mesh->faces.size(), 500u);
    EXPECT_EQ(mesh->vertexCount, pinned.vertices);
    EXPECT_EQ(mesh->splits.size(), pinned.splits);
    EXPECT_EQ(PositionChecksum(*mesh), pinned.positions);
    return mesh;
}

// Pins the whole pipeline (load, ranking, every choice of the step, every collapse) on one
// sample: the cow, loaded like the program loads it and shrunk to 500 faces. The run was
// checked collapse by collapse against an independent model of the rules.
TEST(FullShrinkTest, CowTo500FacesIsPinned)
{
    if (!HaveSharedMesh("cow.m"))
        GTEST_SKIP() << "../shared/meshes/cow.m is absent";
    ExpectPinnedShrinkTo500(SharedMesh("cow.m"), {252, 2652, 3331111741903907136ull});
}

// The same pin on the bundled bunny, so that it holds where ../shared is absent, with the bytes
// of the progressive mesh saved afterwards. Every number was recorded from the code at commit
// 30a254e (the tree the cow pin above was checked on), and the collapses behind them are
// confirmed one by one by the walking upkeep (WalkingUpkeepSampleTest, bunny). The counts agree
// with each other: the file's 1839 vertices less one per record leave 252, which is what a
// closed surface of genus 0 with 500 faces has (500 / 2 + 2), and the 3674 faces lose two per
// step.
TEST(FullShrinkTest, BundledBunnyTo500FacesIsPinned)
{
    const auto mesh =
        ExpectPinnedShrinkTo500(BundledMesh("bunny.m"), {252, 1587, 5663026869773323486ull});

    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string saved = scratch.file(ProgressiveMeshFile);
    EXPECT_EQ(PrintedBy([&] { WriteProgressiveMesh(*mesh, saved); }), "");
    const std::string bytes = ReadFileBytes(saved);
    EXPECT_EQ(bytes.size(), 245738u);
    EXPECT_EQ(BytesChecksum(bytes), 11620744534871414115ull);
}

}  // namespace
