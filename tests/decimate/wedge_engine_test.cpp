// The pipeline engine with wedges on meshes one can draw: the wedge checker after every
// collapse, seams that stay on their lines and closed, the records undone back to the input bit
// for bit, trivial wedges that change nothing, and the checker catching a wrong pairing.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "decimate/blocks.h"
#include "decimate/check.h"
#include "decimate/decimate.h"
#include "support/wedge_records.h"

namespace
{

using decimate::Triangle;

// A mesh with its wedges, as the engine takes them.
struct WedgeMesh
{
    IndexedMesh mesh;
    decimate::Wedges wedges;
};

// Values of one wedge: normal, texture coordinate, colour (stride 9).
using Values = std::array<float, 9>;

// Builds the wedges from each corner's values: corners of one vertex with equal values share a
// wedge, numbered as the corners first name them.
class WedgeBuilder
{
public:
    explicit WedgeBuilder(WedgeMesh& out) : out_(out)
    {
        out_.wedges.stride = 9;
        out_.wedges.normalOffset = 0;
        // Weighed as the command line weighs a mesh of diagonal about 3.
        out_.wedges.weights = {1.5f, 1.5f, 1.5f, 3, 3, 3, 3, 3, 3};
    }
    std::uint32_t vertex(const Vec3& p)
    {
        const auto [at, added] = vertices_.try_emplace(
            {p.x, p.y, p.z}, static_cast<std::uint32_t>(out_.mesh.positions.size()));
        if (added)
            out_.mesh.positions.push_back(p);
        return at->second;
    }
    void face(const std::array<std::uint32_t, 3>& t, const std::array<Values, 3>& values)
    {
        Triangle corners{};
        for (int k = 0; k < 3; ++k)
        {
            const auto [at, added] = wedges_.try_emplace(
                {t[k], values[k]}, static_cast<std::uint32_t>(out_.wedges.vertex.size()));
            if (added)
            {
                out_.wedges.vertex.push_back(t[k]);
                out_.wedges.values.insert(out_.wedges.values.end(), values[k].begin(),
                                          values[k].end());
            }
            corners[k] = at->second;
        }
        out_.mesh.triangles.push_back(t);
        out_.wedges.corners.push_back(corners);
    }

private:
    WedgeMesh& out_;
    std::map<std::array<float, 3>, std::uint32_t> vertices_;
    std::map<std::pair<std::uint32_t, Values>, std::uint32_t> wedges_;
};

// A cube of side 2 whose sides are n x n grids, each side its own texture chart with its flat
// normal (a hard edge and a UV seam on every cube edge), the first three sides red and the
// others blue, and side 0 cut in two charts down its middle column (a UV seam across a flat
// side, which may collapse along itself with its vertices moving).
WedgeMesh TexturedCube(int n)
{
    static const float Sides[6][3][3] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    WedgeMesh out;
    WedgeBuilder build(out);
    for (int side = 0; side < 6; ++side)
    {
        const auto& [normal, u, v] = Sides[side];
        const auto at = [&](int i, int j, bool rightChart)
        {
            const float a = -1 + 2.0f * i / n;
            const float b = -1 + 2.0f * j / n;
            const Vec3 p{normal[0] + a * u[0] + b * v[0], normal[1] + a * u[1] + b * v[1],
                         normal[2] + a * u[2] + b * v[2]};
            const float shift = side == 0 && rightChart ? 0.125f : 0.0f;
            const float red = side < 3 ? 1.0f : 0.0f;
            const Values values{normal[0],
                                normal[1],
                                normal[2],
                                (side % 3 + static_cast<float>(i) / n * 0.75f) / 3 + shift,
                                (side / 3 + static_cast<float>(j) / n * 0.75f) / 2,
                                red,
                                0.25f,
                                1 - red,
                                1};
            return std::pair{build.vertex(p), values};
        };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const bool right = i >= n / 2;
                const auto p00 = at(i, j, right);
                const auto p10 = at(i + 1, j, right);
                const auto p11 = at(i + 1, j + 1, right);
                const auto p01 = at(i, j + 1, right);
                build.face({p00.first, p10.first, p11.first}, {p00.second, p10.second, p11.second});
                build.face({p00.first, p11.first, p01.first}, {p00.second, p11.second, p01.second});
            }
    }
    return out;
}

// An open bumpy n x n grid with a UV seam down its middle column and a colour border along its
// middle row; they cross at the centre (a vertex of four wedges) and meet the border.
WedgeMesh SeamGrid(int n)
{
    WedgeMesh out;
    WedgeBuilder build(out);
    const auto at = [&](int i, int j, bool right, bool top)
    {
        const int step = (j * j + 2 * i * i + i * j) % 7;
        const Vec3 p{i * 0.25f, j * 0.25f, static_cast<float>(step) / 32};
        const float u = static_cast<float>(i) / n + (right ? 0.25f : 0.0f);
        const Values values{0,    0,    1, u, static_cast<float>(j) / n, top ? 1.0f : 0.0f,
                            0.5f, 0.5f, 1};
        return std::pair{build.vertex(p), values};
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const bool right = i >= n / 2;
            const bool top = j >= n / 2;
            const auto p00 = at(i, j, right, top);
            const auto p10 = at(i + 1, j, right, top);
            const auto p11 = at(i + 1, j + 1, right, top);
            const auto p01 = at(i, j + 1, right, top);
            build.face({p00.first, p10.first, p11.first}, {p00.second, p10.second, p11.second});
            build.face({p00.first, p11.first, p01.first}, {p00.second, p11.second, p01.second});
        }
    return out;
}

struct Fixture
{
    const char* name;
    std::function<WedgeMesh()> make;
};

std::vector<Fixture> Fixtures()
{
    return {
        {"textured cube", [] { return TexturedCube(8); }},
        {"seam grid", [] { return SeamGrid(12); }},
    };
}

decimate::Result SimplifyWedges(const WedgeMesh& input, std::uint32_t target, bool check)
{
    decimate::Options options;
    options.targetFaces = target;
    options.wedges = &input.wedges;
    const decimate::InputShape shape = decimate::ShapeOf(input.mesh);
    const decimate::WedgeShape wedgeShape = decimate::ShapeOfWedges(input.mesh, input.wedges);
    std::size_t collapses = 0;
    if (check)
    {
        options.afterCollapse = [&](const decimate::Result& state)
        {
            ++collapses;
            const std::string problem = decimate::CheckResult(state, shape);
            const std::string wedgeProblem = decimate::CheckWedges(state, wedgeShape);
            ASSERT_EQ(problem, "") << "after collapse " << collapses;
            ASSERT_EQ(wedgeProblem, "") << "after collapse " << collapses;
        };
    }
    return decimate::Simplify(input.mesh, options);
}

// Every fixture shrunk to a quarter and as far as it goes, with the checkers after every
// collapse; seams collapse along themselves (records that pair two wedges of R) and the
// surface stays as closed as it was.
TEST(WedgeEngineTest, CheckersHoldAfterEveryCollapse)
{
    for (const Fixture& fixture : Fixtures())
    {
        const WedgeMesh input = fixture.make();
        ASSERT_EQ(decimate::ValidateWedges(input.mesh, input.wedges), "");
        for (const std::uint32_t target :
             {static_cast<std::uint32_t>(input.mesh.triangles.size() / 4), 0u})
        {
            SCOPED_TRACE(std::string(fixture.name) + " to " + std::to_string(target));
            const decimate::Result result = SimplifyWedges(input, target, true);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_LT(result.liveFaces, input.mesh.triangles.size() / 2);
            ASSERT_EQ(result.wedgeRecords.size(), result.collapses.size());
            std::size_t seamCollapses = 0;
            for (std::size_t i = 0; i < result.wedgeRecords.size(); ++i)
            {
                const std::size_t end = i + 1 < result.wedgeRecords.size()
                                            ? result.wedgeRecords[i + 1].pairBegin
                                            : result.wedgePairs.size();
                seamCollapses += end - result.wedgeRecords[i].pairBegin == 2;
            }
            EXPECT_GT(seamCollapses, 0u);
            // The final state in the input's numbering holds the same invariants.
            EXPECT_EQ(
                decimate::CheckWedges(result, decimate::ShapeOfWedges(input.mesh, input.wedges)),
                "");
        }
    }
}

// The cube's seams lie on its edges and on the plane x = 0 of side 0: every live vertex of more
// than one wedge is still on one of those lines, and its wedges' normals are the flat normals
// of the sides, so no shading crosses a hard edge.
TEST(WedgeEngineTest, SeamVerticesStayOnTheirSeams)
{
    const WedgeMesh input = TexturedCube(8);
    const decimate::Result result = SimplifyWedges(input, 60, false);
    EXPECT_LE(result.liveFaces, 60u);
    std::vector<std::uint32_t> wedgesOf(result.positions.size(), 0);
    for (std::size_t w = 0; w < result.wedgeVertex.size(); ++w)
        wedgesOf[result.wedgeVertex[w]] += result.wedgeAlive[w];
    for (std::uint32_t v = 0; v < result.positions.size(); ++v)
    {
        if (!result.vertexAlive[v] || wedgesOf[v] < 2)
            continue;
        const Vec3& p = result.positions[v];
        const int onFaces =
            (std::abs(p.x) == 1.0f) + (std::abs(p.y) == 1.0f) + (std::abs(p.z) == 1.0f);
        const bool onMiddleSeam = p.z == 1.0f && p.x == 0.0f;
        EXPECT_TRUE(onFaces >= 2 || onMiddleSeam) << p.x << " " << p.y << " " << p.z;
    }
    for (std::size_t w = 0; w < result.wedgeVertex.size(); ++w)
    {
        if (!result.wedgeAlive[w])
            continue;
        const float* n = &result.wedgeValues[w * result.wedgeStride];
        EXPECT_EQ(std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2]), 1.0f) << w;
    }
}

// Undoing every record, newest first, gives back the input's faces, corners, positions and
// wedge values bit for bit, and every wedge alive.
TEST(WedgeEngineTest, RecordsUndoBackToTheInput)
{
    for (const Fixture& fixture : Fixtures())
    {
        SCOPED_TRACE(fixture.name);
        const WedgeMesh input = fixture.make();
        decimate::Result result = SimplifyWedges(input, 0, false);
        ASSERT_FALSE(result.collapses.empty());
        EXPECT_FALSE(result.keptWedges.empty());
        UndoWedgeRecords(result);
        EXPECT_EQ(result.triangles, input.mesh.triangles);
        EXPECT_EQ(result.corners, input.wedges.corners);
        EXPECT_EQ(result.positions, input.mesh.positions);
        EXPECT_EQ(result.wedgeValues, input.wedges.values);
        EXPECT_EQ(std::count(result.wedgeAlive.begin(), result.wedgeAlive.end(), 0), 0);
        EXPECT_EQ(std::count(result.faceAlive.begin(), result.faceAlive.end(), 0), 0);
    }
}

// One wedge a vertex and no values: the same collapses and positions as the geometry alone.
TEST(WedgeEngineTest, TrivialWedgesChangeNothing)
{
    IndexedMesh mesh = SeamGrid(16).mesh;
    decimate::Wedges wedges;
    for (std::uint32_t v = 0; v < mesh.positions.size(); ++v) wedges.vertex.push_back(v);
    wedges.corners = mesh.triangles;
    decimate::Options options;
    options.targetFaces = 40;
    const decimate::Result plain = decimate::Simplify(mesh, options);
    options.wedges = &wedges;
    const decimate::Result withWedges = decimate::Simplify(mesh, options);
    ASSERT_EQ(plain.collapses.size(), withWedges.collapses.size());
    for (std::size_t i = 0; i < plain.collapses.size(); ++i)
    {
        EXPECT_EQ(plain.collapses[i].removed, withWedges.collapses[i].removed) << i;
        EXPECT_EQ(plain.collapses[i].kept, withWedges.collapses[i].kept) << i;
    }
    EXPECT_EQ(plain.positions, withWedges.positions);
    EXPECT_EQ(plain.triangles, withWedges.triangles);
    EXPECT_EQ(withWedges.corners, withWedges.triangles);
}

// The checker catches what a wrong pairing leaves: a corner of a seam vertex moved to the
// vertex's other wedge opens a seam end in the middle of a chart.
TEST(WedgeEngineTest, CheckerCatchesAWrongPairing)
{
    const WedgeMesh input = SeamGrid(8);
    const decimate::WedgeShape shape = decimate::ShapeOfWedges(input.mesh, input.wedges);
    decimate::Result state = SimplifyWedges(input, 40, false);
    ASSERT_EQ(decimate::CheckWedges(state, shape), "");
    std::vector<std::vector<std::uint32_t>> wedgesOf(state.positions.size());
    for (std::uint32_t w = 0; w < state.wedgeVertex.size(); ++w)
    {
        if (state.wedgeAlive[w])
            wedgesOf[state.wedgeVertex[w]].push_back(w);
    }
    bool spoilt = false;
    for (std::size_t f = 0; f < state.triangles.size() && !spoilt; ++f)
    {
        for (int k = 0; k < 3 && !spoilt && state.faceAlive[f]; ++k)
        {
            const auto& own = wedgesOf[state.triangles[f][k]];
            if (own.size() != 2)
                continue;
            std::uint32_t& corner = state.corners[f][k];
            const std::uint32_t other = corner == own[0] ? own[1] : own[0];
            // Only where the wedge keeps another corner, so that the count checks do not fire.
            std::size_t uses = 0;
            for (std::size_t g = 0; g < state.triangles.size(); ++g)
                uses += state.faceAlive[g] &&
                        std::count(state.corners[g].begin(), state.corners[g].end(), corner);
            if (uses > 1)
            {
                corner = other;
                spoilt = true;
            }
        }
    }
    ASSERT_TRUE(spoilt);
    EXPECT_EQ(decimate::CheckWedges(state, shape).rfind("a seam opened", 0), 0u)
        << decimate::CheckWedges(state, shape);
}

}  // namespace

namespace
{

// In blocks, at one and at four threads: the checkers after every round, the same result at
// both counts, and the merged records undone back to the input.
TEST(WedgeEngineTest, BlocksKeepTheWedgesAndTheirRecords)
{
    for (const Fixture& fixture : {Fixture{"textured cube", [] { return TexturedCube(24); }},
                                   Fixture{"seam grid", [] { return SeamGrid(60); }}})
    {
        SCOPED_TRACE(fixture.name);
        const WedgeMesh input = fixture.make();
        const decimate::InputShape shape = decimate::ShapeOf(input.mesh);
        const decimate::WedgeShape wedgeShape = decimate::ShapeOfWedges(input.mesh, input.wedges);
        decimate::Options options;
        options.targetFaces = static_cast<std::uint32_t>(input.mesh.triangles.size() / 10);
        options.wedges = &input.wedges;
        decimate::BlockOptions blocks;
        blocks.blockFaces = 256;
        std::size_t rounds = 0;
        blocks.afterRound = [&](const decimate::Result& state)
        {
            ++rounds;
            EXPECT_EQ(decimate::CheckResult(state, shape), "") << "round " << rounds;
            EXPECT_EQ(decimate::CheckWedges(state, wedgeShape), "") << "round " << rounds;
        };
        std::vector<decimate::Result> results;
        for (const unsigned threads : {1u, 4u})
        {
            blocks.threads = threads;
            results.push_back(decimate::SimplifyInBlocks(input.mesh, options, blocks));
        }
        EXPECT_GT(rounds, 2u);
        decimate::Result& result = results[0];
        EXPECT_LE(result.liveFaces, options.targetFaces * 2);
        EXPECT_EQ(result.corners, results[1].corners);
        EXPECT_EQ(result.wedgeValues, results[1].wedgeValues);
        EXPECT_EQ(result.wedgePairs, results[1].wedgePairs);
        EXPECT_EQ(result.positions, results[1].positions);
        ASSERT_EQ(result.wedgeRecords.size(), result.collapses.size());
        UndoWedgeRecords(result);
        EXPECT_EQ(result.triangles, input.mesh.triangles);
        EXPECT_EQ(result.corners, input.wedges.corners);
        EXPECT_EQ(result.positions, input.mesh.positions);
        EXPECT_EQ(result.wedgeValues, input.wedges.values);
    }
}

}  // namespace
