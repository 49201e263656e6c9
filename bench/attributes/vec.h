#pragma once

#include <array>
#include <cmath>

// The few vector operations the benchmark's models and measures share, in double.
namespace bench
{

using V3 = std::array<double, 3>;

inline V3 Sub(const V3& a, const V3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline V3 Cross(const V3& a, const V3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double Dot(const V3& a, const V3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// The vector over its length, or the fallback for a vector of no length.
inline V3 UnitOr(const V3& a, const V3& fallback)
{
    const double length = std::sqrt(Dot(a, a));
    return length > 0 ? V3{a[0] / length, a[1] / length, a[2] / length} : fallback;
}

}  // namespace bench
