#pragma once

// The sum of squared distances to a set of planes is the form x^T Q x of a symmetric 4x4 matrix
// Q, held here by its upper triangle row by row: xx xy xz xw yy yz yw zz zw ww, in double.

// Where the form is least, by the adjugate of its 3x3 part: true, with x, when the planes fix
// a point (the determinant exceeds singularRatio times the cube of the trace) and it is
// finite; false over a flat patch or along a crease, where the optimum is free.
bool PlanesOptimum(const double upper[10], double singularRatio, double x[3]);

// The point of the segment from -> to where the form is least: along it the form is a parabola
// in the share t of the way, clamped to [0, 1]; from itself when the parabola does not open
// upwards.
void BestPointAlong(const double upper[10], const double from[3], const double to[3],
                    double point[3]);
