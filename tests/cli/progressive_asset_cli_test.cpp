// `refine X.mlpm` and `simplify --pm X.mlpm` as a user runs them: a progressive asset refined
// to every level gives the file the asset writer makes of that level, the finest level the
// file of the input itself, and a spoilt file one message naming it and exit status 1.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "decimate/pm_asset.h"
#include "io/asset_io.h"
#include "support/asset_fixtures.h"
#include "support/scratch_directory.h"
#include "support/wedge_collapse.h"

namespace
{

namespace fs = std::filesystem;

class ProgressiveAssetCliTest : public testing::Test
{
protected:
    void SetUp() override
    {
        asset_ = SeamGridAsset();
        asset_.tables.sourceDirectory = directory_.path().string();
        decimate::Result result = ResultBeforeCollapses(asset_);
        levels_.push_back(asset_);
        for (const auto& [removed, kept, placed] :
             {std::tuple{6u, 11u, Vec3{1.0f, 1.5f, 0.0f}}, std::tuple{7u, 12u, Vec3{2, 1.5f, 0}},
              std::tuple{18u, 13u, Vec3{3, 2, 0}}})
        {
            ASSERT_TRUE(CollapseByHand(result, removed, kept, placed, true));
            levels_.push_back(decimate::AssetOfLevel(result, asset_.tables, asset_.faceMaterial,
                                                     asset_.facePart));
        }
        const decimate::ProgressiveMesh mesh(std::move(result), {});
        ASSERT_TRUE(decimate::WriteProgressiveAsset(directory_.file("grid.mlpm"), mesh,
                                                    asset_.tables, asset_.faceMaterial,
                                                    asset_.facePart));
    }
    CliRun Run(const std::vector<std::string>& arguments)
    {
        return RunCli(directory_.path(), arguments);
    }
    // Every file of the folder, by name, with its bytes.
    std::vector<std::pair<std::string, std::string>> Files(const std::string& folder)
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : fs::directory_iterator(directory_.path() / folder))
            files.emplace_back(entry.path().filename().string(),
                               ReadFileBytes(entry.path().string()));
        std::sort(files.begin(), files.end());
        return files;
    }

    ScratchDirectory directory_;
    AssetMesh asset_;
    std::vector<AssetMesh> levels_;  // after 0, 1, 2 and 3 collapses
};

// Each level asked for, in each format, is the files the writer makes of that level (with their
// companions: material library, embedded image, glTF buffer); --ratio 1 gives the input's.
TEST_F(ProgressiveAssetCliTest, RefineWritesEveryLevelAsTheWriterWritesIt)
{
    struct Case
    {
        std::vector<std::string> target;
        std::size_t collapses;  // in force at the level it reaches
    };
    const Case cases[] = {
        {{"--ratio", "1"}, 0},  {{"--faces", "0"}, 3},  {{"--faces", "27"}, 2},
        {{"--faces", "28"}, 2}, {{"--faces", "29"}, 1},
    };
    for (const std::string extension : {".obj", ".ply", ".glb", ".gltf"})
        for (std::size_t k = 0; k < std::size(cases); ++k)
        {
            const Case& c = cases[k];
            SCOPED_TRACE(extension + " level " + std::to_string(k));
            const std::string name = "level" + extension;
            const std::string got = "got" + std::to_string(k) + extension;
            const std::string want = "want" + std::to_string(k) + extension;
            fs::create_directory(directory_.path() / got);
            fs::create_directory(directory_.path() / want);
            std::vector<std::string> arguments = {"refine", "grid.mlpm", "-o", got + "/" + name};
            arguments.insert(arguments.end(), c.target.begin(), c.target.end());
            const CliRun run = Run(arguments);
            ASSERT_EQ(run.status, 0) << run.err;
            // OBJ holds no colours, which the writer says; nothing else is said.
            EXPECT_EQ(run.err, extension == ".obj"
                                   ? "WARN: " + got + "/" + name + ": colours not written\n"
                                   : "");
            ASSERT_TRUE(WriteAssetFile(directory_.file(want + "/" + name), levels_[c.collapses]));
            EXPECT_EQ(Files(got), Files(want));
        }
}

// The engine's run on an asset, written with its progressive asset and refined all the way,
// gives the file `convert` writes of the input, in each format; refined not at all, the file
// simplify wrote.
TEST_F(ProgressiveAssetCliTest, SimplifiedAssetRefinesBackToTheInput)
{
    std::ofstream(directory_.file("pair.gltf")) << TwoPrimitiveGltf(false);
    std::ofstream(directory_.file("walk.gltf")) << AnimatedPairGltf();
    for (const std::string input :
         {"grid.obj", "grid.ply", "grid.gltf", "grid.glb", "pair.gltf", "walk.gltf"})
    {
        SCOPED_TRACE(input);
        if (input.rfind("grid", 0) == 0)
        {
            ASSERT_TRUE(WriteAssetFile(directory_.file(input), asset_));
        }
        const std::string extension = input.substr(input.find('.'));
        const std::string stem = input.substr(0, input.find('.')) + "_" + extension.substr(1);
        for (const char* folder : {"convert", "refine", "simplify", "coarsest"})
            fs::create_directories(directory_.path() / stem / folder);
        const std::string name = "/out" + extension;
        const std::string pm = stem + ".mlpm";
        const std::vector<std::vector<std::string>> runs = {
            {"convert", input, stem + "/convert" + name},
            {"simplify", input, "-o", stem + "/simplify" + name, "--ratio", "0.1", "--pm", pm},
            {"refine", pm, "-o", stem + "/refine" + name, "--ratio", "1"},
            {"refine", pm, "-o", stem + "/coarsest" + name, "--faces", "0"},
        };
        for (const auto& arguments : runs)
        {
            const CliRun run = Run(arguments);
            ASSERT_EQ(run.status, 0) << run.err;
        }
        decimate::ProgressiveAsset read;
        ASSERT_TRUE(decimate::ReadProgressiveAsset(directory_.file(pm), read));
        EXPECT_GT(read.mesh.splitCount(), 0u);
        EXPECT_EQ(Files(stem + "/refine"), Files(stem + "/convert"));
        EXPECT_EQ(Files(stem + "/coarsest"), Files(stem + "/simplify"));
    }
}

// A run of the pipeline engine on a mesh without attributes writes the binary file too, and it
// refines back to the input as `convert` writes it.
TEST_F(ProgressiveAssetCliTest, SimplifyWritesTheFileOfAGeometryRun)
{
    std::string text;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            text += "Vertex " + std::to_string(6 * y + x + 1) + " " + std::to_string(x) + " " +
                    std::to_string(y) + " " + std::to_string((x * y) % 3) + "\n";
    int face = 0;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
        {
            const int a = 6 * y + x + 1;
            text += "Face " + std::to_string(++face) + " " + std::to_string(a) + " " +
                    std::to_string(a + 1) + " " + std::to_string(a + 7) + "\n";
            text += "Face " + std::to_string(++face) + " " + std::to_string(a) + " " +
                    std::to_string(a + 7) + " " + std::to_string(a + 6) + "\n";
        }
    std::ofstream(directory_.file("bumps.m")) << text;
    CliRun run = Run(
        {"simplify", "bumps.m", "-o", "small.obj", "--ratio", "0.2", "--pm", "bumps.mlpm", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    decimate::ProgressiveAsset read;
    ASSERT_TRUE(decimate::ReadProgressiveAsset(directory_.file("bumps.mlpm"), read));
    EXPECT_GT(read.mesh.splitCount(), 20u);
    for (const char* output : {"back.glb", "direct.glb"})
        fs::create_directory(directory_.path() / (std::string(output) + ".d"));
    run = Run({"refine", "bumps.mlpm", "-o", "back.glb.d/bumps.glb", "--ratio", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Run({"convert", "bumps.m", "direct.glb.d/bumps.glb"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Files("back.glb.d"), Files("direct.glb.d"));
}

// Spoilt files and wrong names: exit status 1, one line that names the file, nothing written.
TEST_F(ProgressiveAssetCliTest, SpoiltFilesAndWrongNamesAreRefused)
{
    const std::string bytes = ReadFileBytes(directory_.file("grid.mlpm"));
    std::string version = bytes;
    version[4] = 7;
    const std::pair<std::string, std::string> files[] = {
        {"cut.mlpm", bytes.substr(0, bytes.size() - 3)},
        {"empty.mlpm", ""},
        {"version.mlpm", version},
        {"text.mlpm", "Vertex 1 0 0 0\n"},
    };
    for (const auto& [name, content] : files)
        std::ofstream(directory_.file(name), std::ios::binary) << content;
    struct Case
    {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"refine", "cut.mlpm", "-o", "out.glb", "--ratio", "1"},
         "ERROR: Cannot read cut.mlpm: the file ends early or a length does not fit it\n"},
        {{"refine", "empty.mlpm", "-o", "out.glb", "--ratio", "1"},
         "ERROR: Cannot read empty.mlpm: not a progressive asset (too short)\n"},
        {{"refine", "version.mlpm", "-o", "out.glb", "--ratio", "1"},
         "ERROR: Cannot read version.mlpm: version 7 of the format is not known (this is 1)\n"},
        {{"refine", "text.mlpm", "-o", "out.obj", "--ratio", "1"},
         "ERROR: Cannot read text.mlpm: not a progressive asset (no MLPM header)\n"},
        {{"refine", "missing.mlpm", "-o", "out.obj", "--ratio", "1"}, "missing.mlpm"},
        {{"refine", "grid.mlpm", "-o", "out.stl", "--ratio", "1"},
         "ERROR: Cannot write out.stl: a progressive asset refines to .obj, .ply, .gltf or "
         ".glb\n"},
        {{"simplify", "grid.mlpm", "-o", "out.obj", "--pm", "x.mlpm", "--method", "viewer",
          "--ratio", "0.5"},
         "ERROR: Cannot write x.mlpm: the viewer's method writes its progressive mesh in the "
         "line format (.pm)\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments[1]);
        const CliRun run = Run(c.arguments);
        EXPECT_EQ(run.status, 1);
        if (c.message.back() == '\n')
            EXPECT_EQ(run.err, c.message);
        else
            EXPECT_NE(run.err.find("ERROR: Cannot read " + c.message), std::string::npos)
                << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    for (const char* written : {"out.glb", "out.stl", "x.mlpm"})
        EXPECT_FALSE(fs::exists(directory_.path() / written)) << written;
}

}  // namespace
