// The numeric comparison rules of the native DoCmp, shared with the array
// built-ins: two numbers are equal when their difference lies within the
// comparison epsilon.
#pragma once

#include <cstdint>

// The comparison epsilon: 1e-05 at start; math_set_epsilon sets it.
extern double g_MathEpsilon;

// The test of comparison kind 1-6 (<, <=, ==, !=, >=, >) on a difference f
// with epsilon e; a NaN difference fails every test.
bool VM_TestDifference(uint32_t kind, double f, double e);
// left - right for two reals: two infinities of the same sign differ by 0,
// two NaNs by 2e, a single NaN leaves the difference NaN.
double VM_RealDifference(double left, double right, double e);
