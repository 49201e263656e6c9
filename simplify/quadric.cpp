// Quadric error metric after Garland and Heckbert, "Surface Simplification Using Quadric Error
// Metrics" (SIGGRAPH 1997): a vertex's quadric sums the squared-distance forms of the planes of
// its faces, and an edge costs the least value of its two ends' summed quadric.

#include "simplify/quadric.h"

#include <algorithm>
#include <vector>

#include "mesh/mesh.h"

namespace
{

const Vertex* OtherEnd(const Edge* edge, const Vertex* vertex)
{
    return edge->v0 == vertex ? edge->v1 : edge->v0;
}

}  // namespace

exmat::Matrix4 Vertex::getQuadric()
{
    if (quadricValid)
        return quadric;
    exmat::Matrix4 sum;
    sum.fill(0.0f);
    for (const Face* face : faces)
    {
        const Vec3& n = face->normal;
        const Vec3& p0 = face->vertices[0]->position;
        const float d = -(p0.x * n.x) - p0.y * n.y - p0.z * n.z;
        const exmat::Vector4 plane{n.x, n.y, n.z, d};
        sum = sum + plane * exmat::transpose(plane);
    }
    quadric = sum;
    quadricValid = true;
    return sum;
}

float Edge::computeEdgeCost()
{
    const exmat::Matrix4 q = v0->getQuadric() + v1->getQuadric();
    // The optimum solves the gradient equations of the quadric in x, y, z with w pinned to 1.
    exmat::Matrix4 m = q;
    m.data[3] = 0.0f;
    m.data[7] = 0.0f;
    m.data[11] = 0.0f;
    m.data[15] = 1.0f;
    // A full product rather than reading column 3: a singular m leaves infinities in the
    // inverse, and multiplying them by the zeros turns the whole position into NaN.
    const exmat::Vector4 x = exmat::inverse(m) * exmat::Vector4{0.0f, 0.0f, 0.0f, 1.0f};
    optimalPosition = {x[0], x[1], x[2]};
    float cost = (exmat::transpose(x) * q) * x;
    if (hasBadTopology())
        cost = static_cast<float>(cost + TopologyPenalty);
    return cost;
}

bool Edge::hasBadTopology() const
{
    // A sorted id array stands in for the ordered set of v0's neighbours; it lives on the stack
    // for the valences of ordinary meshes.
    constexpr std::size_t InlineIds = 64;
    int inlineIds[InlineIds];
    std::vector<int> spilled;
    int* neighboursOfV0 = inlineIds;
    if (v0->edges.size() > InlineIds)
    {
        spilled.resize(v0->edges.size());
        neighboursOfV0 = spilled.data();
    }
    std::size_t count = 0;
    for (const Edge* edge : v0->edges)
    {
        const int id = OtherEnd(edge, v0)->id;
        if (id != v1->id)
            neighboursOfV0[count++] = id;
    }
    std::sort(neighboursOfV0, neighboursOfV0 + count);

    // Common neighbours, each counted once; a third one settles the answer.
    int common[2];
    int found = 0;
    for (const Edge* edge : v1->edges)
    {
        const int id = OtherEnd(edge, v1)->id;
        if (!std::binary_search(neighboursOfV0, neighboursOfV0 + count, id))
            continue;
        if (std::find(common, common + found, id) != common + found)
            continue;
        if (found == 2)
            return true;
        common[found++] = id;
    }
    return found != 2;
}
