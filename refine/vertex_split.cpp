#include "refine/vertex_split.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mesh/mesh.h"

namespace
{

void report(const char* message)
{
    std::printf("%s", message);
    std::fflush(stdout);
}

// The faces around the kept vertex that belonged to the removed one: those whose other corners
// form an element of the ring. Collected in the order of the kept vertex's faces list, each
// face once (a face that repeats the vertex stands in the list more than once).
std::vector<Face*> facesToMove(const Vertex& kept, const VSplit& split)
{
    std::vector<Face*> moving;
    std::unordered_set<const Face*> seen;
    for (Face* face : kept.faces)
    {
        if (split.ring.contains(OtherCornerIds(*face, &kept)) && seen.insert(face).second)
            moving.push_back(face);
    }
    return moving;
}

// Erases the edge's entries under (v0, v1) and (v1, v0). An entry that names another edge
// stays: an edge that lost its own key to a rekeyed twin must not take the twin's key with it.
void eraseIndexEntries(Mesh& mesh, const Edge* edge)
{
    for (const auto& key : {std::make_pair(edge->v0, edge->v1), std::make_pair(edge->v1, edge->v0)})
    {
        if (mesh.edgeIndex.find(key) == edge)
            mesh.edgeIndex.erase(key);
    }
}

}  // namespace

// After the collapse the kept vertex K holds the faces of both ends; the split gives the removed
// vertex R back the faces that the ring names and re-creates the one or two faces on the edge:
//
//        left                  left
//         |                   /    \      (K, R, left)
//         K        ==>       K------R
//         |                   \    /      (R, K, right)
//        right                 right
//
// In a consistently oriented mesh these orders are the orientations the faces had before.
bool SplitVertex(Mesh& mesh)
{
    if (mesh.splits.empty())
        return false;
    const std::unique_ptr<VSplit> split(mesh.splits.back());
    mesh.splits.remove(split.get());

    Vertex* kept = mesh.FindVertex(split->keptId);
    const Vertex* left = mesh.FindVertex(split->leftId);
    const Vertex* right = mesh.FindVertex(split->rightId);
    if (kept == nullptr || (left == nullptr && right == nullptr))
    {
        report("ERROR: Cannot find VSplit vertices!\n");
        return false;
    }
    // A vertex re-created under a taken id could not be found by it: none of the faces below
    // would reach it and the split would leave a stray vertex.
    if (mesh.FindVertex(split->removedId) != nullptr)
    {
        std::printf("ERROR: VSplit vertex %d already exists!\n", split->removedId);
        std::fflush(stdout);
        return false;
    }

    kept->position = split->keptPosition;
    const Vec3& p = split->removedPosition;
    Vertex* removed = mesh.AddVertex(p.x, p.y, p.z, split->removedId);

    for (Face* face : facesToMove(*kept, *split))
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

    // Without an edge between the two (a record that does not fit this mesh) there is no
    // neighbourhood to rank again.
    if (Edge* edge = mesh.FindEdge(removed, kept))
    {
        AffectedIds affectedIds;
        mesh.invalidateEdgeCosts(edge, affectedIds);
        mesh.recomputeEdgeCosts(affectedIds);
    }
    mesh.fullyOptimized = false;
    return true;
}

void RemoveFace(Mesh& mesh, Face* face)
{
    std::vector<Edge*> erased;
    for (Edge* edge : face->edges)
    {
        if (edge->faceCount > 1)
        {
            --edge->faceCount;
            edge->v0->quadricValid = false;
            edge->v1->quadricValid = false;
            if (edge->face0 == face)
                edge->face0 = edge->face1;
            edge->face1 = nullptr;
        }
        else
        {
            eraseIndexEntries(mesh, edge);
            mesh.edges.remove(edge);
            erased.push_back(edge);
        }
    }
    for (Vertex* corner : face->vertices)
    {
        std::erase(corner->faces, face);
        for (Edge* edge : erased) std::erase(corner->edges, edge);
    }
    for (Edge* edge : erased) delete edge;
    mesh.faces.remove(face);
    delete face;
}
