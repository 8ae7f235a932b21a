// Runtime error reporting shared by the library's host functions.
#pragma once

#include "vudevide3/vudevide3.hpp"

namespace didevad {

// Reads and clears the calling thread's last CUDA runtime error. On an error,
// prints "<label> :<error text>" as one line on standard output and returns
// 1; otherwise prints nothing and returns 0. Does not synchronize: errors of
// a kernel still running surface at the next call that waits for it.
int cuda_errortrap(const char* label);

}  // namespace didevad
