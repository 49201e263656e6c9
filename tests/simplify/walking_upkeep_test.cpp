// The cost queue's upkeep finds the entries and edges around a collapse through indices. This
// checks it against the plain form of the same rules, which walks the whole queue and all edges
// on every collapse: both must make the same collapses, bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "degenerate_meshes.h"
#include "mesh/mesh.h"
#include "simplify/check_cost_queue.h"
#include "simplify/quadric.h"
#include "simplify/simplify_step.h"
#include "support/build_kind.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace
{

// The simplification step over a queue of its own whose upkeep walks everything: the queue on
// invalidation, the mesh's edges list on recomputation. Its queue is an ordered multiset by cost
// alone; an entry also keeps the ids of its vertices (which never change) to spare the walk a
// visit to each vertex.
class WalkingUpkeep
{
public:
    explicit WalkingUpkeep(Mesh& mesh) : mesh_(mesh) {}

    void initialize()
    {
        for (Edge* edge : mesh_.edges) queueIfCheap(edge);
    }

    std::size_t size() const { return queue_.size(); }

    bool step()
    {
        if (mesh_.fullyOptimized)
            return say("WARN: Mesh already optimized!\n");
        if (queue_.size() <= 3)
            return say("ERROR: Cannot shrink mesh past a single triangle.\n");
        CostEntry entry{};
        Edge* edge = nullptr;
        for (;;)
        {
            entry = queue_.begin()->entry;
            queue_.erase(queue_.begin());
            edge = mesh_.FindEdge(entry.v0, entry.v1);
            if (edge == nullptr)
            {
                std::printf("ERROR: Cannot find edge for vertices [%d, %d]\n", entry.v0->id,
                            entry.v1->id);
                return say("");
            }
            if (!edge->v0->quadricValid || !edge->v1->quadricValid)
                return say("ERROR: Edge does not have valid optimal vertex position calculated!\n");
            if (queue_.size() <= 3)
            {
                mesh_.fullyOptimized = true;
                return say("Mesh fully optimized!\n");
            }
            if (mesh_.CanCollapseEdge(edge))
                break;
        }
        AffectedIds ids;
        invalidate(edge, ids);
        ids.erase(entry.v0->id);
        const Vec3 newPosition = edge->optimalPosition;
        RecordCollapse(mesh_, *edge);
        const bool collapsed = mesh_.CollapseEdge(edge, newPosition);
        recompute(ids);
        if (!collapsed)
            return say("ERROR: CollapseEdge returned false!!\n");
        return true;
    }

private:
    static bool say(const char* message)
    {
        std::printf("%s", message);
        std::fflush(stdout);
        return false;
    }

    static bool named(const std::vector<int>& ids, int id)
    {
        return std::binary_search(ids.begin(), ids.end(), id);
    }

    void queueIfCheap(Edge* edge)
    {
        const float cost = edge->computeEdgeCost();
        if (cost < TopologyPenalty)
            queue_.insert({{cost, edge->v0, edge->v1}, edge->v0->id, edge->v1->id});
    }

    void invalidate(Edge* edge, AffectedIds& ids)
    {
        for (const Vertex* end : {edge->v0, edge->v1})
        {
            for (Edge* e : end->edges)
            {
                e->v0->quadricValid = false;
                e->v1->quadricValid = false;
                ids.insert(e->v0->id);
                ids.insert(e->v1->id);
            }
        }
        const std::vector<int> sorted(ids.begin(), ids.end());
        std::erase_if(queue_, [&sorted](const Queued& q)
                      { return named(sorted, q.v0Id) || named(sorted, q.v1Id); });
    }

    void recompute(const AffectedIds& ids)
    {
        const std::vector<int> sorted(ids.begin(), ids.end());
        for (Edge* edge : mesh_.edges)
        {
            if (named(sorted, edge->v0->id) || named(sorted, edge->v1->id))
                queueIfCheap(edge);
        }
    }

    struct Queued
    {
        CostEntry entry;
        int v0Id;
        int v1Id;
    };

    struct ByCost
    {
        bool operator()(const Queued& a, const Queued& b) const
        {
            return a.entry.cost < b.entry.cost;
        }
    };

    Mesh& mesh_;
    std::multiset<Queued, ByCost> queue_;
};

std::string Bits(const Vec3& p)
{
    return std::to_string(std::bit_cast<std::uint32_t>(p.x)) + "," +
           std::to_string(std::bit_cast<std::uint32_t>(p.y)) + "," +
           std::to_string(std::bit_cast<std::uint32_t>(p.z));
}

std::string Describe(const VSplit& split)
{
    std::string text = std::to_string(split.removedId) + "->" + std::to_string(split.keptId) +
                       " left " + std::to_string(split.leftId) + " right " +
                       std::to_string(split.rightId) + " from " + Bits(split.removedPosition) +
                       " and " + Bits(split.keptPosition) + " ring";
    for (const RingElement& element : split.ring)
    {
        text += " {";
        for (int id : element) text += std::to_string(id) + ",";
        text += "}";
    }
    return text;
}

std::string DescribeMesh(const Mesh& mesh)
{
    std::ostringstream text;
    for (const Vertex* v : mesh.vertices) text << 'v' << v->id << '@' << Bits(v->position) << ' ';
    for (const Face* f : mesh.faces)
        text << 'f' << f->vertices[0]->id << ',' << f->vertices[1]->id << ',' << f->vertices[2]->id
             << ' ';
    return text.str();
}

// What one shrink as far as it goes printed and did, step by step.
struct Run
{
    std::string said;
    std::vector<bool> results;
    std::vector<std::size_t> queueSizes;
    std::string firstQueueViolation;
};

// Shrinks the mesh to one face or until a step fails, with standard output captured.
Run Shrink(Mesh& mesh, const std::function<void()>& initialize, const std::function<bool()>& step,
           const std::function<std::size_t()>& queueSize, const std::function<std::string()>& check,
           std::size_t checkEvery)
{
    Run run;
    testing::internal::CaptureStdout();
    initialize();
    run.queueSizes.push_back(queueSize());
    while (mesh.faces.size() > 1)
    {
        run.results.push_back(step());
        run.queueSizes.push_back(queueSize());
        if (run.firstQueueViolation.empty() && run.results.size() % checkEvery == 0)
            run.firstQueueViolation = check();
        if (!run.results.back())
            break;
    }
    if (run.firstQueueViolation.empty())
        run.firstQueueViolation = check();
    run.said = testing::internal::GetCapturedStdout();
    return run;
}

// Shrinks two copies as far as they go, one with the mesh's own upkeep and one with the walking
// one: they must print the same, take the same steps, keep queues of the same size, record the
// same splits and end as the same mesh.
void ExpectSameShrinks(const std::function<std::unique_ptr<Mesh>()>& build, std::size_t checkEvery)
{
    auto indexed = build();
    const Run own = Shrink(
        *indexed, [&] { indexed->initializeEdgeCosts(); }, [&] { return SimplifyStep(*indexed); },
        [&] { return indexed->costQueue.size(); }, [&] { return CheckCostQueue(*indexed); },
        checkEvery);
    auto walked = build();
    WalkingUpkeep walking(*walked);
    const Run plain = Shrink(
        *walked, [&] { walking.initialize(); }, [&] { return walking.step(); },
        [&] { return walking.size(); }, [] { return std::string(); }, checkEvery);

    EXPECT_EQ(own.firstQueueViolation, "");
    EXPECT_EQ(own.said, plain.said);
    EXPECT_EQ(own.results, plain.results);
    EXPECT_EQ(own.queueSizes, plain.queueSizes);
    ASSERT_EQ(indexed->splits.size(), walked->splits.size());
    auto split = walked->splits.begin();
    std::size_t n = 0;
    for (const VSplit* record : indexed->splits)
    {
        ASSERT_EQ(Describe(*record), Describe(**split)) << "split " << n;
        ++split;
        ++n;
    }
    EXPECT_EQ(DescribeMesh(*indexed), DescribeMesh(*walked));
}

TEST(WalkingUpkeepTest, SameCollapsesOnTheFixtures)
{
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<Mesh>()>>> cases = {
        {"tetrahedron", Tetrahedron},
        {"octahedron", Octahedron},
        {"open grid", [] { return OpenGrid(10); }},
    };
    for (const auto& [name, build] : cases)
    {
        SCOPED_TRACE(name);
        ExpectSameShrinks(build, 1);
    }
}

TEST(WalkingUpkeepTest, SameCollapsesOnDegenerateMeshes)
{
    for (unsigned seed = 0; seed < 100; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSameShrinks([seed] { return DegenerateMesh(seed); }, 1);
    }
}

TEST(WalkingUpkeepTest, SameCollapsesOnTheBundledBunny)
{
    ExpectSameShrinks([] { return LoadModelFile(BundledMesh("bunny.m")); }, 500);
}

class WalkingUpkeepSampleTest : public testing::TestWithParam<const char*>
{
};

// The walking upkeep is quadratic in the mesh size; under the sanitizers these three would take
// most of a minute, and what they check is not memory safety but the choice of every collapse,
// which the optimised build checks.
TEST_P(WalkingUpkeepSampleTest, SameCollapses)
{
    const std::string name = std::string(GetParam()) + ".m";
    if (!HaveSharedMesh(name))
        GTEST_SKIP() << "../shared/meshes/" << name << " is absent";
    if (SanitizedBuild)
        GTEST_SKIP() << "compared in the optimised build only";
    const std::string path = SharedMesh(name);
    ExpectSameShrinks([&path] { return LoadModelFile(path); }, 500);
}

INSTANTIATE_TEST_SUITE_P(SharedMeshes, WalkingUpkeepSampleTest,
                         testing::Values("cow", "elephant", "fandisk"),
                         [](const testing::TestParamInfo<const char*>& param)
                         { return std::string(param.param); });

}  // namespace
