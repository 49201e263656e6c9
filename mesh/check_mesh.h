#pragma once

#include <string>

class Mesh;

// Checks every cross-reference and counter of the mesh's topology and returns the first
// violation as text, or an empty string when the mesh is consistent:
// - every edge is in the edges lists of both its ends and in edgeIndex under (v0, v1), has
//   face0 set, has exactly faceCount faces holding it, and its face slots hold faces that use it;
// - every face is in the faces lists of its corners, its edges[k] joins corners k and k + 1,
//   each of its edges refers to it and linkCount is the number of edge face slots that refer to
//   it (both only where its edges have at most two faces);
// - every list entry of a vertex is a live record that uses the vertex, and a valid cache of its
//   neighbour ids holds the ids of the far ends of its edges;
// - vertexCount is the number of live vertices, vertexIndex and edgeIndex name live records,
//   and edgeIndex holds one entry per edge.
std::string CheckMesh(const Mesh& mesh);
