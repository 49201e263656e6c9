// The cost queue's upkeep finds the entries and edges around a collapse through indices. This
// checks it against the plain form of the same rules, which walks the whole queue and all edges
// on every collapse: both must make the same collapses, bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "generators/generated_meshes.h"
#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "simplify/check_cost_queue.h"
#include "simplify/quadric.h"
#include "simplify/simplify_step.h"
#include "support/build_kind.h"
#include "support/degenerate_meshes.h"
#include "support/fixtures.h"
#include "support/mesh_snapshot.h"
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

    bool split()
    {
        Vertex* removed = nullptr;
        Vertex* kept = nullptr;
        if (!RestoreLastCollapse(mesh_, removed, kept))
            return false;
        AffectedIds ids;
        if (Edge* edge = mesh_.FindEdge(removed, kept))
            invalidate(edge, ids);
        else
            invalidateAround(removed, kept, ids);
        recompute(ids);
        mesh_.fullyOptimized = false;
        return true;
    }

    // The queued entries in queue order.
    std::vector<CostEntry> ordered() const
    {
        std::vector<CostEntry> entries;
        for (const Queued& q : queue_) entries.push_back(q.entry);
        return entries;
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

    void invalidate(Edge* edge, AffectedIds& ids) { invalidateAround(edge->v0, edge->v1, ids); }

    // The ids of both ends and of every vertex sharing an edge with either, their quadrics
    // cleared and their entries taken off the queue.
    void invalidateAround(const Vertex* a, const Vertex* b, AffectedIds& ids)
    {
        ids.insert(a->id);
        ids.insert(b->id);
        for (const Vertex* end : {a, b})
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
        ASSERT_EQ(DescribeSplit(*record), DescribeSplit(**split)) << "split " << n;
        ++split;
        ++n;
    }
    EXPECT_EQ(DescribeRecords(*indexed), DescribeRecords(*walked));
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

struct Sample
{
    const char* file;
    bool inSanitizedBuild;
};

void PrintTo(const Sample& sample, std::ostream* out)
{
    *out << sample.file;
}

class WalkingUpkeepSampleTest : public testing::TestWithParam<Sample>
{
};

// The walking upkeep is quadratic in the mesh size; under the sanitizers the three shared
// samples would take most of a minute, and what they check is not memory safety but the choice
// of every collapse, which the optimised build checks. The bundled bunny runs in both.
TEST_P(WalkingUpkeepSampleTest, SameCollapses)
{
    const std::string file = GetParam().file;
    if (!HaveSampleMesh(file))
        GTEST_SKIP() << "sample mesh " << file << " is absent";
    if (SanitizedBuild && !GetParam().inSanitizedBuild)
        GTEST_SKIP() << "compared in the optimised build only";
    const std::string path = SampleMesh(file);
    ExpectSameShrinks([&path] { return LoadModelFile(path); }, 500);
}

INSTANTIATE_TEST_SUITE_P(Samples, WalkingUpkeepSampleTest,
                         testing::Values(Sample{"bunny.m", true}, Sample{"cow.m", false},
                                         Sample{"elephant.m", false}, Sample{"fandisk.m", false}),
                         [](const testing::TestParamInfo<Sample>& sample)
                         {
                             const std::string file = sample.param.file;
                             return file.substr(0, file.find('.'));
                         });

}  // namespace

namespace
{

// Everything observable of a mesh and its queue, as words that compare exactly: the queue in
// order (cost bits and end ids), the vertices, edges and faces in list order, the counters and
// every split record.
std::vector<std::int64_t> State(const Mesh& mesh, const std::vector<CostEntry>& queue)
{
    std::vector<std::int64_t> words;
    const auto bits = [&words](const Vec3& p)
    {
        for (float f : {p.x, p.y, p.z}) words.push_back(std::bit_cast<std::uint32_t>(f));
    };
    words.push_back(static_cast<std::int64_t>(queue.size()));
    for (const CostEntry& entry : queue)
    {
        words.push_back(std::bit_cast<std::uint32_t>(entry.cost));
        words.push_back(entry.v0->id);
        words.push_back(entry.v1->id);
    }
    words.push_back(mesh.vertexCount);
    words.push_back(mesh.fullyOptimized);
    for (const Vertex* v : mesh.vertices)
    {
        words.push_back(v->id);
        words.push_back(v->quadricValid);
        bits(v->position);
    }
    for (const Edge* e : mesh.edges)
    {
        words.push_back(e->v0->id);
        words.push_back(e->v1->id);
        words.push_back(e->faceCount);
    }
    for (const Face* f : mesh.faces)
    {
        for (const Vertex* corner : f->vertices) words.push_back(corner->id);
    }
    for (const VSplit* split : mesh.splits)
    {
        bits(split->removedPosition);
        bits(split->keptPosition);
        words.insert(words.end(), {split->removedId, split->keptId, split->leftId, split->rightId});
        for (const RingElement& element : split->ring)
        {
            words.push_back(-static_cast<std::int64_t>(element.size()));
            words.insert(words.end(), element.begin(), element.end());
        }
    }
    return words;
}

enum class Operation
{
    Step,
    Split,
    Shrink,
};

// A mesh worked by the program's own upkeep beside a twin worked by the walking one. Each
// operation runs on both; they must return the same and leave the same state, and print the
// same: what each prints is told apart in the captured output by a marker byte after it.
class Twins
{
public:
    static constexpr char OwnMarker = '\x01';
    static constexpr char WalkedMarker = '\x02';

    // A spoil, when given, changes both meshes the same way after the ranking, behind the
    // upkeep's back.
    Twins(const std::function<std::unique_ptr<Mesh>()>& build,
          const std::function<void(Mesh&)>& spoil)
        : own_(build()), walked_(build()), walking_(*walked_), spoilt_(spoil != nullptr)
    {
        own_->initializeEdgeCosts();
        walking_.initialize();
        if (spoilt_)
        {
            spoil(*own_);
            spoil(*walked_);
        }
    }

    std::size_t faces() const { return own_->faces.size(); }
    std::size_t splits() const { return own_->splits.size(); }

    // Runs the operation on both; the first difference but for the printing, or "".
    std::string run(Operation operation, unsigned int target)
    {
        const bool ownResult = apply(
            operation, target, *own_, [this] { return SimplifyStep(*own_); },
            [this] { return SplitVertex(*own_); });
        std::printf("%c", OwnMarker);
        const bool walkedResult = apply(
            operation, target, *walked_, [this] { return walking_.step(); },
            [this] { return walking_.split(); });
        std::printf("%c", WalkedMarker);
        std::fflush(stdout);
        if (ownResult != walkedResult)
            return "returned " + std::to_string(ownResult);
        if (State(*own_, own_->costQueue.ordered()) != State(*walked_, walking_.ordered()))
            return "queue, mesh or records differ";
        const std::string meshProblem = CheckMesh(*own_);
        if (!meshProblem.empty())
            return meshProblem;
        // A spoilt queue may hold entries naming edges that are gone or turned round, until the
        // upkeep comes by their ids: only the queue's own structure must hold.
        if (spoilt_)
        {
            const std::string structure = own_->costQueue.checkStructure();
            return structure.empty() ? own_->costQueue.checkReachable(own_->vertexIndex)
                                     : structure;
        }
        return CheckCostQueue(*own_);
    }

    // The number of the first operation whose two runs printed differently, with both texts, in
    // what was captured over all operations; "" when they all printed the same.
    static std::string firstPrintingDifference(const std::string& captured)
    {
        std::size_t start = 0;
        for (int n = 0; start < captured.size(); ++n)
        {
            const std::size_t own = captured.find(OwnMarker, start);
            const std::size_t walked = captured.find(WalkedMarker, own);
            if (own == std::string::npos || walked == std::string::npos)
                return "unmarked output";
            const std::string ownSaid = captured.substr(start, own - start);
            const std::string walkedSaid = captured.substr(own + 1, walked - own - 1);
            if (ownSaid != walkedSaid)
                return "operation " + std::to_string(n) + " printed \"" + ownSaid +
                       "\" where the walking upkeep printed \"" + walkedSaid + "\"";
            start = walked + 1;
        }
        return "";
    }

private:
    // Shrink reports through its message, so its result is whether it reached the target.
    static bool apply(Operation operation, unsigned int target, const Mesh& mesh,
                      const std::function<bool()>& step, const std::function<bool()>& split)
    {
        switch (operation)
        {
            case Operation::Step:
                return step();
            case Operation::Split:
                return split();
            case Operation::Shrink:
                break;
        }
        bool ok = true;
        while (ok && mesh.faces.size() > target) ok = step();
        std::printf(ok ? "Successfully shrunk mesh to %d faces!\n"
                       : "Shunk mesh to %d faces; no more can be done.\n",
                    static_cast<int>(mesh.faces.size()));
        return ok;
    }

    std::unique_ptr<Mesh> own_;
    std::unique_ptr<Mesh> walked_;
    WalkingUpkeep walking_;
    bool spoilt_;
};

// Runs operations at random, mostly single steps and splits, now and then a shrink: with
// deepShrinks to a face count between a quarter of the current one and all of it, or as far as
// it goes; without, by a percent at most. Then splits every record back. Returns the first
// difference, with the operation that showed it.
std::string RunRandomOperations(const std::function<std::unique_ptr<Mesh>()>& build, unsigned seed,
                                int operations, bool deepShrinks,
                                const std::function<void(Mesh&)>& spoil = nullptr)
{
    std::mt19937 random(seed);
    testing::internal::CaptureStdout();
    std::string difference;
    {
        Twins twins(build, spoil);
        for (int n = 0; n < operations && difference.empty(); ++n)
        {
            const unsigned draw = random() % 20;
            Operation operation = Operation::Step;
            unsigned int target = 0;
            if (draw >= 11 && draw < 18)
                operation = Operation::Split;
            else if (draw >= 18)
            {
                operation = Operation::Shrink;
                const auto faces = static_cast<unsigned int>(twins.faces());
                const unsigned int least = deepShrinks ? faces / 4 : faces - faces / 128;
                target = deepShrinks && draw == 19 ? 1 : least + random() % (faces - least + 1);
            }
            difference = twins.run(operation, target);
            if (!difference.empty())
                difference = "operation " + std::to_string(n) + ": " + difference;
        }
        while (difference.empty() && twins.splits() > 0)
        {
            difference = twins.run(Operation::Split, 0);
            if (!difference.empty())
                difference = "final split: " + difference;
        }
    }
    const std::string printing =
        Twins::firstPrintingDifference(testing::internal::GetCapturedStdout());
    return difference.empty() ? printing : difference;
}

struct RandomCase
{
    const char* name;
    // The mesh for one seed: its size and shape may depend on the seed.
    std::function<std::unique_ptr<Mesh>(unsigned seed)> build;
    unsigned seeds;
    int operations;
};

void PrintTo(const RandomCase& c, std::ostream* out)
{
    *out << c.name;
}

class RandomOperationsTest : public testing::TestWithParam<RandomCase>
{
};

TEST_P(RandomOperationsTest, SameAsTheWalkingUpkeep)
{
    const RandomCase& c = GetParam();
    for (unsigned seed = 0; seed < c.seeds; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto build = [&c, seed] { return c.build(seed); };
        ASSERT_EQ(RunRandomOperations(build, seed, c.operations, true), "");
    }
}

// Shapes with many exactly equal costs (the folded grid, the subdivisions with their coplanar
// patches), vertices of high degree (the cones), spoilt input, and ids that are sparse, negative
// or at the ends of the int range. Together well over 10^5 operations.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RandomOperationsTest,
    testing::Values(
        RandomCase{"FoldedGrid", [](unsigned seed) { return FoldedGrid(4 + seed % 7); }, 40, 600},
        RandomCase{"SubdividedOctahedron",
                   [](unsigned seed) { return Subdivided(*Octahedron(), 1 + seed % 2); }, 30, 600},
        RandomCase{"SubdividedTetrahedron",
                   [](unsigned seed) { return Subdivided(*Tetrahedron(), 1 + seed % 3); }, 20, 600},
        RandomCase{"SubdividedGrid",
                   [](unsigned seed) { return Subdivided(*OpenGrid(2 + seed % 3), 1); }, 30, 600},
        RandomCase{"DoubleCone", [](unsigned seed) { return DoubleCone(8 + 5 * (seed % 12)); }, 40,
                   600},
        RandomCase{"Degenerate", [](unsigned seed) { return DegenerateMesh(seed); }, 60, 300},
        RandomCase{"SparseIds",
                   [](unsigned seed)
                   {
                       switch (seed % 3)
                       {
                           case 0:
                               return Strip(30, 0, 4, 1000000000);
                           case 1:
                               return Strip(30, INT_MIN, 1, -1000);
                           default:
                               return Strip(30, INT_MAX, -7, INT_MIN + 5);
                       }
                   },
                   30, 400}),
    [](const testing::TestParamInfo<RandomCase>& c) { return std::string(c.param.name); });

// Faces removed and edges turned round after the ranking, as a vertex split that does not fit
// its mesh does: the entries of the edges destroyed or re-keyed stay queued, naming the ends they
// were queued with, until the upkeep takes them by those ids, or a step pops one and finds no
// edge or another one.
TEST(RandomOperationsTest, SameAsTheWalkingUpkeepAfterEdgesChangeUnderQueuedEntries)
{
    const auto spoil = [](unsigned seed)
    {
        return [seed](Mesh& mesh)
        {
            std::vector<Face*> faces(mesh.faces.begin(), mesh.faces.end());
            for (std::size_t n = seed % 5; n < faces.size(); n += 5) RemoveFace(mesh, faces[n]);
            std::size_t n = 0;
            for (Edge* edge : mesh.edges)
            {
                if (n++ % 7 == seed % 7)
                    mesh.RekeyEdge(edge, edge->v1, edge->v0);
            }
        };
    };
    for (unsigned seed = 0; seed < 20; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto build = [seed]
        { return seed % 2 == 0 ? Subdivided(*OpenGrid(2 + seed % 3), 1) : DegenerateMesh(seed); };
        ASSERT_EQ(RunRandomOperations(build, seed, 300, true, spoil(seed)), "");
    }
}

// The samples, shorter: the walking upkeep is linear in the mesh per operation.
TEST(RandomOperationsTest, SameAsTheWalkingUpkeepOnTheBundledBunny)
{
    const auto build = [] { return LoadModelFile(BundledMesh("bunny.m")); };
    EXPECT_EQ(RunRandomOperations(build, 1, SanitizedBuild ? 60 : 200, false), "");
}

struct SampleRun
{
    const char* name;
    int operations;
};

void PrintTo(const SampleRun& run, std::ostream* out)
{
    *out << run.name;
}

class RandomOperationsSampleTest : public testing::TestWithParam<SampleRun>
{
};

TEST_P(RandomOperationsSampleTest, SameAsTheWalkingUpkeep)
{
    const std::string name = std::string(GetParam().name) + ".m";
    if (!HaveSharedMesh(name))
        GTEST_SKIP() << "../shared/meshes/" << name << " is absent";
    if (SanitizedBuild)
        GTEST_SKIP() << "compared in the optimised build only";
    const std::string path = SharedMesh(name);
    EXPECT_EQ(RunRandomOperations([&path] { return LoadModelFile(path); }, 2, GetParam().operations,
                                  false),
              "");
}

INSTANTIATE_TEST_SUITE_P(SharedMeshes, RandomOperationsSampleTest,
                         testing::Values(SampleRun{"cow", 120}, SampleRun{"elephant", 120},
                                         SampleRun{"fandisk", 100}),
                         [](const testing::TestParamInfo<SampleRun>& param)
                         { return std::string(param.param.name); });

}  // namespace
