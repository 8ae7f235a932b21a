#include <gtest/gtest.h>
#include "hostrt/hostrt.hpp"
TEST(Hostrt, Placeholder) { EXPECT_EQ(cudaGetLastError(), cudaSuccess); }
