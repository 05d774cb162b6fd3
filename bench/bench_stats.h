// Small statistics the side-by-side benchmarks share: they time their passes
// themselves (alternating the measured and the plain way) and report medians,
// which hold up better than means on a shared, busy machine.
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace bench {

// The middle value (the upper one of an even count); 0 for no values.
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs `pass` once and returns its wall time in nanoseconds.
template <class F>
double Time(F&& pass) {
    const auto start = std::chrono::steady_clock::now();
    std::forward<F>(pass)();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
