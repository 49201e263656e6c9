// The quality options of meshlod-cli driven as a user would: the real program in a scratch
// directory, its files and its JSON report read back.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_run.h"
#include "io/mesh_formats.h"
#include "mesh/mesh.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/scratch_directory.h"

namespace
{

using Json = nlohmann::json;

class QualityOptionsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch_.path().empty());
        // The grid is 40 units wide, so that lengths in its units differ far from the same
        // lengths in the model frame, whose diagonal is 12.
        auto grid = OpenGrid(8);
        for (Vertex* v : grid->vertices)
            v->position = {v->position.x * 40.0f, v->position.y * 40.0f, v->position.z * 40.0f};
        ASSERT_TRUE(WriteMeshFile(file("grid.m"), *grid));
    }

    std::string file(const std::string& name) const { return scratch_.file(name); }

    // Runs meshlod-cli quietly with the arguments, split at spaces, in the scratch directory;
    // its standard error goes to error_. Returns the exit status.
    int run(const std::string& arguments)
    {
        std::vector<std::string> words = {"-q"};
        std::istringstream in(arguments);
        for (std::string word; in >> word;) words.push_back(word);
        // The options of the viewer's method are what these tests check.
        const CliRun result = RunCli(scratch_.path(), WithViewerMethod(words));
        error_ = result.err;
        return result.status;
    }

    Json report(const std::string& name) const
    {
        return Json::parse(ReadFileBytes(file(name)), nullptr, false);
    }

    std::string error_;

private:
    ScratchDirectory scratch_;
};

// The border of a mesh by vertex id: the ends of every edge with other than two faces.
std::map<int, Vec3> BorderVertices(const Mesh& mesh)
{
    std::map<int, Vec3> border;
    for (const Edge* edge : mesh.edges)
    {
        if (edge->faceCount != 2)
        {
            border[edge->v0->id] = edge->v0->position;
            border[edge->v1->id] = edge->v1->position;
        }
    }
    return border;
}

std::set<std::pair<int, int>> BorderEdges(const Mesh& mesh)
{
    std::set<std::pair<int, int>> edges;
    for (const Edge* edge : mesh.edges)
    {
        if (edge->faceCount != 2)
            edges.insert(std::minmax(edge->v0->id, edge->v1->id));
    }
    return edges;
}

// Within the rounding of the way into the model frame and back.
bool Near(const Vec3& a, const Vec3& b)
{
    const auto near = [](float x, float y) { return std::fabs(double(x) - y) <= 1e-5; };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z);
}

TEST_F(QualityOptionsTest, KeepBordersAndNoFlipsAreRecordedAndKeepTheBorder)
{
    const auto input = ReadMeshFile(file("grid.m"));
    ASSERT_EQ(run("simplify grid.m -o plain.m --ratio 0.2"), 0) << error_;
    ASSERT_EQ(run("simplify grid.m -o kept.m --ratio 0.2 --keep-borders --no-flips "
                  "--max-normal-change 60 --report kept.json"),
              0)
        << error_;

    const auto plain = ReadMeshFile(file("plain.m"));
    EXPECT_NE(BorderEdges(*plain), BorderEdges(*input));
    const auto kept = ReadMeshFile(file("kept.m"));
    EXPECT_EQ(BorderEdges(*kept), BorderEdges(*input));
    const std::map<int, Vec3> border = BorderVertices(*input);
    for (const auto& [id, position] : BorderVertices(*kept))
        EXPECT_TRUE(Near(position, border.at(id))) << "vertex " << id;

    const Json json = report("kept.json");
    ASSERT_FALSE(json.is_discarded());
    EXPECT_EQ(json["options"],
              Json::parse(R"({"keepBorders": true, "noFlips": true, "maxNormalChange": 60.0,
                              "accumulateQuadrics": false, "maxError": null,
                              "maxErrorAbs": null})"));
    EXPECT_EQ(json["faces"]["output"], kept->faces.size());
    // The border holds 32 vertices: the grid cannot go down to a fifth of its faces.
    EXPECT_EQ(json["stopReason"], "no collapse left");
    EXPECT_EQ(json["reached"], false);
}

// An error limit alone is enough to ask for a shrink; given as a share of the diagonal or as
// the same length in the input's units it makes the same collapses, and the report gives the
// error reached, within the limit, and the reason for stopping.
TEST_F(QualityOptionsTest, ErrorLimitStopsTheShrinkAndIsReported)
{
    ASSERT_EQ(run("simplify grid.m -o all.m --faces 0 --report all.json"), 0) << error_;
    const Json all = report("all.json");
    const double limit = all["errorReached"]["relative"].get<double>() / 4;
    ASSERT_GT(limit, 0.0);

    ASSERT_EQ(run("simplify grid.m -o relative.m --max-error " + std::to_string(limit) +
                  " --report relative.json"),
              0)
        << error_;
    const Json relative = report("relative.json");
    EXPECT_EQ(relative["stopReason"], "error limit");
    EXPECT_LE(relative["errorReached"]["relative"].get<double>(), limit);
    EXPECT_GT(relative["faces"]["output"].get<int>(), all["faces"]["output"].get<int>());
    EXPECT_EQ(relative["options"]["maxError"].get<double>(), std::stod(std::to_string(limit)));

    const auto input = ReadMeshFile(file("grid.m"));
    const Vec3 span{input->boxMax.x - input->boxMin.x, input->boxMax.y - input->boxMin.y,
                    input->boxMax.z - input->boxMin.z};
    const double diagonal =
        std::sqrt(double(span.x) * span.x + double(span.y) * span.y + double(span.z) * span.z);
    char distance[64];
    std::snprintf(distance, sizeof distance, "%.17g", limit * diagonal);
    ASSERT_EQ(run(std::string("simplify grid.m -o absolute.m --max-error-abs ") + distance +
                  " --report absolute.json"),
              0)
        << error_;
    EXPECT_EQ(ReadFileBytes(file("absolute.m")), ReadFileBytes(file("relative.m")));
    EXPECT_EQ(report("absolute.json")["stopReason"], "error limit");
    EXPECT_NEAR(report("absolute.json")["errorReached"]["absolute"].get<double>(),
                relative["errorReached"]["absolute"].get<double>(), 1e-9);
}

// Levels taken from one sequence under the options are the files of separate runs, and each
// level says why it ended.
// The options that carry state from one collapse to the next, with and without the
// accumulated quadrics.
const std::vector<std::string> StatefulOptions = {
    " --keep-borders --no-flips", " --keep-borders --no-flips --accumulate-quadrics"};

TEST_F(QualityOptionsTest, LodsUnderTheOptionsMatchSeparateRuns)
{
    for (const std::string& options : StatefulOptions)
    {
        SCOPED_TRACE(options);
        ASSERT_EQ(run("lods grid.m --ratios 0.7,0.45,0.1 -o level_{ratio}.m --report lods.json" +
                      options),
                  0)
            << error_;
        for (const std::string ratio : {"0.7", "0.45", "0.1"})
        {
            SCOPED_TRACE(ratio);
            ASSERT_EQ(run("simplify grid.m -o single.m --ratio " + ratio + options), 0) << error_;
            EXPECT_EQ(ReadFileBytes(file("level_" + ratio + ".m")),
                      ReadFileBytes(file("single.m")));
        }
        const Json json = report("lods.json");
        EXPECT_EQ(json["options"]["keepBorders"], true);
        EXPECT_EQ(json["options"]["accumulateQuadrics"],
                  options.find("accumulate") != std::string::npos);
        EXPECT_EQ(json["levels"][0]["stopReason"], "target");
        EXPECT_EQ(json["levels"][1]["stopReason"], "target");
        // The border alone needs more faces than a tenth.
        EXPECT_EQ(json["levels"][2]["stopReason"], "no collapse left");
    }
}

// A progressive mesh written under the options refines back to the input.
TEST_F(QualityOptionsTest, ProgressiveMeshRefinesToTheInput)
{
    for (const std::string& options : StatefulOptions)
    {
        SCOPED_TRACE(options);
        ASSERT_EQ(run("simplify grid.m -o coarse.m --faces 40 --pm grid.pm" + options), 0)
            << error_;
        ASSERT_EQ(run("refine grid.pm --ratio 1 -o refined.m"), 0) << error_;
        const auto input = ReadMeshFile(file("grid.m"));
        const auto refined = ReadMeshFile(file("refined.m"));
        ASSERT_EQ(refined->faces.size(), input->faces.size());
        for (const Vertex* v : input->vertices)
        {
            const Vertex* back = refined->FindVertex(v->id);
            ASSERT_NE(back, nullptr) << "vertex " << v->id;
            EXPECT_TRUE(Near(back->position, v->position)) << "vertex " << v->id;
        }
    }
}

TEST_F(QualityOptionsTest, RefusesBadOptions)
{
    const std::vector<std::string> arguments = {
        "simplify grid.m -o out.m --max-error 0.01 --max-error-abs 0.1",
        "simplify grid.m -o out.m --ratio 0.5 --no-flips --max-normal-change 200",
        "simplify grid.m -o out.m --ratio 0.5 --max-normal-change 45",
        "simplify grid.m -o out.m --ratio 0.5 --max-error -1",
        "simplify grid.m -o out.m --ratio 0.5 --max-error-abs nan",
        "simplify grid.m -o out.m --keep-borders",
        "lods grid.m --ratios 0.5 -o out.m --max-error 0.01 --max-error-abs 0.1",
    };
    for (const std::string& argument : arguments)
    {
        SCOPED_TRACE(argument);
        EXPECT_EQ(run(argument), 1);
        EXPECT_FALSE(error_.empty());
        EXPECT_FALSE(std::ifstream(file("out.m")).good());
    }
}

}  // namespace
