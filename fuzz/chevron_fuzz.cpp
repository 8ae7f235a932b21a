// The <<<...>>> converter on arbitrary text: it must never crash or read out
// of bounds, never change the number of lines, leave text without "<<<"
// as it is, and only ever add text.
#include <algorithm>
#include <cstdint>
#include <string>

#define FUZZ_TARGET "chevron_fuzz"
#include "fuzz_support.hpp"
#include "chevron_convert.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string out = hostrt::chevron::convert(in);
    const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    REQUIRE(lines(out) == lines(in));
    if (in.find("<<<") == std::string::npos) REQUIRE(out == in);
    // Only launches are rewritten, each growing the text.
    REQUIRE(out.size() >= in.size());
    return 0;
}
