// The kernel compiler (hostrt_kc's front end) on arbitrary text: it must
// never crash or read out of bounds, whether clang parses the text or it
// falls back to tokens, and its output must keep the number of lines
// wherever the token converter's does (#line directives and compiler
// messages rely on it). A parse that fails must say why.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#define FUZZ_TARGET "kernel_compiler_fuzz"
#include "chevron_convert.hpp"
#include "fuzz_support.hpp"
#include "kernel_compiler.hpp"

namespace {

hostrt::kc::options fuzz_options() {
    hostrt::kc::options o;
    std::stringstream dirs(HOSTRT_KC_FUZZ_INCLUDES);
    for (std::string d; std::getline(dirs, d, ':');) o.include_dirs.push_back(d);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const hostrt::kc::options opt = fuzz_options();
    const std::string in(reinterpret_cast<const char*>(data), size);
    const hostrt::kc::result r = hostrt::kc::compile("/kernel_compiler_fuzz/input.cu", in, opt);
    const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    if (lines(hostrt::chevron::convert(in)) == lines(in)) REQUIRE(lines(r.text) == lines(in));
    REQUIRE(r.compiled || !r.why.empty());
    return 0;
}
