#pragma once

// The 3x3 determinant behind every minor of Matrix4. Its value is the exact Sarrus sum
//   a00 a11 a22 + a01 a12 a20 + a02 a10 a21 - a02 a11 a20 - a00 a12 a21 - a01 a10 a22
// rounded once to the nearest float, ties to even; so it does not depend on the order in which
// the six products are added. A sum rounded at every step would differ on nearly singular
// matrices, which nearly flat regions of a mesh produce, and change which edges collapse.
//
// An exact zero is +0, as IEEE addition gives in any order: even when every element is a zero,
// the parity of the signs differs between the added and the subtracted products. With an infinite
// or NaN element the result follows IEEE arithmetic: NaN or an infinity.
namespace exmat
{

// a holds the matrix row by row: a[3 * k + l] is element (k, l).
float determinant3(const float (&a)[9]) noexcept;

// The same value computed without the fast double-precision filter, in exact integer arithmetic
// alone. Slower; determinant3 falls back to it when the filter cannot decide the rounding.
float determinant3_exact(const float (&a)[9]) noexcept;

}  // namespace exmat
