// Geometry unit: holds its copy of the library constants and nothing else yet.
#pragma once

#include "vudevide3/vudevide3.hpp"
