#pragma once

#include <initializer_list>
#include <stdexcept>

// A small fixed-size linear-algebra kit for the quadric error metric: a single-precision 4x4
// matrix stored column-major, a 4-element column vector and its transpose. Every sum of products
// starts from 0 and adds its terms in increasing index order, rounding each partial sum to float,
// so results are reproducible bit for bit.
namespace exmat
{

class compatibility_error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace detail
{
// Kept out of line so that the checked accessors stay small enough to inline.
[[noreturn]] void throw_index_out_of_bounds();
}  // namespace detail

class RowVector4;

class Vector4
{
public:
    Vector4() = default;
    // (a, b, c, d) sets the four elements in order; a single value sets all four. Elements that
    // a shorter list leaves over are set to 0. More than four values throw
    // compatibility_error("Index out of bounds!").
    Vector4(std::initializer_list<float> values);

    // Checked access: an index of 4 or more throws compatibility_error("Index out of bounds!").
    float& operator[](unsigned r)
    {
        if (r >= 4)
        {
            detail::throw_index_out_of_bounds();
        }
        return data[r];
    }
    float operator[](unsigned r) const
    {
        if (r >= 4)
        {
            detail::throw_index_out_of_bounds();
        }
        return data[r];
    }

    float data[4];
};

class RowVector4
{
public:
    float& operator[](unsigned c)
    {
        if (c >= 4)
        {
            detail::throw_index_out_of_bounds();
        }
        return data[c];
    }
    float operator[](unsigned c) const
    {
        if (c >= 4)
        {
            detail::throw_index_out_of_bounds();
        }
        return data[c];
    }

    float data[4];
};

class Matrix4
{
public:
    Matrix4() = default;

    // Checked access to element (row, column): an index of 4 or more throws
    // compatibility_error("Index out of bounds!"). Element (r, c) lives at data[4 * c + r].
    float& operator()(unsigned row, unsigned column)
    {
        if (row >= 4 || column >= 4)
        {
            detail::throw_index_out_of_bounds();
        }
        return data[4 * column + row];
    }
    float operator()(unsigned row, unsigned column) const
    {
        if (row >= 4 || column >= 4)
        {
            detail::throw_index_out_of_bounds();
        }
        return data[4 * column + row];
    }

    void fill(float value)
    {
        for (float& element : data)
        {
            element = value;
        }
    }

    float data[16];
};

inline RowVector4 transpose(const Vector4& v)
{
    return RowVector4{{v.data[0], v.data[1], v.data[2], v.data[3]}};
}

inline Matrix4 operator+(const Matrix4& a, const Matrix4& b)
{
    Matrix4 sum;
    for (int k = 0; k < 16; ++k)
    {
        sum.data[k] = a.data[k] + b.data[k];
    }
    return sum;
}

inline Vector4 operator*(const Matrix4& m, const Vector4& v)
{
    Vector4 u;
    for (int r = 0; r < 4; ++r)
    {
        float sum = 0.0f;
        for (int c = 0; c < 4; ++c)
        {
            sum += m.data[4 * c + r] * v.data[c];
        }
        u.data[r] = sum;
    }
    return u;
}

inline RowVector4 operator*(const RowVector4& y, const Matrix4& m)
{
    RowVector4 product;
    for (int c = 0; c < 4; ++c)
    {
        float sum = 0.0f;
        for (int r = 0; r < 4; ++r)
        {
            sum += y.data[r] * m.data[4 * c + r];
        }
        product.data[c] = sum;
    }
    return product;
}

inline float operator*(const RowVector4& y, const Vector4& v)
{
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k)
    {
        sum += y.data[k] * v.data[k];
    }
    return sum;
}

// Outer product a * transpose(b).
inline Matrix4 operator*(const Vector4& a, const RowVector4& b)
{
    Matrix4 product;
    for (int c = 0; c < 4; ++c)
    {
        for (int r = 0; r < 4; ++r)
        {
            // The sum of the single term starts from 0 like every other, which turns -0 into +0.
            product.data[4 * c + r] = 0.0f + a.data[r] * b.data[c];
        }
    }
    return product;
}

// Cofactor expansion along row 0: + M(0,0) m00 - M(0,1) m01 + M(0,2) m02 - M(0,3) m03 accumulated
// from 0, with m0j the minors below, each product and partial sum rounded to float.
float determinant(const Matrix4& m);
// Determinant of the 3x3 matrix left when row i and column j are deleted; the exact value of the
// Sarrus sum rounded once to float. i or j of 4 or more throws
// compatibility_error("Incompatible operation!").
float minor(const Matrix4& m, unsigned i, unsigned j);
// Adjugate divided by the determinant: element (r, c) is the signed minor of row c and column r
// divided by determinant(m). A singular matrix is not an error: its inverse holds infinities and
// NaNs by IEEE arithmetic. Allocates nothing; each thread keeps its latest results in about
// 140 KB of thread-local storage and returns the earlier result for the same bits.
Matrix4 inverse(const Matrix4& m);
// inverse(m) * v, bit for bit, computed afresh: the memo of inverse is left alone. For a caller
// whose matrices come back too seldom for the memo's cache misses to pay.
Vector4 inverse_times(const Matrix4& m, const Vector4& v);
// inverse_times(m, (0, 0, 0, 1)), bit for bit, for every m. Where row 3 of m is (0, 0, 0, 1) and
// every element finite, as in an edge cost, it computes seven minors and four quotients instead
// of the whole inverse, unless the inverse could hold an infinity or a NaN that the product's
// zeros would spread.
Vector4 inverse_times_unit_w(const Matrix4& m);

}  // namespace exmat
