#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "support/scratch_directory.h"

namespace
{

using Json = nlohmann::json;

constexpr int Around = 220;  // cells around the torus
constexpr int Across = 160;  // cells around its tube: 70,400 faces, above four blocks

// A rippled torus in the line format, every coordinate written as the shortest text of its
// float, with its positions and faces as numbers to compare a refined file with.
struct Torus
{
    std::string text;
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<int, 3>> faces;  // ids
};

Torus MakeTorus()
{
    Torus torus;
    char line[160];
    for (int i = 0; i < Around; ++i)
    {
        for (int j = 0; j < Across; ++j)
        {
            const double a = 2.0 * std::numbers::pi * i / Around;
            const double b = 2.0 * std::numbers::pi * j / Across;
            const double r = 0.3 + 0.02 * std::sin(9.0 * a) * std::cos(4.0 * b);
            const std::array<float, 3> p = {
                static_cast<float>((1.0 + r * std::cos(b)) * std::cos(a)),
                static_cast<float>((1.0 + r * std::cos(b)) * std::sin(a)),
                static_cast<float>(r * std::sin(b))};
            torus.positions.push_back(p);
            std::snprintf(line, sizeof line, "Vertex %zu %.9g %.9g %.9g\n", torus.positions.size(),
                          p[0], p[1], p[2]);
            torus.text += line;
        }
    }
    const auto id = [](int i, int j)
    { return ((i + Around) % Around) * Across + (j + Across) % Across + 1; };
    for (int i = 0; i < Around; ++i)
    {
        for (int j = 0; j < Across; ++j)
        {
            torus.faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            torus.faces.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    }
    for (std::size_t f = 0; f < torus.faces.size(); ++f)
    {
        const auto& t = torus.faces[f];
        std::snprintf(line, sizeof line, "Face %zu %d %d %d\n", f + 1, t[0], t[1], t[2]);
        torus.text += line;
    }
    return torus;
}

// The report without its timings, which are the one part that differs from run to run.
std::string Untimed(const std::string& report)
{
    Json json = Json::parse(report);
    json.erase("seconds");
    for (const std::string key : {"output", "progressiveMesh"}) json.erase(key);
    return json.dump();
}

// The output, the progressive mesh, the report and the levels of detail are the same bytes for
// every thread count, and the progressive mesh refines back to the input exactly.
TEST(ThreadsTest, EveryThreadCountWritesTheSameFiles)
{
    ScratchDirectory scratch;
    const Torus torus = MakeTorus();
    std::ofstream(scratch.file("torus.m")) << torus.text;

    std::string output;
    std::string progressive;
    std::string report;
    std::string lods;
    for (const std::string threads : {"1", "2", "7", "15"})
    {
        SCOPED_TRACE(threads);
        CliRun run = RunCli(scratch.path(), {"simplify", "torus.m", "-o", "out" + threads + ".ply",
                                             "--ratio", "0.01", "--pm", "out" + threads + ".pm",
                                             "--report", "report.json", "--threads", threads});
        ASSERT_EQ(run.status, 0) << run.err;
        run = RunCli(scratch.path(), {"lods", "torus.m", "-o", "lod{level}.obj", "--ratios",
                                      "0.5,0.1", "--threads", threads});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string levels =
            ReadFileBytes(scratch.file("lod0.obj")) + ReadFileBytes(scratch.file("lod1.obj"));
        if (threads == "1")
        {
            output = ReadFileBytes(scratch.file("out1.ply"));
            progressive = ReadFileBytes(scratch.file("out1.pm"));
            report = Untimed(ReadFileBytes(scratch.file("report.json")));
            lods = levels;
            ASSERT_FALSE(output.empty());
            continue;
        }
        EXPECT_TRUE(ReadFileBytes(scratch.file("out" + threads + ".ply")) == output);
        EXPECT_TRUE(ReadFileBytes(scratch.file("out" + threads + ".pm")) == progressive);
        EXPECT_EQ(Untimed(ReadFileBytes(scratch.file("report.json"))), report);
        EXPECT_TRUE(levels == lods);
    }
    const Json json = Json::parse(ReadFileBytes(scratch.file("report.json")));
    EXPECT_EQ(json["faces"]["output"], json["targetFaces"]);

    const CliRun run =
        RunCli(scratch.path(), {"refine", "out15.pm", "--ratio", "1", "-o", "full.m"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream full(scratch.file("full.m"));
    std::string word;
    std::size_t vertices = 0;
    std::size_t faces = 0;
    while (full >> word)
    {
        if (word == "Vertex")
        {
            int id = 0;
            std::array<float, 3> p{};
            full >> id >> p[0] >> p[1] >> p[2];
            ASSERT_EQ(id, static_cast<int>(++vertices));
            EXPECT_EQ(p, torus.positions[vertices - 1]);
        }
        else if (word == "Face")
        {
            int number = 0;
            std::array<int, 3> t{};
            full >> number >> t[0] >> t[1] >> t[2];
            ASSERT_LT(faces, torus.faces.size());
            EXPECT_EQ(t, torus.faces[faces++]);
        }
    }
    EXPECT_EQ(vertices, torus.positions.size());
    EXPECT_EQ(faces, torus.faces.size());
}

}  // namespace

namespace
{

// On a terminal the progress line names the round and the blocks done.
TEST(ThreadsTest, ProgressShowsRoundAndBlocks)
{
    ScratchDirectory scratch;
    std::ofstream(scratch.file("torus.m")) << MakeTorus().text;
    const std::string shown = RunCliOnTerminal(
        scratch.path(),
        {"simplify", "torus.m", "-o", "out.m", "--ratio", "0.01", "--threads", "2"});
    EXPECT_NE(shown.find("round 1: "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" blocks, "), std::string::npos) << shown;
    EXPECT_NE(shown.find("round 2: "), std::string::npos) << shown;
}

}  // namespace
