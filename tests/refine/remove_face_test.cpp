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

}  // namespace
