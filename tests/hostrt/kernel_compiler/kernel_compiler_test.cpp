// The kernel compiler's rewrite on tables of sources: what it writes for
// each form of launch and declaration, what it leaves alone, and the token
// converter's fallback. Every case keeps its line count.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "chevron_convert.hpp"
#include "kernel_compiler.hpp"

namespace {

std::size_t lines(const std::string& s) { return std::size_t(std::count(s.begin(), s.end(), '\n')); }

// The text without the block functions written after kernels (each on lines
// of their own between #line directives): the user's lines, as they were.
std::string without_block_functions(const std::string& s) {
    static const std::regex block("\n#line [0-9]+ \"[^\"]*\"\nstruct hostrt_kc_block_[\\s\\S]*?\n#line [0-9]+ \"[^\"]*\"\n");
    static const std::regex fissioned("\n[^\n]*static void (hostrt_kc_blocks_\\w+)\\(::hostrt::detail::fission_frame&[\\s\\S]*?"
                                      "/\\* end of \\1 \\*/\n#line [0-9]+ \"[^\"]*\"\n");
    return std::regex_replace(std::regex_replace(s, block, ""), fissioned, "");
}

hostrt::kc::options test_options() {
    hostrt::kc::options o;
    o.block_functions = true;  // the tables show the block functions too
    std::stringstream dirs(HOSTRT_KC_TEST_INCLUDES);
    for (std::string d; std::getline(dirs, d, ':');) o.include_dirs.push_back(d);
    return o;
}

hostrt::kc::result compile(const std::string& source) {
    return hostrt::kc::compile("/hostrt_kc_test/case.cu", source, test_options());
}

// ---- spaced chevrons ----

struct joining {
    const char* what;
    const char* in;
    const char* out;
};

const joining joinings[] = {
    {"<< <", "k << < g, b >> > (a);", "k <<< g, b >>> (a);"},
    {"< <<", "k< <<g, b> >>(a);", "k<<<g, b>>>(a);"},
    {"< < <", "k < < < g, b > > > (a);", "k <<< g, b >>> (a);"},
    {"line breaks kept after the chevron", "k <<\n< g, b >>\n> (a);", "k <<<\n g, b >>>\n (a);"},
    {"comment between", "k << /* c */ < g, b >>> (a);", "k <<< g, b >>> (a);"},
    {"template in the configuration", "k << < g, std::max<int>(a, b) >> > (x);",
     "k <<< g, std::max<int>(a, b) >>> (x);"},
    {"spaced closer of an unspaced opener", "k<<<g, b>> >(x);", "k<<<g, b>>>(x);"},
    {"in a macro", "#define RUN k << < 1, 1 >> > ()\n", "#define RUN k <<< 1, 1 >>> ()\n"},
    {"unspaced launch untouched", "k<<<g, b>>>(x);", "k<<<g, b>>>(x);"},
    {"shifts untouched", "a << b; c >> d; e >> f > g;", "a << b; c >> d; e >> f > g;"},
    {"nested template closers untouched", "std::vector<std::vector<std::vector<int>> > v;",
     "std::vector<std::vector<std::vector<int>> > v;"},
    {"operator<< with template arguments untouched", "operator<< <T>(os, x) >> > (y);",
     "operator<< <T>(os, x) >> > (y);"},
    {"string and comment untouched", "s = \"k << < g >> > (a)\"; // k << < g >> > (a)",
     "s = \"k << < g >> > (a)\"; // k << < g >> > (a)"},
    {"no closer: untouched", "k << < g, b; x >> > (a);", "k << < g, b; x >> > (a);"},
};

void PrintTo(const joining& c, std::ostream* os) { *os << c.what; }

class JoinChevrons : public testing::TestWithParam<joining> {};

TEST_P(JoinChevrons, JoinsOnlyLaunchChevrons) {
    const joining& c = GetParam();
    const std::string out = hostrt::kc::join_chevrons(c.in);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(lines(out), lines(c.in)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, JoinChevrons, testing::ValuesIn(joinings),
                         [](const testing::TestParamInfo<joining>& i) { return std::to_string(i.index); });

// ---- the rewrite ----

#define KERNELS                                                           \
    "#include <cstddef>\n"                                                \
    "__global__ void k(int* p, int n = 3) {}\n"                           \
    "__global__ void z(float* p, int* q, int n = 2) {}\n"                 \
    "template <class T, int N> __global__ void t(T* p) {}\n"              \
    "template <class T> __global__ void d(T* p, T v) {}\n"                \
    "namespace ns { __global__ void k(int* p) {} }\n"
#define LAMBDA(callee) "hostrt_kc_launch([](auto&... hostrt_kc_args) { " callee "(hostrt_kc_args...); }, "
#define ROWS(block)                                                                           \
    "[](unsigned hostrt_kc_x0, unsigned hostrt_kc_x1, auto&... hostrt_kc_args) { " block \
    "::run(hostrt_kc_x0, hostrt_kc_x1, hostrt_kc_args...); }, "

struct rewrite {
    const char* what;
    const char* source;
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

const rewrite rewrites[] = {
    {"launch by name, default argument left to the call",
     KERNELS "void h(int* p) { k<<<1, 2>>>(p); }",
     {LAMBDA("k") ROWS("::hostrt_kc_block_k_0") "\"k\", hostrt::kc_sync::none, hostrt::chevron_config(1, 2).kernel_key(reinterpret_cast<const void*>(&k)), p);"},
     {"<<<"}},
    {"all four configuration values", KERNELS "int g();\nvoid h(int* p, cudaStream_t s) { k<<<g(), 2, 64, s>>>(p, 1); }",
     {"hostrt::chevron_config(g(), 2, 64, s).kernel_key(reinterpret_cast<const void*>(&k)), p, 1);"},
     {}},
    {"explicit template arguments", KERNELS "void h(float* p) { t<float, 2><<<1, 1>>>(p); }",
     {LAMBDA("t<float, 2>") "\"t<float, 2>\""},
     {}},
    {"deduced template arguments named in full", KERNELS "void h(double* p) { d<<<1, 1>>>(p, 0.5); }",
     {LAMBDA("d") "\"d<double>\""},
     {}},
    {"qualified kernel", KERNELS "void h(int* p) { ns::k<<<1, 1>>>(p); }",
     {LAMBDA("ns::k") ROWS("::ns::hostrt_kc_block_k_2") "\"ns::k\""},
     {}},
    {"no arguments", "__global__ void e() {}\nvoid h() { e<<<1, 1>>>(); }",
     {LAMBDA("e") ROWS("::hostrt_kc_block_e_0") "\"e\", hostrt::kc_sync::none, hostrt::chevron_config(1, 1).kernel_key(reinterpret_cast<const void*>(&e)));"},
     {}},
    {"kernel pointer: launched through it", KERNELS "void h(int* p) { void (*f)(int*, int) = k; f<<<1, 1>>>(p, 1); }",
     {"hostrt_launch_chevron(f, hostrt::chevron_config(1, 1), p, 1);"},
     {"hostrt_kc_launch"}},
    {"table of kernels", KERNELS "void (*ks[2])(int*, int);\nvoid h(int* p) { ks[1]<<<1, 1>>>(p, 1); }",
     {"hostrt_launch_chevron(ks[1], hostrt::chevron_config(1, 1), p, 1);"},
     {}},
    {"0 and NULL for pointer parameters, 0 for an int kept",
     KERNELS "void h() { z<<<1, 1>>>(0, NULL, 0); }",
     {"hostrt::chevron_config(1, 1).kernel_key(reinterpret_cast<const void*>(&z)), nullptr, nullptr, 0);"},
     {"NULL"}},
    {"spaced chevrons", KERNELS "void h(int* p) { k << < 1, 2 >> > (p); }",
     {LAMBDA("k") ROWS("::hostrt_kc_block_k_0") "\"k\", hostrt::kc_sync::none, hostrt::chevron_config( 1, 2 ).kernel_key(reinterpret_cast<const void*>(&k)) , p);"},
     {"<<", ">>"}},
    {"launch in a macro body: rewritten there once",
     KERNELS "#define RUN(n) z<<<1, n>>>(nullptr, 0)\nvoid h() { RUN(1); RUN(2); }",
     {"#define RUN(n) " LAMBDA("z") ROWS("::hostrt_kc_block_z_1") "\"z\", hostrt::kc_sync::none, hostrt::chevron_config(1, n).kernel_key(reinterpret_cast<const void*>(&z)), nullptr, nullptr)\n"},
     {"<<<"}},
    {"the library's launch macro: the whole use, its lines kept",
     KERNELS "#define kelcu_launch_kernel(kernel, grid, block, shared_bytes, stream, ...) "
     "static_cast<void>(kernel<<<(grid), (block), (shared_bytes), (stream)>>>(__VA_ARGS__))\n"
     "void h(float* p, cudaStream_t s) {\n  kelcu_launch_kernel(z, 1,\n    2, 0, s, p, NULL);\n}",
     {"  static_cast<void>(" LAMBDA("z") ROWS("::hostrt_kc_block_z_1") "\"z\", hostrt::kc_sync::none, "
      "hostrt::chevron_config(1, 2, 0, s).kernel_key(reinterpret_cast<const void*>(&z)), p, nullptr))\n;\n}"},
     {"kelcu_launch_kernel(z"}},
    {"kernel named by a macro parameter: converted by tokens",
     KERNELS "#define RUN(kern) kern<<<1, 1>>>(p, 1)\nvoid h(int* p) { RUN(k); }",
     {"#define RUN(kern) hostrt_launch_chevron(kern, hostrt::chevron_config(1, 1), p, 1)"},
     {"<<<"}},
    {"launch in a function template", KERNELS "template <class T> void h(T* p) { d<<<1, 1>>>(p, T(1)); }",
     {LAMBDA("d") "\"d\", hostrt::kc_sync::unknown, hostrt::chevron_config(1, 1), p, T(1));"},
     {}},
    {"inactive code converted by tokens", KERNELS "#if 0\nvoid h(int* p) { k<<<1, 1>>>(p); }\n#endif",
     {"hostrt_launch_chevron(k, hostrt::chevron_config(1, 1), p);"},
     {}},
    {"extern __shared__ in a kernel",
     "template <class T> __global__ void r(T* p) {\n  extern __shared__ __align__(16) volatile T buf[];\n  buf[0] = p[0];\n}",
     {"volatile T* const buf = ::hostrt::dynamic_shared<volatile T>();"},
     {"extern"}},
    {"extern __shared__ at namespace scope", "extern __shared__ float2 tile[];\n__global__ void r() { tile[0].x = 1; }",
     {"[[maybe_unused]] static constexpr ::hostrt::dynamic_shared_array<float2> tile{};"},
     {"extern"}},
    {"block function after a barrier-free kernel, on lines of its own",
     "__global__ void w(float* out, int n = 2) {\n  out[threadIdx.x] = n;\n}  // end\nvoid h(float* p) { w<<<1, 32>>>(p); }",
     {"} [[maybe_unused]] static const void* const hostrt_kc_kernel_w_0 = ::hostrt::detail::register_kernel(&w);\n"
      "#line 1 \"/hostrt_kc_test/case.cu\"\nstruct hostrt_kc_block_w_0 { template <typename... HostrtKcA> static void run(",
      "const uint3 threadIdx{hostrt_kc_x, hostrt_kc_row.y, hostrt_kc_row.z}; [&](float* out, int n = 2){\n"
      "  out[threadIdx.x] = n;\n}(hostrt_kc_a...); }",
      "(hostrt_kc_a...); } (void)blockIdx; (void)blockDim; (void)gridDim; } }; [[maybe_unused]] static const bool "
      "hostrt_kc_block_w_0_registered = ::hostrt::detail::register_block_function<hostrt_kc_block_w_0>(&w);\n",
      "\n#line 3 \"/hostrt_kc_test/case.cu\"\n  // end\n", ROWS("::hostrt_kc_block_w_0") "\"w\""},
     {}},
    {"no block function for a barrier, __shared__, a template; none used before the kernel is defined",
     "__global__ void b(int* p) { __syncthreads(); }\n__global__ void s(int* p) { __shared__ int t; t = 1; }\n"
     "template <class T> __global__ void t(T* p) {}\n__global__ void later(int* p);\n"
     "void h(int* p) { b<<<1, 1>>>(p); s<<<1, 1>>>(p); t<<<1, 1>>>(p); later<<<1, 1>>>(p); }\n"
     "__global__ void later(int* p) {}",
     {"\"b\", hostrt::kc_sync::may", "\"s\", hostrt::kc_sync::none", "\"later\", hostrt::kc_sync::none"},
     {"[](unsigned hostrt_kc_x0", "struct hostrt_kc_block_b", "struct hostrt_kc_block_s", "struct hostrt_kc_block_t"}},
    {"device clock in device code only",
     "#include <ctime>\n__device__ long long a() { return clock() + clock64(); }\n"
     "__global__ void b(long long* p) { *p = std::clock() + a(); }\n"
     "__host__ __device__ long hd() { return clock(); }\nlong host() { return clock(); }",
     {"return hostrt_device_clock() + hostrt_device_clock64(); }", "*p = hostrt_device_clock() + a(); }",
      // hostrt_device_clock() is the C library's clock() outside a kernel, so a
      // __host__ __device__ function may take it too.
      "long hd() { return hostrt_device_clock(); }", "long host() { return clock(); }"},
     {"std::clock"}},
};

void PrintTo(const rewrite& c, std::ostream* os) { *os << c.what; }

class Rewrite : public testing::TestWithParam<rewrite> {};

TEST_P(Rewrite, WritesTheLaunchAndDeclarationForms) {
    const rewrite& c = GetParam();
    const hostrt::kc::result r = compile(c.source);
    ASSERT_TRUE(r.compiled) << c.what << ": " << r.why;
    for (const char* p : c.present) EXPECT_NE(r.text.find(p), std::string::npos) << c.what << ": want " << p << "\nin\n" << r.text;
    for (const char* a : c.absent) EXPECT_EQ(r.text.find(a), std::string::npos) << c.what << ": no " << a << "\nin\n" << r.text;
    EXPECT_EQ(lines(without_block_functions(r.text)), lines(c.source)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, Rewrite, testing::ValuesIn(rewrites),
                         [](const testing::TestParamInfo<rewrite>& i) { return std::to_string(i.index); });

// ---- sync points known from the call graph ----

struct sync_case {
    const char* what;
    const char* source;  // launches kernel `s`
    const char* code;
};

#define SYNC_LAUNCH "\nvoid h(int* p) { s<<<1, 64>>>(p); }"

const sync_case sync_cases[] = {
    {"no calls", "__global__ void s(int* p) { p[threadIdx.x] = 1; }" SYNC_LAUNCH, "none"},
    {"library and hostrt calls only",
     "#include <cmath>\n__global__ void s(int* p) { atomicAdd(p, 1); p[1] = int(std::sqrt(2.0)) + min(1, 2); }" SYNC_LAUNCH,
     "none"},
    {"a barrier", "__global__ void s(int* p) { if (p[0]) __syncthreads(); }" SYNC_LAUNCH, "may"},
    {"a barrier in a device function two calls away",
     "__device__ void b() { __syncthreads_or(1); }\n__device__ void a(int* p) { if (*p) b(); }\n"
     "__global__ void s(int* p) { a(p); }" SYNC_LAUNCH,
     "may"},
    {"a warp shuffle in a lambda",
     "__global__ void s(int* p) { auto f = [&] { return __shfl_down_sync(0xffffffffu, p[0], 1); }; p[1] = f(); }" SYNC_LAUNCH,
     "may"},
    {"a warp vote", "__global__ void s(int* p) { p[0] = __ballot_sync(~0u, 1); }" SYNC_LAUNCH, "may"},
    {"recursion without a sync point",
     "__device__ int r(int n) { return n > 0 ? r(n - 1) : 0; }\n__global__ void s(int* p) { p[0] = r(3); }" SYNC_LAUNCH,
     "none"},
    {"a device function defined elsewhere", "__device__ void elsewhere(int*);\n__global__ void s(int* p) { elsewhere(p); }" SYNC_LAUNCH,
     "unknown"},
    {"a call through a pointer", "__global__ void s(int* p, void (*f)(int*) = nullptr) { f(p); }" SYNC_LAUNCH,
     "unknown"},
};

void PrintTo(const sync_case& c, std::ostream* os) { *os << c.what; }

class SyncKnown : public testing::TestWithParam<sync_case> {};

TEST_P(SyncKnown, LaunchSaysWhatTheCallGraphShows) {
    const sync_case& c = GetParam();
    const hostrt::kc::result r = compile(c.source);
    ASSERT_TRUE(r.compiled) << c.what << ": " << r.why;
    const std::string want = std::string("\"s\", hostrt::kc_sync::") + c.code + ",";
    const std::string want_template = std::string("\"s<int>\", hostrt::kc_sync::") + c.code + ",";
    EXPECT_TRUE(r.text.find(want) != std::string::npos || r.text.find(want_template) != std::string::npos)
        << c.what << ": want " << c.code << " in\n" << r.text;
}

INSTANTIATE_TEST_SUITE_P(Table, SyncKnown, testing::ValuesIn(sync_cases),
                         [](const testing::TestParamInfo<sync_case>& i) { return std::to_string(i.index); });

TEST(SyncKnown, EachTemplateInstanceHasItsOwn) {
    const hostrt::kc::result r = compile(
        "template <class T> __global__ void s(T* p) { if constexpr (sizeof(T) > 4) __syncwarp(); }\n"
        "void h(int* p, double* q) { s<<<1, 64>>>(p); s<<<1, 64>>>(q); }");
    ASSERT_TRUE(r.compiled) << r.why;
    EXPECT_NE(r.text.find("\"s<int>\", hostrt::kc_sync::none,"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("\"s<double>\", hostrt::kc_sync::may,"), std::string::npos) << r.text;
}

// ---- sources that do not parse ----

struct unparsed {
    const char* what;
    const char* source;
    const char* error;  // in the reason given
};

const unparsed unparseds[] = {
    {"syntax error", "__global__ void k(int* p) { p[0] = ; }\nvoid h(int* p) { k<<<1, 1>>>(p); }", "case.cu:1:"},
    {"unknown kernel", "void h(int* p) { nothere<<<1, 1>>>(p); }", "nothere"},
    {"missing header", "#include \"no_such_header.cuh\"\nvoid h(int* p) { k<<<1, 1>>>(p); }", "no_such_header.cuh"},
};

void PrintTo(const unparsed& c, std::ostream* os) { *os << c.what; }

class Unparsed : public testing::TestWithParam<unparsed> {};

TEST_P(Unparsed, IsConvertedByTokensWithTheReason) {
    const unparsed& c = GetParam();
    const hostrt::kc::result r = compile(c.source);
    EXPECT_FALSE(r.compiled) << c.what;
    EXPECT_NE(r.why.find(c.error), std::string::npos) << c.what << ": " << r.why;
    EXPECT_EQ(r.text, hostrt::chevron::convert(c.source)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, Unparsed, testing::ValuesIn(unparseds),
                         [](const testing::TestParamInfo<unparsed>& i) { return std::to_string(i.index); });

}  // namespace
