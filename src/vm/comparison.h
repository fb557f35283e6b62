// The numeric comparison rules of the native DoCmp, shared with the array
// built-ins: two numbers are equal when their difference lies within the
// comparison epsilon.
#pragma once

#include <cmath>
#include <cstdint>

// The comparison epsilon: 1e-05 at start; math_set_epsilon sets it.
extern double g_MathEpsilon;

// The test of comparison kind 1-6 (<, <=, ==, !=, >=, >) on a difference f
// with epsilon e; a NaN difference fails every test.
inline bool VM_TestDifference(uint32_t kind, double f, double e) {
    switch (kind) {
        case 1: return f < -e;
        case 2: return f <= e;
        case 3: return -e <= f && f <= e;
        case 4: return f < -e || f > e;
        case 5: return f >= -e;
        case 6: return f > e;
        default: return false;
    }
}

// left - right for two reals: two infinities of the same sign differ by 0,
// two NaNs by 2e, a single NaN leaves the difference NaN.
inline double VM_RealDifference(double l, double r, double e) {
    double f = l - r;
    if (!std::isnan(f)) return f;
    if (std::isinf(l) && std::isinf(r)) return 0;
    if (std::isnan(l) && std::isnan(r)) return 2 * e;
    return f;
}
