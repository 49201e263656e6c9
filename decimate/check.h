#pragma once

#include <string>

#include "decimate/decimate.h"

namespace decimate
{

// What the input was, for the checks that only hold on a surface that starts sound.
struct InputShape
{
    // Every edge has one or two faces, those in opposite directions, and every vertex one fan.
    bool manifold = false;
    // V - E + F of the live faces, when manifold.
    long long euler = 0;
    // No two faces on the same three vertices.
    bool distinctFaces = true;
};

// The shape of a mesh before simplification.
InputShape ShapeOf(const IndexedMesh& mesh);

// Checks the simplification's state and returns the first violation in words, or "": the live
// counts match the flags; every live face names three distinct live vertices; no two live faces
// share their corners (when no two input faces did); every removed vertex is on no live face; every
// position of a live vertex is finite; every record names a removed vertex, a live or later removed
// kept vertex and dead faces on the edge. On a manifold input the state stays manifold, oriented
// and of the same Euler characteristic.
std::string CheckResult(const Result& result, const InputShape& input);

}  // namespace decimate
