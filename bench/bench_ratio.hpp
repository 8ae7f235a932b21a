// Runs the registered benchmarks and then prints, for each (case, baseline)
// pair, the case's real time over the baseline's, so every figure comes with
// its reference from the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>
#if defined(VUDEVIDE3_BACKEND_HOST)
#include <hostrt/extension.hpp>
#endif

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The team hostrt gives a large launch at this moment (the cores other
// processes leave free); OpenMP baselines run on it too where a shared
// machine would make a full team wait for workers without a core.
inline int launch_team() {
#if defined(VUDEVIDE3_BACKEND_HOST)
    return hostrt::team_size();
#else
    return omp_get_max_threads();
#endif
}

// Nanoseconds in one unit of a benchmark's time.
inline double to_ns(benchmark::TimeUnit u) {
    switch (u) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1.0;
    }
}

class ratio_reporter : public benchmark::ConsoleReporter {
   public:
    std::map<std::string, double> ns;  // by case name, without the "/real_time" suffix

    // Keeps one time per case: the median when repetitions are asked for,
    // else the single run's.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type != Run::RT_Iteration && !median) continue;
            std::string name = r.run_name.str();
            strip(name, "/real_time");
            if (median || !ns.count(name) || !medians.count(name)) ns[name] = r.GetAdjustedRealTime() * to_ns(r.time_unit);
            if (median) medians.insert(name);
        }
        ConsoleReporter::ReportRuns(runs);
    }

   private:
    std::set<std::string> medians;

    static void strip(std::string& name, const std::string& suffix) {
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
    }
};

using pair_list = std::vector<std::pair<std::string, std::string>>;

// `more`, when given, prints further figures from the cases' times after the
// ratios.
using time_table = std::map<std::string, double>;
inline int run_with_ratios(int argc, char** argv, const pair_list& pairs,
                           const std::function<void(const time_table&)>& more = {}) {
    // OpenMP baselines are the plain loops users write: the default, full
    // team. (Sized from the load average, they would shrink under the
    // benchmark's own earlier work and flatter every ratio.)
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nratio (case time / baseline time):\n");
    for (const auto& [c, b] : pairs) {
        const auto ic = rep.ns.find(c), ib = rep.ns.find(b);
        if (ic == rep.ns.end() || ib == rep.ns.end() || ib->second <= 0) continue;
        std::printf("  %-40s / %-28s = %7.2f\n", c.c_str(), b.c_str(), ic->second / ib->second);
    }
    if (more) more(rep.ns);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
