// Shortest round-trip text of a number, in three layers: Number_ToShortestString
// (special values, sign, choice of mode), dtoa (decimal digits and the position
// of the decimal point) and dtoa_Format (plain or exponent layout).
#pragma once

#include <cstdint>

// Description of the binary floating-point format handed to dtoa.
struct FloatFormat {
    int significantBits;
    int minExponent;  // binary exponent of the lowest significand bit of the smallest subnormal
    int maxExponent;  // binary exponent of the lowest significand bit of the largest finite value
    int rounding;     // FLOAT_ROUND_NEAREST
    bool suddenUnderflow;
};
constexpr int FLOAT_ROUND_NEAREST = 1;

// IEEE 754 double: 53 bits, -1074..971, rounding to nearest, gradual underflow.
extern const FloatFormat g_DoubleFormat;

// Kinds of value given to dtoa; DTOA_NEGATIVE may be or-ed in and does not
// change the digits.
enum DtoaKind : int {
    DTOA_ZERO = 0,
    DTOA_NORMAL = 1,
    DTOA_DENORMAL = 2,
    DTOA_INFINITE = 3,
    DTOA_NAN = 4,
    DTOA_KIND_MASK = 7,
    DTOA_NEGATIVE = 8,
};
// Decimal-point position given with "Infinity" and "NaN".
constexpr int DTOA_NO_DECIMAL_POINT = -32768;

// Decimal digits d1..dk (no leading or trailing zeros) of significand x
// 2^exponent, where the significand is bits[0] | bits[1] << 32, and the
// decimal-point position n such that the value is 0.d1..dk x 10^n. Mode 2
// gives at most `digits` significant digits (at least 1), correctly rounded to
// nearest; every other mode gives the shortest digits that read back as the
// same double, the one nearest the exact value among equally short ones. Zero
// gives "0" with n = 1, infinity "Infinity" and NaN "NaN". Only the double
// format is supported (null otherwise). The digits live in a per-thread buffer
// that the next call reuses; `end` receives the address of their terminating NUL.
char* dtoa(const FloatFormat* format, int exponent, const uint32_t* bits, int* kind, int mode, int digits,
           int* decimalPoint, char** end);

// Lays out the digits [digits, end) with decimal-point position n: exponent
// form (d1.d2..dke+X / e-X) when n < -5 or n > k + 20, else plain. Returns the
// address of the terminating NUL, or null when `size` is below k + 6 or the
// text with its NUL does not fit.
char* dtoa_Format(char* out, const char* digits, const char* end, int decimalPoint, bool negative, int size);

// Writes the text of `value` into `out` (`size` bytes) and returns the address
// of its terminating NUL, or null when the buffer is too small (below
// max(digits, 0) + 10 bytes, or too short for the text). digits <= 0 asks for
// the shortest round-trip text, digits > 0 for that many significant digits.
char* Number_ToShortestString(char* out, double value, int digits, int size);
