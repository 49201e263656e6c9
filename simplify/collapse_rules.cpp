#include "simplify/collapse_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "matrix/plane_optimum.h"
#include "mesh/mesh.h"
#include "simplify/quadric.h"

namespace
{

// A cost that the upkeep's comparison with TopologyPenalty keeps out of the queue.
constexpr float Refused = std::numeric_limits<float>::infinity();

bool Holds(const Face& face, const Vertex* vertex)
{
    return std::find(std::begin(face.vertices), std::end(face.vertices), vertex) !=
           std::end(face.vertices);
}

float Dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

bool IsZero(const Vec3& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// Above this many edges a vertex's border verdict is kept rather than walked again.
constexpr std::size_t HubDegree = 24;

// Below this ratio of the determinant to the cube of the trace the planes leave the optimum
// free along a line or a plane (a crease, a flat patch), and it is not sought.
constexpr double SingularRatio = 3e-10;

// The squared-distance form of the face's plane as its corners stand, or nothing for a face
// without area.
PlaneSum PlaneOf(const Face& face)
{
    double p[3][3];
    for (int k = 0; k < 3; ++k)
    {
        const Vec3& v = face.vertices[k]->position;
        p[k][0] = v.x;
        p[k][1] = v.y;
        p[k][2] = v.z;
    }
    const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    PlaneSum sum;
    if (!(length > 0.0) || !std::isfinite(length))
        return sum;
    for (double& c : n) c /= length;
    const double plane[4] = {n[0], n[1], n[2], -(n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2])};
    int k = 0;
    for (int r = 0; r < 4; ++r)
    {
        for (int c = r; c < 4; ++c) sum.upper[k++] = plane[r] * plane[c];
    }
    return sum;
}

Vec3 ToFloat(const double p[3])
{
    return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

double CostAt(const PlaneSum& q, const Vec3& p)
{
    return std::max(q.at(p.x, p.y, p.z), 0.0);
}

// Whether the point lies in the box of the edge's ends and every vertex joined to them.
bool NearTheEdge(const Edge& edge, const double p[3])
{
    // Some neighbour at or below the point and some at or above it, on every axis.
    bool inside[6] = {};
    for (const Vertex* end : {edge.v0, edge.v1})
    {
        for (const Edge* e : end->edges)
        {
            const Vec3& v = e->otherEnd(end)->position;
            const double c[3] = {v.x, v.y, v.z};
            for (int k = 0; k < 3; ++k)
            {
                inside[k] = inside[k] || c[k] <= p[k];
                inside[3 + k] = inside[3 + k] || c[k] >= p[k];
            }
        }
    }
    return std::all_of(std::begin(inside), std::end(inside), [](bool b) { return b; });
}

// Where the edge collapses to under the planes: their optimum when they fix one near the
// edge. When they leave it free (along a crease, over a flat patch) or it strays beyond the
// neighbours, a far point of zero cost would slide the vertex along the surface out of its
// place; then the best of the kept end, the removed end and the best point between them, in
// that order on a tie.
Vec3 Placement(const PlaneSum& q, const Edge& edge)
{
    double x[3];
    if (PlanesOptimum(q.upper, SingularRatio, x) && NearTheEdge(edge, x))
        return ToFloat(x);
    const Vec3& kept = edge.v1->position;
    const Vec3& removed = edge.v0->position;
    const double k[3] = {kept.x, kept.y, kept.z};
    const double r[3] = {removed.x, removed.y, removed.z};
    double along[3];
    BestPointAlong(q.upper, k, r, along);
    Vec3 best = kept;
    double bestCost = CostAt(q, kept);
    for (const Vec3& candidate : {removed, ToFloat(along)})
    {
        const double cost = CostAt(q, candidate);
        if (cost < bestCost)
        {
            best = candidate;
            bestCost = cost;
        }
    }
    return best;
}

}  // namespace

PlaneSum& PlaneSum::operator+=(const PlaneSum& other)
{
    for (int k = 0; k < 10; ++k) upper[k] += other.upper[k];
    return *this;
}

double PlaneSum::at(double x, double y, double z) const
{
    const double* u = upper;
    return x * (u[0] * x + 2 * (u[1] * y + u[2] * z + u[3])) +
           y * (u[4] * y + 2 * (u[5] * z + u[6])) + z * (u[7] * z + 2 * u[8]) + u[9];
}

float CollapseError(float cost)
{
    return std::sqrt(std::max(cost, 0.0f));
}

bool IsOnBorder(const Vertex& vertex)
{
    return std::any_of(vertex.edges.begin(), vertex.edges.end(),
                       [](const Edge* edge) { return edge->faceCount != 2; });
}

CollapseRules::CollapseRules(const CollapseOptions& options)
    : options_(options),
      cosMaxNormalChange_(static_cast<float>(
          std::cos(static_cast<double>(options.maxNormalChangeDegrees) * std::numbers::pi / 180.0)))
{
}

PlaneSum CollapseRules::planesOf(const Vertex& vertex) const
{
    const auto found = gathered_.find(&vertex);
    if (found != gathered_.end())
        return found->second;
    PlaneSum sum;
    for (const Face* face : vertex.faces) sum += PlaneOf(*face);
    return sum;
}

float CollapseRules::accumulatedCost(Edge& edge, bool keptStays) const
{
    // The step takes a valid cached quadric at both ends as the sign that the edge was costed
    // since its neighbourhood last changed.
    edge.v0->getSymmetricQuadric();
    edge.v1->getSymmetricQuadric();
    PlaneSum q = planesOf(*edge.v0);
    q += planesOf(*edge.v1);
    edge.optimalPosition = keptStays ? edge.v1->position : Placement(q, edge);
    // A sum beyond the float range (only far-flung input gets one) is never queued.
    const double sum = CostAt(q, edge.optimalPosition);
    float cost = sum <= std::numeric_limits<float>::max() ? static_cast<float>(sum) : Refused;
    if (edge.hasBadTopology())
        cost = static_cast<float>(cost + TopologyPenalty);
    return cost;
}

bool CollapseRules::onBorder(const Vertex& vertex) const
{
    if (vertex.edges.size() > HubDegree)
    {
        const auto found = borders_.find(&vertex);
        if (found != borders_.end())
            return found->second;
    }
    return IsOnBorder(vertex);
}

float CollapseRules::edgeCost(Edge& edge) const
{
    const bool locked = options_.keepBorders && onBorder(*edge.v0);
    if (locked)
        return Refused;
    const bool keptStays = options_.keepBorders && onBorder(*edge.v1);
    if (options_.accumulateQuadrics)
        return accumulatedCost(edge, keptStays);
    if (!keptStays)
        return edge.computeEdgeCost();

    // The kept end stays where it is: the cost is the summed quadric there, evaluated like the
    // free optimum's.
    const exmat::Matrix4 q = edge.v0->getQuadric() + edge.v1->getQuadric();
    const Vec3& p = edge.v1->position;
    const exmat::Vector4 x{p.x, p.y, p.z, 1.0f};
    edge.optimalPosition = p;
    float cost = (exmat::transpose(x) * q) * x;
    if (edge.hasBadTopology())
        cost = static_cast<float>(cost + TopologyPenalty);
    return cost;
}

bool CollapseRules::allowsCollapse(const Edge& edge) const
{
    if (!options_.noFlips)
        return true;
    const Vertex* removed = edge.v0;
    const Vertex* kept = edge.v1;
    const Vec3& target = edge.optimalPosition;
    // The faces on the edge go with it; every other face of either end has that end moved to
    // the target.
    for (const Vertex* end : {removed, kept})
    {
        for (const Face* face : end->faces)
        {
            if (Holds(*face, removed) && Holds(*face, kept))
                continue;
            Vec3 before[3];
            Vec3 after[3];
            for (int k = 0; k < 3; ++k)
            {
                const Vertex* corner = face->vertices[k];
                before[k] = corner->position;
                after[k] = corner == end ? target : corner->position;
            }
            const Vec3 n0 = ComputeFaceNormal(before[0], before[1], before[2]);
            const Vec3 n1 = ComputeFaceNormal(after[0], after[1], after[2]);
            // A face without a direction before has nothing to turn; one that loses its
            // direction has folded flat.
            if (IsZero(n0))
                continue;
            if (IsZero(n1) || Dot(n0, n1) < cosMaxNormalChange_)
                return false;
        }
    }
    return true;
}

bool CollapseRules::admitsCost(float cost)
{
    stoppedAtLimit_ = CollapseError(cost) > options_.maxError;
    return !stoppedAtLimit_;
}

void CollapseRules::noteCollapse(const Edge& edge, float cost)
{
    if (options_.accumulateQuadrics)
    {
        // The collapse moves or takes away a face of every corner around the two ends: each
        // of them keeps the planes its faces have now.
        for (const Vertex* end : {edge.v0, edge.v1})
        {
            for (const Face* face : end->faces)
            {
                for (const Vertex* corner : face->vertices)
                {
                    if (!gathered_.contains(corner))
                        gathered_.emplace(corner, planesOf(*corner));
                }
            }
        }
        PlaneSum q = planesOf(*edge.v0);
        q += planesOf(*edge.v1);
        gathered_[edge.v1] = q;
        gathered_.erase(edge.v0);
    }
    if (options_.keepBorders)
    {
        borders_.erase(edge.v0);
        if (edge.v0->edges.size() + edge.v1->edges.size() > HubDegree &&
            !borders_.contains(edge.v1))
            borders_.emplace(edge.v1, IsOnBorder(*edge.v1));
    }
    errorReached_ = std::max(errorReached_, CollapseError(cost));
}

StopReason CollapseRules::stopReason(const Mesh& mesh, unsigned int target) const
{
    if (mesh.faces.size() <= target)
        return StopReason::TargetReached;
    return stoppedAtLimit_ ? StopReason::ErrorLimit : StopReason::NoCollapseLeft;
}
