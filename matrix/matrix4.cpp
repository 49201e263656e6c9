#include "matrix/matrix4.h"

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

// kept[i] lists the three indices left, in order, when index i is deleted.
constexpr unsigned kept[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};

float unchecked_minor(const Matrix4& m, unsigned i, unsigned j)
{
    float a[9];
    for (int k = 0; k < 3; ++k)
    {
        for (int l = 0; l < 3; ++l)
        {
            a[3 * k + l] = m.data[4 * kept[j][l] + kept[i][k]];
        }
    }
    return determinant3(a);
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
    // minors[i][j] deletes row i and column j. The determinant needs row 0 of them, which the
    // adjugate needs as well; both see the same values, so they are computed once.
    float minors[4][4];
    for (unsigned i = 0; i < 4; ++i)
    {
        for (unsigned j = 0; j < 4; ++j)
        {
            minors[i][j] = unchecked_minor(m, i, j);
        }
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

}  // namespace exmat
