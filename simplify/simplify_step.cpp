#include "simplify/simplify_step.h"

#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/messages.h"
#include "simplify/collapse_rules.h"
#include "simplify/edge_collapse.h"
#include "simplify/prefetch.h"

namespace
{

// The slot of the face that holds the vertex, or a vertex of the same id; -1 when none does.
int SlotOf(const Face& face, const Vertex* vertex)
{
    for (int slot = 0; slot < 3; ++slot)
    {
        const Vertex* corner = face.vertices[slot];
        if (corner == vertex || corner->id == vertex->id)
            return slot;
    }
    return -1;
}

// Finds the slots of the edge's two ends in the face. False, with a message, when the face does
// not show both ends, or shows them in one slot (two ends of the same id), so that it has no
// third corner to name.
bool FindEnds(const Face* face, const Edge& edge, int& v0Slot, int& v1Slot)
{
    v0Slot = face != nullptr ? SlotOf(*face, edge.v0) : -1;
    v1Slot = face != nullptr ? SlotOf(*face, edge.v1) : -1;
    if (v0Slot >= 0 && v1Slot >= 0 && v0Slot != v1Slot)
        return true;
    Say("ERROR: Edge->GetVertex broken!\n");
    return false;
}

// A step reads and rewrites the records up to two edges away from the collapsed one, which lie
// anywhere in memory. Walking them early, one ring at a time, asks for every miss of a ring
// together, where the step itself would meet them one after another. The walk is bounded by
// degree (MaxPrefetchedDegree).

// The first ring, which the check itself reads. The ring's vertices of few edges are kept in `ring`
// for the second walk; it stays empty when an end has too many edges for the walk to pay.
void PrefetchFirstRing(const Mesh& mesh, const Edge& edge, std::vector<const Vertex*>& ring)
{
    ring.clear();
    if (edge.v0->edges.size() > MaxPrefetchedDegree || edge.v1->edges.size() > MaxPrefetchedDegree)
        return;
    for (const Vertex* end : {edge.v0, edge.v1})
    {
        for (const Edge* e : end->edges) Prefetch(e);
    }
    for (const Vertex* end : {edge.v0, edge.v1})
    {
        for (const Edge* e : end->edges)
        {
            const Vertex* other = e->otherEnd(end);
            Prefetch(other);
            mesh.vertexIndex.prefetch(other->id);
            // The check looks the wings up, and the collapse re-keys every edge of v0 onto v1.
            if (end == edge.v0)
            {
                mesh.edgeIndex.prefetch({edge.v0, other});
                mesh.edgeIndex.prefetch({edge.v1, other});
            }
            if (other->edges.size() <= MaxPrefetchedDegree)
                ring.push_back(other);
        }
    }
}

// The second ring, which only the collapse and the new costs read: walked once the check has
// taken the edge, so that a refused entry costs no more than its first ring.
void PrefetchSecondRing(const Mesh& mesh, const std::vector<const Vertex*>& ring)
{
    for (const Vertex* vertex : ring)
    {
        Prefetch(vertex->edges.begin(), vertex->edges.size() * sizeof(Edge*));
        Prefetch(vertex->faces.begin(), vertex->faces.size() * sizeof(Face*));
    }
    for (const Vertex* vertex : ring)
    {
        for (const Edge* e : vertex->edges) Prefetch(e);
        for (const Face* face : vertex->faces) Prefetch(face);
    }
    for (const Vertex* vertex : ring)
    {
        for (const Edge* e : vertex->edges)
        {
            Prefetch(e->otherEnd(vertex));
            mesh.costQueue.prefetchEntryOf(*e);
        }
    }
}

}  // namespace

void GetVertex(const Edge& edge, int& left, int& right)
{
    left = -1;
    right = -1;
    int v0Slot = -1;
    int v1Slot = -1;
    const bool inFace0 = FindEnds(edge.face0, edge, v0Slot, v1Slot);
    if (inFace0)
        left = edge.face0->vertices[3 - v0Slot - v1Slot]->id;
    if (edge.face1 != nullptr)
    {
        int face1V0Slot = -1;
        int face1V1Slot = -1;
        if (FindEnds(edge.face1, edge, face1V0Slot, face1V1Slot))
            right = edge.face1->vertices[3 - face1V0Slot - face1V1Slot]->id;
    }
    // face0 running v0 then v1 is the right face, seen walking from v1 to v0.
    if (inFace0 && (v1Slot == v0Slot + 1 || (v0Slot == 2 && v1Slot == 0)))
        std::swap(left, right);
}

VSplit* RecordCollapse(Mesh& mesh, const Edge& edge)
{
    int left = -1;
    int right = -1;
    GetVertex(edge, left, right);
    const Vertex* removed = edge.v0;
    const Vertex* kept = edge.v1;
    VSplit* split =
        mesh.AddSplitRecord(removed->position, kept->position, removed->id, kept->id, left, right);
    split->ring.reserve(removed->faces.size());
    for (const Face* face : removed->faces) split->ring.insert(OtherCornerIds(*face, removed));
    return split;
}

bool SimplifyStep(Mesh& mesh)
{
    if (mesh.fullyOptimized)
    {
        Say("WARN: Mesh already optimized!\n");
        return false;
    }
    if (mesh.costQueue.size() <= 3)
    {
        Say("ERROR: Cannot shrink mesh past a single triangle.\n");
        return false;
    }

    CollapseRules* rules = mesh.collapseRules;
    CostEntry entry{};
    Edge* edge = nullptr;
    CollapseRoles roles;
    thread_local std::vector<const Vertex*> ring;
    for (;;)
    {
        if (rules != nullptr && !rules->admitsCost(mesh.costQueue.front().cost))
        {
            Say("Error limit reached.\n");
            return false;
        }
        entry = mesh.costQueue.front();
        mesh.costQueue.popFront();
        edge = mesh.FindEdge(entry.v0, entry.v1);
        if (edge == nullptr)
        {
            Say("ERROR: Cannot find edge for vertices [%d, %d]\n", entry.v0->id, entry.v1->id);
            return false;
        }
        if (!edge->v0->quadricValid || !edge->v1->quadricValid)
        {
            Say("ERROR: Edge does not have valid optimal vertex position calculated!\n");
            return false;
        }
        PrefetchFirstRing(mesh, *edge, ring);
        if (mesh.costQueue.size() <= 3)
        {
            Say("Mesh fully optimized!\n");
            mesh.fullyOptimized = true;
            return false;
        }
        if (PlanCollapse(mesh, edge, roles) && (rules == nullptr || rules->allowsCollapse(*edge)))
            break;
    }
    PrefetchSecondRing(mesh, ring);
    if (rules != nullptr)
        rules->noteCollapse(*edge, entry.cost);

    // Reused from step to step: a shrink makes millions of steps, each with a dozen ids.
    thread_local AffectedIds affectedIds;
    affectedIds.clear();
    mesh.invalidateEdgeCosts(edge, affectedIds);
    // The removed vertex will be gone; its edges are costed again through their other ends.
    affectedIds.erase(entry.v0->id);
    const Vec3 newPosition = edge->optimalPosition;
    RecordCollapse(mesh, *edge);

    // Nothing since the check has changed the mesh's records: the roles found then still hold.
    ApplyCollapse(mesh, edge, roles, newPosition);
    mesh.recomputeEdgeCosts(affectedIds);
    return true;
}

void Shrink(Mesh& mesh, unsigned int target)
{
    bool ok = true;
    while (mesh.faces.size() > target)
    {
        ok = SimplifyStep(mesh);
        if (!ok)
            break;
    }
    const int faces = static_cast<int>(mesh.faces.size());
    // "Shunk" is verbatim: the message is frozen, and callers match it byte for byte.
    if (ok)
        Say("Successfully shrunk mesh to %d faces!\n", faces);
    else
        Say("Shunk mesh to %d faces; no more can be done.\n", faces);
}
