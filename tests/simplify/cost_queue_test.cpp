#include "simplify/cost_queue.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "generators/generated_meshes.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "simplify/check_cost_queue.h"
#include "support/fixtures.h"

namespace
{

bool SameEntry(const CostEntry& a, const CostEntry& b)
{
    return std::memcmp(&a.cost, &b.cost, sizeof a.cost) == 0 && a.v0 == b.v0 && a.v1 == b.v1;
}

void ExpectSameEntries(const std::vector<CostEntry>& actual, const std::vector<CostEntry>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t n = 0; n < actual.size(); ++n)
        EXPECT_TRUE(SameEntry(actual[n], expected[n])) << "entry " << n;
}

bool NamesAny(const CostEntry& entry, const AffectedIds& ids)
{
    return ids.count(entry.v0->id) != 0 || ids.count(entry.v1->id) != 0;
}

TEST(CostQueueTest, PopsCheapestFirstAndEqualCostsInInsertionOrder)
{
    Vertex v[7];
    const float costs[7] = {2.0f, 1.0f, 1.0f, 0.0f, 1.0f, -0.0f, 0.0f};
    CostQueue queue;
    for (int n = 0; n < 7; ++n) queue.insert({costs[n], &v[n], &v[n]});
    // -0 and +0 are one cost, so they keep their insertion order too.
    const int expected[7] = {3, 5, 6, 1, 2, 4, 0};
    for (int n : expected)
    {
        ASSERT_FALSE(queue.empty());
        EXPECT_EQ(queue.front().v0, &v[n]);
        queue.popFront();
    }
    EXPECT_TRUE(queue.empty());
}

// Random inserts, pops and erasures by id against an ordered multiset by cost, with few costs
// so that ties abound, and with entries naming one id twice and ids shared by several vertices.
// The ids are numbered in every way a file may number them: few or many, dense, spaced, far
// out, negative, at the ends of the int range, or all in one residue of a large power of two.
TEST(CostQueueTest, KeepsTheOrderOfAnOrderedMultiset)
{
    struct ByCost
    {
        bool operator()(const CostEntry& a, const CostEntry& b) const { return a.cost < b.cost; }
    };
    struct Numbering
    {
        const char* name;
        int distinctIds;
        std::function<int(int)> id;
    };
    const std::vector<Numbering> numberings = {
        {"few dense", 7, [](int n) { return n; }},
        {"many dense", 400, [](int n) { return n; }},
        {"spaced by 4", 400, [](int n) { return 4 * n; }},
        {"from 10^9", 400, [](int n) { return 1000000000 + n; }},
        {"negative", 400, [](int n) { return -3 * n - 1; }},
        {"from INT_MIN", 400, [](int n) { return INT_MIN + n; }},
        {"to INT_MAX", 400, [](int n) { return INT_MAX - n; }},
        {"spaced by 2^20", 400, [](int n) { return (n - 200) * (1 << 20); }},
    };
    const float costs[] = {-1.0f, -0.0f, 0.0f, 0.5f, 2.0f};
    for (const Numbering& numbering : numberings)
    {
        SCOPED_TRACE(numbering.name);
        const int distinct = numbering.distinctIds;
        std::vector<Vertex> vertices(static_cast<std::size_t>(distinct) * 12 / 7);
        for (std::size_t n = 0; n < vertices.size(); ++n)
            vertices[n].id = numbering.id(static_cast<int>(n) % distinct);
        std::mt19937 random(7);
        // No entry here has an owner edge, so there is no mesh to walk: every entry is found
        // through the ids it was queued with.
        const VertexIndex noVertices;
        CostQueue queue;
        std::multiset<CostEntry, ByCost> model;
        for (int operation = 0; operation < 4000; ++operation)
        {
            const unsigned choice = random() % 10;
            if (choice < 6)
            {
                const CostEntry entry{costs[random() % 5], &vertices[random() % vertices.size()],
                                      &vertices[random() % vertices.size()]};
                queue.insert(entry);
                model.insert(entry);
            }
            else if (choice < 8 && !model.empty())
            {
                ASSERT_TRUE(SameEntry(queue.front(), *model.begin()));
                queue.popFront();
                model.erase(model.begin());
            }
            else
            {
                const AffectedIds ids = {numbering.id(static_cast<int>(random() % distinct)),
                                         numbering.id(static_cast<int>(random() % distinct))};
                queue.eraseEntriesNaming(ids, noVertices);
                std::erase_if(model, [&ids](const CostEntry& e) { return NamesAny(e, ids); });
            }
            ASSERT_EQ(queue.checkStructure(), "") << "operation " << operation;
            ASSERT_EQ(queue.size(), model.size());
            if (operation % 50 == 0)
                ExpectSameEntries(queue.ordered(), {model.begin(), model.end()});
        }
    }
}

TEST(CostQueueTest, InitializeQueuesEveryEdgeBelowThePenalty)
{
    auto mesh = OpenGrid(3);
    std::vector<float> costs;
    mesh->initializeEdgeCosts();
    EXPECT_EQ(CheckCostQueue(*mesh), "");

    // Every edge below the penalty has one entry with the cost computeEdgeCost gives it (the
    // quadrics are cached now, so a second evaluation repeats the first).
    std::size_t cheap = 0;
    for (Edge* edge : mesh->edges)
    {
        const float cost = edge->computeEdgeCost();
        if (!(cost < 99999.0f))
            continue;
        ++cheap;
        int found = 0;
        for (const CostEntry& entry : mesh->costQueue.ordered())
        {
            if (entry.v0 == edge->v0 && entry.v1 == edge->v1)
            {
                ++found;
                EXPECT_EQ(entry.cost, cost);
            }
        }
        EXPECT_EQ(found, 1);
    }
    EXPECT_GT(cheap, 0u);
    EXPECT_EQ(mesh->costQueue.size(), cheap);
}

// The ranking runs on several threads only for meshes of many thousand edges; this one has
// about 77,000 edges and 26,000 vertices, and exact ties on its flat patches. Whatever the
// thread count, the queue (order and cost bits), every optimal position and every cached
// quadric must be those of one thread.
TEST(CostQueueTest, InitializeGivesTheSameResultOnAnyNumberOfThreads)
{
    const auto rank = [](unsigned threads)
    {
        auto mesh = Subdivided(*OpenGrid(40), 2);
        mesh->initializeEdgeCosts(threads);
        std::vector<std::uint32_t> words;
        const auto bits = [&words](float f) { words.push_back(std::bit_cast<std::uint32_t>(f)); };
        for (const CostEntry& entry : mesh->costQueue.ordered())
        {
            bits(entry.cost);
            words.push_back(static_cast<std::uint32_t>(entry.v0->id));
            words.push_back(static_cast<std::uint32_t>(entry.v1->id));
        }
        for (const Edge* edge : mesh->edges)
        {
            bits(edge->optimalPosition.x);
            bits(edge->optimalPosition.y);
            bits(edge->optimalPosition.z);
        }
        for (const Vertex* vertex : mesh->vertices)
        {
            words.push_back(vertex->quadricValid);
            for (float f : vertex->quadric.upper) bits(f);
        }
        return words;
    };
    const std::vector<std::uint32_t> alone = rank(1);
    for (unsigned threads : {2u, 3u, 8u, 0u})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_TRUE(rank(threads) == alone);
    }
}

TEST(CostQueueTest, NeverQueuesPenalisedOrNaNCosts)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<Mesh>()> build;
    };
    const std::vector<Case> cases = {
        // Every edge of a lone triangle has bad topology.
        {"costs above the penalty", LoneTriangle},
        // Quadric diag(1, 1, 1, 0) on every corner: each edge costs exactly 0 + 99999.
        {"costs of exactly the penalty",
         []
         {
             auto mesh = LoneTriangle();
             for (Vertex* v : mesh->vertices)
             {
                 v->quadric = SymmetricMatrix4{{1, 0, 0, 0, 1, 0, 0, 1, 0, 0}};
                 v->quadricValid = true;
             }
             return mesh;
         }},
        // A flat mesh has singular quadric sums: NaN positions and costs.
        {"NaN costs",
         []
         {
             return MeshFromText(
                 "Vertex 1 0 0 0\nVertex 2 1 0 0\nVertex 3 1 1 0\nVertex 4 0 1 0\n"
                 "Face 1 1 2 3\nFace 2 1 3 4\n");
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = c.build();
        testing::internal::CaptureStdout();
        mesh->initializeEdgeCosts();
        // Still empty, so a second call is not refused.
        mesh->initializeEdgeCosts();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(mesh->costQueue.empty());
    }
}

TEST(CostQueueTest, SecondInitializeIsRefused)
{
    auto mesh = Octahedron();
    mesh->initializeEdgeCosts();
    const std::vector<CostEntry> before = mesh->costQueue.ordered();
    ASSERT_FALSE(before.empty());
    testing::internal::CaptureStdout();
    mesh->initializeEdgeCosts();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: calling initializeEdgeCosts twice\n");
    ExpectSameEntries(mesh->costQueue.ordered(), before);
}

// The refresh pair around one edge of a grid: invalidate forgets exactly the neighbourhood,
// recompute brings back exactly its edges, and everything else keeps cost and place.
TEST(CostQueueTest, RefreshTouchesOnlyTheNeighbourhood)
{
    auto mesh = OpenGrid(4);
    mesh->initializeEdgeCosts();
    const std::vector<CostEntry> before = mesh->costQueue.ordered();
    Edge* edge = EdgeBetween(*mesh, 7, 13);
    ASSERT_NE(edge, nullptr);

    AffectedIds ids;
    mesh->invalidateEdgeCosts(edge, ids);
    AffectedIds expectedIds;
    for (const Vertex* end : {edge->v0, edge->v1})
    {
        for (const Edge* e : end->edges)
        {
            expectedIds.insert(e->v0->id);
            expectedIds.insert(e->v1->id);
        }
    }
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(ids.size(), 14u);
    for (int id : ids) EXPECT_FALSE(mesh->FindVertex(id)->quadricValid) << id;

    std::vector<CostEntry> untouched;
    for (const CostEntry& entry : before)
    {
        if (!NamesAny(entry, ids))
            untouched.push_back(entry);
    }
    ExpectSameEntries(mesh->costQueue.ordered(), untouched);

    mesh->recomputeEdgeCosts(ids);
    EXPECT_EQ(CheckCostQueue(*mesh), "");
    std::size_t requeued = 0;
    for (Edge* e : mesh->edges)
    {
        if (ids.count(e->v0->id) == 0 && ids.count(e->v1->id) == 0)
            continue;
        const float cost = e->computeEdgeCost();
        int found = 0;
        for (const CostEntry& entry : mesh->costQueue.ordered())
        {
            if (entry.v0 == e->v0 && entry.v1 == e->v1)
            {
                ++found;
                EXPECT_EQ(entry.cost, cost);
            }
        }
        EXPECT_EQ(found, cost < 99999.0f ? 1 : 0);
        requeued += found;
    }
    std::vector<CostEntry> rest;
    for (const CostEntry& entry : mesh->costQueue.ordered())
    {
        if (!NamesAny(entry, ids))
            rest.push_back(entry);
    }
    ExpectSameEntries(rest, untouched);
    EXPECT_EQ(mesh->costQueue.size(), untouched.size() + requeued);
    // Nothing was collapsed, so the neighbourhood comes back as it was.
    EXPECT_EQ(mesh->costQueue.size(), before.size());

    const std::vector<CostEntry> settled = mesh->costQueue.ordered();
    mesh->recomputeEdgeCosts({});
    ExpectSameEntries(mesh->costQueue.ordered(), settled);
}

// An entry whose edge is destroyed or turned round while it is queued keeps its place and the
// ends it was queued with, and is still found by their ids.
TEST(CostQueueTest, EntriesOutliveChangesOfTheirEdges)
{
    struct Case
    {
        const char* name;
        std::function<void(Mesh&, Edge*)> change;
    };
    const std::vector<Case> cases = {
        {"edge turned round", [](Mesh& mesh, Edge* e) { mesh.RekeyEdge(e, e->v1, e->v0); }},
        // Both faces of the edge go, and the edge with them.
        {"edge destroyed",
         [](Mesh& mesh, Edge* e)
         {
             Face* second = e->face1;
             RemoveFace(mesh, e->face0);
             RemoveFace(mesh, second);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = OpenGrid(4);
        mesh->initializeEdgeCosts();
        const std::vector<CostEntry> before = mesh->costQueue.ordered();
        Edge* edge = EdgeBetween(*mesh, 7, 13);
        ASSERT_NE(edge, nullptr);
        const AffectedIds ids = {edge->v0->id};
        c.change(*mesh, edge);
        ExpectSameEntries(mesh->costQueue.ordered(), before);
        ASSERT_EQ(mesh->costQueue.checkStructure(), "");

        mesh->costQueue.eraseEntriesNaming(ids, mesh->vertexIndex);
        std::vector<CostEntry> rest;
        for (const CostEntry& entry : before)
        {
            if (!NamesAny(entry, ids))
                rest.push_back(entry);
        }
        ExpectSameEntries(mesh->costQueue.ordered(), rest);
        EXPECT_EQ(mesh->costQueue.checkStructure(), "");
    }
}

TEST(CostQueueTest, CheckerReportsTheFirstViolation)
{
    struct Case
    {
        const char* name;
        std::function<void(Mesh&)> spoil;
        std::string expected;
    };
    static Vertex stranger;
    const std::vector<Case> cases = {
        {"consistent", [](Mesh&) {}, ""},
        {"cost at the penalty",
         [](Mesh& mesh)
         {
             Edge* e = EdgeBetween(mesh, 1, 3);
             mesh.costQueue.insert({99999.0f, e->v0, e->v1});
         },
         "not below the penalty"},
        {"NaN cost",
         [](Mesh& mesh)
         {
             Edge* e = EdgeBetween(mesh, 1, 3);
             mesh.costQueue.insert({std::numeric_limits<float>::quiet_NaN(), e->v0, e->v1});
         },
         "not below the penalty"},
        {"vertex not in the mesh",
         [](Mesh& mesh) {
             mesh.costQueue.insert({0.0f, mesh.FindVertex(1), &stranger});
         },
         "names a vertex that is not live"},
        {"no edge between the vertices",
         [](Mesh& mesh) {
             mesh.costQueue.insert({0.0f, mesh.FindVertex(1), mesh.FindVertex(2)});
         },
         "(1, 2) matches no edge"},
        {"ends the other way round",
         [](Mesh& mesh)
         {
             Edge* e = EdgeBetween(mesh, 1, 3);
             mesh.costQueue.insert({0.0f, e->v1, e->v0});
         },
         "(3, 1) matches no edge"},
        {"two entries for one edge",
         [](Mesh& mesh)
         {
             Edge* e = EdgeBetween(mesh, 1, 3);
             mesh.costQueue.insert({-1.0f, e->v0, e->v1});
         },
         "(1, 3) is a second entry for its edge"},
        {"stale quadric", [](Mesh& mesh) { mesh.FindVertex(1)->quadricValid = false; },
         "names a vertex without a valid quadric"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = Octahedron();
        mesh->initializeEdgeCosts();
        c.spoil(*mesh);
        const std::string report = CheckCostQueue(*mesh);
        if (c.expected.empty())
            EXPECT_EQ(report, "");
        else
            EXPECT_NE(report.find(c.expected), std::string::npos) << report;
    }
}

}  // namespace
