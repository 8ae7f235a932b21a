#include "support/test_support.hpp"

#include "stdout_capture.hpp"

namespace tsupport {

bool device_available() {
    static const bool available = [] {
        int n = 0;
        const bool ok = cudaGetDeviceCount(&n) == cudaSuccess && n > 0;
        cudaGetLastError();  // a failed probe must not leak into a test
        return ok;
    }();
    return available;
}

std::string capture_stdout(const std::function<void()>& body) { return didevad::detail::capture_stdout(body); }

std::vector<std::string> lines_of(const std::string& text) { return didevad::detail::split_lines(text); }

}  // namespace tsupport
