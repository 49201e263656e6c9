#include "mesh/mesh.h"

#include <gtest/gtest.h>

#include "mesh/check_mesh.h"

TEST(MeshTest, Placeholder)
{
    Mesh mesh;
    mesh.AddVertex(0, 0, 0, 1);
    mesh.AddVertex(1, 0, 0, 2);
    mesh.AddVertex(0, 1, 0, 3);
    mesh.AddFace(1, 2, 3);
    EXPECT_EQ(CheckMesh(mesh), "");
}
