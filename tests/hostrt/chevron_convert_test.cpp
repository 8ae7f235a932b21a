// The <<<...>>> converter on the tables of chevron_cases.hpp (launches that
// are easy to get wrong, text it must leave alone). Every case also keeps
// its line count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "chevron_cases.hpp"
#include "chevron_convert.hpp"

namespace {

using namespace chevron_cases;

std::size_t lines(const std::string& s) { return std::size_t(std::count(s.begin(), s.end(), '\n')); }

TEST(Chevron, ConvertsLaunches) {
    for (const conversion& c : conversions) {
        const std::string got = hostrt::chevron::convert(c.in);
        EXPECT_EQ(got, c.out) << c.what;
        EXPECT_EQ(lines(got), lines(c.in)) << c.what;
    }
}

TEST(Chevron, ConvertsDynamicSharedDeclarations) {
    for (const conversion& c : shared_declarations) {
        const std::string got = hostrt::chevron::convert(c.in);
        EXPECT_EQ(got, c.out) << c.what;
        EXPECT_EQ(lines(got), lines(c.in)) << c.what;
    }
}

TEST(Chevron, ConvertsClockCallsInDeviceCode) {
    for (const conversion& c : clock_calls) {
        const std::string got = hostrt::chevron::convert(c.in);
        EXPECT_EQ(got, c.out ? c.out : c.in) << c.what;
        EXPECT_EQ(lines(got), lines(c.in)) << c.what;
    }
}

TEST(Chevron, LeavesOtherTextAlone) {
    for (const conversion& c : untouched) EXPECT_EQ(hostrt::chevron::convert(c.in), c.in) << c.what;
}

// A launch after a comment, string and raw string that hold "<<<" or quotes
// is still found, on its own line.
TEST(Chevron, LaunchAfterTrickyLiterals) {
    const std::string in =
        "/* \" */ const char* s = \"<<<\"; // '\n"
        "auto r = R\"(\n<<< \")\";\n"
        "k<<<1, 2>>>(s);\n";
    const std::string want =
        "/* \" */ const char* s = \"<<<\"; // '\n"
        "auto r = R\"(\n<<< \")\";\n" LAUNCH "k, " CFG "1, 2), s);\n";
    EXPECT_EQ(hostrt::chevron::convert(in), want);
}

TEST(Chevron, EmptyAndUnterminatedInput) {
    EXPECT_EQ(hostrt::chevron::convert(""), "");
    for (const char* s : {"\"unterminated", "/* unterminated", "R\"x(unterminated", "k<<<", "k<<<1, 2>>>(", "'"})
        EXPECT_EQ(hostrt::chevron::convert(s), s) << s;
}

}  // namespace
