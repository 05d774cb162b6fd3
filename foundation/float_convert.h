// The one conversion of a float that came from a file (or was computed from
// one) to an integer: a plain cast of a value out of the target's range, or
// of a NaN, is undefined. Here NaN gives 0 and values past either end give
// that end; a value in range truncates toward zero like a cast. Pure; any
// thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Vorn {

template <class Int, class Float>
constexpr Int SaturatingCast(Float v) {
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    // The ends as floats: the low end is a power of two (or 0) and exact;
    // the high end is one past the largest value, also a power of two, so
    // that the comparison is exact whatever the float's precision.
    constexpr Float low = static_cast<Float>(std::numeric_limits<Int>::min());
    constexpr Float highExclusive = static_cast<Float>(std::numeric_limits<Int>::max() / 2 + 1) * Float(2);
    if (!(v == v)) return 0;
    if (v >= highExclusive) return std::numeric_limits<Int>::max();
    if (v <= low) return std::numeric_limits<Int>::min();
    return static_cast<Int>(v);
}

}  // namespace Vorn
