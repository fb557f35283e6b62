/*
 * Checks the text that the debug message built-ins send to the release console, one recorded
 * string per output call. The fixture puts its own recording console in g_ReleaseConsole before a
 * test and the saved one back after it. Show and ShowExt empty the record, run a built-in on the
 * given arguments and return a copy, so the expected lists fix both the text and how it was
 * divided between calls.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console.h"
#include "debug/debug_output.h"
#include "support/error_capture.h"
#include "support/value_args.h"
#include "value/array_values.h"

namespace {

// Keeps each console output call apart.
class CallConsole : public Console {
public:
    // The buffer takes 1023 characters and the terminator, just enough for the longest call
    // expected below: 1022 characters and a line end. Anything longer would be cut here and fail
    // the size checks.
    void OutputV(const char* format, va_list args) override {
        char text[1024];
        vsnprintf(text, sizeof text, format, args);
        calls.emplace_back(text);
    }
    std::vector<std::string> calls;
};

using Lines = std::vector<std::string>;

class DebugMessages : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        m_saved = g_ReleaseConsole;
        g_ReleaseConsole = &m_console;
    }
    // The global must stop pointing at m_console before the fixture, and the console in it, is
    // destroyed.
    void TearDown() override {
        g_ReleaseConsole = m_saved;
        ErrorTest::TearDown();
    }
    Lines Show(ValueArgs& args) {
        m_console.calls.clear();
        RValue result = g_undefinedRV;
        F_ShowDebugMessage(&result, nullptr, nullptr, args.size(), args.data());
        return m_console.calls;
    }
    Lines ShowExt(ValueArgs& args) {
        m_console.calls.clear();
        RValue result = g_undefinedRV;
        F_ShowDebugMessageExt(&result, nullptr, nullptr, args.size(), args.data());
        return m_console.calls;
    }

    CallConsole m_console;
    Console* m_saved = nullptr;
};

// The console holds 1023 characters a line: longer text goes out in pieces,
// and the line end always follows the last one.
TEST_F(DebugMessages, LongTextGoesOutInPiecesWithTheLineEndLast) {
    struct Case {
        size_t length;
        std::vector<size_t> pieces;  // characters of each call, line end not counted
    };
    // 2500 is 1023 + 1023 + 454. At exactly 1023 the text fills the first piece, so the line end
    // needs a second call of its own.
    const Case cases[] = {{2500, {1023, 1023, 454}}, {1022, {1022}}, {1023, {1023, 0}}, {1024, {1023, 1}}, {0, {0}}};
    for (const Case& c : cases) {
        std::string text;
        // 1023 is no multiple of 26, so the second piece starts at 'j' instead of 'a', and swapped
        // or repeated pieces would show in the joined text.
        for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
        ValueArgs args{Test_String(text.c_str())};
        Lines calls = Show(args);
        // Must stop the test on a mismatch, because the loop below indexes pieces by call.
        ASSERT_EQ(calls.size(), c.pieces.size()) << c.length;
        std::string joined;
        for (size_t i = 0; i < calls.size(); ++i) {
            bool last = i + 1 == calls.size();
            EXPECT_EQ(calls[i].size(), c.pieces[i] + (last ? 1 : 0)) << c.length << " piece " << i;
            joined += calls[i];
        }
        EXPECT_EQ(joined, text + "\n");
    }
}

TEST_F(DebugMessages, ValuesPrintTheirTextForm) {
    ValueArgs number{RValue_MakeReal(2.5)};
    EXPECT_EQ(Show(number), Lines{"2.50\n"});
    ValueArgs array{Test_Array(0)};
    RValue one = RValue_MakeReal(1), two = RValue_MakeReal(2);
    RValue_ArrayPush(&array[0], &one);
    RValue_ArrayPush(&array[0], &two);
    EXPECT_EQ(Show(array), Lines{"[ 1,2 ]\n"});
    ValueArgs nullString{Test_String(nullptr)};
    EXPECT_EQ(Show(nullString), Lines{"\n"});
}

TEST_F(DebugMessages, PlaceholdersTakeTheFurtherArguments) {
    // Two further arguments fill {0} and {1}. {2} has no argument, and {01} and {x} are no plain
    // index, so these three stay as written.
    ValueArgs args{Test_String("{0} and {1}, {2} {01} {x}"), RValue_MakeReal(5), Test_String("x")};
    EXPECT_EQ(Show(args), Lines{"5 and x, {2} {01} {x}\n"});
    ValueArgs notText{RValue_MakeReal(7), Test_String("ignored")};
    EXPECT_EQ(Show(notText), Lines{"7\n"}) << "a first argument that is not a string prints alone";
}

TEST_F(DebugMessages, ExtFillsFromAnArrayAndChecksItsArguments) {
    ValueArgs args{Test_String("{1}-{0}"), Test_Array(0)};
    RValue a = RValue_MakeReal(1), b = RValue_MakeReal(2);
    RValue_ArrayPush(&args[1], &a);
    RValue_ArrayPush(&args[1], &b);
    EXPECT_EQ(ShowExt(args), Lines{"2-1\n"});

    ValueArgs noFormat{RValue_MakeReal(1), Test_Array(0)};
    // rfind with position 0 can match at the start alone, which makes this a prefix test. The
    // wording of the error is checked through LastError.
    for (const std::string& line : ShowExt(noFormat)) EXPECT_EQ(line.rfind("ERROR!!! :: ", 0), 0u) << line;
    EXPECT_NE(LastError().find("string_build_ext :: argument 0 is not a string"), std::string::npos);
    g_GameEnding = false;  // the first report ended the game; let the next one through
    ValueArgs noArray{Test_String("x"), RValue_MakeReal(1)};
    for (const std::string& line : ShowExt(noArray)) EXPECT_EQ(line.rfind("ERROR!!! :: ", 0), 0u) << line;
    EXPECT_NE(LastError().find("string_build_ext :: argument 1 is not an array"), std::string::npos);
}

}  // namespace
