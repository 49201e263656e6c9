#include "matrix/matrix4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "matrix/determinant3.h"

using exmat::Matrix4;
using exmat::Vector4;

namespace
{

Matrix4 FromRows(const std::array<std::array<float, 4>, 4>& rows)
{
    Matrix4 m;
    for (unsigned r = 0; r < 4; ++r)
    {
        for (unsigned c = 0; c < 4; ++c)
        {
            m(r, c) = rows[r][c];
        }
    }
    return m;
}

Matrix4 Identity()
{
    return FromRows({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
}

bool SameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

Matrix4 WithUnitLastRow(Matrix4 m)
{
    m(3, 0) = 0.0f;
    m(3, 1) = 0.0f;
    m(3, 2) = 0.0f;
    m(3, 3) = 1.0f;
    return m;
}

// The quadric of the given planes with row 3 replaced by (0, 0, 0, 1), as an edge cost takes it.
Matrix4 PlaneQuadric(const std::vector<Vector4>& planes)
{
    Matrix4 q;
    q.fill(0.0f);
    for (const Vector4& plane : planes)
    {
        q = q + plane * exmat::transpose(plane);
    }
    return WithUnitLastRow(q);
}

// An edge matrix as the simplifier builds it, from planes through random points whose normals
// stay within about normalSpread of a common direction.
Matrix4 QuadricLike(std::mt19937& random, int planes, float normalSpread)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<Vector4> vectors;
    for (int k = 0; k < planes; ++k)
    {
        float n[3] = {0.3f + normalSpread * unit(random), 0.5f + normalSpread * unit(random),
                      0.8f + normalSpread * unit(random)};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (float& x : n)
        {
            x /= length;
        }
        const float p[3] = {6 * unit(random), 6 * unit(random), 6 * unit(random)};
        const float d = -(p[0] * n[0]) - p[1] * n[1] - p[2] * n[2];
        vectors.push_back(Vector4{n[0], n[1], n[2], d});
    }
    return PlaneQuadric(vectors);
}

// ---------------------------------------------------------------------------------------------
// Exact reference for the 3x3 determinant. Every float is an integer multiple of 2^-149, so every
// product of three is a multiple of 2^-447; the reference works on integers in units of 2^-448,
// which also holds the midpoints between floats. Instead of rounding, it checks that a candidate
// float is the correctly rounded value: no nearer float exists, and a tie went to the even one.

class Wide
{
public:
    // magnitude * 2^(exponent + 448), negated when negative; the exponent must leave it whole.
    static Wide Of(unsigned __int128 magnitude, int exponent, bool negative)
    {
        Wide w;
        int shift = exponent + 448;
        while (shift < 0)
        {
            EXPECT_EQ(magnitude % 2, 0u);
            magnitude /= 2;
            ++shift;
        }
        for (int bit = 0; bit < 128; ++bit)
        {
            if ((magnitude >> bit) & 1)
            {
                const int position = bit + shift;
                w.limb_[position / 64] |= std::uint64_t(1) << (position % 64);
            }
        }
        return negative ? -w : w;
    }

    // A finite float in the same units.
    static Wide OfFloat(double value)
    {
        int exponent = 0;
        const double fraction = std::frexp(std::fabs(value), &exponent);
        const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
        return Of(mantissa, exponent - 53, value < 0);
    }

    Wide operator-() const
    {
        Wide w;
        unsigned carry = 1;
        for (int k = 0; k < Limbs; ++k)
        {
            const unsigned __int128 sum = (unsigned __int128)(~limb_[k]) + carry;
            w.limb_[k] = std::uint64_t(sum);
            carry = unsigned(sum >> 64);
        }
        return w;
    }

    Wide operator+(const Wide& other) const
    {
        Wide w;
        unsigned carry = 0;
        for (int k = 0; k < Limbs; ++k)
        {
            const unsigned __int128 sum = (unsigned __int128)limb_[k] + other.limb_[k] + carry;
            w.limb_[k] = std::uint64_t(sum);
            carry = unsigned(sum >> 64);
        }
        return w;
    }

    int Sign() const
    {
        if (limb_[Limbs - 1] >> 63)
        {
            return -1;
        }
        for (std::uint64_t l : limb_)
        {
            if (l != 0)
            {
                return 1;
            }
        }
        return 0;
    }

    friend int Compare(const Wide& a, const Wide& b) { return (a + -b).Sign(); }

private:
    static constexpr int Limbs = 16;
    std::array<std::uint64_t, Limbs> limb_{};
};

Wide ExactSarrus(const float (&a)[9])
{
    static constexpr int Terms[6][3] = {{0, 4, 8}, {1, 5, 6}, {2, 3, 7},
                                        {2, 4, 6}, {0, 5, 7}, {1, 3, 8}};
    Wide sum = Wide::Of(0, 0, false);
    for (int k = 0; k < 6; ++k)
    {
        unsigned __int128 magnitude = 1;
        int exponent = 0;
        bool negative = k >= 3;
        for (int f : Terms[k])
        {
            int e = 0;
            const double fraction = std::frexp(std::fabs(double(a[f])), &e);
            magnitude *= static_cast<std::uint64_t>(std::ldexp(fraction, 24));
            exponent += e - 24;
            negative = negative != std::signbit(a[f]);
        }
        sum = sum + Wide::Of(magnitude, exponent, negative);
    }
    return sum;
}

// Empty when f is the exact value rounded to nearest float, ties to even; the fault otherwise.
std::string CheckRounding(const Wide& exact, float f)
{
    if (std::isnan(f))
    {
        return "NaN";
    }
    const int sign = exact.Sign();
    if (sign == 0)
    {
        return SameBits(f, 0.0f) ? "" : "an exact zero is not +0";
    }
    if (std::signbit(f) != (sign < 0))
    {
        return "wrong sign";
    }
    const Wide size = sign < 0 ? -exact : exact;
    const float a = std::fabs(f);
    const bool even = (std::bit_cast<std::uint32_t>(a) & 1) == 0;
    // The exact value in units of 2^-449, doubled to compare with the midpoints below.
    const Wide twice = size + size;
    // The largest float's upper neighbour, as far as rounding goes, is 2^128.
    if (a == INFINITY)
    {
        const Wide threshold = Wide::OfFloat(FLT_MAX) + Wide::Of(1, 128, false);
        return Compare(twice, threshold) >= 0 ? "" : "overflow below the threshold";
    }
    // The neighbouring midpoints of a, in the same units.
    const Wide below =
        a == 0 ? Wide::Of(0, 0, false) : Wide::OfFloat(a) + Wide::OfFloat(std::nextafter(a, 0.0f));
    const Wide above = a == FLT_MAX ? Wide::OfFloat(a) + Wide::Of(1, 128, false)
                                    : Wide::OfFloat(a) + Wide::OfFloat(std::nextafter(a, INFINITY));
    const int lower = a == 0 ? 1 : Compare(twice, below);
    const int upper = Compare(twice, above);
    if (lower < 0 || upper > 0 || (!even && (lower == 0 || upper == 0)))
    {
        return "not the nearest float";
    }
    return "";
}

std::string Describe(const float (&a)[9])
{
    std::string text;
    char buffer[32];
    for (float x : a)
    {
        std::snprintf(buffer, sizeof buffer, "%a ", double(x));
        text += buffer;
    }
    return text;
}

// Checks both the filtered and the purely exact determinant on one 3x3 matrix.
void ExpectCorrectlyRounded(const float (&a)[9])
{
    const Wide exact = ExactSarrus(a);
    EXPECT_EQ(CheckRounding(exact, exmat::determinant3(a)), "") << Describe(a);
    EXPECT_EQ(CheckRounding(exact, exmat::determinant3_exact(a)), "") << Describe(a);
}

float RandomFloat(std::mt19937& random, int minExponent, int maxExponent)
{
    std::uniform_int_distribution<std::uint32_t> mantissa(0, (1u << 24) - 1);
    std::uniform_int_distribution<int> exponent(minExponent, maxExponent);
    const float magnitude = std::ldexp(float(mantissa(random)), exponent(random));
    return random() % 2 ? -magnitude : magnitude;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TEST(Vector4Test, ListInitialisation)
{
    const Vector4 all{5.0f};
    const Vector4 point{0.0f, 0.0f, 0.0f, 1.0f};
    for (unsigned r = 0; r < 4; ++r)
    {
        EXPECT_EQ(all[r], 5.0f);
        EXPECT_EQ(point[r], r == 3 ? 1.0f : 0.0f);
    }
    try
    {
        const Vector4 tooLong{1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
        FAIL() << "five values accepted";
    }
    catch (const exmat::compatibility_error& error)
    {
        EXPECT_STREQ(error.what(), "Index out of bounds!");
    }
}

TEST(Matrix4Test, IndexChecks)
{
    Matrix4 m = Identity();
    Vector4 v{1.0f};
    exmat::RowVector4 y = exmat::transpose(v);
    const std::function<void()> outOfBounds[] = {
        [&] { m(4, 0) = 1; },
        [&] { m(0, 4) = 1; },
        [&] { v[4] = 1; },
        [&] { y[4] = 1; },
        [&] { (void)std::as_const(m)(9, 9); },
    };
    for (const auto& access : outOfBounds)
    {
        try
        {
            access();
            ADD_FAILURE() << "an index of 4 or more was accepted";
        }
        catch (const exmat::compatibility_error& error)
        {
            EXPECT_STREQ(error.what(), "Index out of bounds!");
        }
    }
    const unsigned deleted[][2] = {{4, 0}, {0, 4}, {4, 4}, {3, 7}};
    for (const auto& [i, j] : deleted)
    {
        SCOPED_TRACE(std::to_string(i) + ", " + std::to_string(j));
        try
        {
            exmat::minor(m, i, j);
            ADD_FAILURE() << "minor accepted a deleted index of 4 or more";
        }
        catch (const exmat::compatibility_error& error)
        {
            EXPECT_STREQ(error.what(), "Incompatible operation!");
        }
    }
}

TEST(Matrix4Test, StorageIsColumnMajor)
{
    Matrix4 m;
    for (int k = 0; k < 16; ++k)
    {
        m.data[k] = float(k);
    }
    EXPECT_EQ(m(1, 0), 1.0f);
    EXPECT_EQ(m(0, 1), 4.0f);
    EXPECT_EQ(m(3, 2), 11.0f);
}

// Terms are added from 0 in increasing index order: 1e8 + 1 rounds back to 1e8, so only that
// order leaves the last 1 standing, and a sum that starts from +0 never ends at -0.
TEST(Matrix4Test, ProductsSumFromZeroInIndexOrder)
{
    const Vector4 ones{1.0f};
    const Vector4 terms{1e8f, 1.0f, -1e8f, 1.0f};
    Matrix4 rows;
    rows.fill(0.0f);
    for (unsigned c = 0; c < 4; ++c)
    {
        rows(0, c) = terms[c];
    }
    EXPECT_EQ((rows * ones)[0], 1.0f);
    EXPECT_EQ(exmat::transpose(terms) * ones, 1.0f);
    Matrix4 allOnes;
    allOnes.fill(1.0f);
    EXPECT_EQ((exmat::transpose(terms) * allOnes)[2], 1.0f);

    Matrix4 minusOnes;
    minusOnes.fill(-1.0f);
    const Vector4 zeros{0.0f};
    const Vector4 minusOne{-1.0f};
    EXPECT_FALSE(std::signbit((minusOnes * zeros)[1]));
    Matrix4 zeroMatrix;
    zeroMatrix.fill(0.0f);
    EXPECT_FALSE(std::signbit((exmat::transpose(minusOne) * zeroMatrix)[1]));
    EXPECT_FALSE(std::signbit(exmat::transpose(minusOne) * zeros));
    EXPECT_FALSE(std::signbit((minusOne * exmat::transpose(zeros))(2, 1)));
    // Two products of -0 (row 0, columns 0 and 2) and two of +0.
    const Matrix4 negativeZeroTerms =
        FromRows({{{-1, 0, -1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}});
    EXPECT_FALSE(std::signbit(exmat::determinant(negativeZeroTerms)));
}

TEST(Matrix4Test, OuterProductIsSymmetricAndExact)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 100; ++trial)
    {
        const Vector4 a{RandomFloat(random, -30, 0), RandomFloat(random, -30, 0),
                        RandomFloat(random, -30, 0), RandomFloat(random, -30, 0)};
        const Matrix4 outer = a * exmat::transpose(a);
        for (unsigned r = 0; r < 4; ++r)
        {
            for (unsigned c = 0; c < 4; ++c)
            {
                EXPECT_TRUE(SameBits(outer(r, c), outer(c, r)));
                EXPECT_TRUE(SameBits(outer(r, c), a[r] * a[c]));
            }
        }
    }
}

TEST(Matrix4Test, IdentityInvertsToItself)
{
    EXPECT_EQ(exmat::determinant(Identity()), 1.0f);
    const Matrix4 inverse = exmat::inverse(Identity());
    for (int k = 0; k < 16; ++k)
    {
        EXPECT_EQ(inverse.data[k], Identity().data[k]) << k;
    }
}

TEST(Matrix4Test, LastRowUnitKeepsTheBlockDeterminant)
{
    // Integer matrices, where every rounding is exact.
    const Matrix4 cases[] = {
        FromRows({{{2, 0, 0, 5}, {0, 2, 0, 6}, {0, 0, 2, 7}, {0, 0, 0, 1}}}),
        FromRows({{{4, 1, 2, -3}, {1, 5, -1, 2}, {2, -1, 6, 9}, {0, 0, 0, 1}}}),
        FromRows({{{1, 2, 3, 4}, {4, 5, 6, 5}, {7, 8, 10, 6}, {0, 0, 0, 1}}}),
    };
    for (const Matrix4& m : cases)
    {
        EXPECT_EQ(exmat::determinant(m), exmat::minor(m, 3, 3));
        const Matrix4 inverse = exmat::inverse(m);
        EXPECT_EQ(inverse(3, 0), 0.0f);
        EXPECT_EQ(inverse(3, 1), 0.0f);
        EXPECT_EQ(inverse(3, 2), 0.0f);
        EXPECT_EQ(inverse(3, 3), 1.0f);
    }
    // Quadrics of well spread planes: row 3 stays (0, 0, 0, 1) up to rounding, and the inverse
    // is one (the adjugate is not transposed the wrong way, the signs are right).
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial)
    {
        const Matrix4 m = QuadricLike(random, 6, 3.0f);
        const Matrix4 inverse = exmat::inverse(m);
        EXPECT_EQ(inverse(3, 0), 0.0f);
        EXPECT_EQ(inverse(3, 1), 0.0f);
        EXPECT_EQ(inverse(3, 2), 0.0f);
        EXPECT_NEAR(inverse(3, 3), 1.0f, 1e-5f);
        for (unsigned r = 0; r < 4; ++r)
        {
            for (unsigned c = 0; c < 4; ++c)
            {
                double product = 0;
                for (unsigned k = 0; k < 4; ++k)
                {
                    product += double(m(r, k)) * inverse(k, c);
                }
                EXPECT_NEAR(product, r == c ? 1.0 : 0.0, 1e-3) << r << ", " << c;
            }
        }
    }
}

// inverse computes its sixteen minors together, with a shortcut for a row 3 of (0, 0, 0, 1); bit
// for bit, it must give what determinant and minor give one at a time.
TEST(Matrix4Test, InverseIsSignedMinorsOverTheDeterminant)
{
    std::mt19937 random(5);
    const auto filled = [&](const std::function<float()>& element)
    {
        Matrix4 m;
        for (float& x : m.data)
        {
            x = element();
        }
        return m;
    };
    const auto smallInteger = [&] { return float(int(random() % 5) - 2); };
    const auto nearMidpoints = [&](bool symmetric)
    {
        Matrix4 m = filled([&] { return RandomFloat(random, -64, -64); });
        for (unsigned k = 0; k < 3; ++k)
        {
            m(k, k) = 1.0f + float(random() % 4096) * 0x1p-12f;
            m(k, 3) = RandomFloat(random, -30, 0);
        }
        if (symmetric)
        {
            m(1, 0) = m(0, 1);
            m(2, 0) = m(0, 2);
            m(2, 1) = m(1, 2);
        }
        return WithUnitLastRow(m);
    };
    const struct
    {
        const char* name;
        std::function<Matrix4()> make;
    } families[] = {
        {"random", [&] { return filled([&] { return RandomFloat(random, -24, -20); }); }},
        {"small integers", [&] { return filled(smallInteger); }},
        {"small integers, row 3 unit", [&] { return WithUnitLastRow(filled(smallInteger)); }},
        {"any exponent, row 3 unit",
         [&] { return WithUnitLastRow(filled([&] { return RandomFloat(random, -149, 40); })); }},
        // Diagonal products with 24 fraction bits often sit on a midpoint between floats, and
        // the tiny off-diagonal products move them off it by less than a double can hold.
        {"2x2 minors near midpoints, row 3 unit", [&] { return nearMidpoints(false); }},
        {"the same, symmetric", [&] { return nearMidpoints(true); }},
        // Products of about 2^128, around the threshold of the overflow to infinity, and down
        // to the subnormals.
        {"2x2 minors near the largest float, row 3 unit",
         [&]
         {
             Matrix4 m = filled([&] { return RandomFloat(random, -30, 10); });
             const float near[] = {18631 * 0x1p50f, 1801 * 0x1p53f, 0x1p64f, 0x1.fffffep63f};
             for (unsigned k = 0; k < 3; ++k)
             {
                 m(k, k) = near[random() % 4];
                 m(k, (k + 1) % 3) = random() % 2 ? 0.0f : RandomFloat(random, -149, 10);
             }
             return WithUnitLastRow(m);
         }},
        {"symmetric up to the signs of zeros, row 3 unit",
         [&]
         {
             Matrix4 m = QuadricLike(random, 6, 0.5f);
             m(0, 1) = 0.0f;
             m(1, 0) = -0.0f;
             m(2, 1) = -0.0f;
             m(1, 2) = 0.0f;
             return m;
         }},
        {"quadric", [&] { return QuadricLike(random, 6, 0.5f); }},
        {"nearly flat quadric", [&] { return QuadricLike(random, 8, 1e-3f); }},
        {"planar quadric", [&] { return QuadricLike(random, 8, 0.0f); }},
        {"signed zeros in row 3",
         [&]
         {
             Matrix4 m = QuadricLike(random, 6, 0.5f);
             m(3, 0) = -0.0f;
             m(3, 2) = -0.0f;
             return m;
         }},
        {"an infinite or NaN element",
         [&]
         {
             Matrix4 m = QuadricLike(random, 6, 0.5f);
             m.data[random() % 16] = random() % 2 ? INFINITY : NAN;
             return m;
         }},
    };
    for (const auto& family : families)
    {
        SCOPED_TRACE(family.name);
        for (int trial = 0; trial < 300 && !HasFailure(); ++trial)
        {
            const Matrix4 m = family.make();
            const float d = exmat::determinant(m);
            const Matrix4 inverse = exmat::inverse(m);
            for (unsigned r = 0; r < 4; ++r)
            {
                for (unsigned c = 0; c < 4; ++c)
                {
                    const float sign = (r + c) % 2 == 0 ? 1.0f : -1.0f;
                    const float expected = sign * exmat::minor(m, c, r) / d;
                    EXPECT_TRUE(SameBits(inverse(r, c), expected) ||
                                (std::isnan(expected) && std::isnan(inverse(r, c))))
                        << r << ", " << c << ": " << inverse(r, c) << " for " << expected;
                }
            }
            // inverse_times skips the memo but must give the product with the inverse bit for
            // bit, NaNs included: a cost's optimal position is that product.
            for (const Vector4& v : {Vector4{0.0f, 0.0f, 0.0f, 1.0f},
                                     Vector4{RandomFloat(random, -4, 4), -0.0f, 1.0f, 0.5f}})
            {
                const Vector4 expected = inverse * v;
                const Vector4 product = exmat::inverse_times(m, v);
                for (unsigned r = 0; r < 4; ++r)
                    EXPECT_TRUE(SameBits(product[r], expected[r])) << r << ": " << product[r];
            }
        }
    }
}

// inverse_times_unit_w computes the product with (0, 0, 0, 1) from a few minors where row 3 is
// (0, 0, 0, 1); what it returns must be, bit for bit, the product with the whole inverse, for
// every matrix: the signs of zeros, the infinities, and the NaNs that the product's zeros make of
// any infinite element of the inverse.
std::string UnitWMismatch(const Matrix4& m)
{
    const Vector4 expected = exmat::inverse_times(m, Vector4{0.0f, 0.0f, 0.0f, 1.0f});
    const Vector4 product = exmat::inverse_times_unit_w(m);
    for (unsigned r = 0; r < 4; ++r)
    {
        if (!SameBits(product[r], expected[r]))
        {
            std::string text = "element " + std::to_string(r) + ": " + std::to_string(product[r]) +
                               " for " + std::to_string(expected[r]) + " of";
            char element[24];
            for (float x : m.data)
            {
                std::snprintf(element, sizeof element, " %a", double(x));
                text += element;
            }
            return text;
        }
    }
    return "";
}

// Zeros of both signs, subnormals, tiny and huge normals, the largest float, infinities, NaN.
constexpr float SpecialValues[] = {0.0f,      -0.0f, 0x1p-140f, -FLT_TRUE_MIN, FLT_MIN,  1e-20f,
                                   1.0f,      -3.0f, 1e20f,     FLT_MAX,       -FLT_MAX, INFINITY,
                                   -INFINITY, NAN};

TEST(Matrix4Test, InverseTimesUnitWSpecialValuesInAnyElements)
{
    std::mt19937 random(17);
    const Vector4 floor{0.0f, 0.0f, 1.0f, -3.0f};
    const Matrix4 bases[] = {
        Identity(), QuadricLike(random, 6, 0.5f), PlaneQuadric({floor}),
        WithUnitLastRow(FromRows({{{4, 1, 2, -3}, {1, 5, -1, 2}, {2, -1, 6, 9}, {0, 0, 0, 0}}}))};
    // Every special value in one element, and every pair of them in two, of each base; row 3
    // included, where anything but (0, 0, 0, 1) up to the signs of its zeros leaves the
    // shortcut.
    for (const Matrix4& base : bases)
    {
        for (int i = 0; i < 16 && !HasFailure(); ++i)
        {
            for (const float a : SpecialValues)
            {
                Matrix4 m = base;
                m.data[i] = a;
                ASSERT_EQ(UnitWMismatch(m), "");
                for (int j = i + 1; j < 16; ++j)
                {
                    for (const float b : SpecialValues)
                    {
                        Matrix4 n = m;
                        n.data[j] = b;
                        ASSERT_EQ(UnitWMismatch(n), "");
                    }
                }
            }
        }
    }
    // Matrices of the fixed shape made of special values alone, symmetric or not.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(SpecialValues) - 1);
    for (int trial = 0; trial < 20000; ++trial)
    {
        Matrix4 m;
        for (float& x : m.data)
        {
            x = SpecialValues[pick(random)];
        }
        if (trial % 2 == 0)
        {
            for (unsigned r = 0; r < 3; ++r)
            {
                for (unsigned c = 0; c < r; ++c)
                {
                    m(r, c) = m(c, r);
                }
            }
        }
        ASSERT_EQ(UnitWMismatch(WithUnitLastRow(m)), "");
    }
}

TEST(Matrix4Test, InverseTimesUnitWRandomSingularAndNearlySingular)
{
    std::mt19937 random(23);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const auto randomPlane = [&]
    {
        float n[3] = {unit(random), unit(random), unit(random)};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (float& x : n)
        {
            x /= length;
        }
        return Vector4{n[0], n[1], n[2], 6 * unit(random)};
    };
    const auto randomShape = [&](int minExponent, int maxExponent, bool symmetric)
    {
        Matrix4 m;
        for (float& x : m.data)
        {
            x = RandomFloat(random, minExponent, maxExponent);
        }
        if (symmetric)
        {
            m(1, 0) = m(0, 1);
            m(2, 0) = m(0, 2);
            m(2, 1) = m(1, 2);
        }
        return WithUnitLastRow(m);
    };
    // A whole matrix scaled by a power of two: the minors and the determinant scale by its
    // square and cube, towards overflow and underflow of float.
    const auto scaled = [&](Matrix4 m)
    {
        const int exponent = int(random() % 81) - 40;
        for (unsigned r = 0; r < 3; ++r)
        {
            for (unsigned c = 0; c < 4; ++c)
            {
                m(r, c) = std::ldexp(m(r, c), exponent);
            }
        }
        return m;
    };
    // diag(a, b, c) with a column 3: the quotients minor / determinant reach the largest float
    // and beyond when a is about 2^-128, and the 2x2 minors overflow when b and c are huge.
    const auto diagonal = [&]
    {
        const float near[] = {0x1p-126f, 0x1p-127f, 0x1.000002p-128f, 0x1p-128f, 0x1.fffffep-129f,
                              0x1p-149f, 0x1p64f,   0x1.fffffep63f,   0x1p100f,  1.0f};
        Matrix4 m = FromRows({{{near[random() % 10], 0, 0, unit(random)},
                               {0, near[random() % 10], 0, unit(random)},
                               {0, 0, near[random() % 10], unit(random)},
                               {0, 0, 0, 1}}});
        if (random() % 2)
        {
            m(0, 1) = m(1, 0) = RandomFloat(random, -149, 0);
        }
        return m;
    };
    const struct
    {
        const char* name;
        std::function<Matrix4()> make;
    } families[] = {
        {"random, any exponent", [&] { return randomShape(-149, 60, false); }},
        {"random, any exponent, symmetric", [&] { return randomShape(-149, 60, true); }},
        {"random, moderate exponents, symmetric", [&] { return randomShape(-20, 20, true); }},
        {"rank 1 block: one plane", [&] { return PlaneQuadric({randomPlane()}); }},
        {"rank 2 block: two planes",
         [&] {
             return PlaneQuadric({randomPlane(), randomPlane()});
         }},
        {"rank 3 block: three planes",
         [&] {
             return PlaneQuadric({randomPlane(), randomPlane(), randomPlane()});
         }},
        {"coplanar faces, as on a flat patch",
         [&]
         {
             Vector4 plane = randomPlane();
             std::vector<Vector4> planes;
             for (int k = 0; k < 8; ++k)
             {
                 plane[3] = 6 * unit(random);
                 planes.push_back(plane);
             }
             return PlaneQuadric(planes);
         }},
        {"axis-aligned planes, exactly singular",
         [&]
         {
             const Vector4 planes[] = {{1, 0, 0, -1}, {0, 1, 0, 2}, {0, 0, 1, -3}, {0, 0, 1, 5}};
             return PlaneQuadric({planes[random() % 4], planes[random() % 4]});
         }},
        {"nearly flat quadric", [&] { return QuadricLike(random, 8, 1e-3f); }},
        {"planar quadric", [&] { return QuadricLike(random, 8, 0.0f); }},
        {"quadric", [&] { return QuadricLike(random, 6, 0.5f); }},
        {"scaled nearly flat quadric", [&] { return scaled(QuadricLike(random, 8, 1e-3f)); }},
        {"scaled quadric", [&] { return scaled(QuadricLike(random, 6, 0.5f)); }},
        {"scaled rank 2 block",
         [&] {
             return scaled(PlaneQuadric({randomPlane(), randomPlane()}));
         }},
        {"diagonal near the overflow of the quotients", diagonal},
    };
    for (const auto& family : families)
    {
        SCOPED_TRACE(family.name);
        for (int trial = 0; trial < 2000 && !HasFailure(); ++trial)
        {
            EXPECT_EQ(UnitWMismatch(family.make()), "");
        }
    }
}

// inverse keeps earlier results per thread; nearly equal matrices, which share many slots, must
// each still get their own, and a slot never filled must not pass for the zero matrix's.
TEST(Matrix4Test, InverseOfRepeatedAndNearlyEqualMatrices)
{
    const auto expectedInverse = [](const Matrix4& m)
    {
        const float d = exmat::determinant(m);
        Matrix4 expected;
        for (unsigned r = 0; r < 4; ++r)
        {
            for (unsigned c = 0; c < 4; ++c)
            {
                const float sign = (r + c) % 2 == 0 ? 1.0f : -1.0f;
                expected(r, c) = sign * exmat::minor(m, c, r) / d;
            }
        }
        return expected;
    };
    std::thread fresh(
        []
        {
            Matrix4 zero;
            zero.fill(0.0f);
            const Matrix4 inverse = exmat::inverse(zero);
            for (float x : inverse.data)
            {
                EXPECT_TRUE(std::isnan(x)) << x;
            }
        });
    fresh.join();
    std::mt19937 random(3);
    const Matrix4 base = QuadricLike(random, 6, 0.5f);
    std::vector<Matrix4> variants{base};
    for (int k = 0; k < 16; ++k)
    {
        Matrix4 m = base;
        for (int step = 0; step < 32; ++step)
        {
            m.data[k] = std::nextafter(m.data[k], INFINITY);
            variants.push_back(m);
        }
    }
    std::vector<Matrix4> expected;
    for (const Matrix4& m : variants)
    {
        expected.push_back(expectedInverse(m));
    }
    for (int pass = 0; pass < 2; ++pass)
    {
        for (std::size_t v = 0; v < variants.size(); ++v)
        {
            const Matrix4 inverse = exmat::inverse(variants[v]);
            for (int k = 0; k < 16; ++k)
            {
                ASSERT_TRUE(SameBits(inverse.data[k], expected[v].data[k]))
                    << "pass " << pass << ", variant " << v << ", element " << k;
            }
        }
    }
}

TEST(Matrix4Test, SingularInverseIsAllInfiniteOrNaN)
{
    Matrix4 ones;
    ones.fill(1.0f);
    Matrix4 zeroBlock;
    zeroBlock.fill(0.0f);
    zeroBlock(3, 3) = 1.0f;
    const Matrix4 rankThree = FromRows({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}}});
    // Faces in one plane, and faces in two planes meeting in a crease: exactly singular.
    const Vector4 floor{0.0f, 0.0f, 1.0f, -3.0f};
    const Vector4 wall{1.0f, 0.0f, 0.0f, -1.0f};
    const Matrix4 planar = PlaneQuadric({floor, floor});
    const Matrix4 crease = PlaneQuadric({floor, wall});
    for (const Matrix4& m : {ones, zeroBlock, rankThree, planar, crease})
    {
        EXPECT_EQ(exmat::determinant(m), 0.0f);
        Matrix4 inverse;
        EXPECT_NO_THROW(inverse = exmat::inverse(m));
        for (float x : inverse.data)
        {
            EXPECT_FALSE(std::isfinite(x));
        }
    }
}

TEST(Matrix4Test, MinorDeletesTheGivenRowAndColumn)
{
    Matrix4 m;
    std::mt19937 random(3);
    for (float& x : m.data)
    {
        x = RandomFloat(random, -10, 10);
    }
    for (unsigned i = 0; i < 4; ++i)
    {
        for (unsigned j = 0; j < 4; ++j)
        {
            float a[9];
            for (unsigned k = 0; k < 3; ++k)
            {
                for (unsigned l = 0; l < 3; ++l)
                {
                    a[3 * k + l] = m(k < i ? k : k + 1, l < j ? l : l + 1);
                }
            }
            EXPECT_EQ(CheckRounding(ExactSarrus(a), exmat::minor(m, i, j)), "") << i << j;
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEST(Determinant3Test, HandPickedRoundings)
{
    const float p12 = 1.0f + 0x1p-12f;
    struct Case
    {
        const char* name;
        float a[9];
        float expected;
    };
    const Case cases[] = {
        // 97 * 257 * 673 = 2^24 + 1, halfway between two floats: to the even one.
        {"tie to even", {97, 0, 0, 0, 257, 0, 0, 0, 673}, 16777216.0f},
        // 1 + 2^-11 + 2^-24 is a midpoint, and 2^-80 more rounds up; a double sum loses the 2^-80
        // and rounds down.
        {"above a midpoint by 2^-80",
         {p12, 0x1p-30f, 0, 0, p12, 0x1p-30f, 0x1p-20f, 0, 1},
         1.0f + 0x1p-11f + 0x1p-23f},
        {"huge products cancel exactly",
         {0x1p100f, 0x1p100f, 0, 0x1p20f, 0x1p20f, 0, 0, 0, 0x1p-100f},
         0.0f},
        {"huge products leave a tiny rest",
         {0x1p100f, 0x1p100f, 0x1p-140f, 0x1p20f, 0x1p20f, 0, 0, 1, 0x1p-100f},
         0x1p-120f},
        {"half the smallest subnormal rounds to +0",
         {0x1p-50f, 0, 0, 0, 0x1p-50f, 0, 0, 0, 0x1p-50f},
         0.0f},
        {"and its negative to -0", {-0x1p-50f, 0, 0, 0, 0x1p-50f, 0, 0, 0, 0x1p-50f}, -0.0f},
        {"far below the subnormals", {-0x1p-100f, 0, 0, 0, 0x1p-100f, 0, 0, 0, 0x1p-100f}, -0.0f},
        {"a little more than half rounds up",
         {0x1.8p-50f, 0, 0, 0, 0x1p-50f, 0, 0, 0, 0x1p-50f},
         0x1p-149f},
        // (1 - 2^-24)(1 + 2^-23)(1 - 2^-24) 2^-126 lies above the midpoint between the largest
        // subnormal and 2^-126.
        {"largest subnormal rounds into the normals",
         {0x1.fffffep-43f, 0, 0, 0, 0x1.000002p-42f, 0, 0, 0, 0x1.fffffep-43f},
         0x1p-126f},
        // 31 * 601 * 1801 = 2^25 - 1, so the product is 2^128 - 2^103, halfway between the largest
        // float and 2^128.
        {"halfway to 2^128 overflows",
         {31 * 0x1p50f, 0, 0, 0, 601 * 0x1p50f, 0, 0, 0, 1801 * 8},
         INFINITY},
        {"just below stays finite",
         {31 * 0x1p50f, 1, 0, 1, 601 * 0x1p50f, 0, 0, 0, 1801 * 8},
         FLT_MAX},
        {"infinity with a zero cofactor", {INFINITY, 1, 1, 1, 0, 0, 1, 0, 0}, NAN},
        {"infinities of both signs", {INFINITY, 1, 0, 1, INFINITY, 0, 0, 0, -INFINITY}, NAN},
        {"infinity", {INFINITY, 1, 1, 1, 2, -1, 1, 1, 2}, INFINITY},
        {"NaN", {NAN, 0, 0, 0, 1, 0, 0, 0, 1}, NAN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const float value : {exmat::determinant3(c.a), exmat::determinant3_exact(c.a)})
        {
            if (std::isnan(c.expected))
            {
                EXPECT_TRUE(std::isnan(value)) << value;
            }
            else
            {
                EXPECT_TRUE(SameBits(value, c.expected)) << value;
            }
        }
        if (std::all_of(std::begin(c.a), std::end(c.a), [](float x) { return std::isfinite(x); }))
        {
            ExpectCorrectlyRounded(c.a);
        }
    }
}

TEST(Determinant3Test, ZerosOfAnySignGivePlusZero)
{
    for (unsigned signs = 0; signs < 512; ++signs)
    {
        float a[9];
        for (int k = 0; k < 9; ++k)
        {
            a[k] = (signs >> k) & 1 ? -0.0f : 0.0f;
        }
        EXPECT_TRUE(SameBits(exmat::determinant3(a), 0.0f)) << signs;
        EXPECT_TRUE(SameBits(exmat::determinant3_exact(a), 0.0f)) << signs;
    }
}

// The exact reference on families of matrices, each aimed at a different weakness of a double
// evaluation: cancellation, ties, subnormal results, overflow and huge exponent spreads.
TEST(Determinant3Test, MatchesExactReference)
{
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> small(-16, 16);
    std::uniform_int_distribution<int> twelveBits(-4096, 4096);
    std::uniform_int_distribution<int> position(0, 8);
    using Family = std::function<void(float(&)[9])>;
    const auto nearlySingular = [&](float(&a)[9], int minExponent, int maxExponent)
    {
        // Row 2 a float combination of rows 0 and 1, then perhaps one element one ulp off.
        const float alpha = RandomFloat(random, -23, -20);
        const float beta = RandomFloat(random, -23, -20);
        for (int l = 0; l < 3; ++l)
        {
            a[l] = RandomFloat(random, minExponent, maxExponent);
            a[3 + l] = RandomFloat(random, minExponent, maxExponent);
            a[6 + l] = alpha * a[l] + beta * a[3 + l];
        }
        if (random() % 4 != 0)
        {
            float& x = a[position(random)];
            x = std::nextafter(x, random() % 2 ? INFINITY : -INFINITY);
        }
    };
    const struct
    {
        const char* name;
        Family fill;
    } families[] = {
        {"random",
         [&](float(&a)[9])
         {
             for (float& x : a) x = RandomFloat(random, -40, -10);
         }},
        {"small integers",
         [&](float(&a)[9])
         {
             for (float& x : a) x = float(small(random));
         }},
        {"ties",
         [&](float(&a)[9])
         {
             for (float& x : a) x = float(twelveBits(random));
         }},
        {"nearly singular", [&](float(&a)[9]) { nearlySingular(a, -24, -18); }},
        {"nearly singular, subnormal", [&](float(&a)[9]) { nearlySingular(a, -70, -68); }},
        {"nearly singular, huge", [&](float(&a)[9]) { nearlySingular(a, 16, 19); }},
        {"subnormal results",
         [&](float(&a)[9])
         {
             for (float& x : a) x = RandomFloat(random, -75, -71);
         }},
        {"overflowing",
         [&](float(&a)[9])
         {
             for (float& x : a) x = RandomFloat(random, 18, 20);
         }},
        {"any exponent",
         [&](float(&a)[9])
         {
             for (float& x : a)
             {
                 x = random() % 8 == 0 ? 0.0f : RandomFloat(random, -149, 104);
             }
         }},
        {"quadric blocks",
         [&](float(&a)[9])
         {
             const Matrix4 q = QuadricLike(random, 2 + int(random() % 6), 0.01f);
             for (int k = 0; k < 9; ++k)
             {
                 a[k] = q(k / 3, k % 3);
             }
         }},
    };
    for (const auto& family : families)
    {
        SCOPED_TRACE(family.name);
        for (int trial = 0; trial < 2500; ++trial)
        {
            float a[9];
            family.fill(a);
            ExpectCorrectlyRounded(a);
            if (HasFailure())
            {
                return;
            }
        }
    }
}

// Whether the exact value lies halfway between the float it rounds to and a neighbour.
bool IsTie(const Wide& exact, float rounded)
{
    const Wide twice = exact + exact;
    return Compare(twice, Wide::OfFloat(rounded) +
                              Wide::OfFloat(std::nextafter(rounded, INFINITY))) == 0 ||
           Compare(twice,
                   Wide::OfFloat(rounded) + Wide::OfFloat(std::nextafter(rounded, -INFINITY))) == 0;
}

// The second filter may refuse, but what it settles must be the correctly rounded value, and it
// may refuse only exact zeros, ties and values below about 2^-66 of the products' size. Blocks of
// coplanar and nearly coplanar plane sums are where the double filter fails: each block of rows 0
// to 2 without one column, as the minors of an edge matrix take them.
TEST(Determinant3Test, CompensatedFilterSettlesFlatMinorsCorrectly)
{
    static constexpr int Terms[6][3] = {{0, 4, 8}, {1, 5, 6}, {2, 3, 7},
                                        {2, 4, 6}, {0, 5, 7}, {1, 3, 8}};
    static constexpr unsigned Kept[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    std::mt19937 random(8);
    for (const float spread : {0.0f, 1e-6f, 1e-4f})
    {
        SCOPED_TRACE(spread);
        for (int trial = 0; trial < 1000; ++trial)
        {
            const Matrix4 q = QuadricLike(random, 2 + int(random() % 10), spread);
            for (unsigned j = 0; j < 4; ++j)
            {
                float a[9];
                double size = 0;
                for (int k = 0; k < 9; ++k)
                {
                    a[k] = q(k / 3, Kept[j][k % 3]);
                }
                for (const auto& t : Terms)
                {
                    size += std::fabs(double(a[t[0]]) * a[t[1]] * a[t[2]]);
                }
                ExpectCorrectlyRounded(a);
                const Wide exact = ExactSarrus(a);
                float rounded;
                if (exmat::determinant3_compensated(a, rounded))
                {
                    ASSERT_EQ(CheckRounding(exact, rounded), "") << Describe(a);
                    continue;
                }
                const float correct = exmat::determinant3_exact(a);
                EXPECT_TRUE(exact.Sign() == 0 || IsTie(exact, correct) ||
                            std::fabs(correct) < size * 0x1p-66)
                    << Describe(a);
            }
        }
    }
}

TEST(Determinant3Test, CompensatedFilterRefusesWhatItCannotSettle)
{
    const struct
    {
        const char* name;
        float a[9];
    } cases[] = {
        {"exact zero", {1, 2, 3, 2, 4, 6, 0.5f, 7, 9}},
        {"tie between two floats", {97, 0, 0, 0, 257, 0, 0, 0, 673}},
        {"rest of 2^-240 of the products",
         {0x1p100f, 0x1p100f, 0x1p-140f, 0x1p20f, 0x1p20f, 0, 0, 1, 0x1p-100f}},
        {"overflow", {0x1p100f, 0, 0, 0, 0x1p20f, 0, 0, 0, 0x1p20f}},
        {"infinity", {INFINITY, 1, 1, 1, 2, -1, 1, 1, 2}},
        {"NaN", {NAN, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const auto& c : cases)
    {
        float rounded;
        EXPECT_FALSE(exmat::determinant3_compensated(c.a, rounded)) << c.name;
    }
    // And where the double filter would do, it settles too.
    const float plain[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    float rounded = 0;
    ASSERT_TRUE(exmat::determinant3_compensated(plain, rounded));
    EXPECT_TRUE(SameBits(rounded, 18.0f)) << rounded;
}
