#include "simplify/cost_queue.h"

#include <cstdio>

#include "mesh/mesh.h"
#include "simplify/quadric.h"

namespace
{

bool Names(const AffectedIds& ids, const Vertex* vertex)
{
    return ids.count(vertex->id) != 0;
}

void QueueIfCheap(CostQueue& queue, Edge* edge)
{
    const float cost = edge->computeEdgeCost();
    // A NaN cost fails the comparison and stays out too.
    if (cost < TopologyPenalty)
        queue.insert({cost, edge->v0, edge->v1});
}

}  // namespace

void CostQueue::eraseEntriesNaming(const AffectedIds& ids)
{
    for (auto it = entries_.begin(); it != entries_.end();)
    {
        if (Names(ids, it->v0) || Names(ids, it->v1))
            it = entries_.erase(it);
        else
            ++it;
    }
}

std::vector<CostEntry> CostQueue::ordered() const
{
    return std::vector<CostEntry>(entries_.begin(), entries_.end());
}

void Mesh::initializeEdgeCosts()
{
    if (!costQueue.empty())
    {
        std::printf("ERROR: calling initializeEdgeCosts twice\n");
        std::fflush(stdout);
        return;
    }
    for (Edge* edge : edges) QueueIfCheap(costQueue, edge);
}

void Mesh::invalidateEdgeCosts(Edge* edge, AffectedIds& affectedIds)
{
    for (const Vertex* end : {edge->v0, edge->v1})
    {
        for (Edge* e : end->edges)
        {
            e->v0->quadricValid = false;
            e->v1->quadricValid = false;
            affectedIds.insert(e->v0->id);
            affectedIds.insert(e->v1->id);
        }
    }
    costQueue.eraseEntriesNaming(affectedIds);
}

void Mesh::recomputeEdgeCosts(const AffectedIds& affectedIds)
{
    if (affectedIds.empty())
        return;
    for (Edge* edge : edges)
    {
        if (Names(affectedIds, edge->v0) || Names(affectedIds, edge->v1))
            QueueIfCheap(costQueue, edge);
    }
}
