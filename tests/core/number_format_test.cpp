/*
 * Checks how doubles become text at three levels: dtoa, which yields bare digits and a decimal
 * point position, dtoa_Format, which lays such digits out, and Number_ToShortestString, which goes
 * from value to finished text. Two helpers run the upper levels on local buffers, turn a null
 * result into "<null>" and check that the returned pointer is at the terminator. Many cases sit on
 * either side of a limit, in buffer size or in the choice between plain and exponent form.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "core/number_format.h"
#include "support/test_env.h"

namespace {

// The size passed on is only a claim about the buffer, so it must not exceed the 1024 bytes of
// out.
std::string ShortestText(double value, int digits = 0, int size = 256) {
    char out[1024];
    char* end = Number_ToShortestString(out, value, digits, size);
    if (!end) return "<null>";
    EXPECT_EQ(end, out + strlen(out));
    return out;
}

// The '#' fill exposes a write just past the claimed size. That size must stay below 80, or the
// check itself would read outside out.
std::string Layout(const char* digits, int decimalPoint, bool negative = false, int size = 64) {
    char out[80];
    memset(out, '#', sizeof out);
    char* end = dtoa_Format(out, digits, digits + strlen(digits), decimalPoint, negative, size);
    EXPECT_EQ(out[size], '#') << "wrote past the buffer";
    if (!end) return "<null>";
    EXPECT_EQ(end, out + strlen(out));
    return out;
}

}  // namespace

// Digits from Python's correctly rounded conversions, laid out by the engine's rules.
TEST(NumberFormat, MatchesReferenceTable) {
    std::ifstream in(Test_DataPath("number_text.txt"));
    int checked = 0;
    for (std::string line; std::getline(in, line);) {
        // A row holds the double's bits in hex, the digit count and the expected text. Using bits
        // gives the exact value without relying on another decimal parser.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string bits, expected;
        int digits = 0;
        fields >> bits >> digits >> expected;
        const double value = std::bit_cast<double>(uint64_t(std::stoull(bits, nullptr, 16)));
        EXPECT_EQ(ShortestText(value, digits, 1024), expected) << bits << " with " << digits << " digits";
        ++checked;
    }
    // A missing or cut file would otherwise pass with few or no rows compared.
    EXPECT_GE(checked, 400);
}

// NaN loses its sign, while negative zero keeps it.
TEST(NumberFormat, SpecialValues) {
    EXPECT_EQ(ShortestText(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(ShortestText(-std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(ShortestText(-INFINITY), "-Infinity");
    EXPECT_EQ(ShortestText(INFINITY), "Infinity");
    EXPECT_EQ(ShortestText(-0.0), "-0");
    EXPECT_EQ(ShortestText(0.0), "0");
}

TEST(NumberFormat, BufferSizeRules) {
    // These limits fit a minimum of 10 bytes plus the requested digits, whatever the text needs:
    // "1" is refused at 9, and three digits are refused at 12 but accepted at 13.
    EXPECT_EQ(ShortestText(1, 0, 9), "<null>");
    EXPECT_EQ(ShortestText(NAN, 0, 9), "<null>");
    EXPECT_EQ(ShortestText(-INFINITY, 0, 10), "-Infinity");
    EXPECT_EQ(ShortestText(2.0 / 3, 3, 12), "<null>");
    EXPECT_EQ(ShortestText(2.0 / 3, 3, 13), "0.667");
    // The whole text and its terminator must fit.
    EXPECT_EQ(ShortestText(1e20, 0, 21), "<null>");
    EXPECT_EQ(ShortestText(1e20, 0, 22), "100000000000000000000");
    EXPECT_EQ(ShortestText(-1e20, 0, 22), "<null>");
    EXPECT_EQ(ShortestText(-1e20, 0, 23), "-100000000000000000000");
}

// The digits stand for 0.digits times 10 to the power n, so the printed exponent is n - 1. The
// last check uses the smallest int for n, where n - 1 no longer fits in an int.
TEST(NumberFormat, LayoutOfDigits) {
    // With k digits, these rows switch to exponent form once n exceeds k + 20: "1" does so at 22,
    // but "15" is still written out at 22. For small values the switch falls between n = -5 and n
    // = -6.
    struct Case {
        const char* digits;
        int n;
        bool negative;
        const char* text;
    } cases[] = {
        {"1", 22, false, "1e+21"},
        {"1", 21, false, "100000000000000000000"},
        {"15", 22, false, "1500000000000000000000"},
        {"12", 23, false, "1.2e+22"},
        {"15", 301, false, "1.5e+300"},
        {"1", -6, false, "1e-7"},
        {"15", -6, true, "-1.5e-7"},
        {"1", -5, false, "0.000001"},
        {"5", 0, false, "0.5"},
        {"123", 1, true, "-1.23"},
        {"12", 2, false, "12"},
        {"1", 3, false, "100"},
        {"5", -323, false, "5e-324"},
        {"1", 1, false, "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Layout(c.digits, c.n, c.negative), c.text) << c.digits << " n=" << c.n;

    // Fewer than k + 6 bytes gives nothing even when the text would fit.
    EXPECT_EQ(Layout("5", 1, false, 6), "<null>");
    // One digit needs at least 7 bytes here, though "5" and its terminator take 2. For longer text
    // the real length decides: 21 characters need 22 bytes.
    EXPECT_EQ(Layout("5", 1, false, 7), "5");
    EXPECT_EQ(Layout("1", 21, false, 21), "<null>");
    EXPECT_EQ(Layout("1", 21, false, 22), "100000000000000000000");
    EXPECT_EQ(Layout("15", -6, true, 8), "-1.5e-7");
    EXPECT_EQ(Layout("15", -6, true, 7), "<null>");
    // Positions far outside a double's range still give an exponent.
    EXPECT_EQ(Layout("1", std::numeric_limits<int>::min(), false), "1e-2147483649");
}

TEST(NumberFormat, DtoaDigitsAndDecimalPoint) {
    int n = 0;
    char* end = nullptr;
    // The low word comes first, so bit 20 of the second word is bit 52 of the whole.
    const uint32_t oneBits[2] = {0, 1u << 20};  // 2^52 x 2^-52 = 1
    int kind = DTOA_NORMAL;
    char* digits = dtoa(&g_DoubleFormat, -52, oneBits, &kind, 0, 0, &n, &end);
    EXPECT_STREQ(digits, "1");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(end, digits + 1);

    // The value is 2^-1074, about 4.94e-324, which rounds to the digit 5 with n = -323, that is
    // 0.5e-323. The negative flag puts no sign in the digits, so the sign is left to the caller.
    const uint32_t subnormal[2] = {1, 0};
    kind = DTOA_DENORMAL | DTOA_NEGATIVE;
    EXPECT_STREQ(dtoa(&g_DoubleFormat, -1074, subnormal, &kind, 2, 0, &n, &end), "5");  // at least one digit
    EXPECT_EQ(n, -323);

    // For infinity, NaN and zero the kind decides the result, even though the bits passed still
    // describe 1.
    kind = DTOA_INFINITE;
    EXPECT_STREQ(dtoa(&g_DoubleFormat, 0, oneBits, &kind, 0, 0, &n, &end), "Infinity");
    EXPECT_EQ(n, DTOA_NO_DECIMAL_POINT);
    kind = DTOA_NAN;
    EXPECT_STREQ(dtoa(&g_DoubleFormat, 0, oneBits, &kind, 0, 0, &n, &end), "NaN");
    EXPECT_EQ(n, DTOA_NO_DECIMAL_POINT);
    kind = DTOA_ZERO;
    EXPECT_STREQ(dtoa(&g_DoubleFormat, 0, oneBits, &kind, 0, 0, &n, &end), "0");
    EXPECT_EQ(n, 1);

    // A 24-bit format gets null instead of digits.
    const FloatFormat single = {24, -149, 104, FLOAT_ROUND_NEAREST, false};
    kind = DTOA_NORMAL;
    EXPECT_EQ(dtoa(&single, 0, oneBits, &kind, 0, 0, &n, &end), nullptr);
}
