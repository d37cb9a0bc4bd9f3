#pragma once
// Shared helpers for benchmarks: timing, medians and the one result line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MicrosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// bench NAME: ratio=R goal<=G MET|MISSED (median ours X us, floor Y us, N runs)
inline void Report(const char* name, const std::vector<double>& ours,
                   const std::vector<double>& floor, double goal) {
    const double o = Median(ours), f = Median(floor);
    const double ratio = f > 0 ? o / f : 0;
    std::printf(
        "bench %s: ratio=%.2f goal<=%.2f %s (median ours %.1f us, floor %.1f us, %zu runs)\n", name,
        ratio, goal, ratio <= goal ? "MET" : "MISSED", o, f, ours.size());
    std::fflush(stdout);
}

}  // namespace bench
