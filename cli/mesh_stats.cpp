/*
 * Counts the parts of a mesh and finds its bounding box and connected components, in one pass over
 * the vertices and one over the edges. The vertex pass gives each vertex a consecutive number, and
 * the edge pass uses these numbers as indices into a union-find, so the order of the passes
 * matters. The mesh itself is not changed.
 */
#include "cli/mesh_stats.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace
{

// Union-find over vertex numbers, with path halving.
class DisjointSets
{
public:
    explicit DisjointSets(std::size_t count) : parent_(count)
    {
        // Each item starts as its own parent, which marks it as the root of a set of one.
        std::iota(parent_.begin(), parent_.end(), 0);
    }

    std::size_t find(std::size_t item)
    {
        while (parent_[item] != item)
        {
            // Each step skips a link and shortens the path: in the chain 3, 2, 1, 0, find(3) hangs
            // 3 under 1 and then continues from 1.
            parent_[item] = parent_[parent_[item]];
            item = parent_[item];
        }
        return item;
    }
    // True when the two were apart.
    bool join(std::size_t a, std::size_t b)
    {
        a = find(a);
        b = find(b);
        if (a == b)
            return false;
        // The smaller root becomes the parent, so parents never have larger numbers than their
        // children and no cycle can form.
        parent_[std::max(a, b)] = std::min(a, b);
        return true;
    }

private:
    std::vector<std::size_t> parent_;
};

}  // namespace

MeshStats ComputeMeshStats(const Mesh& mesh)
{
    MeshStats stats;
    stats.vertices = mesh.vertices.size();
    stats.faces = mesh.faces.size();
    stats.edges = mesh.edges.size();
    stats.splitRecords = mesh.splits.size();
    // Signed, because the result can be negative: a closed surface with two handles gives -2.
    stats.eulerCharacteristic = static_cast<long long>(stats.vertices) -
                                static_cast<long long>(stats.edges) +
                                static_cast<long long>(stats.faces);

    std::unordered_map<const Vertex*, std::size_t> number;
    number.reserve(stats.vertices);
    bool first = true;
    for (const Vertex* vertex : mesh.vertices)
    {
        number.emplace(vertex, number.size());
        const Vec3& p = vertex->position;
        if (first)
        {
            stats.boxMin = stats.boxMax = p;
            first = false;
        }
        stats.boxMin = {std::min(stats.boxMin.x, p.x), std::min(stats.boxMin.y, p.y),
                        std::min(stats.boxMin.z, p.z)};
        stats.boxMax = {std::max(stats.boxMax.x, p.x), std::max(stats.boxMax.y, p.y),
                        std::max(stats.boxMax.z, p.z)};
    }

    DisjointSets sets(number.size());
    // Starts with every vertex apart and drops by one per successful join. A triangle goes from 3
    // to 1, as its third edge joins nothing new.
    stats.components = number.size();
    for (const Edge* edge : mesh.edges)
    {
        if (edge->faceCount == 1)
            ++stats.boundaryEdges;
        else if (edge->faceCount > 2)
            ++stats.nonManifoldEdges;
        // at() throws if an edge names a vertex that the mesh does not list.
        if (sets.join(number.at(edge->v0), number.at(edge->v1)))
            --stats.components;
    }
    return stats;
}
