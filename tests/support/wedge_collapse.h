#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decimate/decimate.h"
#include "io/asset_mesh.h"

// Progressive meshes with wedges made by hand, for the tests of the progressive code before and
// beside the engine: an asset one can draw, its state as the engine's result before any
// collapse, and collapses performed on that result and recorded as the engine documents them.

// A 5 x 5 grid of vertices in the plane z = 0, vertex (x, y) numbered 5 y + x, each unit square
// cut along its diagonal from (x, y) to (x + 1, y + 1). The squares left of x = 2 have material
// 0 ("left", with the embedded checkerboard), the others material 1 ("right"); the texture
// coordinates jump at x = 2, so the column x = 2 is a seam and a material border (two wedges a
// vertex). Normals (0, 0, 1), colours (x / 4, y / 4, 1 / 2, 1); one part. Every value is a
// multiple of a power of two, so that halving sums stays exact.
//
//   20--21--22--23--24
//    | / | / # / | / |     # the seam
//   15--16--17--18--19
//    | / | / # / | / |
//   10--11--12--13--14
//    | / | / # / | / |
//    5---6---7---8---9
//    | / | / # / | / |
//    0---1---2---3---4
AssetMesh SeamGridAsset();

// The engine's result for the asset before any collapse: every vertex, face and wedge alive.
decimate::Result ResultBeforeCollapses(const AssetMesh& asset);

// Collapses removed into kept as the engine records it: the faces on the edge die; every other
// face of removed passes to kept, each corner on the wedge of kept that the edge's faces pair
// with its wedge; kept goes to placed and, with blend, each of its paired wedges to the mean of
// its values and its partner's. Fails the test (and returns false, changing nothing) when the
// collapse breaks the seam rules (a wedge of removed on no face of the edge, a pairing that is
// not one-to-one) or leaves a face on a vertex twice.
bool CollapseByHand(decimate::Result& result, std::uint32_t removed, std::uint32_t kept,
                    const Vec3& placed, bool blend);

// The first difference of two assets as text ("" when equal): every array, floats compared by
// their bits, and the tables' materials, images and parts.
std::string AssetDifference(const AssetMesh& a, const AssetMesh& b);
