#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "support/degenerate_meshes.h"
#include "support/fixtures.h"
#include "support/mesh_snapshot.h"

namespace
{

using MeshBuilder = std::function<std::unique_ptr<Mesh>()>;

bool UsesVertex(const Face* face, const Vertex* vertex)
{
    return std::find(std::begin(face->vertices), std::end(face->vertices), vertex) !=
           std::end(face->vertices);
}

std::unique_ptr<Mesh> WithFace(std::unique_ptr<Mesh> mesh, int a, int b, int c)
{
    mesh->AddFace(a, b, c);
    return mesh;
}

// What a collapse of one edge must leave, worked out from the mesh before it.
struct ExpectedCollapse
{
    int removedId = 0;
    int sides = 0;
    std::size_t faces = 0;
    std::size_t edges = 0;
    int vertices = 0;
    struct Wing
    {
        Edge* keptWing;
        Face* removedWingFace;
        Face* keptWingFace;
        int keptWingFaceCount;
    };
    std::vector<Wing> wings;
    struct Rekeyed
    {
        Edge* edge;
        bool removedWasV0;
        Vertex* other;
    };
    std::vector<Rekeyed> rekeyed;
    struct Moved
    {
        Face* face;
        Vertex* corners[3];
    };
    std::vector<Moved> moved;       // faces of R away from the edge, with R replaced by K
    std::vector<Face*> keptFaces;   // K's faces afterwards, in order
    std::vector<Face*> facesOrder;  // the mesh's faces afterwards, in order
};

ExpectedCollapse Expect(const Mesh& mesh, Edge* edge)
{
    Vertex* removed = edge->v0;
    Vertex* kept = edge->v1;
    ExpectedCollapse expected;
    std::vector<Edge*> gone = {edge};
    std::vector<Face*> goneFaces;
    for (Face* face : {edge->face0, edge->face1})
    {
        if (face == nullptr)
            continue;
        ++expected.sides;
        goneFaces.push_back(face);
        Vertex* opposite = nullptr;
        for (Vertex* corner : face->vertices)
        {
            if (corner != removed && corner != kept)
                opposite = corner;
        }
        Edge* removedWing = mesh.FindEdge(removed, opposite);
        Edge* keptWing = mesh.FindEdge(kept, opposite);
        gone.push_back(removedWing);
        expected.wings.push_back({keptWing, removedWing->otherFace(face), keptWing->otherFace(face),
                                  keptWing->faceCount});
    }
    // The face slots must name every face on both ends, found here by corners instead.
    const auto onEdge =
        std::count_if(mesh.faces.begin(), mesh.faces.end(),
                      [&](const Face* f) { return UsesVertex(f, removed) && UsesVertex(f, kept); });
    EXPECT_EQ(onEdge, expected.sides);
    expected.removedId = removed->id;
    expected.faces = mesh.faces.size() - expected.sides;
    expected.edges = mesh.edges.size() - 1 - expected.sides;
    expected.vertices = mesh.vertexCount - 1;
    for (Edge* e : removed->edges)
    {
        if (std::find(gone.begin(), gone.end(), e) == gone.end())
            expected.rekeyed.push_back({e, e->v0 == removed, e->otherEnd(removed)});
    }
    expected.keptFaces.assign(kept->faces.begin(), kept->faces.end());
    std::erase_if(expected.keptFaces, [&](Face* f)
                  { return std::find(goneFaces.begin(), goneFaces.end(), f) != goneFaces.end(); });
    for (Face* face : removed->faces)
    {
        if (std::find(goneFaces.begin(), goneFaces.end(), face) != goneFaces.end())
            continue;
        ExpectedCollapse::Moved moved{face, {}};
        for (int k = 0; k < 3; ++k)
            moved.corners[k] = face->vertices[k] == removed ? kept : face->vertices[k];
        expected.moved.push_back(moved);
        expected.keptFaces.push_back(face);
    }
    for (Face* face : mesh.faces)
    {
        if (std::find(goneFaces.begin(), goneFaces.end(), face) == goneFaces.end())
            expected.facesOrder.push_back(face);
    }
    return expected;
}

void CheckCollapse(const Mesh& mesh, const ExpectedCollapse& expected, Vertex* kept,
                   const Vec3& position)
{
    EXPECT_EQ(CheckMesh(mesh), "");
    EXPECT_EQ(mesh.faces.size(), expected.faces);
    EXPECT_EQ(mesh.edges.size(), expected.edges);
    EXPECT_EQ(mesh.vertexCount, expected.vertices);
    EXPECT_EQ(mesh.vertices.size(), static_cast<std::size_t>(expected.vertices));
    EXPECT_EQ(mesh.FindVertex(expected.removedId), nullptr);
    EXPECT_EQ(kept->position, position);
    for (const auto& wing : expected.wings)
    {
        if (wing.removedWingFace != nullptr)
        {
            // The removed wing face trades the removed wing for the kept one, which trades the
            // destroyed face for it.
            EXPECT_EQ(wing.keptWing->faceCount, wing.keptWingFaceCount);
            EXPECT_TRUE(wing.keptWing->face0 == wing.removedWingFace ||
                        wing.keptWing->face1 == wing.removedWingFace);
            const auto& held = wing.removedWingFace->edges;
            EXPECT_NE(std::find(std::begin(held), std::end(held), wing.keptWing), std::end(held));
        }
        else
        {
            EXPECT_EQ(wing.keptWing->faceCount, wing.keptWingFaceCount - 1);
            EXPECT_EQ(wing.keptWing->face0, wing.keptWingFace);
            EXPECT_EQ(wing.keptWing->face1, nullptr);
        }
    }
    for (const auto& r : expected.rekeyed)
    {
        // The edge keeps its direction with K in R's place.
        EXPECT_EQ(r.edge->v0, r.removedWasV0 ? kept : r.other);
        EXPECT_EQ(r.edge->v1, r.removedWasV0 ? r.other : kept);
        EXPECT_EQ(mesh.edgeIndex.find({r.edge->v0, r.edge->v1}), r.edge);
        EXPECT_EQ(mesh.edgeIndex.find({r.edge->v1, r.edge->v0}), nullptr);
    }
    for (const auto& m : expected.moved)
    {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(m.face->vertices[k], m.corners[k]);
    }
    EXPECT_EQ(std::vector<Face*>(kept->faces.begin(), kept->faces.end()), expected.keptFaces);
    EXPECT_EQ(std::vector<Face*>(mesh.faces.begin(), mesh.faces.end()), expected.facesOrder);
}

struct CollapseCase
{
    const char* name;
    MeshBuilder build;
    int collapsible;  // how many of the mesh's edges may be collapsed
    // The collapsible edges with a face on one side only, as (v0, v1) ids.
    std::set<std::pair<int, int>> collapsibleBorder;
};

// Every edge of each fixture, collapsed on a fresh copy: refused ones change nothing, the
// others leave exactly the mesh that the neighbourhood before the collapse predicts.
TEST(EdgeCollapseTest, EveryEdgeOfTheFixtures)
{
    const std::vector<CollapseCase> cases = {
        {"lone triangle", LoneTriangle, 0, {}},
        {"tetrahedron", Tetrahedron, 0, {}},
        {"octahedron", Octahedron, 12, {}},
        // The 7 refused run inwards from the border, where the removed wing face is missing and
        // the kept wing face has a border edge. All 12 border edges collapse; each runs the way its
        // one face names its corners, counter-clockwise round the grid.
        {"open grid",
         [] { return OpenGrid(3); },
         26,
         {{1, 2},
          {2, 3},
          {3, 4},
          {4, 8},
          {8, 12},
          {12, 16},
          {16, 15},
          {15, 14},
          {14, 13},
          {13, 9},
          {9, 5},
          {5, 1}}},
        // The border of the hole is refused: each of its edges has a second common neighbour.
        {"octahedron with a hole", OctahedronWithHole, 9, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::size_t edgeCount = c.build()->edges.size();
        int collapsed = 0;
        std::set<std::pair<int, int>> collapsedBorder;
        for (std::size_t n = 0; n < edgeCount; ++n)
        {
            SCOPED_TRACE("edge " + std::to_string(n));
            auto mesh = c.build();
            ASSERT_EQ(CheckMesh(*mesh), "");
            Edge* edge = *std::next(mesh->edges.begin(), static_cast<std::ptrdiff_t>(n));
            const std::string before = DescribeRecords(*mesh);
            const bool can = mesh->CanCollapseEdge(edge);
            EXPECT_EQ(DescribeRecords(*mesh), before);
            if (!can)
            {
                EXPECT_FALSE(mesh->CollapseEdge(edge, {9, 9, 9}));
                EXPECT_EQ(DescribeRecords(*mesh), before);
                continue;
            }
            ++collapsed;
            if (edge->faceCount == 1)
                collapsedBorder.insert({edge->v0->id, edge->v1->id});
            const bool closed = std::all_of(mesh->edges.begin(), mesh->edges.end(),
                                            [](const Edge* e) { return e->faceCount == 2; });
            Vertex* kept = edge->v1;
            const ExpectedCollapse expected = Expect(*mesh, edge);
            const Vec3 position{0.5f, -0.25f, 2.0f};
            ASSERT_TRUE(mesh->CollapseEdge(edge, position));
            CheckCollapse(*mesh, expected, kept, position);
            // A closed mesh stays closed: two faces on every edge, three links on every face.
            if (closed)
            {
                for (const Edge* e : mesh->edges) EXPECT_EQ(e->faceCount, 2);
                for (const Face* f : mesh->faces) EXPECT_EQ(f->linkCount, 3);
            }
        }
        EXPECT_EQ(collapsed, c.collapsible);
        EXPECT_EQ(collapsedBorder, c.collapsibleBorder);
    }
}

TEST(EdgeCollapseTest, RekeyOntoATakenPairKeepsTheExistingEntry)
{
    auto mesh = Octahedron();
    Edge* taken = EdgeBetween(*mesh, 1, 3);
    Edge* moved = EdgeBetween(*mesh, 2, 5);
    mesh->RekeyEdge(moved, taken->v0, taken->v1);
    EXPECT_EQ(mesh->FindEdge(taken->v0, taken->v1), taken);
    EXPECT_EQ(moved->v0, taken->v0);
    EXPECT_EQ(moved->v1, taken->v1);
    EXPECT_EQ(mesh->FindEdge(mesh->FindVertex(2), mesh->FindVertex(5)), nullptr);
    // The edge without an entry of its own cannot be collapsed.
    EXPECT_FALSE(mesh->CanCollapseEdge(moved));
}

// Inputs the reader accepts that would leave records pointing at freed memory if collapsed.
TEST(EdgeCollapseTest, RefusesEdgesThatCannotBeRewrittenSafely)
{
    struct Case
    {
        const char* name;
        MeshBuilder build;
        int a, b;
    };
    const std::vector<Case> cases = {
        {"a second common neighbour across a hole", OctahedronWithHole, 3, 1},
        {"both ends one vertex", [] { return WithFace(Octahedron(), 1, 1, 3); }, 1, 1},
        {"a face listed twice", [] { return WithFace(LoneTriangle(), 1, 2, 3); }, 1, 2},
        {"a face listed twice on a closed mesh", [] { return WithFace(Octahedron(), 1, 3, 5); }, 1,
         3},
        {"three faces on the edge", [] { return WithFace(Octahedron(), 3, 1, 2); }, 1, 3},
        {"three faces on a wing edge", [] { return WithFace(Octahedron(), 5, 1, 2); }, 1, 3},
        {"a repeated corner on a wing edge", [] { return WithFace(Octahedron(), 1, 5, 5); }, 1, 3},
        {"an edge from the removed vertex to itself",
         [] { return WithFace(Octahedron(), 1, 1, 4); }, 1, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = c.build();
        Edge* edge = EdgeBetween(*mesh, c.a, c.b);
        ASSERT_NE(edge, nullptr);
        const std::string before = DescribeRecords(*mesh);
        EXPECT_FALSE(mesh->CanCollapseEdge(edge));
        EXPECT_FALSE(mesh->CollapseEdge(edge, {0, 0, 0}));
        EXPECT_EQ(DescribeRecords(*mesh), before);
    }
}

// Damaged links that no operation leaves on an ordinary mesh, set by hand: each would make the
// collapse rewrite or free a record that something still points at.
TEST(EdgeCollapseTest, RefusesEdgesWithInconsistentLinks)
{
    struct Case
    {
        const char* name;
        std::function<void(Mesh&, Edge*)> damage;
    };
    const std::vector<Case> cases = {
        {"a wing face without its wing edge",
         [](Mesh& mesh, Edge* edge)
         {
             Edge* wing = EdgeBetween(mesh, 1, 5);
             Face* across = wing->otherFace(edge->face0);
             std::replace(std::begin(across->edges), std::end(across->edges), wing,
                          EdgeBetween(mesh, 4, 5));
         }},
        {"a missing wing edge",
         [](Mesh& mesh, Edge*)
         {
             Vertex* three = mesh.FindVertex(3);
             Vertex* six = mesh.FindVertex(6);
             mesh.edgeIndex.erase({three, six});
             mesh.edgeIndex.erase({six, three});
         }},
        {"a face count that the links do not account for",
         [](Mesh&, Edge* edge) { edge->face1 = nullptr; }},
        {"a wing edge that does not link the face", [](Mesh& mesh, Edge* edge)
         { EdgeBetween(mesh, 1, 5)->face0 = EdgeBetween(mesh, 1, 5)->otherFace(edge->face0); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = Octahedron();
        Edge* edge = EdgeBetween(*mesh, 1, 3);
        ASSERT_TRUE(mesh->CanCollapseEdge(edge));
        c.damage(*mesh, edge);
        EXPECT_FALSE(mesh->CanCollapseEdge(edge));
        EXPECT_FALSE(mesh->CollapseEdge(edge, {0, 0, 0}));
    }
}

// Random degenerate input collapsed edge by edge in random order: meant for the sanitizer build,
// which turns any read of a freed record into a failure. A mesh that starts consistent must
// stay so.
TEST(EdgeCollapseTest, RandomDegenerateMeshesCollapseSafely)
{
    std::mt19937 random(20240611);
    for (unsigned round = 0; round < 300; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        auto mesh = DegenerateMesh(round);
        const bool consistent = CheckMesh(*mesh).empty();
        while (!mesh->edges.empty())
        {
            std::vector<Edge*> candidates;
            for (Edge* e : mesh->edges)
            {
                if (mesh->CanCollapseEdge(e))
                    candidates.push_back(e);
            }
            if (candidates.empty())
                break;
            Edge* edge = candidates[random() % candidates.size()];
            ASSERT_TRUE(mesh->CollapseEdge(edge, {0.5f, 0.5f, 0.5f}));
            if (consistent)
            {
                ASSERT_EQ(CheckMesh(*mesh), "");
            }
        }
    }
}

}  // namespace
