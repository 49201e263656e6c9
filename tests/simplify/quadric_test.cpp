#include "simplify/quadric.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "generators/generated_meshes.h"
#include "mesh/mesh.h"
#include "simplify/simplify_step.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/printed.h"

namespace
{

exmat::Matrix4 Diagonal(float a, float b, float c, float d)
{
    exmat::Matrix4 m;
    m.fill(0.0f);
    m(0, 0) = a;
    m(1, 1) = b;
    m(2, 2) = c;
    m(3, 3) = d;
    return m;
}

bool SameBits(const exmat::Matrix4& a, const exmat::Matrix4& b)
{
    return std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

TEST(QuadricTest, SumsThePlaneFormsOfTheFaces)
{
    // The lone triangle lies in z = 0 with normal (0, 0, 1) and d = -0: the outer product's
    // sums start from +0, so the quadric is diag(0, 0, 1, 0) without a negative zero.
    auto triangle = LoneTriangle();
    Vertex* corner = triangle->FindVertex(2);
    EXPECT_TRUE(SameBits(corner->getQuadric(), Diagonal(0, 0, 1, 0)));
    EXPECT_TRUE(corner->quadricValid);

    // Two faces in the plane z = 0 give twice the form.
    auto square = UnitSquare();
    EXPECT_TRUE(SameBits(square->FindVertex(1)->getQuadric(), Diagonal(0, 0, 2, 0)));

    Mesh mesh;
    Vertex* alone = mesh.AddVertex(1, 2, 3, 7);
    EXPECT_TRUE(SameBits(alone->getQuadric(), Diagonal(0, 0, 0, 0)));
    EXPECT_TRUE(alone->quadricValid);
}

TEST(QuadricTest, ServesTheCacheUntilInvalidated)
{
    auto mesh = OpenGrid(2);
    Vertex* vertex = mesh->FindVertex(5);
    const exmat::Matrix4 first = vertex->getQuadric();
    for (Face* face : vertex->faces) face->normal = {1.0f, 0.0f, 0.0f};
    EXPECT_TRUE(SameBits(vertex->getQuadric(), first));
    vertex->quadricValid = false;
    EXPECT_FALSE(SameBits(vertex->getQuadric(), first));
}

TEST(QuadricTest, TopologyIsBadUnlessTheEndsShareExactlyTwoNeighbours)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<Mesh>()> build;
        int a, b;
        bool bad;
    };
    const std::vector<Case> cases = {
        {"interior edge of a closed mesh", Octahedron, 1, 3, false},
        {"edge of a tetrahedron", Tetrahedron, 1, 2, false},
        {"border edge sharing only its third vertex", LoneTriangle, 1, 2, true},
        {"interior edge of an open grid", [] { return OpenGrid(3); }, 6, 11, false},
        {"ends sharing three neighbours",
         []
         {
             auto mesh = Octahedron();
             mesh->AddFace(1, 3, 2);
             return mesh;
         },
         1, 3, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = c.build();
        const Edge* edge = EdgeBetween(*mesh, c.a, c.b);
        ASSERT_NE(edge, nullptr);
        EXPECT_EQ(edge->hasBadTopology(), c.bad);
    }
}

TEST(QuadricTest, EdgeCostAtTheOptimalPosition)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<Mesh>()> build;
        float w;  // the (3, 3) element of both end quadrics
        float cost;
    };
    // Both ends carry diag(1, 1, 1, w); with w = 0 these are the planes x = 0, y = 0 and z = 0.
    // The sum is diag(2, 2, 2, 2w), its inverse with row 3 pinned to (0, 0, 0, 1) is
    // diag(0.5, 0.5, 0.5, 1), so the optimum is the origin at cost 2w, plus the penalty (in
    // double, rounded once to float) where the ends do not share two neighbours.
    const std::vector<Case> cases = {
        {"good topology", Octahedron, 0.0f, 0.0f},
        {"bad topology", LoneTriangle, 0.0f, 99999.0f},
        {"good topology, offset", Octahedron, 0.15f, 0.3f},
        {"bad topology, offset", LoneTriangle, 0.15f, static_cast<float>(0.3f + 99999.0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = c.build();
        Edge* edge = EdgeBetween(*mesh, 1, 3);
        for (Vertex* end : {edge->v0, edge->v1})
        {
            end->quadric = SymmetricMatrix4{{1, 0, 0, 0, 1, 0, 0, 1, 0, c.w}};
            end->quadricValid = true;
        }
        EXPECT_EQ(edge->computeEdgeCost(), c.cost);
        EXPECT_EQ(edge->optimalPosition, (Vec3{0, 0, 0}));
    }
}

TEST(QuadricTest, SingularSumGivesNaNPositionAndCost)
{
    auto mesh = UnitSquare();
    Edge* edge = EdgeBetween(*mesh, 1, 3);
    edge->optimalPosition = {7, 7, 7};
    EXPECT_TRUE(std::isnan(edge->computeEdgeCost()));
    EXPECT_TRUE(std::isnan(edge->optimalPosition.x));
    EXPECT_TRUE(std::isnan(edge->optimalPosition.y));
    EXPECT_TRUE(std::isnan(edge->optimalPosition.z));

    // A penalised edge gets its position written all the same.
    auto triangle = LoneTriangle();
    Edge* penalised = EdgeBetween(*triangle, 1, 2);
    penalised->optimalPosition = {7, 7, 7};
    penalised->computeEdgeCost();
    EXPECT_NE(penalised->optimalPosition, (Vec3{7, 7, 7}));
}

// An edge's cost computed with the general operators: the summed quadric in full, the whole
// inverse of its gradient system times (0, 0, 0, 1), then transpose(x) * q * x. computeEdgeCost
// takes shortcuts through the same arithmetic, and must give the same bits for the cost and the
// position, which files keep. Empty when they agree.
std::string CostMismatch(Edge& edge)
{
    const exmat::Matrix4 q = edge.v0->getQuadric() + edge.v1->getQuadric();
    exmat::Matrix4 m = q;
    m(3, 0) = 0.0f;
    m(3, 1) = 0.0f;
    m(3, 2) = 0.0f;
    m(3, 3) = 1.0f;
    const exmat::Vector4 x = exmat::inverse_times(m, exmat::Vector4{0.0f, 0.0f, 0.0f, 1.0f});
    float cost = (exmat::transpose(x) * q) * x;
    if (edge.hasBadTopology())
        cost = static_cast<float>(cost + TopologyPenalty);
    const float computed = edge.computeEdgeCost();
    const float expected[4] = {cost, x[0], x[1], x[2]};
    const float actual[4] = {computed, edge.optimalPosition.x, edge.optimalPosition.y,
                             edge.optimalPosition.z};
    for (int k = 0; k < 4; ++k)
    {
        // A NaN cost keeps the edge out of the queue, so its position is never used either:
        // there only the NaN-ness is kept. Which NaN a product of two NaNs gives follows the
        // order in which the compiler hands over the operands.
        if (std::isnan(expected[k]) && std::isnan(actual[k]))
            continue;
        if (std::bit_cast<std::uint32_t>(actual[k]) != std::bit_cast<std::uint32_t>(expected[k]))
            return "edge " + std::to_string(edge.v0->id) + "-" + std::to_string(edge.v1->id) +
                   (k == 0 ? " cost " : " position ") + std::to_string(actual[k]) + " for " +
                   std::to_string(expected[k]);
    }
    return "";
}

TEST(QuadricTest, EdgeCostIsTheGeneralProductBitForBit)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<Mesh>()> build;
    };
    // Curved samples, a CAD model with planar regions, and coplanar patches whose quadrics are
    // exactly singular; each whole, and again halfway through a shrink, where the quadrics sum
    // the planes of moved faces.
    const std::vector<Case> cases = {
        {"bunny", [] { return LoadModelFile(BundledMesh("bunny.m")); }},
        {"fandisk",
         []
         {
             return HaveSampleMesh("fandisk.m") ? LoadModelFile(SampleMesh("fandisk.m"))
                                                : std::unique_ptr<Mesh>();
         }},
        {"subdivided octahedron", [] { return Subdivided(*Octahedron(), 4); }},
        {"folded grid", [] { return FoldedGrid(12); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = c.build();
        if (mesh == nullptr)
            continue;
        mesh->initializeEdgeCosts(1);
        for (const std::size_t faces : {mesh->faces.size(), mesh->faces.size() / 2})
        {
            PrintedBy([&] { Shrink(*mesh, static_cast<unsigned>(faces)); });
            for (Edge* edge : mesh->edges) ASSERT_EQ(CostMismatch(*edge), "") << faces << " faces";
        }
    }
}

TEST(QuadricTest, EdgeCostOfSpecialQuadricsIsTheGeneralProductBitForBit)
{
    // Ends whose quadrics hold zeros of both signs, subnormals, huge values, infinities and NaN:
    // the position and the cost must keep the signs, the infinities and the NaNs of the general
    // product.
    constexpr float Values[] = {0.0f, -0.0f, 0x1p-140f, 1e-20f,   1.0f,      -3.0f,
                                0.5f, 1e20f, FLT_MAX,   INFINITY, -INFINITY, NAN};
    std::mt19937 random(29);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(Values) - 1);
    for (const auto& build : {Octahedron, LoneTriangle})
    {
        auto mesh = build();
        Edge* edge = EdgeBetween(*mesh, 1, 3);
        for (int trial = 0; trial < 5000; ++trial)
        {
            for (Vertex* end : {edge->v0, edge->v1})
            {
                for (float& x : end->quadric.upper)
                    x = trial % 3 == 0 ? Values[pick(random)] : float(int(random() % 7) - 3);
                end->quadricValid = true;
            }
            ASSERT_EQ(CostMismatch(*edge), "") << "trial " << trial;
        }
    }
}

}  // namespace
