// Geometry unit of the library frame: it holds nothing but its copy of the
// library constants, which this header gives it.
#pragma once

#include "vudevide3/config.hpp"
