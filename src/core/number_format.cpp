// Shortest round-trip and fixed-precision number text.
//
// The digits come from std::to_chars in scientific form: without a precision
// it gives the shortest digits that read back as the same double (nearest to
// the exact value among equally short ones), with one it rounds correctly to
// nearest. Both are what a correctly rounded binary-to-decimal conversion
// gives, so the layout below sees the same digits and decimal-point position.
#include "core/number_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

const FloatFormat g_DoubleFormat = {53, -1074, 971, FLOAT_ROUND_NEAREST, false};

namespace {

// A double has at most 767 significant decimal digits; asking for more only adds zeros.
constexpr int kMaxDigits = 800;

// Room for "d." + kMaxDigits - 1 digits + "e-324" and the NUL.
thread_local char t_digits[kMaxDigits + 16];

char* SetDigits(const char* text, int decimalPoint, int* decimalPointOut, char** end) {
    size_t length = strlen(text);
    memcpy(t_digits, text, length + 1);
    *decimalPointOut = decimalPoint;
    if (end) *end = t_digits + length;
    return t_digits;
}

char* CopyText(char* out, const char* text) {
    size_t length = strlen(text);
    memcpy(out, text, length + 1);
    return out + length;
}

int DecimalWidth(int64_t value) {
    int width = 1;
    for (; value >= 10; value /= 10) ++width;
    return width;
}

}  // namespace

char* dtoa(const FloatFormat* format, int exponent, const uint32_t* bits, int* kind, int mode, int digits,
           int* decimalPoint, char** end) {
    if (!format || format->significantBits != 53 || !bits || !kind || !decimalPoint) return nullptr;
    switch (*kind & DTOA_KIND_MASK) {
        case DTOA_NORMAL:
        case DTOA_DENORMAL: break;
        case DTOA_INFINITE: return SetDigits("Infinity", DTOA_NO_DECIMAL_POINT, decimalPoint, end);
        case DTOA_NAN: return SetDigits("NaN", DTOA_NO_DECIMAL_POINT, decimalPoint, end);
        default: return SetDigits("0", 1, decimalPoint, end);
    }
    const uint64_t significand = (uint64_t(bits[1]) << 32 | bits[0]) & ((uint64_t(1) << 53) - 1);
    const double value = std::ldexp(double(significand), exponent);
    if (value == 0) return SetDigits("0", 1, decimalPoint, end);
    if (!std::isfinite(value)) return SetDigits("Infinity", DTOA_NO_DECIMAL_POINT, decimalPoint, end);

    char* const first = t_digits;
    char* const last = t_digits + sizeof t_digits - 1;
    std::to_chars_result r =
        mode == 2 ? std::to_chars(first, last, value, std::chars_format::scientific, std::clamp(digits, 1, kMaxDigits) - 1)
                  : std::to_chars(first, last, value, std::chars_format::scientific);
    // r.ptr cannot fail to fit: the buffer holds the longest form.
    char* e = std::find(first, r.ptr, 'e');
    int power = 0;
    std::from_chars(e + 2, r.ptr, power);
    if (e[1] == '-') power = -power;

    // "d.ddd" -> "dddd", then drop trailing zeros (the first digit is never 0).
    char* out = first + 1;
    for (const char* p = first + 2; p < e; ++p) *out++ = *p;
    while (out > first + 1 && out[-1] == '0') --out;
    *out = 0;
    *decimalPoint = power + 1;
    if (end) *end = out;
    return first;
}

char* dtoa_Format(char* out, const char* digits, const char* end, int decimalPoint, bool negative, int size) {
    if (!out || !digits || !end || end <= digits) return nullptr;
    const int64_t k = end - digits;
    const int64_t n = decimalPoint;
    if (size < k + 6) return nullptr;

    const bool exponentForm = n < -5 || n > k + 20;
    const int64_t power = n <= 0 ? 1 - n : n - 1;
    int64_t length = negative;
    if (exponentForm)
        length += 1 + (k > 1 ? k : 0) + 2 + DecimalWidth(power);
    else if (n <= 0)
        length += 2 - n + k;
    else
        length += std::max(k, n) + (k > n ? 1 : 0);
    if (length + 1 > size) return nullptr;

    char* o = out;
    if (negative) *o++ = '-';
    if (exponentForm) {
        *o++ = digits[0];
        if (k > 1) {
            *o++ = '.';
            o = std::copy(digits + 1, end, o);
        }
        *o++ = 'e';
        *o++ = n <= 0 ? '-' : '+';
        o = std::to_chars(o, out + size, power).ptr;
    } else if (n <= 0) {
        *o++ = '0';
        *o++ = '.';
        o = std::fill_n(o, -n, '0');
        o = std::copy(digits, end, o);
    } else if (k > n) {
        o = std::copy(digits, digits + n, o);
        *o++ = '.';
        o = std::copy(digits + n, end, o);
    } else {
        o = std::copy(digits, end, o);
        o = std::fill_n(o, n - k, '0');
    }
    *o = 0;
    return o;
}

char* Number_ToShortestString(char* out, double value, int digits, int size) {
    if (!out || size < int64_t(std::max(digits, 0)) + 10) return nullptr;
    const uint64_t raw = std::bit_cast<uint64_t>(value);
    const bool negative = raw >> 63;
    const int biased = int(raw >> 52) & 0x7FF;
    uint64_t fraction = raw & ((uint64_t(1) << 52) - 1);

    if (biased == 0x7FF) return CopyText(out, fraction ? "NaN" : negative ? "-Infinity" : "Infinity");
    if (biased == 0 && fraction == 0) return CopyText(out, negative ? "-0" : "0");

    int exponent = -1074;
    if (biased != 0) {
        fraction |= uint64_t(1) << 52;
        exponent = biased - 1075;
    }
    const uint32_t bits[2] = {uint32_t(fraction), uint32_t(fraction >> 32)};
    int kind = DTOA_NORMAL | (negative ? DTOA_NEGATIVE : 0);
    int decimalPoint = 0;
    char* end = nullptr;
    const bool fixed = digits > 0;
    char* text = dtoa(&g_DoubleFormat, exponent, bits, &kind, fixed ? 2 : 0, fixed ? digits : 0, &decimalPoint, &end);
    return dtoa_Format(out, text, end, decimalPoint, negative, size);
}
