// The <<<...>>> converter on arbitrary text: it must never crash or read out
// of bounds, never change the number of lines, leave text without "<<<" and
// "__shared__" as it is, only ever add text to launches, and only ever
// remove "__shared__" (with the declaration holding it).
#include <algorithm>
#include <cctype>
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
    const bool shared = in.find("__shared__") != std::string::npos;
    if (in.find("<<<") == std::string::npos && !shared) REQUIRE(out == in);
    // Launches grow the text; only a shared declaration (which drops the
    // comments inside it) can shrink it.
    if (!shared) REQUIRE(out.size() >= in.size());
    const auto count = [](const std::string& s, const std::string& w) {  // as whole words
        const auto ident = [&](std::size_t k) { return k < s.size() && (std::isalnum((unsigned char)s[k]) || s[k] == '_'); };
        std::size_t n = 0;
        for (std::size_t p = s.find(w); p != std::string::npos; p = s.find(w, p + 1))
            n += !(p > 0 && ident(p - 1)) && !ident(p + w.size());
        return n;
    };
    REQUIRE(count(out, "__shared__") <= count(in, "__shared__"));
    REQUIRE(count(out, "extern") <= count(in, "extern"));
    return 0;
}
