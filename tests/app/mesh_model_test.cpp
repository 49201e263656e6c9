/*
 * Checks what loading does to a MeshModel by writing small text meshes into a scratch directory
 * and reading them through the model. One test recomputes the mean and the box diagonal of a
 * loaded strip, one loads a path that does not exist, and one puts three loads in a row through
 * the same model. Standard output is captured around the loads whose messages are compared, and a
 * capture has to be read before the next one starts.
 */
#include "app/mesh_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "mesh/check_mesh.h"
#include "support/scratch_directory.h"

namespace
{

// Two triangles on four corners spanning 3 x 4 x 12 units, their mean at (10, 10, 10): the
// box diagonal is 13 before loading.
constexpr const char* StripText =
    "# a strip far from the origin\n"
    "Vertex 1 8.5 8 4\n"
    "Vertex 2 11.5 8 4\n"
    "Vertex 3 8.5 12 16\n"
    "Vertex 4 11.5 12 16\n"
    "Face 1 1 2 3\n"
    "Face 2 2 4 3\n";

// The ids 7 to 9 differ from the strip's 1 to 4, so a vertex left over from the strip can be told
// by its id.
constexpr const char* TriangleWithSplitText =
    "Vertex 7 0 0 0\n"
    "Vertex 8 1 0 0\n"
    "Vertex 9 0 1 0\n"
    "Face 1 7 8 9\n"
    "VSplit 0 0 1 0 0 0 10 7 8 9 | 7 8 | 8 9 \n";

class MeshModelTest : public testing::Test
{
protected:
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = directory_.file(name);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when the path is returned.
        std::ofstream(path) << text;
        return path;
    }

    ScratchDirectory directory_;
};

TEST_F(MeshModelTest, LoadReadsTheFileAndMovesItsMeanToTheOriginAtSizeTwelve)
{
    const std::string path = Write("strip.m", StripText);
    testing::internal::CaptureStdout();
    MeshModel model(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ASSERT_NE(model.mesh, nullptr);
    const Mesh& mesh = *model.mesh;
    EXPECT_EQ(CheckMesh(mesh), "");
    EXPECT_EQ(mesh.vertices.size(), 4u);
    EXPECT_EQ(mesh.faces.size(), 2u);
    // Two triangles have 3 + 3 sides and share the one between vertices 2 and 3, which leaves 5
    // edges.
    EXPECT_EQ(mesh.edges.size(), 5u);

    // low and high start beyond the coordinates of the scaled mesh, so the first vertex replaces
    // them.
    Vec3 sum, low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
    for (const Vertex* vertex : mesh.vertices)
    {
        const Vec3& p = vertex->position;
        sum = {sum.x + p.x, sum.y + p.y, sum.z + p.z};
        low = {std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z)};
        high = {std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z)};
    }
    EXPECT_NEAR(sum.x, 0.0f, 1e-5f);
    EXPECT_NEAR(sum.y, 0.0f, 1e-5f);
    EXPECT_NEAR(sum.z, 0.0f, 1e-5f);
    EXPECT_NEAR(std::hypot(high.x - low.x, high.y - low.y, high.z - low.z), ModelSize, 1e-5f);
    // The scale is about the origin: every offset from the mean shrinks by 12 / 13.
    const Vertex* first = mesh.FindVertex(1);
    ASSERT_NE(first, nullptr);
    EXPECT_NEAR(first->position.x, -1.5f * 12 / 13, 1e-5f);
    EXPECT_NEAR(first->position.y, -2.0f * 12 / 13, 1e-5f);
    EXPECT_NEAR(first->position.z, -6.0f * 12 / 13, 1e-5f);
}

TEST_F(MeshModelTest, MissingFileLeavesAnEmptyMeshAndSaysSoWithoutLineEnd)
{
    const std::string path = directory_.file("absent.m");
    testing::internal::CaptureStdout();
    MeshModel model(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening file" + path);

    ASSERT_NE(model.mesh, nullptr);
    EXPECT_TRUE(model.mesh->vertices.empty());
    EXPECT_TRUE(model.mesh->faces.empty());
    EXPECT_TRUE(model.mesh->edges.empty());
    EXPECT_EQ(model.mesh->vertexCount, 0);
}

TEST_F(MeshModelTest, LoadingAgainReplacesTheMeshAndAFailedLoadKeepsNothingStale)
{
    const std::string strip = Write("strip.m", StripText);
    const std::string triangle = Write("triangle.pm", TriangleWithSplitText);
    MeshModel model(strip);
    ASSERT_EQ(model.mesh->faces.size(), 2u);

    model.Load(triangle);
    EXPECT_EQ(CheckMesh(*model.mesh), "");
    EXPECT_EQ(model.mesh->faces.size(), 1u);
    EXPECT_EQ(model.mesh->vertices.size(), 3u);
    EXPECT_EQ(model.mesh->FindVertex(1), nullptr);
    ASSERT_EQ(model.mesh->splits.size(), 1u);
    EXPECT_EQ(model.mesh->splits.front()->removedId, 10);

    // Capturing starts after the two good loads, so just the failed load's message is compared.
    testing::internal::CaptureStdout();
    model.Load(directory_.file("gone.m"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error opening file" + directory_.file("gone.m"));
    EXPECT_TRUE(model.mesh->faces.empty());
    EXPECT_TRUE(model.mesh->vertices.empty());
    EXPECT_TRUE(model.mesh->splits.empty());
    // The index leads from ids to vertices, so an entry kept past the failed load would point into
    // the mesh before.
    EXPECT_TRUE(model.mesh->vertexIndex.empty());
}

}  // namespace
