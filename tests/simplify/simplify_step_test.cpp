/*
 * Checks a single simplification step, the lookup of the vertices opposite an edge, and the shrink
 * loop, through what they print and the state they leave in the mesh. The step tests build a small
 * fixture, rank chosen edges by hand so that the order of candidates is known, take a step with
 * its output captured, then look at the queue, the faces and the split records. Hand ranking has
 * to come before the step, since it also fills in the quadrics the step demands. Many expectations
 * rest on one rule: a step refuses at three queued entries, and stops when taking one leaves
 * three.
 */
#include "simplify/simplify_step.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "simplify/check_cost_queue.h"
#include "support/fixtures.h"
#include "support/printed.h"

namespace
{

// Fills the queue by hand with the given edges, cheapest first, their ends' quadrics cached as
// the step requires.
void QueueEdges(Mesh& mesh, const std::vector<std::pair<int, int>>& pairs)
{
    // Costs are made up as 0, 1, 2 and so on, so the list order is the queue order and an entry
    // inserted later at -1 comes ahead of them all.
    float cost = 0.0f;
    for (const auto& [a, b] : pairs)
    {
        Edge* edge = EdgeBetween(mesh, a, b);
        // The returned cost is dropped; the call is here for the quadrics and the optimal position
        // it caches.
        edge->computeEdgeCost();
        // The entry takes the ends as the edge holds them, not as the pair names them: the step
        // removes v0 and keeps v1, so their order matters.
        mesh.costQueue.insert({cost, edge->v0, edge->v1});
        cost += 1.0f;
    }
}

// The captured text is the return value, so the step's own result comes back through the
// reference.
std::string StepOutput(Mesh& mesh, bool& result)
{
    return PrintedBy([&] { result = SimplifyStep(mesh); });
}

std::string ShrinkOutput(Mesh& mesh, unsigned int target)
{
    return PrintedBy([&] { Shrink(mesh, target); });
}

const std::vector<std::pair<int, int>> OctahedronEdges = {{1, 3}, {3, 5}, {2, 5},
                                                          {2, 6}, {4, 6}, {1, 5}};

// With three entries the step refuses before taking any; with four it takes the cheapest and stops
// on the three left. Both cases therefore end at a queue of 3, and the message and the flag tell
// them apart.
TEST(SimplifyStepTest, RefusesWhenTheQueueRunsLow)
{
    struct Case
    {
        const char* name;
        std::size_t entries;
        std::string output;
        std::size_t entriesAfter;
        bool fullyOptimized;
    };
    const std::vector<Case> cases = {
        {"three entries", 3, "ERROR: Cannot shrink mesh past a single triangle.\n", 3, false},
        {"four entries", 4, "Mesh fully optimized!\n", 3, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = Octahedron();
        // The two iterators select the vector's range constructor, so just the first c.entries
        // edges are queued.
        QueueEdges(*mesh, {OctahedronEdges.begin(), OctahedronEdges.begin() + c.entries});
        // Starting from the opposite of the expected value shows that the step really assigned its
        // result.
        bool result = true;
        EXPECT_EQ(StepOutput(*mesh, result), c.output);
        EXPECT_FALSE(result);
        EXPECT_EQ(mesh->costQueue.size(), c.entriesAfter);
        EXPECT_EQ(mesh->fullyOptimized, c.fullyOptimized);
        EXPECT_EQ(mesh->faces.size(), 8u);
        EXPECT_TRUE(mesh->splits.empty());
    }
}

TEST(SimplifyStepTest, FullyOptimizedMeshRefusesEveryStep)
{
    auto mesh = Octahedron();
    QueueEdges(*mesh, OctahedronEdges);
    mesh->fullyOptimized = true;
    // The second round shows that a refusal neither takes an entry nor clears the flag.
    for (int n = 0; n < 2; ++n)
    {
        bool result = true;
        EXPECT_EQ(StepOutput(*mesh, result), "WARN: Mesh already optimized!\n");
        EXPECT_FALSE(result);
        EXPECT_EQ(mesh->costQueue.size(), OctahedronEdges.size());
    }
    // With nothing but the flag reset, the same mesh and queue allow a step, so the flag alone
    // caused the refusals.
    mesh->fullyOptimized = false;
    bool result = false;
    EXPECT_EQ(StepOutput(*mesh, result), "");
    EXPECT_TRUE(result);
}

TEST(SimplifyStepTest, StaleEntriesStopTheStep)
{
    struct Case
    {
        const char* name;
        std::function<void(Mesh&)> spoil;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"no edge between the entry's vertices",
         [](Mesh& mesh) {
             // Vertices 1 and 2 share no edge, and the cost of -1 makes this entry the first one
             // taken.
             mesh.costQueue.insert({-1.0f, mesh.FindVertex(1), mesh.FindVertex(2)});
         },
         "ERROR: Cannot find edge for vertices [1, 2]\n"},
        {"an end without its quadric",
         [](Mesh& mesh)
         {
             Edge* edge = EdgeBetween(mesh, 4, 5);
             mesh.costQueue.insert({-1.0f, edge->v0, edge->v1});
             // QueueEdges has already cached the quadrics of 4 and 5 through other edges, so
             // clearing this one leaves a single end invalid.
             edge->v0->quadricValid = false;
         },
         "ERROR: Edge does not have valid optimal vertex position calculated!\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = Octahedron();
        QueueEdges(*mesh, OctahedronEdges);
        c.spoil(*mesh);
        bool result = true;
        EXPECT_EQ(StepOutput(*mesh, result), c.output);
        EXPECT_FALSE(result);
        // The entry taken stays erased.
        EXPECT_EQ(mesh->costQueue.size(), OctahedronEdges.size());
        EXPECT_EQ(mesh->faces.size(), 8u);
        EXPECT_TRUE(mesh->splits.empty());
    }
}

TEST(SimplifyStepTest, SkipsRefusedCandidates)
{
    // On the octahedron with a hole the border edge 3-1 is refused; the next entry is taken.
    auto mesh = OctahedronWithHole();
    // Six entries are needed here: taking 3-1 leaves five and taking 2-6 leaves four, still above
    // the three at which the step would stop as fully optimized.
    QueueEdges(*mesh, {{3, 1}, {2, 6}, {4, 6}, {2, 5}, {4, 5}, {1, 6}});
    ASSERT_FALSE(mesh->CanCollapseEdge(EdgeBetween(*mesh, 3, 1)));
    const Edge* next = EdgeBetween(*mesh, 2, 6);
    // The ids are copied now because the collapse destroys the edge that next points to.
    const int removedId = next->v0->id;
    const int keptId = next->v1->id;
    bool result = false;
    EXPECT_EQ(StepOutput(*mesh, result), "");
    EXPECT_TRUE(result);
    ASSERT_EQ(mesh->splits.size(), 1u);
    EXPECT_EQ(mesh->splits.back()->removedId, removedId);
    EXPECT_EQ(mesh->splits.back()->keptId, keptId);
    EXPECT_EQ(CheckMesh(*mesh), "");
    EXPECT_EQ(CheckCostQueue(*mesh), "");
}

TEST(SimplifyStepTest, OppositeVerticesBySide)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<Mesh>()> build;
        int a, b;
        std::function<void(Mesh&, Edge*)> change;
        // Here -1 means that no vertex was found on that side.
        int left, right;
        std::string output;
    };
    const auto none = [](Mesh&, Edge*) {};
    const std::vector<Case> cases = {
        // face0 (1, 3, 5) runs v0 then v1: it is the right face; face1 (3, 1, 6) the left.
        {"two faces, face0 running v0 to v1", Octahedron, 1, 3, none, 6, 5, ""},
        {"two faces, face0 running v1 to v0", Octahedron, 1, 3,
         [](Mesh&, Edge* e) { std::swap(e->face0, e->face1); }, 6, 5, ""},
        {"one face running v0 to v1", LoneTriangle, 1, 2, none, -1, 3, ""},
        {"one face running v1 to v0", LoneTriangle, 1, 2,
         [](Mesh& mesh, Edge* e) { mesh.RekeyEdge(e, e->v1, e->v0); }, 3, -1, ""},
        {"an end missing from face0", Octahedron, 1, 3,
         [](Mesh& mesh, Edge* e) { e->face0 = EdgeBetween(mesh, 2, 4)->face0; }, -1, 6,
         "ERROR: Edge->GetVertex broken!\n"},
        {"ends missing from both faces", Octahedron, 1, 3,
         [](Mesh& mesh, Edge* e)
         {
             // A face on edge 2-4 cannot hold vertex 1, as 1 and 2 share no edge. Each of the two
             // faces then prints its own message and gives -1.
             e->face0 = EdgeBetween(mesh, 2, 4)->face0;
             e->face1 = EdgeBetween(mesh, 2, 4)->face1;
         },
         -1, -1, "ERROR: Edge->GetVertex broken!\nERROR: Edge->GetVertex broken!\n"},
        // Matched by id, both ends fall on the first slot: there is no third corner to name.
        {"both ends of one id", Octahedron, 1, 3, [](Mesh&, Edge* e) { e->v1->id = e->v0->id; }, -1,
         -1, "ERROR: Edge->GetVertex broken!\nERROR: Edge->GetVertex broken!\n"},
        // An end is matched by id when the slot holds another vertex of that id.
        {"an end matched by id", LoneTriangle, 1, 2,
         [](Mesh& mesh, Edge* e)
         {
             // The triangle's corner still points to the original vertex, so comparing pointers
             // would fail; the id still matches, and the answer is the same as for the untouched
             // edge.
             Vertex* twin = mesh.AddVertex(5, 5, 5, e->v0->id);
             e->v0 = twin;
         },
         -1, 3, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = c.build();
        Edge* edge = EdgeBetween(*mesh, c.a, c.b);
        c.change(*mesh, edge);
        // No case expects 0, so a side that GetVertex left unwritten would show up even where -1
        // is expected.
        int left = 0;
        int right = 0;
        EXPECT_EQ(PrintedBy([&] { GetVertex(*edge, left, right); }), c.output);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

// Walking along an edge from v1 (kept) to v0 (removed) over a grid seen from above (its faces
// are counter-clockwise from there), the left vertex lies to the left and the right one to the
// right, whichever way round the edge was created.
TEST(SimplifyStepTest, LeftIsOnTheLeftWalkingFromKeptToRemoved)
{
    const auto mesh = OpenGrid(3);
    // The z part of the cross product of p1 to p0 with p1 to q, positive when q lies to the left.
    // For p1 (0, 0), p0 (1, 0) and q (0, 1) it is 1 * 1 - 0 * 0 = 1.
    const auto side = [](const Edge& edge, int id, const Mesh& m)
    {
        const Vec3 p0 = edge.v0->position;
        const Vec3 p1 = edge.v1->position;
        const Vec3 q = m.FindVertex(id)->position;
        return (p0.x - p1.x) * (q.y - p1.y) - (p0.y - p1.y) * (q.x - p1.x);
    };
    int inner = 0;
    for (const Edge* e : mesh->edges)
    {
        const Edge& edge = *e;
        int left = -1;
        int right = -1;
        GetVertex(edge, left, right);
        SCOPED_TRACE(std::to_string(edge.v0->id) + "-" + std::to_string(edge.v1->id));
        ASSERT_TRUE(left != -1 || right != -1);
        if (left != -1)
        {
            EXPECT_GT(side(edge, left, *mesh), 0.0f);
        }
        if (right != -1)
        {
            EXPECT_LT(side(edge, right, *mesh), 0.0f);
        }
        inner += left != -1 && right != -1;
    }
    // 33 edges, 12 of them on the border.
    EXPECT_EQ(inner, 21);
}

// Interior vertex 13 of a 4 x 4 grid, with its 8 faces:
//   17--18--19
//    | \ | / |     the collapse of 13 into 7 records both opposite vertices, the positions
//   12--13--14     before the collapse and one ring element per face around 13, two of them
//    | / | \ |     holding 7
//    7---8---9
TEST(SimplifyStepTest, RecordsTheCollapseBeforeMakingIt)
{
    auto mesh = OpenGrid(4);
    Edge* edge = EdgeBetween(*mesh, 13, 7);
    // The expected ids and sides below hold only if 13 is v0, the end that gets removed.
    ASSERT_EQ(edge->v0->id, 13);
    // The four extra edges only keep the queue long enough: after 13-7 is taken four entries
    // remain, one more than the step needs to go on.
    QueueEdges(*mesh, {{13, 7}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
    Vertex* kept = edge->v1;
    // Positions are copied by value, since the step deletes vertex 13 and moves the kept one.
    const Vec3 removedPosition = mesh->FindVertex(13)->position;
    const Vec3 keptPosition = kept->position;
    // Read after QueueEdges, which computes it, and before the step, which destroys the edge.
    const Vec3 optimal = edge->optimalPosition;

    bool result = false;
    EXPECT_EQ(StepOutput(*mesh, result), "");
    ASSERT_TRUE(result);
    ASSERT_EQ(mesh->splits.size(), 1u);
    const VSplit* split = mesh->splits.back();
    EXPECT_EQ(split->removedPosition, removedPosition);
    EXPECT_EQ(split->keptPosition, keptPosition);
    EXPECT_EQ(split->removedId, 13);
    EXPECT_EQ(split->keptId, 7);
    // Face (7, 8, 13) runs 13 to 7, removed to kept: 8 is on the right; (7, 13, 12) runs the
    // other way, so 12 is on the left.
    EXPECT_EQ(split->leftId, 12);
    EXPECT_EQ(split->rightId, 8);
    // The two other corners of each face of 13, read off the drawing.
    const std::set<RingElement> ring = {{7, 8},   {7, 12},  {8, 9},   {9, 14},
                                        {12, 17}, {17, 18}, {14, 19}, {18, 19}};
    EXPECT_EQ(split->ring, ring);
    EXPECT_EQ(kept->position, optimal);
    EXPECT_EQ(mesh->FindVertex(13), nullptr);
    EXPECT_EQ(CheckMesh(*mesh), "");
    EXPECT_EQ(CheckCostQueue(*mesh), "");
}

TEST(SimplifyStepTest, ShrinkReportsWhereItStopped)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<Mesh>()> build;
        unsigned int target;
        std::string output;
        // Set when the mesh should first be shrunk to its limit, so that the compared call starts
        // with fullyOptimized already true.
        bool shrunkAsFarAsItGoesBefore = false;
    };
    // The target is unsigned, so -5 wraps round to UINT_MAX - 4, far above 8 faces, and the loop
    // ends without a step. The lone triangle has too few edges to queue more than three entries,
    // so its first step is refused.
    const std::vector<Case> cases = {
        {"target above the face count", Octahedron, 100, "Successfully shrunk mesh to 8 faces!\n"},
        {"target at the face count", Octahedron, 8, "Successfully shrunk mesh to 8 faces!\n"},
        {"negative target", Octahedron, static_cast<unsigned int>(-5),
         "Successfully shrunk mesh to 8 faces!\n"},
        {"target reached", [] { return OpenGrid(4); }, 20,
         "Successfully shrunk mesh to 20 faces!\n"},
        {"as far as it goes", Octahedron, 1,
         "Mesh fully optimized!\nShunk mesh to 4 faces; no more can be done.\n"},
        {"nothing queued", LoneTriangle, 0,
         "ERROR: Cannot shrink mesh past a single triangle.\n"
         "Shunk mesh to 1 faces; no more can be done.\n"},
        {"again after fully optimized", Octahedron, 1,
         "WARN: Mesh already optimized!\nShunk mesh to 4 faces; no more can be done.\n", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = c.build();
        mesh->initializeEdgeCosts();
        if (c.shrunkAsFarAsItGoesBefore)
        {
            // This output is thrown away; only the text of the second call is compared.
            ShrinkOutput(*mesh, 1);
            ASSERT_TRUE(mesh->fullyOptimized);
        }
        EXPECT_EQ(ShrinkOutput(*mesh, c.target), c.output);
    }
}

}  // namespace
