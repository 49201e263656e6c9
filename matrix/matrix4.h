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

class RowVector4;

class Vector4
{
public:
    Vector4() = default;
    // (a, b, c, d) sets the four elements in order; a single value sets all four.
    // More than four values throw compatibility_error("Index out of bounds!").
    Vector4(std::initializer_list<float> values);

    // Checked access: an index of 4 or more throws compatibility_error("Index out of bounds!").
    float& operator[](unsigned r);
    float operator[](unsigned r) const;

    float data[4];
};

class RowVector4
{
public:
    float& operator[](unsigned c);
    float operator[](unsigned c) const;

    float data[4];
};

class Matrix4
{
public:
    Matrix4() = default;

    // Checked access to element (row, column): an index of 4 or more throws
    // compatibility_error("Index out of bounds!"). Element (r, c) lives at data[4 * c + r].
    float& operator()(unsigned row, unsigned column);
    float operator()(unsigned row, unsigned column) const;

    void fill(float value);

    float data[16];
};

RowVector4 transpose(const Vector4& v);

Matrix4 operator+(const Matrix4& a, const Matrix4& b);
Vector4 operator*(const Matrix4& m, const Vector4& v);
RowVector4 operator*(const RowVector4& y, const Matrix4& m);
float operator*(const RowVector4& y, const Vector4& v);
// Outer product a * transpose(b).
Matrix4 operator*(const Vector4& a, const RowVector4& b);

// Cofactor expansion along row 0.
float determinant(const Matrix4& m);
// Determinant of the 3x3 matrix left when row i and column j are deleted; the exact value of the
// Sarrus sum rounded once to float. i or j of 4 or more throws
// compatibility_error("Incompatible operation!").
float minor(const Matrix4& m, unsigned i, unsigned j);
// Adjugate divided by the determinant. A singular matrix is not an error: its inverse holds
// infinities and NaNs by IEEE arithmetic.
Matrix4 inverse(const Matrix4& m);

}  // namespace exmat
