#include "mesh/mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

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
    const Vec3 p0{0.1f, 0.2f, 0.3f}, p1{1.7f, -0.4f, 2.2f}, p2{-0.9f, 1.3f, 0.05f};
    const float e1x = p1.x - p0.x, e1y = p1.y - p0.y, e1z = p1.z - p0.z;
    const float e2x = p2.x - p0.x, e2y = p2.y - p0.y, e2z = p2.z - p0.z;
    const float nx = e1y * e2z - e1z * e2y;
    const float ny = e1z * e2x - e1x * e2z;
    const float nz = e1x * e2y - e1y * e2x;
    const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
    EXPECT_EQ(ComputeFaceNormal(p0, p1, p2), (Vec3{nx / l, ny / l, nz / l}));
}

TEST(MeshBuildTest, SharedEdgeIsReusedEitherWay)
{
    const auto square = UnitSquare();
    Mesh& mesh = *square;
    EXPECT_EQ(CheckMesh(mesh), "");
    EXPECT_EQ(mesh.faces.size(), 2u);
    EXPECT_EQ(mesh.edges.size(), 5u);

    Vertex* v1 = mesh.FindVertex(1);
    Vertex* v3 = mesh.FindVertex(3);
    Edge* diagonal = mesh.FindEdge(v1, v3);
    ASSERT_NE(diagonal, nullptr);
    EXPECT_EQ(mesh.FindEdge(v3, v1), diagonal);
    EXPECT_EQ(diagonal->v0, v3);  // created by the first face as 3 -> 1
    EXPECT_EQ(diagonal->faceCount, 2);
    EXPECT_EQ(diagonal->face0, mesh.faces.front());
    EXPECT_EQ(diagonal->face1, mesh.faces.back());
    for (Face* face : mesh.faces) EXPECT_EQ(face->linkCount, 3);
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

TEST(MeshBuildTest, RepeatedAndNonManifoldFacesShareEdges)
{
    struct Case
    {
        const char* name;
        std::vector<std::array<int, 3>> faces;
        int faceCountOf12;
        int expectedEdges;
    };
    const Case cases[] = {
        {"same triangle twice", {{1, 2, 3}, {1, 2, 3}}, 2, 3},
        {"third face on an edge", {{1, 2, 3}, {2, 1, 4}, {1, 2, 5}}, 3, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        for (int id = 1; id <= 5; ++id)
            mesh.AddVertex(static_cast<float>(id), static_cast<float>(id * id), 0, id);
        for (const auto& f : c.faces) mesh.AddFace(f[0], f[1], f[2]);
        EXPECT_EQ(CheckMesh(mesh), "");
        Edge* edge = mesh.FindEdge(mesh.FindVertex(1), mesh.FindVertex(2));
        ASSERT_NE(edge, nullptr);
        EXPECT_EQ(edge->faceCount, c.faceCountOf12);
        EXPECT_EQ(edge->face0, mesh.faces.front());
        EXPECT_EQ(edge->face1, mesh.faces.back());  // the latest face takes the second slot
        EXPECT_EQ(static_cast<int>(mesh.edges.size()), c.expectedEdges);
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

    // The mean folds each sample in with weights 1/n and (n-1)/n in double.
    Mesh thirds;
    float expected = 0;
    for (int n = 1; n <= 5; ++n)
    {
        const float x = 0.1f * static_cast<float>(n * n);
        thirds.AddVertex(x, 0, 0, n);
        expected = static_cast<float>(x * (1.0 / n) + expected * ((n - 1.0) / n));
    }
    EXPECT_EQ(thirds.centroid.x, expected);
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
    const auto f = static_cast<float>(12.0 / 13.0f);
    EXPECT_EQ(mesh.vertices.front()->position, (Vec3{-1.5f * f, -2 * f, -6 * f}));
    EXPECT_EQ(mesh.vertices.back()->position, (Vec3{1.5f * f, 2 * f, 6 * f}));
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
    EXPECT_EQ(CheckMesh(*LoneTriangle()), "");
    EXPECT_EQ(CheckMesh(*Tetrahedron()), "");
    EXPECT_EQ(CheckMesh(*Octahedron()), "");
    EXPECT_EQ(CheckMesh(*OpenGrid(6)), "");
    EXPECT_EQ(Octahedron()->edges.size(), 12u);
    EXPECT_EQ(OpenGrid(6)->faces.size(), 72u);
}
