#pragma once

#include <memory>

#include "mesh/mesh.h"

// Meshes made at run time, for the tests and the benchmarks, whose shape stresses the collapse
// loop: many exactly equal costs, vertices of high degree, ids far from a dense numbering. Faces
// run counter-clockwise seen from outside; nothing is normalised.

// An (n+1) x (n+1) grid on integer x and y, every cell cut along the same diagonal, folded
// along both rows and columns: z is 1 on odd columns plus 0.5 on odd rows. Cells two apart are
// translated copies with bit-equal normals, so many edges cost exactly the same.
std::unique_ptr<Mesh> FoldedGrid(int n);

// The mesh with every face cut 1-to-4 at its edge midpoints, levels times over; the vertices of
// the result are numbered from 1 in the order they are made. Flat faces become coplanar patches.
std::unique_ptr<Mesh> Subdivided(const Mesh& mesh, int levels);

// Two apices above and below a rim of spokes vertices on the unit circle: each apex has degree
// spokes. Ids: the rim from 1, then the apices.
std::unique_ptr<Mesh> DoubleCone(int spokes);

// A strip of 2 x columns vertices zigzagging in z, two faces per column. The ids of one side
// start at firstId and grow by step per column; the other side's start at otherFirstId and grow
// by otherStep.
std::unique_ptr<Mesh> Strip(int columns, int firstId, int step, int otherFirstId,
                            int otherStep = 1);
