// Runs every self-check routine of the library, in a fixed order, each under
// a one-line heading.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "vudevide3/kelcuarray.hpp"

namespace {

struct selfcheck {
    const char* name;
    void (*run)();
};

const selfcheck checks[] = {
    {"test_cuarray", didevad::test_cuarray},
};

}  // namespace

int main() {
    // Some self-checks write their results under ./test_scripts.
    std::error_code ec;
    std::filesystem::create_directories("test_scripts", ec);
    for (const selfcheck& c : checks) {
        std::printf("== %s ==\n", c.name);
        std::fflush(stdout);
        c.run();
        std::fflush(stdout);
    }
    return 0;
}
