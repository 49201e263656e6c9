// The pipeline engine on meshes one can draw and on the samples: the checker after every
// collapse, the progressive mesh back to the input, the viewer's reader and vertex split
// replaying its records, and golden checksums of its files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "decimate/check.h"
#include "decimate/decimate.h"
#include "decimate/pm_text.h"
#include "decimate/progressive.h"
#include "generators/generated_meshes.h"
#include "generators/triangle_soup.h"
#include "io/load_indexed.h"
#include "io/mesh_reader.h"
#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "support/fixtures.h"
#include "support/mesh_snapshot.h"
#include "support/paths.h"
#include "support/scratch_directory.h"

namespace
{

// The mesh's vertices in list order with their ids, and its faces.
IndexedMesh IndexedOf(const Mesh& mesh)
{
    IndexedMesh indexed;
    std::map<const Vertex*, std::uint32_t> number;
    for (const Vertex* v : mesh.vertices)
    {
        number[v] = static_cast<std::uint32_t>(indexed.positions.size());
        indexed.positions.push_back(v->position);
        indexed.ids.push_back(v->id);
    }
    for (const Face* f : mesh.faces)
    {
        indexed.triangles.push_back(
            {number.at(f->vertices[0]), number.at(f->vertices[1]), number.at(f->vertices[2])});
    }
    return indexed;
}

// The same mesh as the viewer's records.
std::unique_ptr<Mesh> MeshOfIndexed(const IndexedMesh& indexed)
{
    auto mesh = std::make_unique<Mesh>();
    for (std::uint32_t v = 0; v < indexed.positions.size(); ++v)
    {
        const Vec3& p = indexed.positions[v];
        mesh->AddVertex(p.x, p.y, p.z, indexed.idOf(v));
    }
    for (const auto& t : indexed.triangles)
        mesh->AddFace(indexed.idOf(t[0]), indexed.idOf(t[1]), indexed.idOf(t[2]));
    return mesh;
}

// Jitters every position by up to amount on each axis, the same way for a seed.
IndexedMesh Jittered(IndexedMesh mesh, float amount, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> offset(-amount, amount);
    for (Vec3& p : mesh.positions)
        p = {p.x + offset(random), p.y + offset(random), p.z + offset(random)};
    return mesh;
}

// The first half of the faces, to give a closed mesh a border.
IndexedMesh FirstHalf(IndexedMesh mesh)
{
    mesh.triangles.resize(mesh.triangles.size() / 2);
    return mesh;
}

std::uint64_t Fnv(const std::string& bytes)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// The mesh with its vertices in ascending id (equal ids in their order), the order every
// level of a progressive mesh lists them in.
IndexedMesh ById(const IndexedMesh& mesh)
{
    std::vector<std::uint32_t> order(mesh.positions.size());
    for (std::uint32_t v = 0; v < order.size(); ++v) order[v] = v;
    std::stable_sort(order.begin(), order.end(),
                     [&mesh](std::uint32_t a, std::uint32_t b)
                     { return mesh.idOf(a) < mesh.idOf(b); });
    std::vector<std::uint32_t> number(order.size());
    IndexedMesh sorted;
    for (std::uint32_t i = 0; i < order.size(); ++i)
    {
        number[order[i]] = i;
        sorted.positions.push_back(mesh.positions[order[i]]);
        sorted.ids.push_back(mesh.idOf(order[i]));
    }
    for (const auto& t : mesh.triangles)
        sorted.triangles.push_back({number[t[0]], number[t[1]], number[t[2]]});
    return sorted;
}

struct Shape
{
    const char* name;
    std::function<IndexedMesh()> make;
    // The checker walks the whole mesh, so on the larger shapes it runs every so many
    // collapses.
    std::size_t checkEvery = 1;
};

std::vector<Shape> Shapes()
{
    return {
        {"open grid", [] { return IndexedOf(*OpenGrid(12)); }},
        {"folded grid (equal costs)", [] { return IndexedOf(*FoldedGrid(10)); }},
        {"jittered grid", [] { return Jittered(IndexedOf(*OpenGrid(14)), 0.01f, 3); }},
        {"fan of a double cone", [] { return IndexedOf(*DoubleCone(40)); }},
        {"strip (all border)", [] { return IndexedOf(*Strip(60, 1, 1, 1000)); }},
        {"closed octahedron subdivided",
         [] { return Jittered(IndexedOf(*Subdivided(*Octahedron(), 3)), 0.002f, 5); }},
        {"octahedron with a hole", [] { return IndexedOf(*Subdivided(*OctahedronWithHole(), 2)); }},
        {"tetrahedron", [] { return IndexedOf(*Tetrahedron()); }},
        {"lone triangle", [] { return IndexedOf(*LoneTriangle()); }},
        {"bunny", [] { return IndexedOf(*ReadMeshFile(BundledMesh("bunny.m"))); }, 97},
        {"half bunny", [] { return FirstHalf(IndexedOf(*ReadMeshFile(BundledMesh("bunny.m")))); },
         97},
    };
}

// Every shape, shrunk as far as it goes and to a few targets under a few option sets, with the
// checker after every collapse.
TEST(PipelineEngineTest, CheckerHoldsAfterEveryCollapse)
{
    struct Setting
    {
        const char* name;
        decimate::Options options;
    };
    decimate::Options keepBorders;
    keepBorders.keepBorders = true;
    decimate::Options tightNormals;
    tightNormals.maxNormalChange = 30.0;
    const std::vector<Setting> settings = {
        {"default", {}}, {"keep borders", keepBorders}, {"30 degrees", tightNormals}};
    for (const Shape& shape : Shapes())
    {
        const IndexedMesh mesh = shape.make();
        ASSERT_EQ(decimate::Validate(mesh), "") << shape.name;
        const decimate::InputShape input = decimate::ShapeOf(mesh);
        for (const Setting& setting : settings)
        {
            for (const double share : {0.0, 0.1, 0.5})
            {
                SCOPED_TRACE(std::string(shape.name) + ", " + setting.name + ", share " +
                             std::to_string(share));
                decimate::Options options = setting.options;
                options.targetFaces = static_cast<std::uint32_t>(mesh.triangles.size() * share);
                std::string problem;
                std::size_t checked = 0;
                options.afterCollapse = [&](const decimate::Result& state)
                {
                    if (++checked % shape.checkEvery == 0 && problem.empty())
                        problem = decimate::CheckResult(state, input);
                };
                const decimate::Result result = decimate::Simplify(mesh, options);
                EXPECT_EQ(problem, "");
                EXPECT_EQ(checked, result.collapses.size());
                EXPECT_EQ(decimate::CheckResult(result, input), "");
                if (result.stopReason == decimate::StopReason::Target)
                {
                    EXPECT_LE(result.liveFaces, options.targetFaces);
                }
            }
        }
    }
}

TEST(PipelineEngineTest, ClosedMeshesKeepTheirShapeAndBordersStay)
{
    // A tetrahedron cannot lose a face and stay a closed surface; a lone triangle has no
    // collapse that leaves a face.
    for (const auto& [name, mesh, faces] :
         std::vector<std::tuple<const char*, IndexedMesh, std::size_t>>{
             {"tetrahedron", IndexedOf(*Tetrahedron()), 4},
             {"lone triangle", IndexedOf(*LoneTriangle()), 1}})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(decimate::Simplify(mesh, {}).liveFaces, faces);
    }

    // With borders kept every border vertex is where it was.
    const IndexedMesh grid = Jittered(IndexedOf(*OpenGrid(10)), 0.01f, 7);
    decimate::Options options;
    options.keepBorders = true;
    const decimate::Result result = decimate::Simplify(grid, options);
    for (std::uint32_t v = 0; v < grid.positions.size(); ++v)
    {
        const int id = grid.idOf(v);
        const int row = (id - 1) / 11;
        const int column = (id - 1) % 11;
        if (row == 0 || row == 10 || column == 0 || column == 10)
        {
            EXPECT_TRUE(result.vertexAlive[v]) << id;
            EXPECT_EQ(result.positions[v], grid.positions[v]) << id;
        }
    }
    EXPECT_LT(result.liveFaces, grid.triangles.size() / 3);
}

TEST(PipelineEngineTest, ErrorLimitStopsBeforeTheFirstDearerCollapse)
{
    const IndexedMesh bunny = IndexedOf(*ReadMeshFile(BundledMesh("bunny.m")));
    const decimate::Result free = decimate::Simplify(bunny, {});
    ASSERT_GT(free.collapses.size(), 100u);
    const double limit = free.collapses[free.collapses.size() / 2].error;
    decimate::Options options;
    options.maxError = limit;
    const decimate::Result limited = decimate::Simplify(bunny, options);
    EXPECT_EQ(limited.stopReason, decimate::StopReason::ErrorLimit);
    EXPECT_LE(limited.errorReached, limit);
    EXPECT_LT(limited.collapses.size(), free.collapses.size());
    EXPECT_GT(limited.collapses.size(), 0u);
}

// Refining every split gives the input back exactly: ids, faces in their order and corners in
// theirs, positions bit for bit; collapsing them all again gives the coarsest level back.
TEST(PipelineEngineTest, ProgressiveMeshGoesBackToTheInputAndForth)
{
    for (const Shape& shape : Shapes())
    {
        SCOPED_TRACE(shape.name);
        const IndexedMesh input = shape.make();
        const IndexedMesh mesh = ById(input);
        decimate::ProgressiveMesh progressive(decimate::Simplify(input, {}), input.ids);
        const IndexedMesh coarsest = progressive.current();
        const std::size_t splits = progressive.splitCount();
        EXPECT_EQ(progressive.fullFaceCount(), mesh.triangles.size());
        EXPECT_EQ(progressive.refine(splits + 5), splits);
        const IndexedMesh full = progressive.current();
        EXPECT_EQ(full.positions, mesh.positions);
        EXPECT_EQ(full.ids, mesh.ids);
        EXPECT_EQ(full.triangles, mesh.triangles);
        EXPECT_EQ(progressive.coarsen(splits), splits);
        EXPECT_EQ(progressive.current().triangles, coarsest.triangles);
        EXPECT_EQ(progressive.current().positions, coarsest.positions);

        // Seeking lands on the coarsest level with at least the faces asked for.
        const std::size_t half = mesh.triangles.size() / 2;
        progressive.seekFaces(half);
        EXPECT_GE(progressive.faceCount(), std::min(half, mesh.triangles.size()));
        if (progressive.level() > 0)
        {
            progressive.coarsen(1);
            EXPECT_LT(progressive.faceCount(), half);
        }
    }
}

// The engine's progressive file: read back by its own reader to the same levels, and by the
// viewer's reader, whose vertex splits give back the input's faces and positions.
TEST(PipelineEngineTest, ProgressiveFileReplaysInBothReaders)
{
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path().empty());
    for (const Shape& shape : Shapes())
    {
        SCOPED_TRACE(shape.name);
        const IndexedMesh input = shape.make();
        const IndexedMesh mesh = ById(input);
        decimate::Options options;
        options.targetFaces = static_cast<std::uint32_t>(mesh.triangles.size() / 10);
        const decimate::ProgressiveMesh written(decimate::Simplify(input, options), input.ids);
        const std::string path = scratch.file("out.pm");
        ASSERT_TRUE(decimate::WriteProgressiveText(path, written));
        const std::string text = ReadFileBytes(path);

        decimate::ProgressiveMesh read;
        ASSERT_EQ(decimate::ReadProgressiveText(text, read), "");
        EXPECT_EQ(read.current().triangles, written.current().triangles);
        EXPECT_EQ(read.current().positions, written.current().positions);
        read.refine(read.splitCount());
        EXPECT_EQ(read.current().triangles, mesh.triangles);
        EXPECT_EQ(read.current().positions, mesh.positions);

        Mesh viewer;
        std::istringstream stream(text);
        ASSERT_TRUE(ReadMeshText(stream, viewer));
        ASSERT_EQ(viewer.splits.size(), written.splitCount());
        ASSERT_EQ(SplitAll(viewer, shape.checkEvery), "");
        const auto expected = MeshOfIndexed(mesh);
        EXPECT_EQ(MeshDifference(TakeSnapshot(*expected), TakeSnapshot(viewer)), "");
    }
}

TEST(PipelineEngineTest, ReaderRefusesFilesThatDoNotFitTogether)
{
    ScratchDirectory scratch;
    const IndexedMesh grid = IndexedOf(*OpenGrid(4));
    const decimate::ProgressiveMesh written(decimate::Simplify(grid, {}), grid.ids);
    ASSERT_TRUE(decimate::WriteProgressiveText(scratch.file("grid.pm"), written));
    const std::string text = ReadFileBytes(scratch.file("grid.pm"));
    const std::size_t firstFaces = text.find("\nVFaces ") + 1;
    const std::size_t lineEnd = text.find('\n', firstFaces);
    struct Case
    {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a face number repeated", text + "Face 1 1 2 3\n"},
        {"a VFaces line with no record", "VFaces 1 0 0 0\n" + text},
        {"a record without VFaces", text.substr(0, firstFaces) + text.substr(lineEnd + 1)},
        {"a moved face out of range",
         text.substr(0, lineEnd) + " 99999\n" + text.substr(lineEnd + 1)},
        {"a malformed vertex line", "Vertex 1 x y z\n" + text},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        decimate::ProgressiveMesh read;
        EXPECT_NE(decimate::ReadProgressiveText(c.text, read), "");
        EXPECT_EQ(read.splitCount(), 0u);
    }
}

// The default method's files on the samples, pinned: a change of any collapse, position or
// record shows here.
TEST(PipelineEngineTest, SampleFilesAreAsPinned)
{
    struct Case
    {
        const char* sample;
        double share;
        std::uint64_t pmHash;
    };
    const std::vector<Case> cases = {
        {"bunny.m", 0.1, 7285535676425818700ull},
        {"cow.m", 0.1, 7173634777646166108ull},
        {"elephant.m", 0.1, 4367047835511442255ull},
        {"fandisk.m", 0.1, 8441759299180063473ull},
    };
    ScratchDirectory scratch;
    for (const Case& c : cases)
    {
        if (!HaveSampleMesh(c.sample))
            continue;
        SCOPED_TRACE(c.sample);
        LoadedMesh loaded;
        ASSERT_TRUE(LoadIndexedMesh(SampleMesh(c.sample), loaded));
        decimate::Options options;
        options.targetFaces =
            static_cast<std::uint32_t>(std::floor(c.share * loaded.mesh.triangles.size()));
        const decimate::ProgressiveMesh progressive(decimate::Simplify(loaded.mesh, options),
                                                    loaded.mesh.ids);
        const std::string path = scratch.file("sample.pm");
        ASSERT_TRUE(decimate::WriteProgressiveText(path, progressive));
        EXPECT_EQ(Fnv(ReadFileBytes(path)), c.pmHash);
    }
}

}  // namespace
