// Failing host allocations on demand: the library's non-throwing array
// allocations (new (std::nothrow) T[n]) go through this test program's
// replacement, which fails the n-th next one on the calling thread when
// armed.
#pragma once

namespace tsupport {

// n = 1: the very next non-throwing allocation fails; n <= 0 disarms.
void inject_host_fault(int nth);

}  // namespace tsupport
