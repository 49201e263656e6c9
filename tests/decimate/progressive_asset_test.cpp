// Progressive meshes with wedges: every level, reached by splits and collapses in any order, is
// the state the collapses left at that point, with every corner on a wedge of its vertex; the
// finest level is the input bit for bit; the `.mlpm` file keeps every array; and a spoilt file
// or record is refused in words.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "decimate/pm_asset.h"
#include "decimate/progressive.h"
#include "support/wedge_collapse.h"

namespace
{

using decimate::ProgressiveMesh;
using decimate::ProgressiveWedges;

struct HandCollapse
{
    std::uint32_t removed;
    std::uint32_t kept;
    Vec3 placed;
    bool blend;
};

// On the seam grid: an interior vertex onto its neighbour above, which moves and blends; the
// seam vertex 7 along the seam onto 12, both sides paired; 18 onto 13, which stays; and 16 onto
// 11 again, whose wedge was already blended.
const HandCollapse Collapses[] = {
    {6, 11, {1.0f, 1.5f, 0.0f}, true},
    {7, 12, {2.0f, 1.5f, 0.0f}, true},
    {18, 13, {3.0f, 2.0f, 0.0f}, false},
    {16, 11, {1.0f, 2.25f, 0.0f}, true},
};

class ProgressiveAssetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        asset_ = SeamGridAsset();
        ASSERT_EQ(CheckAssetMesh(asset_), "");
        decimate::Result result = ResultBeforeCollapses(asset_);
        levels_.push_back(Level(result));
        for (const HandCollapse& c : Collapses)
        {
            ASSERT_TRUE(CollapseByHand(result, c.removed, c.kept, c.placed, c.blend));
            levels_.push_back(Level(result));
        }
        mesh_ = ProgressiveMesh(std::move(result), {});
    }

    AssetMesh Level(const decimate::Result& result) const
    {
        return decimate::AssetOfLevel(result, asset_.tables, asset_.faceMaterial, asset_.facePart);
    }
    AssetMesh Level(const ProgressiveMesh& mesh) const
    {
        return decimate::AssetOfLevel(mesh, asset_.tables, asset_.faceMaterial, asset_.facePart);
    }

    // The mesh's level is the state after the collapses in force, and sound.
    void ExpectLevel(const ProgressiveMesh& mesh) const
    {
        SCOPED_TRACE("level " + std::to_string(mesh.level()));
        const ProgressiveWedges& w = mesh.wedges();
        for (std::size_t f = 0; f < mesh.triangles().size(); ++f)
            for (int c = 0; c < 3; ++c)
            {
                ASSERT_EQ(w.vertex[w.corners[f][c]], mesh.triangles()[f][c]) << "face " << f;
                if (mesh.faceAlive()[f])
                {
                    ASSERT_TRUE(mesh.vertexAlive()[mesh.triangles()[f][c]]) << "face " << f;
                }
            }
        const AssetMesh level = Level(mesh);
        EXPECT_EQ(CheckAssetMesh(level), "");
        EXPECT_EQ(AssetDifference(level, levels_[mesh.splitCount() - mesh.level()]), "");
    }

    AssetMesh asset_;
    std::vector<AssetMesh> levels_;  // after 0, 1, ... collapses
    ProgressiveMesh mesh_;
};

TEST_F(ProgressiveAssetTest, EveryLevelBothWaysAndTheFinestIsTheInput)
{
    // The fixture's own check: before any collapse the level is the asset itself.
    ASSERT_EQ(AssetDifference(levels_[0], asset_), "");
    ASSERT_EQ(mesh_.splitCount(), std::size(Collapses));
    ExpectLevel(mesh_);
    const std::function<void(ProgressiveMesh&)> walks[] = {
        [](ProgressiveMesh& m) { m.refine(1); },     [](ProgressiveMesh& m) { m.coarsen(1); },
        [](ProgressiveMesh& m) { m.refine(3); },     [](ProgressiveMesh& m) { m.coarsen(2); },
        [](ProgressiveMesh& m) { m.refine(10); },    [](ProgressiveMesh& m) { m.coarsen(10); },
        [](ProgressiveMesh& m) { m.seekFaces(29); }, [](ProgressiveMesh& m) { m.seekFaces(0); },
        [](ProgressiveMesh& m) { m.seekFaces(32); },
    };
    for (const auto& walk : walks)
    {
        walk(mesh_);
        ExpectLevel(mesh_);
    }
    ASSERT_EQ(mesh_.level(), mesh_.splitCount());
    EXPECT_EQ(AssetDifference(Level(mesh_), asset_), "");
}

// Every array the file holds comes back, from the coarsest level and from one between; the
// bytes of what was read are the bytes read.
TEST_F(ProgressiveAssetTest, FileKeepsEveryArray)
{
    AssetTables tables = asset_.tables;
    tables.sourceDirectory = "/some/where";
    tables.images.push_back(AssetImage::File("/some/where/a b.png", "a%20b.png"));
    tables.images.back().name = std::string("with\0nul", 8);
    tables.materials[1].gltfJson = R"({"name":"right","doubleSided":true})";
    tables.parts[0].transform[12] = 0.1;
    tables.colourSource = ColourSource::Unorm16;
    for (const std::size_t refined : {std::size_t{0}, std::size_t{2}})
    {
        SCOPED_TRACE("refined by " + std::to_string(refined));
        ProgressiveMesh mesh = mesh_;
        mesh.refine(refined);
        const std::string bytes =
            decimate::EncodeProgressiveAsset(mesh, tables, asset_.faceMaterial, asset_.facePart);
        decimate::ProgressiveAsset read;
        ASSERT_EQ(decimate::DecodeProgressiveAsset(bytes, read), "");
        EXPECT_EQ(decimate::EncodeProgressiveAsset(read.mesh, read.tables, read.faceMaterial,
                                                   read.facePart),
                  bytes);
        ASSERT_EQ(read.mesh.splitCount(), mesh.splitCount() - refined);
        EXPECT_EQ(read.faceMaterial, asset_.faceMaterial);
        EXPECT_EQ(read.facePart, asset_.facePart);
        AssetMesh expected = Level(mesh);
        expected.tables = tables;
        EXPECT_EQ(AssetDifference(decimate::AssetOfLevel(read.mesh, read.tables, read.faceMaterial,
                                                         read.facePart),
                                  expected),
                  "");
        read.mesh.refine(read.mesh.splitCount());
        EXPECT_EQ(read.mesh.collapses().size(), mesh.splitCount() - refined);
        AssetMesh finest = asset_;
        finest.tables = tables;
        EXPECT_EQ(AssetDifference(decimate::AssetOfLevel(read.mesh, read.tables, read.faceMaterial,
                                                         read.facePart),
                                  finest),
                  "");
    }
}

// A file cut at every length, or with any one byte spoilt, is refused in words or read as a
// sound progressive asset; never anything in between (the sanitizer build checks the rest).
TEST_F(ProgressiveAssetTest, SpoiltFilesAreRefusedOrSound)
{
    const std::string bytes = decimate::EncodeProgressiveAsset(
        mesh_, asset_.tables, asset_.faceMaterial, asset_.facePart);
    decimate::ProgressiveAsset read;
    for (std::size_t length = 0; length < bytes.size(); ++length)
        ASSERT_NE(decimate::DecodeProgressiveAsset(bytes.substr(0, length), read), "") << length;
    EXPECT_NE(decimate::DecodeProgressiveAsset(bytes + '\0', read), "");
    std::string version = bytes;
    version[4] = 2;
    EXPECT_EQ(decimate::DecodeProgressiveAsset(version, read),
              "version 2 of the format is not known (this is 1)");
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        std::string spoilt = bytes;
        spoilt[at] = static_cast<char>(spoilt[at] ^ 0x5a);
        if (!decimate::DecodeProgressiveAsset(spoilt, read).empty())
            continue;
        SCOPED_TRACE("byte " + std::to_string(at));
        read.mesh.refine(read.mesh.splitCount());
        const auto level = [&read] {
            return decimate::AssetOfLevel(read.mesh, read.tables, read.faceMaterial, read.facePart);
        };
        // A spoilt position or value still makes a sound asset at both ends.
        EXPECT_EQ(CheckAssetMesh(level()), "");
        read.mesh.coarsen(read.mesh.splitCount());
        EXPECT_EQ(CheckAssetMesh(level()), "");
    }
}

// Records that do not fit their mesh are refused by assemble, each with its problem.
TEST_F(ProgressiveAssetTest, AssembleRefusesWedgesThatDoNotFit)
{
    struct Case
    {
        const char* name;
        std::function<void(ProgressiveWedges&)> spoil;
        std::string problem;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"a corner on a wedge of another vertex",
         [](ProgressiveWedges& w) { std::swap(w.corners[0][0], w.corners[0][1]); },
         "face 1 has a corner on no wedge of its vertex"},
        {"a corner beyond the wedges", [](ProgressiveWedges& w) { w.corners[3][2] = 1000; },
         "face 4 has a corner on no wedge of its vertex"},
        {"a pair the wrong way round",
         [](ProgressiveWedges& w) { std::swap(w.pairs[0][0], w.pairs[0][1]); },
         "split record 1 names wedges that do not fit"},
        {"two pairs on one wedge of K", [](ProgressiveWedges& w) { w.pairs[2][1] = w.pairs[1][1]; },
         "split record 2 names wedges that do not fit"},
        {"a kept wedge of another vertex",
         [](ProgressiveWedges& w) { w.keptWedges[0] = w.pairs[0][0]; },
         "split record 1 names wedges that do not fit"},
        {"pairs out of order",
         [](ProgressiveWedges& w) { w.records[1].pairBegin = w.records[2].pairBegin + 1; },
         "split record 1 names wedges that do not fit"},
        {"a seam split that pairs one side only",
         [](ProgressiveWedges& w)
         {
             w.pairs.erase(w.pairs.begin() + w.records[1].pairBegin + 1);
             for (std::size_t r = 2; r < w.records.size(); ++r) --w.records[r].pairBegin;
         },
         "split record 2 does not fit the mesh"},
        {"a value that is not finite", [nan](ProgressiveWedges& w) { w.values[5] = nan; },
         "a wedge value is not finite"},
        {"a saved value that is not finite",
         [nan](ProgressiveWedges& w) { w.keptValues.back() = nan; }, "a wedge value is not finite"},
        {"values short of the stride", [](ProgressiveWedges& w) { w.values.pop_back(); },
         "the wedge parts do not match"},
        {"a record missing", [](ProgressiveWedges& w) { w.records.pop_back(); },
         "the wedge parts do not match"},
        {"pairs without corners", [](ProgressiveWedges& w) { w.corners.clear(); },
         "the wedge parts do not match"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgressiveWedges wedges = mesh_.wedges();
        c.spoil(wedges);
        ProgressiveMesh mesh;
        EXPECT_EQ(
            mesh.assemble(mesh_.positions(), {}, mesh_.triangles(), mesh_.faceAlive(),
                          mesh_.vertexAlive(), mesh_.collapses(), mesh_.moved(), std::move(wedges)),
            c.problem);
        EXPECT_EQ(mesh.splitCount(), 0u);
    }
    ProgressiveMesh mesh;
    ASSERT_EQ(mesh.assemble(mesh_.positions(), {}, mesh_.triangles(), mesh_.faceAlive(),
                            mesh_.vertexAlive(), mesh_.collapses(), mesh_.moved(), mesh_.wedges()),
              "");
    mesh.refine(mesh.splitCount());
    EXPECT_EQ(AssetDifference(Level(mesh), asset_), "");
}

}  // namespace
