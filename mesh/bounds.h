#pragma once

#include <vector>

#include "mesh/vec3.h"

// The bounding box of the positions, in double: low above high on every axis when there are
// none.
struct Bounds
{
    double low[3];
    double high[3];

    // The length of the box's diagonal; 0 for no positions.
    double diagonal() const;
};

Bounds BoundsOf(const std::vector<Vec3>& positions);
