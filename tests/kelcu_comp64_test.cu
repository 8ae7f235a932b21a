// cucomp64: the single-precision complex type. The shared formulas are
// exercised in depth on cucomp128; here every case shows a float property:
// float rounding, early overflow and underflow, the argf-based argument and
// the double-precision angle of the logarithm. Every value is checked on the
// host and through a one-thread kernel.
#include <cmath>
#include <complex>
#include <string>
#include <type_traits>

#include "support/complex_checks.hpp"
#include "support/test_support.hpp"
#include "vudevide3/kelcu_comp64.hpp"
#include "vudevide3/selfcheck.hpp"

namespace {

using didevad::cmp::cucomp64;
using tsupport::bits;
using C = cucomp64;

constexpr float qnan = didevad::fnan;
constexpr float inf = didevad::finf;
constexpr float pif = didevad::pif;              // also atan2f(0, -1)
constexpr float halfpif = 0x1.921fb6p+0f;
constexpr float threehalfpif = 4.71238899230957f;  // (double)(-halfpif) + 2 pi, narrowed
constexpr float quarterpif = 0x1.921fb6p-1f;

using tsupport::both_sides;

using tsupport::cplx::expect_c;
using tsupport::cplx::near_part;
using tsupport::cplx::same_part;
using tsupport::cplx::show;
using tsupport::cplx::call;
using tsupport::cplx::fn;
using tsupport::cplx::op;

static_assert(offsetof(cucomp64, re) == 0 && offsetof(cucomp64, im) == 4, "re then im");
static_assert(std::is_same<decltype(std::declval<C&>()[0]), const float&>::value, "literal index reads only");
static_assert(std::is_same<decltype(std::declval<C&>()[std::declval<int&>()]), float&>::value,
              "an int variable index writes");

// ---- construction, access and compound assignment ------------------------------

struct basics {
    C dflt, real, assigned, squared, indexed;
    float read_minus_one;
};

__host__ __device__ basics make_basics() {
    basics b;
    b.dflt = C();
    b.real = C(2.5f);
    C z(7.0f, 8.0f);
    z = 3.0f;
    b.assigned = z;
    C s(1.0f, 2.0f);
    s *= s;  // from the values on entry
    b.squared = s;
    C w(1.0f, 2.0f);
    int k = -1, k0 = 0;
    b.read_minus_one = w[k];
    w[k] = 5.0f;
    w[k0] = 6.0f;
    b.indexed = w;
    return b;
}

void check_basics() {
    both_sides([] __host__ __device__() { return make_basics(); },
               [](const basics& b, bool) {
                   expect_c(b.dflt, C(0.0f, 0.0f));
                   expect_c(b.real, C(2.5f, 0.0f));
                   expect_c(b.assigned, C(3.0f, 0.0f));
                   expect_c(b.squared, C(-3.0f, 4.0f));
                   EXPECT_EQ(b.read_minus_one, 2.0f);
                   expect_c(b.indexed, C(6.0f, 5.0f));
               });
}

TEST(Cucomp64, ConstructionAccessCompound) { check_basics(); }

// ---- arithmetic in float -------------------------------------------------------


void check_arithmetic() {
    const C none;
    const tsupport::cplx::arith_case<float> cases[] = {
        {op::mul, C(1e20f, 0), C(1e20f, 0), 0, C(inf, 0)},  // the product overflows in float
        {op::mul, C(1, 1), C(1, -1), 0, C(2, 0)},
        {op::div, C(1, 1), C(1, -1), 0, C(0, 1)},
        {op::x_div, C(0, 1), none, 1, C(0, -1)},
        {op::x_sub, C(1, 2), none, 5, C(4, -2)},
        {op::div, C(1, 2), C(0, 0), 0, C(qnan, qnan)},
        {op::div_x, C(1, 2), none, 0, C(inf, inf)},
        {op::div, C(1e-23f, 0), C(1e-23f, 0), 0, C(qnan, qnan)},  // d underflows in float: 0 / 0
        {op::div, C(3e19f, 0), C(3e19f, 0), 0, C(qnan, 0)},       // d overflows in float: inf / inf, 0 / inf
        {op::x_div, C(1e-23f, 0), none, 1, C(inf, qnan)},
        {op::add_x, C(1, -0.0f), none, 2, C(3, -0.0f)},
        {op::mul_x, C(3e38f, -1), none, 2, C(inf, -2)},
        {op::add_x, C(16777216.0f, 0), none, 1, C(16777216.0f, 0)},  // 2^24 + 1 rounds back in float
    };
    tsupport::cplx::check_arith_cases(cases);
}

TEST(Cucomp64, ArithmeticRoundsEveryStepToFloat) { check_arithmetic(); }

// ---- comparisons and predicates -----------------------------------------------

struct facts {
    bool lt, gt, eq, isinf, isnan, isreal, isimag, iszero;
};

__host__ __device__ facts facts_of(const C& z, const C& w) {
    return {z < w, z > w, z == w, z.isinf(), z.isnan(), z.isreal(), z.isimag(), z.iszero()};
}

void check_facts() {
    struct row {
        C z, w;
        facts want;
    };
    const row cases[] = {
        {C(1, 2), C(1, 3), {true, false, false, false, false, false, false, false}},
        {C(inf, 0), C(1, 0), {false, true, false, true, false, true, false, false}},
        {C(7, -0.0f), C(7, 0), {false, false, true, false, false, true, false, false}},
        {C(-0.0f, 0), C(0, -0.0f), {false, false, true, false, false, true, true, true}},
        {C(qnan, -inf), C(qnan, -inf), {false, false, false, true, true, false, false, false}},
        {C(1e-45f, 0), C(0, 0), {false, true, false, false, false, true, false, false}},  // subnormal, not zero
    };
    for (const row& r : cases) {
        SCOPED_TRACE(show(r.z) + " vs " + show(r.w));
        const C z = r.z, w = r.w;
        both_sides([=] __host__ __device__() { return facts_of(z, w); },
                   [&](const facts& g, bool) {
                       EXPECT_EQ(g.lt, r.want.lt);
                       EXPECT_EQ(g.gt, r.want.gt);
                       EXPECT_EQ(g.eq, r.want.eq);
                       EXPECT_EQ(g.isinf, r.want.isinf);
                       EXPECT_EQ(g.isnan, r.want.isnan);
                       EXPECT_EQ(g.isreal, r.want.isreal);
                       EXPECT_EQ(g.isimag, r.want.isimag);
                       EXPECT_EQ(g.iszero, r.want.iszero);
                   });
    }
}

TEST(Cucomp64, ComparisonsAndPredicates) { check_facts(); }

// ---- modulus and argument: float squares, argf ----------------------------------

struct measured {
    float mag, free_abs, arg, free_arg;
    C conj;
};

__host__ __device__ measured measure(const C& z) { return {z.abs(), abs(z), z.arg(), arg(z), conj(z)}; }

void check_measures() {
    struct row {
        C z;
        float abs, arg;
    };
    const row cases[] = {
        {C(3, 4), 5, 0x1.dac67p-1f},   // atan2f(4, 3)
        {C(-1, -2), 0x1.1e377ap+1f, 0x1.0feb62p+2f},  // argf rounds differently from arg here
        {C(1e20f, 0), inf, 0},         // 1e40 overflows a float
        {C(1e-23f, 1e-23f), 0, 0},     // the float squares underflow: guard angle 0
        {C(1, 0), 1, 0},
        {C(0, 1), 1, halfpif},
        {C(-1, 0), 1, pif},
        {C(0, -1), 1, threehalfpif},  // widened, wrapped in double, narrowed
        {C(1, -0.0f), 1, -0.0f},
        {C(qnan, 1), qnan, 0},
    };
    for (const row& r : cases) {
        SCOPED_TRACE(show(r.z));
        const C z = r.z;
        both_sides([=] __host__ __device__() { return measure(z); },
                   [&](const measured& m, bool exact) {
                       const double tol = exact ? 0 : 1e-6;
                       EXPECT_TRUE(tol == 0 ? same_part(m.mag, r.abs) : near_part(m.mag, r.abs, tol));
                       EXPECT_TRUE(tol == 0 ? same_part(m.arg, r.arg) : near_part(m.arg, r.arg, tol));
                       EXPECT_TRUE(same_part(m.free_abs, m.mag));
                       EXPECT_TRUE(same_part(m.free_arg, m.arg));
                       expect_c(m.conj, C(r.z.re, -r.z.im));
                   });
    }
}

TEST(Cucomp64, ModulusAndArgumentInFloat) { check_measures(); }

// ---- elementary functions in float --------------------------------------------


void check_functions() {
    struct row {
        fn f;
        C z, w, want;
        double tol;  // 0: bit for bit on the host
    };
    const C none;
    const double t = 1e-6;
    const row cases[] = {
        // The logarithm's angle comes from the double arg: it still sees the
        // direction of parts whose float squares underflow.
        {fn::log, C(1e-23f, 1e-23f), none, C(-inf, quarterpif), 0},
        {fn::log, C(-1, 0), none, C(0, pif), 0},
        {fn::log, C(0, -1), none, C(0, threehalfpif), 0},
        {fn::log, C(0, 0), none, C(-inf, 0), 0},
        {fn::exp, C(0, 0), none, C(1, 0), 0},
        {fn::exp, C(inf, 0), none, C(inf, qnan), 0},
        {fn::exp, C(100, 0), none, C(inf, qnan), 0},  // e^100 overflows a float
        {fn::cosh, C(100, 0), none, C(qnan, qnan), 0},
        {fn::sin, C(0, 0), none, C(0, 0), 0},
        {fn::cos, C(0, 0), none, C(1, 0), 0},
        {fn::sin, C(0, 1), none, C(0, 1.1752012f), t},
        {fn::cosh, C(1, 0), none, C(1.5430806f, 0), t},
        {fn::tanh, C(1, 0), none, C(0.7615942f, 0), t},
        {fn::pow, C(0, 1), C(0, 1), C(0.20787958f, 0), t},
        {fn::pow, C(-1, 0), C(0.5f, 0), C(0, 1), t},
        {fn::pow, C(1e-23f, 0), C(2, 0), C(0, 0), 0},  // float modulus 0: the guard
        {fn::csgn, C(3, 4), none, C(0.6f, 0.8f), 0},
        {fn::csgn, C(1e-23f, 0), none, C(0, 0), 0},  // float modulus 0
        {fn::csgn, C(1e20f, 0), none, C(0, 0), 0},   // float modulus inf
    };
    for (const row& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fn " << int(c.f) << " of " << show(c.z) << ", " << show(c.w));
        const fn f = c.f;
        const C z = c.z, w = c.w;
        both_sides([=] __host__ __device__() { return call(f, z, w); },
                   [&](const C& got, bool exact) { expect_c(got, c.want, exact, c.tol); });
    }
}

TEST(Cucomp64Functions, SpecialAndKnownValues) { check_functions(); }

// For -1 - 2i the double angle narrowed and the float argf narrowed differ
// in the last bit; the logarithm has the first, arg() the second.
struct log_and_arg {
    C log;
    float arg;
};

void check_log_angle_source() {
    both_sides([] __host__ __device__() {
                   const C z(-1, -2);
                   return log_and_arg{didevad::cmp::log(z), z.arg()};
               },
               [](const log_and_arg& r, bool exact) {
                   expect_c(r.log, C(0x1.9c042p-1f, 0x1.0feb6p+2f), exact);
                   if (exact) EXPECT_TRUE(same_part(r.arg, 0x1.0feb62p+2f));
               });
}

TEST(Cucomp64Functions, LogAngleComesFromDoubleArg) { check_log_angle_source(); }

// Agreement with std::complex<double> on ordinary upper half-plane inputs
// (same log branch): within 2e-6 per part, relative to max(1, |part|).
TEST(Cucomp64Functions, AgreeWithStdComplex) { tsupport::cplx::check_against_std<float>(2e-6); }

// ---- self-check ---------------------------------------------------------------------

TEST(Cucomp64, SelfCheckPrintsElevenLines) {
    EXPECT_EQ(tsupport::capture_stdout(didevad::cmp::test_cucomp64_1),
              "sizeof float=32\n"
              "sizeof double=64\n"
              "sizeof complex64=64\n"
              "a=1.0000 + 1.0000i\n"
              "b=1.0000 + -1.0000i\n"
              "c=a+b: c=2.0000 + 0.0000i\n"
              "c=a-b: c=0.0000 + 2.0000i\n"
              "c=a*b: c=2.0000 + 0.0000i\n"
              "c=a/b: c=0.0000 + 1.0000i\n"
              "abs(a)=1.4142\n"
              "abs(a)=0.2500 pi\n");
}

}  // namespace
