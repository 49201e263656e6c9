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

// What the input's wedges were, for the checks of the wedges.
struct WedgeShape
{
    std::uint32_t stride = 0;
    std::uint32_t normalOffset = None;
    bool unitNormals = false;  // every input normal of unit length, within NormalTolerance
    bool manifold = false;
    // Edges of two faces whose faces name different wedges at one end and one wedge at the
    // other: where a seam ends. Collapses along a seam move its ends but never make more.
    std::size_t seamEnds = 0;
};

// Off unit length a renormalised normal may be after its rounding to float.
inline constexpr double NormalTolerance = 1e-5;

WedgeShape ShapeOfWedges(const IndexedMesh& mesh, const Wedges& wedges);

// Checks the wedges of the simplification's state and returns the first violation in words,
// or "": every live face's corners name live wedges of its own vertices; every live wedge is
// named by a live face (a vertex's live wedges are exactly those its faces name); values are
// finite, and normals of unit length where the input's were; every record pairs wedges of its
// removed vertex, dead, with wedges of its kept one. On a manifold input no edge of two faces
// has faces that differ at one end only beyond the input's count: a wedge paired with the
// wrong one of K's opens a seam end in the middle of a chart, or closes one side of a seam.
std::string CheckWedges(const Result& result, const WedgeShape& input);

}  // namespace decimate
