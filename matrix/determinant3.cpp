#include "matrix/determinant3.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

// The error bounds below assume that every double operation rounds once, to double.
static_assert(FLT_EVAL_METHOD == 0,
              "float and double expressions must be evaluated in their own type");

namespace exmat
{
namespace
{

using Uint128 = unsigned __int128;
using Int128 = __int128;

// The six Sarrus products as positions in the row-major 3x3; the last three are subtracted.
constexpr int Terms[6][3] = {{0, 4, 8}, {1, 5, 6}, {2, 3, 7}, {2, 4, 6}, {0, 5, 7}, {1, 3, 8}};
constexpr int AddedTerms = 3;

struct DoubleSarrus
{
    double sum;
    double magnitude;  // sum of the absolute values of the six computed products
};

// A product of two floats is exact in double, so each product rounds once, at its third factor.
// The products then go through at most three additions, and the magnitude through at most five;
// with u = 2^-53 the error of sum is at most (3u + u) * magnitude plus terms of order u^2.
DoubleSarrus sarrus_in_double(const float (&a)[9])
{
    double t[6];
    for (int k = 0; k < 6; ++k)
    {
        t[k] = double(a[Terms[k][0]]) * double(a[Terms[k][1]]) * double(a[Terms[k][2]]);
    }
    const double sum = ((t[0] + t[1]) + t[2]) - ((t[3] + t[4]) + t[5]);
    const double magnitude = ((std::fabs(t[0]) + std::fabs(t[1])) + std::fabs(t[2])) +
                             ((std::fabs(t[3]) + std::fabs(t[4])) + std::fabs(t[5]));
    return {sum, magnitude};
}

// 5u, a little above the bound above so that rounding the product with it cannot undercut it.
constexpr double ErrorBoundFactor = 5 * 0x1p-53;

// A finite float is (-1)^negative * mantissa * 2^exponent with a mantissa of at most 24 bits.
struct Factor
{
    std::uint32_t mantissa;
    int exponent;
    bool negative;
};

constexpr int MantissaBits = 24;
constexpr int SubnormalExponent = -149;  // weight of the lowest bit of every subnormal float
constexpr int MaxExponent = 104;         // weight of the lowest mantissa bit of the largest float

Factor decompose(float v)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t field = (bits >> 23) & 0xFFu;
    const std::uint32_t fraction = bits & 0x7FFFFFu;
    if (field == 0)
    {
        return {fraction, SubnormalExponent, (bits >> 31) != 0};
    }
    return {fraction | 0x800000u, int(field) - 150, (bits >> 31) != 0};
}

// Products of three mantissas have 72 bits, their exponents span 3 * (104 + 149) bits, and the sum
// of six needs three more bits of carry and one of sign.
constexpr int ProductBits = 3 * MantissaBits;
constexpr int HeadroomBits = 3 + 1;
constexpr int MaxLimbs =
    (3 * (MaxExponent - SubnormalExponent) + ProductBits + HeadroomBits + 63) / 64;

// A two's complement integer of a few 64-bit limbs, least significant first, wide enough for the
// six products aligned at the lowest exponent among them.
class Accumulator
{
public:
    explicit Accumulator(int limbs) : used_(limbs) { std::fill_n(limb_, used_, 0); }

    // Adds or subtracts magnitude * 2^shift. The result must fit in the limbs in use.
    void add(Uint128 magnitude, int shift, bool subtract)
    {
        const int first = shift / 64;
        const int offset = shift % 64;
        const auto low = std::uint64_t(magnitude);
        const auto high = std::uint64_t(magnitude >> 64);
        std::uint64_t words[3] = {low, high, 0};
        if (offset != 0)
        {
            words[0] = low << offset;
            words[1] = (low >> (64 - offset)) | (high << offset);
            words[2] = high >> (64 - offset);
        }
        std::uint64_t carry = 0;
        for (int k = first; k < used_; ++k)
        {
            const int i = k - first;
            if (i >= 3 && carry == 0)
            {
                break;
            }
            const std::uint64_t word = i < 3 ? words[i] : 0;
            if (subtract)
            {
                const Uint128 difference = Uint128(limb_[k]) - word - carry;
                limb_[k] = std::uint64_t(difference);
                carry = (difference >> 64) != 0 ? 1 : 0;
            }
            else
            {
                const Uint128 sum = Uint128(limb_[k]) + word + carry;
                limb_[k] = std::uint64_t(sum);
                carry = std::uint64_t(sum >> 64);
            }
        }
    }

    bool is_negative() const { return (limb_[used_ - 1] >> 63) != 0; }

    void negate()
    {
        std::uint64_t carry = 1;
        for (int k = 0; k < used_; ++k)
        {
            const Uint128 sum = Uint128(~limb_[k]) + carry;
            limb_[k] = std::uint64_t(sum);
            carry = std::uint64_t(sum >> 64);
        }
    }

    // Position of the highest set bit, or -1 for zero.
    int top_bit() const
    {
        for (int k = used_ - 1; k >= 0; --k)
        {
            if (limb_[k] != 0)
            {
                return 64 * k + 63 - std::countl_zero(limb_[k]);
            }
        }
        return -1;
    }

    // The count (at most 32) bits from position (not negative) upwards.
    std::uint64_t bits(int position, int count) const
    {
        const int k = position / 64;
        const int offset = position % 64;
        if (k >= used_)
        {
            return 0;
        }
        std::uint64_t value = limb_[k] >> offset;
        if (offset != 0 && k + 1 < used_)
        {
            value |= limb_[k + 1] << (64 - offset);
        }
        return value & ((std::uint64_t(1) << count) - 1);
    }

    // Whether any bit below position (not negative) is set.
    bool any_below(int position) const
    {
        const int k = std::min(position / 64, used_);
        const int offset = position / 64 < used_ ? position % 64 : 0;
        for (int j = 0; j < k; ++j)
        {
            if (limb_[j] != 0)
            {
                return true;
            }
        }
        return offset != 0 && (limb_[k] & ((std::uint64_t(1) << offset) - 1)) != 0;
    }

private:
    int used_;
    std::uint64_t limb_[MaxLimbs];
};

// The magnitude of a sum that fits in 128 bits, read like an Accumulator.
class Narrow
{
public:
    explicit Narrow(Uint128 value) : value_(value) {}

    int top_bit() const
    {
        const auto high = std::uint64_t(value_ >> 64);
        const auto low = std::uint64_t(value_);
        if (high != 0)
        {
            return 127 - std::countl_zero(high);
        }
        return low != 0 ? 63 - std::countl_zero(low) : -1;
    }

    // As for Accumulator, with every bit from 128 upwards zero.
    std::uint64_t bits(int position, int count) const
    {
        if (position >= 128)
        {
            return 0;
        }
        return std::uint64_t(value_ >> position) & ((std::uint64_t(1) << count) - 1);
    }

    bool any_below(int position) const
    {
        if (position >= 128)
        {
            return value_ != 0;
        }
        return (value_ & ((Uint128(1) << position) - 1)) != 0;
    }

private:
    Uint128 value_;
};

// (-1)^negative * magnitude * 2^lowest rounded to the nearest float, ties to even.
template <class Magnitude>
float round_to_float(const Magnitude& magnitude, int lowest, bool negative)
{
    const int top = magnitude.top_bit();
    if (top < 0)
    {
        // Products that cancel exactly: +0.
        return 0.0f;
    }
    // Keep 24 bits below the leading one, or fewer where the result is subnormal, and round the
    // rest to nearest, ties to even.
    const int leading = lowest + top;
    const int ulpExponent = std::max(leading - (MantissaBits - 1), SubnormalExponent);
    const int dropped = ulpExponent - lowest;
    std::uint64_t mantissa;
    if (dropped <= 0)
    {
        mantissa = magnitude.bits(0, MantissaBits) << -dropped;
    }
    else
    {
        mantissa = magnitude.bits(dropped, MantissaBits);
        const std::uint64_t roundBit = magnitude.bits(dropped - 1, 1);
        const std::uint64_t sticky = magnitude.any_below(dropped - 1);
        mantissa += roundBit & (sticky | (mantissa & 1));
    }
    // Adding the mantissa to the exponent field lets a mantissa rounded up to 2^24 carry into the
    // next binade, and the largest subnormal rounded up become the smallest normal, by itself.
    constexpr std::uint64_t InfinityBits = 0x7F800000u;
    const std::uint64_t encoded =
        std::min((std::uint64_t(ulpExponent - SubnormalExponent) << (MantissaBits - 1)) + mantissa,
                 InfinityBits);
    const std::uint32_t sign = negative ? 0x80000000u : 0u;
    return std::bit_cast<float>(std::uint32_t(encoded) | sign);
}

// Elements whose exponents lie within this many bits of each other are integers of at most 40
// bits in units of the lowest one. Their 2x2 determinants then stay below 2^81 and the 3x3 one
// below 3 * 2^121: plain 128-bit arithmetic holds it exactly.
constexpr int NarrowInputSpread = 16;

float narrow_determinant(const Factor (&factors)[9], int lowest)
{
    std::int64_t x[9];
    for (int k = 0; k < 9; ++k)
    {
        // A zero's exponent may lie below lowest: its shift is clamped to 0, and it stays 0.
        const Factor& f = factors[k];
        const std::int64_t magnitude = std::int64_t(f.mantissa) << std::max(f.exponent - lowest, 0);
        x[k] = f.negative ? -magnitude : magnitude;
    }
    // Expanded along row 0; the exact value does not depend on how the products are grouped.
    const Int128 d0 = Int128(x[4]) * x[8] - Int128(x[5]) * x[7];
    const Int128 d1 = Int128(x[3]) * x[8] - Int128(x[5]) * x[6];
    const Int128 d2 = Int128(x[3]) * x[7] - Int128(x[4]) * x[6];
    const Int128 sum = (d0 * x[0] - d1 * x[1]) + d2 * x[2];
    const bool negative = sum < 0;
    return round_to_float(Narrow(negative ? Uint128(-sum) : Uint128(sum)), 3 * lowest, negative);
}

// Any finite elements: the six products, each exact in 72 bits, summed in as many limbs as their
// exponents need.
float wide_determinant(const Factor (&factors)[9])
{
    struct Term
    {
        Uint128 magnitude;
        int exponent;
        bool negative;
    };
    Term terms[6];
    int lowest = INT_MAX;
    int highest = INT_MIN;
    for (int k = 0; k < 6; ++k)
    {
        const Factor& x = factors[Terms[k][0]];
        const Factor& y = factors[Terms[k][1]];
        const Factor& z = factors[Terms[k][2]];
        Term& t = terms[k];
        t.magnitude = Uint128(std::uint64_t(x.mantissa) * y.mantissa) * z.mantissa;
        t.exponent = x.exponent + y.exponent + z.exponent;
        t.negative = (x.negative != y.negative) != (z.negative != (k >= AddedTerms));
        if (t.magnitude != 0)
        {
            lowest = std::min(lowest, t.exponent);
            highest = std::max(highest, t.exponent);
        }
    }
    if (lowest == INT_MAX)
    {
        return 0.0f;
    }
    Accumulator sum((highest - lowest + ProductBits + HeadroomBits + 63) / 64);
    for (const Term& t : terms)
    {
        if (t.magnitude != 0)
        {
            sum.add(t.magnitude, t.exponent - lowest, t.negative);
        }
    }
    const bool negative = sum.is_negative();
    if (negative)
    {
        sum.negate();
    }
    return round_to_float(sum, lowest, negative);
}

// Veltkamp's splitter: it parts a double of at most 48 significant bits, a product of two floats,
// into a high part of 24 bits and a low part of at most 28, so that either times a float is
// exact in double.
constexpr double Splitter = 0x1p29 + 1;

// The twelve parts add up to the exact Sarrus sum S. Summed by Knuth's two-sum, the running sum
// and the accumulated errors, added last, are within u |S| + (11u)^2 (1 + 22u) * sum|parts| of S
// (Ogita, Rump and Oishi, "Accurate sum and dot product", 2005; u = 2^-53; an addition whose
// result is subnormal is exact, so the bound holds there too). The factors below cover both
// terms several times over, with the rounding of the bound's own evaluation.
constexpr double CompensatedSizeFactor = 0x1p-92;
constexpr double CompensatedValueFactor = 0x1p-51;

}  // namespace

bool determinant3_compensated(const float (&a)[9], float& rounded) noexcept
{
    // Finite elements give parts of at most 2^385 and at least 2^-447 in size, or zero: neither
    // the splitting nor the products overflow or lose bits below the doubles' normal range.
    double parts[12];
    for (int k = 0; k < 6; ++k)
    {
        const double xy = double(a[Terms[k][0]]) * double(a[Terms[k][1]]);
        const double z = k < AddedTerms ? double(a[Terms[k][2]]) : -double(a[Terms[k][2]]);
        const double scaled = Splitter * xy;
        const double high = scaled - (scaled - xy);
        const double low = xy - high;
        parts[2 * k] = high * z;
        parts[2 * k + 1] = low * z;
    }
    double size = 0.0;
    for (const double part : parts)
    {
        size += std::fabs(part);
    }
    double sum = parts[0];
    double error = 0.0;
    for (int k = 1; k < 12; ++k)
    {
        const double next = sum + parts[k];
        const double taken = next - sum;
        error += (sum - (next - taken)) + (parts[k] - taken);
        sum = next;
    }
    const double approximate = sum + error;
    const double bound =
        size * CompensatedSizeFactor + std::fabs(approximate) * CompensatedValueFactor;
    return round_within(approximate, bound, rounded);
}

float determinant3_refined(const float (&a)[9]) noexcept
{
    float rounded;
    return determinant3_compensated(a, rounded) ? rounded : determinant3_exact(a);
}

float determinant3(const float (&a)[9]) noexcept
{
    const DoubleSarrus approximate = sarrus_in_double(a);
    // An infinite or NaN element makes the magnitude infinite or NaN; finite elements cannot,
    // since a product of three floats stays below 2^385.
    if (!(approximate.magnitude <= DBL_MAX))
    {
        return float(approximate.sum);
    }
    if (approximate.magnitude == 0)
    {
        return 0.0f;
    }
    float rounded;
    if (round_within(approximate.sum, approximate.magnitude * ErrorBoundFactor, rounded))
    {
        return rounded;
    }
    return determinant3_refined(a);
}

float determinant3_exact(const float (&a)[9]) noexcept
{
    for (float v : a)
    {
        if (!std::isfinite(v))
        {
            return float(sarrus_in_double(a).sum);
        }
    }
    Factor factors[9];
    int lowest = INT_MAX;
    int highest = INT_MIN;
    for (int k = 0; k < 9; ++k)
    {
        factors[k] = decompose(a[k]);
        if (factors[k].mantissa != 0)
        {
            lowest = std::min(lowest, factors[k].exponent);
            highest = std::max(highest, factors[k].exponent);
        }
    }
    if (lowest == INT_MAX)
    {
        return 0.0f;
    }
    return highest - lowest <= NarrowInputSpread ? narrow_determinant(factors, lowest)
                                                 : wide_determinant(factors);
}

}  // namespace exmat
