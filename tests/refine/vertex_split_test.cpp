#include "refine/vertex_split.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "simplify/check_cost_queue.h"
#include "simplify/simplify_step.h"
#include "support/fixtures.h"
#include "support/mesh_snapshot.h"
#include "support/paths.h"
#include "support/printed.h"

namespace
{

//   4-------5-------6          A strip along a border, before the collapse of the border
//   | \     | \     |          edge 2-3 (3 removed, 2 kept):
//   |  \    |  \    |          faces (1, 2, 4), (2, 5, 4), (2, 3, 5), (3, 6, 5).
//   1-------2-------3          The edge has a face on its left only: (2, 3, 5) runs kept, removed.
std::unique_ptr<Mesh> StripBeforeCollapse()
{
    auto mesh = std::make_unique<Mesh>();
    mesh->AddVertex(0.0f, 0.0f, 0.0f, 1);
    mesh->AddVertex(1.0f, 0.0f, 0.0f, 2);
    mesh->AddVertex(2.0f, 0.0f, 0.0f, 3);
    mesh->AddVertex(0.0f, 1.0f, 0.25f, 4);
    mesh->AddVertex(1.0f, 1.0f, 0.5f, 5);
    mesh->AddVertex(2.0f, 1.0f, 0.125f, 6);
    mesh->AddFace(1, 2, 4);
    mesh->AddFace(2, 5, 4);
    mesh->AddFace(2, 3, 5);
    mesh->AddFace(3, 6, 5);
    return mesh;
}

// The same strip after the collapse: 2 moved to (1.5, 0, 0), (2, 3, 5) gone, (3, 6, 5) turned
// into (2, 6, 5), and the record of the collapse.
std::unique_ptr<Mesh> StripAfterCollapse()
{
    auto mesh = std::make_unique<Mesh>();
    mesh->AddVertex(0.0f, 0.0f, 0.0f, 1);
    mesh->AddVertex(1.5f, 0.0f, 0.0f, 2);
    mesh->AddVertex(0.0f, 1.0f, 0.25f, 4);
    mesh->AddVertex(1.0f, 1.0f, 0.5f, 5);
    mesh->AddVertex(2.0f, 1.0f, 0.125f, 6);
    mesh->AddFace(1, 2, 4);
    mesh->AddFace(2, 5, 4);
    mesh->AddFace(2, 6, 5);
    VSplit* record = mesh->AddSplitRecord({2.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 3, 2, 5, -1);
    record->ring = {{2, 5}, {5, 6}};
    return mesh;
}

std::string SplitCapturingOutput(Mesh& mesh, bool& result)
{
    return PrintedBy([&] { result = SplitVertex(mesh); });
}

TEST(VertexSplitTest, OneSidedSplitRestoresTheStrip)
{
    auto mesh = StripAfterCollapse();
    mesh->initializeEdgeCosts();
    mesh->fullyOptimized = true;
    bool result = false;
    EXPECT_EQ(SplitCapturingOutput(*mesh, result), "");
    EXPECT_TRUE(result);

    EXPECT_EQ(CheckMesh(*mesh), "");
    EXPECT_EQ(CheckCostQueue(*mesh), "");
    const MeshSnapshot expected = TakeSnapshot(*StripBeforeCollapse());
    const MeshSnapshot actual = TakeSnapshot(*mesh);
    EXPECT_EQ(MeshDifference(expected, actual), "");
    EXPECT_TRUE(mesh->splits.empty());
    EXPECT_FALSE(mesh->fullyOptimized);
    // The face moved back keeps its corner order; the re-created one runs kept, removed, left.
    const std::vector<std::array<int, 3>> expectedOrder = {
        {1, 2, 4}, {2, 5, 4}, {3, 6, 5}, {2, 3, 5}};
    EXPECT_EQ(FaceCorners(*mesh), expectedOrder);
}

TEST(VertexSplitTest, FaceMissingFromTheRingStaysOnTheKeptVertex)
{
    // As when a record's line was too long for the reader and lost its last pairs.
    auto mesh = StripAfterCollapse();
    mesh->splits.back()->ring = {{2, 5}};
    mesh->initializeEdgeCosts();
    ASSERT_TRUE(SplitVertex(*mesh));

    EXPECT_EQ(CheckMesh(*mesh), "");
    EXPECT_EQ(CheckCostQueue(*mesh), "");
    const std::vector<std::array<int, 3>> expectedOrder = {
        {1, 2, 4}, {2, 5, 4}, {2, 6, 5}, {2, 3, 5}};
    EXPECT_EQ(FaceCorners(*mesh), expectedOrder);
}

// A closed fan of spokes faces (0, i, i + 1) around vertex 0, rim 1..spokes, with a face
// (0, 0, 2) that holds 0 twice and so stands twice in its faces list, as two collapses into 0
// would leave it. Two records on 0, split in turn: 99 takes back (0, 1, 2), (0, 2, 3) and the
// doubled face, between rim vertices 1 and 3; then 98 takes back (0, 5, 6), between 5 and 6.
std::unique_ptr<Mesh> FanAfterTwoCollapses(int spokes)
{
    auto mesh = std::make_unique<Mesh>();
    mesh->AddVertex(0.0f, 0.0f, 0.0f, 0);
    for (int i = 1; i <= spokes; ++i)
    {
        const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(spokes);
        mesh->AddVertex(std::cos(angle), std::sin(angle), 0.125f * static_cast<float>(i % 3), i);
    }
    for (int i = 1; i <= spokes; ++i) mesh->AddFace(0, i, i % spokes + 1);
    mesh->AddFace(0, 0, 2);
    VSplit* older = mesh->AddSplitRecord({0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 0.0f}, 98, 0, 6, 5);
    older->ring = {{5, 6}};
    VSplit* latest = mesh->AddSplitRecord({0.6f, 0.3f, 0.0f}, {0.0f, 0.0f, 0.0f}, 99, 0, 3, 1);
    latest->ring = {{1, 2}, {2}, {2, 3}};
    return mesh;
}

TEST(VertexSplitTest, FacesMoveOnceEachAndInTheKeptVertexsOrderAtAnyDegree)
{
    // Few spokes and more than fit a short search: the faces to move are found the same way.
    for (const int spokes : {8, 40})
    {
        SCOPED_TRACE(std::to_string(spokes) + " spokes");
        auto mesh = FanAfterTwoCollapses(spokes);
        mesh->initializeEdgeCosts();
        std::vector<std::array<int, 3>> expected;
        for (int i = 1; i <= spokes; ++i)
        {
            if (i != 1 && i != 2 && i != 5)
                expected.push_back({0, i, i % spokes + 1});
        }
        const std::vector<std::array<int, 3>> first = {
            {99, 1, 2}, {99, 2, 3}, {99, 99, 2}, {99, 0, 1}, {0, 99, 3}};
        const std::vector<std::array<int, 3>> second = {{98, 5, 6}, {98, 0, 5}, {0, 98, 6}};
        expected.insert(expected.end(), first.begin(), first.end());
        expected.insert(expected.end(), second.begin(), second.end());
        for (int split = 0; split < 2; ++split)
        {
            ASSERT_TRUE(SplitVertex(*mesh));
            ASSERT_EQ(CheckMesh(*mesh), "");
            ASSERT_EQ(CheckCostQueue(*mesh), "");
        }
        EXPECT_EQ(FaceCorners(*mesh), expected);
        // Each edge that a move frees is made again exactly once, in the order of the moves:
        // the serials count from the 2 * spokes + 1 edges of the fan.
        std::vector<std::uint64_t> serials;
        for (const Edge* edge : mesh->FindVertex(99)->edges)
            serials.push_back(edge->serial - (2 * spokes + 1));
        EXPECT_EQ(serials, (std::vector<std::uint64_t>{0, 2, 4, 5, 5, 6}));
        EXPECT_EQ(mesh->edges.back()->serial - (2 * spokes + 1), 10u);
        EXPECT_EQ(mesh->FindVertex(99)->faces.size(), 6u);
        EXPECT_EQ(mesh->FindVertex(0)->faces.size(), static_cast<std::size_t>(spokes - 3 + 4));
    }
}

TEST(VertexSplitTest, NoRecordChangesNothingAndPrintsNothing)
{
    auto mesh = OpenGrid(3);
    mesh->initializeEdgeCosts();
    mesh->fullyOptimized = true;
    const MeshSnapshot before = TakeSnapshot(*mesh);
    const std::size_t queued = mesh->costQueue.size();

    bool result = true;
    EXPECT_EQ(SplitCapturingOutput(*mesh, result), "");
    EXPECT_FALSE(result);
    EXPECT_EQ(MeshDifference(before, TakeSnapshot(*mesh)), "");
    EXPECT_EQ(mesh->costQueue.size(), queued);
    EXPECT_TRUE(mesh->fullyOptimized);
}

TEST(VertexSplitTest, RecordThatDoesNotFitIsDroppedAndTheOneBeforeIsNext)
{
    struct Case
    {
        const char* name;
        int removedId, keptId, leftId, rightId;
        std::string message;
    };
    const Case cases[] = {
        {"kept id names no vertex", 9, 99, 5, 4, "ERROR: Cannot find VSplit vertices!\n"},
        {"neither opposite vertex exists", 9, 2, 98, 97, "ERROR: Cannot find VSplit vertices!\n"},
        {"no side at all", 9, 2, -1, -1, "ERROR: Cannot find VSplit vertices!\n"},
        {"removed id already taken", 4, 2, 5, 1, "ERROR: VSplit vertex 4 already exists!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = StripAfterCollapse();
        mesh->initializeEdgeCosts();
        mesh->fullyOptimized = true;
        const MeshSnapshot before = TakeSnapshot(*mesh);
        const std::size_t queued = mesh->costQueue.size();
        VSplit* bad = mesh->AddSplitRecord({7.0f, 7.0f, 7.0f}, {8.0f, 8.0f, 8.0f}, c.removedId,
                                           c.keptId, c.leftId, c.rightId);
        bad->ring = {{4, 5}, {1, 4}};

        bool result = true;
        EXPECT_EQ(SplitCapturingOutput(*mesh, result), c.message);
        EXPECT_FALSE(result);
        EXPECT_EQ(MeshDifference(before, TakeSnapshot(*mesh)), "");
        EXPECT_EQ(mesh->costQueue.size(), queued);
        EXPECT_EQ(mesh->splits.size(), 1u);
        EXPECT_TRUE(mesh->fullyOptimized);

        EXPECT_EQ(SplitCapturingOutput(*mesh, result), "");
        EXPECT_TRUE(result);
        EXPECT_EQ(CheckMesh(*mesh), "");
        EXPECT_EQ(MeshDifference(TakeSnapshot(*StripBeforeCollapse()), TakeSnapshot(*mesh)), "");
    }
}

TEST(VertexSplitTest, RecordThatJoinsNoFacesLeavesALoneVertex)
{
    // -1 means "no side", but a mesh may have a vertex with that id: the left side is then
    // found and the check passes, the right side names no vertex, the ring names no face, and
    // no face joins the two ends, so there is no edge around which to rank.
    auto mesh = StripAfterCollapse();
    mesh->AddVertex(5.0f, 5.0f, 5.0f, -1);
    mesh->initializeEdgeCosts();
    VSplit* record = mesh->AddSplitRecord({3.0f, 3.0f, 3.0f}, {1.0f, 0.0f, 0.0f}, 9, 2, -1, 99);
    record->ring = {{7, 8}};
    mesh->fullyOptimized = true;

    bool result = false;
    EXPECT_EQ(SplitCapturingOutput(*mesh, result), "");
    EXPECT_TRUE(result);
    EXPECT_EQ(CheckMesh(*mesh), "");
    const Vertex* lone = mesh->FindVertex(9);
    ASSERT_NE(lone, nullptr);
    EXPECT_TRUE(lone->faces.empty());
    EXPECT_TRUE(lone->edges.empty());
    EXPECT_FALSE(mesh->fullyOptimized);
}

TEST(VertexSplitTest, RecordThatBringsNoEdgeBackStillRanksWhatItMoved)
{
    // Both sides -1 with a vertex of that id in the mesh: the split goes ahead, moves the face
    // (1, 3, 5) onto the new vertex 9 and makes no face, so no edge joins 9 and 1. The edges the
    // move took from 1 and the quadrics it cleared must not stay in the queue.
    auto mesh = Octahedron();
    mesh->AddVertex(5.0f, 5.0f, 5.0f, -1);
    mesh->initializeEdgeCosts();
    VSplit* record = mesh->AddSplitRecord({0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, 9, 1, -1, -1);
    record->ring = {{3, 5}};

    bool result = false;
    EXPECT_EQ(SplitCapturingOutput(*mesh, result), "");
    EXPECT_TRUE(result);
    EXPECT_EQ(mesh->FindEdge(mesh->FindVertex(9), mesh->FindVertex(1)), nullptr);
    EXPECT_EQ(mesh->FindVertex(9)->faces.size(), 1u);
    EXPECT_EQ(CheckMesh(*mesh), "");
    EXPECT_EQ(CheckCostQueue(*mesh), "");
}

// Collapses and splits in the order of a script, checking after every split that the mesh is
// what it was before the collapse that the split undid: the same ids at bit-identical
// positions, the same faces with the same orientation, the same edges.
struct Script
{
    const char* name;
    std::function<std::unique_ptr<Mesh>()> build;
    std::vector<int> steps;  // n > 0: n collapses; n < 0: -n splits
};

void PrintTo(const Script& script, std::ostream* out)
{
    *out << script.name;
}

class VertexSplitScriptTest : public testing::TestWithParam<Script>
{
};

TEST_P(VertexSplitScriptTest, SplitUndoesTheMatchingCollapse)
{
    auto mesh = GetParam().build();
    ASSERT_FALSE(mesh->faces.empty());
    mesh->initializeEdgeCosts();
    std::vector<MeshSnapshot> history;
    int operation = 0;
    for (const int step : GetParam().steps)
    {
        for (int k = 0; k < step; ++k, ++operation)
        {
            SCOPED_TRACE("collapse, operation " + std::to_string(operation));
            history.push_back(TakeSnapshot(*mesh));
            const std::size_t faces = mesh->faces.size();
            ASSERT_TRUE(SimplifyStep(*mesh));
            ASSERT_EQ(CheckMesh(*mesh), "");
            ASSERT_EQ(CheckCostQueue(*mesh), "");
            const VSplit* record = mesh->splits.back();
            const std::size_t sides = (record->leftId != -1) + (record->rightId != -1);
            ASSERT_EQ(mesh->faces.size(), faces - sides);
        }
        for (int k = 0; k < -step; ++k, ++operation)
        {
            SCOPED_TRACE("split, operation " + std::to_string(operation));
            ASSERT_FALSE(history.empty());
            ASSERT_TRUE(SplitVertex(*mesh));
            ASSERT_EQ(CheckMesh(*mesh), "");
            ASSERT_EQ(CheckCostQueue(*mesh), "");
            const MeshSnapshot now = TakeSnapshot(*mesh);
            ASSERT_EQ(MeshDifference(history.back(), now), "");
            history.pop_back();
        }
    }
    EXPECT_TRUE(history.empty());
    EXPECT_TRUE(mesh->splits.empty());
}

std::unique_ptr<Mesh> BundledBunny()
{
    return LoadModelFile(BundledMesh("bunny.m"));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, VertexSplitScriptTest,
    testing::Values(Script{"OpenGrid6", [] { return OpenGrid(6); }, {10, -4, 6, -12}},
                    Script{"OpenGrid9", [] { return OpenGrid(9); }, {30, -30, 40, -1, 1, -40}},
                    Script{"Bunny", BundledBunny, {12, -5, 8, -15}}),
    [](const testing::TestParamInfo<Script>& param) { return std::string(param.param.name); });

}  // namespace
