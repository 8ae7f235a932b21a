// The value types beside the libraries a CUDA programmer would otherwise
// pick: GLM and Eigen for the small matrices, std::complex for the complex
// functions. Every case runs the same loop over the same varied inputs
// (read from memory, so nothing folds to a constant) and stores its results;
// the table at the end gives each operation's median time per call and its
// ratio to the fastest peer.
//
//   values_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//
// Interleaving and medians matter on a shared machine: a case and its peers
// are measured in the same run, under the same load.
#include <benchmark/benchmark.h>

#include "bench_ratio.hpp"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/euler_angles.hpp>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vudevide3/cuvec2f.hpp"
#include "vudevide3/cuvec3f.hpp"
#include "vudevide3/cuvec4f.hpp"
#include "vudevide3/kelcu_comp128.hpp"
#include "vudevide3/kelcu_comp64.hpp"

namespace {

using didevad::cumat2f;
using didevad::cumat3f;
using didevad::cumat4f;
using didevad::cuvec3f;
using didevad::cmp::cucomp128;
using didevad::cmp::cucomp64;

constexpr int batch = 1024;

// ---- inputs: the same numbers for every implementation ----

struct lcg {
    std::uint32_t s;
    // Uniform in [lo, hi).
    double next(double lo, double hi) {
        s = s * 1664525u + 1013904223u;
        return lo + (hi - lo) * double(s >> 8) / double(1u << 24);
    }
};

std::vector<double> uniform(std::size_t count, double lo, double hi, std::uint32_t seed) {
    lcg g{seed};
    std::vector<double> v(count);
    for (double& x : v) x = g.next(lo, hi);
    return v;
}

// Column-major n x n float matrices with entries in [-1, 1) and `diagonal`
// added on the diagonal: well conditioned, so every inverse takes the
// invertible path.
std::vector<float> matrices(int n, float diagonal, std::uint32_t seed) {
    const std::size_t per = std::size_t(n) * std::size_t(n);
    const std::vector<double> u = uniform(batch * per, -1.0, 1.0, seed);
    std::vector<float> v(u.begin(), u.end());
    for (std::size_t b = 0; b < batch; ++b)
        for (int k = 0; k < n; ++k) v[b * per + std::size_t(k) * (n + 1)] += diagonal;
    return v;
}

// Converts the shared inputs into one library's type, element k from make(k).
template <class T, class F>
std::vector<T> each(F make) {
    std::vector<T> v;
    v.reserve(batch);
    for (int k = 0; k < batch; ++k) v.push_back(make(k));
    return v;
}

// The one timed loop of every case: out[k] = f(k) over the batch.
template <class Out, class F>
void run(benchmark::State& st, F f) {
    std::vector<Out> out(batch);
    for (auto _ : st) {
        for (int k = 0; k < batch; ++k) out[std::size_t(k)] = f(k);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// ---- the operations ----

struct operation {
    std::string name;
    double target;  // largest acceptable ratio to the fastest peer
};

const std::vector<operation> operations = {
    {"mat4_product", 1.5},  {"mat4_inverse", 2.0}, {"mat3_inverse", 1.5}, {"rot3_axisangle", 1.5},
    {"rot2_angle", 1.5},    {"comp128_exp", 1.5},  {"comp128_log", 1.5},  {"comp64_exp", 1.5},
    {"comp64_log", 1.5},
};

const char* const ours = "vudevide3";

// Matrices: column-major floats, which all three libraries store alike.
const std::vector<float> m4a = matrices(4, 0.0f, 1), m4b = matrices(4, 0.0f, 2);
const std::vector<float> m4 = matrices(4, 4.0f, 3), m3 = matrices(3, 3.0f, 4);
// Rotations: axes of varied length and direction (never zero), angles in
// [-pi, pi).
const std::vector<double> axes = uniform(3 * batch, -1.0, 1.0, 5), angles = uniform(batch, -3.14159, 3.14159, 6);
// Complex operands: exp over a strip with no overflow, log over all four
// quadrants.
const std::vector<double> exp_parts = uniform(2 * batch, -10.0, 10.0, 7), log_parts = uniform(2 * batch, -100.0, 100.0, 8);

float axis(int k, int c) { return float(axes[std::size_t(3 * k + c)]); }
float angle(int k) { return float(angles[std::size_t(k)]); }

void mat4_product(std::map<std::string, std::function<void(benchmark::State&)>>& c) {
    c[ours] = [](benchmark::State& st) {
        const auto a = each<cumat4f>([](int k) { return cumat4f(&m4a[16 * k]); });
        const auto b = each<cumat4f>([](int k) { return cumat4f(&m4b[16 * k]); });
        run<cumat4f>(st, [&](int k) { return a[k] * b[k]; });
    };
    c["GLM"] = [](benchmark::State& st) {
        const auto a = each<glm::mat4>([](int k) { return glm::make_mat4(&m4a[16 * k]); });
        const auto b = each<glm::mat4>([](int k) { return glm::make_mat4(&m4b[16 * k]); });
        run<glm::mat4>(st, [&](int k) { return a[k] * b[k]; });
    };
    c["Eigen"] = [](benchmark::State& st) {
        const auto a = each<Eigen::Matrix4f>([](int k) { return Eigen::Matrix4f(Eigen::Map<const Eigen::Matrix4f>(&m4a[16 * k])); });
        const auto b = each<Eigen::Matrix4f>([](int k) { return Eigen::Matrix4f(Eigen::Map<const Eigen::Matrix4f>(&m4b[16 * k])); });
        run<Eigen::Matrix4f>(st, [&](int k) { return Eigen::Matrix4f(a[k].lazyProduct(b[k])); });
    };
}

void mat4_inverse(std::map<std::string, std::function<void(benchmark::State&)>>& c) {
    c[ours] = [](benchmark::State& st) {
        const auto a = each<cumat4f>([](int k) { return cumat4f(&m4[16 * k]); });
        run<cumat4f>(st, [&](int k) {
            cumat4f m = a[k];  // inverse() is a non-const member
            return m.inverse();
        });
    };
    c["GLM"] = [](benchmark::State& st) {
        const auto a = each<glm::mat4>([](int k) { return glm::make_mat4(&m4[16 * k]); });
        run<glm::mat4>(st, [&](int k) { return glm::inverse(a[k]); });
    };
    c["Eigen"] = [](benchmark::State& st) {
        const auto a = each<Eigen::Matrix4f>([](int k) { return Eigen::Matrix4f(Eigen::Map<const Eigen::Matrix4f>(&m4[16 * k])); });
        run<Eigen::Matrix4f>(st, [&](int k) { return Eigen::Matrix4f(a[k].inverse()); });
    };
}

void mat3_inverse(std::map<std::string, std::function<void(benchmark::State&)>>& c) {
    c[ours] = [](benchmark::State& st) {
        const auto a = each<cumat3f>([](int k) { return cumat3f(&m3[9 * k]); });
        run<cumat3f>(st, [&](int k) {
            cumat3f m = a[k];
            return m.inverse();
        });
    };
    c["GLM"] = [](benchmark::State& st) {
        const auto a = each<glm::mat3>([](int k) { return glm::make_mat3(&m3[9 * k]); });
        run<glm::mat3>(st, [&](int k) { return glm::inverse(a[k]); });
    };
    c["Eigen"] = [](benchmark::State& st) {
        const auto a = each<Eigen::Matrix3f>([](int k) { return Eigen::Matrix3f(Eigen::Map<const Eigen::Matrix3f>(&m3[9 * k])); });
        run<Eigen::Matrix3f>(st, [&](int k) { return Eigen::Matrix3f(a[k].inverse()); });
    };
}

// Each library's own axis-angle rotation from an axis of any length.
void rot3_axisangle(std::map<std::string, std::function<void(benchmark::State&)>>& c) {
    c[ours] = [](benchmark::State& st) {
        const auto v = each<cuvec3f>([](int k) { return cuvec3f(axis(k, 0), axis(k, 1), axis(k, 2)); });
        const auto t = each<float>(angle);
        run<cumat3f>(st, [&](int k) { return didevad::rotmat_from_axisangle(v[k], t[k]); });
    };
    c["GLM"] = [](benchmark::State& st) {
        const auto v = each<glm::vec3>([](int k) { return glm::vec3(axis(k, 0), axis(k, 1), axis(k, 2)); });
        const auto t = each<float>(angle);
        run<glm::mat3>(st, [&](int k) { return glm::mat3(glm::rotate(glm::mat4(1.0f), t[k], v[k])); });
    };
    c["Eigen"] = [](benchmark::State& st) {
        const auto v = each<Eigen::Vector3f>([](int k) { return Eigen::Vector3f(axis(k, 0), axis(k, 1), axis(k, 2)); });
        const auto t = each<float>(angle);
        run<Eigen::Matrix3f>(st, [&](int k) { return Eigen::AngleAxisf(t[k], v[k].normalized()).toRotationMatrix(); });
    };
}

void rot2_angle(std::map<std::string, std::function<void(benchmark::State&)>>& c) {
    c[ours] = [](benchmark::State& st) {
        const auto t = each<float>(angle);
        run<cumat2f>(st, [&](int k) { return didevad::cumat2f_rot_from_angle(t[k]); });
    };
    c["GLM"] = [](benchmark::State& st) {
        const auto t = each<float>(angle);
        run<glm::mat2>(st, [&](int k) { return glm::orientate2(t[k]); });
    };
    c["Eigen"] = [](benchmark::State& st) {
        const auto t = each<float>(angle);
        run<Eigen::Matrix2f>(st, [&](int k) { return Eigen::Rotation2Df(t[k]).toRotationMatrix(); });
    };
}

// Complex exp and log against std::complex of the same precision.
template <class T, class Ours>
void complex_cases(std::map<std::string, std::function<void(benchmark::State&)>>& exp_cases,
                   std::map<std::string, std::function<void(benchmark::State&)>>& log_cases) {
    using S = std::complex<T>;
    const auto part = [](const std::vector<double>& p, int k, int c) { return T(p[std::size_t(2 * k + c)]); };
    exp_cases[ours] = [part](benchmark::State& st) {
        const auto z = each<Ours>([&](int k) { return Ours(part(exp_parts, k, 0), part(exp_parts, k, 1)); });
        run<Ours>(st, [&](int k) { return didevad::cmp::exp(z[k]); });
    };
    exp_cases["std"] = [part](benchmark::State& st) {
        const auto z = each<S>([&](int k) { return S(part(exp_parts, k, 0), part(exp_parts, k, 1)); });
        run<S>(st, [&](int k) { return std::exp(z[k]); });
    };
    log_cases[ours] = [part](benchmark::State& st) {
        const auto z = each<Ours>([&](int k) { return Ours(part(log_parts, k, 0), part(log_parts, k, 1)); });
        run<Ours>(st, [&](int k) { return didevad::cmp::log(z[k]); });
    };
    log_cases["std"] = [part](benchmark::State& st) {
        const auto z = each<S>([&](int k) { return S(part(log_parts, k, 0), part(log_parts, k, 1)); });
        run<S>(st, [&](int k) { return std::log(z[k]); });
    };
}

// ---- the table: medians per call over the repetitions ----

class table_reporter : public benchmark::ConsoleReporter {
   public:
    std::map<std::string, std::vector<double>> ns_per_call;  // by "operation/implementation"

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                ns_per_call[r.run_name.function_name].push_back(r.GetAdjustedRealTime() * bench::to_ns(r.time_unit) / batch);
        ConsoleReporter::ReportRuns(runs);
    }

    // The median over the repetitions, or a negative value when not run.
    double median(const std::string& name) const {
        const auto it = ns_per_call.find(name);
        if (it == ns_per_call.end() || it->second.empty()) return -1.0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }

};

void print_table(const table_reporter& rep) {
    std::printf("\nmedian ns per call, ratio = %s / fastest peer\n", ours);
    std::printf("  %-16s %10s %10s %10s %10s %8s %7s\n", "operation", ours, "GLM", "Eigen", "std", "ratio", "target");
    for (const operation& op : operations) {
        const double t = rep.median(op.name + "/" + ours);
        if (t < 0) continue;
        double best = -1.0;
        std::printf("  %-16s %10.2f", op.name.c_str(), t);
        for (const char* peer : {"GLM", "Eigen", "std"}) {
            const double p = rep.median(op.name + "/" + peer);
            if (p < 0) {
                std::printf(" %10s", "-");
                continue;
            }
            std::printf(" %10.2f", p);
            if (best < 0 || p < best) best = p;
        }
        if (best > 0)
            std::printf(" %8.2f %7.1f%s\n", t / best, op.target, t / best <= op.target ? "" : "  (above target)");
        else
            std::printf(" %8s %7.1f\n", "-", op.target);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::map<std::string, std::function<void(benchmark::State&)>>> cases;
    mat4_product(cases["mat4_product"]);
    mat4_inverse(cases["mat4_inverse"]);
    mat3_inverse(cases["mat3_inverse"]);
    rot3_axisangle(cases["rot3_axisangle"]);
    rot2_angle(cases["rot2_angle"]);
    complex_cases<double, cucomp128>(cases["comp128_exp"], cases["comp128_log"]);
    complex_cases<float, cucomp64>(cases["comp64_exp"], cases["comp64_log"]);

    for (const operation& op : operations)
        for (const auto& [impl, body] : cases[op.name]) benchmark::RegisterBenchmark((op.name + "/" + impl).c_str(), body);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    table_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    print_table(rep);
    benchmark::Shutdown();
    return 0;
}
