#include "vudevide3/kelcumath.hpp"

namespace didevad {

// The float and double instances of the NaN-skipping min and max.
template VUDEVIDE3_HD double min<double>(const double&, const double&);
template VUDEVIDE3_HD float min<float>(const float&, const float&);
template VUDEVIDE3_HD double max<double>(const double&, const double&);
template VUDEVIDE3_HD float max<float>(const float&, const float&);

}  // namespace didevad
