#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "io/pm_writer.h"
#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "simplify/check_cost_queue.h"
#include "simplify/simplify_step.h"
#include "support/degenerate_meshes.h"
#include "support/fixtures.h"
#include "support/mesh_snapshot.h"
#include "support/scratch_directory.h"

// Everything a user can do to a mesh, run on input spoilt the ways a file may spoil one and on
// split records that do not fit the mesh. Meant above all for the sanitizer build, where any
// read of a freed record fails the test; a mesh that starts consistent must stay so throughout.

namespace
{

TEST(DegeneratePipelineTest, ShrinkSaveLoadAndSplitBack)
{
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string saved = scratch.file(ProgressiveMeshFile);
    std::size_t records = 0;
    for (unsigned seed = 0; seed < 200; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto mesh = SpoiltMesh(seed % 2 == 0 ? OpenGrid(8) : Octahedron(), seed);
        const bool consistent = CheckMesh(*mesh).empty();
        const std::size_t faces = mesh->faces.size();
        testing::internal::CaptureStdout();
        mesh->initializeEdgeCosts();
        Shrink(*mesh, 1);
        records += mesh->splits.size();
        WriteProgressiveMesh(*mesh, saved);
        auto loaded = ReadMeshFile(saved);
        loaded->initializeEdgeCosts();
        // A mesh that starts consistent is checked after every split.
        const std::size_t checkEvery = consistent ? 1 : 0;
        const std::string splitBack = SplitAll(*mesh, checkEvery);
        const std::string splitLoaded = SplitAll(*loaded, checkEvery);
        testing::internal::GetCapturedStdout();

        EXPECT_EQ(splitBack, "");
        EXPECT_EQ(splitLoaded, "");
        if (consistent)
        {
            EXPECT_EQ(mesh->faces.size(), faces);
            EXPECT_EQ(loaded->faces.size(), faces);
            EXPECT_EQ(CheckCostQueue(*mesh), "");
        }
    }
    // Real collapses are exercised.
    EXPECT_GT(records, 2000u);
}

// Records with ids drawn from the mesh's and beyond it, rings of random pairs, applied between
// simplification steps: each split either fails with its message or changes the mesh, and the
// step afterwards still works on what is left.
TEST(DegeneratePipelineTest, SplitRecordsThatDoNotFitTheMesh)
{
    std::mt19937 random(7);
    for (unsigned seed = 0; seed < 200; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto mesh = seed % 3 == 0 ? DegenerateMesh(seed) : OpenGrid(3);
        const int ids = static_cast<int>(mesh->vertices.size()) + 3;
        std::uniform_int_distribution<int> anyId(-1, ids);
        testing::internal::CaptureStdout();
        mesh->initializeEdgeCosts();
        for (int round = 0; round < 6; ++round)
        {
            SimplifyStep(*mesh);
            VSplit* split =
                mesh->AddSplitRecord({0.5f, 0.25f, 0.125f}, {0.0f, 1.0f, 0.0f}, anyId(random),
                                     anyId(random), anyId(random), anyId(random));
            for (int pair = static_cast<int>(random() % 5); pair > 0; --pair)
                split->ring.insert({anyId(random), anyId(random)});
            SplitVertex(*mesh);
            SplitVertex(*mesh);
        }
        Shrink(*mesh, 1);
        SplitAll(*mesh, 0);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(mesh->splits.empty());
    }
}

}  // namespace
