#pragma once

// The edge collapse itself: the members Mesh::CanCollapseEdge, Mesh::CollapseEdge and
// Mesh::RekeyEdge, declared with the mesh (mesh/mesh.h) since they rewrite its lists and
// indexes, and defined in edge_collapse.cpp. The neighbourhood and its names are drawn at
// VSplit in mesh/mesh.h.
#include "mesh/mesh.h"

// bool Mesh::CanCollapseEdge(Edge* edge) const
//   Whether CollapseEdge would collapse the edge. Assumes a live edge of this mesh. Refuses,
//   besides an edge that the lookup does not find under its own ends and a side whose two wing
//   faces are one face or share an edge, every edge whose collapse would leave a record
//   pointing at freed memory or two edges with the same ends. None of these occurs on a mesh
//   read from an ordinary manifold file; degenerate input (repeated corners, repeated faces,
//   edges of three faces) produces them:
//   - both ends are the same vertex;
//   - a side's face has no third corner, a wing edge is missing, or the face does not hold and
//     is not linked from both wing edges;
//   - the edge or a wing edge has more than two faces, or links that do not account for its
//     faceCount;
//   - a removed wing face does not hold its removed wing;
//   - R has an edge, other than E and the removed wings, to K or to a neighbour of K (R itself
//     among them, through E).
//
// bool Mesh::CollapseEdge(Edge* edge, Vec3 newPosition)
//   Collapses the edge as drawn: destroys R (its v0), the edge, its faces and their removed
//   wings, hands every other face and edge of R to K (its v1) and moves K to newPosition. Face
//   normals and cached quadrics are left as they are; the cost queue and the split record are
//   the caller's (SimplifyStep), but for queued entries of the edges destroyed or re-keyed, which
//   stay queued naming the ends they named. Refuses silently, changing nothing, whatever
//   CanCollapseEdge refuses.
//
// void Mesh::RekeyEdge(Edge* edge, Vertex* newV0, Vertex* newV1)
//   Gives the edge the ends newV0, newV1: both lookup keys of its old ends are erased, whichever
//   edge they name, and it is entered under (newV0, newV1) unless that key is taken. The
//   neighbour-id caches of the old and new ends are cleared, and a queued entry of the edge that
//   is not set aside stays queued naming the old ends; the ends' edges lists are the caller's.

// One side of the edge being collapsed: its face (FL or FR) and the wing edges and faces
// around it.
struct CollapseSide
{
    Face* face = nullptr;
    Vertex* opposite = nullptr;       // vl or vr
    Edge* removedWing = nullptr;      // (R, opposite)
    Edge* keptWing = nullptr;         // (K, opposite)
    Face* removedWingFace = nullptr;  // across removedWing from face
    Face* keptWingFace = nullptr;     // across keptWing from face
};

// What a collapse rewrites, found and checked before anything is changed.
struct CollapseRoles
{
    Vertex* removed = nullptr;  // R
    Vertex* kept = nullptr;     // K
    CollapseSide sides[2];      // of face0, then of face1
};

// The check of CanCollapseEdge, keeping what it found: true when the edge may be collapsed.
bool PlanCollapse(const Mesh& mesh, Edge* edge, CollapseRoles& roles);
// The collapse of CollapseEdge from the roles PlanCollapse found for the edge, so that a caller
// that checked first does not search the neighbourhood twice. Nothing but the cost queue, the
// caches and the split records may have changed in between.
void ApplyCollapse(Mesh& mesh, Edge* edge, const CollapseRoles& roles, Vec3 newPosition);
