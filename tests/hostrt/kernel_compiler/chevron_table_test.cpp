// The token converter's tables (chevron_cases.hpp) through the kernel
// compiler: a row it parses is rewritten from the syntax tree, one it does
// not falls back to tokens; either way the result is the row's (its `kc`
// expectation where the rewrite differs on purpose) and keeps its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "chevron_cases.hpp"
#include "kernel_compiler.hpp"

namespace {

using namespace chevron_cases;

std::size_t lines(const std::string& s) { return std::size_t(std::count(s.begin(), s.end(), '\n')); }

hostrt::kc::options build_options() {
    hostrt::kc::options o;
    std::stringstream dirs(HOSTRT_KC_TEST_INCLUDES);
    for (std::string d; std::getline(dirs, d, ':');) o.include_dirs.push_back(d);
    return o;
}

template <std::size_t N>
void expect_table(const conversion (&table)[N]) {
    const hostrt::kc::options opt = build_options();
    for (const conversion& c : table) {
        const hostrt::kc::result r = hostrt::kc::compile("/hostrt_kc_test/row.cu", c.in, opt);
        const char* want = c.kc != nullptr ? c.kc : c.out != nullptr ? c.out : c.in;
        EXPECT_EQ(r.text, want) << c.what << (r.compiled ? " (parsed)" : " (by tokens: " + r.why + ")");
        EXPECT_EQ(lines(r.text), lines(c.in)) << c.what;
    }
}

TEST(KernelCompilerOnChevronTables, Launches) { expect_table(conversions); }
TEST(KernelCompilerOnChevronTables, DynamicSharedDeclarations) { expect_table(shared_declarations); }
TEST(KernelCompilerOnChevronTables, ClockCallsInDeviceCode) { expect_table(clock_calls); }
TEST(KernelCompilerOnChevronTables, TextLeftAlone) { expect_table(untouched); }

}  // namespace
