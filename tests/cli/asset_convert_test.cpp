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
        Write("walk.gltf", AnimatedPairGltf());
        Write("rigged.gltf", RiggedSceneGltf());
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
        {"walk.gltf", "walk_via.glb", "walk_back.gltf"},
        {"rigged.gltf", "rigged_via.glb", "rigged_back.gltf"},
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

// An animation of a node comes out as it went in: its channels and samplers, and the bytes of
// every key and value in the type the input stored them (the rotation as normalised shorts),
// one accessor for the keys both samplers share.
TEST_F(AssetConvertTest, AnimationsOfNodesPassThrough)
{
    const CliRun run = Run({"convert", "walk.gltf", "out.gltf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const nlohmann::json in = nlohmann::json::parse(AnimatedPairGltf());
    const nlohmann::json out = nlohmann::json::parse(Read("out.gltf"));
    EXPECT_FALSE(out.contains("meshlod:carriedAccessors"));
    ASSERT_TRUE(out.contains("animations"));
    nlohmann::json samplers = out["animations"][0]["samplers"];
    EXPECT_EQ(samplers[0]["input"], samplers[1]["input"]);
    EXPECT_EQ(out["animations"][0]["channels"], in["animations"][0]["channels"]);
    EXPECT_EQ(samplers[1]["interpolation"], "STEP");
    const std::string bin = Read("out.bin");
    std::string inData, mimeType;
    ASSERT_TRUE(DecodeDataUri(in["buffers"][1]["uri"].get<std::string>(), inData, mimeType));
    const auto bytesOf = [&out, &bin](std::size_t number)
    {
        const nlohmann::json& accessor = out["accessors"][number];
        const nlohmann::json& view = out["bufferViews"][accessor["bufferView"].get<std::size_t>()];
        return bin.substr(view["byteOffset"].get<std::size_t>() + accessor.value("byteOffset", 0u),
                          view["byteLength"].get<std::size_t>());
    };
    const std::size_t first = in["accessors"].size() - 3;
    for (int s = 0; s < 2; ++s)
        for (const char* key : {"input", "output"})
        {
            SCOPED_TRACE(std::to_string(s) + key);
            const std::size_t from = in["animations"][0]["samplers"][s][key].get<std::size_t>();
            const std::size_t to = samplers[s][key].get<std::size_t>();
            nlohmann::json expected = in["accessors"][from];
            expected["bufferView"] = out["accessors"][to]["bufferView"];
            EXPECT_EQ(out["accessors"][to], expected);
            const std::size_t offset[] = {0, 8, 32}, length[] = {8, 24, 16};
            EXPECT_EQ(bytesOf(to), inData.substr(offset[from - first], length[from - first]));
        }
    // A format without animations says it leaves them behind.
    const CliRun obj = Run({"convert", "walk.gltf", "walk.ply"});
    ASSERT_EQ(obj.status, 0) << obj.err;
    EXPECT_EQ(obj.err, "WARN: walk.ply: animations not written\n");
}

// A skinned and a morphed primitive come out as they went in: the same attributes, indices and
// morph targets, in the same accessors' types and bytes (the sparse target made dense), with the
// skin's inverse bind matrices, the mesh's weights and the animation of those weights.
TEST_F(AssetConvertTest, SkinsAndMorphTargetsPassThrough)
{
    const CliRun run = Run({"convert", "rigged.gltf", "out.gltf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const nlohmann::json in = nlohmann::json::parse(RiggedSceneGltf());
    const nlohmann::json out = nlohmann::json::parse(Read("out.gltf"));
    std::string inBuffer, mimeType;
    ASSERT_TRUE(DecodeDataUri(in["buffers"][0]["uri"].get<std::string>(), inBuffer, mimeType));
    const std::vector<std::string> inBuffers{inBuffer}, outBuffers{Read("out.bin")};
    for (const std::size_t m : {1, 2})
        EXPECT_EQ(PassedPrimitiveDifference(in, inBuffers, out, outBuffers, m), "");
    const auto same = [&](const nlohmann::json& from, const nlohmann::json& to)
    { return GltfAccessorDifference(in, inBuffers, from, out, outBuffers, to); };
    EXPECT_EQ(out["meshes"][2]["weights"], in["meshes"][2]["weights"]);
    EXPECT_EQ(out["nodes"], in["nodes"]);
    EXPECT_EQ(same(in["skins"][0]["inverseBindMatrices"], out["skins"][0]["inverseBindMatrices"]),
              "");
    EXPECT_EQ(out["skins"][0]["joints"], in["skins"][0]["joints"]);
    EXPECT_EQ(same(in["animations"][0]["samplers"][1]["output"],
                   out["animations"][0]["samplers"][1]["output"]),
              "");
    EXPECT_EQ(out["animations"][0]["channels"], in["animations"][0]["channels"]);
    // A format without skins or morph targets takes the rest pose and says what it leaves.
    const CliRun obj = Run({"convert", "rigged.gltf", "rigged.obj"});
    ASSERT_EQ(obj.status, 0) << obj.err;
    EXPECT_EQ(obj.err, "WARN: rigged.obj: skins, morph targets, animations not written\n");
}

// Every glTF the writer makes, from each fixture and from the line format, passes the Khronos
// glTF Validator without an error. The validator comes from tools/gltf-validator (npm ci).
TEST_F(AssetConvertTest, WrittenGltfPassesTheValidator)
{
    if (!GltfValidatorInstalled())
        GTEST_SKIP() << "the validator is not installed (npm ci in tools/gltf-validator)";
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
                                    "mirrored.gltf", "draco.gltf", "walk.gltf", "rigged.gltf"})
        for (const std::string extension : {".gltf", ".glb"})
        {
            const std::string output = "elsewhere/" + input.substr(0, input.find('.')) + "_" +
                                       input.substr(input.find('.') + 1) + extension;
            const CliRun run = Run({"convert", input, output});
            ASSERT_EQ(run.status, 0) << run.err;
            files += " '" + (directory_.path() / output).string() + "'";
        }
    std::string report;
    EXPECT_EQ(RunGltfValidator(files, report), 0) << report;
    EXPECT_EQ(Read("elsewhere/draco_gltf.gltf").find("KHR_draco"), std::string::npos);
}

}  // namespace
