// Any bytes as a 4x4 matrix: its inverse times (0, 0, 0, 1) through the shortcut for a row 3 of
// (0, 0, 0, 1) must be the product with the whole inverse bit for bit; where an element is a NaN,
// whose payload the operations hand on in an order of the compiler's choosing, a NaN for a NaN.
// The first byte chooses the shape: row 3 pinned to (0, 0, 0, 1) or read like the rest, and the
// upper-left block made symmetric, as a quadric's is, or not. Then come up to sixteen floats,
// column by column, each 0 where the input has run out.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "matrix/matrix4.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t shape = input.byte();
    exmat::Matrix4 m;
    bool hasNaN = false;
    for (float& x : m.data)
    {
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits |= std::uint32_t(input.byte()) << (8 * k);
        x = std::bit_cast<float>(bits);
    }
    if ((shape & 1) == 0)
    {
        m(3, 0) = 0.0f;
        m(3, 1) = 0.0f;
        m(3, 2) = 0.0f;
        m(3, 3) = 1.0f;
    }
    if ((shape & 2) == 0)
    {
        m(1, 0) = m(0, 1);
        m(2, 0) = m(0, 2);
        m(2, 1) = m(1, 2);
    }
    for (const float x : m.data) hasNaN |= std::isnan(x);
    const exmat::Vector4 expected = exmat::inverse_times(m, exmat::Vector4{0.0f, 0.0f, 0.0f, 1.0f});
    const exmat::Vector4 product = exmat::inverse_times_unit_w(m);
    for (unsigned r = 0; r < 4; ++r)
    {
        const auto a = std::bit_cast<std::uint32_t>(product[r]);
        const auto b = std::bit_cast<std::uint32_t>(expected[r]);
        if (a != b && !(hasNaN && std::isnan(product[r]) && std::isnan(expected[r])))
        {
            char text[96];
            std::snprintf(text, sizeof text, "element %u is %08x for %08x", r, unsigned(a),
                          unsigned(b));
            FuzzFailure("the product with (0, 0, 0, 1)", text);
        }
    }
    return 0;
}
