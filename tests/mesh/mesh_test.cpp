#include "mesh/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "mesh/check_mesh.h"
#include "support/fixtures.h"

TEST(FaceNormalTest, FollowsCornerOrder)
{
    struct Case
    {
        const char* name;
        Vec3 p0, p1, p2;
        Vec3 expected;
    };
    const Case cases[] = {
        {"counter-clockwise", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"clockwise", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {"tilted", {0, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 0, 0}},
        {"coincident corners", {1, 1, 1}, {1, 1, 1}, {2, 3, 4}, {0, 0, 0}},
        {"collinear corners", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},
        {"overflowing cross product", {0, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComputeFaceNormal(c.p0, c.p1, c.p2), c.expected);
    }
}

TEST(FaceNormalTest, RoundsLikeFloatArithmetic)
{
    // Worked out apart from the code, with every difference, product, sum, root and quotient
    // rounded to single precision in turn. Carried in double to the end, y and z would come out
    // one unit in the last place away: -0x1.1b1a9cp-1 and 0x1.b5de10p-2.
    const Vec3 p0{0.1f, 0.2f, 0.3f}, p1{1.7f, -0.4f, 2.2f}, p2{-0.9f, 1.3f, 0.05f};
    EXPECT_EQ(ComputeFaceNormal(p0, p1, p2),
              (Vec3{-0x1.6e25d4p-1f, -0x1.1b1a9ep-1f, 0x1.b5de0cp-2f}));
}

TEST(MeshBuildTest, EdgesAttachInFaceOrder)
{
    const auto square = UnitSquare();
    Mesh& mesh = *square;
    Face* first = mesh.faces.front();
    Vertex* v1 = mesh.FindVertex(1);
    Vertex* v2 = mesh.FindVertex(2);
    Vertex* v3 = mesh.FindVertex(3);
    EXPECT_EQ(first->edges[0], mesh.FindEdge(v1, v2));
    EXPECT_EQ(first->edges[1], mesh.FindEdge(v2, v3));
    EXPECT_EQ(first->edges[2], mesh.FindEdge(v3, v1));
    // Vertex 1's lists follow attachment order: edges 1-2 and 3-1 of the first face, then 3-4's
    // neighbour 4-1 of the second; faces in creation order.
    ASSERT_EQ(v1->edges.size(), 3u);
    EXPECT_EQ(v1->edges[0], mesh.FindEdge(v1, v2));
    EXPECT_EQ(v1->edges[1], mesh.FindEdge(v3, v1));
    EXPECT_EQ(v1->edges[2], mesh.FindEdge(mesh.FindVertex(4), v1));
    ASSERT_EQ(v1->faces.size(), 2u);
    EXPECT_EQ(v1->faces[0], first);
    EXPECT_EQ(v1->faces[1], mesh.faces.back());
}

TEST(MeshBuildTest, FacesOnOneEdgeShareIt)
{
    struct Case
    {
        const char* name;
        std::vector<std::array<int, 3>> faces;
        int faceCountOf12;
        int expectedEdges;
        int v0Of12;  // the edge runs as the face that created it names its corners
    };
    const Case cases[] = {
        // (1, 3, 2) creates the edge as its last, 2 -> 1; (1, 2, 4) names it 1 -> 2.
        {"reused the other way", {{1, 3, 2}, {1, 2, 4}}, 2, 5, 2},
        {"same triangle twice", {{1, 2, 3}, {1, 2, 3}}, 2, 3, 1},
        {"third face on an edge", {{1, 2, 3}, {2, 1, 4}, {1, 2, 5}}, 3, 7, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        for (int id = 1; id <= 5; ++id)
            mesh.AddVertex(static_cast<float>(id), static_cast<float>(id * id), 0, id);
        for (const auto& f : c.faces) mesh.AddFace(f[0], f[1], f[2]);
        EXPECT_EQ(CheckMesh(mesh), "");
        EXPECT_EQ(mesh.faces.size(), c.faces.size());
        Edge* edge = mesh.FindEdge(mesh.FindVertex(1), mesh.FindVertex(2));
        ASSERT_NE(edge, nullptr);
        EXPECT_EQ(mesh.FindEdge(mesh.FindVertex(2), mesh.FindVertex(1)), edge);
        EXPECT_EQ(edge->v0->id, c.v0Of12);
        EXPECT_EQ(edge->faceCount, c.faceCountOf12);
        EXPECT_EQ(edge->face0, mesh.faces.front());
        EXPECT_EQ(edge->face1, mesh.faces.back());  // the latest face takes the second slot
        EXPECT_EQ(static_cast<int>(mesh.edges.size()), c.expectedEdges);
        if (c.faceCountOf12 == 2)
        {
            for (const Face* face : mesh.faces) EXPECT_EQ(face->linkCount, 3);
        }
    }
}

TEST(MeshBuildTest, FaceWithUnknownIdChangesNothing)
{
    const auto square = UnitSquare();
    Mesh& mesh = *square;
    mesh.AddFace(1, 2, 99);
    mesh.AddFace(99, 1, 2);
    EXPECT_EQ(mesh.faces.size(), 2u);
    EXPECT_EQ(mesh.edges.size(), 5u);
    EXPECT_EQ(mesh.FindVertex(1)->faces.size(), 2u);
    EXPECT_EQ(CheckMesh(mesh), "");
}

TEST(MeshBuildTest, RepeatedIdKeepsTheFirstVertexFindable)
{
    Mesh mesh;
    Vertex* first = mesh.AddVertex(0, 0, 0, 7);
    Vertex* second = mesh.AddVertex(2, 0, 0, 7);
    mesh.AddVertex(0, 2, 0, 8);
    EXPECT_EQ(mesh.vertexCount, 3);
    EXPECT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertexIndex.size(), 2u);
    EXPECT_EQ(mesh.FindVertex(7), first);
    mesh.AddFace(7, 8, 7);
    EXPECT_TRUE(second->faces.empty());
    EXPECT_EQ(first->faces.size(), 2u);  // a corner that repeats lists the face twice
    EXPECT_EQ(CheckMesh(mesh), "");
}

TEST(MeshBuildTest, RunningMeanAndBox)
{
    Mesh mesh;
    EXPECT_EQ(mesh.boxMin, (Vec3{1000000, 1000000, 1000000}));
    EXPECT_EQ(mesh.boxMax, (Vec3{-1000000, -1000000, -1000000}));
    mesh.AddVertex(1, 2, 3, 1);
    mesh.AddVertex(3, -2, 0, 2);
    mesh.AddVertex(2, 6, 0, 3);
    EXPECT_EQ(mesh.centroid, (Vec3{2, 2, 1}));
    EXPECT_EQ(mesh.boxMin, (Vec3{1, -2, 0}));
    EXPECT_EQ(mesh.boxMax, (Vec3{3, 6, 3}));

    // The mean folds each sample in with weights 1/n and (n-1)/n in double, rounding to float
    // after each. Worked out apart from the code, these five end one unit in the last place
    // below their exact mean rounded to float, 0x1.6028f6p+4.
    Mesh folded;
    int id = 0;
    for (const float x : {2.27f, 8.34f, 18.21f, 31.88f, 49.35f}) folded.AddVertex(x, 0, 0, ++id);
    EXPECT_EQ(folded.centroid.x, 0x1.6028f4p+4f);
}

TEST(MeshNormaliseTest, CentresOnTheMeanAndScalesTheDiagonal)
{
    // A 3 x 4 x 12 box (diagonal 13) with its mean at (10, 10, 10).
    Mesh mesh;
    mesh.AddVertex(8.5f, 8, 4, 1);
    mesh.AddVertex(11.5f, 12, 16, 2);
    mesh.CenterAtOrigin();
    EXPECT_EQ(mesh.centroid, (Vec3{0, 0, 0}));
    EXPECT_EQ(mesh.boxMin, (Vec3{-1.5f, -2, -6}));
    EXPECT_EQ(mesh.boxMax, (Vec3{1.5f, 2, 6}));

    mesh.ScaleToSize(12);
    // 12 / 13 rounded to float is 0x1.d89d8ap-1; the offsets times it, each rounded, worked out
    // apart from the code.
    EXPECT_EQ(mesh.vertices.front()->position,
              (Vec3{-0x1.627628p+0f, -0x1.d89d8ap+0f, -0x1.627628p+2f}));
    EXPECT_EQ(mesh.vertices.back()->position,
              (Vec3{0x1.627628p+0f, 0x1.d89d8ap+0f, 0x1.627628p+2f}));
    EXPECT_EQ(mesh.boxMax, mesh.vertices.back()->position);
    const Vec3 d{mesh.boxMax.x - mesh.boxMin.x, mesh.boxMax.y - mesh.boxMin.y,
                 mesh.boxMax.z - mesh.boxMin.z};
    EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 12.0f, 1e-5f);
}

TEST(MeshNormaliseTest, SplitRecordsMoveWithTheVertices)
{
    Mesh mesh;
    mesh.AddVertex(8.5f, 8, 4, 1);
    mesh.AddVertex(11.5f, 12, 16, 2);
    VSplit* split = mesh.AddSplitRecord({10, 10, 10}, {11.5f, 12, 16}, 3, 2, 1, -1);
    mesh.CenterAtOrigin();
    mesh.ScaleToSize(12);
    EXPECT_EQ(split->removedPosition, (Vec3{0, 0, 0}));
    EXPECT_EQ(split->keptPosition, mesh.vertices.back()->position);
}

TEST(MeshNormaliseTest, DegenerateMeshesStayFinite)
{
    struct Case
    {
        const char* name;
        std::vector<Vec3> points;
    };
    const Case cases[] = {
        {"no vertices", {}},
        {"one vertex", {{5, 6, 7}}},
        {"coincident vertices", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        int id = 0;
        for (const Vec3& p : c.points) mesh.AddVertex(p.x, p.y, p.z, ++id);
        mesh.CenterAtOrigin();
        mesh.ScaleToSize(12);
        EXPECT_EQ(mesh.centroid, (Vec3{0, 0, 0}));
        for (const Vertex* v : mesh.vertices) EXPECT_EQ(v->position, (Vec3{0, 0, 0}));
        if (c.points.empty())
        {
            EXPECT_EQ(mesh.boxMin, (Vec3{1000000, 1000000, 1000000}));
            EXPECT_EQ(mesh.boxMax, (Vec3{-1000000, -1000000, -1000000}));
        }
    }
}

TEST(MeshNormaliseTest, MeshesBeyondFloatComeOutFiniteAndAtSize)
{
    // Each case would overflow (or, for the tiny one, underflow) somewhere in float: the
    // centring, the squares of the diagonal, or the factor. The result must be the mesh as
    // centring and scaling in exact arithmetic give it, up to float rounding.
    constexpr float Big = 3.0e38f;
    struct Case
    {
        const char* name;
        std::vector<Vec3> points;
    };
    const Case cases[] = {
        {"far from a mean on the other side", {{Big, 1, 0}, {-Big, 0, 2}, {-Big, -1, 1}}},
        {"centred but with an infinite box", {{Big, Big, -Big}, {-Big, -Big, Big}}},
        {"diagonal squared beyond float", {{2e19f, 0, 1e19f}, {-2e19f, 3e19f, 0}}},
        {"factor beyond float", {{1e-39f, 0, 0}, {-1e-39f, 2e-39f, 0}, {0, 0, 3e-39f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        int id = 0;
        for (const Vec3& p : c.points) mesh.AddVertex(p.x, p.y, p.z, ++id);
        // The exact result: centred on the mean of the points, diagonal 12.
        std::array<double, 3> mean{};
        std::array<double, 3> low{}, high{};
        low.fill(std::numeric_limits<double>::max());
        high.fill(-std::numeric_limits<double>::max());
        for (const Vec3& p : c.points)
        {
            const double q[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k)
            {
                mean[k] += q[k] / static_cast<double>(c.points.size());
                low[k] = std::min(low[k], q[k]);
                high[k] = std::max(high[k], q[k]);
            }
        }
        const double diagonal = std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]);

        mesh.CenterAtOrigin();
        mesh.ScaleToSize(12);

        auto point = c.points.begin();
        for (const Vertex* v : mesh.vertices)
        {
            const double q[3] = {point->x, point->y, point->z};
            const float got[3] = {v->position.x, v->position.y, v->position.z};
            for (int k = 0; k < 3; ++k)
            {
                ASSERT_TRUE(std::isfinite(got[k]));
                EXPECT_NEAR(got[k], (q[k] - mean[k]) * 12.0 / diagonal, 1e-4);
            }
            ++point;
        }
        const Vec3 d{mesh.boxMax.x - mesh.boxMin.x, mesh.boxMax.y - mesh.boxMin.y,
                     mesh.boxMax.z - mesh.boxMin.z};
        EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 12.0f, 1e-4f);
    }
}

TEST(MeshNormaliseTest, SplitRecordsFarOutsideTheMeshStayFinite)
{
    // A record read from a file may lie anywhere: centring it on the mesh's mean, or scaling the
    // tiny mesh up to size, would carry it beyond float. It is held at the largest float.
    constexpr float Largest = std::numeric_limits<float>::max();
    Mesh mesh;
    mesh.AddVertex(-1e-3f, 0, 0, 1);
    mesh.AddVertex(1e-3f, 0, 0, 2);
    mesh.AddVertex(0, 1e-3f, 0, 3);
    VSplit* split = mesh.AddSplitRecord({3e38f, -3e38f, 1e36f}, {0, 0, 1e-3f}, 4, 1, 2, -1);
    mesh.CenterAtOrigin();
    mesh.ScaleToSize(12);
    const float f = mesh.vertices.back()->position.y / (1e-3f - 1e-3f / 3);
    EXPECT_EQ(split->removedPosition, (Vec3{Largest, -Largest, Largest}));
    EXPECT_NEAR(split->keptPosition.z, 1e-3f * f, 1e-4f);
    EXPECT_NEAR(mesh.vertices.front()->position.x, -1e-3f * f, 1e-4f);
}

TEST(MeshCheckTest, ReportsBrokenInvariants)
{
    struct Case
    {
        const char* name;
        std::function<void(Mesh&)> corrupt;
        const char* expectedStart;
    };
    const Case cases[] = {
        {"vertex count", [](Mesh& m) { ++m.vertexCount; }, "vertexCount"},
        {"face count", [](Mesh& m) { ++m.edges.front()->faceCount; }, "edge (1, 2) has faceCount"},
        {"link count", [](Mesh& m) { --m.faces.front()->linkCount; },
         "face (1, 2, 3) has linkCount"},
        {"edge index", [](Mesh& m) { m.edgeIndex.clear(); }, "edge (1, 2) is not in edgeIndex"},
        // Entered under other ends, which it then gave back without being re-keyed: no lookup
        // reaches that entry.
        {"stale edge index entry",
         [](Mesh& m)
         {
             Edge* e = m.edges.front();
             Vertex* end = e->v0;
             e->v0 = m.AddVertex(1, 1, 1, 5);
             m.edgeIndex.tryInsert({e->v0, e->v1}, e);
             e->v0 = end;
         },
         "edgeIndex holds 6 entries for 5 edges"},
        {"missing face0",
         [](Mesh& m)
         {
             Edge* e = m.edges.front();
             e->face0 = nullptr;
             --m.faces.front()->linkCount;
         },
         "edge (1, 2) has no face0"},
        {"vertex list", [](Mesh& m) { m.FindVertex(1)->faces.clear(); },
         "face (1, 2, 3) is missing from the faces list of corner 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh fresh;
        fresh.AddVertex(0, 0, 0, 1);
        fresh.AddVertex(1, 0, 0, 2);
        fresh.AddVertex(0, 1, 0, 3);
        fresh.AddVertex(0, 0, 1, 4);
        fresh.AddFace(1, 2, 3);
        fresh.AddFace(2, 1, 4);
        ASSERT_EQ(CheckMesh(fresh), "");
        c.corrupt(fresh);
        EXPECT_EQ(CheckMesh(fresh).rfind(c.expectedStart, 0), 0u) << CheckMesh(fresh);
    }
}

TEST(MeshCheckTest, FixturesAreConsistent)
{
    struct Case
    {
        const char* name;
        std::unique_ptr<Mesh> mesh;
        std::size_t vertices, edges, faces;
    };
    const Case cases[] = {
        {"lone triangle", LoneTriangle(), 3, 3, 1},
        {"unit square", UnitSquare(), 4, 5, 2},
        {"tetrahedron", Tetrahedron(), 4, 6, 4},
        {"octahedron", Octahedron(), 6, 12, 8},
        {"octahedron with a hole", OctahedronWithHole(), 6, 12, 7},
        {"open grid", OpenGrid(6), 49, 6 * 7 * 2 + 36, 72},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckMesh(*c.mesh), "");
        EXPECT_EQ(c.mesh->vertices.size(), c.vertices);
        EXPECT_EQ(c.mesh->edges.size(), c.edges);
        EXPECT_EQ(c.mesh->faces.size(), c.faces);
    }
}

namespace
{

// The ring keeps the order and the uniqueness of an ordered set of ordered sets of ids, which
// decide the order of the pairs in a saved file: a prefix first, then by each id in turn.
TEST(RingTest, OrdersLikeAnOrderedSetOfOrderedSets)
{
    std::mt19937 random(3);
    for (int trial = 0; trial < 200; ++trial)
    {
        Ring ring;
        std::set<std::set<int>> model;
        const int elements = static_cast<int>(random() % 12);
        for (int n = 0; n < elements; ++n)
        {
            // Few distinct ids, some of them at the ends of the int range, and elements of one,
            // two or three ids, so that prefixes, repeats and ties abound.
            const int pool[] = {INT_MIN, -2, 0, 1, 2, 3, INT_MAX};
            RingElement element;
            std::set<int> modelElement;
            for (int k = static_cast<int>(random() % 3); k >= 0; --k)
            {
                const int id = pool[random() % 7];
                element.insert(id);
                modelElement.insert(id);
            }
            ring.insert(element);
            model.insert(modelElement);
        }
        std::vector<std::vector<int>> held;
        for (const RingElement& element : ring) held.emplace_back(element.begin(), element.end());
        std::vector<std::vector<int>> expected;
        for (const std::set<int>& element : model)
            expected.emplace_back(element.begin(), element.end());
        ASSERT_EQ(held, expected) << "trial " << trial;
        for (const std::set<int>& element : model)
        {
            RingElement probe;
            for (const int id : element) probe.insert(id);
            EXPECT_TRUE(ring.contains(probe));
        }
    }
}

// The packed rows follow an ordered set through what the reader, the fuzzers and the tests do to
// a ring: the empty element, long rings that outgrow their first room, a row width that grows
// when a three-id element arrives late, erasures anywhere, copies and moves.
TEST(RingTest, FollowsAnOrderedSetThroughErasuresGrowthAndCopies)
{
    std::mt19937 random(8);
    const auto listed = [](const Ring& ring)
    {
        std::vector<std::vector<int>> held;
        for (const RingElement& element : ring) held.emplace_back(element.begin(), element.end());
        return held;
    };
    const auto modelled = [](const std::set<std::vector<int>>& model)
    { return std::vector<std::vector<int>>(model.begin(), model.end()); };
    for (int trial = 0; trial < 200; ++trial)
    {
        Ring ring;
        std::set<std::vector<int>> model;
        const int steps = static_cast<int>(random() % 60);
        for (int step = 0; step < steps; ++step)
        {
            if (!model.empty() && random() % 4 == 0)
            {
                const std::size_t at = random() % model.size();
                ring.erase(std::next(ring.begin(), static_cast<std::ptrdiff_t>(at)));
                model.erase(std::next(model.begin(), static_cast<std::ptrdiff_t>(at)));
                continue;
            }
            RingElement element;
            std::set<int> ids;
            // Mostly pairs of a wide range, now and then a single id, an empty element or three.
            const int size = random() % 8 == 0 ? static_cast<int>(random() % 4) : 2;
            while (static_cast<int>(ids.size()) < size)
                ids.insert(random() % 9 == 0 ? INT_MIN + static_cast<int>(random() % 2000)
                                             : static_cast<int>(random() % 2000) - 1000);
            for (const int id : ids) element.insert(id);
            ring.insert(element);
            model.insert(std::vector<int>(ids.begin(), ids.end()));
        }
        ASSERT_EQ(listed(ring), modelled(model)) << "trial " << trial;
        ASSERT_EQ(ring.size(), model.size());
        RingElement absent{INT_MAX, INT_MAX - 1};
        EXPECT_FALSE(ring.contains(absent));
        for (const RingElement& element : ring) EXPECT_TRUE(ring.contains(element));

        Ring copy(ring);
        EXPECT_EQ(copy, ring);
        Ring moved(std::move(copy));
        EXPECT_EQ(listed(moved), modelled(model));
        Ring assigned{{1, 2}};
        assigned = moved;
        EXPECT_EQ(assigned, ring);
        if (!model.empty())
        {
            assigned.erase(assigned.begin());
            EXPECT_FALSE(assigned == ring);
            EXPECT_EQ(listed(ring), modelled(model));
        }
    }
}

}  // namespace
