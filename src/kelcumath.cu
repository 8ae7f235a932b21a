#include "vudevide3/kelcumath.hpp"

#include <cstdio>

namespace didevad {

// The float and double instances of the NaN-skipping min and max.
template VUDEVIDE3_HD double min<double>(const double&, const double&);
template VUDEVIDE3_HD float min<float>(const float&, const float&);
template VUDEVIDE3_HD double max<double>(const double&, const double&);
template VUDEVIDE3_HD float max<float>(const float&, const float&);

void test_kelcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace didevad
