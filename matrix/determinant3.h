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
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace exmat
{

// a holds the matrix row by row: a[3 * k + l] is element (k, l).
float determinant3(const float (&a)[9]) noexcept;

// The same value computed without the fast double-precision filter, in exact integer arithmetic
// alone. Slower; determinant3 falls back to it when the filter cannot decide the rounding.
float determinant3_exact(const float (&a)[9]) noexcept;

// A second filter for the values the double one leaves open, on nearly singular matrices: every
// Sarrus product split exactly into two doubles and the twelve summed with error-free additions,
// so that the bound is about 2^-92 of the products' size instead of 2^-50. True, with rounded set,
// when that settles the rounding (never for an exact zero, and never for non-finite elements).
bool determinant3_compensated(const float (&a)[9], float& rounded) noexcept;

// What follows a failed double filter: the compensated one, and the exact evaluation when that
// fails too.
float determinant3_refined(const float (&a)[9]) noexcept;

// Settles the rounding of a value known only to lie within bound of approximate: true, with
// rounded set, when every value of that interval rounds to the same float, which is neither 0
// nor the largest float nor infinite. The midpoints between that float and its neighbours are
// exact in double, and a difference that rounds above bound is above bound before rounding.
// Branch-free, so that a batch of them vectorises: for 0 the neighbour below reads as a NaN,
// and for an infinity the one above, and every comparison with a NaN fails.
inline bool round_within(double approximate, double bound, float& rounded) noexcept
{
    rounded = float(approximate);
    const float size = std::fabs(rounded);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(size);
    const double midpointAbove = (double(size) + double(std::bit_cast<float>(bits + 1))) * 0.5;
    const double midpointBelow = (double(size) + double(std::bit_cast<float>(bits - 1))) * 0.5;
    const double approximateSize = std::fabs(approximate);
    return (size < FLT_MAX) & (approximateSize - midpointBelow > bound) &
           (midpointAbove - approximateSize > bound);
}

}  // namespace exmat
