/*
 * Checks the small helpers for rounding, paths, environment variables and CSV rows, then the
 * packing, HSV conversion and blending of colours. Most tests loop over a table of inputs and
 * expected results. Texts that come from the memory manager pass through one helper, which copies
 * them into a std::string and frees them, so a comparison leaks nothing. Colours are compared as
 * 24-bit values; where HSV floats are involved, each channel may differ by 1.
 */
#include "core/support_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/colours.h"
#include "core/memory_manager.h"
#include "support/colour_reference.h"
#include "support/test_env.h"

namespace {

// Takes a manager-allocated text and frees it.
std::string SupportUtilsTake(char* text) {
    // A null result becomes "<null>", because a std::string must not be built from a null pointer
    // and the marker keeps null distinct from an empty text.
    std::string copy = text ? text : "<null>";
    MemoryManager::Free(text);
    return copy;
}

TEST(SupportUtils, NextPowerOfTwo) {
    // Powers of two stay as they are. Above 0x80000000 the next power would be 2^32, which does
    // not fit in 32 bits, so the result is 0.
    const struct {
        uint32_t n, expected;
    } cases[] = {{0, 0},          {1, 1},          {2, 2},           {3, 4},          {5, 8},
                 {8, 8},          {1024, 1024},    {1025, 2048},     {0x80000000u, 0x80000000u},
                 {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) EXPECT_EQ(Math_NextPowerOfTwo(c.n), c.expected) << c.n;
}

TEST(SupportUtils, DirectoryOfPath) {
    // extra lengthens or shortens the directory part. In "a/b/c.txt" the last separator is at
    // index 3, so 0 gives "a/b" and 1 keeps the slash. The result stays within the path: 10 on
    // "a/b" gives the whole text, -3 on "a/b/c" gives an empty one.
    const struct {
        const char* path;
        int extra;
        const char* expected;
    } cases[] = {
        {"a/b/c.txt", 0, "a/b"},   {"a/b/c.txt", 1, "a/b/"},  {"c.txt", 0, ""},           {"c.txt", 1, ""},
        {"a\\b\\c.txt", 0, "a\\b"}, {"a/b\\c", 0, "a/b"},      {"/c", 0, ""},              {"/c", 1, "/"},
        {"", 1, ""},               {"a/b", 10, "a/b"},        {"a/b/c", -3, ""},
        {"d\xC3\xA9/\xC3\xBC/\xE2\x82\xAC.txt", 0, "d\xC3\xA9/\xC3\xBC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SupportUtilsTake(File_DirectoryOfPath(c.path, c.extra)), c.expected) << c.path;
    EXPECT_EQ(SupportUtilsTake(File_DirectoryOfPath(nullptr, 0)), "");
}

TEST(SupportUtils, EnvironmentVariables) {
    setenv("WF_SUPPORT_TEST_VALUE", "forty two", 1);
    setenv("WF_SUPPORT_TEST_EMPTY", "", 1);
    // Removed first, so a value inherited from the shell cannot change the result. Unset gives
    // null, while set but empty gives an allocated empty text.
    unsetenv("WF_SUPPORT_TEST_UNSET");
    EXPECT_EQ(SupportUtilsTake(Platform_GetEnv("WF_SUPPORT_TEST_VALUE")), "forty two");
    EXPECT_EQ(SupportUtilsTake(Platform_GetEnv("WF_SUPPORT_TEST_EMPTY")), "");
    EXPECT_EQ(Platform_GetEnv("WF_SUPPORT_TEST_UNSET"), nullptr);
    EXPECT_EQ(Platform_GetEnv(nullptr), nullptr);
    EXPECT_FALSE(Support_PlatformCapability());
}

TEST(SupportUtils, CsvRows) {
    // Either line-end character ends a row, and empty rows are dropped. Inside quotes a line end
    // belongs to the row, and the quotes stay in the output.
    const struct {
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"a,b\nc\nd,e,f", {"a,b", "c", "d,e,f"}},
        {"a,b\n\n\nc\n", {"a,b", "c"}},
        {"a\r\nb\rc\n\r\n", {"a", "b", "c"}},
        {"\"only\"\nx", {"\"only\"", "x"}},
        {"\"\"\n", {"\"\""}},
        {"\"two\nlines\",z\r\nnext", {"\"two\nlines\",z", "next"}},
        {"say \"\"hi\"\"\nend", {"say \"\"hi\"\"", "end"}},
        {"", {}},
        {"\n\r\n\r", {}},
        {"\"open\nnever closed", {"\"open\nnever closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        auto length = static_cast<int64_t>(text.size());
        int32_t count = CSV_CountRows(text.data(), length);
        // A wrong count must stop the test here, since it sizes the split and bounds the loop that
        // reads the rows.
        ASSERT_EQ(count, static_cast<int32_t>(c.rows.size()));
        char** rows = CSV_SplitRows(text.data(), count, length);
        std::vector<std::string> got;
        for (int32_t i = 0; i < count; ++i) got.emplace_back(rows[i]);
        EXPECT_EQ(got, c.rows);
        MemoryManager::Free(rows);
    }
    // A smaller row count stops the split early.
    std::string text = "a\nb\nc";
    // The third argument is the text's full 5 bytes, so only the count of 2 can end the split
    // before "c".
    char** rows = CSV_SplitRows(text.data(), 2, 5);
    EXPECT_STREQ(rows[1], "b");
    EXPECT_EQ(text[4], 'c');
    MemoryManager::Free(rows);
    EXPECT_EQ(CSV_SplitRows(text.data(), 0, 5), nullptr);
}

TEST(Colours, PackingAndClamping) {
    EXPECT_EQ(Colour_Pack(0x12, 0x1234, 0x56), 0x123456u);
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(Colour_PackBytes(bytes), 0x010203u);
    // NaN fails every ordered comparison, so a clamp made only of "less than" and "greater than"
    // tests would let it through.
    float a = -1, b = 300, c = NAN;
    Colour_ClampRGB(&a, &b, &c);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(c, 0);
}

TEST(Colours, HsvCases) {
    for (float hue : {0.0f, 40.0f, 128.0f, 255.0f}) EXPECT_EQ(Colour_HSVToRGB(hue, 0, 255), 0xFFFFFFu) << hue;
    EXPECT_EQ(Colour_HSVToRGB(0, 255, 255), 0x0000FFu);    // red in the low byte
    EXPECT_EQ(Colour_HSVToRGB(255, 255, 255), 0x0000FFu);  // 360 degrees is 0
    // Hue runs from 0 to 255 for the full circle, so 85 is 120 degrees (green) and 170 is 240
    // degrees (blue).
    EXPECT_EQ(Colour_HSVToRGB(85, 255, 255), 0x00FF00u);
    EXPECT_EQ(Colour_HSVToRGB(170, 255, 255), 0xFF0000u);
    EXPECT_LE(Colour_HSVToRGB(NAN, NAN, 255), 0xFFFFFFu);  // defined, whatever it is

    float h, s, v;
    Colour_ToHSV(0xFF0000, &h, &s, &v);  // engine layout: blue
    EXPECT_FLOAT_EQ(h, 170);
    EXPECT_FLOAT_EQ(s, 255);
    EXPECT_FLOAT_EQ(v, 255);
    // Round trips through the engine layout.
    for (uint32_t colour : {0x000000u, 0xFFFFFFu, 0x0080FFu, 0x123456u, 0xFEDCBAu, 0x7F007Fu}) {
        Colour_ToHSV(colour, &h, &s, &v);
        uint32_t back = Colour_HSVToRGB(h, s, v);
        for (int shift = 0; shift < 24; shift += 8)
            EXPECT_NEAR(int((back >> shift) & 0xFF), int((colour >> shift) & 0xFF), 1) << std::hex << colour;
    }
}

// Against Python's colorsys (tools/gen_colour_hsv.py).
TEST(Colours, HsvMatchesPythonColorsys) {
    const std::vector<ColourHsvCase> cases = Test_ColourHsvCases();
    for (const ColourHsvCase& c : cases) {
        if (c.fromRGB) {
            float h, s, v;
            Colour_RGBToHSV(c.colour, &h, &s, &v);
            EXPECT_NEAR(h, c.hue, 0.01) << c.line;
            EXPECT_NEAR(s, c.saturation, 0.01) << c.line;
            EXPECT_NEAR(v, c.value, 0.01) << c.line;
        } else {
            uint32_t got = Colour_HSVToRGB(float(c.hue), float(c.saturation), float(c.value));
            for (int shift = 0; shift < 24; shift += 8)
                EXPECT_NEAR(int((got >> shift) & 0xFF), int((c.colour >> shift) & 0xFF), 1) << c.line;
        }
    }
    // An empty or cut-off reference table would let the loop above pass without checking much.
    EXPECT_GT(cases.size(), 100u);
}

TEST(Colours, MergeAndMultiply) {
    // The top byte of both inputs is dropped from the result. Exact halves in the cases below go
    // to the even neighbour.
    EXPECT_EQ(Colour_Merge(0xFF123456, 0x00ABCDEF, 0.0f), 0x123456u);
    EXPECT_EQ(Colour_Merge(0xFF123456, 0xEEABCDEF, 1.0f), 0xABCDEFu);
    EXPECT_EQ(Colour_Merge(0x000000, 0x0000FF, 0.5f), 0x000080u);  // 127.5 -> 128
    EXPECT_EQ(Colour_Merge(0x000000, 0x050003, 0.5f), 0x020002u);  // 2.5 -> 2, 1.5 -> 2
    EXPECT_EQ(Colour_Merge(0x0000FF, 0x000000, 2.0f), 0x000000u);  // out of range: clamped
    EXPECT_EQ(Colour_Multiply(0xFFFFFF, 0x123456), 0x123456u);
    // Each channel is scaled on its own with 0xFF as one: 128 * 128 / 255 is 64.25, giving 0x40.
    EXPECT_EQ(Colour_Multiply(0x808080, 0x808080), 0x404040u);
    EXPECT_EQ(Colour_Multiply(0x0000FF, 0x00FF80), 0x000080u);
}

}  // namespace
