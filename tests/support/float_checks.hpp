// Helpers for tests of float value types: bitwise comparison, reading a value
// through its layout, and a seeded source of varied inputs.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/test_support.hpp"

namespace tsupport {

// Equal bit for bit (so +0 and -0 differ), or both NaN: a NaN's payload is
// not part of any result.
inline ::testing::AssertionResult same_float(float got, float want) {
    if ((std::isnan(got) && std::isnan(want)) || bits(got) == bits(want)) return ::testing::AssertionSuccess();
    char text[80];
    std::snprintf(text, sizeof text, "got %.9g (bits %08llx), want %.9g (bits %08llx)", double(got), bits(got),
                  double(want), bits(want));
    return ::testing::AssertionFailure() << text;
}

// Elements of a float value type in storage order, read through the layout.
template <class T>
void expect_elements(const T& got, const float (&want)[sizeof(T) / sizeof(float)]) {
    float g[sizeof(T) / sizeof(float)];
    std::memcpy(g, static_cast<const void*>(&got), sizeof got);
    for (std::size_t k = 0; k < sizeof(T) / sizeof(float); ++k)
        EXPECT_TRUE(same_float(g[k], want[k])) << "element " << k;
}

// Deterministic floats in [-1, 1) with 24 significant bits.
struct lcg {
    std::uint32_t s;
    float next() {
        s = s * 1664525u + 1013904223u;
        return float(int(s >> 8) - (1 << 23)) / float(1 << 23);
    }
    // Magnitudes spread over 2^-6..2^6, so that one term of a sum can
    // dominate and its rounding shows in the result.
    float wide() {
        const float x = next();
        s = s * 1664525u + 1013904223u;
        return std::ldexp(x, int(s >> 28) - 6);
    }
};

}  // namespace tsupport
