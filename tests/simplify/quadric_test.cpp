#include "simplify/quadric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "support/fixtures.h"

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

}  // namespace
