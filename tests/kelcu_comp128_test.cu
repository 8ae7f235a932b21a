// cucomp128: construction, access, arithmetic, comparisons, predicates,
// modulus and argument, the elementary functions, and the self-check. Every
// value is checked on the host and through a one-thread kernel.
#include <cmath>
#include <complex>
#include <string>
#include <type_traits>

#include "support/complex_checks.hpp"
#include "support/test_support.hpp"
#include "vudevide3/kelcu_comp128.hpp"
#include "vudevide3/selfcheck.hpp"

namespace {

using didevad::cmp::cucomp128;
using tsupport::bits;
using C = cucomp128;

constexpr double qnan = didevad::nan;
constexpr double inf = didevad::inf;
constexpr double pi_rounded = 3.141592653589793;  // atan2(0, -1): not the library's pi
constexpr double halfpi = 0x1.921fb54442d18p+0;
constexpr double threehalfpi = 4.712388980384691;  // -halfpi + the library's 2 pi

using tsupport::both_sides;

using tsupport::cplx::expect_c;
using tsupport::cplx::near_part;
using tsupport::cplx::same_part;
using tsupport::cplx::show;
using tsupport::cplx::call;
using tsupport::cplx::fn;
using tsupport::cplx::op;

// ---- construction and access ------------------------------------------------

static_assert(offsetof(cucomp128, re) == 0 && offsetof(cucomp128, im) == 8, "re then im");

struct made {
    C dflt, real, both, copy, assigned, reassigned;
    bool assign_returns_self;
};

__host__ __device__ made construct_all() {
    made m;
    m.dflt = C();
    m.real = C(3.0);
    m.both = C(1.5, -2.0);
    m.copy = C(m.both);
    C z(7.0, 8.0);
    m.assign_returns_self = &(z = 2.5) == &z;
    m.assigned = z;
    C w(7.0, 8.0);
    m.assign_returns_self = m.assign_returns_self && &(w = m.both) == &w;
    m.reassigned = w;
    return m;
}

void check_construction() {
    both_sides([] __host__ __device__() { return construct_all(); },
               [](const made& m, bool) {
                   expect_c(m.dflt, C(0.0, 0.0));
                   expect_c(m.real, C(3.0, 0.0));
                   expect_c(m.both, C(1.5, -2.0));
                   expect_c(m.copy, C(1.5, -2.0));
                   expect_c(m.assigned, C(2.5, 0.0));  // a real replaces both parts
                   expect_c(m.reassigned, C(1.5, -2.0));
                   EXPECT_TRUE(m.assign_returns_self);
               });
}

TEST(Cucomp128, ConstructorsAndAssignment) { check_construction(); }

// A literal index can only bind the read-only accessor; an int variable
// selects the writable one.
static_assert(std::is_same<decltype(std::declval<C&>()[0]), const double&>::value, "literal index reads only");
static_assert(std::is_same<decltype(std::declval<C&>()[std::declval<int&>()]), double&>::value,
              "an int variable index writes");

struct indexed {
    double read[5];
    C written;
};

__host__ __device__ indexed index_parts() {
    indexed r{};
    C z(10.0, 20.0);
    const int ks[5] = {0, 1, -1, 2, 100};
    for (int j = 0; j < 5; ++j) {
        int k = ks[j];
        r.read[j] = z[k];
    }
    int k0 = 0, k7 = 7;
    z[k0] = -1.0;
    z[k7] = -2.0;
    r.written = z;
    return r;
}

void check_index() {
    both_sides([] __host__ __device__() { return index_parts(); },
               [](const indexed& r, bool) {
                   const double want[5] = {10.0, 20.0, 20.0, 20.0, 20.0};  // 0 -> re, any other -> im
                   for (int j = 0; j < 5; ++j) EXPECT_EQ(r.read[j], want[j]) << j;
                   expect_c(r.written, C(-1.0, -2.0));
               });
}

TEST(Cucomp128, IndexZeroIsRealEveryOtherImaginary) { check_index(); }

// ---- arithmetic ---------------------------------------------------------------


using arith_case = tsupport::cplx::arith_case<double>;

void check_arithmetic() {
    const C none;
    const arith_case cases[] = {
        {op::mul, C(1, 1), C(1, -1), 0, C(2, 0)},
        {op::div, C(1, 1), C(1, -1), 0, C(0, 1)},
        {op::x_div, C(0, 1), none, 1.0, C(0, -1)},
        {op::x_sub, C(1, 2), none, 5.0, C(4, -2)},
        {op::div, C(1, 2), C(0, 0), 0, C(qnan, qnan)},  // zero divisor: 0 / 0 in both parts
        {op::div_x, C(1, 2), none, 0.0, C(inf, inf)},
        {op::neg, C(0, 0), none, 0, C(-0.0, -0.0)},
        {op::conj, C(1, 0), none, 0, C(1, -0.0)},
        // real operands leave the other part alone, -0 included
        {op::add_x, C(1, -0.0), none, 2.0, C(3, -0.0)},
        {op::x_add, C(1, -0.0), none, 2.0, C(3, -0.0)},
        {op::sub_x, C(1, -0.0), none, 2.0, C(-1, -0.0)},
        {op::x_sub, C(1, 0), none, 5.0, C(4, -0.0)},
        {op::add, C(1, -0.0), C(2, 0), 0, C(3, 0)},  // the complex sum adds +0
        {op::add, C(-0.0, -0.0), C(-0.0, -0.0), 0, C(-0.0, -0.0)},
        {op::sub, C(inf, 0), C(inf, 0), 0, C(qnan, 0)},
        {op::mul, C(inf, 0), C(1, 0), 0, C(inf, qnan)},  // inf * 0 in the cross term
        {op::mul, C(1e200, 0), C(1e200, 0), 0, C(inf, 0)},
        {op::mul, C(1e-200, 1), C(1e-200, 0), 0, C(0, 1e-200)},
        {op::mul_x, C(0, 2), none, inf, C(qnan, inf)},
        {op::x_mul, C(1, -2), none, 3.0, C(3, -6)},
        {op::div, C(2, 4), C(1, 1), 0, C(3, 1)},
        {op::div, C(1e200, 1e200), C(1e200, 1e200), 0, C(qnan, qnan)},  // d overflows: inf / inf
        {op::div, C(1e-200, 0), C(1e-200, 0), 0, C(qnan, qnan)},        // d underflows: 0 / 0
        {op::div, C(1, 1), C(qnan, 0), 0, C(qnan, qnan)},
        {op::div_x, C(6, -3), none, 3.0, C(2, -1)},
        {op::x_div, C(1e-200, 0), none, 2.0, C(inf, qnan)},  // e underflows
        {op::x_div, C(3, 4), none, 25.0, C(3, -4)},
        {op::x_div, C(2, 0), none, 4.0, C(2, -0.0)},  // -(x * 0) / e keeps the sign
        {op::neg, C(qnan, -inf), none, 0, C(qnan, inf)},
    };
    tsupport::cplx::check_arith_cases(cases);
}

TEST(Cucomp128, ArithmeticTextbookFormulas) { check_arithmetic(); }

struct compounds {
    C squared, self_divided, plus_real, minus_real, times_real, over_real, doubled, cancelled, minus_w, times_w;
    bool all_return_self;
};

__host__ __device__ compounds compound_all() {
    compounds r;
    const C z0(1, 2), w(3, -1);
    bool self = true;
    C z = z0;
    self = self && &(z *= z) == &z;
    r.squared = z;
    z = z0;
    self = self && &(z /= z) == &z;
    r.self_divided = z;
    z = C(1, -0.0);
    self = self && &(z += 2.0) == &z;
    r.plus_real = z;
    z = C(1, -0.0);
    self = self && &(z -= 2.0) == &z;
    r.minus_real = z;
    z = z0;
    self = self && &(z *= 2.0) == &z;
    r.times_real = z;
    z = z0;
    self = self && &(z /= 2.0) == &z;
    r.over_real = z;
    z = z0;
    self = self && &(z += z) == &z;
    r.doubled = z;
    z = z0;
    self = self && &(z -= z) == &z;
    r.cancelled = z;
    z = z0;
    z -= w;
    r.minus_w = z;
    z = z0;
    z *= w;
    r.times_w = z;
    r.all_return_self = self;
    return r;
}

void check_compound() {
    both_sides([] __host__ __device__() { return compound_all(); },
               [](const compounds& r, bool exact) {
                   expect_c(r.squared, C(-3, 4), exact);  // from the values on entry
                   expect_c(r.self_divided, C(1, 0), exact);
                   expect_c(r.plus_real, C(3, -0.0));
                   expect_c(r.minus_real, C(-1, -0.0));
                   expect_c(r.times_real, C(2, 4));
                   expect_c(r.over_real, C(0.5, 1));
                   expect_c(r.doubled, C(2, 4));
                   expect_c(r.cancelled, C(0, 0));
                   expect_c(r.minus_w, C(-2, 3));
                   expect_c(r.times_w, C(5, 5), exact);
                   EXPECT_TRUE(r.all_return_self);
               });
}

TEST(Cucomp128, CompoundAssignmentUsesEntryValues) { check_compound(); }

// ---- comparisons and predicates ---------------------------------------------

enum : int { eq = 1, ne = 2, lt = 4, gt = 8, le = 16, ge = 32 };

__host__ __device__ int compare_mask(const C& z, const C& w) {
    return (z == w ? eq : 0) | (z != w ? ne : 0) | (z < w ? lt : 0) | (z > w ? gt : 0) | (z <= w ? le : 0) |
           (z >= w ? ge : 0);
}

void check_comparisons() {
    struct row {
        C z, w;
        int want;
    };
    const row cases[] = {
        {C(1, 5), C(2, 0), ne | lt | le},  // the real part decides first
        {C(1, 5), C(1, 4), ne | gt | ge},
        {C(2, 0), C(2, 0), eq | le | ge},
        {C(0.0, 0), C(-0.0, 0), eq | le | ge},
        {C(1, 2), C(1, 3), ne | lt | le},
        {C(-inf, 5), C(inf, -5), ne | lt | le},
        {C(1, qnan), C(1, qnan), ne},  // NaN equals nothing
        {C(1, qnan), C(1, 0), ne},
        {C(qnan, 0), C(1, 0), ne},
        {C(1, 0), C(qnan, 0), ne},
        {C(qnan, 0), C(qnan, 0), ne},
        {C(2, qnan), C(1, 0), ne | gt | ge},  // the real part already decides
    };
    for (const row& r : cases) {
        SCOPED_TRACE(show(r.z) + " vs " + show(r.w));
        const C z = r.z, w = r.w;
        both_sides([=] __host__ __device__() { return compare_mask(z, w); },
                   [&](int got, bool) { EXPECT_EQ(got, r.want); });
    }
}

TEST(Cucomp128, ComparisonsExactAndLexicographic) { check_comparisons(); }

enum : int { is_nan = 1, is_inf = 2, is_real = 4, is_imag = 8, is_zero = 16 };

__host__ __device__ int predicate_mask(const C& z) {
    return (z.isnan() ? is_nan : 0) | (z.isinf() ? is_inf : 0) | (z.isreal() ? is_real : 0) |
           (z.isimag() ? is_imag : 0) | (z.iszero() ? is_zero : 0);
}

void check_predicates() {
    struct row {
        C z;
        int want;
    };
    const row cases[] = {
        {C(5, -0.0), is_real},
        {C(5, 1e-300), 0},
        {C(-0.0, 0), is_real | is_imag | is_zero},
        {C(qnan, inf), is_nan | is_inf},
        {C(inf, 0), is_inf | is_real},
        {C(-inf, -inf), is_inf},
        {C(0, 3), is_imag},
        {C(qnan, 0), is_nan | is_real},
        {C(0, qnan), is_nan | is_imag},
        {C(4.9e-324, 0), is_real},  // the smallest subnormal is not zero
        {C(1, 2), 0},
    };
    for (const row& r : cases) {
        SCOPED_TRACE(show(r.z));
        const C z = r.z;
        both_sides([=] __host__ __device__() { return predicate_mask(z); },
                   [&](int got, bool) { EXPECT_EQ(got, r.want); });
    }
}

TEST(Cucomp128, PredicatesExact) { check_predicates(); }

// ---- modulus, argument and the free accessors ----------------------------------

struct measured {
    double mag, abs, free_abs, arg, free_arg, real, imag;
    C conj, free_conj;
};

__host__ __device__ measured measure(const C& z) {
    return {z.mag(), z.abs(), abs(z), z.arg(), arg(z), real(z), imag(z), z.conj(), conj(z)};
}

void check_measures() {
    struct row {
        C z;
        double abs, arg;
    };
    const row cases[] = {
        {C(3, 4), 5, 0.9272952180016122},
        {C(1, 0), 1, 0},
        {C(0, 1), 1, halfpi},
        {C(-1, 0), 1, pi_rounded},
        {C(0, -1), 1, threehalfpi},
        {C(1, -0.0), 1, -0.0},              // atan2(-0, 1) is -0, not below zero
        {C(-1, -0.0), 1, 3.141592653589794},  // -pi + 2 pi lands above both pis
        {C(0, 0), 0, 0},
        {C(1e200, 0), inf, 0},        // no rescaling: the square overflows
        {C(1e-200, 1e-200), 0, 0},    // squares underflow: the zero guard
        {C(qnan, 1), qnan, 0},
        {C(inf, inf), inf, 0.7853981633974483},
    };
    for (const row& r : cases) {
        SCOPED_TRACE(show(r.z));
        const C z = r.z;
        both_sides([=] __host__ __device__() { return measure(z); },
                   [&](const measured& m, bool exact) {
                       const double tol = exact ? 0 : 1e-15;
                       EXPECT_TRUE(tol == 0 ? same_part(m.mag, r.abs) : near_part(m.mag, r.abs, tol));
                       EXPECT_TRUE(tol == 0 ? same_part(m.arg, r.arg) : near_part(m.arg, r.arg, tol));
                       EXPECT_TRUE(same_part(m.abs, m.mag));
                       EXPECT_TRUE(same_part(m.free_abs, m.mag));
                       EXPECT_TRUE(same_part(m.free_arg, m.arg));
                       EXPECT_TRUE(same_part(m.real, r.z.re));
                       EXPECT_TRUE(same_part(m.imag, r.z.im));
                       expect_c(m.conj, C(r.z.re, -r.z.im));
                       expect_c(m.free_conj, m.conj);
                   });
    }
}

TEST(Cucomp128, ModulusArgumentAccessors) { check_measures(); }

// ---- elementary functions --------------------------------------------------------


struct fn_case {
    fn f;
    C z, w;
    C want;
    double tol;  // 0: bit for bit on the host
};

void check_functions() {
    const C none;
    const double t = 1e-15;
    const fn_case cases[] = {
        {fn::exp, C(0, 0), none, C(1, 0), 0},
        {fn::exp, C(0, pi_rounded), none, C(-1, 1.2246467991473532e-16), 0},
        {fn::exp, C(inf, 0), none, C(inf, qnan), 0},  // inf * sin(0)
        {fn::exp, C(-inf, 0), none, C(0, 0), 0},
        {fn::exp, C(800, 0), none, C(inf, qnan), 0},
        {fn::log, C(1, 0), none, C(0, 0), 0},
        {fn::log, C(-1, 0), none, C(0, pi_rounded), 0},
        {fn::log, C(0, 1), none, C(0, halfpi), 0},
        {fn::log, C(0, -1), none, C(0, threehalfpi), 0},  // the angle is in [0, 2 pi]
        {fn::log, C(0, 0), none, C(-inf, 0), 0},
        {fn::log, C(1e-200, 1e-200), none, C(-inf, 0), 0},  // squares underflow, guard angle 0
        {fn::sin, C(0, 0), none, C(0, 0), 0},
        {fn::cos, C(0, 0), none, C(1, 0), 0},
        {fn::tan, C(0, 0), none, C(0, 0), 0},
        {fn::sin, C(0, 1), none, C(0, 1.1752011936438014), t},
        {fn::cos, C(0, 1), none, C(1.5430806348152437, 0), t},
        {fn::sinh, C(1, 0), none, C(1.1752011936438014, 0), t},
        {fn::cosh, C(1, 0), none, C(1.5430806348152437, 0), t},
        {fn::tanh, C(1, 0), none, C(0.7615941559557649, 0), t},
        {fn::cosh, C(800, 0), none, C(qnan, qnan), 0},  // (inf, NaN) + (0, -0), then / 2
        {fn::sin, C(inf, 0), none, C(qnan, qnan), 0},
        {fn::pow, C(2, 0), C(2, 0), C(4, 0), t},
        {fn::pow, C(-1, 0), C(0.5, 0), C(6.123233995736766e-17, 1), t},
        {fn::pow, C(0, 1), C(0, 1), C(0.20787957635076193, 0), t},
        {fn::pow, C(0, -1), C(0.5, 0), C(-0.7071067811865476, 0.7071067811865476), t},  // upper branch
        {fn::pow, C(0, 0), C(0, 0), C(0, 0), 0},
        {fn::pow, C(0, 0), C(2, 0), C(0, 0), 0},
        {fn::pow, C(qnan, 1), C(2, 0), C(0, 0), 0},  // the guard catches NaN parts
        {fn::pow, C(1e-200, 0), C(-1, 0), C(0, 0), 0},
        {fn::csgn, C(3, 4), none, C(0.6, 0.8), 0},
        {fn::csgn, C(-2, 0), none, C(-1, 0), 0},
        {fn::csgn, C(0, 0), none, C(0, 0), 0},
        {fn::csgn, C(qnan, 1), none, C(0, 0), 0},
        {fn::csgn, C(1e200, 0), none, C(0, 0), 0},  // |z| overflows: z / inf
    };
    for (const fn_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fn " << int(c.f) << " of " << show(c.z) << ", " << show(c.w));
        const fn f = c.f;
        const C z = c.z, w = c.w;
        both_sides([=] __host__ __device__() { return call(f, z, w); },
                   [&](const C& got, bool exact) { expect_c(got, c.want, exact, c.tol); });
    }
}

TEST(Cucomp128Functions, SpecialAndKnownValues) { check_functions(); }

TEST(Cucomp128Functions, PowTakesARealExponent) {
    expect_c(didevad::cmp::pow(C(-1, 0), 0.5), didevad::cmp::pow(C(-1, 0), C(0.5, 0)));
}

__host__ __device__ C round_trip(const C& z) { return didevad::cmp::exp(didevad::cmp::log(z)); }

void check_round_trip() {
    const C zs[] = {C(1, 0), C(-1, 0), C(0, -1), C(3, -4), C(-2.5, -0.5), C(1e-100, 1e100), C(1e150, -1e150)};
    for (const C& z0 : zs) {
        SCOPED_TRACE(show(z0));
        const C z = z0;
        both_sides([=] __host__ __device__() { return round_trip(z); },
                   [&](const C& got, bool) {
                       const double scale = z0.mag();
                       // log|z| carries an absolute error of about one ulp of itself,
                       // which exp turns into a relative one: up to ~350 ulp of 1 here.
                       EXPECT_NEAR(got.re, z0.re, 1e-13 * scale);
                       EXPECT_NEAR(got.im, z0.im, 1e-13 * scale);
                   });
    }
}

TEST(Cucomp128Functions, ExpUndoesLog) { check_round_trip(); }

// Agreement with std::complex<double> on ordinary upper half-plane inputs
// (same log branch): within 1e-14 per part, relative to max(1, |part|).
TEST(Cucomp128Functions, AgreeWithStdComplex) { tsupport::cplx::check_against_std<double>(1e-14); }

// ---- self-check -----------------------------------------------------------------

TEST(Cucomp128, SelfCheckPrintsTwelveLines) {
    EXPECT_EQ(tsupport::capture_stdout(didevad::cmp::test_cucomp128_1),
              "sizeof float=32\n"
              "sizeof double=64\n"
              "sizeof complex=128\n"
              "sizeof cucomp128=128\n"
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
