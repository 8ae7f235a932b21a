#include "vudevide3/kelcumath.hpp"

#include <cstdio>

namespace didevad {

// The float and double instances of the NaN-skipping min and max.
template __host__ __device__ double min<double>(const double&, const double&);
template __host__ __device__ float min<float>(const float&, const float&);
template __host__ __device__ double max<double>(const double&, const double&);
template __host__ __device__ float max<float>(const float&, const float&);

void test_kelcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace didevad
