/*
 * Turns the encoded pieces of a glTF asset into plain values: base64 and percent-escaped text into
 * bytes, index lists into separate triangles, accessor types into sizes. The rest is arithmetic on
 * column-major transforms, where the determinant, the normal matrix and the inverse all come from
 * one cofactor matrix. The functions share no mutable state and can be called in any order. A
 * decoder that refuses its input may already have written part of its output argument.
 */
#include "io/asset_gltf.h"

#include <cmath>

namespace
{

// A digit's position in this string is its 6-bit value, for decoding and encoding alike, so the
// order must not change.
constexpr std::string_view Base64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for any other character, so a space, a line break or a '=' in the middle of the data
// makes DecodeDataUri fail.
int DigitValue(char c)
{
    const std::size_t at = Base64Digits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The 3x3 cofactor matrix of the linear part, column-major: the transpose of the adjugate.
std::array<double, 9> Cofactors(const Matrix& m)
{
    const auto a = [&m](int row, int column) { return m[column * 4 + row]; };
    std::array<double, 9> c{};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            // Taking the next two rows and columns cyclically builds the cofactor's sign in: for
            // row 0, column 1 it gives a12*a20 - a10*a22, already the negated minor.
            const int r0 = (row + 1) % 3, r1 = (row + 2) % 3;
            const int c0 = (column + 1) % 3, c1 = (column + 2) % 3;
            c[column * 3 + row] = a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0);
        }
    return c;
}

}  // namespace

int ComponentSize(int componentType)
{
    switch (componentType)
    {
        case ComponentByte:
        case ComponentUnsignedByte:
            return 1;
        case ComponentShort:
        case ComponentUnsignedShort:
            return 2;
        case ComponentUnsignedInt:
        case ComponentFloat:
            return 4;
        default:
            return 0;
    }
}

int ComponentsOf(const std::string& type)
{
    static const std::array<std::pair<std::string_view, int>, 7> Types = {{{"SCALAR", 1},
                                                                           {"VEC2", 2},
                                                                           {"VEC3", 3},
                                                                           {"VEC4", 4},
                                                                           {"MAT2", 4},
                                                                           {"MAT3", 9},
                                                                           {"MAT4", 16}}};
    for (const auto& [name, count] : Types)
    {
        if (type == name)
            return count;
    }
    return 0;
}

bool DecodeDataUri(std::string_view uri, std::string& bytes, std::string& mimeType)
{
    const std::size_t comma = uri.find(',');
    // Passing these tests puts the comma at 12 or later, so the subtraction below cannot wrap. The
    // match is case-sensitive.
    if (!uri.starts_with("data:") || comma == std::string_view::npos ||
        !uri.substr(0, comma).ends_with(";base64"))
        return false;
    const std::string_view head = uri.substr(5, comma - 5);
    // "data:image/png;base64,..." gives "image/png"; with nothing before the first semicolon the
    // type is empty.
    mimeType = std::string(head.substr(0, head.find(';')));
    std::string_view text = uri.substr(comma + 1);
    while (text.ends_with('=')) text.remove_suffix(1);
    // At most two '=' may end the data; missing padding is accepted.
    if (uri.size() - comma - 1 - text.size() > 2)
        return false;
    bytes.clear();
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text)
    {
        const int value = DigitValue(c);
        if (value < 0)
            return false;
        // Only the lowest bits of group still count; older ones shift out of the top, which is
        // well defined for an unsigned type. In "TWFu" the digits 19 and 22 make 12 bits: the
        // upper eight are 0x4D, 'M', and four wait for the next digit.
        group = group << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            bytes.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    return true;
}

std::string EncodeBase64(std::string_view bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3)
    {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        // Missing bytes count as zero. The cast to unsigned char keeps a byte above 127 from
        // spreading its sign over the group.
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // count bytes need count + 1 digits, and '=' fills the rest: "M" becomes "TQ==".
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= count ? Base64Digits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

std::string DecodePercent(std::string_view uri)
{
    std::string text;
    for (std::size_t i = 0; i < uri.size(); ++i)
    {
        // Both digits must lie inside the text, so a '%' too near the end is copied as it is.
        // Decoded characters are not looked at again: "%2541" gives "%41".
        if (uri[i] == '%' && i + 2 < uri.size() && HexValue(uri[i + 1]) >= 0 &&
            HexValue(uri[i + 2]) >= 0)
        {
            text.push_back(static_cast<char>(HexValue(uri[i + 1]) * 16 + HexValue(uri[i + 2])));
            i += 2;
            continue;
        }
        text.push_back(uri[i]);
    }
    return text;
}

// Appends to triangles without clearing it. Any mode but 4 and 5 is cut as a fan, so the caller
// must have ruled out points and lines.
bool Triangulate(int mode, const std::vector<std::uint32_t>& indices,
                 std::vector<std::array<std::uint32_t, 3>>& triangles)
{
    const std::size_t n = indices.size();
    if (mode == 4)
    {
        // An empty list passes here and gives no triangles, while a strip or fan needs at least
        // three indices.
        if (n % 3 != 0)
            return false;
        for (std::size_t i = 0; i < n; i += 3)
            triangles.push_back({indices[i], indices[i + 1], indices[i + 2]});
        return true;
    }
    if (n < 3)
        return false;
    // Every index from the third on closes one triangle. Indices 0 1 2 3 give (0,1,2) and (2,1,3)
    // as a strip, (0,1,2) and (0,2,3) as a fan.
    for (std::size_t i = 2; i < n; ++i)
    {
        // A strip turns every other triangle round to keep one front.
        if (mode == 5)
            triangles.push_back(i % 2 == 0
                                    ? std::array{indices[i - 2], indices[i - 1], indices[i]}
                                    : std::array{indices[i - 1], indices[i - 2], indices[i]});
        else
            triangles.push_back({indices[0], indices[i - 1], indices[i]});
    }
    return true;
}

Matrix Multiply(const Matrix& a, const Matrix& b)
{
    Matrix c{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
        {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
            c[column * 4 + row] = sum;
        }
    return c;
}

double Determinant3(const Matrix& m)
{
    const std::array<double, 9> c = Cofactors(m);
    // Expansion along the first row, whose elements lie at 0, 4 and 8 in column-major order.
    return m[0] * c[0] + m[4] * c[3] + m[8] * c[6];
}

std::array<double, 9> NormalMatrix(const Matrix& m)
{
    // inverse = adjugate / det, so the inverse transpose is cofactors / det; the scale does not
    // matter to a normal that is renormalised, but its sign does.
    std::array<double, 9> c = Cofactors(m);
    const double det = Determinant3(m);
    // Mirroring in x has cofactors diag(1,-1,-1) and determinant -1; the flip gives diag(-1,1,1),
    // the true inverse transpose. Nothing is divided, so a singular matrix gets a result too.
    for (double& v : c) v = det < 0.0 ? -v : v;
    return c;
}

bool InvertAffine(const Matrix& m, Matrix& inverse)
{
    const double det = Determinant3(m);
    // Written as a negated comparison so that a NaN determinant is refused along with zero. The
    // output is untouched on failure.
    if (!(std::abs(det) > 0.0) || !std::isfinite(det))
        return false;
    const std::array<double, 9> c = Cofactors(m);
    // Supplies the bottom row 0 0 0 1. It also overwrites inverse while m's translation is still
    // to be read, so the two must not be the same object.
    inverse = IdentityMatrix;
    // The inverse's linear part is the transposed cofactors over the determinant.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            inverse[column * 4 + row] = c[row * 3 + column] / det;
    // The inverse's translation is minus its linear part times m's translation, so the linear part
    // must be filled first. Scale 2 with translation 6 inverts to scale 0.5 and translation -3.
    for (int row = 0; row < 3; ++row)
    {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += inverse[k * 4 + row] * m[12 + k];
        inverse[12 + row] = -sum;
    }
    return true;
}
