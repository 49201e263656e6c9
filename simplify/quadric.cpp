// Quadric error metric after Garland and Heckbert, "Surface Simplification Using Quadric Error
// Metrics" (SIGGRAPH 1997): a vertex's quadric sums the squared-distance forms of the planes of
// its faces, and an edge costs the least value of its two ends' summed quadric.

#include "simplify/quadric.h"

#include <algorithm>
#include <span>
#include <vector>

#include "mesh/mesh.h"
#include "simplify/prefetch.h"

namespace
{

// Beyond this ratio of the two neighbour sets' sizes, looking the smaller set's ids up in the
// larger beats merging the two.
constexpr std::size_t MergeRatio = 8;

// The (row, column) of each element of SymmetricMatrix4::upper.
constexpr int UpperRow[10] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
constexpr int UpperColumn[10] = {0, 1, 2, 3, 1, 2, 3, 2, 3, 3};

// The element of SymmetricMatrix4::upper at each place of the full column-major matrix.
constexpr int FullIndex[16] = {0, 1, 2, 3, 1, 4, 5, 6, 2, 5, 7, 8, 3, 6, 8, 9};

}  // namespace

void PrepareEdgeCosts(const std::vector<Edge*>& edges)
{
    for (const Edge* edge : edges)
    {
        Prefetch(edge->v0);
        Prefetch(edge->v1);
    }
    // The ends whose caches are stale, each once.
    thread_local std::vector<Vertex*> stale;
    stale.clear();
    for (Edge* edge : edges)
    {
        for (Vertex* end : {edge->v0, edge->v1})
        {
            if (!end->quadricValid || !end->neighbourIdsValid)
                stale.push_back(end);
            else
                Prefetch(end->neighbourIds.data(), end->neighbourIds.size() * sizeof(int));
        }
    }
    std::sort(stale.begin(), stale.end());
    stale.erase(std::unique(stale.begin(), stale.end()), stale.end());
    for (const Vertex* vertex : stale)
    {
        Prefetch(vertex->faces.begin(), vertex->faces.size() * sizeof(Face*));
        Prefetch(vertex->edges.begin(), vertex->edges.size() * sizeof(Edge*));
    }
    for (const Vertex* vertex : stale)
    {
        if (!vertex->quadricValid)
        {
            for (const Face* face : vertex->faces) Prefetch(face);
        }
        if (!vertex->neighbourIdsValid)
        {
            for (const Edge* edge : vertex->edges) Prefetch(edge);
        }
    }
    for (const Vertex* vertex : stale)
    {
        if (!vertex->quadricValid)
        {
            for (const Face* face : vertex->faces) Prefetch(&face->vertices[0]->position);
        }
        if (!vertex->neighbourIdsValid)
        {
            for (const Edge* edge : vertex->edges) Prefetch(&edge->otherEnd(vertex)->id);
        }
    }
    for (Vertex* vertex : stale)
    {
        vertex->getSymmetricQuadric();
        vertex->sortedNeighbourIds();
    }
}

exmat::Matrix4 SymmetricMatrix4::full() const
{
    exmat::Matrix4 m;
    for (int k = 0; k < 10; ++k)
    {
        m.data[4 * UpperColumn[k] + UpperRow[k]] = upper[k];
        m.data[4 * UpperRow[k] + UpperColumn[k]] = upper[k];
    }
    return m;
}

const SymmetricMatrix4& Vertex::getSymmetricQuadric()
{
    if (quadricValid)
        return quadric;
    // Each element sums, face by face, the outer product's term 0 + p[r] * p[c] of the face's
    // plane p, as the sum of the full matrices would.
    SymmetricMatrix4 sum{};
    for (const Face* face : faces)
    {
        const Vec3& n = face->normal;
        const Vec3& p0 = face->vertices[0]->position;
        const float d = -(p0.x * n.x) - p0.y * n.y - p0.z * n.z;
        const float plane[4] = {n.x, n.y, n.z, d};
        for (int k = 0; k < 10; ++k)
            sum.upper[k] = sum.upper[k] + (0.0f + plane[UpperRow[k]] * plane[UpperColumn[k]]);
    }
    quadric = sum;
    quadricValid = true;
    return quadric;
}

exmat::Matrix4 Vertex::getQuadric()
{
    return getSymmetricQuadric().full();
}

float Edge::computeEdgeCost()
{
    const SymmetricMatrix4& q0 = v0->getSymmetricQuadric();
    const SymmetricMatrix4& q1 = v1->getSymmetricQuadric();
    SymmetricMatrix4 summed;
    for (int k = 0; k < 10; ++k) summed.upper[k] = q0.upper[k] + q1.upper[k];
    // The optimum solves the gradient equations of the quadric in x, y, z with w pinned to 1:
    // the summed quadric with row 3 replaced by (0, 0, 0, 1). Each element is stored once, as
    // one float: the copy of a whole matrix assembled element by element reads it back wider
    // than it was written, which stalls.
    exmat::Matrix4 m;
    for (int k = 0; k < 16; ++k)
        m.data[k] = k % 4 != 3 ? summed.upper[FullIndex[k]] : k == 15 ? 1.0f : 0.0f;
    // The whole product with (0, 0, 0, 1) rather than column 3 of the inverse: a singular m
    // leaves infinities in the inverse, and multiplying them by the zeros turns the whole
    // position into NaN.
    const exmat::Vector4 x = exmat::inverse_times_unit_w(m);
    optimalPosition = {x.data[0], x.data[1], x.data[2]};
    // transpose(x) * q * x with q the summed quadric in full. Element c of the row vector sums
    // x[r] * q(r, c) over r from 0, and q(r, c) is upper element FullIndex[4 * r + c] of the
    // triangle: all four elements advance together, each in its own order.
    float row[4];
    for (int c = 0; c < 4; ++c) row[c] = 0.0f + x.data[0] * summed.upper[FullIndex[c]];
    for (int r = 1; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
            row[c] = row[c] + x.data[r] * summed.upper[FullIndex[4 * r + c]];
    }
    float cost = 0.0f;
    for (int k = 0; k < 4; ++k) cost = cost + row[k] * x.data[k];
    if (hasBadTopology())
        cost = static_cast<float>(cost + TopologyPenalty);
    return cost;
}

bool Edge::hasBadTopology() const
{
    // Common neighbours: the ids around v0 but v1's own, that are also around v1.
    const int excluded = v1->id;
    const std::span<const int> around0 = v0->sortedNeighbourIds().ids();
    const std::span<const int> around1 = v1->sortedNeighbourIds().ids();
    const bool walkFirst = around0.size() <= around1.size();
    const std::span<const int> small = walkFirst ? around0 : around1;
    const std::span<const int> large = walkFirst ? around1 : around0;
    int common = 0;
    if (large.size() <= MergeRatio * small.size())
    {
        // Sets of like size, as on ordinary meshes: one merge of the two, without branches on
        // the ids, which no predictor guesses.
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < small.size() && j < large.size())
        {
            const int a = small[i];
            const int b = large[j];
            common += static_cast<int>(a == b && a != excluded);
            i += static_cast<std::size_t>(a <= b);
            j += static_cast<std::size_t>(b <= a);
        }
        return common != 2;
    }
    // At a vertex of high degree the few ids of the other end are looked up in its set, so
    // that the test costs the degree of the other end.
    for (const int id : small)
    {
        if (id == excluded || !std::binary_search(large.begin(), large.end(), id))
            continue;
        // A third one settles the answer.
        if (++common > 2)
            return true;
    }
    return common != 2;
}
