/*
 * Minimises a quadratic form with 3x3 part A and linear part b, over all space or along a segment.
 * The minimum lies where the gradient 2(Ax + b) vanishes, so the constant ww is not read. The two
 * functions share no state.
 */
#include "matrix/plane_optimum.h"

#include <algorithm>
#include <cmath>

bool PlanesOptimum(const double upper[10], double singularRatio, double x[3])
{
    const double* u = upper;
    const double a00 = u[0], a01 = u[1], a02 = u[2], a11 = u[4], a12 = u[5], a22 = u[7];
    const double c0 = a11 * a22 - a12 * a12;
    const double c1 = a02 * a12 - a01 * a22;
    const double c2 = a01 * a12 - a02 * a11;
    const double det = a00 * c0 + a01 * c1 + a02 * c2;
    const double trace = a00 + a11 + a22;
    // Determinant and cubed trace both grow with the cube of the form's scale, so the test ignores
    // overall weight. Written negated, it also rejects a NaN.
    if (!(std::fabs(det) > singularRatio * trace * trace * trace))
        return false;
    // x = -A^-1 b by the adjugate.
    const double b[3] = {u[3], u[6], u[8]};
    const double d0 = a00 * a22 - a02 * a02;
    const double d1 = a01 * a02 - a00 * a12;
    const double e0 = a00 * a11 - a01 * a01;
    x[0] = -(c0 * b[0] + c1 * b[1] + c2 * b[2]) / det;
    x[1] = -(c1 * b[0] + d0 * b[1] + d1 * b[2]) / det;
    x[2] = -(c2 * b[0] + d1 * b[1] + e0 * b[2]) / det;
    // On a false return from here x has already been overwritten.
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}

void BestPointAlong(const double upper[10], const double from[3], const double to[3],
                    double point[3])
{
    const double* u = upper;
    const double a00 = u[0], a01 = u[1], a02 = u[2], a11 = u[4], a12 = u[5], a22 = u[7];
    const double d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const double ad[3] = {a00 * d[0] + a01 * d[1] + a02 * d[2],
                          a01 * d[0] + a11 * d[1] + a12 * d[2],
                          a02 * d[0] + a12 * d[1] + a22 * d[2]};
    const double curvature = d[0] * ad[0] + d[1] * ad[1] + d[2] * ad[2];
    const double slope = from[0] * ad[0] + from[1] * ad[1] + from[2] * ad[2] + d[0] * u[3] +
                         d[1] * u[6] + d[2] * u[8];
    // The slope is half the derivative at from. With xx = 1, xw = -3, the rest 0 and x running
    // from 0 to 4, curvature is 16, slope -12, t 0.75 and the point x = 3.
    const double t = curvature > 0.0 ? std::clamp(-slope / curvature, 0.0, 1.0) : 0.0;
    for (int k = 0; k < 3; ++k) point[k] = from[k] + t * d[k];
}
