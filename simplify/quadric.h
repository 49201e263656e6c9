#pragma once

#include <vector>

#include "matrix/matrix4.h"

struct Edge;

// The quadric error metric of the collapse order. quadric.cpp defines, besides
// SymmetricMatrix4::full, the members of the mesh records that compute it (declared with the
// records in mesh/mesh.h, whose fields they cache into): Vertex::getSymmetricQuadric and
// Vertex::getQuadric, Edge::computeEdgeCost and Edge::hasBadTopology.

// Added to the cost of an edge whose ends do not share exactly two neighbours; no cost of this
// much or more ever enters the cost queue.
inline constexpr double TopologyPenalty = 99999;

// A symmetric 4x4 matrix held by its upper triangle, row by row: (0,0) (0,1) (0,2) (0,3) (1,1)
// (1,2) (1,3) (2,2) (2,3) (3,3). An error quadric is symmetric element for element, since
// p[r] * p[c] and p[c] * p[r] round alike, so the ten floats are all of it.
struct SymmetricMatrix4
{
    float upper[10];

    // The whole matrix, each element of the triangle written to both its places.
    exmat::Matrix4 full() const;
};

// Fills the quadric and neighbour-id caches of every end of the edges, so that costing them
// afterwards reads nothing but warm records. The records around a collapse are scattered over
// the whole mesh, and computing the caches one edge at a time waits for each miss in turn:
// here the misses of one stage are all requested before any of them is needed. Changes
// nothing that the costs see.
void PrepareEdgeCosts(const std::vector<Edge*>& edges);
