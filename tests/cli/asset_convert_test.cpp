#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "support/asset_fixtures.h"
#include "support/scratch_directory.h"

namespace
{

class AssetConvertTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Write("checker.png", CheckerPng());
        Write("quad.obj", SeamQuadObj());
        Write("quad.mtl", SeamQuadMtl());
        Write("cube.ply", ColouredCubePly());
        Write("pair.gltf", TwoPrimitiveGltf(false));
        Write("pair.glb", TwoPrimitiveGltf(true));
    }
    void Write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(directory_.file(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) { return ReadFileBytes(directory_.file(name)); }
    CliRun Run(const std::vector<std::string>& arguments)
    {
        return RunCli(directory_.path(), arguments);
    }

    ScratchDirectory directory_;
};

// A file through another format and back, by the tool as a user runs it, gives the file the
// tool writes straight from the input: nothing on the way was lost.
TEST_F(AssetConvertTest, ConvertRoundTripsEachFormat)
{
    struct Case
    {
        std::string input;
        std::string via;
        std::string back;
    };
    const Case cases[] = {
        {"quad.obj", "quad_via.gltf", "quad_back.obj"},
        {"quad.obj", "quad_via.glb", "quad_back.obj"},
        {"cube.ply", "cube_via.glb", "cube_back.ply"},
        {"cube.ply", "cube_via.gltf", "cube_back.ply"},
        {"pair.glb", "pair_via.gltf", "pair_back.glb"},
        {"pair.gltf", "pair_via.glb", "pair_back.gltf"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input + " via " + c.via);
        const std::string extension = c.back.substr(c.back.find('.'));
        const std::string direct = "direct" + extension;
        for (const auto& [from, to] :
             {std::pair{c.input, direct}, std::pair{c.input, c.via}, std::pair{c.via, c.back}})
        {
            const CliRun run = Run({"convert", from, to});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
        }
        std::string back = Read(c.back);
        // The companion files are named by the output's stem.
        const std::string stem = c.back.substr(0, c.back.find('.'));
        for (std::size_t at = back.find(stem); at != std::string::npos; at = back.find(stem, at))
            back.replace(at, stem.size(), "direct");
        EXPECT_EQ(back, Read(direct));
    }
    // The material library comes back statement for statement.
    EXPECT_EQ(Read("quad_back.mtl"),
              "# meshlod\n" + SeamQuadMtl().substr(SeamQuadMtl().find("newmtl")));
}

TEST_F(AssetConvertTest, BadAttributeDataFailsWithOneMessage)
{
    Write("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/1\n");
    const CliRun run = Run({"convert", "bad.obj", "out.glb"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ERROR: Cannot read bad.obj: a face names texture coordinate 2 of 1\n");
    EXPECT_FALSE(std::filesystem::exists(directory_.path() / "out.glb"));
}

// Every glTF the writer makes, from each fixture and from the line format, passes the Khronos
// glTF Validator without an error. The validator comes from tools/gltf-validator (npm ci).
TEST_F(AssetConvertTest, WrittenGltfPassesTheValidator)
{
    const std::filesystem::path validator = MESHLOD_GLTF_VALIDATOR;
    if (!std::filesystem::exists(validator.parent_path() / "node_modules" / "gltf-validator"))
        GTEST_SKIP() << "the validator is not installed (npm ci in " << validator.parent_path()
                     << ")";
    Write("tetra.m",
          "Vertex 1 0 0 0\nVertex 2 1 0 0\nVertex 3 0 1 0\nVertex 4 0 0 1\n"
          "Face 1 1 3 2\nFace 2 1 2 4\nFace 3 2 3 4\nFace 4 1 4 3\n");
    // A mirroring node, whose faces are written back turned.
    nlohmann::json mirrored = nlohmann::json::parse(TwoPrimitiveGltf(false));
    mirrored["nodes"][0]["scale"] = {-1, 1, 1};
    Write("mirrored.gltf", mirrored.dump());
    // Draco data beside plain data to fall back on: written plainly, without the extension,
    // whose data would name buffer views that are not written.
    nlohmann::json draco = nlohmann::json::parse(TwoPrimitiveGltf(false));
    draco["extensionsUsed"] = {"KHR_draco_mesh_compression"};
    draco["meshes"][0]["primitives"][0]["extensions"] = {
        {"KHR_draco_mesh_compression", {{"bufferView", 0}, {"attributes", {{"POSITION", 0}}}}}};
    Write("draco.gltf", draco.dump());
    std::filesystem::create_directory(directory_.path() / "elsewhere");
    std::string files;
    for (const std::string input : {"quad.obj", "cube.ply", "pair.gltf", "pair.glb", "tetra.m",
                                    "mirrored.gltf", "draco.gltf"})
        for (const std::string extension : {".gltf", ".glb"})
        {
            const std::string output = "elsewhere/" + input.substr(0, input.find('.')) + "_" +
                                       input.substr(input.find('.') + 1) + extension;
            const CliRun run = Run({"convert", input, output});
            ASSERT_EQ(run.status, 0) << run.err;
            files += " '" + (directory_.path() / output).string() + "'";
        }
    const std::string command = "node '" + validator.string() + "'" + files + " 2>&1";
    std::string report;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        report.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << report;
    EXPECT_EQ(Read("elsewhere/draco_gltf.gltf").find("KHR_draco"), std::string::npos);
}

}  // namespace
