#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "support/scratch_directory.h"

namespace
{

using Json = nlohmann::json;

// Cells around the torus and around its tube: 70,400 faces, above four blocks.
constexpr int Around = 220;
constexpr int Across = 160;

// A rippled torus in the line format, every coordinate written as the shortest text of its
// float, with its positions and faces as numbers to compare a refined file with.
struct Torus
{
    std::string text;
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<int, 3>> faces;  // ids
};

Torus MakeTorus(int around = Around, int across = Across)
{
    Torus torus;
    char line[160];
    for (int i = 0; i < around; ++i)
    {
        for (int j = 0; j < across; ++j)
        {
            const double a = 2.0 * std::numbers::pi * i / around;
            const double b = 2.0 * std::numbers::pi * j / across;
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
    const auto id = [around, across](int i, int j)
    { return ((i + around) % around) * across + (j + across) % across + 1; };
    for (int i = 0; i < around; ++i)
    {
        for (int j = 0; j < across; ++j)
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

namespace
{

// The spill folders left in a temporary folder.
std::vector<std::filesystem::path> SpillFolders(const std::filesystem::path& parent)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(parent, error))
    {
        if (entry.path().filename().string().rfind("meshlod-spill-", 0) == 0)
            found.push_back(entry.path());
    }
    return found;
}

// A mesh above the memory limit is streamed: the same bytes from every format and every thread
// count, a closed surface at the target, and nothing left in the temporary folder. With --pm
// the run keeps its records in memory, as it does without a limit.
TEST(ThreadsTest, StreamedRunIsTheSameForEveryFormatAndThreadCount)
{
    ScratchDirectory scratch;
    std::ofstream(scratch.file("torus.m")) << MakeTorus().text;
    std::filesystem::create_directory(scratch.path() / "spill");
    for (const char* format : {"torus.ply", "torus.obj"})
        ASSERT_EQ(RunCli(scratch.path(), {"convert", "torus.m", format}).status, 0);

    std::string first;
    // Every thread count on one format, the other formats on one count.
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"torus.ply", "1"},  {"torus.ply", "2"}, {"torus.ply", "7"},
        {"torus.ply", "15"}, {"torus.obj", "7"}, {"torus.m", "7"}};
    for (const auto& [input, threads] : runs)
    {
        SCOPED_TRACE(input + " on " + threads);
        const CliRun run =
            RunCli(scratch.path(),
                   {"simplify", input, "-o", "streamed.ply", "--ratio", "0.01", "--memory-limit",
                    "1M", "--temp-dir", "spill", "--threads", threads, "--report", "report.json"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(SpillFolders(scratch.path() / "spill").empty());
        const std::string bytes = ReadFileBytes(scratch.file("streamed.ply"));
        if (first.empty())
            first = bytes;
        EXPECT_TRUE(bytes == first);
    }
    const Json report = Json::parse(ReadFileBytes(scratch.file("report.json")));
    EXPECT_EQ(report["reached"], true);
    const CliRun info = RunCli(scratch.path(), {"info", "streamed.ply", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const Json shape = Json::parse(info.out);
    EXPECT_EQ(shape["faces"], report["faces"]["output"]);
    EXPECT_EQ(shape["boundaryEdges"], 0);
    EXPECT_EQ(shape["nonManifoldEdges"], 0);
    EXPECT_EQ(shape["components"], 1);

    for (const bool limited : {false, true})
    {
        std::vector<std::string> arguments = {
            "simplify", "torus.ply", "-o",   limited ? "limited.ply" : "free.ply",
            "--ratio",  "0.01",      "--pm", "records.pm"};
        if (limited)
            arguments.insert(arguments.end(), {"--memory-limit", "1M"});
        ASSERT_EQ(RunCli(scratch.path(), arguments).status, 0);
    }
    EXPECT_TRUE(ReadFileBytes(scratch.file("limited.ply")) ==
                ReadFileBytes(scratch.file("free.ply")));
}

// A streamed run killed halfway leaves the earlier output as it was and no partial file beside
// it; the spill folder it leaves does not stop the next run, which clears it.
TEST(ThreadsTest, KilledStreamedRunLeavesTheOutputAndItsLeftoversAreCleared)
{
    ScratchDirectory scratch;
    std::ofstream(scratch.file("big.m")) << MakeTorus(500, 300).text;
    ASSERT_EQ(RunCli(scratch.path(), {"convert", "big.m", "big.ply"}).status, 0);
    std::filesystem::remove(scratch.path() / "big.m");
    std::filesystem::create_directory(scratch.path() / "spill");
    std::ofstream(scratch.file("out.ply")) << "earlier";
    const std::vector<std::string> arguments = {
        MESHLOD_CLI, "-q",   "simplify",       "big.ply", "-o",         "out.ply",
        "--ratio",   "0.01", "--memory-limit", "1M",      "--temp-dir", "spill"};

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        std::vector<char*> argv;
        for (const std::string& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        if (chdir(scratch.path().c_str()) == 0)
            execv(argv[0], argv.data());
        _exit(127);
    }
    // Killed once its blocks are on disk.
    bool spilled = false;
    for (int wait = 0; wait < 200000 && !spilled; ++wait)
    {
        for (const auto& folder : SpillFolders(scratch.path() / "spill"))
        {
            std::error_code error;
            spilled = spilled || !std::filesystem::is_empty(folder, error);
        }
        if (!spilled)
            usleep(100);
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(spilled);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";

    EXPECT_EQ(ReadFileBytes(scratch.file("out.ply")), "earlier");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"big.ply", "out.ply", "spill"}));
    EXPECT_EQ(SpillFolders(scratch.path() / "spill").size(), 1u);

    const CliRun run =
        RunCli(scratch.path(), {"simplify", "big.ply", "-o", "out.ply", "--ratio", "0.01",
                                "--memory-limit", "1M", "--temp-dir", "spill"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ReadFileBytes(scratch.file("out.ply")), "earlier");
    EXPECT_TRUE(SpillFolders(scratch.path() / "spill").empty());
}

}  // namespace
