/*
 * Folds positions into an axis-aligned box that starts inside out, so that the first point sets
 * both ends.
 */
#include "mesh/bounds.h"

#include <algorithm>
#include <cmath>

Bounds BoundsOf(const std::vector<Vec3>& positions)
{
    Bounds bounds{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (const Vec3& p : positions)
    {
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k)
        {
            // The bound comes first in both calls: a NaN coordinate compares false and leaves it
            // unchanged.
            bounds.low[k] = std::min(bounds.low[k], c[k]);
            bounds.high[k] = std::max(bounds.high[k], c[k]);
        }
    }
    return bounds;
}

double Bounds::diagonal() const
{
    // Without this test an empty box would measure infinite.
    if (!(low[0] <= high[0]))
        return 0.0;
    const double d[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}
