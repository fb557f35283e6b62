/*
 * Runs the string built-ins by name and compares what they leave behind. Arguments come from the
 * fixture's S, N, B, A, U and Fn helpers, a call goes through Call, and the result is read with
 * Show, which quotes strings and tells kinds apart, or with Text, which gives the bare text;
 * ErrorOf returns the message of a call that throws. Positions count characters from 1 unless the
 * built-in works on bytes, so texts with multi-byte UTF-8 characters and positions outside the
 * text recur throughout. String_FormatPlaceholders is the one function called directly, and its
 * results are freed by the test itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "data/builtin_support.h"
#include "data/string_builtins.h"
#include "value/shared_array.h"
#include "value_builtin_call.h"

namespace {

class StringBuiltins : public ValueBuiltinTest {};

// "h", "é" (two bytes), "llo".
const char* const kWord = "h\xC3\xA9llo";

}  // namespace

TEST_F(StringBuiltins, MeasuresCharactersAndBytes) {
    EXPECT_EQ(Show(Call("string_length", {S(kWord)})), "5");
    EXPECT_EQ(Show(Call("string_byte_length", {S(kWord)})), "6");
    EXPECT_EQ(Show(Call("string_char_at", {S(kWord), N(2)})), "\"\xC3\xA9\"");
    // A position below 1 is read as 1 and is not counted from the end, where -4 of five characters
    // would be "é".
    EXPECT_EQ(Show(Call("string_char_at", {S(kWord), N(-4)})), "\"h\"");
    EXPECT_EQ(Show(Call("string_char_at", {S(kWord), N(6)})), "\"\"");
    // A number argument is measured as its text.
    EXPECT_EQ(Show(Call("string_length", {N(1234)})), "4");
    // A truncated sequence at the end still steps to the end and no further.
    EXPECT_EQ(Show(Call("string_char_at", {S("a\xE2"), N(2)})), "\"\xE2\"");
    // The lead byte announces four bytes but two are there: the copy takes both as one character,
    // and the count of 5 stops at the end of the text.
    EXPECT_EQ(Show(Call("string_copy", {S("a\xF0\x9F"), N(2), N(5)})), "\"\xF0\x9F\"");
}

TEST_F(StringBuiltins, SearchesAtCharacterStarts) {
    struct Case {
        const char* name;
        const char* sub;
        const char* text;
        double start;  // NaN: two-argument form
        const char* expected;
    };
    // NaN marks the two-argument form because 0 and negative numbers are themselves starts under
    // test. It has to be detected with isnan, since NaN compares unequal even to itself.
    const double two = std::nan("");
    // An empty search text is found at 1 and counted once per character. Overlapping matches
    // count, so "aa" occurs twice in "aaa". For the _ext forms a start of 0 acts as 1, a negative
    // start finds nothing, and a backward search from 10 begins at the end of the text. The
    // backward search from 3 in "abca" passes over the "a" at 4 and answers 1.
    const Case cases[] = {
        {"string_pos", "", "abc", two, "1"},
        {"string_pos", "c", "abc", two, "3"},
        {"string_pos", "abcd", "abc", two, "0"},
        {"string_pos", "l", kWord, two, "3"},
        // The continuation byte of "é" is never a match start.
        {"string_pos", "\xA9", kWord, two, "0"},
        {"string_pos_ext", "a", "abca", 0, "1"},
        {"string_pos_ext", "a", "abca", 2, "4"},
        {"string_pos_ext", "a", "abca", -1, "0"},
        {"string_last_pos", "a", "abca", two, "4"},
        {"string_last_pos", "a", "", two, "0"},
        {"string_last_pos", "z", "abca", two, "0"},
        {"string_last_pos_ext", "a", "abca", 0, "1"},
        {"string_last_pos_ext", "a", "abca", 10, "4"},
        {"string_last_pos_ext", "a", "abca", 3, "1"},
        {"string_last_pos_ext", "a", "abca", -2, "0"},
        {"string_count", "", "abc", two, "3"},
        {"string_count", "aa", "aaa", two, "2"},
        {"string_count", "x", "abc", two, "0"},
    };
    for (const Case& c : cases) {
        RValue& r = std::isnan(c.start) ? Call(c.name, {S(c.sub), S(c.text)})
                                        : Call(c.name, {S(c.sub), S(c.text), N(c.start)});
        EXPECT_EQ(Show(r), c.expected) << c.name << "(" << c.sub << ", " << c.text << ", " << c.start << ")";
    }
    EXPECT_EQ(Show(Call("string_starts_with", {S("abc"), S("ab")})), "true");
    // A prefix or suffix longer than the text is a plain mismatch, not an error.
    EXPECT_EQ(Show(Call("string_starts_with", {S("ab"), S("abc")})), "false");
    EXPECT_EQ(Show(Call("string_ends_with", {S("abc"), S("bc")})), "true");
    EXPECT_EQ(Show(Call("string_ends_with", {S("bc"), S("abc")})), "false");
}

TEST_F(StringBuiltins, CutsAndEdits) {
    EXPECT_EQ(Show(Call("string_copy", {S(kWord), N(2), N(2)})), "\"\xC3\xA9l\"");
    // The start is raised to 1 before the count applies, so the positions skipped from -5 up to 1
    // use up none of the two characters.
    EXPECT_EQ(Show(Call("string_copy", {S("abc"), N(-5), N(2)})), "\"ab\"");
    EXPECT_EQ(Show(Call("string_copy", {S("abc"), N(2), N(0)})), "\"\"");
    EXPECT_EQ(Show(Call("string_copy", {S("abc"), N(9), N(2)})), "\"\"");
    // The position just past the last character reads as 0, and one further on answers -1, so the
    // two cases can be told apart.
    EXPECT_EQ(Show(Call("string_ord_at", {S("ab"), N(3)})), "0");
    EXPECT_EQ(Show(Call("string_ord_at", {S("ab"), N(4)})), "-1");
    // The answer is the code point U+00E9, which is 233, while the byte lookup below sees the
    // second byte of the same character, 0xA9, which is 169.
    EXPECT_EQ(Show(Call("string_ord_at", {S(kWord), N(2)})), "233");
    EXPECT_EQ(Show(Call("string_byte_at", {S(kWord), N(3)})), "169");
    // The 99 expected here is the code of "c", not the position echoed back: a position past the
    // end reads the last byte.
    EXPECT_EQ(Show(Call("string_byte_at", {S("abc"), N(99)})), "99");
    EXPECT_EQ(Show(Call("string_byte_at", {S(""), N(1)})), "0");
    // Only the low byte is stored: 0x158 becomes 0x58, which is "X".
    EXPECT_EQ(Show(Call("string_set_byte_at", {S("abc"), N(2), N(0x158)})), "\"aXc\"");
    // Writing is stricter than reading: positions outside 1 to the byte length raise an error
    // instead of being clamped, and 0 gets the same message as 4.
    EXPECT_EQ(ErrorOf("string_set_byte_at", {S("abc"), N(4), N(65)}), "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(ErrorOf("string_set_byte_at", {S("abc"), N(0), N(65)}), "string_set_byte_at : index beyond end of string");

    struct Delete {
        double index, count;
        const char* expected;
    };
    // A negative index counts from the end, so -1 removes "f", and one too far back, such as -10,
    // lands on the first character. A negative count deletes backwards and includes the indexed
    // character: index 3 with count -2 removes "b" and "c". Index 0 acts as 1, counts are cut at
    // either end of the text, and an index past the end removes nothing.
    for (const Delete& d : {Delete{-1, 1, "abcde"}, Delete{3, -2, "adef"}, Delete{1, 2, "cdef"}, Delete{0, 1, "bcdef"},
                            Delete{5, 10, "abcd"}, Delete{7, 1, "abcdef"}, Delete{-10, 1, "bcdef"},
                            Delete{1, -5, "bcdef"}}) {
        EXPECT_EQ(Text(Call("string_delete", {S("abcdef"), N(d.index), N(d.count)})), d.expected)
            << d.index << ", " << d.count;
    }
    EXPECT_EQ(Text(Call("string_delete", {S(kWord), N(2), N(1)})), "hllo");

    // The new text goes in front of the character at the position; positions outside the text are
    // clamped to its start or its end.
    EXPECT_EQ(Text(Call("string_insert", {S("XY"), S("abc"), N(2)})), "aXYbc");
    EXPECT_EQ(Text(Call("string_insert", {S("XY"), S("abc"), N(-3)})), "XYabc");
    EXPECT_EQ(Text(Call("string_insert", {S("XY"), S("abc"), N(40)})), "abcXY");
    EXPECT_EQ(Text(Call("string_replace", {S("a-b-c"), S("-"), S("+=")})), "a+=b-c");
    // An empty search text matches nothing here, although string_pos finds it at 1.
    EXPECT_EQ(Text(Call("string_replace", {S("abc"), S(""), S("x")})), "abc");
    EXPECT_EQ(Text(Call("string_replace_all", {S("a-b-c"), S("-"), S("+=")})), "a+=b+=c");
    // Inserted text is not scanned again.
    EXPECT_EQ(Text(Call("string_replace_all", {S("aaa"), S("a"), S("aa")})), "aaaaaa");
    // Replacement resumes after the match, so matches do not overlap: "aaaa" holds two, whereas
    // string_count finds two in just "aaa".
    EXPECT_EQ(Text(Call("string_replace_all", {S("aaaa"), S("aa"), S("b")})), "bb");
    EXPECT_EQ(Text(Call("string_replace_all", {S("abc"), S(""), S("x")})), "abc");
    EXPECT_EQ(Text(Call("string_repeat", {S("ab"), N(3)})), "ababab");
    EXPECT_EQ(Text(Call("string_repeat", {S("ab"), N(0)})), "");
}

// The repeat writes its unit once and then doubles what it wrote: every
// count, a power of two or not, gives the unit that many times.
TEST_F(StringBuiltins, RepeatsEveryUnitEveryCount) {
    for (const char* unit : {"a", "ab", "\xC3\xA9x", "abcdefg"}) {
        // Counts such as 13 fall between two powers of two, while 1, 2, 8 and 64 are powers
        // themselves.
        for (int count : {1, 2, 3, 5, 8, 13, 64, 100}) {
            // The expected text is built by plain appending, so it does not share the doubling it
            // checks.
            std::string expected;
            for (int i = 0; i < count; ++i) expected += unit;
            EXPECT_EQ(Text(Call("string_repeat", {S(unit), N(count)})), expected) << unit << " x " << count;
        }
    }
    EXPECT_EQ(Text(Call("string_repeat", {S(""), N(5)})), "");
    EXPECT_EQ(Text(Call("string_repeat", {S("ab"), N(-2)})), "");
}

TEST_F(StringBuiltins, RefusesResultsBeyondTheCap) {
    // Eight bytes times 2147483647 is 17179869176, which would wrap to -8 in 32 bits; the size has
    // to be worked out in a wider type for the cap to catch it.
    EXPECT_EQ(ErrorOf("string_repeat", {S("abcdefgh"), N(2147483647)}),
              "string_repeat :: result is longer than " + std::to_string(kMaxTextBytes) + " bytes");
    // The first 26 characters end right after "result is", which leaves the rest of the message
    // out of the comparison. The huge number is the width here and the decimals in the next check.
    EXPECT_EQ(ErrorOf("string_format", {N(1), N(2000000000), N(0)}).substr(0, 26), "string_format :: result is");
    EXPECT_EQ(ErrorOf("string_format", {N(1), N(0), N(2000000000)}).substr(0, 26), "string_format :: result is");
}

TEST_F(StringBuiltins, ConvertsAndFormats) {
    // The width covers the part before the point, not the whole text: 4 places, the point and 2
    // decimals make 7 characters.
    EXPECT_EQ(Text(Call("string_format", {N(3.14159), N(4), N(2)})), "   3.14");
    // A half rounds to the even neighbour, so -2.5 gives -2 and not -3.
    EXPECT_EQ(Text(Call("string_format", {N(-2.5), N(0), N(0)})), "-2");
    EXPECT_EQ(Text(Call("string_format", {N(1234.5), N(2), N(1)})), "1234.5");
    // Negative decimals count as 0, which also leaves out the point.
    EXPECT_EQ(Text(Call("string_format", {N(7), N(3), N(-4)})), "  7");
    EXPECT_EQ(Text(Call("string_format", {S("as is"), N(9), N(2)})), "as is");
    EXPECT_EQ(Text(Call("string_format", {N(1e20), N(0), N(3)})), "100000000000000000000.000");

    EXPECT_EQ(Text(Call("chr", {N(65)})), "A");
    EXPECT_EQ(Text(Call("chr", {N(0)})), "");
    EXPECT_EQ(Text(Call("chr", {N(0x1F600)})), "\xF0\x9F\x98\x80");
    // Only the low 21 bits of a large code point count.
    EXPECT_EQ(Text(Call("chr", {N(0x21F600)})), "\xF0\x9F\x98\x80");
    // Only the low byte counts: 0x141 becomes 0x41, "A", and 256 becomes 0, which gives an empty
    // text as chr does.
    EXPECT_EQ(Text(Call("ansi_char", {N(0x141)})), "A");
    EXPECT_EQ(Text(Call("ansi_char", {N(256)})), "");
    EXPECT_EQ(Show(Call("ord", {S("\xE2\x82\xAC!")})), "8364");
    EXPECT_EQ(Show(Call("ord", {S("")})), "0");

    EXPECT_EQ(Text(Call("string", {S("{0} and {1}"), S("x"), N(2)})), "x and 2");
    // A placeholder without a matching argument stays as written.
    EXPECT_EQ(Text(Call("string", {S("{0}{2}"), S("x")})), "x{2}");
    // Further arguments are ignored when the first is not a string.
    EXPECT_EQ(Text(Call("string", {N(5), N(6)})), "5");
    EXPECT_EQ(Text(Call("string", {N(0.5)})), "0.50");
    EXPECT_EQ(Text(Call("string", {A({N(1), S("a")})})), "[ 1,\"a\" ]");
    EXPECT_EQ(Text(Call("string_ext", {S("{1}-{0}"), A({S("a"), N(3)})})), "3-a");
    EXPECT_EQ(ErrorOf("string_ext", {N(1), A({})}), "string_ext :: argument 0 is not a string");
    EXPECT_EQ(ErrorOf("string_ext", {S("{0}"), N(1)}), "string_ext :: argument 1 is not an array");
}

TEST_F(StringBuiltins, PlaceholdersMatchInFull) {
    const char* texts[] = {"zero", "one", "two", "3", "4", "5", "6", "7", "8", "9", "ten", "eleven"};
    RValue held[5] = {};
    // The number is read up to its closing brace, so "{10}" is not taken for argument 1 followed
    // by a 0.
    String_FormatPlaceholders(&held[0], "{10}{1}{11}", texts, 12);
    EXPECT_EQ(Text(held[0]), "tenoneeleven");
    // A leading zero, a space or a sign stops a brace pair from being a placeholder. In "{{1}}"
    // only the inner pair is replaced, and the outer braces remain.
    String_FormatPlaceholders(&held[1], "{01}{1 }{-1}{{1}}{", texts, 2);
    EXPECT_EQ(Text(held[1]), "{01}{1 }{-1}{one}{");
    String_FormatPlaceholders(&held[2], "{0}", texts, 0);
    EXPECT_EQ(Text(held[2]), "{0}");
    // Argument texts are not scanned again.
    const char* braces[] = {"{1}", "b"};
    String_FormatPlaceholders(&held[3], "{0}{1}", braces, 2);
    EXPECT_EQ(Text(held[3]), "{1}b");
    // These values were filled without Call, so they are not in m_owned and TearDown would not
    // free them.
    for (RValue& v : held) RValue_Free(&v);
}

TEST_F(StringBuiltins, CaseAndFilters) {
    EXPECT_EQ(Text(Call("string_upper", {S("Hello, World 9")})), "HELLO, WORLD 9");
    EXPECT_EQ(Text(Call("string_lower", {S("Hello, World 9")})), "hello, world 9");
    // The filters keep ASCII letters and digits only; both bytes of "é" are dropped.
    EXPECT_EQ(Text(Call("string_letters", {S("a1\xC3\xA9-B2")})), "aB");
    EXPECT_EQ(Text(Call("string_digits", {S("a1\xC3\xA9-B2")})), "12");
    EXPECT_EQ(Text(Call("string_lettersdigits", {S("a1\xC3\xA9-B2")})), "a1B2");
    // Each "#" becomes a carriage return and line feed, while a backslash before it keeps the "#"
    // and disappears itself.
    EXPECT_EQ(Text(Call("string_hash_to_newline", {S("a#b\\#c#")})), "a\r\nb#c\r\n");
}

TEST_F(StringBuiltins, Trims) {
    EXPECT_EQ(Text(Call("string_trim", {S("  ab c  ")})), "ab c");
    // The no-break space U+00A0 is trimmed too. The literal is split because "a" and "b" are hex
    // digits and would otherwise be read as part of the \xA0 escape.
    EXPECT_EQ(Text(Call("string_trim_start", {S(" \t\xC2\xA0" "ab ")})), "ab ");
    EXPECT_EQ(Text(Call("string_trim_end", {S(" ab\xE3\x80\x80\n")})), " ab");
    EXPECT_EQ(Text(Call("string_trim", {S("   ")})), "");
    // Entries are removed as whole texts, not as sets of characters: "xy" goes twice and the lone
    // "x" stays.
    EXPECT_EQ(Text(Call("string_trim_start", {S("xyxyxab"), A({S("xy")})})), "xab");
    // The entries are tried again after each removal: "z" has to go before "y" reaches the end.
    // The empty entry is skipped.
    EXPECT_EQ(Text(Call("string_trim_end", {S("abxyz"), A({S(""), S("z"), S("y")})})), "abx");
    EXPECT_EQ(Text(Call("string_trim", {S("-+a+-"), A({S("-"), S("+")})})), "a");
    EXPECT_EQ(ErrorOf("string_trim", {S("a"), A({S("x"), N(1)})}), "string_trim :: argument1 should be an array of strings");
    EXPECT_EQ(ErrorOf("string_trim_end", {S("a"), N(1)}), "string_trim_end :: argument1 should be an array of strings");
    // This message has no space before the colons, unlike the one for string_trim below.
    EXPECT_EQ(ErrorOf("string_trim_start", {}), "string_trim_start:: function expects either 1 or 2 arguments");
    EXPECT_EQ(ErrorOf("string_trim", {S("a"), A({}), N(1)}), "string_trim :: function expects either 1 or 2 arguments");
}

TEST_F(StringBuiltins, Splits) {
    EXPECT_EQ(Show(Call("string_split", {S("a,b,,c"), S(",")})), "[\"a\",\"b\",\"\",\"c\"]");
    EXPECT_EQ(Show(Call("string_split", {S("a,b,,c"), S(","), B(true)})), "[\"a\",\"b\",\"c\"]");
    // The last argument limits the cuts, not the pieces: one cut leaves two pieces, the second
    // with its delimiters intact.
    EXPECT_EQ(Show(Call("string_split", {S("a,b,,c"), S(","), B(false), N(1)})), "[\"a\",\"b,,c\"]");
    EXPECT_EQ(Show(Call("string_split", {S("a,b"), S(","), B(false), N(0)})), "[\"a,b\"]");
    EXPECT_EQ(Show(Call("string_split", {S("a,b"), S("")})), "[\"a,b\"]");
    EXPECT_EQ(Show(Call("string_split", {S(",a,"), S(",")})), "[\"\",\"a\",\"\"]");
    // An empty text is one empty piece, so dropping empty pieces leaves an empty array.
    EXPECT_EQ(Show(Call("string_split", {S(""), S(","), B(true)})), "[]");
    EXPECT_EQ(Show(Call("string_split", {S("a::b:c"), S("::")})), "[\"a\",\"b:c\"]");
    EXPECT_EQ(Show(Call("string_split_ext", {S("a;b, c"), A({S(""), S(", "), S(";")})})), "[\"a\",\"b\",\"c\"]");
    EXPECT_EQ(Show(Call("string_split_ext", {S("a;b"), A({})})), "[\"a;b\"]");
    EXPECT_EQ(Show(Call("string_split_ext", {S(""), A({}), B(true)})), "[]");
    EXPECT_EQ(Show(Call("string_split_ext", {S("1x2y3"), A({S("x"), S("y")}), B(false), N(1)})), "[\"1\",\"2y3\"]");
    EXPECT_EQ(ErrorOf("string_split_ext", {S("a"), S(",")}), "string_split_ext :: argument 1 is not an array");
}

TEST_F(StringBuiltins, JoinsAndConcatenates) {
    // A boolean joins as "1", although Show prints it as true.
    EXPECT_EQ(Text(Call("string_join", {S(", "), N(1), S("b"), B(true)})), "1, b, 1");
    EXPECT_EQ(Text(Call("string_join", {S(", ")})), "");
    EXPECT_EQ(Text(Call("string_concat", {S("a"), N(2), U()})), "a2undefined");
    EXPECT_EQ(ErrorOf("string_concat", {}), "string_concat :: needs at least 1 argument to operate on");
    RValue list = A({S("a"), S("b"), S("c"), S("d")});
    EXPECT_EQ(Text(Call("string_join_ext", {S("-"), list})), "a-b-c-d");
    EXPECT_EQ(Text(Call("string_join_ext", {S("-"), list, N(1), N(2)})), "b-c");
    // Offsets here count from 0, with -1 as the last element, and a negative count walks
    // backwards, so the pieces come out reversed. An offset past the end, as in the next check,
    // starts at the last element.
    EXPECT_EQ(Text(Call("string_join_ext", {S("-"), list, N(-1), N(-2)})), "d-c");
    EXPECT_EQ(Text(Call("string_join_ext", {S("-"), list, N(9), N(-2)})), "d-c");
    EXPECT_EQ(Text(Call("string_concat_ext", {list, N(2)})), "cd");
    EXPECT_EQ(Text(Call("string_concat_ext", {A({S("x"), A({N(1)}), N(2)})})), "x[ 1 ]2");
    // Both functions report under the name string_build_ext; the argument number differs because
    // the array comes second in one and first in the other.
    EXPECT_EQ(ErrorOf("string_join_ext", {S("-"), S("x")}), "string_build_ext :: argument 1 is not an array");
    EXPECT_EQ(ErrorOf("string_concat_ext", {S("x")}), "string_build_ext :: argument 0 is not an array");
}

TEST_F(StringBuiltins, ForeachVisitsSelectedCharacters) {
    std::string seen;
    // The callback is handed the character and its position counted from 1, in characters rather
    // than bytes. It appends to a local, so it may be called only while this test is running.
    RValue f = Fn([&](RValue* args, int32_t argc) {
        EXPECT_EQ(argc, 2);
        seen += Text(args[0]) + Show(args[1]) + " ";
        return RValue_MakeUndefined();
    });
    EXPECT_EQ(Show(Call("string_foreach", {S(kWord), f})), "undefined");
    EXPECT_EQ(seen, "h1 \xC3\xA9" "2 l3 l4 o5 ");
    seen.clear();
    Call("string_foreach", {S("abcd"), f, N(-1), N(-2)});
    EXPECT_EQ(seen, "d4 c3 ");
    seen.clear();
    // The offset counts from 1 here, so 2 starts at "b"; for string_join_ext the same element is
    // at offset 1.
    Call("string_foreach", {S("abcd"), f, N(2), N(2)});
    EXPECT_EQ(seen, "b2 c3 ");
    EXPECT_EQ(ErrorOf("string_foreach", {S("ab"), N(3)}), "string_foreach :: argument 1 is neither a method or a function");
}
