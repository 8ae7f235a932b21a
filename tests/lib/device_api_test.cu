// The public host-and-device API called from kernels: every function and
// operator of the generators and hashes, the scalar math, both complex types,
// the vectors and matrices, the array records' fields and device-side
// construction, and every library constant (by value, bound to const
// references, in constant expressions). Under nvcc this file fails to build
// when any of them compiles only as host code; at run time each kernel's
// results are compared with the same calls made on the host.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "support/test_support.hpp"
#include "vudevide3/cuvec2f.hpp"
#include "vudevide3/cuvec3f.hpp"
#include "vudevide3/cuvec4f.hpp"
#include "vudevide3/kelcu_comp128.hpp"
#include "vudevide3/kelcu_comp64.hpp"
#include "vudevide3/kelcu_random.hpp"
#include "vudevide3/kelcuarray.hpp"
#include "vudevide3/kelcumath.hpp"
#include "vudevide3/kelcurarray.hpp"

namespace {

namespace dd = didevad;
using std::int64_t;

// ---- a log of results, filled the same way on both sides ----

// How far a real GPU may stray from the host. Under hostrt both sides run the
// host's code, so every entry must match bit for bit there.
enum class agree : int {
    bits,     // the same IEEE operations: the same bits (a computed NaN may differ in payload)
    close,    // device math routines or fused multiply-adds: a few units in the last place
    in_unit,  // hashes: later steps magnify the last bit; only [0, 1) or NaN is shared
};

struct entry {
    const char* what;  // a host address, read only from the host's run
    unsigned long long bits;
    int width;  // 0: an integer (sign-extended), 32: float, 64: double
    agree how;
};

template <class T>
__host__ __device__ unsigned long long bits_of(const T& v) {
    unsigned long long b = 0;
    memcpy(&b, &v, sizeof v);
    return b;
}

struct results {
    static constexpr int capacity = 512;
    entry e[capacity];
    int n;

    __host__ __device__ results() : n(0) {}

    // Every overload takes a const reference, so a library constant passed
    // here is bound to one in device code.
    __host__ __device__ void put(const char* what, const double& v, agree how = agree::close) {
        add({what, bits_of(v), 64, how});
    }
    __host__ __device__ void put(const char* what, const float& v, agree how = agree::close) {
        add({what, bits_of(v), 32, how});
    }
    template <class I, std::enable_if_t<std::is_integral<I>::value, int> = 0>
    __host__ __device__ void put(const char* what, const I& v) {
        add({what, bits_of(static_cast<long long>(v)), 0, agree::bits});
    }
    template <class T>
    __host__ __device__ void put(const char* what, const dd::cmp::basic_cucomp<T>& z, agree how = agree::close) {
        put(what, z.re, how);
        put(what, z.im, how);
    }
    // Vectors and matrices, element by element in storage order.
    template <class V, std::enable_if_t<dd::detail::is_small_value<V>, int> = 0>
    __host__ __device__ void put(const char* what, const V& v, agree how = agree::close) {
        float f[sizeof(V) / sizeof(float)];
        memcpy(f, &v, sizeof v);
        for (const float& x : f) put(what, x, how);
    }

   private:
    // An overflow still counts, so the host check can name it.
    __host__ __device__ void add(const entry& x) {
        if (n < capacity) e[n] = x;
        ++n;
    }
};

double as_double(const entry& x) {
    if (x.width == 64) {
        double d;
        std::memcpy(&d, &x.bits, sizeof d);
        return d;
    }
    float f;
    const std::uint32_t b = static_cast<std::uint32_t>(x.bits);
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Whether a device value may stand for the host's, for a run on a real GPU.
bool agrees_on_gpu(const entry& host, const entry& dev) {
    if (host.bits == dev.bits || host.width == 0) return host.bits == dev.bits;
    const double h = as_double(host), d = as_double(dev);
    if (std::isnan(h) || std::isnan(d)) return std::isnan(h) && std::isnan(d);
    switch (host.how) {
        case agree::bits:
            return false;
        case agree::close: {
            if (std::isinf(h) || std::isinf(d)) return false;
            const double tol = host.width == 32 ? 1e-5 : 1e-12;
            return std::fabs(h - d) <= tol * std::fmax(1.0, std::fabs(h));
        }
        case agree::in_unit:
            return d >= 0.0 && d < 1.0;
    }
    return false;
}

void expect_agree(const results& host, const results& dev) {
    ASSERT_EQ(dev.n, host.n) << "the kernel logged a different number of results";
    for (int i = 0; i < host.n; ++i) {
        const entry& h = host.e[i];
        const entry& d = dev.e[i];
        ASSERT_EQ(d.width, h.width) << h.what << " (#" << i << ")";
        if (tsupport::have_hostrt)
            EXPECT_EQ(d.bits, h.bits) << h.what << " (#" << i << "): hostrt runs the host's code";
        else
            EXPECT_TRUE(agrees_on_gpu(h, d)) << h.what << " (#" << i << ") host bits " << std::hex << h.bits
                                             << ", device bits " << d.bits;
    }
}

// Logs calls() on the host, then from a one-thread kernel, and compares.
// Returns the host's log for checks of known values; *dev gets the kernel's
// (left empty without a device).
template <class F>
results run_on_both(F calls, results* dev = nullptr) {
    const results host = calls();
    if (host.n > results::capacity) {
        ADD_FAILURE() << host.n << " results: raise results::capacity";
        return host;
    }
    if (!tsupport::device_available()) return host;
    const results got = tsupport::on_device(calls);
    expect_agree(host, got);
    if (dev != nullptr) *dev = got;
    return host;
}

#define SKIP_DEVICE_HALF_WITHOUT_DEVICE() \
    if (!::tsupport::device_available()) GTEST_SKIP() << "no CUDA device answers: checked on the host only"

// ---- the library constants ----

// The constants come first in the log, in this order, with these bits.
constexpr unsigned long long constant_bits[] = {
    256, 512, 8,                               // kelcu_defnblocks, kelcu_defnthreads, kelcu_defcputhreads
    0x7FF8000000000000ull, 0x7FC00000ull,      // nan, fnan
    0x7FF0000000000000ull, 0x7F800000ull,      // inf, finf
    0x400921FB54442D19ull, 0x40490FDBull,      // pi, pif
    25137, 536870912, 1201633, 4294967295ull,  // generator constants
};

__host__ __device__ results constant_uses(float x) {
    results r;
    // Bound to const references (the recorder's parameters).
    r.put("kelcu_defnblocks", dd::kelcu_defnblocks);
    r.put("kelcu_defnthreads", dd::kelcu_defnthreads);
    r.put("kelcu_defcputhreads", dd::kelcu_defcputhreads);
    r.put("nan", dd::nan, agree::bits);
    r.put("fnan", dd::fnan, agree::bits);
    r.put("inf", dd::inf, agree::bits);
    r.put("finf", dd::finf, agree::bits);
    r.put("pi", dd::pi, agree::bits);
    r.put("pif", dd::pif, agree::bits);
    r.put("dpr32_mult", dd::dpr32_mult);
    r.put("dpr32_mod", dd::dpr32_mod);
    r.put("random_dpr64_mult", dd::random_dpr64_mult);
    r.put("random_dpr64_mod", dd::random_dpr64_mod);

    // In constant expressions: a static assertion, an array bound, a
    // template argument and constexpr arithmetic.
    static_assert(dd::kelcu_defnthreads / dd::kelcu_defnblocks == 2, "launch defaults");
    static_assert(dd::dpr32_mod == 1 << 29 && dd::random_dpr64_mod == 4294967295, "generator moduli");
    static_assert(dd::pi > 3.14159265358979 && dd::pif > 3.14159f, "pi");
    float lanes[dd::kelcu_defcputhreads] = {};
    lanes[dd::kelcu_defcputhreads - 1] = x;
    r.put("array bound kelcu_defcputhreads", int(sizeof lanes / sizeof lanes[0]));
    r.put("last lane", lanes[dd::kelcu_defcputhreads - 1], agree::bits);
    constexpr int as_template_argument = std::integral_constant<int, dd::kelcu_defnthreads>::value;
    r.put("template argument kelcu_defnthreads", as_template_argument);
    constexpr double two_pi = 2.0 * dd::pi;
    constexpr float two_pif = 2.0f * dd::pif;
    constexpr bool nan_unordered = !(dd::fnan == dd::fnan) && !(dd::nan == dd::nan);
    constexpr bool inf_above = dd::finf > 3.4e38f && dd::inf > 1.7e308;
    r.put("constexpr 2 pi", two_pi, agree::bits);
    r.put("constexpr 2 pif", two_pif, agree::bits);
    r.put("constexpr nan unordered", nan_unordered);
    r.put("constexpr inf above the largest", inf_above);

    // By value.
    const double pi_copy = dd::pi;
    const float finf_copy = dd::finf;
    r.put("pi by value", pi_copy, agree::bits);
    r.put("finf by value", finf_copy, agree::bits);

    // Bound to const reference parameters of library functions.
    r.put("min(x, finf)", dd::min(x, dd::finf), agree::bits);
    r.put("max(fnan, x)", dd::max(dd::fnan, x), agree::bits);
    r.put("max(inf, nan)", dd::max(dd::inf, dd::nan), agree::bits);
    r.put("min(kelcu_defnblocks, kelcu_defnthreads)", dd::min(dd::kelcu_defnblocks, dd::kelcu_defnthreads));
    r.put("dabs(nan)", dd::dabs(dd::nan), agree::bits);
    r.put("fabs(finf)", dd::fabs(dd::finf), agree::bits);
    r.put("mod(pi, inf)", dd::mod(dd::pi, dd::inf), agree::bits);
    r.put("mod(1000, kelcu_defnblocks)", dd::mod(1000, dd::kelcu_defnblocks));
    r.put("truediv(kelcu_defnthreads, kelcu_defcputhreads)",
          dd::truediv(dd::kelcu_defnthreads, dd::kelcu_defcputhreads));
    r.put("arg(pi, pi)", dd::arg(dd::pi, dd::pi));
    r.put("argf(pif, pif)", dd::argf(dd::pif, dd::pif));
    double az = 0.0, el = 0.0;
    dd::get_azel(dd::pi, dd::pi, dd::inf, az, el);
    r.put("get_azel(pi, pi, inf) az", az);
    r.put("get_azel(pi, pi, inf) el", el);
    float azf = 0.0f, elf = 0.0f;
    dd::get_azelf(dd::pif, dd::finf, dd::pif, azf, elf);
    r.put("get_azelf(pif, finf, pif) az", azf);
    r.put("get_azelf(pif, finf, pif) el", elf);
    dd::cmp::cucomp128 z(dd::pi, 0.0);
    r.put("cucomp128(pi, 0)", z, agree::bits);
    z += dd::pi;
    z *= dd::inf;
    r.put("(cucomp128(pi, 0) + pi) * inf", z, agree::bits);
    r.put("cucomp128(1) / nan", dd::cmp::cucomp128(1.0) / dd::nan, agree::bits);
    r.put("pow(cucomp128(2, 1), pi)", dd::cmp::pow(dd::cmp::cucomp128(2.0, 1.0), dd::pi));
    const dd::cmp::cucomp64 w(dd::pif, dd::fnan);
    r.put("cucomp64(pif, fnan)", w, agree::bits);
    r.put("pif - cucomp64(1, 2)", dd::pif - dd::cmp::cucomp64(1.0f, 2.0f), agree::bits);
    const dd::cuvec3f axis(0.0f, 0.0f, 1.0f);
    r.put("rotmat_from_axisangle(z, pif)", dd::rotmat_from_axisangle(axis, dd::pif));
    r.put("cumat2f_rot_from_angle(pif)", dd::cumat2f_rot_from_angle(dd::pif));
    r.put("cuvec3f(finf, fnan, pif)", dd::cuvec3f(dd::finf, dd::fnan, dd::pif), agree::bits);
    r.put("cumat2f(pif, finf, fnan, x)", dd::cumat2f(dd::pif, dd::finf, dd::fnan, x), agree::bits);
    dd::cuvec2f v(1.0f, x);
    v *= dd::pif;
    r.put("cuvec2f *= pif", v, agree::bits);
    r.put("finf * cuvec2f", dd::finf * v, agree::bits);
    r.put("fhash1d_su(pif)", dd::fhash1d_su(dd::pif), agree::in_unit);
    int state = dd::kelcu_defnblocks;
    dd::dpr32_nextseed(&state);
    r.put("dpr32_nextseed from kelcu_defnblocks", state);
    return r;
}

void check_constants() {
    const float x = 0.75f;
    results dev;
    const results host = run_on_both([=] __host__ __device__() { return constant_uses(x); }, &dev);
    // The constants themselves are loads, not arithmetic: exact on any GPU.
    for (std::size_t i = 0; i < sizeof constant_bits / sizeof constant_bits[0]; ++i) {
        EXPECT_EQ(host.e[i].bits, constant_bits[i]) << host.e[i].what << " on the host";
        if (dev.n > 0) EXPECT_EQ(dev.e[i].bits, constant_bits[i]) << host.e[i].what << " in a kernel";
    }
}

TEST(DeviceApi, ConstantsByValueByReferenceAndInConstantExpressions) {
    check_constants();
    SKIP_DEVICE_HALF_WITHOUT_DEVICE();
}

// ---- generators and hashes ----

__host__ __device__ results random_calls(int seed32, int64_t seed64, float x, float y, float z, float w) {
    results r;
    int s = seed32;
    dd::dpr32_nextseed(&s);
    r.put("dpr32_nextseed", s);
    dd::dpr32_nextseed(nullptr);
    r.put("dpr32_randf", dd::dpr32_randf(&s), agree::bits);
    r.put("dpr32_randf state", s);
    r.put("dpr32_randf(null)", dd::dpr32_randf(nullptr), agree::bits);
    r.put("dpr32_randnf", dd::dpr32_randnf(&s));
    r.put("dpr32_randnf state", s);
    r.put("dpr32_randnf(null)", dd::dpr32_randnf(nullptr));
    int64_t t = seed64;
    dd::dpr64_nextseed(&t);
    r.put("dpr64_nextseed", t);
    dd::dpr64_nextseed(nullptr);
    r.put("dpr64_randd", dd::dpr64_randd(&t), agree::bits);
    r.put("dpr64_randd state", t);
    r.put("dpr64_randd(null)", dd::dpr64_randd(nullptr), agree::bits);
    r.put("dpr64_randf", dd::dpr64_randf(&t), agree::bits);
    r.put("dpr64_randf state", t);
    r.put("dpr64_randf(null)", dd::dpr64_randf(nullptr), agree::bits);
    r.put("fhash1d_su", dd::fhash1d_su(x), agree::in_unit);
    r.put("fhash1d_su(-x)", dd::fhash1d_su(-x), agree::in_unit);
    r.put("fhash1d_su(finf)", dd::fhash1d_su(dd::finf), agree::in_unit);
    r.put("fhash3d_su", dd::fhash3d_su(x, y, z), agree::in_unit);
    r.put("fhash4d_su", dd::fhash4d_su(x, y, z, w), agree::in_unit);
    return r;
}

void check_random() {
    const results host = run_on_both(
        [] __host__ __device__() { return random_calls(15, 123456789, 12.5f, -3.25f, 0.125f, 7.0f); });
    // Known anchors: 25137*15 + 1 and the first draw's exact quotient.
    EXPECT_EQ(host.e[0].bits, 377056ull);
    EXPECT_EQ(host.e[1].bits, tsupport::bits(float(dd::detail::dpr32_successor(377056)) * 0x1p-29f));
}

TEST(DeviceApi, GeneratorsAndHashes) {
    check_random();
    SKIP_DEVICE_HALF_WITHOUT_DEVICE();
}

// ---- scalar math ----

__host__ __device__ results math_calls(double a, float b, int i, long l) {
    results r;
    r.put("dabs", dd::dabs(-a), agree::bits);
    r.put("fabs", dd::fabs(-b), agree::bits);
    r.put("mod double", dd::mod(-a, 2.5), agree::bits);
    r.put("mod float", dd::mod(-b, 0.75f), agree::bits);
    r.put("mod int", dd::mod(-i, 7));
    r.put("mod int, negative modulus", dd::mod(-i, -7));
    r.put("mod long", dd::mod(-l, 1000L));
    r.put("truediv int", dd::truediv(-i, 2));
    r.put("truediv long", dd::truediv(l, -3L));
    r.put("min double with nan", dd::min(dd::nan, a), agree::bits);
    r.put("max double", dd::max(a, -a), agree::bits);
    r.put("min float", dd::min(b, -b), agree::bits);
    r.put("max float with fnan", dd::max(b, dd::fnan), agree::bits);
    r.put("min int", dd::min(i, -i));
    r.put("max long", dd::max(l, -l));
    r.put("arg", dd::arg(-a, 0.5));
    r.put("arg(0, 0)", dd::arg(0.0, 0.0), agree::bits);
    r.put("argf", dd::argf(-b, -0.5f));
    double az = -1.0, el = -1.0;
    dd::get_azel(a, -a, 0.5, &az, &el);
    r.put("get_azel pointers az", az);
    r.put("get_azel pointers el", el);
    dd::get_azel(0.0, 0.0, -a, &az, nullptr);
    r.put("get_azel null el: az", az, agree::bits);
    dd::get_azel(0.0, 0.0, -a, az, el);
    r.put("get_azel references on the axis az", az, agree::bits);
    r.put("get_azel references on the axis el", el, agree::bits);
    float azf = -1.0f, elf = -1.0f;
    dd::get_azelf(b, 0.5f, -b, azf, elf);
    r.put("get_azelf az", azf);
    r.put("get_azelf el", elf);
    return r;
}

void check_math() {
    const results host = run_on_both([] __host__ __device__() { return math_calls(1.75, 2.5f, 23, 123456789012L); });
    EXPECT_EQ(host.e[0].bits, tsupport::bits(1.75));  // dabs(-1.75)
    EXPECT_EQ(host.e[4].bits, 5ull);                   // mod(-23, 7)
    EXPECT_EQ(host.e[7].bits, static_cast<unsigned long long>(-12LL));  // truediv(-23, 2)
}

TEST(DeviceApi, ScalarMath) {
    check_math();
    SKIP_DEVICE_HALF_WITHOUT_DEVICE();
}

// ---- complex numbers: one body for both precisions ----

template <class T>
__host__ __device__ results complex_calls(T ar, T ai, T br, T bi) {
    using C = dd::cmp::basic_cucomp<T>;
    results r;
    const C zero;
    const C real(ar);
    const C a(ar, ai), b(br, bi);
    const C copy(a);
    C assigned;
    assigned = b;
    r.put("default", zero, agree::bits);
    r.put("from a real", real, agree::bits);
    r.put("copy", copy, agree::bits);
    r.put("assigned", assigned, agree::bits);
    assigned = br;
    r.put("assigned a real", assigned, agree::bits);

    C t = a;
    int k0 = 0, k1 = 1, bad = 5;
    t[k1] = bi;
    r.put("writable [1]", t, agree::bits);
    r.put("[0]", a[k0], agree::bits);
    r.put("[bad index]", a[bad], agree::bits);
    r.put("const [0]", a[0], agree::bits);
    r.put("const [1]", a[1], agree::bits);

    r.put("a + b", a + b);
    r.put("a - b", a - b);
    r.put("a * b", a * b);
    r.put("a / b", a / b);
    t = a;
    r.put("+= complex", t += b);
    r.put("-= complex", t -= b);
    r.put("*= complex", t *= b);
    r.put("/= complex", t /= b);
    r.put("+= real", t += br);
    r.put("-= real", t -= br);
    r.put("*= real", t *= br);
    r.put("/= real", t /= br);

    r.put("==", a == copy);
    r.put("!=", a != b);
    r.put(">", a > b);
    r.put("<", a < b);
    r.put(">=", a >= copy);
    r.put("<=", b <= a);

    const C special = C(T(dd::nan), T(dd::inf));
    r.put("isnan", special.isnan());
    r.put("isinf", special.isinf());
    r.put("isreal", real.isreal());
    r.put("isimag", C(T(0), ai).isimag());
    r.put("iszero", zero.iszero());
    r.put("mag", a.mag());
    r.put("abs member", a.abs());
    r.put("arg member", a.arg());
    r.put("conj member", a.conj(), agree::bits);

    r.put("a + x", a + br);
    r.put("a - x", a - br);
    r.put("a * x", a * br);
    r.put("a / x", a / br);
    r.put("x + a", br + a);
    r.put("x - a", br - a);
    r.put("x * a", br * a);
    r.put("x / a", br / a);
    r.put("-a", -a, agree::bits);

    r.put("arg", dd::cmp::arg(a));
    r.put("abs", dd::cmp::abs(a));
    r.put("real", dd::cmp::real(a), agree::bits);
    r.put("imag", dd::cmp::imag(a), agree::bits);
    r.put("conj", dd::cmp::conj(a), agree::bits);
    r.put("exp", dd::cmp::exp(a));
    r.put("log", dd::cmp::log(a));
    r.put("log(0)", dd::cmp::log(zero), agree::bits);
    r.put("sin", dd::cmp::sin(a));
    r.put("cos", dd::cmp::cos(a));
    r.put("tan", dd::cmp::tan(a));
    r.put("sinh", dd::cmp::sinh(a));
    r.put("cosh", dd::cmp::cosh(a));
    r.put("tanh", dd::cmp::tanh(a));
    r.put("pow complex", dd::cmp::pow(a, b));
    r.put("pow real", dd::cmp::pow(a, br));
    r.put("pow of zero", dd::cmp::pow(zero, b), agree::bits);
    r.put("csgn", dd::cmp::csgn(a));
    r.put("csgn of zero", dd::cmp::csgn(zero), agree::bits);
    return r;
}

void check_complex128() {
    const results host =
        run_on_both([] __host__ __device__() { return complex_calls<double>(0.75, -1.25, 1.5, 0.5); });
    EXPECT_EQ(host.e[2].bits, tsupport::bits(0.75));  // copy.re
}

void check_complex64() {
    const results host =
        run_on_both([] __host__ __device__() { return complex_calls<float>(0.75f, -1.25f, 1.5f, 0.5f); });
    EXPECT_EQ(host.e[2].bits, tsupport::bits(0.75f));
}

TEST(DeviceApi, Complex128) {
    check_complex128();
    SKIP_DEVICE_HALF_WITHOUT_DEVICE();
}

TEST(DeviceApi, Complex64) {
    check_complex64();
    SKIP_DEVICE_HALF_WITHOUT_DEVICE();
}

// ---- vectors and matrices: the shared operators once per size ----

template <class V>
__host__ __device__ void vector_ops(results& r, V a, const V& b, const float& s) {
    const int n = V::dimension;
    for (int k = -1; k <= n; ++k) r.put("const [k] (bad k: x)", static_cast<const V&>(a)[k], agree::bits);
    V t = a;
    t[n - 1] = s;
    r.put("writable [k]", t, agree::bits);
    r.put("v + w", a + b, agree::bits);
    r.put("v - w", a - b, agree::bits);
    r.put("v * w", a * b, agree::bits);
    r.put("v / w", a / b, agree::bits);
    t = a;
    r.put("+=", t += b, agree::bits);
    r.put("-=", t -= b, agree::bits);
    r.put("*= s", t *= s, agree::bits);
    r.put("/= s", t /= s, agree::bits);
    r.put("v * s", a * s, agree::bits);
    r.put("s * v", s * a, agree::bits);
    r.put("v / s", a / s, agree::bits);
    r.put("s / v", s / a, agree::bits);
    r.put("-v", -a, agree::bits);
}

template <class M>
__host__ __device__ void matrix_ops(results& r, M a, const M& b, const typename M::vector_type& v, const float& s) {
    const int n = M::dimension;
    const M& ca = a;
    r.put("const [k]", ca[1], agree::bits);
    // M::count is a static data member of a host class: device code may read
    // it but not bind it to a reference, which no qualifier can change.
    const int past_end = M::count;
    r.put("const [bad k]", ca[past_end], agree::bits);
    r.put("const (i, j)", ca(n - 1, 0), agree::bits);
    r.put("const at", ca.at(0, n - 1), agree::bits);
    r.put("const data", ca.data()[2], agree::bits);
    M t = a;
    t[0] = s;
    t(1, 1) = -s;
    t.at(0, 1) = 2.0f * s;
    t.data()[M::count - 1] = 0.5f;
    r.put("writable accessors", t, agree::bits);
    r.put("M + N", a + b, agree::bits);
    r.put("M - N", a - b, agree::bits);
    r.put("M * N", a * b);
    t = a;
    r.put("+=", t += b, agree::bits);
    r.put("-=", t -= b, agree::bits);
    r.put("*= N", t *= b);
    r.put("*= s", t *= s);
    r.put("/= s", t /= s);
    r.put("transpose", a.transpose(), agree::bits);
    r.put("det", a.det());
    r.put("inverse", a.inverse());
    r.put("inverse of zero", M().inverse(), agree::bits);
    r.put("M * v", a * v);
    r.put("v * M", v * a);
    r.put("M * s", a * s, agree::bits);
    r.put("s * M", s * a, agree::bits);
    r.put("M / s", a / s, agree::bits);
    r.put("-M", -a, agree::bits);
}

__host__ __device__ results size2_calls(float s) {
    results r;
    const dd::cuvec2f a(1.5f, -2.0f), b(0.25f, 3.0f), zero;
    r.put("cuvec2f()", zero, agree::bits);
    vector_ops(r, a, b, s);
    r.put("cuvec2f_dot", dd::cuvec2f_dot(a, b));
    r.put("cuvec2f_cross", dd::cuvec2f_cross(a, b));
    r.put("cuvec2f_norm", dd::cuvec2f_norm(a));
    r.put("cuvec2f_normalize", dd::cuvec2f_normalize(a));
    r.put("cuvec2f_normalize(0)", dd::cuvec2f_normalize(zero), agree::bits);
    r.put("cuvec2f_proj", dd::cuvec2f_proj(a, b));
    const float elems[4] = {2.0f, 1.0f, -1.0f, 3.0f};
    const dd::cumat2f m(elems), n(0.5f, 1.0f, -2.0f, 1.5f), none(nullptr);
    r.put("cumat2f(pointer)", m, agree::bits);
    r.put("cumat2f(null)", none, agree::bits);
    r.put("cumat2f()", dd::cumat2f(), agree::bits);
    matrix_ops(r, m, n, a, s);
    r.put("cumat2f_rot_from_angle", dd::cumat2f_rot_from_angle(s));
    return r;
}

__host__ __device__ results size3_calls(float s) {
    results r;
    const dd::cuvec3f a(1.5f, -2.0f, 0.5f), b(0.25f, 3.0f, -1.0f), zero;
    r.put("cuvec3f()", zero, agree::bits);
    vector_ops(r, a, b, s);
    r.put("cuvec3f_dot", dd::cuvec3f_dot(a, b));
    r.put("cuvec3f_cross", dd::cuvec3f_cross(a, b));
    r.put("cuvec3f_norm", dd::cuvec3f_norm(a));
    r.put("cuvec3f_normalize", dd::cuvec3f_normalize(a));
    r.put("cuvec3f_proj", dd::cuvec3f_proj(a, b));
    const float elems[9] = {2.0f, 1.0f, 0.0f, -1.0f, 3.0f, 1.0f, 0.5f, 0.0f, 4.0f};
    const dd::cumat3f m(elems), n(0.5f, 1.0f, -2.0f, 1.5f, 0.0f, 1.0f, 2.0f, -1.0f, 0.25f), none(nullptr);
    r.put("cumat3f(pointer)", m, agree::bits);
    r.put("cumat3f(null)", none, agree::bits);
    matrix_ops(r, m, n, a, s);
    const dd::cumat3f K = dd::hodge_dual(a);
    r.put("hodge_dual(vector)", K, agree::bits);
    r.put("hodge_dual(matrix)", dd::hodge_dual(n));
    r.put("cumat3f_zeros", dd::cumat3f_zeros(), agree::bits);
    r.put("cumat3f_eye", dd::cumat3f_eye(), agree::bits);
    r.put("rotmat_from_axisangle", dd::rotmat_from_axisangle(b, s));
    r.put("rotmat_from_axisangle(zero axis)", dd::rotmat_from_axisangle(zero, s));
    return r;
}

__host__ __device__ results size4_calls(float s) {
    results r;
    dd::cuvec4f a(1.5f, -2.0f, 0.5f, 1.0f), b(0.25f, 3.0f, -1.0f, 2.0f), zero;
    r.put("cuvec4f()", zero, agree::bits);
    vector_ops(r, a, b, s);
    r.put("cuvec4f_dot", dd::cuvec4f_dot(a, b));
    r.put("cuvec4f_norm", dd::cuvec4f_norm(a));
    r.put("cuvec4f_normalize", dd::cuvec4f_normalize(a));
    r.put("cuvec4f_normalize(0)", dd::cuvec4f_normalize(zero), agree::bits);
    r.put("cuvec4f_proj", dd::cuvec4f_proj(a, b));
    const float elems[16] = {2.0f, 1.0f, 0.0f, 0.5f, -1.0f, 3.0f, 1.0f, 0.0f,
                             0.5f, 0.0f, 4.0f, 1.0f, 0.0f,  1.0f, -1.0f, 2.0f};
    const dd::cumat4f m(elems), none(nullptr);
    const dd::cumat4f n(0.5f, 1.0f, -2.0f, 1.5f, 0.0f, 1.0f, 2.0f, -1.0f, 0.25f, 1.0f, 0.0f, 3.0f, 1.0f, 0.5f, -0.5f,
                        2.0f);
    r.put("cumat4f(pointer)", m, agree::bits);
    r.put("cumat4f(null)", none, agree::bits);
    matrix_ops(r, m, n, a, s);
    const float h = 0.01f;  // 0.01 times the identity: det 1e-8, under the threshold
    dd::cumat4f tiny(h, 0.0f, 0.0f, 0.0f, 0.0f, h, 0.0f, 0.0f, 0.0f, 0.0f, h, 0.0f, 0.0f, 0.0f, 0.0f, h);
    r.put("inverse below the threshold", tiny.inverse(), agree::bits);
    return r;
}

void check_size2() {
    const results host = run_on_both([] __host__ __device__() { return size2_calls(0.75f); });
    EXPECT_EQ(host.e[0].bits, 0ull);  // cuvec2f().x
}
void check_size3() {
    const results host = run_on_both([] __host__ __device__() { return size3_calls(0.75f); });
    EXPECT_EQ(host.e[0].bits, 0ull);
}
void check_size4() {
    const results host = run_on_both([] __host__ __device__() { return size4_calls(0.75f); });
    EXPECT_EQ(host.e[0].bits, 0ull);
}

TEST(DeviceApi, Vectors2AndMatrices2) {
    check_size2();
    SKIP_DEVICE_HALF_WITHOUT_DEVICE();
}
TEST(DeviceApi, Vectors3AndMatrices3) {
    check_size3();
    SKIP_DEVICE_HALF_WITHOUT_DEVICE();
}
TEST(DeviceApi, Vectors4AndMatrices4) {
    check_size4();
    SKIP_DEVICE_HALF_WITHOUT_DEVICE();
}

// ---- the array records as kernels use them ----

// Reads the image's fields and elements, writes element 0 through it, and
// builds a record of its own whose device-heap elements its destructor frees.
__global__ void cuarray_in_kernel_kf(dd::cuarray<float>* image, float* out) {
    float sum = 0.0f;
    for (int i = 0; i < image->length; ++i) sum += image->data[i];
    out[0] = float(image->length);
    out[1] = sum;
    image->data[0] = -1.0f;
    dd::cuarray<float> local;
    out[2] = local.data == nullptr ? float(local.length) : -1.0f;
    local.data = new float[3];
    out[3] = -1.0f;
    if (local.data != nullptr) {
        local.length = 3;
        for (int i = 0; i < local.length; ++i) local.data[i] = 10.0f * float(i);
        out[3] = local.data[2];
    }
}

TEST(DeviceApi, CuarrayImageAndDeviceRecord) {
    REQUIRE_DEVICE();
    tsupport::leak_guard guard;
    dd::cuarray<float> a;
    a.resize(4);
    for (int i = 0; i < a.length; ++i) a.data[i] = float(i + 1);
    dd::cuarray<float>* image = nullptr;
    ASSERT_EQ(a.device_send(&image), 1);
    float* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 4 * sizeof(float)), cudaSuccess);
    kelcu_launch(cuarray_in_kernel_kf, 1, 1, image, out);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    float got[4] = {};
    EXPECT_EQ(cudaMemcpy(got, out, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
    // The image's element pointer, read from the record's own layout.
    float* elements = nullptr;
    EXPECT_EQ(cudaMemcpy(&elements, reinterpret_cast<char*>(image) + offsetof(dd::cuarray<float>, data),
                         sizeof elements, cudaMemcpyDeviceToHost),
              cudaSuccess);
    float first = 0.0f;
    EXPECT_EQ(cudaMemcpy(&first, elements, sizeof first, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(got[0], 4.0f);
    EXPECT_EQ(got[1], 10.0f);
    EXPECT_EQ(got[2], 0.0f) << "a record made in device code starts empty";
    EXPECT_EQ(got[3], 20.0f);
    EXPECT_EQ(first, -1.0f) << "a kernel writes through the image";
    cudaFree(out);
    EXPECT_EQ(a.device_free(&image), 1);
}

// Sums each sub-array of the image (sum * 100 + size), adds 1000 to each
// first element, and reports a device-side record's empty state.
__global__ void curarray_in_kernel_kf(dd::curarray<int>* image, int* out) {
    out[0] = image->count;
    out[1] = image->devptr == nullptr && image->hostarrays == nullptr ? 1 : 0;
    for (int i = 0; i < image->count; ++i) {
        int sum = 0;
        for (int j = 0; j < image->sizes[i]; ++j) sum += image->devarrays[i][j];
        out[2 + i] = sum * 100 + image->sizes[i];
        if (image->sizes[i] > 0) image->devarrays[i][0] += 1000;
    }
    dd::curarray<int> local;
    out[2 + image->count] = local.count == 0 && local.device == -1 && local.sizes == nullptr ? 1 : 0;
}

TEST(DeviceApi, CurarrayImageAndDeviceRecord) {
    REQUIRE_DEVICE();
    tsupport::leak_guard guard;
    std::vector<int> got(6, -7);
    {
        dd::curarray<int> q;
        q.allocate(3);
        const int sizes[3] = {2, 0, 3};
        for (int i = 0; i < 3; ++i) {
            q.resize(i, sizes[i]);
            for (int j = 0; j < sizes[i]; ++j) q.hostarrays[i][j] = i + j;
        }
        dd::curarray_device_new(&q);
        ASSERT_NE(q.devptr, nullptr);
        int* out = nullptr;
        ASSERT_EQ(cudaMalloc(&out, got.size() * sizeof(int)), cudaSuccess);
        kelcu_launch(curarray_in_kernel_kf, 1, 1, q.devptr, out);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(got.data(), out, got.size() * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
        cudaFree(out);
        EXPECT_EQ(dd::curarray_pull(&q), dd::curarray_done);
        EXPECT_EQ(q.hostarrays[0][0], 1000);
        EXPECT_EQ(q.hostarrays[2][0], 1002);
        EXPECT_EQ(q.hostarrays[2][2], 4);
        EXPECT_EQ(dd::curarray_device_delete(&q), dd::curarray_done);
    }
    // Sub-arrays {0, 1}, {}, {2, 3, 4}.
    EXPECT_EQ(got, (std::vector<int>{3, 1, 1 * 100 + 2, 0, 9 * 100 + 3, 1}));
}

}  // namespace
