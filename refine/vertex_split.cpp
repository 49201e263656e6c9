#include "refine/vertex_split.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/messages.h"
#include "simplify/prefetch.h"

namespace
{

// Up to this many faces around the kept vertex, a face is looked for among those taken by a
// walk over them, which costs less than a hash set of faces.
constexpr std::size_t MaxFacesSearchedInOrder = 32;

// The faces around the kept vertex that belonged to the removed one: those whose other corners
// form an element of the ring. Collected in the order of the kept vertex's faces list, each
// face once (a face that repeats the vertex stands in the list more than once). The list is
// reused, a split being made a million times in a row.
const std::vector<Face*>& FacesToMove(const Vertex& kept, const VSplit& split)
{
    thread_local std::vector<Face*> moving;
    thread_local std::unordered_set<const Face*> seen;
    moving.clear();
    const bool inOrder = kept.faces.size() <= MaxFacesSearchedInOrder;
    if (!inOrder)
        seen.clear();
    for (Face* face : kept.faces)
    {
        if (!split.ring.contains(OtherCornerIds(*face, &kept)))
            continue;
        const bool taken = inOrder ? std::find(moving.begin(), moving.end(), face) != moving.end()
                                   : !seen.insert(face).second;
        if (!taken)
            moving.push_back(face);
    }
    return moving;
}

// A split reads and rewrites the records around the kept vertex, and the upkeep after it those
// one edge further out with their queue entries. They lie anywhere in memory; walking them
// first, a level at a time, lets the misses of a level overlap where the split would meet them
// one after another. The walk is bounded by degree (MaxPrefetchedDegree).

void PrefetchAround(const Mesh& mesh, const Vertex& kept)
{
    if (kept.edges.size() > MaxPrefetchedDegree)
        return;
    for (const Edge* e : kept.edges) Prefetch(e);
    for (const Face* face : kept.faces) Prefetch(face);
    for (const Edge* e : kept.edges) Prefetch(e->otherEnd(&kept));
    thread_local std::vector<const Vertex*> ring;
    ring.clear();
    for (const Edge* e : kept.edges)
    {
        const Vertex* other = e->otherEnd(&kept);
        mesh.vertexIndex.prefetch(other->id);
        mesh.costQueue.prefetchEntryOf(*e);
        if (other->edges.size() <= MaxPrefetchedDegree)
        {
            Prefetch(other->edges.begin(), other->edges.size() * sizeof(Edge*));
            Prefetch(other->faces.begin(), other->faces.size() * sizeof(Face*));
            ring.push_back(other);
        }
    }
    for (const Vertex* vertex : ring)
    {
        for (const Edge* e : vertex->edges) Prefetch(e);
        for (const Face* face : vertex->faces) Prefetch(face);
    }
    for (const Vertex* vertex : ring)
    {
        for (const Edge* e : vertex->edges) mesh.costQueue.prefetchEntryOf(*e);
    }
}

// Erases the edge's entries under (v0, v1) and (v1, v0). An entry that names another edge
// stays: an edge that lost its own key to a rekeyed twin must not take the twin's key with it.
void EraseKeysNaming(Mesh& mesh, const Edge* edge)
{
    for (const auto& key : {std::make_pair(edge->v0, edge->v1), std::make_pair(edge->v1, edge->v0)})
    {
        if (mesh.edgeIndex.find(key) == edge)
            mesh.edgeIndex.erase(key);
    }
}

// The latest attached face other than the removed one that holds the edge more often than the
// edge's slots name it, or none. Every face of an edge has the edge's ends among its corners and
// stands in their faces lists in attachment order; a face that repeats a corner may hold the
// same edge twice, and then fill both slots.
Face* LatestUnlinkedFace(const Edge& edge, const Face* removed)
{
    const auto& faces = edge.v0->faces;
    for (auto it = faces.rbegin(); it != faces.rend(); ++it)
    {
        const Face* face = *it;
        if (face == removed)
            continue;
        const auto holdings = std::count(std::begin(face->edges), std::end(face->edges), &edge);
        const int links = (edge.face0 == face) + (edge.face1 == face);
        if (holdings > links)
            return *it;
    }
    return nullptr;
}

// Takes the face out of the slots of an edge that more than two faces use. Such an edge links
// only its first face and the latest (each further face overwrote face1), so a slot the face
// leaves is filled with the latest of the faces that no slot names; a face that no slot names
// leaves both slots alone. The faces an overwrite unlinked still count that link in linkCount,
// so a face that fills a slot again is counted right.
void UnlinkFromCrowdedEdge(Edge& edge, const Face* face)
{
    if (edge.face1 == face)
        edge.face1 = nullptr;
    if (edge.face0 == face)
    {
        edge.face0 = edge.face1;
        edge.face1 = nullptr;
    }
    if (edge.face0 == nullptr)
        edge.face0 = LatestUnlinkedFace(edge, face);
    if (edge.face1 == nullptr)
        edge.face1 = LatestUnlinkedFace(edge, face);
}

// What invalidateEdgeCosts does for an edge between the two vertices, for a record that does
// not fit the mesh and brought no such edge back: the faces it moved still changed the
// neighbourhood, and the queue must not keep entries for edges that went or for vertices whose
// quadrics the face removals cleared.
void InvalidateAround(Mesh& mesh, const Vertex* a, const Vertex* b, AffectedIds& affectedIds)
{
    affectedIds.insert(a->id);
    affectedIds.insert(b->id);
    for (const Vertex* end : {a, b})
    {
        for (Edge* e : end->edges)
        {
            e->v0->quadricValid = false;
            e->v1->quadricValid = false;
            affectedIds.insert(e->v0->id);
            affectedIds.insert(e->v1->id);
        }
    }
    mesh.costQueue.eraseEntriesNaming(affectedIds, mesh.vertexIndex);
}

}  // namespace

// Names as in the drawing at VSplit (mesh/mesh.h). After the collapse K holds the faces of both
// ends; the split gives R back the faces that the ring names and re-creates FR = (R, K, vr) and
// FL = (K, R, vl). In a consistently oriented mesh these orders are the orientations the faces
// had before.
bool RestoreLastCollapse(Mesh& mesh, Vertex*& removed, Vertex*& kept)
{
    removed = nullptr;
    kept = nullptr;
    if (mesh.splits.empty())
        return false;
    const std::unique_ptr<VSplit> split(mesh.splits.back());
    mesh.splits.remove(split.get());

    kept = mesh.FindVertex(split->keptId);
    const Vertex* left = mesh.FindVertex(split->leftId);
    const Vertex* right = mesh.FindVertex(split->rightId);
    if (kept == nullptr || (left == nullptr && right == nullptr))
    {
        kept = nullptr;
        Say("ERROR: Cannot find VSplit vertices!\n");
        return false;
    }
    // A vertex re-created under a taken id could not be found by it: none of the faces below
    // would reach it and the split would leave a stray vertex.
    if (mesh.FindVertex(split->removedId) != nullptr)
    {
        Say("ERROR: VSplit vertex %d already exists!\n", split->removedId);
        kept = nullptr;
        return false;
    }

    PrefetchAround(mesh, *kept);
    kept->position = split->keptPosition;
    const Vec3& p = split->removedPosition;
    removed = mesh.AddVertex(p.x, p.y, p.z, split->removedId);

    for (Face* face : FacesToMove(*kept, *split))
    {
        std::array<int, 3> ids{};
        for (int k = 0; k < 3; ++k)
        {
            const int id = face->vertices[k]->id;
            ids[k] = id == kept->id ? removed->id : id;
        }
        RemoveFace(mesh, face);
        mesh.AddFace(ids[0], ids[1], ids[2]);
    }
    if (split->rightId != -1)
        mesh.AddFace(split->removedId, split->keptId, split->rightId);
    if (split->leftId != -1)
        mesh.AddFace(split->keptId, split->removedId, split->leftId);
    return true;
}

bool SplitVertex(Mesh& mesh)
{
    Vertex* removed = nullptr;
    Vertex* kept = nullptr;
    if (!RestoreLastCollapse(mesh, removed, kept))
        return false;
    // Reused from split to split, as the shrink step reuses its own: a replay makes millions.
    thread_local AffectedIds affectedIds;
    affectedIds.clear();
    if (Edge* edge = mesh.FindEdge(removed, kept))
        mesh.invalidateEdgeCosts(edge, affectedIds);
    else
        InvalidateAround(mesh, removed, kept, affectedIds);
    mesh.recomputeEdgeCosts(affectedIds);
    mesh.fullyOptimized = false;
    return true;
}

void RemoveFace(Mesh& mesh, Face* face)
{
    // At most the face's three edges, held in place: a split removes a face for every face
    // it moves.
    std::array<Edge*, 3> erasedEdges{};
    std::size_t erasedCount = 0;
    for (Edge* edge : face->edges)
    {
        if (edge->faceCount > 1)
        {
            --edge->faceCount;
            edge->v0->quadricValid = false;
            edge->v1->quadricValid = false;
            if (edge->faceCount > 1)
            {
                UnlinkFromCrowdedEdge(*edge, face);
                continue;
            }
            if (edge->face0 == face)
                edge->face0 = edge->face1;
            edge->face1 = nullptr;
        }
        else
        {
            EraseKeysNaming(mesh, edge);
            mesh.edges.remove(edge);
            mesh.costQueue.releaseEntryOf(*edge);
            erasedEdges[erasedCount++] = edge;
        }
    }
    const auto erased = std::span(erasedEdges).first(erasedCount);
    for (Vertex* corner : face->vertices)
    {
        corner->faces.eraseAll(face);
        for (Edge* edge : erased) corner->edges.eraseAll(edge);
        if (!erased.empty())
            corner->neighbourIdsValid = false;
    }
    for (Edge* edge : erased) delete edge;
    mesh.faces.remove(face);
    delete face;
}
