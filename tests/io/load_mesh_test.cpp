#include "io/load_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "support/scratch_directory.h"

namespace
{

// A strip far from the origin, its coordinates in awkward units, and a split record, which is
// moved with the vertices.
constexpr const char* FarStripText =
    "Vertex 1 1008.5 -3.25e-3 4\n"
    "Vertex 2 1011.5 8 4.125\n"
    "Vertex 3 1008.5 12 16\n"
    "Vertex 4 1011.7 12.3 16\n"
    "Face 1 1 2 3\n"
    "Face 2 2 4 3\n"
    "VSplit 1010 1 2 1011 3 4 9 1 2 3 | 2 3 \n";

TEST(LoadMeshTest, NormalisationIsUndoneToTheFilePositionsWithinARounding)
{
    ScratchDirectory directory;
    const std::string path = directory.file("far.m");
    std::ofstream(path) << FarStripText;
    Mesh mesh;
    Normalisation applied;
    ASSERT_TRUE(LoadMesh(path, mesh, 12.0f, &applied));

    const Vec3 expected[] = {
        {1008.5f, -3.25e-3f, 4}, {1011.5f, 8, 4.125f}, {1008.5f, 12, 16}, {1011.7f, 12.3f, 16}};
    for (int id = 1; id <= 4; ++id)
    {
        SCOPED_TRACE(id);
        const Vec3 back = applied.ToFile(mesh.FindVertex(id)->position);
        const Vec3& file = expected[id - 1];
        // A rounding of the model position, scaled back, plus one of the result.
        const float tolerance = 2e-7f * 20.0f + 2e-7f * std::fabs(file.x);
        EXPECT_NEAR(back.x, file.x, tolerance);
        EXPECT_NEAR(back.y, file.y, tolerance);
        EXPECT_NEAR(back.z, file.z, tolerance);
    }
    const Vec3 removed = applied.ToFile(mesh.splits.back()->removedPosition);
    EXPECT_NEAR(removed.x, 1010.0f, 1e-3f);
    EXPECT_NEAR(removed.z, 2.0f, 1e-5f);
}

TEST(LoadMeshTest, MissingFileLeavesTheMeshAloneAndSaysSoWithoutLineEnd)
{
    Mesh mesh;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadMesh("/nonexistent/x.m", mesh, 12.0f));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening file/nonexistent/x.m");
    EXPECT_TRUE(mesh.vertices.empty());
}

}  // namespace
