#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "app/mesh_model.h"
#include "io/pm_writer.h"
#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "simplify/simplify_step.h"
#include "support/fixtures.h"
#include "support/mesh_snapshot.h"
#include "support/paths.h"
#include "support/scratch_directory.h"

namespace
{

// Every split is checked on the small fixtures; on the sample meshes a check after every split
// would make the suite slow, so these check at this interval and at the end.
constexpr int CheckInterval = 97;

// Within what six decimals in the file and the float rounding of the coordinate allow.
bool Near(const Vec3& read, const Vec3& written)
{
    const auto near = [](float a, float b)
    { return std::fabs(static_cast<double>(a) - b) <= 1e-6 * (1.0 + std::fabs(b)); };
    return near(read.x, written.x) && near(read.y, written.y) && near(read.z, written.z);
}

// A sample mesh loaded like the program does, ranked and shrunk to the target.
std::unique_ptr<Mesh> Shrunk(const std::string& path, unsigned int target)
{
    auto mesh = LoadModelFile(path);
    mesh->initializeEdgeCosts();
    testing::internal::CaptureStdout();
    Shrink(*mesh, target);
    testing::internal::GetCapturedStdout();
    return mesh;
}

// The length of the longest "VSplit" line of the file.
std::size_t LongestRecordLine(const std::string& path)
{
    std::size_t longest = 0;
    std::ifstream input(path);
    for (std::string line; std::getline(input, line);)
        if (line.starts_with("VSplit "))
            longest = std::max(longest, line.size());
    return longest;
}

TEST(ProgressiveMeshTest, ShrinkToOneThenSplitEverythingBack)
{
    const std::string path = BundledMesh("bunny.m");
    const MeshSnapshot original = TakeSnapshot(*LoadModelFile(path));
    auto mesh = Shrunk(path, 1);
    ASSERT_LT(mesh->faces.size(), 10u);
    ASSERT_EQ(SplitAll(*mesh, CheckInterval), "");

    const MeshSnapshot refined = TakeSnapshot(*mesh);
    EXPECT_EQ(MeshDifference(original, refined), "");
    EXPECT_FALSE(mesh->fullyOptimized);
}

// Shrinks a sample mesh to a tenth of its faces, saves it, loads the file into a fresh mesh
// (read as written, and for one mesh also through the model loader) and splits every record:
// the result is the original mesh, up to the six decimals of the file and the loader's change
// of frame. Each collapse and split costs time linear in the mesh, so the loader, which works
// alike on every mesh, is taken on the smallest one only.
//
// A record of a vertex with many faces has a line longer than the 255 characters the reader
// parses of other lines; fandisk, a CAD part with large flat regions, gives hundreds of them,
// and they must come back whole.
struct Sample
{
    std::string file;
    bool alsoThroughModelLoader;
    bool hasLongRecords;
};

void PrintTo(const Sample& sample, std::ostream* out)
{
    *out << sample.file;
}

class SavedProgressiveMeshTest : public testing::TestWithParam<Sample>
{
};

TEST_P(SavedProgressiveMeshTest, RefinesToTheOriginal)
{
    const std::string& file = GetParam().file;
    if (!HaveSampleMesh(file))
        GTEST_SKIP() << "sample mesh " << file << " not present";
    const std::string path = SampleMesh(file);
    const MeshSnapshot original = TakeSnapshot(*LoadModelFile(path));
    ASSERT_FALSE(original.faces.empty());
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path().empty());

    const auto shrunk = Shrunk(path, original.faces.size() / 10);
    ASSERT_LE(shrunk->faces.size(), original.faces.size() / 10);
    const std::string saved = scratch.file(ProgressiveMeshFile);
    WriteProgressiveMesh(*shrunk, saved);
    EXPECT_EQ(LongestRecordLine(saved) > 255, GetParam().hasLongRecords);
    {
        SCOPED_TRACE("read as written");
        auto loaded = ReadMeshFile(saved);
        const MeshSnapshot coarse = TakeSnapshot(*shrunk);
        const MeshSnapshot read = TakeSnapshot(*loaded);
        EXPECT_EQ(MeshDifference(coarse, read, {1e-6, 1e-6}), "");
        ASSERT_EQ(loaded->splits.size(), shrunk->splits.size());
        std::size_t index = 0;
        for (auto a = shrunk->splits.begin(), b = loaded->splits.begin(); a != shrunk->splits.end();
             ++a, ++b, ++index)
        {
            SCOPED_TRACE("record " + std::to_string(index));
            EXPECT_TRUE(Near((*b)->removedPosition, (*a)->removedPosition));
            EXPECT_TRUE(Near((*b)->keptPosition, (*a)->keptPosition));
            ASSERT_EQ((*b)->removedId, (*a)->removedId);
            ASSERT_EQ((*b)->keptId, (*a)->keptId);
            ASSERT_EQ((*b)->leftId, (*a)->leftId);
            ASSERT_EQ((*b)->rightId, (*a)->rightId);
            ASSERT_EQ((*b)->ring, (*a)->ring);
        }

        loaded->initializeEdgeCosts();
        ASSERT_EQ(SplitAll(*loaded, CheckInterval), "");
        const MeshSnapshot refined = TakeSnapshot(*loaded);
        // Six decimals in the file: half a millionth, plus the float rounding of the coordinate.
        EXPECT_EQ(MeshDifference(original, refined, {1e-6, 1e-6}), "");
    }
    if (GetParam().alsoThroughModelLoader)
    {
        SCOPED_TRACE("loaded as a model");
        // The loader moves the coarse mesh's mean to the origin and scales its box to the model
        // size. The records follow, so the refined mesh is the original in that frame.
        auto frame = ReadMeshFile(saved);
        const Vec3 mean = frame->centroid;
        frame->CenterAtOrigin();
        const double dx = frame->boxMax.x - frame->boxMin.x;
        const double dy = frame->boxMax.y - frame->boxMin.y;
        const double dz = frame->boxMax.z - frame->boxMin.z;
        const double factor = ModelSize / std::sqrt(dx * dx + dy * dy + dz * dz);
        const auto map = [&](const Vec3& p)
        {
            return Vec3{static_cast<float>((p.x - mean.x) * factor),
                        static_cast<float>((p.y - mean.y) * factor),
                        static_cast<float>((p.z - mean.z) * factor)};
        };

        auto loaded = LoadModelFile(saved);
        loaded->initializeEdgeCosts();
        ASSERT_EQ(SplitAll(*loaded, CheckInterval), "");
        const MeshSnapshot refined = TakeSnapshot(*loaded);
        EXPECT_EQ(MeshDifference(original, refined, {1e-5 * ModelSize, 0.0, map}), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, SavedProgressiveMeshTest,
                         testing::Values(Sample{"bunny.m", true, false},
                                         Sample{"cow.m", false, false},
                                         Sample{"elephant.m", false, false},
                                         Sample{"fandisk.m", false, true}),
                         [](const testing::TestParamInfo<Sample>& sample)
                         { return sample.param.file.substr(0, sample.param.file.find('.')); });

}  // namespace
