// simplify on assets, run as a user runs it in a scratch directory: a textured cube of two
// materials simplified into every asset format and read back closed, with its hard normals, its
// charts and its materials; a glTF of two primitives and a texture simplified and validated;
// bad attribute data and bad weights refused with one message; --ignore-attributes as the
// geometry alone; the same bytes at every thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "io/asset_io.h"
#include "support/asset_fixtures.h"
#include "support/scratch_directory.h"

namespace
{

using Json = nlohmann::json;

// The cube's sides: outward normal, then the directions of the chart's u and v.
constexpr int Sides[6][3][3] = {
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
};

// The chart of a side: the box of its texture coordinates.
struct Chart
{
    float u0, v0, u1, v1;
};

Chart ChartOf(int side)
{
    const float u0 = static_cast<float>(side % 3) / 3;
    const float v0 = static_cast<float>(side / 3) / 2;
    return {u0, v0, u0 + 0.25f, v0 + 0.375f};
}

// A cube of side 2 whose sides are n x n grids, welded at the cube's edges; each side has its
// flat normal and its own chart of a checkerboard (a hard edge and a UV seam on every cube
// edge); the first three sides are material "red", the others "blue" (with the texture).
std::string TexturedCubeObj(int n)
{
    std::string v;
    std::string vt;
    std::string vn;
    std::string faces[2];
    std::map<std::string, int> number;
    int textures = 0;
    const auto vertex = [&](const float p[3])
    {
        char text[96];
        std::snprintf(text, sizeof text, "v %g %g %g\n", p[0], p[1], p[2]);
        const auto [at, added] = number.try_emplace(text, static_cast<int>(number.size()) + 1);
        if (added)
            v += text;
        return at->second;
    };
    for (int side = 0; side < 6; ++side)
    {
        const auto& [normal, u, w] = Sides[side];
        vn += "vn " + std::to_string(normal[0]) + " " + std::to_string(normal[1]) + " " +
              std::to_string(normal[2]) + "\n";
        const Chart chart = ChartOf(side);
        std::vector<int> ids;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
            {
                const float a = -1 + 2.0f * i / n;
                const float b = -1 + 2.0f * j / n;
                const float p[3] = {normal[0] + a * u[0] + b * w[0],
                                    normal[1] + a * u[1] + b * w[1],
                                    normal[2] + a * u[2] + b * w[2]};
                ids.push_back(vertex(p));
                char text[96];
                std::snprintf(text, sizeof text, "vt %g %g\n",
                              chart.u0 + (chart.u1 - chart.u0) * i / n,
                              chart.v0 + (chart.v1 - chart.v0) * j / n);
                vt += text;
            }
        const auto corner = [&](int i, int j)
        {
            const int at = j * (n + 1) + i;
            return std::to_string(ids[at]) + "/" + std::to_string(textures + at + 1) + "/" +
                   std::to_string(side + 1);
        };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                faces[side / 3] += "f " + corner(i, j) + " " + corner(i + 1, j) + " " +
                                   corner(i + 1, j + 1) + "\n";
                faces[side / 3] += "f " + corner(i, j) + " " + corner(i + 1, j + 1) + " " +
                                   corner(i, j + 1) + "\n";
            }
        textures += (n + 1) * (n + 1);
    }
    return "mtllib cube.mtl\n" + v + vt + vn + "usemtl red\n" + faces[0] + "usemtl blue\n" +
           faces[1];
}

std::string TexturedCubeMtl()
{
    return "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 1 1 1\nmap_Kd checker.png\n";
}

// The cube's positions and faces alone.
std::string PlainCubeObj(int n)
{
    std::string text;
    std::istringstream lines(TexturedCubeObj(n));
    for (std::string line; std::getline(lines, line);)
    {
        if (line.starts_with("v "))
            text += line + "\n";
        else if (line.starts_with("f "))
        {
            std::istringstream words(line.substr(2));
            text += "f";
            for (std::string word; words >> word;) text += " " + word.substr(0, word.find('/'));
            text += "\n";
        }
    }
    return text;
}

class AssetSimplifyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Write("checker.png", CheckerPng());
        Write("cube.obj", TexturedCubeObj(8));
        Write("cube.mtl", TexturedCubeMtl());
    }
    void Write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(directory_.file(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) { return ReadFileBytes(directory_.file(name)); }
    bool Exists(const std::string& name)
    {
        return std::filesystem::exists(directory_.path() / name);
    }
    CliRun Run(const std::vector<std::string>& arguments)
    {
        return RunCli(directory_.path(), arguments);
    }
    std::string Path(const std::string& name) { return directory_.file(name); }

    ScratchDirectory directory_;
};

// The problems of a simplified cube read back: an edge not on exactly two faces (a crack or a
// tear), a corner whose normal is not its face's side, texture coordinates outside the side's
// chart (a face across a seam), not the two materials (PLY holds none).
std::string CubeProblems(const AssetMesh& mesh, std::size_t materialCount = 2)
{
    if (std::string problem = CheckAssetMesh(mesh); !problem.empty())
        return problem;
    const AssetLayout& layout = mesh.tables.layout;
    if (!layout.normals || layout.texCoordSets != 1)
        return "the normals or texture coordinates were lost";
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    std::map<std::uint32_t, int> materials;
    for (std::size_t f = 0; f < mesh.triangles.size(); ++f)
    {
        const auto& t = mesh.triangles[f];
        for (int k = 0; k < 3; ++k) ++edges[std::minmax(t[k], t[(k + 1) % 3])];
        ++materials[mesh.faceMaterial[f]];
        const float* first = mesh.Values(mesh.corners[f][0]);
        int side = 0;
        while (side < 6 && !(first[0] == static_cast<float>(Sides[side][0][0]) &&
                             first[1] == static_cast<float>(Sides[side][0][1]) &&
                             first[2] == static_cast<float>(Sides[side][0][2])))
            ++side;
        if (side == 6)
            return "face " + std::to_string(f) + " has a normal of no side";
        const Chart chart = ChartOf(side);
        for (const std::uint32_t w : mesh.corners[f])
        {
            const float* values = mesh.Values(w);
            if (!std::equal(values, values + 3, first))
                return "face " + std::to_string(f) + " crosses a hard edge";
            const float u = values[layout.TexCoordOffset(0)];
            float v = values[layout.TexCoordOffset(0) + 1];
            if (mesh.tables.texCoordOrigin == TexCoordOrigin::TopLeft)
                v = 1 - v;
            const float slack = 1e-6f;
            if (u < chart.u0 - slack || u > chart.u1 + slack || v < chart.v0 - slack ||
                v > chart.v1 + slack)
                return "face " + std::to_string(f) + " leaves its chart";
        }
    }
    for (const auto& [edge, faces] : edges)
    {
        if (faces != 2)
            return "an edge on " + std::to_string(faces) + " faces";
    }
    if (materials.size() != materialCount)
        return std::to_string(materials.size()) + " materials";
    return "";
}

TEST_F(AssetSimplifyTest, TexturedCubeStaysClosedWithItsSeamsInEveryFormat)
{
    for (const std::string output : {"small.obj", "small.ply", "small.gltf", "small.glb"})
    {
        SCOPED_TRACE(output);
        const CliRun run = Run(
            {"simplify", "cube.obj", "-o", output, "--ratio", "0.1", "--report", "report.json"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Json report = Json::parse(Read("report.json"));
        EXPECT_EQ(report["faces"]["input"], 768);
        EXPECT_LE(report["faces"]["output"], 76);
        EXPECT_EQ(report["attributes"]["ignored"], false);
        EXPECT_EQ(report["attributes"]["weights"]["uv"], 0.1);
        AssetMesh mesh;
        ASSERT_TRUE(ImportAsset(Path(output), mesh));
        EXPECT_EQ(mesh.triangles.size(), report["faces"]["output"]);
        EXPECT_EQ(CubeProblems(mesh, output.ends_with(".ply") ? 1 : 2), "");
    }
    // As far as it goes: the cube's corners and the seams' ends stay, and it is still closed.
    ASSERT_EQ(Run({"simplify", "cube.obj", "-o", "least.obj", "--faces", "0"}).status, 0);
    AssetMesh least;
    ASSERT_TRUE(ImportAsset(Path("least.obj"), least));
    EXPECT_LT(least.triangles.size(), 76u);
    EXPECT_EQ(CubeProblems(least), "");
}

// A skinned and a morphed mesh beside a static one: the static ground is simplified, the other
// two come through as convert writes them (so their joints, weights and targets still name the
// vertices they did), the files pass the validator, and the progressive asset refines back to
// convert's bytes. A target that only those two stand in the way of is refused.
TEST_F(AssetSimplifyTest, SkinnedAndMorphedMeshesPassThrough)
{
    Write("rigged.gltf", RiggedSceneGltf());
    ASSERT_EQ(Run({"convert", "rigged.gltf", "full.gltf"}).status, 0);
    const CliRun run = Run({"simplify", "rigged.gltf", "-o", "half.gltf", "--ratio", "0.5",
                            "--report", "report.json", "--pm", "rigged.mlpm"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Json report = Json::parse(Read("report.json"));
    EXPECT_EQ(report["keptFaces"], 10);
    EXPECT_LE(report["faces"]["output"], 41);
    const Json full = Json::parse(Read("full.gltf"));
    const Json half = Json::parse(Read("half.gltf"));
    const std::vector<std::string> fullBuffers{Read("full.bin")}, halfBuffers{Read("half.bin")};
    const std::size_t groundIndices = half["meshes"][0]["primitives"][0]["indices"];
    EXPECT_LE(half["accessors"][groundIndices]["count"], 3 * 31);
    for (const std::size_t m : {1, 2})
        EXPECT_EQ(PassedPrimitiveDifference(full, fullBuffers, half, halfBuffers, m), "");
    for (const char* key : {"nodes", "skins", "animations"}) EXPECT_EQ(half[key], full[key]);

    ASSERT_EQ(Run({"simplify", "rigged.gltf", "-o", "half.glb", "--ratio", "0.5"}).status, 0);
    ASSERT_EQ(Run({"refine", "rigged.mlpm", "-o", "back.gltf", "--ratio", "1"}).status, 0);
    EXPECT_EQ(Read("back.bin"), Read("full.bin"));
    std::string back = Read("back.gltf");
    back.replace(back.find("back.bin"), 8, "full.bin");
    EXPECT_EQ(back, Read("full.gltf"));

    const CliRun refused = Run({"simplify", "rigged.gltf", "-o", "small.gltf", "--faces", "9"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "ERROR: Cannot simplify rigged.gltf: 10 of its faces are skinned or morphed, which "
              "are kept as they are: more than the 9 asked for\n");
    EXPECT_FALSE(Exists("small.gltf"));

    if (!GltfValidatorInstalled())
        GTEST_SKIP() << "the validator is not installed (npm ci in tools/gltf-validator)";
    std::string validation;
    EXPECT_EQ(
        RunGltfValidator(" '" + Path("half.gltf") + "' '" + Path("half.glb") + "'", validation), 0)
        << validation;
}

// gltfpack's output of the rigged scene (positions, normals and texture coordinates quantised,
// KHR_mesh_quantization required, the scene under nodes that scale it back) is read and
// simplified: the skinned and morphed meshes pass through with gltfpack's bytes, the
// extension stays for them, and the file is valid.
TEST_F(AssetSimplifyTest, GltfpackOutputWithSkinsIsSimplified)
{
    if (GltfpackPath().empty() || !GltfValidatorInstalled())
        GTEST_SKIP() << "gltfpack or the validator is not installed (npm ci in bench/peers and "
                        "tools/gltf-validator)";
    Write("rigged.gltf", RiggedSceneGltf());
    ASSERT_EQ(Run({"convert", "rigged.gltf", "rigged.glb"}).status, 0);
    const std::string pack = "'" + GltfpackPath() + "' -i '" + Path("rigged.glb") + "' -o '" +
                             Path("packed.gltf") + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    const CliRun run = Run({"simplify", "packed.gltf", "-o", "half.gltf", "--ratio", "0.5",
                            "--report", "report.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Json::parse(Read("report.json"))["keptFaces"], 10);
    const Json packed = Json::parse(Read("packed.gltf"));
    const Json half = Json::parse(Read("half.gltf"));
    EXPECT_EQ(half["extensionsRequired"], Json::array({"KHR_mesh_quantization"}));
    const std::vector<std::string> packedBuffers{Read("packed.bin")}, halfBuffers{Read("half.bin")};
    int passed = 0;
    for (std::size_t node = 0; node < packed["nodes"].size(); ++node)
    {
        const Json& from = packed["nodes"][node];
        if (!from.contains("mesh"))
            continue;
        const std::size_t m = from["mesh"];
        if (!from.contains("skin") && !packed["meshes"][m]["primitives"][0].contains("targets"))
            continue;
        ++passed;
        EXPECT_EQ(PassedPrimitiveDifference(packed, packedBuffers, half, halfBuffers, m,
                                            half["nodes"][node]["mesh"]),
                  "");
    }
    EXPECT_EQ(passed, 2);
    std::string validation;
    EXPECT_EQ(RunGltfValidator(" '" + Path("half.gltf") + "'", validation), 0) << validation;
    EXPECT_NE(validation.find("0 errors"), std::string::npos) << validation;
}

// Two primitives (one per material) with a texture, in glTF and GLB, simplified into glTF and
// GLB: both primitives and the image remain, and the Khronos glTF Validator finds no error.
TEST_F(AssetSimplifyTest, GltfOfTwoPrimitivesIsSimplifiedAndValid)
{
    ASSERT_EQ(Run({"convert", "cube.obj", "cube.gltf"}).status, 0);
    ASSERT_EQ(Run({"convert", "cube.obj", "cube.glb"}).status, 0);
    std::string files;
    for (const std::string input : {"cube.gltf", "cube.glb"})
        for (const std::string extension : {".gltf", ".glb"})
        {
            const std::string output = "small_" + input.substr(5) + extension;
            SCOPED_TRACE(input + " to " + output);
            const CliRun run = Run({"simplify", input, "-o", output, "--ratio", "0.2"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            AssetMesh mesh;
            ASSERT_TRUE(ImportAsset(Path(output), mesh));
            EXPECT_LE(mesh.triangles.size(), 153u);
            EXPECT_EQ(mesh.tables.images.size(), 1u);
            EXPECT_EQ(CubeProblems(mesh), "");
            files += " '" + Path(output) + "'";
        }
    if (!GltfValidatorInstalled())
        GTEST_SKIP() << "the validator is not installed (npm ci in tools/gltf-validator)";
    std::string report;
    EXPECT_EQ(RunGltfValidator(files, report), 0) << report;
}

TEST_F(AssetSimplifyTest, BadAttributeDataFailsWithOneMessageNamingTheFile)
{
    Json shortAccessor = Json::parse(TwoPrimitiveGltf(false));
    shortAccessor["accessors"][1]["count"] = 40;
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";
    struct Case
    {
        std::string file;
        std::string bytes;
    };
    const Case cases[] = {
        {"uv.obj", triangle + "vt 0 0\nf 1/1 2/2 3/1\nf 2/1 4/1 3/1\n"},
        {"normal.obj", triangle + "vn nan 0 1\nf 1//1 2//1 3//1\nf 2//1 4//1 3//1\n"},
        {"short.gltf", shortAccessor.dump()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        Write(c.file, c.bytes);
        const CliRun run = Run({"simplify", c.file, "-o", "out.glb", "--ratio", "0.5"});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with("ERROR: Cannot read " + c.file + ": ")) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_FALSE(Exists("out.glb"));
    }
}

// --ignore-attributes: exactly the bytes of the cube's positions alone simplified; without it
// the collapses differ, since the seams hold. Into glTF the same level is written through the
// asset writer with no attribute and no material (the viewer's method writes no glTF).
TEST_F(AssetSimplifyTest, IgnoreAttributesGivesTheGeometryAlone)
{
    Write("plain.obj", PlainCubeObj(8));
    ASSERT_EQ(Run({"simplify", "plain.obj", "-o", "plain_small.obj", "--ratio", "0.1"}).status, 0);
    const CliRun ignored = Run({"simplify", "cube.obj", "-o", "ignored.obj", "--ratio", "0.1",
                                "--ignore-attributes", "--report", "report.json"});
    ASSERT_EQ(ignored.status, 0) << ignored.err;
    EXPECT_EQ(Read("ignored.obj"), Read("plain_small.obj"));
    EXPECT_EQ(Json::parse(Read("report.json"))["attributes"]["ignored"], true);
    ASSERT_EQ(Run({"simplify", "cube.obj", "-o", "kept.obj", "--ratio", "0.1"}).status, 0);
    EXPECT_NE(Read("kept.obj").find("vt "), std::string::npos);

    AssetMesh level;
    ASSERT_TRUE(ImportAsset(Path("ignored.obj"), level));
    for (const std::string output : {"ignored.glb", "ignored.gltf"})
    {
        SCOPED_TRACE(output);
        const CliRun run =
            Run({"simplify", "cube.obj", "-o", output, "--ratio", "0.1", "--ignore-attributes"});
        ASSERT_EQ(run.status, 0) << run.err;
        AssetMesh mesh;
        ASSERT_TRUE(ImportAsset(Path(output), mesh));
        EXPECT_EQ(mesh.tables.layout.Stride(), 0u);
        EXPECT_TRUE(mesh.tables.materials.empty());
        ASSERT_EQ(mesh.positions.size(), level.positions.size());
        for (std::size_t v = 0; v < mesh.positions.size(); ++v)
        {
            EXPECT_EQ(mesh.positions[v].x, level.positions[v].x) << v;
            EXPECT_EQ(mesh.positions[v].y, level.positions[v].y) << v;
            EXPECT_EQ(mesh.positions[v].z, level.positions[v].z) << v;
        }
        EXPECT_EQ(mesh.triangles, level.triangles);
    }
    const CliRun viewer =
        Run({"simplify", "cube.obj", "-o", "viewer.glb", "--ratio", "0.1", "--method", "viewer"});
    EXPECT_EQ(viewer.status, 1);
    EXPECT_TRUE(viewer.err.starts_with("ERROR: Cannot write viewer.glb: not a format for output"))
        << viewer.err;
}

// lods on an asset: each level keeps its attributes and is, byte for byte, what simplify
// writes at that level's ratio; the cube stays closed at every level.
TEST_F(AssetSimplifyTest, LodsOfAnAssetAreTheLevelsSimplifyWrites)
{
    for (const std::string extension : {".glb", ".obj"})
    {
        SCOPED_TRACE(extension);
        const CliRun run = Run({"lods", "cube.obj", "-o", "lod_{ratio}" + extension, "--ratios",
                                "0.5,0.1", "--report", "lods.json"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Json levels = Json::parse(Read("lods.json"))["levels"];
        ASSERT_EQ(levels.size(), 2u);
        for (const std::string ratio : {"0.5", "0.1"})
        {
            SCOPED_TRACE(ratio);
            const std::string level = "lod_" + ratio + extension;
            const std::string single = "single_" + ratio + extension;
            ASSERT_EQ(Run({"simplify", "cube.obj", "-o", single, "--ratio", ratio}).status, 0);
            std::string bytes = Read(level);
            // The OBJ names its MTL by its own stem.
            for (std::size_t at; (at = bytes.find("lod_" + ratio)) != std::string::npos;)
                bytes.replace(at, 4, "single_");
            EXPECT_EQ(bytes, Read(single));
            AssetMesh mesh;
            ASSERT_TRUE(ImportAsset(Path(level), mesh));
            EXPECT_EQ(CubeProblems(mesh), "");
        }
    }
}

TEST_F(AssetSimplifyTest, AttributeWeightsAreReadRecordedAndRefused)
{
    const CliRun run = Run({"simplify", "cube.obj", "-o", "small.glb", "--ratio", "0.3",
                            "--attribute-weights", "normal=2,uv=0.5", "--report", "report.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json weights = Json::parse(Read("report.json"))["attributes"]["weights"];
    EXPECT_EQ(weights, Json({{"normal", 2.0}, {"uv", 0.5}, {"color", 0.1}}));
    for (const std::string bad : {"normal=x", "bump=1", "uv=-1", "uv", "color=1,"})
    {
        SCOPED_TRACE(bad);
        const CliRun refused = Run({"simplify", "cube.obj", "-o", "refused.glb", "--ratio", "0.3",
                                    "--attribute-weights", bad});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("--attribute-weights"), std::string::npos) << refused.err;
        const std::string item = bad.substr(0, bad.find(','));
        EXPECT_NE(refused.err.find("'" + (bad == "color=1," ? "" : item) + "'"), std::string::npos)
            << refused.err;
        EXPECT_FALSE(Exists("refused.glb"));
    }
}

// Materials without any value: the wedges differ by material alone, and the border between
// the cube's two halves stays closed.
TEST_F(AssetSimplifyTest, MaterialsAloneKeepTheirBorderClosed)
{
    const std::string plain = PlainCubeObj(8);
    const std::size_t half = plain.find("f ") + (plain.size() - plain.find("f ")) / 2;
    const std::size_t cut = plain.find("f ", half);
    Write("halves.obj", "mtllib cube.mtl\n" + plain.substr(0, plain.find("f ")) + "usemtl red\n" +
                            plain.substr(plain.find("f "), cut - plain.find("f ")) +
                            "usemtl blue\n" + plain.substr(cut));
    const CliRun run = Run({"simplify", "halves.obj", "-o", "halves_small.obj", "--faces", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    AssetMesh mesh;
    ASSERT_TRUE(ImportAsset(Path("halves_small.obj"), mesh));
    EXPECT_EQ(CheckAssetMesh(mesh), "");
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> edges;
    for (std::size_t f = 0; f < mesh.triangles.size(); ++f)
    {
        const auto& t = mesh.triangles[f];
        for (int k = 0; k < 3; ++k)
            edges[std::minmax(t[k], t[(k + 1) % 3])].push_back(mesh.faceMaterial[f]);
    }
    std::size_t border = 0;
    for (const auto& [edge, materials] : edges)
    {
        ASSERT_EQ(materials.size(), 2u);
        border += materials[0] != materials[1];
    }
    EXPECT_GT(border, 0u);
    EXPECT_LT(mesh.triangles.size(), 200u);
}

TEST_F(AssetSimplifyTest, EveryThreadCountWritesTheSameBytes)
{
    for (const std::string threads : {"1", "4"})
    {
        const CliRun run = Run({"simplify", "cube.obj", "-o", "small_" + threads + ".glb",
                                "--ratio", "0.1", "--threads", threads});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(Read("small_1.glb"), Read("small_4.glb"));
}

}  // namespace
