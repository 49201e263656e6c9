#include "simplify/collapse_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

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

}  // namespace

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

float CollapseRules::edgeCost(Edge& edge) const
{
    if (!options_.keepBorders)
        return edge.computeEdgeCost();
    if (IsOnBorder(*edge.v0))
        return Refused;
    if (!IsOnBorder(*edge.v1))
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

void CollapseRules::noteCollapse(float cost)
{
    errorReached_ = std::max(errorReached_, CollapseError(cost));
}

StopReason CollapseRules::stopReason(const Mesh& mesh, unsigned int target) const
{
    if (mesh.faces.size() <= target)
        return StopReason::TargetReached;
    return stoppedAtLimit_ ? StopReason::ErrorLimit : StopReason::NoCollapseLeft;
}
