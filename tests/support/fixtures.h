#pragma once

#include <memory>
#include <string>

#include "mesh/mesh.h"

// Small meshes one can draw, built through AddVertex/AddFace with counter-clockwise faces seen
// from outside. Ids start at 1 like the sample files.

//      3
//     / \        one triangle (1, 2, 3) in the plane z = 0
//    1---2
std::unique_ptr<Mesh> LoneTriangle();

//    4---3
//    | / |     two triangles (1, 2, 3) and (1, 3, 4) in the plane z = 0 sharing the edge 1-3,
//    1---2     which the first face creates as 3 -> 1
std::unique_ptr<Mesh> UnitSquare();

// Closed tetrahedron on (0,0,0), (1,0,0), (0,1,0), (0,0,1): 4 vertices, 6 edges, 4 faces.
std::unique_ptr<Mesh> Tetrahedron();

// Closed octahedron on the unit axis points: 6 vertices, 12 edges, 8 faces.
//   1 (1, 0, 0)   2 (-1, 0, 0)   3 (0, 1, 0)   4 (0, -1, 0)   5 (0, 0, 1)   6 (0, 0, -1)
std::unique_ptr<Mesh> Octahedron();

//          5
//        / | \         the octahedron with its face (1, 3, 5) left out: the border 1-3-5 is a
//       1  |  3        triangular hole, so the border edge 3-1 has a second common neighbour
//        \ | /         (5) besides the third vertex of its face (6)
//          6
std::unique_ptr<Mesh> OctahedronWithHole();

// An open (n+1) x (n+1) grid of vertices in the plane z = 0 with two triangles per cell,
// its diagonals alternating, lifted into a gentle bump so that no quadric is singular.
//   ids run row by row: id = 1 + row * (n + 1) + column
std::unique_ptr<Mesh> OpenGrid(int n);

// The edge between the vertices of the two ids, in either direction; null if there is none.
Edge* EdgeBetween(const Mesh& mesh, int a, int b);

// A mesh read from a text file through the reader, not normalised.
std::unique_ptr<Mesh> ReadMeshFile(const std::string& path);

// A mesh read from a text file through the model loader: read, centred and scaled to 12.
std::unique_ptr<Mesh> LoadModelFile(const std::string& path);

// A mesh read from text given inline, not normalised.
std::unique_ptr<Mesh> MeshFromText(const std::string& text);
