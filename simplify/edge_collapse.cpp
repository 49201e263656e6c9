#include "simplify/edge_collapse.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "mesh/mesh.h"

// Names as in the drawing at VSplit (mesh/mesh.h). The two sides are taken in the order of the
// edge's face slots, face0 first; which of them is the left one does not matter here.

namespace
{

using Side = CollapseSide;
using Roles = CollapseRoles;

bool Holds(const Face* face, const Edge* edge)
{
    return std::find(std::begin(face->edges), std::end(face->edges), edge) != std::end(face->edges);
}

// The face links of an edge account for all its faces: the collapse rewrites links and
// destroys edges and faces, and a face that holds an edge without being linked from it would
// be left pointing at freed memory. Only the slot overwrite of a third face on an edge, and
// face removals after it, break this.
bool LinksAccountForFaces(const Edge* edge)
{
    if (edge->faceCount > 2)
        return false;
    const int links = (edge->face0 != nullptr) + (edge->face1 != nullptr);
    return links == edge->faceCount && (edge->face1 == nullptr || edge->face0 != nullptr);
}

// Finds the opposite vertex, wing edges and wing faces of one side; false when the side is too
// damaged for the collapse to rewrite it safely.
bool FindSide(const Mesh& mesh, Face* face, Roles& roles, Side& side)
{
    side.face = face;
    for (Vertex* corner : face->vertices)
    {
        if (corner != roles.removed && corner != roles.kept)
            side.opposite = corner;
    }
    if (side.opposite == nullptr)
        return false;
    side.removedWing = mesh.FindEdge(roles.removed, side.opposite);
    side.keptWing = mesh.FindEdge(roles.kept, side.opposite);
    if (side.removedWing == nullptr || side.keptWing == nullptr)
        return false;
    if (!LinksAccountForFaces(side.removedWing) || !LinksAccountForFaces(side.keptWing))
        return false;
    for (const Edge* wing : {side.removedWing, side.keptWing})
    {
        if (!Holds(face, wing) || (wing->face0 != face && wing->face1 != face))
            return false;
    }
    side.removedWingFace = side.removedWing->otherFace(face);
    side.keptWingFace = side.keptWing->otherFace(face);
    return side.removedWingFace == nullptr || Holds(side.removedWingFace, side.removedWing);
}

// The two wing faces must be two different faces that share no edge; a missing removed wing
// face counts as lying beyond every edge of the kept wing face that has no other face.
bool WingsAreSeparate(const Side& side)
{
    if (side.keptWingFace == side.removedWingFace)
        return false;
    if (side.keptWingFace == nullptr)
        return true;
    for (const Edge* edge : side.keptWingFace->edges)
    {
        const Face* across = edge->otherFace(side.keptWingFace);
        if (across == side.removedWingFace)
            return false;
    }
    return true;
}

// Every edge of R that survives is re-keyed onto K; it must not end at K, nor at a vertex that
// K is already joined to, or two edges would share their ends. That vertex may be R itself
// (through E): an edge from R to R would be left ending at the destroyed R.
bool RekeyedEdgesStayDistinct(const Edge* edge, const Roles& roles)
{
    // Reused: every step of a shrink asks twice.
    thread_local std::vector<const Vertex*> keptNeighbours;
    keptNeighbours.clear();
    for (const Edge* e : roles.kept->edges) keptNeighbours.push_back(e->otherEnd(roles.kept));

    for (const Edge* e : roles.removed->edges)
    {
        if (e == edge || e == roles.sides[0].removedWing || e == roles.sides[1].removedWing)
            continue;
        const Vertex* other = e->otherEnd(roles.removed);
        if (other == roles.kept)
            return false;
        if (std::find(keptNeighbours.begin(), keptNeighbours.end(), other) != keptNeighbours.end())
            return false;
    }
    return true;
}

bool FindRoles(const Mesh& mesh, Edge* edge, Roles& roles)
{
    roles.removed = edge->v0;
    roles.kept = edge->v1;
    if (roles.removed == roles.kept)
        return false;
    if (mesh.FindEdge(roles.removed, roles.kept) != edge)
        return false;
    if (!LinksAccountForFaces(edge))
        return false;
    Face* faces[2] = {edge->face0, edge->face1};
    for (int s = 0; s < 2; ++s)
    {
        if (faces[s] == nullptr)
            continue;
        if (!Holds(faces[s], edge) || !FindSide(mesh, faces[s], roles, roles.sides[s]))
            return false;
    }
    for (const Side& side : roles.sides)
    {
        if (side.face != nullptr && !WingsAreSeparate(side))
            return false;
    }
    return RekeyedEdgesStayDistinct(edge, roles);
}

void LowerLinkCount(Face* face)
{
    if (face != nullptr)
        --face->linkCount;
}

// Hands the kept wing over from the side's face to the removed wing face, which takes it where
// it held the removed wing.
void RelinkSide(const Side& side)
{
    Edge* keptWing = side.keptWing;
    if (keptWing->face0 == side.face)
        keptWing->face0 = side.removedWingFace;
    else
        keptWing->face1 = side.removedWingFace;
    --side.face->linkCount;

    if (side.removedWingFace != nullptr)
    {
        ++side.removedWingFace->linkCount;
        Edge** slot = std::find(std::begin(side.removedWingFace->edges),
                                std::end(side.removedWingFace->edges), side.removedWing);
        *slot = keptWing;
        --side.removedWing->faceCount;
        ++keptWing->faceCount;
    }
    else if (keptWing->face1 != nullptr)
    {
        keptWing->face0 = keptWing->face1;
        keptWing->face1 = nullptr;
    }
}

// Erases the lookup entries under (a, b) and (b, a), whichever edge they name.
void EraseKeysBetween(Mesh& mesh, const Vertex* a, const Vertex* b)
{
    mesh.edgeIndex.erase({a, b});
    mesh.edgeIndex.erase({b, a});
}

// Destroys the face of the side and its removed wing.
void DeleteSide(Mesh& mesh, const Roles& roles, const Side& side, const Edge* collapsed)
{
    Edge* removedWing = side.removedWing;
    LowerLinkCount(removedWing->face0);
    LowerLinkCount(removedWing->face1);
    removedWing->face0 = nullptr;
    removedWing->face1 = nullptr;

    for (Vertex* vertex : {roles.removed, roles.kept, side.opposite})
        vertex->faces.eraseAll(side.face);
    roles.removed->edges.eraseAll(removedWing);
    side.opposite->edges.eraseAll(removedWing);
    side.opposite->neighbourIdsValid = false;
    for (Edge* e : side.face->edges)
    {
        if (e != nullptr && e != collapsed)
            --e->faceCount;
    }

    mesh.edges.remove(removedWing);
    EraseKeysBetween(mesh, removedWing->v0, removedWing->v1);
    mesh.costQueue.releaseEntryOf(*removedWing);
    delete removedWing;

    mesh.faces.remove(side.face);
    delete side.face;
}

}  // namespace

bool PlanCollapse(const Mesh& mesh, Edge* edge, CollapseRoles& roles)
{
    assert(edge != nullptr);
    roles = {};
    return FindRoles(mesh, edge, roles);
}

bool Mesh::CanCollapseEdge(Edge* edge) const
{
    Roles roles;
    return PlanCollapse(*this, edge, roles);
}

bool Mesh::CollapseEdge(Edge* edge, Vec3 newPosition)
{
    Roles roles;
    if (!PlanCollapse(*this, edge, roles))
        return false;
    ApplyCollapse(*this, edge, roles, newPosition);
    return true;
}

void ApplyCollapse(Mesh& mesh, Edge* edge, const CollapseRoles& roles, Vec3 newPosition)
{
    Vertex* removed = roles.removed;
    Vertex* kept = roles.kept;

    for (const Side& side : roles.sides)
    {
        if (side.face != nullptr)
            RelinkSide(side);
    }

    LowerLinkCount(edge->face0);
    LowerLinkCount(edge->face1);
    edge->face0 = nullptr;
    edge->face1 = nullptr;
    removed->edges.eraseAll(edge);
    kept->edges.eraseAll(edge);
    mesh.edges.remove(edge);
    EraseKeysBetween(mesh, removed, kept);

    for (const Side& side : roles.sides)
    {
        if (side.face != nullptr)
            DeleteSide(mesh, roles, side, edge);
    }
    // Freed only now: the sides above still tell it apart from their wing edges.
    mesh.costQueue.releaseEntryOf(*edge);
    delete edge;

    for (Face* face : removed->faces)
    {
        for (Vertex*& corner : face->vertices)
        {
            if (corner == removed)
                corner = kept;
        }
    }
    for (Edge* e : removed->edges)
    {
        if (e->v0 == removed)
            mesh.RekeyEdge(e, kept, e->v1);
        else
            mesh.RekeyEdge(e, e->v0, kept);
    }
    kept->edges.append(removed->edges.begin(), removed->edges.end());
    kept->neighbourIdsValid = false;
    kept->faces.append(removed->faces.begin(), removed->faces.end());
    removed->edges.clear();
    removed->faces.clear();

    mesh.vertices.remove(removed);
    mesh.vertexIndex.erase(removed->id);
    mesh.vertexIndex.removeLive(removed);
    delete removed;
    --mesh.vertexCount;

    kept->position = newPosition;
}

void Mesh::RekeyEdge(Edge* edge, Vertex* newV0, Vertex* newV1)
{
    EraseKeysBetween(*this, edge->v0, edge->v1);
    costQueue.releaseEntryOf(*edge);
    for (Vertex* end : {edge->v0, edge->v1, newV0, newV1}) end->neighbourIdsValid = false;
    edge->v0 = newV0;
    edge->v1 = newV1;
    edgeIndex.tryInsert({newV0, newV1}, edge);
}
