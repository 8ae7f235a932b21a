// Checks shared by the tests of the 2x2, 3x3 and 4x4 matrices.
#pragma once

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tsupport {

// M·inverse(M) of a diagonally dominant N x N matrix (condition number
// below about 5) is the identity to within 1e-5 in every element, on the
// host and in a kernel.
template <int N, typename M>
void check_inverse_is_inverse(const M& m) {
    on_host_and_device(
        [=] __host__ __device__() {
            M c = m;
            return c * c.inverse();
        },
        [](const M& p) {
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j) EXPECT_NEAR(p(i, j), i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;
        });
}

}  // namespace tsupport
