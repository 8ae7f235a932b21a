#pragma once

#include "vudevide3/vudevide3.hpp"
