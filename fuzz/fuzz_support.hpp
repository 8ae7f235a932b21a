// What the fuzz targets share: reading typed values from the fuzzer's bytes,
// and reporting a disagreement with a target's model as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// The input, consumed front to back; past its end every byte reads as 0.
struct input {
    const std::uint8_t* p;
    std::size_t n;
    bool empty() const { return n == 0; }
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    std::uint64_t u64() { return std::uint64_t(u32()) << 32 | u32(); }
    template <typename T, std::size_t N>
    T pick(const T (&choices)[N]) {
        return choices[byte() % N];
    }
};

// Aborts, so libFuzzer saves the input: the library and the model disagree.
[[noreturn]] inline void finding(const char* target, const char* what, int line) {
    std::fprintf(stderr, "%s: model disagrees at line %d: %s\n", target, line, what);
    std::abort();
}

}  // namespace fuzz

// FUZZ_TARGET names the target in the message.
#define REQUIRE(c)                                            \
    do {                                                      \
        if (!(c)) ::fuzz::finding(FUZZ_TARGET, #c, __LINE__); \
    } while (0)
