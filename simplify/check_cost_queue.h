#pragma once

#include <string>

class Mesh;

// Checks the mesh's cost queue against the mesh and returns the first violation as text, or an
// empty string when the queue is consistent:
// - every queued cost is below TopologyPenalty (so not NaN) and the costs never decrease along
//   the queue;
// - every entry names two live vertices, both with a valid quadric, and is the pair (v0, v1) of
//   an edge that the edge lookup finds;
// - no edge has two entries;
// - the queue's own heap order, the links between owner edges and their entries and the index of
//   orphans are intact, every owned entry is found from the live vertices of the ids of its
//   ends, and the vertex index holds every live vertex once, under its id.
std::string CheckCostQueue(const Mesh& mesh);
