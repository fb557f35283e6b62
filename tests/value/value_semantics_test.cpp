// The language's conversions and comparisons: text to number with its white
// space, number to text, the integer conversions, truth, structs through
// valueOf and toString (with a stand-in interpreter for their scripts),
// strict and loose equality and relational comparison over every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "language_fixture.h"
#include "support/float_specials.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/shared_string.h"

namespace {

// Adds two things to the language fixture: structs whose conversions are scripted, and a list of
// values that live until the test ends. The tests build operands from these, run one conversion or
// comparison on them, and check the status, the kind and the payload of the result.
class ValueSemantics : public LanguageTest {
protected:
    // A plain struct whose valueOf / toString scripts return the values given
    // (unset: no such member).
    ScriptObject* Convertible(RValue valueOf, RValue toString = Value_MakeUnset()) {
        // Leaving toString out does not leave the struct without one: a plain struct inherits a
        // toString that lists its members. A test that needs a struct with no text form has to cut
        // the prototype or start from NewStruct().
        ScriptObject* obj = PlainStruct();
        if (RValue_Kind(&valueOf) != RVK_UNSET) AddMethod(obj, "valueOf", Returning(valueOf));
        if (RValue_Kind(&toString) != RVK_UNSET) AddMethod(obj, "toString", Returning(toString));
        return obj;
    }
    // The list takes over the reference that came with v. The value returned is a plain copy that
    // adds no count, so the caller must not free it. This suits a text handed to Convertible,
    // which the scripted method may give out until the test ends.
    RValue Held(RValue v) {
        m_held.push_back(v);
        return v;
    }
    // Held values are released before the base fixture cleans up, and after the test body has made
    // its last call to a script that returns them.
    void TearDown() override {
        for (RValue& v : m_held) RValue_Free(&v);
        LanguageTest::TearDown();
    }
    std::vector<RValue> m_held;
};

// Replaces the kind word and leaves the payload of undefined in place. Use such a value where the
// kind alone decides the outcome; for a kind that holds a pointer, nothing real stands behind it.
RValue ValueSemanticsKind(uint32_t kind) {
    RValue v = g_undefinedRV;
    v.kind = kind;
    return v;
}

RValue Null() { return ValueSemanticsKind(RVK_NULL); }

// The number (or int64) a conversion gave, as a double.
double NumberOf(const RValue& v) { return JS_NumericValue(&v); }

}  // namespace

TEST_F(ValueSemantics, TextToNumber) {
    // The kind column matters for hexadecimal text: up to 0x7FFFFFFF the result is a plain number,
    // from 0x80000000 on it is an int64. White space is dropped at both ends, and what remains
    // must be a number as a whole, so "12px" and "1 2" give NaN while blank text gives 0.
    struct Case {
        const char* text;
        double expected;
        uint32_t kind;
    } cases[] = {
        {"  0x1F  ", 31, RVK_NUMBER},
        {"0x", kNaN, RVK_NUMBER},
        {"0xg", kNaN, RVK_NUMBER},
        {"0xFFFFFFFFF", 68719476735.0, RVK_INT64},
        {"0x7FFFFFFF", 2147483647.0, RVK_NUMBER},
        {"0X80000000", 2147483648.0, RVK_INT64},
        {"0x1Fz", kNaN, RVK_NUMBER},
        {"12px", kNaN, RVK_NUMBER},
        {"", 0, RVK_NUMBER},
        {" \t \n", 0, RVK_NUMBER},
        {"-Infinity", -kInf, RVK_NUMBER},
        {"+Infinity ", kInf, RVK_NUMBER},
        {"Infinity", kInf, RVK_NUMBER},
        {"Infinityx", kNaN, RVK_NUMBER},
        {"\u3000 5", 5, RVK_NUMBER},       // ideographic space, a blank, 5
        {"5\u00AD", 5, RVK_NUMBER},        // soft hyphen (Cf) counts as white space
        {"5\u0903", 5, RVK_NUMBER},        // a spacing mark (Mc) too
        {"5\xC2\x85", kNaN, RVK_NUMBER},   // U+0085 lies below U+00A0 and is not listed
        {"\u2028-2.5e1\u00A0", -25, RVK_NUMBER},
        {".5", 0.5, RVK_NUMBER},
        {"+", kNaN, RVK_NUMBER},
        {"abc", kNaN, RVK_NUMBER},
        {"1 2", kNaN, RVK_NUMBER},
    };
    for (const Case& c : cases) {
        ScopedValue text(Str(c.text));
        // Starting from unset means a conversion that reports success without writing a result
        // fails the kind check. Numbers and int64s hold no reference, so n needs no release.
        RValue n = Value_MakeUnset();
        EXPECT_EQ(JS_ToNumber(&n, &text.v, false), kConvertDone);
        EXPECT_EQ(RValue_Kind(&n), c.kind) << c.text;
        // NaN compares unequal to itself, so those rows need isnan in place of EXPECT_EQ.
        if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(NumberOf(n))) << c.text;
        else EXPECT_EQ(NumberOf(n), c.expected) << c.text;
    }
    ScopedValue hex(Str("0x1F"));
    RValue n = Value_MakeUnset();
    // With false as the last argument the same size of value comes back as a plain number, as the
    // first row of the table shows; the flag alone changes the kind here.
    JS_ToNumber(&n, &hex.v, true);  // the 64-bit reader asks for an int64
    EXPECT_EQ(RValue_Kind(&n), RVK_INT64);
    EXPECT_EQ(n.i64, 31);
}

TEST_F(ValueSemantics, WhiteSpaceTable) {
    // Takes both ends of the range 9 to 13, the first code point from U+00A0 on, and samples of
    // the categories that count as white space: format characters (U+200B, U+FEFF), surrogates
    // (U+D800), private use (U+E000, U+10FFFD) and spacing marks (U+0903).
    for (uint32_t cp : {9u, 13u, 32u, 0xA0u, 0x1680u, 0x2000u, 0x2028u, 0x2029u, 0x3000u, 0xFEFFu, 0x200Bu, 0xE000u,
                        0xD800u, 0x10FFFDu, 0x0903u})
        EXPECT_TRUE(JS_IsWhiteSpace(cp)) << std::hex << cp;
    // The near misses: 8 and 14 lie just outside the control range, U+009F just below U+00A0, and
    // U+0300 is a mark that does not take up space, unlike U+0903. The last two lie beyond
    // U+10FFFF, the end of Unicode, and must still get an answer.
    for (uint32_t cp : {0u, 8u, 14u, 0x41u, 0x85u, 0x9Fu, 0x4E00u, 0x0300u, 0x110000u, 0xFFFFFFFFu})
        EXPECT_FALSE(JS_IsWhiteSpace(cp)) << std::hex << cp;
}

TEST_F(ValueSemantics, NumbersOfEveryKind) {
    auto* instance = new Instance(100321, -1, false, 0, 0);
    ScopedValue array(Test_Array(1));
    // The table holds plain copies, so array keeps the sole reference to its array and releases it
    // at the end of the scope. An instance converts to its id, here 100321. Undefined gives 0,
    // unlike in JavaScript, and a struct value with a null pointer gives NaN.
    struct Case {
        RValue v;
        double expected;
    } cases[] = {
        {RValue_MakeReal(2.5), 2.5},          {RValue_MakeBool(true), 1},
        {RValue_MakeInt32(-7), -7},           {RValue_MakeInt64(int64_t{1} << 40), 1099511627776.0},
        {RValue_MakeRef(REFID_SPRITE, 9), 9}, {g_undefinedRV, 0},
        {Null(), 0},                          {StructValue(instance), 100321},
        {array.v, 0},                         {RValue_MakePtr(&cases), 0},
        {ValueSemanticsKind(RVK_VEC3), 0},                  {Value_MakeUnset(), 0},
        {StructValue(nullptr), kNaN},
    };
    for (const Case& c : cases) {
        RValue n = Value_MakeUnset();
        EXPECT_EQ(JS_ToNumber(&n, &c.v, false), kConvertDone);
        // An int64 source also ends up as a plain number: 2^40 comes back as the double
        // 1099511627776. The check may therefore read n.real directly, without NumberOf.
        EXPECT_EQ(RValue_Kind(&n), RVK_NUMBER) << RValue_KindName(&c.v);
        if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(n.real));
        else EXPECT_EQ(n.real, c.expected) << RValue_KindName(&c.v);
    }
}

TEST_F(ValueSemantics, TextOfEveryKind) {
    ScopedValue array(Test_Array(0));
    ScopedValue text(Str("as is"));
    // Negative zero loses its sign, a reference prints its index without its type, and kinds that
    // have no text form give a fixed marker instead of an error. A null struct pointer reads
    // "null" here, although its number is NaN.
    struct Case {
        RValue v;
        const char* expected;
    } cases[] = {
        {RValue_MakeReal(-0.0), "0"},        {RValue_MakeReal(0.1), "0.1"},
        {RValue_MakeReal(1e21), "1e+21"},    {RValue_MakeReal(-123.5), "-123.5"},
        {RValue_MakeReal(kNaN), "NaN"},      {RValue_MakeReal(kInf), "Infinity"},
        {RValue_MakeReal(-kInf), "-Infinity"}, {RValue_MakeInt32(42), "42"},
        {RValue_MakeInt64(-5), "-5"},        {RValue_MakeRef(REFID_SPRITE, 3), "3"},
        {g_undefinedRV, "undefined"},        {Null(), "null"},
        {RValue_MakeBool(true), "true"},     {RValue_MakeBool(false), "false"},
        {array.v, "[[unknown]]"},            {Value_MakeUnset(), "[[unknown]]"},
        {ValueSemanticsKind(RVK_ITERATOR), "[[unknown]]"}, {StructValue(nullptr), "null"},
        {text.v, "as is"},
    };
    for (const Case& c : cases) {
        RValue s = Value_MakeUnset();
        EXPECT_EQ(JS_ToString(&s, &c.v), kConvertDone);
        EXPECT_EQ(Text(s), c.expected);
        // Needed for the count checked below: the last row's result shares the record of text, and
        // a reference left over from it would make that count 3 instead of 2.
        RValue_Free(&s);
    }
    RValue shared = Value_MakeUnset();
    JS_ToString(&shared, &text.v);
    EXPECT_EQ(shared.str, text.v.str);  // one more reference of the same string
    EXPECT_EQ(text.v.str->refCount, 2);
    RValue_Free(&shared);
}

TEST_F(ValueSemantics, ThirtyTwoBitIntegers) {
    // Fractions are cut off, then the low 32 bits are kept. 4294967297.9 becomes 2^32 + 1 and so
    // 1; -2.7 becomes -2, which read as unsigned is 2^32 - 2 = 4294967294. 1e300 is first clamped
    // to the largest int64, whose low 32 bits are all ones: -1 signed, 4294967295 unsigned.
    struct Case {
        double x;
        double int32;
        double uint32;
    } cases[] = {
        {2147483648.0, -2147483648.0, 2147483648.0}, {-1, -1, 4294967295.0},
        {4294967297.9, 1, 1},                        {kNaN, 0, 0},
        {kInf, 0, 0},                                {-0.0, 0, 0},
        {-2.7, -2, 4294967294.0},                    {1e300, -1, 4294967295.0},  // saturated to int64 first
    };
    for (const Case& c : cases) {
        RValue v = RValue_MakeReal(c.x), a = Value_MakeUnset(), b = Value_MakeUnset();
        EXPECT_EQ(JS_ToInt32(&a, &v), kConvertDone);
        EXPECT_EQ(JS_ToUint32(&b, &v), kConvertDone);
        // Both results are read as doubles, although they carry integer values. As -0.0 equals 0,
        // this check does not tell the two zeros apart.
        EXPECT_EQ(a.real, c.int32) << c.x;
        EXPECT_EQ(b.real, c.uint32) << c.x;
    }
    ScopedValue hex(Str("0x1FFFFFFFF"));  // an int64 from text
    RValue a = Value_MakeUnset();
    // 0x1FFFFFFFF is 2^33 - 1. It arrives as an exact int64, and its low 32 bits are all ones,
    // hence -1.
    JS_ToInt32(&a, &hex.v);
    EXPECT_EQ(a.real, -1);
}

TEST_F(ValueSemantics, TruthAndCallability) {
    ScopedValue empty(Str("")), zero(Str("0")), falseText(Str("false"));
    ScriptObject* method = JS_NewNativeFunction(nullptr, 0, false);
    // Text is judged by its length, not its content: "0" and "false" are true, and the empty text
    // is false. A struct value is true even when its pointer is null, whereas a reference with
    // index 0 is false.
    struct Case {
        RValue v;
        bool truth;
    } cases[] = {
        {RValue_MakeReal(0), false},   {RValue_MakeReal(-0.0), false}, {RValue_MakeReal(kNaN), false},
        {RValue_MakeReal(0.1), true},  {RValue_MakeInt32(0), false},   {RValue_MakeInt64(1), true},
        {RValue_MakeRef(REFID_SPRITE, 0), false}, {RValue_MakeBool(false), false},
        {empty.v, false},              {zero.v, true},                 {falseText.v, true},
        {StructValue(nullptr), true},  {g_undefinedRV, false},         {Null(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(JS_ToBoolean(&c.v), c.truth) << RValue_KindName(&c.v);
    // The remaining kinds have no truth value and raise an error, so a caller cannot count on
    // getting false for them.
    EXPECT_EQ(ThrownMessage([] {
                  RValue v = ValueSemanticsKind(RVK_VEC4);
                  JS_ToBoolean(&v);
              }),
              "unhandled type (8) for JS_ToBoolean");

    // Among struct values only the function object is callable; a plain struct and a null pointer
    // get a quiet false, as do text and unset. An array value raises an error instead.
    RValue m = StructValue(method), plain = StructValue(PlainStruct()), none = StructValue(nullptr);
    EXPECT_TRUE(JS_IsCallable(&m));
    EXPECT_FALSE(JS_IsCallable(&plain));
    EXPECT_FALSE(JS_IsCallable(&none));
    EXPECT_FALSE(JS_IsCallable(&zero.v));
    RValue unset = Value_MakeUnset();
    EXPECT_FALSE(JS_IsCallable(&unset));
    EXPECT_EQ(ThrownMessage([] {
                  RValue v = ValueSemanticsKind(RVK_ARRAY);
                  JS_IsCallable(&v);
              }),
              "unhandled type for JS_IsCallable 2");
    EXPECT_TRUE(JS_IsNaN(kNaN));
    // JS_IsNaN is wider than std::isnan: it is also true for minus infinity. The next line shows
    // that a very large finite number is still told apart.
    EXPECT_TRUE(JS_IsNaN(-kInf));
    EXPECT_FALSE(JS_IsNaN(1e308));
}

TEST_F(ValueSemantics, StructsConvertThroughValueOfAndToString) {
    ScriptObject* three = Convertible(RValue_MakeReal(3));
    RValue n = Value_MakeUnset(), v = StructValue(three);
    EXPECT_EQ(JS_ToNumber(&n, &v, false), kConvertDone);
    EXPECT_EQ(n.real, 3);
    EXPECT_EQ(RValue_ToReal(&v), 3);  // the strict conversions of native code go the same way
    // The address of v serves as an argument list of one value, read at index 0.
    EXPECT_EQ(Arg_ReadInt32(&v, 0), 3);

    // valueOf giving a struct: NaN for a number, even with a working toString.
    ScriptObject* odd = Convertible(StructValue(three), Held(Str("12")));
    // The struct that valueOf returns has a valueOf of its own giving 3, but the conversion does
    // not follow it, nor does it turn to toString, which would give 12. As n still held 3, NaN
    // also proves it was written.
    v = StructValue(odd);
    JS_ToNumber(&n, &v, false);
    EXPECT_TRUE(std::isnan(n.real));
    RValue s = Value_MakeUnset();
    EXPECT_EQ(JS_ToString(&s, &v), kConvertDone);
    EXPECT_EQ(Text(s), "12");
    RValue_Free(&s);

    // Hint text: toString first (a plain struct inherits the struct text),
    // then valueOf; neither gives status 1, the result unset.
    ScriptObject* onlyValue = Convertible(RValue_MakeReal(8));
    v = StructValue(onlyValue);
    JS_ToString(&s, &v);
    EXPECT_EQ(Text(s), "{ valueOf :  }");
    RValue_Free(&s);
    // Both steps shut off the inherited toString: the prototype is gone, and the lookup hook now
    // searches the struct's own members. With no toString to be found, the text conversion falls
    // back to valueOf, and its 8 becomes "8".
    onlyValue->m_pPrototype = nullptr;
    onlyValue->m_GetHook = JS_Object_GetOwnProperty;
    JS_ToString(&s, &v);
    EXPECT_EQ(Text(s), "8");
    RValue_Free(&s);
    ScriptObject* nothing = NewStruct();
    v = StructValue(nothing);
    // Starts from a text so that the check for unset shows the failed conversion overwriting its
    // result. A conversion stopped by an exception behaves differently and leaves the result as it
    // was.
    s = Str("old");
    EXPECT_EQ(JS_ToString(&s, &v), kConvertFailed);
    EXPECT_EQ(RValue_Kind(&s), RVK_UNSET);
    JS_ToNumber(&n, &v, false);
    EXPECT_TRUE(std::isnan(n.real));

    // A "Date" takes a hint other than number and text as text.
    ScriptObject* date = Convertible(RValue_MakeReal(1), Held(Str("today")));
    RValue p = Value_MakeUnset();
    // With the default hint an ordinary struct is asked for valueOf first, giving 1. After the
    // class name changes to "Date", the same struct and hint give the text "today".
    EXPECT_EQ(JS_Object_DefaultValue(date, &p, kHintDefault), kConvertDone);
    EXPECT_EQ(p.real, 1);
    date->m_pClassName = "Date";
    EXPECT_EQ(JS_Object_DefaultValue(date, &p, kHintDefault), kConvertDone);
    EXPECT_EQ(Text(p), "today");
    RValue_Free(&p);
    // An int64 hint counts as a request for a number, so even a "Date" answers through valueOf.
    EXPECT_EQ(JS_Object_DefaultValue(date, &p, RVK_INT64), kConvertDone);
    EXPECT_EQ(p.real, 1);

    // Members that are not methods are skipped; kinds the model does not know are reported.
    ScriptObject* data = PlainStruct();
    // This valueOf is the number 5, not a method. NaN shows that the member's own value is not
    // taken as the result of the conversion.
    ScriptObject_AddMemberReal(data, "valueOf", 5, kMemberFlagsLiteral);
    v = StructValue(data);
    JS_ToNumber(&n, &v, false);
    EXPECT_TRUE(std::isnan(n.real));
    RValue vec = ValueSemanticsKind(RVK_VEC3);
    ScriptObject_AddMemberValue(data, "valueOf", &vec, kMemberFlagsLiteral);
    EXPECT_EQ(ThrownMessage([&] { JS_ToNumber(&n, &v, false); }), "unhandled type for JS_IsCallable 4");
}

TEST_F(ValueSemantics, AnExceptionInAConversionIsPassedOn) {
    TestScript& throwing = AddScript("thrower", [](ScriptCall&) {
        RValue boom = RValue_MakeReal(13);
        JS_Throw(&boom);
    });
    ScriptObject* obj = PlainStruct();
    AddMethod(obj, "valueOf", ScriptMethodOf(throwing));
    AddMethod(obj, "toString", ScriptMethodOf(throwing));
    RValue v = StructValue(obj), out = RValue_MakeReal(-1), three = RValue_MakeReal(3);
    // The receiver starts at -1 so that any write to it would show. The same struct is then
    // converted by four more operations without clearing the pending exception in between.
    EXPECT_EQ(JS_ToNumber(&out, &v, false), kConvertException);
    EXPECT_EQ(out.real, -1);  // untouched
    EXPECT_EQ(JS_ToString(&out, &v), kConvertException);
    EXPECT_EQ(JS_Equals(&out, &three, &v), kConvertException);
    EXPECT_EQ(JS_Compare(&out, &three, &v, true), kConvertException);
    EXPECT_EQ(JS_ToInt32(&out, &v), kConvertException);
    // Five operations, five calls: after a throw, none of them goes on to try the struct's other
    // method, which would run the same script and raise the count.
    EXPECT_EQ(throwing.calls, 5);  // each stopped at the first throw
    EXPECT_EQ(g_PendingException.real, 13);
    EXPECT_TRUE(g_ExceptionPending);
}

TEST_F(ValueSemantics, StrictAndLooseEqualityOverEveryKindPair) {
    ScriptObject* five = Convertible(RValue_MakeReal(5));
    ScriptObject* plain = PlainStruct();
    ScopedValue fiveText(Str("5")), abc(Str("abc")), abc2(Str("abc")), array(Test_Array(0));
    // The position in this array is the row and column number of both tables below, so adding a
    // value means a new row and a new column in each. The copies add no count; the ScopedValues
    // above remain the owners.
    const RValue values[] = {
        RValue_MakeReal(5),  RValue_MakeInt32(5), RValue_MakeInt64(5), RValue_MakeRef(REFID_SPRITE, 5),
        RValue_MakeBool(true), fiveText.v,        g_undefinedRV,       Null(),
        StructValue(five),   StructValue(plain),  array.v,             RValue_MakePtr(plain),
        RValue_MakeReal(1),  abc.v,               RValue_MakeReal(kNaN), abc2.v,
    };
    // Row i, column j: does values[i] equal values[j]? 1 equal, 0 not.
    const char* strict[] = {
        "1111000000000000", "1111000000000000", "1111000000000000", "1111000000000000",
        "0000100000001000", "0000010000000000", "0000001000000000", "0000000100000000",
        "0000000010000000", "0000000001000000", "0000000000000000", "0000000000000000",
        "0000100000001000", "0000000000000101", "0000000000000000", "0000000000000101",
    };
    // Compared with the strict table, text and convertible structs now match numbers: row 5, "5",
    // equals columns 0 to 3 and 8. Undefined and null equal each other. True still matches only
    // itself and 1, and arrays and pointers equal nothing, not even themselves.
    const char* loose[] = {
        "1111010010000000", "1111010010000000", "1111010010000000", "1111010010000000",
        "0000100000001000", "1111010010000000", "0000001100000000", "0000001100000000",
        "1111010010000000", "0000000001000000", "0000000000000000", "0000000000000000",
        "0000100000001000", "0000000000000101", "0000000000000000", "0000000000000101",
    };
    const int n = sizeof values / sizeof values[0];
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(JS_StrictEquals(&values[i], &values[j]), strict[i][j] == '1') << i << " === " << j;
            // Loose equality can run scripts that throw, so it returns a status and puts its
            // answer in result as the number 1 or 0. Strict equality returns a plain bool.
            RValue result = Value_MakeUnset();
            EXPECT_EQ(JS_Equals(&result, &values[i], &values[j]), kConvertDone);
            EXPECT_EQ(RValue_Kind(&result), RVK_NUMBER);
            EXPECT_EQ(result.real, loose[i][j] == '1' ? 1.0 : 0.0) << i << " == " << j;
        }
    }
    RValue zero = RValue_MakeReal(0), minusZero = RValue_MakeReal(-0.0), one = RValue_MakeReal(1);
    ScopedValue oneText(Str("1"));
    EXPECT_TRUE(JS_StrictEquals(&zero, &minusZero));
    RValue result = Value_MakeUnset();
    RValue t = RValue_MakeBool(true);
    JS_Equals(&result, &oneText.v, &t);  // both become 1
    EXPECT_EQ(result.real, 1);
    JS_Equals(&result, &one, &oneText.v);
    EXPECT_EQ(result.real, 1);

    RValue none = StructValue(nullptr), three = RValue_MakeReal(3);
    // The other side is a number, which forces the struct value to be converted, and a null
    // pointer has nothing to convert. The error names the side that failed, so both orders are
    // tried.
    EXPECT_EQ(ThrownMessage([&] { JS_Equals(&result, &three, &none); }),
              "Failed to convert right-hand-side of == to a primitive.");
    EXPECT_EQ(ThrownMessage([&] { JS_Equals(&result, &none, &three); }),
              "Failed to convert left-hand-side of == to a primitive.");
}

TEST_F(ValueSemantics, SameValue) {
    ScopedValue a(Str("a")), a2(Str("a"));
    RValue nan = RValue_MakeReal(kNaN), i5 = RValue_MakeInt32(5), r5 = RValue_MakeReal(5), t = RValue_MakeBool(true);
    RValue s1 = StructValue(PlainStruct()), s2 = StructValue(PlainStruct());
    EXPECT_TRUE(JS_SameValue(&a.v, &a2.v));
    // NaN is not the same value as itself here, in contrast to SameValue in the JavaScript
    // standard.
    EXPECT_FALSE(JS_SameValue(&nan, &nan));
    // Stricter than JS_StrictEquals, which treats an int32 5 and a real 5 as equal. Texts are
    // still compared by content, and structs by identity.
    EXPECT_FALSE(JS_SameValue(&i5, &r5));  // different kinds
    EXPECT_TRUE(JS_SameValue(&t, &t));
    EXPECT_TRUE(JS_SameValue(&s1, &s1));
    EXPECT_FALSE(JS_SameValue(&s1, &s2));
    RValue u = g_undefinedRV, nl = Null();
    EXPECT_TRUE(JS_SameValue(&u, &u));
    EXPECT_TRUE(JS_SameValue(&nl, &nl));
}

TEST_F(ValueSemantics, ComparisonOverEveryKindPair) {
    ScriptObject* five = Convertible(RValue_MakeReal(5));
    ScriptObject* plain = PlainStruct();
    ScopedValue fiveText(Str("5")), abc(Str("abc")), array(Test_Array(0));
    // Positions again serve as row and column numbers. Two texts compare as text, so "5" < "abc"
    // is true, while 5 < "abc" needs a number and is undefined. Undefined and null count as 0:
    // both are below 5 and below true, but not below each other. An array on either side is an
    // error, even against NaN.
    const RValue values[] = {
        RValue_MakeReal(5), RValue_MakeInt32(5), fiveText.v,         abc.v,
        RValue_MakeBool(true), g_undefinedRV,    Null(),             StructValue(five),
        StructValue(plain), RValue_MakeReal(kNaN), array.v,
    };
    // Row i, column j: values[i] < values[j]: 1 true, 0 false, u undefined, e the conversion error.
    const char* expected[] = {
        "000u0000uue", "000u0000uue", "00010000uue", "uu00uuuuuue", "111u0001uue", "111u1001uue",
        "111u1001uue", "000u0000uue", "uuuuuuuuuue", "uuuuuuuuuue", "eeeeeeeeeee",
    };
    const int n = sizeof values / sizeof values[0];
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            RValue result = Value_MakeUnset();
            std::string error = ThrownMessage([&] { JS_Compare(&result, &values[i], &values[j], true); });
            // The error has to be tested first: when the comparison throws, result may hold no
            // answer, and reading its kind or number would yield a misleading letter.
            char got = error != "<no exception>"                ? 'e'
                       : RValue_Kind(&result) == RVK_UNDEFINED ? 'u'
                       : result.real == 1.0                    ? '1'
                                                               : '0';
            EXPECT_EQ(got, expected[i][j]) << i << " < " << j << " " << error;
            if (got == 'e') {
                EXPECT_EQ(error, "unhandled type for F_JS_ToPrimitive (2)");
            }
        }
    }
}

TEST_F(ValueSemantics, ComparisonOfTextsAndInfinities) {
    // A prefix sorts below the longer text. Beyond ASCII the order follows code points: the last
    // pair sets U+1F600 against U+FFFF and expects false, whereas comparing UTF-16 units would put
    // the surrogate 0xD83D below 0xFFFF and give true.
    struct TextCase {
        const char* l;
        const char* r;
        double below;
    } texts[] = {{"ab", "abc", 1}, {"abc", "ab", 0}, {"a", "a", 0}, {"", "a", 1}, {"b", "a", 0},
                 {"\u00E9", "z", 0}, {"z", "\u00E9", 1}, {"\u00E9a", "\u00E9b", 1}, {"\xF0\x9F\x98\x80", "\uFFFF", 0}};
    for (const TextCase& c : texts) {
        ScopedValue l(Str(c.l)), r(Str(c.r));
        RValue result = Value_MakeUnset();
        EXPECT_EQ(JS_Compare(&result, &l.v, &r.v, true), kConvertDone);
        EXPECT_EQ(result.real, c.below) << c.l << " < " << c.r;
    }
    struct NumberCase {
        double l, r, below;
    } numbers[] = {{kInf, kInf, 0}, {-kInf, kInf, 1}, {kInf, 5, 0}, {5, kInf, 1}, {-kInf, 5, 1},
                   {5, -kInf, 0},   {-0.0, 0.0, 0},   {1, 1.0000000001, 1}};  // no epsilon here
    for (const NumberCase& c : numbers) {
        RValue l = RValue_MakeReal(c.l), r = RValue_MakeReal(c.r), result = Value_MakeUnset();
        JS_Compare(&result, &l, &r, true);
        EXPECT_EQ(result.real, c.below) << c.l << " < " << c.r;
    }
    RValue none = StructValue(nullptr), one = RValue_MakeReal(1), result = Value_MakeUnset();
    EXPECT_EQ(ThrownMessage([&] { JS_Compare(&result, &one, &none, true); }),
              "Comparison failed to convert left argument to primitive value.");
}

TEST_F(ValueSemantics, TheLeftFirstFlagOrdersTheConversions) {
    std::string order;
    // Each script notes its letter when it runs, so the string records the order in which the
    // operands were converted, something the comparison's result cannot show.
    TestScript& left = AddScript("left", [&](ScriptCall& call) {
        order += 'L';
        *call.result = RValue_MakeReal(1);
    });
    TestScript& right = AddScript("right", [&](ScriptCall& call) {
        order += 'R';
        *call.result = RValue_MakeReal(2);
    });
    ScriptObject* l = PlainStruct();
    ScriptObject* r = PlainStruct();
    AddMethod(l, "valueOf", ScriptMethodOf(left));
    AddMethod(r, "valueOf", ScriptMethodOf(right));
    RValue lv = StructValue(l), rv = StructValue(r), result = Value_MakeUnset();
    JS_Compare(&result, &lv, &rv, true);
    JS_Compare(&result, &lv, &rv, false);
    // The first call adds "LR", the second "RL". The flag moves the conversions, not the operands:
    // the second call still asks whether 1 < 2, so its result is 1.
    EXPECT_EQ(order, "LRRL");
    EXPECT_EQ(result.real, 1);
}
