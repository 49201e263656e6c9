#include "matrix/matrix4.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "matrix/determinant3.h"

namespace exmat
{

namespace detail
{
void throw_index_out_of_bounds()
{
    throw compatibility_error("Index out of bounds!");
}
}  // namespace detail

namespace
{

// KeptIndices[i] lists the three indices left, in order, when index i is deleted.
constexpr unsigned KeptIndices[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};

// The 3x3 matrix left when row i and column j are deleted, row by row.
struct Submatrix
{
    float a[9];
};

Submatrix submatrix(const Matrix4& m, unsigned i, unsigned j)
{
    Submatrix s;
    for (int k = 0; k < 3; ++k)
    {
        for (int l = 0; l < 3; ++l)
        {
            s.a[3 * k + l] = m.data[4 * KeptIndices[j][l] + KeptIndices[i][k]];
        }
    }
    return s;
}

float unchecked_minor(const Matrix4& m, unsigned i, unsigned j)
{
    return determinant3(submatrix(m, i, j).a);
}

// The 2x2 determinants of two rows, one per pair of columns (0 1, 0 2, 0 3, 1 2, 1 3, 2 3), each
// with the sum of the absolute values of its two products. Products of two floats are exact in
// double, so each determinant rounds once.
struct RowPairs
{
    double determinant[6];
    double size[6];
};

[[gnu::always_inline]] inline RowPairs row_pairs(const Matrix4& m, unsigned upper, unsigned lower)
{
    constexpr unsigned ColumnPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    RowPairs pairs;
    for (int k = 0; k < 6; ++k)
    {
        const unsigned x = ColumnPairs[k][0];
        const unsigned y = ColumnPairs[k][1];
        const double p = double(m.data[4 * x + upper]) * double(m.data[4 * y + lower]);
        const double q = double(m.data[4 * y + upper]) * double(m.data[4 * x + lower]);
        pairs.determinant[k] = p - q;
        pairs.size[k] = std::fabs(p) + std::fabs(q);
    }
    return pairs;
}

// Expansions of a 3x3 minor along one of its rows: a sum of three elements of that row times
// the 2x2 determinants of the other two rows. In double, with every 2x2 product exact, each of
// the six products rounds at most four times on its way into the sum, so the sum lies within 4u
// (u = 2^-53) of the exact value times the sum of the products' absolute values, which the same
// expansion yields up to four roundings more. 5u covers both.
constexpr double ErrorBoundFactor = 5 * 0x1p-53;

// For each deleted column: the pair of the kept columns left when each kept column in turn is
// taken out (indices into RowPairs).
constexpr int ComplementPairs[4][3] = {{5, 4, 3}, {5, 2, 1}, {4, 2, 0}, {3, 1, 0}};

struct Expansion
{
    double sum;
    double bound;  // on the distance of sum from the exact value
};

// The minor that deletes column j, expanded along the given row with the 2x2 determinants of the
// two other rows it keeps.
[[gnu::always_inline]] inline Expansion expand(const Matrix4& m, unsigned row, unsigned j,
                                               const RowPairs& pairs)
{
    const double a0 = m.data[4 * KeptIndices[j][0] + row];
    const double a1 = m.data[4 * KeptIndices[j][1] + row];
    const double a2 = m.data[4 * KeptIndices[j][2] + row];
    const int* c = ComplementPairs[j];
    const double sum = (a0 * pairs.determinant[c[0]] - a1 * pairs.determinant[c[1]]) +
                       a2 * pairs.determinant[c[2]];
    const double magnitude = (std::fabs(a0) * pairs.size[c[0]] + std::fabs(a1) * pairs.size[c[1]]) +
                             std::fabs(a2) * pairs.size[c[2]];
    return {sum, magnitude * ErrorBoundFactor};
}

// The minor from its expansion, where the double filter settles its rounding: true, with minor
// set. A zero bound means that every product is zero, and so is the exact sum: +0. An infinite or
// NaN element makes the bound infinite or NaN, which settles nothing. Branch-free, so that the
// minors of one matrix are settled side by side and only the few left open take a branch.
[[gnu::always_inline]] inline bool settle(const Expansion& x, float& minor)
{
    float rounded;
    const bool settled = round_within(x.sum, x.bound, rounded);
    const bool zero = x.bound == 0;
    minor = zero ? 0.0f : rounded;
    return settled | zero;
}

// All sixteen minors of any matrix. A minor that deletes row 0 or 1 keeps the other of the two
// and rows 2 and 3, and is expanded along that row; likewise, with the row pairs swapped, for
// row 2 or 3.
void all_minors(const Matrix4& m, float (&minors)[4][4])
{
    constexpr unsigned ExpansionRow[4] = {1, 0, 3, 2};
    const RowPairs lowerPairs = row_pairs(m, 2, 3);
    const RowPairs upperPairs = row_pairs(m, 0, 1);
    bool settled[4][4];
    bool allSettled = true;
    for (unsigned i = 0; i < 4; ++i)
    {
        for (unsigned j = 0; j < 4; ++j)
        {
            const Expansion x = expand(m, ExpansionRow[i], j, i < 2 ? lowerPairs : upperPairs);
            settled[i][j] = settle(x, minors[i][j]);
            allSettled &= settled[i][j];
        }
    }
    if (!allSettled)
    {
        for (unsigned i = 0; i < 4; ++i)
        {
            for (unsigned j = 0; j < 4; ++j)
            {
                if (!settled[i][j])
                {
                    minors[i][j] = determinant3_refined(submatrix(m, i, j).a);
                }
            }
        }
    }
}

// p - q for two products of floats, which double holds exactly, rounded once to float. The double
// difference s rounds to the same float as p - q unless s is a midpoint between two floats:
// rounding to nearest is monotonic and the midpoints are doubles, so p - q lies on the same side of
// every midpoint as s, or on one. At or above the smallest normal float a midpoint is a double
// whose 29 bits below float precision are 1000...0 (the rounding threshold to infinity too);
// elsewhere, or on a midpoint, Knuth's two-sum gives the rounding error e of s exactly, and
// rounding s to odd where e is not zero leaves a double whose rounding to float is that of p - q,
// as double has more than two bits more than float at every float magnitude. Adding +0 turns the -0
// of an exact zero into the +0 of the exact sum.
float rounded_difference(double p, double q)
{
    constexpr std::uint64_t BelowFloat = (std::uint64_t(1) << 29) - 1;
    constexpr std::uint64_t Midpoint = std::uint64_t(1) << 28;
    const double s = p - q;
    std::uint64_t bits = std::bit_cast<std::uint64_t>(s);
    if (std::fabs(s) >= 0x1p-126 && (bits & BelowFloat) != Midpoint)
    {
        return float(s);
    }
    if (s == 0)
    {
        // p equals q: products of two floats are zero or normal doubles, and of those only equal
        // ones have a zero difference.
        return 0.0f;
    }
    const double v = s - p;
    const double e = (p - (s - v)) + (-q - v);
    if (e != 0 && (bits & 1) == 0)
    {
        bits = std::signbit(e) == std::signbit(s) ? bits + 1 : bits - 1;
    }
    return float(std::bit_cast<double>(bits) + 0.0);
}

// The two products of the 2x2 determinant of rows r0, r1 and columns c0, c1, exact in double.
struct PairProducts
{
    double p;
    double q;
};

PairProducts pair_products(const Matrix4& m, unsigned r0, unsigned r1, unsigned c0, unsigned c1)
{
    return {double(m.data[4 * c0 + r0]) * double(m.data[4 * c1 + r1]),
            double(m.data[4 * c1 + r0]) * double(m.data[4 * c0 + r1])};
}

// That determinant rounded once to float.
float pair(const Matrix4& m, unsigned r0, unsigned r1, unsigned c0, unsigned c1)
{
    const PairProducts products = pair_products(m, r0, r1, c0, c1);
    return rounded_difference(products.p, products.q);
}

// The minors that delete row 3 of a finite matrix whose row 3 is (0, 0, 0, 1): the full 3x3
// determinants of rows 0 to 2.
void deleted_row3_minors(const Matrix4& m, float (&rowMinors)[4])
{
    const RowPairs pairs = row_pairs(m, 1, 2);
    bool settled[4];
    for (unsigned j = 0; j < 4; ++j)
    {
        settled[j] = settle(expand(m, 0, j, pairs), rowMinors[j]);
    }
    if (!(settled[0] & settled[1] & settled[2] & settled[3]))
    {
        for (unsigned j = 0; j < 4; ++j)
        {
            if (!settled[j])
            {
                rowMinors[j] = determinant3_refined(submatrix(m, 3, j).a);
            }
        }
    }
}

// The minors of a finite matrix whose row 3 is (0, 0, 0, 1), as every edge cost builds it.
// Deleting column 3 keeps a zero row: those three minors are +0. Deleting a row i and a column j
// below 3 keeps row 3 as (0, 0, 1): the minor is a 2x2 determinant of rows and columns 0 to 2.
// Only the four minors that delete row 3 are full 3x3 determinants.
void unit_last_row_minors(const Matrix4& m, float (&minors)[4][4])
{
    minors[0][0] = pair(m, 1, 2, 1, 2);
    minors[0][1] = pair(m, 1, 2, 0, 2);
    minors[0][2] = pair(m, 1, 2, 0, 1);
    minors[1][1] = pair(m, 0, 2, 0, 2);
    minors[1][2] = pair(m, 0, 2, 0, 1);
    minors[2][2] = pair(m, 0, 1, 0, 1);
    // A symmetric block, as a quadric's is, gives the minor (j, i) the same two products as
    // (i, j), so the same value.
    if (m.data[4] == m.data[1] && m.data[8] == m.data[2] && m.data[9] == m.data[6])
    {
        minors[1][0] = minors[0][1];
        minors[2][0] = minors[0][2];
        minors[2][1] = minors[1][2];
    }
    else
    {
        minors[1][0] = pair(m, 0, 2, 1, 2);
        minors[2][0] = pair(m, 0, 1, 1, 2);
        minors[2][1] = pair(m, 0, 1, 0, 2);
    }
    minors[0][3] = 0.0f;
    minors[1][3] = 0.0f;
    minors[2][3] = 0.0f;
    deleted_row3_minors(m, minors[3]);
}

bool has_unit_last_row(const Matrix4& m)
{
    return m.data[3] == 0 && m.data[7] == 0 && m.data[11] == 0 && m.data[15] == 1;
}

bool is_finite(const Matrix4& m)
{
    // An exponent field of all ones, and only that, carries into the sign bit when the lowest
    // exponent bit is added: branch-free integer work that vectorises.
    std::uint32_t carries = 0;
    for (float x : m.data)
    {
        carries |= (std::bit_cast<std::uint32_t>(x) & 0x7F800000u) + 0x00800000u;
    }
    return (carries & 0x80000000u) == 0;
}

// With row 3 known to be (0, 0, 0, 1), whether the other twelve elements are finite: is_finite
// for such a matrix, read one float at a time. An edge cost has just stored the matrix float by
// float, and a wider load of those stores waits until they have all landed; the exit at the first
// infinite or NaN element keeps the loop from being vectorised into such loads.
bool has_finite_block_and_column3(const Matrix4& m)
{
    for (unsigned c = 0; c < 4; ++c)
    {
        for (unsigned r = 0; r < 3; ++r)
        {
            if (!(std::fabs(m.data[4 * c + r]) <= FLT_MAX))
            {
                return false;
            }
        }
    }
    return true;
}

// The expansion along row 0, from the minors of that row.
float expand_row0(const Matrix4& m, const float (&rowMinors)[4])
{
    float d = 0.0f;
    d = d + m.data[0] * rowMinors[0];
    d = d - m.data[4] * rowMinors[1];
    d = d + m.data[8] * rowMinors[2];
    d = d - m.data[12] * rowMinors[3];
    return d;
}

// inverse(m) * (0, 0, 0, 1) for a finite m whose row 3 is (0, 0, 0, 1), from seven of the
// sixteen minors; false, with x left alone, where the shortcut cannot vouch for the bits.
//
// Row r of the product sums from +0 the elements (r, 0), (r, 1) and (r, 2) of the inverse times
// +0, then element (r, 3) times 1. While those three are finite each product is a zero and each
// partial sum +0, so the row is element (r, 3) plus +0, which turns a -0 into +0; one infinite
// or NaN element among them would make the row NaN. Those elements are minors over the
// determinant d. In row 3 the minors are +0, finite over any d but 0 and NaN. In rows 0 to 2 they
// are the 2x2 minors of the block, finite over a finite nonzero d when the largest of them is
// at most 2^127 |d| and FLT_MAX in double: the float minor is within 2^-23 of that double, so
// the quotient stays below FLT_MAX, and the minor itself below the rounding threshold to
// infinity. Past those checks only the minors of row 0, for d, and of row 3, for column 3 of the
// inverse, are needed exactly.
[[gnu::always_inline]] inline bool unit_last_row_times_unit_w(const Matrix4& m, Vector4& x)
{
    const float rowMinors[4] = {pair(m, 1, 2, 1, 2), pair(m, 1, 2, 0, 2), pair(m, 1, 2, 0, 1),
                                0.0f};
    const float d = expand_row0(m, rowMinors);
    if (d == 0)
    {
        // Every element of the inverse is then an infinity or NaN, so is every row of the
        // product. No NaN comes in with the elements, so every NaN on the way is the one that
        // the machine makes of an infinity times zero, as here.
        const float nan = (1.0f / d) * 0.0f;
        x.data[0] = nan;
        x.data[1] = nan;
        x.data[2] = nan;
        x.data[3] = nan;
        return true;
    }
    // The other six minors of the block, (1, 0) to (2, 2), as rows, then columns, of each.
    constexpr unsigned OtherMinors[6][4] = {{0, 2, 1, 2}, {0, 2, 0, 2}, {0, 2, 0, 1},
                                            {0, 1, 1, 2}, {0, 1, 0, 2}, {0, 1, 0, 1}};
    // No NaN arises from finite elements, and an infinite float minor stays the largest.
    double largest = std::max({double(std::fabs(rowMinors[0])), double(std::fabs(rowMinors[1])),
                               double(std::fabs(rowMinors[2]))});
    for (const auto& at : OtherMinors)
    {
        const PairProducts products = pair_products(m, at[0], at[1], at[2], at[3]);
        largest = std::max(largest, std::fabs(products.p - products.q));
    }
    // 2^127 |d| is exact in double for every float d.
    const double size = std::fabs(d);
    if (!(size <= FLT_MAX && largest <= FLT_MAX && largest <= 0x1p127 * size))
    {
        return false;
    }
    float lastMinors[4];
    deleted_row3_minors(m, lastMinors);
    x.data[0] = -lastMinors[0] / d + 0.0f;
    x.data[1] = lastMinors[1] / d + 0.0f;
    x.data[2] = -lastMinors[2] / d + 0.0f;
    x.data[3] = lastMinors[3] / d + 0.0f;
    return true;
}

Matrix4 compute_inverse(const Matrix4& m)
{
    // minors[i][j] deletes row i and column j. The determinant needs row 0 of them, which the
    // adjugate needs as well; both see the same values, so they are computed once.
    float minors[4][4];
    if (has_unit_last_row(m) && is_finite(m))
    {
        unit_last_row_minors(m, minors);
    }
    else
    {
        all_minors(m, minors);
    }
    const float d = expand_row0(m, minors[0]);
    Matrix4 result;
    for (unsigned r = 0; r < 4; ++r)
    {
        for (unsigned c = 0; c < 4; ++c)
        {
            const float cofactor = (r + c) % 2 == 0 ? minors[c][r] : -minors[c][r];
            result.data[4 * c + r] = cofactor / d;
        }
    }
    return result;
}

// The product of the whole inverse with (0, 0, 0, 1), out of line: the matrices that need it are
// few.
[[gnu::noinline]] Vector4 whole_inverse_times_unit_w(const Matrix4& m)
{
    Vector4 w;
    w.data[0] = 0.0f;
    w.data[1] = 0.0f;
    w.data[2] = 0.0f;
    w.data[3] = 1.0f;
    return compute_inverse(m) * w;
}

// The latest inverses of each thread, one per slot, chosen by a hash of the matrix's bytes and
// compared bit for bit (so -0 and +0, or two NaNs, are different matrices). In a shrink of the
// subdivided fandisk, 1,024 slots find about 43 % of the inverses.
struct InverseMemoSlot
{
    std::uint64_t key[8];
    Matrix4 result;
    bool used;
};
constexpr int InverseMemoBits = 10;
thread_local InverseMemoSlot InverseMemo[std::size_t(1) << InverseMemoBits];

}  // namespace

Vector4::Vector4(std::initializer_list<float> values)
{
    if (values.size() > 4)
    {
        detail::throw_index_out_of_bounds();
    }
    if (values.size() == 1)
    {
        for (float& element : data)
        {
            element = *values.begin();
        }
        return;
    }
    unsigned r = 0;
    for (float value : values)
    {
        data[r++] = value;
    }
    for (; r < 4; ++r)
    {
        data[r] = 0.0f;
    }
}

float determinant(const Matrix4& m)
{
    float rowMinors[4];
    for (unsigned j = 0; j < 4; ++j)
    {
        rowMinors[j] = unchecked_minor(m, 0, j);
    }
    return expand_row0(m, rowMinors);
}

float minor(const Matrix4& m, unsigned i, unsigned j)
{
    if (i >= 4 || j >= 4)
    {
        throw compatibility_error("Incompatible operation!");
    }
    return unchecked_minor(m, i, j);
}

Matrix4 inverse(const Matrix4& m)
{
    // The inverse is a function of the 64 bytes alone, so an earlier result for the same bytes is
    // the result. Edge costs come back to the same matrix often: an edge is costed again after
    // each collapse near it, and its ends' quadrics have often not changed.
    std::uint64_t key[8];
    std::memcpy(key, m.data, sizeof key);
    std::uint64_t hash = 0;
    for (const std::uint64_t word : key)
    {
        hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    }
    InverseMemoSlot& slot = InverseMemo[hash >> (64 - InverseMemoBits)];
    std::uint64_t difference = 0;
    for (int k = 0; k < 8; ++k)
    {
        difference |= slot.key[k] ^ key[k];
    }
    if (slot.used && difference == 0)
    {
        return slot.result;
    }
    slot.result = compute_inverse(m);
    std::memcpy(slot.key, key, sizeof key);
    slot.used = true;
    return slot.result;
}

Vector4 inverse_times(const Matrix4& m, const Vector4& v)
{
    return compute_inverse(m) * v;
}

Vector4 inverse_times_unit_w(const Matrix4& m)
{
    // The shortcut inlined, so that its four results go back in registers rather than through
    // float-wide stores that the return would read back two at a time.
    Vector4 x;
    if (has_unit_last_row(m) && has_finite_block_and_column3(m) && unit_last_row_times_unit_w(m, x))
    {
        return x;
    }
    return whole_inverse_times_unit_w(m);
}

}  // namespace exmat
