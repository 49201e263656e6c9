// meshlod-cli's default method, the pipeline engine, driven as a user would: the real program in
// a scratch directory, its files compared byte for byte and its reports read back.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "support/paths.h"
#include "support/scratch_directory.h"

namespace
{

using Json = nlohmann::json;

// An n x n grid of quads cut in two, bent into a bump (no plane is flat), as OBJ; closed
// when it is the six faces of a cube instead.
std::string BumpyGridObj(int n)
{
    std::ostringstream text;
    for (int y = 0; y <= n; ++y)
    {
        for (int x = 0; x <= n; ++x)
        {
            const double z = std::sin(x * 0.7) * std::cos(y * 0.5) * 0.8;
            text << "v " << x << " " << y << " " << z << "\n";
        }
    }
    for (int y = 0; y < n; ++y)
    {
        for (int x = 0; x < n; ++x)
        {
            const int a = y * (n + 1) + x + 1;
            text << "f " << a << " " << a + 1 << " " << a + n + 2 << "\n";
            text << "f " << a << " " << a + n + 2 << " " << a + n + 1 << "\n";
        }
    }
    return text.str();
}

class PipelineCliTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch_.path().empty());
        Write("grid.obj", BumpyGridObj(24));
    }

    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(scratch_.file(name), std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const { return ReadFileBytes(scratch_.file(name)); }
    Json ReadJson(const std::string& name) const { return Json::parse(Read(name)); }
    CliRun Run(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> words = {"-q"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return RunCli(scratch_.path(), words);
    }

    ScratchDirectory scratch_;
};

TEST_F(PipelineCliTest, DefaultIsThePipelineMethodAndRefineGivesTheInputBackExactly)
{
    const CliRun run = Run({"simplify", "grid.obj", "-o", "coarse.obj", "--ratio", "0.1", "--pm",
                            "grid.pm", "--report", "report.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ReadJson("report.json");
    EXPECT_EQ(report["method"], "quality");
    EXPECT_EQ(report["stopReason"], "target");
    EXPECT_LE(report["faces"]["output"].get<int>(), 115);
    // A collapse takes two faces inside and one on the border.
    EXPECT_GE(report["collapses"].get<int>(), (1152 - report["faces"]["output"].get<int>()) / 2);

    // Every position, face and corner order of the input comes back: the refined file is the
    // input converted, byte for byte.
    ASSERT_EQ(Run({"refine", "grid.pm", "--ratio", "1", "-o", "full.obj"}).status, 0);
    ASSERT_EQ(Run({"convert", "grid.obj", "same.obj"}).status, 0);
    EXPECT_EQ(Read("full.obj"), Read("same.obj"));

    // The viewer's method is still there, and differs.
    ASSERT_EQ(Run({"simplify", "grid.obj", "-o", "viewer.obj", "--ratio", "0.1", "--method",
                   "viewer", "--report", "viewer.json"})
                  .status,
              0);
    EXPECT_EQ(ReadJson("viewer.json")["method"], "viewer");
    EXPECT_NE(Read("viewer.obj"), Read("coarse.obj"));
}

TEST_F(PipelineCliTest, LevelsAreTheFilesOfSeparateRunsAndAPartialRefineIsALevel)
{
    ASSERT_EQ(Run({"lods", "grid.obj", "--ratios", "0.5,0.1,0.25", "-o", "lod{level}.obj",
                   "--report", "lods.json"})
                  .status,
              0);
    const Json report = ReadJson("lods.json");
    ASSERT_EQ(report["levels"].size(), 3u);
    const std::vector<std::string> ratios = {"0.5", "0.25", "0.1"};
    for (std::size_t level = 0; level < ratios.size(); ++level)
    {
        SCOPED_TRACE(ratios[level]);
        ASSERT_EQ(
            Run({"simplify", "grid.obj", "-o", "single.obj", "--ratio", ratios[level]}).status, 0);
        EXPECT_EQ(Read("lod" + std::to_string(level) + ".obj"), Read("single.obj"));
    }
    // Refining the coarsest progressive mesh to a level's faces gives that level's mesh.
    ASSERT_EQ(
        Run({"simplify", "grid.obj", "-o", "coarse.obj", "--ratio", "0.1", "--pm", "coarse.pm"})
            .status,
        0);
    const int faces = report["levels"][1]["faces"].get<int>();
    ASSERT_EQ(
        Run({"refine", "coarse.pm", "--faces", std::to_string(faces), "-o", "mid.obj"}).status, 0);
    EXPECT_EQ(Read("mid.obj"), Read("lod1.obj"));
}

TEST_F(PipelineCliTest, OptionsAndRefusals)
{
    // An error limit stops the shrink and says so.
    ASSERT_EQ(Run({"simplify", "grid.obj", "-o", "limited.obj", "--max-error", "0.0005", "--report",
                   "limited.json"})
                  .status,
              0);
    const Json limited = ReadJson("limited.json");
    EXPECT_EQ(limited["stopReason"], "error limit");
    EXPECT_LE(limited["errorReached"]["relative"].get<double>(), 0.0005);
    EXPECT_GT(limited["faces"]["output"].get<int>(), 2);

    // A progressive mesh as input would lose its records: refused, unless the viewer's method
    // (which keeps them) is asked for.
    ASSERT_EQ(Run({"simplify", "grid.obj", "-o", "a.obj", "--ratio", "0.5", "--pm", "a.pm"}).status,
              0);
    const CliRun refused = Run({"simplify", "a.pm", "-o", "b.obj", "--ratio", "0.5"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("ERROR: Cannot simplify a.pm: it is a progressive mesh"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::ifstream(scratch_.file("b.obj")).good());
    EXPECT_EQ(
        Run({"simplify", "a.pm", "-o", "b.obj", "--ratio", "0.5", "--method", "viewer"}).status, 0);
    EXPECT_EQ(
        Run({"simplify", "grid.obj", "-o", "c.obj", "--ratio", "0.5", "--method", "fast"}).status,
        1);
}

// The CAD part whose flat patches send the viewer's method's vertices far out: the default stays
// within a fraction of a per cent of the diagonal.
TEST_F(PipelineCliTest, FandiskStaysInPlace)
{
    if (!HaveSharedMesh("fandisk.m"))
        GTEST_SKIP() << "no shared fandisk";
    ASSERT_EQ(
        Run({"simplify", SharedMesh("fandisk.m"), "-o", "fandisk.obj", "--ratio", "0.1"}).status,
        0);
    const CliRun compare =
        Run({"compare", SharedMesh("fandisk.m"), "fandisk.obj", "--json", "--samples", "20000"});
    ASSERT_EQ(compare.status, 0);
    const double hausdorff = Json::parse(compare.out)["symmetric"]["relative"]["hausdorff"];
    EXPECT_LT(hausdorff, 0.01);
}

}  // namespace
