/*
 * Tests the vertex index first, then the queue's own structure, then each queued entry in cost
 * order, and returns at the first failure. The order matters: later checks follow pointers that
 * earlier ones have matched against the mesh's vertices. The walk goes from entries to edges, so
 * it does not report an edge that has no entry.
 */
#include "simplify/check_cost_queue.h"

#include <sstream>
#include <unordered_set>

#include "mesh/mesh.h"
#include "simplify/quadric.h"

std::string CheckCostQueue(const Mesh& mesh)
{
    std::unordered_set<const Vertex*> live;
    for (const Vertex* v : mesh.vertices) live.insert(v);

    // Every live vertex once among the live vertices of its id, and nothing else there.
    std::unordered_set<int> ids;
    for (const Vertex* v : mesh.vertices) ids.insert(v->id);
    std::size_t byId = 0;
    for (const int id : ids)
    {
        for (const Vertex* v = mesh.vertexIndex.firstLive(id); v != nullptr;
             v = mesh.vertexIndex.nextLive(v))
        {
            // Membership is tested by address first, so v->id is read only for a vertex of the
            // mesh.
            if (!live.count(v) || v->id != id)
                return "the live vertices of id " + std::to_string(id) +
                       " hold one that is not a live vertex of that id";
            // The bound ends a looped list: with 3 vertices in the mesh, the fourth step returns.
            if (++byId > mesh.vertices.size())
                return "the live vertices of id " + std::to_string(id) + " do not end";
        }
    }
    // A vertex passes only under its own id and a repeat would loop, so equal totals mean that
    // none is left out.
    if (byId != mesh.vertices.size())
        return "the live vertices by id hold " + std::to_string(byId) + " vertices, the mesh " +
               std::to_string(mesh.vertices.size());
    const std::string structure = mesh.costQueue.checkStructure();
    if (!structure.empty())
        return structure;
    const std::string reachable = mesh.costQueue.checkReachable(mesh.vertexIndex);
    if (!reachable.empty())
        return reachable;

    std::unordered_set<const Edge*> queued;
    std::ostringstream out;
    std::size_t position = 0;
    float previous = 0.0f;
    for (const CostEntry& entry : mesh.costQueue.ordered())
    {
        out << "entry " << position << " ";
        // Written as a negation so that NaN, which compares false with everything, is refused too.
        if (!(entry.cost < TopologyPenalty))
        {
            out << "has cost " << entry.cost << ", not below the penalty";
            return out.str();
        }
        if (position > 0 && entry.cost < previous)
        {
            out << "has cost " << entry.cost << " below the cost " << previous << " before it";
            return out.str();
        }
        if (!live.count(entry.v0) || !live.count(entry.v1))
        {
            out << "names a vertex that is not live";
            return out.str();
        }
        out << "(" << entry.v0->id << ", " << entry.v1->id << ") ";
        if (!entry.v0->quadricValid || !entry.v1->quadricValid)
        {
            out << "names a vertex without a valid quadric";
            return out.str();
        }
        // Direction counts, since a collapse removes v0 and keeps v1: an entry (A, B) fails if its
        // edge runs from B to A.
        const Edge* edge = mesh.FindEdge(entry.v0, entry.v1);
        if (edge == nullptr || edge->v0 != entry.v0 || edge->v1 != entry.v1)
        {
            out << "matches no edge from its v0 to its v1";
            return out.str();
        }
        if (!queued.insert(edge).second)
        {
            out << "is a second entry for its edge";
            return out.str();
        }
        previous = entry.cost;
        ++position;
        out.str("");
    }
    return {};
}
