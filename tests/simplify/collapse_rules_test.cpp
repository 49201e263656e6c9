#include "simplify/collapse_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "generators/generated_meshes.h"
#include "io/pm_writer.h"
#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "simplify/check_cost_queue.h"
#include "simplify/quadric.h"
#include "simplify/simplify_step.h"
#include "support/build_kind.h"
#include "support/fixtures.h"
#include "support/mesh_snapshot.h"
#include "support/paths.h"
#include "support/scratch_directory.h"

namespace
{

using Normal = std::array<double, 3>;

// The unit normal of the face in double, or zero for a face without area: computed apart from
// the rules under test.
Normal NormalOf(const Face& face)
{
    const Vec3& a = face.vertices[0]->position;
    const Vec3& b = face.vertices[1]->position;
    const Vec3& c = face.vertices[2]->position;
    const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const Normal n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                      u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length == 0.0)
        return {0.0, 0.0, 0.0};
    return {n[0] / length, n[1] / length, n[2] / length};
}

bool IsZero(const Normal& n)
{
    return n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0;
}

// Whether a face turned from n0 to n1 by more than the angle whose cosine is given. The rules
// decide in float; the slack keeps faces right at the limit from counting.
bool TurnedTooFar(const Normal& n0, const Normal& n1, double cosLimit)
{
    if (IsZero(n0))
        return false;
    return IsZero(n1) || n0[0] * n1[0] + n0[1] * n1[1] + n0[2] * n1[2] < cosLimit - 1e-5;
}

// The border as ids: every edge with other than two faces, and the positions of its ends, bit
// for bit.
struct Border
{
    std::map<std::pair<int, int>, int> edges;  // ends -> face count
    std::map<int, std::array<std::uint32_t, 3>> positions;

    bool operator==(const Border&) const = default;
};

Border BorderOf(const Mesh& mesh)
{
    Border border;
    for (const Edge* edge : mesh.edges)
    {
        if (edge->faceCount == 2)
            continue;
        border.edges[std::minmax(edge->v0->id, edge->v1->id)] = edge->faceCount;
        for (const Vertex* end : {edge->v0, edge->v1})
        {
            border.positions[end->id] = {std::bit_cast<std::uint32_t>(end->position.x),
                                         std::bit_cast<std::uint32_t>(end->position.y),
                                         std::bit_cast<std::uint32_t>(end->position.z)};
        }
    }
    return border;
}

// The queue against the rules, edge by edge. A queued cost must be the edge's cost under the
// rules now, bit for bit: every change around an edge costs it again. A refused candidate
// leaves the queue and must come back once its neighbourhood changes, so an edge missing from
// the queue whose cost would be queued must be one the step would refuse right now; otherwise
// it was lost.
std::string QueueFollowsTheRules(Mesh& mesh, const CollapseRules& rules)
{
    std::unordered_map<const Edge*, float> queued;
    for (const CostEntry& entry : mesh.costQueue.ordered())
        queued.emplace(mesh.FindEdge(entry.v0, entry.v1), entry.cost);
    for (Edge* edge : mesh.edges)
    {
        const std::string name =
            "edge (" + std::to_string(edge->v0->id) + ", " + std::to_string(edge->v1->id) + ")";
        const float cost = rules.edgeCost(*edge);
        const auto entry = queued.find(edge);
        if (entry != queued.end())
        {
            if (std::bit_cast<std::uint32_t>(entry->second) != std::bit_cast<std::uint32_t>(cost))
                return name + " is queued at " + std::to_string(entry->second) + " but costs " +
                       std::to_string(cost);
        }
        else if (cost < TopologyPenalty && mesh.CanCollapseEdge(edge) &&
                 rules.allowsCollapse(*edge))
        {
            return name + " may be collapsed but is not queued";
        }
    }
    return {};
}

// Shrinks under the rules as Shrink does, to the target or until a step fails. After every
// collapse it counts the surviving faces turned by more than maxTurnDegrees (only the kept
// vertex moves, so only its faces are measured; every checkEvery steps all faces are, with the
// invariants and the queue against the rules). Returns the steps made and the steps that turned a
// face.
struct ShrinkRun
{
    std::size_t steps = 0;
    std::size_t stepsThatTurned = 0;
    std::string output;
};

ShrinkRun ShrinkChecked(Mesh& mesh, unsigned int target, CollapseRules* rules,
                        double maxTurnDegrees, std::size_t checkEvery)
{
    const double cosLimit = std::cos(maxTurnDegrees * std::numbers::pi / 180.0);
    std::unordered_map<const Face*, Normal> normals;
    for (const Face* face : mesh.faces) normals[face] = NormalOf(*face);
    const auto checkAll = [&](std::size_t step)
    {
        SCOPED_TRACE("after step " + std::to_string(step));
        for (const Face* face : mesh.faces)
            EXPECT_EQ(normals.at(face), NormalOf(*face))
                << "a face away from the kept vertex moved";
        const std::string meshReport = CheckMesh(mesh);
        const std::string queueReport = CheckCostQueue(mesh);
        EXPECT_EQ(meshReport, "");
        EXPECT_EQ(queueReport, "");
        if (rules != nullptr)
        {
            EXPECT_EQ(QueueFollowsTheRules(mesh, *rules), "");
        }
        return meshReport.empty() && queueReport.empty();
    };

    ShrinkRun run;
    testing::internal::CaptureStdout();
    while (mesh.faces.size() > target && SimplifyStep(mesh))
    {
        ++run.steps;
        const Vertex* kept = mesh.FindVertex(mesh.splits.back()->keptId);
        bool turned = false;
        for (const Face* face : kept->faces)
        {
            const Normal now = NormalOf(*face);
            turned = turned || TurnedTooFar(normals.at(face), now, cosLimit);
            normals[face] = now;
        }
        run.stepsThatTurned += turned;
        if (run.steps % checkEvery == 0 && !checkAll(run.steps))
            break;
    }
    checkAll(run.steps);
    run.output = testing::internal::GetCapturedStdout();
    return run;
}

// Every field of every split record, positions by bit pattern.
using Record = std::tuple<int, int, int, int, std::array<std::uint32_t, 6>, Ring>;

std::vector<Record> RecordsOf(const Mesh& mesh)
{
    std::vector<Record> records;
    for (const VSplit* s : mesh.splits)
    {
        const std::array<std::uint32_t, 6> bits = {
            std::bit_cast<std::uint32_t>(s->removedPosition.x),
            std::bit_cast<std::uint32_t>(s->removedPosition.y),
            std::bit_cast<std::uint32_t>(s->removedPosition.z),
            std::bit_cast<std::uint32_t>(s->keptPosition.x),
            std::bit_cast<std::uint32_t>(s->keptPosition.y),
            std::bit_cast<std::uint32_t>(s->keptPosition.z)};
        records.emplace_back(s->removedId, s->keptId, s->leftId, s->rightId, bits, s->ring);
    }
    return records;
}

// The mesh with the rules installed and its queue filled under them.
void Rank(Mesh& mesh, CollapseRules& rules)
{
    mesh.collapseRules = &rules;
    mesh.initializeEdgeCosts();
}

CollapseOptions KeepBorders()
{
    CollapseOptions options;
    options.keepBorders = true;
    return options;
}

CollapseOptions NoFlips(float degrees = 90.0f)
{
    CollapseOptions options;
    options.noFlips = true;
    options.maxNormalChangeDegrees = degrees;
    return options;
}

CollapseOptions Both()
{
    CollapseOptions options = KeepBorders();
    options.noFlips = true;
    return options;
}

CollapseOptions Accumulating(CollapseOptions options = {})
{
    options.accumulateQuadrics = true;
    return options;
}

// The open grid's border shrinks under the plain algorithm; with the border kept every border
// edge and vertex survives where it was, also when the shrink goes as far as it can.
TEST(CollapseRulesTest, KeepBordersLeavesTheGridBorderInPlace)
{
    auto plain = OpenGrid(8);
    const Border border = BorderOf(*plain);
    plain->initializeEdgeCosts();
    ShrinkChecked(*plain, 1, nullptr, 180.0, 1);
    EXPECT_NE(BorderOf(*plain), border);

    for (const auto& [name, options] : std::vector<std::pair<const char*, CollapseOptions>>{
             {"keep borders", KeepBorders()}, {"and no flips", Both()}})
    {
        SCOPED_TRACE(name);
        auto mesh = OpenGrid(8);
        CollapseRules rules(options);
        Rank(*mesh, rules);
        const ShrinkRun run = ShrinkChecked(*mesh, 1, &rules, 180.0, 1);
        EXPECT_GT(run.steps, 10u);
        EXPECT_EQ(BorderOf(*mesh), border);
        // Nothing inside is left that could go without touching the border.
        for (const Vertex* v : mesh->vertices) EXPECT_TRUE(IsOnBorder(*v)) << v->id;
        EXPECT_EQ(rules.stopReason(*mesh, 1), StopReason::NoCollapseLeft);
    }
}

// The plain algorithm folds a face of the 7 x 7 grid over on the way down; refusing flips, no
// face turns by more than the limit at any step, for several limits.
TEST(CollapseRulesTest, NoFlipsRefusesTheFoldThePlainAlgorithmMakes)
{
    auto plain = OpenGrid(7);
    plain->initializeEdgeCosts();
    EXPECT_GT(ShrinkChecked(*plain, 1, nullptr, 90.0, 1).stepsThatTurned, 0u);

    for (const float degrees : {90.0f, 45.0f, 20.0f})
    {
        SCOPED_TRACE(degrees);
        auto mesh = OpenGrid(7);
        CollapseRules rules(NoFlips(degrees));
        Rank(*mesh, rules);
        const ShrinkRun run = ShrinkChecked(*mesh, 1, &rules, degrees, 1);
        EXPECT_GT(run.steps, 20u);
        EXPECT_EQ(run.stepsThatTurned, 0u);
    }
}

// The octahedron cut 1-to-4 three times, turned about z and then x so that no patch lies on an
// axis plane and the planes' sums come out inexact, as on a scan: eight flat patches that meet
// at creases, where the planes leave the optimum free.
constexpr double TurnZ = 0.7;
constexpr double TurnX = 0.3;

std::unique_ptr<Mesh> TurnedOctahedron()
{
    auto mesh = Subdivided(*Octahedron(), 3);
    for (Vertex* v : mesh->vertices)
    {
        const double x = v->position.x;
        const double y = std::sin(TurnZ) * v->position.x + std::cos(TurnZ) * v->position.y;
        const double z = v->position.z;
        v->position = {static_cast<float>(std::cos(TurnZ) * x - std::sin(TurnZ) * v->position.y),
                       static_cast<float>(std::cos(TurnX) * y - std::sin(TurnX) * z),
                       static_cast<float>(std::sin(TurnX) * y + std::cos(TurnX) * z)};
    }
    return mesh;
}

// How far the point is off the turned octahedron, along the axes of the unturned one.
double OffTheOctahedron(double x, double y, double z)
{
    const double y1 = std::cos(TurnX) * y + std::sin(TurnX) * z;
    const double z0 = -std::sin(TurnX) * y + std::cos(TurnX) * z;
    const double x0 = std::cos(TurnZ) * x + std::sin(TurnZ) * y1;
    const double y0 = -std::sin(TurnZ) * x + std::cos(TurnZ) * y1;
    return std::fabs(std::fabs(x0) + std::fabs(y0) + std::fabs(z0) - 1.0);
}

// The largest distance of a vertex or a face centroid from the octahedron's surface. A face
// whose centroid is off it cuts across a corner or a crease.
double LargestOffset(const Mesh& mesh)
{
    double largest = 0.0;
    for (const Vertex* v : mesh.vertices)
        largest = std::max(largest, OffTheOctahedron(v->position.x, v->position.y, v->position.z));
    for (const Face* f : mesh.faces)
    {
        double c[3] = {};
        for (const Vertex* v : f->vertices)
        {
            c[0] += v->position.x / 3.0;
            c[1] += v->position.y / 3.0;
            c[2] += v->position.z / 3.0;
        }
        largest = std::max(largest, OffTheOctahedron(c[0], c[1], c[2]));
    }
    return largest;
}

// Whether the edge's optimalPosition lies in the box of its ends and their neighbours.
bool WithinNeighbours(const Edge& edge)
{
    constexpr float Huge = std::numeric_limits<float>::infinity();
    float low[3] = {Huge, Huge, Huge};
    float high[3] = {-Huge, -Huge, -Huge};
    for (const Vertex* end : {edge.v0, edge.v1})
    {
        for (const Edge* e : end->edges)
        {
            const Vec3& v = e->otherEnd(end)->position;
            const float c[3] = {v.x, v.y, v.z};
            for (int k = 0; k < 3; ++k)
            {
                low[k] = std::min(low[k], c[k]);
                high[k] = std::max(high[k], c[k]);
            }
        }
    }
    const Vec3& p = edge.optimalPosition;
    const float c[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k)
    {
        if (!(c[k] >= low[k] && c[k] <= high[k]))
            return false;
    }
    return true;
}

// Shrunk to eight faces, the plain quadric cuts corners of the turned octahedron; the
// accumulated planes with their placement near the edge give back the octahedron itself, every
// vertex on a corner and every face on its patch, also with the other options.
TEST(CollapseRulesTest, AccumulatedQuadricsKeepFlatPatchesAndCreasesInPlace)
{
    auto plain = TurnedOctahedron();
    ASSERT_LT(LargestOffset(*plain), 1e-6);
    plain->initializeEdgeCosts();
    ShrinkChecked(*plain, 8, nullptr, 180.0, 1);
    EXPECT_EQ(plain->faces.size(), 8u);
    EXPECT_GT(LargestOffset(*plain), 0.05);

    for (const CollapseOptions& options : {Accumulating(), Accumulating(Both())})
    {
        SCOPED_TRACE(options.noFlips ? "with both options" : "alone");
        auto mesh = TurnedOctahedron();
        CollapseRules rules(options);
        Rank(*mesh, rules);
        // Inside a patch or along a crease the planes fix no point: none may stray from its
        // edge's neighbours.
        for (Edge* edge : mesh->edges)
        {
            rules.edgeCost(*edge);
            EXPECT_TRUE(WithinNeighbours(*edge)) << edge->v0->id << " " << edge->v1->id;
        }
        ShrinkChecked(*mesh, 8, &rules, options.noFlips ? 90.0 : 180.0, 1);
        EXPECT_EQ(mesh->faces.size(), 8u);
        EXPECT_LT(LargestOffset(*mesh), 1e-5);
        EXPECT_LT(rules.errorReached(), 1e-5f);
    }
}

// The planes a vertex stands for, kept apart from the rules: every vertex starts with the
// planes of its faces as read, and the kept end of a collapse takes on the removed end's, a
// plane met by both counting twice. Every queued cost is the summed squared distance from the
// edge's position to the planes of both ends.
class PlanesOfOriginalFaces
{
public:
    explicit PlanesOfOriginalFaces(const Mesh& mesh)
    {
        for (const Face* face : mesh.faces)
        {
            const Normal n = NormalOf(*face);
            const Vec3& a = face->vertices[0]->position;
            planes_.push_back({n[0], n[1], n[2], -(n[0] * a.x + n[1] * a.y + n[2] * a.z)});
            for (const Vertex* v : face->vertices) ++counts_[v->id][planes_.size() - 1];
        }
    }

    void collapse(int removedId, int keptId)
    {
        for (const auto& [plane, count] : counts_.at(removedId)) counts_[keptId][plane] += count;
        counts_.erase(removedId);
    }

    double cost(const Edge& edge) const
    {
        const Vec3& p = edge.optimalPosition;
        double sum = 0.0;
        for (const Vertex* end : {edge.v0, edge.v1})
        {
            for (const auto& [plane, count] : counts_.at(end->id))
            {
                const std::array<double, 4>& e = planes_[plane];
                const double distance = e[0] * p.x + e[1] * p.y + e[2] * p.z + e[3];
                sum += count * distance * distance;
            }
        }
        return sum;
    }

private:
    std::vector<std::array<double, 4>> planes_;
    std::unordered_map<int, std::map<std::size_t, int>> counts_;
};

// A record of every collapse with the cost it was made at, through rules with no option set:
// they must change nothing, and the error limit must cut exactly this sequence short.
struct LoggedRun
{
    std::vector<Record> records;
    std::vector<float> errorReached;  // after each step
};

LoggedRun LogPlainRun(const std::function<std::unique_ptr<Mesh>()>& build)
{
    auto mesh = build();
    CollapseRules rules{CollapseOptions{}};
    Rank(*mesh, rules);
    LoggedRun run;
    testing::internal::CaptureStdout();
    while (SimplifyStep(*mesh)) run.errorReached.push_back(rules.errorReached());
    testing::internal::GetCapturedStdout();
    run.records = RecordsOf(*mesh);
    return run;
}

struct NamedMesh
{
    const char* name;
    std::function<std::unique_ptr<Mesh>()> build;
};

std::vector<NamedMesh> SmallMeshes()
{
    std::vector<NamedMesh> meshes = {
        {"open grid", [] { return OpenGrid(8); }},
        {"bunny", [] { return LoadModelFile(BundledMesh("bunny.m")); }},
    };
    if (HaveSharedMesh("cow.m"))
        meshes.push_back({"cow", [] { return LoadModelFile(SharedMesh("cow.m")); }});
    return meshes;
}

TEST(CollapseRulesTest, AccumulatedCostsSumThePlanesOfEveryMergedFace)
{
    for (const NamedMesh& sample : SmallMeshes())
    {
        SCOPED_TRACE(sample.name);
        auto mesh = sample.build();
        PlanesOfOriginalFaces reference(*mesh);
        CollapseRules rules(Accumulating());
        Rank(*mesh, rules);
        const auto target = static_cast<unsigned int>(mesh->faces.size() / 4);
        const std::size_t checkEvery = SanitizedBuild ? 200 : 50;
        const auto step = [&mesh]
        {
            testing::internal::CaptureStdout();
            const bool collapsed = SimplifyStep(*mesh);
            testing::internal::GetCapturedStdout();
            return collapsed;
        };
        for (std::size_t steps = 1; mesh->faces.size() > target && step(); ++steps)
        {
            reference.collapse(mesh->splits.back()->removedId, mesh->splits.back()->keptId);
            if (steps % checkEvery != 0)
                continue;
            std::size_t wrong = 0;
            for (const CostEntry& entry : mesh->costQueue.ordered())
            {
                const Edge* edge = mesh->FindEdge(entry.v0, entry.v1);
                const double expected = reference.cost(*edge);
                wrong += std::fabs(entry.cost - expected) > 1e-4 * expected + 1e-9;
            }
            EXPECT_EQ(wrong, 0u) << "after step " << steps;
            EXPECT_EQ(QueueFollowsTheRules(*mesh, rules), "") << "after step " << steps;
        }
        EXPECT_LE(mesh->faces.size(), target);
    }
}

TEST(CollapseRulesTest, RulesWithoutOptionsMakeThePlainCollapses)
{
    for (const NamedMesh& sample : SmallMeshes())
    {
        SCOPED_TRACE(sample.name);
        auto plain = sample.build();
        plain->initializeEdgeCosts();
        testing::internal::CaptureStdout();
        Shrink(*plain, 1);
        const std::string plainOutput = testing::internal::GetCapturedStdout();

        auto mesh = sample.build();
        CollapseRules rules{CollapseOptions{}};
        Rank(*mesh, rules);
        testing::internal::CaptureStdout();
        Shrink(*mesh, 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), plainOutput);
        EXPECT_EQ(RecordsOf(*mesh), RecordsOf(*plain));
        EXPECT_EQ(rules.stopReason(*mesh, 1), StopReason::NoCollapseLeft);
    }
}

// Under an error limit the shrink makes the plain collapses up to the first one whose error
// exceeds it, stops there with its message, and says why.
TEST(CollapseRulesTest, ErrorLimitStopsBeforeTheFirstCollapseAboveIt)
{
    for (const NamedMesh& sample : SmallMeshes())
    {
        SCOPED_TRACE(sample.name);
        const LoggedRun plain = LogPlainRun(sample.build);
        ASSERT_GT(plain.errorReached.size(), 10u);
        const float limit = plain.errorReached[plain.errorReached.size() / 2];
        ASSERT_GT(limit, 0.0f);
        std::size_t expectedSteps = 0;
        while (plain.errorReached[expectedSteps] <= limit) ++expectedSteps;

        auto mesh = sample.build();
        CollapseOptions options;
        options.maxError = limit;
        CollapseRules rules(options);
        Rank(*mesh, rules);
        testing::internal::CaptureStdout();
        Shrink(*mesh, 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error limit reached.\nShunk mesh to " +
                                                              std::to_string(mesh->faces.size()) +
                                                              " faces; no more can be done.\n");
        const std::vector<Record> records = RecordsOf(*mesh);
        ASSERT_EQ(records.size(), expectedSteps);
        EXPECT_TRUE(std::equal(records.begin(), records.end(), plain.records.begin()));
        EXPECT_EQ(rules.errorReached(), plain.errorReached[expectedSteps - 1]);
        EXPECT_LE(rules.errorReached(), limit);
        EXPECT_GT(CollapseError(mesh->costQueue.front().cost), limit);
        EXPECT_EQ(rules.stopReason(*mesh, 1), StopReason::ErrorLimit);
        // A target reached before the limit is reported as such.
        EXPECT_EQ(rules.stopReason(*mesh, static_cast<unsigned int>(mesh->faces.size())),
                  StopReason::TargetReached);
    }
}

// The faces of the mesh that pass the test, with their vertices, as a mesh of their own.
std::unique_ptr<Mesh> PartOf(const Mesh& whole, const std::function<bool(const Face&)>& keep)
{
    auto half = std::make_unique<Mesh>();
    std::vector<const Face*> kept;
    std::set<const Vertex*> used;
    for (const Face* f : whole.faces)
    {
        if (keep(*f))
        {
            kept.push_back(f);
            used.insert(std::begin(f->vertices), std::end(f->vertices));
        }
    }
    for (const Vertex* v : whole.vertices)
    {
        if (used.count(v))
            half->AddVertex(v->position.x, v->position.y, v->position.z, v->id);
    }
    for (const Face* f : kept)
        half->AddFace(f->vertices[0]->id, f->vertices[1]->id, f->vertices[2]->id);
    return half;
}

std::unique_ptr<Mesh> CopyOf(const Mesh& mesh)
{
    return PartOf(mesh, [](const Face&) { return true; });
}

// The side x < 0 of the mesh: the faces whose centroid lies there. Cut like this, the closed
// samples get a long border.
std::unique_ptr<Mesh> HalfOf(const Mesh& whole)
{
    return PartOf(whole,
                  [](const Face& f)
                  {
                      return f.vertices[0]->position.x + f.vertices[1]->position.x +
                                 f.vertices[2]->position.x <
                             0.0f;
                  });
}

// A cone of many spokes, cut 1-to-4 once: its apex is an inner vertex of high degree, or a
// border vertex of high degree when the cone is slit open along one face. Kept borders stay as
// they are, and the border verdicts kept for vertices of high degree agree with a walk over
// their edges, as rules of their own make it, after every step.
TEST(CollapseRulesTest, KeepBordersAtVerticesOfHighDegree)
{
    constexpr int Spokes = 48;
    for (const bool slit : {false, true})
    {
        SCOPED_TRACE(slit ? "slit cone" : "cone");
        const auto cone = PartOf(
            *DoubleCone(Spokes), [slit](const Face& f)
            { return f.vertices[2]->position.z > 0.0f && !(slit && f.vertices[0]->id == 1); });
        auto mesh = Subdivided(*cone, 1);
        const Border border = BorderOf(*mesh);
        ASSERT_FALSE(border.edges.empty());
        CollapseRules rules(KeepBorders());
        Rank(*mesh, rules);
        std::size_t steps = 0;
        std::size_t largestDegree = 0;
        for (;;)
        {
            testing::internal::CaptureStdout();
            const bool collapsed = SimplifyStep(*mesh);
            testing::internal::GetCapturedStdout();
            if (!collapsed)
                break;
            ++steps;
            const CollapseRules walking(KeepBorders());
            std::size_t disagreeing = 0;
            for (Edge* edge : mesh->edges)
            {
                const float cost = rules.edgeCost(*edge);
                disagreeing += std::bit_cast<std::uint32_t>(cost) !=
                               std::bit_cast<std::uint32_t>(walking.edgeCost(*edge));
                largestDegree = std::max(largestDegree, edge->v1->edges.size());
            }
            ASSERT_EQ(disagreeing, 0u) << "after step " << steps;
        }
        EXPECT_GT(steps, 20u);
        EXPECT_GE(largestDegree, static_cast<std::size_t>(Spokes - 1));
        EXPECT_EQ(BorderOf(*mesh), border);
        EXPECT_EQ(CheckMesh(*mesh), "");
        EXPECT_EQ(QueueFollowsTheRules(*mesh, rules), "");
    }
}

// The sample meshes, whole and cut in half, reduced to 40 % with both options: no face turns
// by more than 90 degrees at any step, the invariants and the queue against the rules hold
// throughout (checked every few steps, as a whole-mesh check after every step would take
// minutes; a violation stays in the mesh once made) and the border stays where it was.
struct SampleShrink
{
    const char* file;
    bool half;
    std::size_t checkEvery;
    std::size_t sanitizedCheckEvery;
};

void PrintTo(const SampleShrink& sample, std::ostream* out)
{
    *out << sample.file << (sample.half ? " (half)" : "");
}

class CollapseRulesSampleTest : public testing::TestWithParam<SampleShrink>
{
};

TEST_P(CollapseRulesSampleTest, KeepsBordersAndRefusesFlips)
{
    const SampleShrink& sample = GetParam();
    const std::string file = sample.file;
    if (!HaveSampleMesh(file))
        GTEST_SKIP() << "../shared/meshes is absent";
    auto mesh = LoadModelFile(SampleMesh(file));
    if (sample.half)
        mesh = HalfOf(*mesh);
    const Border border = BorderOf(*mesh);
    ASSERT_EQ(border.edges.empty(), !sample.half);
    for (const bool accumulate : {false, true})
    {
        SCOPED_TRACE(accumulate ? "accumulating quadrics" : "plain quadrics");
        auto shrunk = CopyOf(*mesh);
        CollapseRules rules(accumulate ? Accumulating(Both()) : Both());
        Rank(*shrunk, rules);
        const auto target = static_cast<unsigned int>(shrunk->faces.size() * 2 / 5);
        const ShrinkRun run =
            ShrinkChecked(*shrunk, target, &rules, 90.0,
                          SanitizedBuild ? sample.sanitizedCheckEvery : sample.checkEvery);
        EXPECT_LE(shrunk->faces.size(), target);
        EXPECT_GE(shrunk->faces.size() + 1, target);
        EXPECT_EQ(run.stepsThatTurned, 0u);
        EXPECT_EQ(BorderOf(*shrunk), border);
        EXPECT_EQ(rules.stopReason(*shrunk, target), StopReason::TargetReached);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, CollapseRulesSampleTest,
    testing::Values(SampleShrink{"bunny.m", false, 5, 10}, SampleShrink{"bunny.m", true, 5, 10},
                    SampleShrink{"cow.m", false, 10, 20}, SampleShrink{"elephant.m", false, 10, 20},
                    SampleShrink{"elephant.m", true, 5, 10},
                    SampleShrink{"fandisk.m", false, 25, 50}),
    [](const testing::TestParamInfo<SampleShrink>& sample)
    {
        const std::string file = sample.param.file;
        return file.substr(0, file.find('.')) + (sample.param.half ? "_half" : "");
    });

// A progressive mesh made under the options replays like any other: split back in memory it
// is the original bit for bit; saved, read and split back (with the plain upkeep) it is the
// original to the file's six decimals; loaded as the viewer loads it (in a frame of its own)
// and split back, it has the original's faces.
TEST(CollapseRulesTest, ProgressiveMeshReplaysToTheOriginal)
{
    std::vector<NamedMesh> meshes = SmallMeshes();
    if (HaveSharedMesh("elephant.m"))
        meshes.push_back({"elephant", [] { return LoadModelFile(SharedMesh("elephant.m")); }});
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path().empty());
    for (const auto& [sample, options] :
         [&meshes]
         {
             std::vector<std::pair<NamedMesh, CollapseOptions>> runs;
             for (const NamedMesh& sample : meshes)
             {
                 runs.emplace_back(sample, Both());
                 runs.emplace_back(sample, Accumulating(Both()));
             }
             return runs;
         }())
    {
        SCOPED_TRACE(std::string(sample.name) +
                     (options.accumulateQuadrics ? ", accumulating quadrics" : ""));
        auto mesh = sample.build();
        const MeshSnapshot original = TakeSnapshot(*mesh);
        CollapseRules rules(options);
        Rank(*mesh, rules);
        testing::internal::CaptureStdout();
        Shrink(*mesh, static_cast<unsigned int>(mesh->faces.size() / 4));
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(mesh->splits.empty());

        const std::string saved = scratch.file(std::string(sample.name) + ".pm");
        WriteProgressiveMesh(*mesh, saved);
        auto loaded = ReadMeshFile(saved);
        loaded->initializeEdgeCosts();
        while (SplitVertex(*loaded))
        {
        }
        EXPECT_EQ(CheckMesh(*loaded), "");
        EXPECT_EQ(MeshDifference(original, TakeSnapshot(*loaded), {1e-6, 1e-6}), "");

        auto viewed = LoadModelFile(saved);
        viewed->initializeEdgeCosts();
        while (SplitVertex(*viewed))
        {
        }
        EXPECT_EQ(CheckMesh(*viewed), "");
        // The viewer normalises the positions once more: only the topology compares.
        EXPECT_EQ(MeshDifference(original, TakeSnapshot(*viewed),
                                 {std::numeric_limits<double>::infinity()}),
                  "");

        while (SplitVertex(*mesh))
        {
        }
        EXPECT_EQ(CheckMesh(*mesh), "");
        EXPECT_EQ(CheckCostQueue(*mesh), "");
        EXPECT_EQ(MeshDifference(original, TakeSnapshot(*mesh)), "");
    }
}

}  // namespace
