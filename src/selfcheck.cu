// The self-check runner: runs the library's test_* routines in a fixed order,
// each under a one-line heading, shows what each printed, compares it with
// the lines the library is known to print, and says PASS or FAIL (or, for a
// routine that has nothing to print, that it ran and printed nothing).
//
//   vudevide3_selfcheck            run them all
//   vudevide3_selfcheck NAME...    run the named ones
//   vudevide3_selfcheck --list     list the names
//
// Exit status: 0 every check passed; 1 a check failed; 2 an unknown name;
// 3 no CUDA device is available (one line says why; nothing is run).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "device_probe.hpp"
#include "stdout_capture.hpp"
#include "vudevide3/selfcheck.hpp"

namespace {

// One expected output line: literal text, or (for lines that vary from run
// to run, like timings) a regular expression for its shape.
struct line {
    std::string text;
    bool shape;
};
line exact(const char* s) { return {s, false}; }
line shape(const char* re) { return {re, true}; }

struct selfcheck {
    const char* name;
    void (*run)();
    std::vector<line> expect;
};

const std::vector<selfcheck>& checks() {
    static const std::vector<selfcheck> all = {
        {"test_cuarray", didevad::test_cuarray,
         {exact("q1.length=100"), exact("error: res=1"), exact("sum of array: 4950")}},
        {"test_dprg32", didevad::test_dprg32,
         {exact("dpr32 states from seed 16: 402193 446249026 517802147 94178612 303918837"),
          exact("dpr32 kernel vs host, 64 threads x 1000 draws: states and uniforms bit-identical"),
          exact("dpr32_randf  1000000 draws: mean 0.499751 (ideal 0.500000), variance 0.083356 (ideal 0.083333)"),
          // the normal draws go through the platform's logf and cosf
          shape(R"(dpr32_randnf 1000000 draws: mean -0\.000\d{3} \(ideal 0\.000000\), )"
                R"(variance 1\.001\d{3} \(ideal 1\.000000\))")}},
        {"test_dprg64", didevad::test_dprg64,
         {exact("dpr64 states from seed 1: 1201634 814057203 2017707070 1879451 3552513609"),
          exact("dpr64 kernel vs host, 64 threads x 1000 draws: states and uniforms bit-identical"),
          exact("dpr64_randd  1000000 draws: mean 0.499860 (ideal 0.500000), variance 0.083446 (ideal 0.083333)"),
          exact("dpr64_randf  1000000 draws: mean 0.499860 (ideal 0.500000), variance 0.083446 (ideal 0.083333)"),
          exact("dpr64 period from seed 1: 98304 states")}},
        {"test_dbuff_rand_dpr32", didevad::test_dbuff_rand_dpr32,
         {exact("Tests of dbuff_rand_dpr32..."), shape(R"(dbuff_rand_dpr32 exec time: \d+\.\d{3} msec)"),
          shape(R"(copy \(5000,5000\) to host time: \d+\.\d{3} msec)"),
          shape(R"(dbuff_rand_dpr32n exec time: \d+\.\d{3} msec)"),
          shape(R"(copy \(5000,5000\) to host time: \d+\.\d{3} msec)")}},
        {"test_kelcurarray1", didevad::test_kelcurarray1,
         {exact("test_kelcurarray1:"), exact("array[0], size 5"), exact("array[1], size 5"), exact("array[2], size 5"),
          exact("array[3], size 5"), exact("array[4], size 5"), exact("array[0], size 0"), exact("array[1], size 1"),
          exact("array[2], size 2"), exact("array[3], size 3"), exact("array[4], size 4")}},
        {"test_kelcumath1", didevad::test_kelcumath1, {exact("pi = 3.1415926535897936")}},
        {"test_cucomp128_1", didevad::cmp::test_cucomp128_1,
         {exact("sizeof float=32"), exact("sizeof double=64"), exact("sizeof complex=128"),
          exact("sizeof cucomp128=128"), exact("a=1.0000 + 1.0000i"), exact("b=1.0000 + -1.0000i"),
          exact("c=a+b: c=2.0000 + 0.0000i"), exact("c=a-b: c=0.0000 + 2.0000i"), exact("c=a*b: c=2.0000 + 0.0000i"),
          exact("c=a/b: c=0.0000 + 1.0000i"), exact("abs(a)=1.4142"), exact("abs(a)=0.2500 pi")}},
        {"test_cucomp64_1", didevad::cmp::test_cucomp64_1,
         {exact("sizeof float=32"), exact("sizeof double=64"), exact("sizeof complex64=64"),
          exact("a=1.0000 + 1.0000i"), exact("b=1.0000 + -1.0000i"), exact("c=a+b: c=2.0000 + 0.0000i"),
          exact("c=a-b: c=0.0000 + 2.0000i"), exact("c=a*b: c=2.0000 + 0.0000i"), exact("c=a/b: c=0.0000 + 1.0000i"),
          exact("abs(a)=1.4142"), exact("abs(a)=0.2500 pi")}},
        // The vector self-checks have nothing to print.
        {"test_cudavectf_logic1", didevad::test_cudavectf_logic1, {}},
        {"test_cuvec2f_1", didevad::test_cuvec2f_1, {}},
    };
    return all;
}

// Empty when the output matches; otherwise what differs first.
std::string mismatch(const std::vector<std::string>& got, const std::vector<line>& want) {
    for (std::size_t i = 0; i < got.size() || i < want.size(); ++i) {
        if (i >= got.size()) return "missing line " + std::to_string(i + 1) + ": " + want[i].text;
        if (i >= want.size()) return "unexpected line " + std::to_string(i + 1) + ": " + got[i];
        const bool ok = want[i].shape ? std::regex_match(got[i], std::regex(want[i].text)) : got[i] == want[i].text;
        if (!ok) return "line " + std::to_string(i + 1) + ": got \"" + got[i] + "\", want \"" + want[i].text + "\"";
    }
    return {};
}

enum class verdict { pass, silent, fail };

// A routine with nothing to print proves nothing by printing nothing: it is
// reported as having run, not as passed.
verdict run_one(const selfcheck& c) {
    std::printf("== %s ==\n", c.name);
    const std::string out = didevad::detail::capture_stdout(c.run);
    std::fputs(out.c_str(), stdout);
    const std::string diff = mismatch(didevad::detail::split_lines(out), c.expect);
    verdict v = verdict::fail;
    if (!diff.empty()) {
        std::printf("FAIL %s: %s\n", c.name, diff.c_str());
    } else if (c.expect.empty()) {
        std::printf("%s ran; prints nothing\n", c.name);
        v = verdict::silent;
    } else {
        std::printf("PASS %s\n", c.name);
        v = verdict::pass;
    }
    std::fflush(stdout);
    return v;
}

// The runner's exit statuses.
constexpr int exit_failed = 1;
constexpr int exit_unknown_name = 2;
constexpr int exit_no_device = 3;

const selfcheck* find(const char* name) {
    for (const selfcheck& c : checks())
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
        for (const selfcheck& c : checks()) std::printf("%s\n", c.name);
        return 0;
    }
    std::vector<const selfcheck*> chosen;
    for (int i = 1; i < argc; ++i) {
        const selfcheck* c = find(argv[i]);
        if (c == nullptr) {
            std::printf("unknown self-check: %s (see --list)\n", argv[i]);
            return exit_unknown_name;
        }
        chosen.push_back(c);
    }
    if (chosen.empty())
        for (const selfcheck& c : checks()) chosen.push_back(&c);

    // Without a device every check would only run into the same error.
    const std::string no_device = didevad::detail::no_device_line();
    if (!no_device.empty()) {
        std::printf("%s\n", no_device.c_str());
        return exit_no_device;
    }

    // Some self-checks write their results under ./test_scripts.
    std::error_code ec;
    std::filesystem::create_directories("test_scripts", ec);
    int passed = 0, silent = 0, failed = 0;
    for (const selfcheck* c : chosen) {
        switch (run_one(*c)) {
            case verdict::pass: ++passed; break;
            case verdict::silent: ++silent; break;
            case verdict::fail: ++failed; break;
        }
    }
    std::printf("%d of %d self-checks passed", passed, passed + failed);
    if (silent > 0) std::printf("; %d more ran and print nothing", silent);
    std::printf("\n");
    return failed == 0 ? 0 : exit_failed;
}
