#include <gtest/gtest.h>

#include <memory>

#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "support/fixtures.h"

namespace
{

Face* FaceAt(const Mesh& mesh, int index)
{
    auto it = mesh.faces.begin();
    for (int k = 0; k < index; ++k) ++it;
    return *it;
}

TEST(RemoveFaceTest, LoneTriangleLosesAllItsEdgesButKeepsItsVertices)
{
    auto mesh = LoneTriangle();
    RemoveFace(*mesh, mesh->faces.front());

    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_TRUE(mesh->edges.empty());
    EXPECT_TRUE(mesh->edgeIndex.empty());
    EXPECT_EQ(mesh->vertices.size(), 3u);
    for (const Vertex* vertex : mesh->vertices)
    {
        EXPECT_TRUE(vertex->faces.empty());
        EXPECT_TRUE(vertex->edges.empty());
    }
    EXPECT_EQ(CheckMesh(*mesh), "");
}

//   4---3
//   | / |     faces (1, 2, 3) and (1, 3, 4) share the edge 1-3, which holds the first in face0
//   1---2     and the second in face1
TEST(RemoveFaceTest, SharedEdgeKeepsTheOtherFace)
{
    struct Case
    {
        const char* name;
        int removed;  // index in the face list
        int kept;
        int alone;  // the corner of the removed face off the shared edge
    };
    const Case cases[] = {
        {"face in face0", 0, 1, 2},
        {"face in face1", 1, 0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto square = UnitSquare();
        Mesh& mesh = *square;
        for (Vertex* vertex : mesh.vertices) vertex->quadricValid = true;
        Face* const kept = FaceAt(mesh, c.kept);
        Edge* const shared = mesh.FindEdge(mesh.FindVertex(1), mesh.FindVertex(3));

        RemoveFace(mesh, FaceAt(mesh, c.removed));

        EXPECT_EQ(CheckMesh(mesh), "");
        EXPECT_EQ(mesh.faces.size(), 1u);
        EXPECT_EQ(mesh.edges.size(), 3u);
        EXPECT_EQ(shared->faceCount, 1);
        EXPECT_EQ(shared->face0, kept);
        EXPECT_EQ(shared->face1, nullptr);
        EXPECT_EQ(kept->linkCount, 3);
        // The ends of the surviving edge lose their quadrics; the corner whose edges went keeps
        // its quadric, as does the far corner of the kept face.
        EXPECT_FALSE(mesh.FindVertex(1)->quadricValid);
        EXPECT_FALSE(mesh.FindVertex(3)->quadricValid);
        EXPECT_TRUE(mesh.FindVertex(c.alone)->quadricValid);
        EXPECT_TRUE(mesh.FindVertex(6 - c.alone)->quadricValid);
        EXPECT_TRUE(mesh.FindVertex(c.alone)->faces.empty());
        EXPECT_TRUE(mesh.FindVertex(c.alone)->edges.empty());
    }
}

//        5
//       /|      three faces on the edge 1-2: A = (1, 2, 3), B = (2, 1, 4) and C = (1, 2, 5);
//   3--1-+-4    the edge holds A in face0 and, after C overwrote B, C in face1
//       \|
//        2
std::unique_ptr<Mesh> ThreeFacesOnAnEdge()
{
    auto mesh = std::make_unique<Mesh>();
    mesh->AddVertex(0, 1, 0, 1);
    mesh->AddVertex(0, -1, 0, 2);
    mesh->AddVertex(-1, 0, 0, 3);
    mesh->AddVertex(1, 0, 0, 4);
    mesh->AddVertex(0, 0, 1, 5);
    mesh->AddFace(1, 2, 3);
    mesh->AddFace(2, 1, 4);
    mesh->AddFace(1, 2, 5);
    return mesh;
}

TEST(RemoveFaceTest, CrowdedEdgeLinksTheFacesThatStay)
{
    struct Case
    {
        const char* name;
        int removed;  // index in the face list
        int face0;
        int face1;
    };
    const Case cases[] = {
        {"the face in face0", 0, 2, 1},
        {"the face no slot names", 1, 0, 2},
        {"the face in face1", 2, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto mesh = ThreeFacesOnAnEdge();
        Edge* const shared = mesh->FindEdge(mesh->FindVertex(1), mesh->FindVertex(2));
        ASSERT_EQ(shared->faceCount, 3);
        Face* const face0 = FaceAt(*mesh, c.face0);
        Face* const face1 = FaceAt(*mesh, c.face1);

        RemoveFace(*mesh, FaceAt(*mesh, c.removed));

        EXPECT_EQ(CheckMesh(*mesh), "");
        EXPECT_EQ(shared->faceCount, 2);
        EXPECT_EQ(shared->face0, face0);
        EXPECT_EQ(shared->face1, face1);
        EXPECT_EQ(face0->linkCount, 3);
        EXPECT_EQ(face1->linkCount, 3);
    }
}

TEST(RemoveFaceTest, FacesOfACrowdedEdgeGoOneByOne)
{
    // Four faces on the edge, among them one that names corner 1 twice and so holds the edge
    // twice; removed in every order of creation, the checker passes after each removal.
    for (const bool newestFirst : {false, true})
    {
        SCOPED_TRACE(newestFirst ? "newest first" : "oldest first");
        const auto mesh = ThreeFacesOnAnEdge();
        mesh->AddFace(2, 1, 1);
        while (!mesh->faces.empty())
        {
            RemoveFace(*mesh, newestFirst ? mesh->faces.back() : mesh->faces.front());
            ASSERT_EQ(CheckMesh(*mesh), "") << mesh->faces.size() << " faces left";
        }
        EXPECT_TRUE(mesh->edges.empty());
    }
}

TEST(RemoveFaceTest, SplitMovesAFaceOffACrowdedEdgeAndKeepsTheOthersLinked)
{
    // A record that gives the face B to a new vertex 6: B leaves the crowded edge 1-2.
    const auto mesh = ThreeFacesOnAnEdge();
    VSplit* split = mesh->AddSplitRecord({0.5f, 0.5f, 0}, {0, 1, 0}, 6, 1, 3, -1);
    split->ring = {{2, 4}};
    ASSERT_TRUE(SplitVertex(*mesh));
    EXPECT_EQ(CheckMesh(*mesh), "");
    EXPECT_EQ(mesh->FindEdge(mesh->FindVertex(1), mesh->FindVertex(2))->faceCount, 2);
}

}  // namespace
