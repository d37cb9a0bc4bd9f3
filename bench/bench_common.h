#pragma once
// Shared helpers for benchmarks: timing, medians, the one result line and a
// time-bounded raw transfer for the floors of pipe exchanges.
//
// The floors time the raw platform calls an operation must make, so they open,
// release and close handles by hand in plain loops; the library's code never
// does (it holds every resource in an owner from src/platform/).
#include "platform/win.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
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

struct PairTimes {
    double ours, floor;
};

// Times one run of both sides, alternating which goes first so that neither
// side always finds the caches warm.
template <class Ours, class Floor>
PairTimes TimeAlternating(int run, Ours&& runOurs, Floor&& runFloor) {
    PairTimes t;
    if (run % 2) {
        t.ours = runOurs();
        t.floor = runFloor();
    } else {
        t.floor = runFloor();
        t.ours = runOurs();
    }
    return t;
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

// The growth exponent k of a cost between two sizes (cost ~ size^k).
inline double GrowthExponent(double smallCost, double largeCost, double sizeRatio) {
    return smallCost > 0 && largeCost > 0 ? std::log(largeCost / smallCost) / std::log(sizeRatio)
                                          : 0;
}

// bench NAME: k=K goal<=G MET|MISSED (DETAIL); a negative goal: reported only.
inline void ReportScaling(const char* name, double k, double goal, const std::string& detail) {
    if (goal < 0)
        std::printf("bench %s: k=%.2f reported only (%s)\n", name, k, detail.c_str());
    else
        std::printf("bench %s: k=%.2f goal<=%.2f %s (%s)\n", name, k, goal,
                    k <= goal ? "MET" : "MISSED", detail.c_str());
    std::fflush(stdout);
}

// One time-bounded transfer with raw calls on an overlapped handle: start it,
// wait when it pends, collect the result.
inline bool Bounded(HANDLE h, HANDLE event, bool write, void* p, DWORD n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        const BOOL ok =
            write ? ::WriteFile(h, b, n, nullptr, &ov) : ::ReadFile(h, b, n, nullptr, &ov);
        if (!ok) {
            if (::GetLastError() != ERROR_IO_PENDING) return false;
            if (::WaitForSingleObject(event, 5000) != WAIT_OBJECT_0) return false;
        }
        DWORD moved = 0;
        if (!::GetOverlappedResult(h, &ov, &moved, FALSE) || moved == 0) return false;
        b += moved;
        n -= moved;
    }
    return true;
}

}  // namespace bench
