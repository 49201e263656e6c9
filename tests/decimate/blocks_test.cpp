#include "decimate/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "decimate/check.h"
#include "decimate/partition.h"
#include "decimate/pm_text.h"
#include "decimate/progressive.h"
#include "io/load_mesh.h"
#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "support/scratch_directory.h"

namespace
{

using decimate::Result;
using decimate::Triangle;

// A torus of u x v cells, two triangles each, its surface rippled so that no two collapses cost
// the same.
IndexedMesh Torus(int u, int v)
{
    IndexedMesh mesh;
    for (int i = 0; i < u; ++i)
    {
        for (int j = 0; j < v; ++j)
        {
            const double a = 2.0 * std::numbers::pi * i / u;
            const double b = 2.0 * std::numbers::pi * j / v;
            const double r = 0.3 + 0.02 * std::sin(7.0 * a) * std::cos(5.0 * b);
            mesh.positions.push_back({static_cast<float>((1.0 + r * std::cos(b)) * std::cos(a)),
                                      static_cast<float>((1.0 + r * std::cos(b)) * std::sin(a)),
                                      static_cast<float>(r * std::sin(b))});
        }
    }
    const auto at = [&](int i, int j)
    { return static_cast<std::uint32_t>(((i + u) % u) * v + (j + v) % v); };
    for (int i = 0; i < u; ++i)
    {
        for (int j = 0; j < v; ++j)
        {
            mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return mesh;
}

// An n x n open grid with a bump: border vertices on four sides.
IndexedMesh Grid(int n)
{
    IndexedMesh mesh;
    for (int i = 0; i <= n; ++i)
    {
        for (int j = 0; j <= n; ++j)
        {
            const double x = static_cast<double>(i) / n;
            const double y = static_cast<double>(j) / n;
            mesh.positions.push_back(
                {static_cast<float>(x), static_cast<float>(y),
                 static_cast<float>(0.1 * std::sin(9.0 * x) * std::sin(4.0 * y + x))});
        }
    }
    const auto at = [n](int i, int j) { return static_cast<std::uint32_t>(i * (n + 1) + j); };
    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < n; ++j)
        {
            mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return mesh;
}

// Two tori side by side, so that blocks hold pieces of two components.
IndexedMesh TwoTori(int u, int v)
{
    IndexedMesh mesh = Torus(u, v);
    const IndexedMesh other = Torus(v, u);
    const auto offset = static_cast<std::uint32_t>(mesh.positions.size());
    for (const Vec3& p : other.positions) mesh.positions.push_back({p.x + 2.5f, p.z, p.y});
    for (const Triangle& t : other.triangles)
        mesh.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    return mesh;
}

// The first difference between two results, field by field and bit for bit, or "".
std::string Difference(const Result& a, const Result& b)
{
    const auto same = [](const auto& x, const auto& y)
    {
        return x.size() == y.size() &&
               (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0);
    };
    if (!same(a.positions, b.positions))
        return "positions";
    if (!same(a.triangles, b.triangles))
        return "triangles";
    if (a.faceAlive != b.faceAlive || a.vertexAlive != b.vertexAlive)
        return "alive flags";
    if (a.liveFaces != b.liveFaces || a.liveVertices != b.liveVertices)
        return "live counts";
    if (a.stopReason != b.stopReason || a.errorReached != b.errorReached)
        return "outcome";
    if (a.collapses.size() != b.collapses.size())
        return "record count";
    for (std::size_t k = 0; k < a.collapses.size(); ++k)
    {
        const decimate::Collapse& x = a.collapses[k];
        const decimate::Collapse& y = b.collapses[k];
        if (x.removed != y.removed || x.kept != y.kept || x.leftFace != y.leftFace ||
            x.rightFace != y.rightFace || x.movedBegin != y.movedBegin ||
            std::memcmp(&x.keptPosition, &y.keptPosition, sizeof(Vec3)) != 0 ||
            std::memcmp(&x.error, &y.error, sizeof(float)) != 0)
            return "record " + std::to_string(k);
    }
    return a.moved == b.moved ? "" : "moved faces";
}

// Replays every split of the result and expects the input back exactly; then the same through
// the line format, and through the viewer's reader and vertex split.
void ExpectReplaysToInput(const IndexedMesh& input, const Result& result)
{
    decimate::ProgressiveMesh progressive(result, {});
    ASSERT_EQ(progressive.refine(progressive.splitCount()), result.collapses.size());
    const IndexedMesh full = progressive.current();
    ASSERT_EQ(full.positions.size(), input.positions.size());
    EXPECT_EQ(std::memcmp(full.positions.data(), input.positions.data(),
                          input.positions.size() * sizeof(Vec3)),
              0);
    EXPECT_EQ(full.triangles, input.triangles);

    ScratchDirectory scratch;
    const std::string path = scratch.file("blocks.pm");
    decimate::ProgressiveMesh coarse(result, {});
    ASSERT_TRUE(decimate::WriteProgressiveText(path, coarse));
    decimate::ProgressiveMesh read;
    ASSERT_EQ(decimate::ReadProgressiveText(ReadFileBytes(path), read), "");
    read.refine(read.splitCount());
    EXPECT_EQ(read.current().triangles, input.triangles);

    Mesh viewed;
    ASSERT_TRUE(ReadMeshFile(path, viewed));
    viewed.initializeEdgeCosts(1);
    while (SplitVertex(viewed))
    {
    }
    EXPECT_EQ(CheckMesh(viewed), "");
    EXPECT_EQ(viewed.faces.size(), input.triangles.size());
    EXPECT_EQ(viewed.vertices.size(), input.positions.size());
}

struct Case
{
    const char* name;
    IndexedMesh mesh;
    double ratio;
    bool keepBorders;
    std::optional<double> maxError;
};

// Block bounds and record order depend on the mesh alone: every thread count gives the same
// result, bit for bit, which is a valid progressive mesh of the input with no crack.
TEST(BlocksTest, EveryThreadCountGivesTheSameValidResult)
{
    const std::vector<Case> cases = {
        {"torus to 1 %", Torus(120, 60), 0.01, false, std::nullopt},
        {"torus to 10 %", Torus(120, 60), 0.10, false, std::nullopt},
        {"grid, borders kept", Grid(70), 0.05, true, std::nullopt},
        {"grid, borders free", Grid(70), 0.02, false, std::nullopt},
        {"torus, error limit", Torus(100, 50), 0.0, false, 0.004},
        {"two tori", TwoTori(80, 40), 0.03, false, std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        decimate::Options options;
        options.targetFaces = static_cast<std::uint32_t>(c.mesh.triangles.size() * c.ratio);
        options.keepBorders = c.keepBorders;
        options.maxError = c.maxError;
        decimate::BlockOptions blocks;
        blocks.blockFaces = 512;
        blocks.threads = 1;
        // The checker after every round: manifold, oriented, of the input's Euler
        // characteristic, so no crack opened and no edge was made twice across a cut.
        const decimate::InputShape shape = decimate::ShapeOf(c.mesh);
        ASSERT_TRUE(shape.manifold);
        unsigned rounds = 0;
        blocks.afterRound = [&](const Result& state)
        {
            ++rounds;
            EXPECT_EQ(decimate::CheckResult(state, shape), "") << "round " << rounds;
        };
        const Result one = decimate::SimplifyInBlocks(c.mesh, options, blocks);
        EXPECT_GE(rounds, 2u);
        blocks.afterRound = nullptr;
        for (const unsigned threads : {2u, 7u, 15u})
        {
            SCOPED_TRACE(threads);
            blocks.threads = threads;
            EXPECT_EQ(Difference(one, decimate::SimplifyInBlocks(c.mesh, options, blocks)), "");
        }
        if (c.maxError)
        {
            EXPECT_EQ(one.stopReason, decimate::StopReason::ErrorLimit);
            EXPECT_LE(one.errorReached, *c.maxError);
        }
        else
        {
            EXPECT_LE(one.liveFaces, options.targetFaces + 2);
        }
        ExpectReplaysToInput(c.mesh, one);

        // Without records the same mesh comes out.
        options.record = false;
        const Result bare = decimate::SimplifyInBlocks(c.mesh, options, blocks);
        EXPECT_EQ(bare.triangles, one.triangles);
        EXPECT_EQ(bare.faceAlive, one.faceAlive);
        EXPECT_TRUE(bare.collapses.empty());
    }
}

// A mesh of fewer than MinBlocks blocks is simplified whole: exactly Simplify's result, so
// small meshes keep the engine's own output.
TEST(BlocksTest, SmallMeshIsSimplifiedWhole)
{
    const IndexedMesh mesh = Torus(40, 20);
    decimate::Options options;
    options.targetFaces = 160;
    decimate::BlockOptions blocks;
    blocks.blockFaces = static_cast<std::uint32_t>(mesh.triangles.size() / 3 + 1);
    EXPECT_EQ(Difference(decimate::Simplify(mesh, options),
                         decimate::SimplifyInBlocks(mesh, options, blocks)),
              "");
}

// No row of unsimplified faces along the first round's cuts: the share of the cut vertices that
// survive is close to the share of all vertices, as it is when the mesh is simplified whole.
TEST(BlocksTest, CutsAreSimplifiedLikeTheRest)
{
    const IndexedMesh mesh = Torus(240, 100);
    const std::uint32_t blockFaces = 2048;
    std::vector<std::uint32_t> all(mesh.triangles.size());
    for (std::uint32_t f = 0; f < all.size(); ++f) all[f] = f;
    const auto count = static_cast<std::uint32_t>(all.size() / blockFaces);
    const std::vector<std::uint32_t> part =
        decimate::PartitionFaces(mesh.positions, mesh.triangles, all, count);
    std::vector<std::uint32_t> blockOf(mesh.positions.size(), decimate::None);
    std::vector<std::uint8_t> onCut(mesh.positions.size(), 0);
    for (std::uint32_t f = 0; f < all.size(); ++f)
    {
        for (const std::uint32_t v : mesh.triangles[f])
        {
            if (blockOf[v] == decimate::None)
                blockOf[v] = part[f];
            else if (blockOf[v] != part[f])
                onCut[v] = 1;
        }
    }
    const std::size_t cut = static_cast<std::size_t>(std::count(onCut.begin(), onCut.end(), 1));
    ASSERT_GT(cut, mesh.positions.size() / 20);

    for (const double ratio : {0.01, 0.1})
    {
        SCOPED_TRACE(ratio);
        decimate::Options options;
        options.targetFaces = static_cast<std::uint32_t>(mesh.triangles.size() * ratio);
        decimate::BlockOptions blocks;
        blocks.blockFaces = blockFaces;
        const auto bandRatio = [&](const Result& result)
        {
            std::size_t kept = 0;
            for (std::size_t v = 0; v < onCut.size(); ++v)
                kept += onCut[v] && result.vertexAlive[v];
            const double onCuts = static_cast<double>(kept) / static_cast<double>(cut);
            return onCuts * static_cast<double>(mesh.positions.size()) /
                   static_cast<double>(result.liveVertices);
        };
        const double inBlocks = bandRatio(decimate::SimplifyInBlocks(mesh, options, blocks));
        const double whole = bandRatio(decimate::Simplify(mesh, options));
        EXPECT_LT(inBlocks, 1.5) << "whole: " << whole;
    }
}

// Locked vertices stay where they are, whatever block they fall in.
TEST(BlocksTest, LockedVerticesNeitherMoveNorGo)
{
    const IndexedMesh mesh = Torus(120, 60);
    decimate::Options options;
    options.targetFaces = static_cast<std::uint32_t>(mesh.triangles.size() / 50);
    options.locked.assign(mesh.positions.size(), 0);
    for (std::size_t v = 0; v < mesh.positions.size(); v += 97) options.locked[v] = 1;
    decimate::BlockOptions blocks;
    blocks.blockFaces = 512;
    const Result result = decimate::SimplifyInBlocks(mesh, options, blocks);
    for (std::size_t v = 0; v < mesh.positions.size(); v += 97)
    {
        SCOPED_TRACE(v);
        EXPECT_TRUE(result.vertexAlive[v]);
        EXPECT_EQ(std::memcmp(&result.positions[v], &mesh.positions[v], sizeof(Vec3)), 0);
    }
}

// The checker after every round over block sizes, targets and meshes: one cut vertex too few
// locked shows here as a face made twice by two blocks.
TEST(BlocksTest, CheckerHoldsAfterEveryRound)
{
    const std::vector<std::pair<const char*, IndexedMesh>> meshes = {
        {"torus", Torus(120, 60)}, {"grid", Grid(70)}, {"two tori", TwoTori(80, 40)}};
    for (const auto& [name, mesh] : meshes)
    {
        const decimate::InputShape shape = decimate::ShapeOf(mesh);
        for (const std::uint32_t blockFaces : {128u, 512u})
        {
            for (const double ratio : {0.005, 0.05})
            {
                for (const bool keepBorders : {false, true})
                {
                    SCOPED_TRACE(testing::Message()
                                 << name << ", blocks of " << blockFaces << ", to " << ratio
                                 << ", borders " << (keepBorders ? "kept" : "free"));
                    decimate::Options options;
                    options.targetFaces = static_cast<std::uint32_t>(mesh.triangles.size() * ratio);
                    options.keepBorders = keepBorders;
                    decimate::BlockOptions blocks;
                    blocks.blockFaces = blockFaces;
                    blocks.afterRound = [&](const Result& state)
                    { ASSERT_EQ(decimate::CheckResult(state, shape), ""); };
                    decimate::SimplifyInBlocks(mesh, options, blocks);
                }
            }
        }
    }
}

}  // namespace
