// The ds ordering, value slots, marks and the text form of one value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data/ds_stack_queue_priority.h"
#include "data/ds_value.h"
#include "ds_test_support.h"
#include "support/float_specials.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

namespace {

class DsValue : public DsTest {};

}  // namespace

TEST_F(DsValue, CompareTable) {
    std::unique_ptr<ScriptObject> s1 = std::make_unique<ScriptObject>(OBJKIND_STRUCT);
    std::unique_ptr<ScriptObject> s2 = std::make_unique<ScriptObject>(OBJKIND_STRUCT);
    RValue arr = Hold(Test_Array(2));
    RValue arr2 = Hold(Test_Array(2));
    // An array value whose array pointer is null, which the table expects to equal undefined.
    RValue noArray = Test_Value(RVK_ARRAY, 0);
    // 5000000000 does not fit an int32, so the int64 case would fail if the text were converted
    // through 32 bits. sNull is a string value without text, as opposed to the empty text of
    // sEmpty.
    RValue sa = Str("abc"), sEmpty = Str(""), sNull = Str(nullptr), sOne = Str("1"), sTrue = Str("true"),
           sBig = Str("5000000000"), sTen = Str("10"), sX = Str("x");
    // Made-up addresses: only their order counts, nothing lives there.
    RValue ptrLow = RValue_MakePtr(reinterpret_cast<void*>(0x1000)),
           ptrHigh = RValue_MakePtr(reinterpret_cast<void*>(0x2000));
    // The expected number is the exact result, not just its sign. 1 also means unequal without an
    // order, so swapping a and b need not flip it: NaN against 1 gives 1 both ways. Real against
    // undefined gives -2 both ways.
    struct Case {
        RValue a, b;
        int expected;
        const char* what;
    };
    // Two rows depend on rounding. 0.1 + 0.2 misses 0.3 by about 5.6e-17, far below the 1e-08 that
    // SetUp sets as precision. 16777217 is 2^24 + 1, which a float cannot hold; it rounds to
    // 16777216 and so equals the int32.
    const Case cases[] = {
        {Real(1), RValue_MakeInt32(1), 0, "real 1 = int32 1"},
        {RValue_MakeInt32(1), Real(1), 0, "int32 1 = real 1"},
        {Real(0.1 + 0.2), Real(0.3), 0, "0.1 + 0.2 = 0.3 within the precision"},
        {Real(1), Real(1.5), -1, "smaller real"},
        {Real(2), RValue_MakeBool(true), 1, "real against bool"},
        {Real(kNaN), Real(1), 1, "NaN is unequal"},
        {Real(1), Real(kNaN), 1, "NaN is unequal either way"},
        {Real(kInf), Real(kInf), 0, "infinities"},
        {Real(-kInf), Real(kInf), -1, "-inf below inf"},
        {Real(3), RValue_MakeInt64(3), 0, "real against int64"},
        {RValue_MakeInt64(4), Real(3), 1, "int64 against real"},
        {Real(16777217.0), RValue_MakeInt32(16777216), 0, "int32 pairs compare in single precision"},
        {Real(3), RValue_MakeRef(REFID_DS_LIST, 3), 0, "a ref by its index against a real"},
        {Real(1), sOne, 0, "string converted for a real"},
        {sOne, Real(2), -1, "string first"},
        {Real(1), sX, 1, "unconvertible string"},
        {sX, Real(1), 1, "unconvertible string first"},
        {sa, Str("abd"), -1, "strcmp"},
        {sa, sa, 0, "same text"},
        {sNull, sEmpty, 0, "no text against the empty text"},
        {sNull, sa, 1, "no text against abc"},
        {sa, sNull, 1, "abc against no text"},
        {sNull, sNull, 0, "both without text"},
        {sTen, RValue_MakeInt32(9), 1, "string against int32"},
        {RValue_MakeInt32(11), sTen, 1, "int32 against string"},
        {sBig, RValue_MakeInt64(5000000000LL), 0, "string against int64"},
        {sTrue, RValue_MakeBool(true), 0, "string against bool"},
        {RValue_MakeBool(false), sTrue, -1, "bool against string"},
        {sX, RValue_MakeInt32(0), 1, "unconvertible string against int32"},
        {RValue_MakeInt32(-2), RValue_MakeInt32(3), -1, "int32 pair"},
        {RValue_MakeInt32(7), RValue_MakeInt64(7), 0, "int32 against int64"},
        {RValue_MakeRef(REFID_DS_MAP, 1), RValue_MakeRef(REFID_DS_MAP, 1), 0, "same ref"},
        {RValue_MakeRef(REFID_DS_MAP, 1), RValue_MakeRef(REFID_DS_LIST, 1), 1, "refs of other types"},
        {RValue_MakeInt32(1), RValue_MakeRef(REFID_DS_MAP, 1), 1, "int32 against ref: no rule"},
        {RValue_MakeInt32(1), RValue_MakeBool(true), 0, "int32 against bool"},
        {RValue_MakeInt64(0), RValue_MakeBool(true), -1, "int64 against bool"},
        {ptrLow, ptrHigh, 1, "lower pointer compares as 1"},
        {ptrHigh, ptrLow, -1, "higher pointer compares as -1"},
        {Test_Struct(s1.get()), Test_Struct(s1.get()), 0, "same struct"},
        {arr, arr, 0, "same array"},
        {arr, arr2, 1, "other array"},
        {arr, g_undefinedRV, 1, "array against undefined"},
        {g_undefinedRV, noArray, 0, "undefined against an array value without an array"},
        {g_undefinedRV, g_undefinedRV, 0, "undefined pair"},
        {Real(0), g_undefinedRV, -2, "real against undefined"},
        {g_undefinedRV, Real(0), -2, "undefined against real"},
        {arr, Real(1), 1, "array against real"},
        {g_undefinedRV, sa, 1, "undefined against string: no rule"},
        {sa, g_undefinedRV, 1, "string against undefined: no rule"},
        {Real(1), Test_Value(RVK_NULL), -1, "real first, no rule"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ds_Compare(&c.a, &c.b), c.expected) << c.what;
}

// The third argument decides whether an array against a number throws (1) or just returns a result
// (0). An unset value throws even with 0, on either side, while an array against undefined is
// accepted even with 1.
TEST_F(DsValue, CompareErrors) {
    RValue arr = Hold(Test_Array(1));
    RValue unset = Test_Value(RVK_UNSET);
    EXPECT_EQ(ThrownMessage([&] { Ds_CompareValues(&arr, &g_undefinedRV, 1, 0); }), "<no exception>");
    RValue one = Real(1);
    EXPECT_EQ(ThrownMessage([&] { Ds_CompareValues(&arr, &one, 1, 0); }), "Illegal array use");
    EXPECT_EQ(ThrownMessage([&] { Ds_CompareValues(&arr, &one, 0, 0); }), "<no exception>");
    EXPECT_EQ(ThrownMessage([&] { Ds_CompareValues(&unset, &one, 0, 0); }), "Cannot compare unset variables");
    EXPECT_EQ(ThrownMessage([&] { Ds_CompareValues(&one, &unset, 0, 0); }), "Cannot compare unset variables");
}

TEST_F(DsValue, PrecisionZeroMakesNaNEqual) {
    RValue nan = Real(kNaN), one = Real(1);
    // The last argument is the precision for this one comparison; the same pair is equal at 0 and
    // unequal at 1e-8.
    EXPECT_EQ(Ds_CompareValues(&nan, &one, 0, 0.0), 0);
    EXPECT_EQ(Ds_CompareValues(&nan, &one, 0, 1e-8), 1);
    // The sign is dropped, so -0.5 is stored as 0.5. This changes a global that other comparisons
    // read; the next SetUp puts it back to 1e-08.
    Call("ds_set_precision", {Real(-0.5)});
    EXPECT_EQ(g_DsPrecision, 0.5);
    RValue a = Real(1), b = Real(1.4);
    // Ds_Compare takes the global precision: 1 and 1.4 are 0.4 apart, which is within 0.5.
    EXPECT_EQ(Ds_Compare(&a, &b), 0);
}

TEST_F(DsValue, SortIsSafeWithNaNAndKeepsEqualOrder) {
    // NaN is "greater" than everything and everything is greater than NaN:
    // no order exists, and the sort still stays inside the values.
    std::vector<RValue> values;
    // Every third value is NaN, the others fall from 199 at i = 1 to 1 at i = 199, so the sort has
    // real work to do between the NaNs.
    for (int i = 0; i < 200; ++i) values.push_back(Real(i % 3 == 0 ? kNaN : 200 - i));
    Ds_SortValues(values.data(), static_cast<int32_t>(values.size()), 1);
    int nans = 0;
    for (const RValue& v : values) nans += std::isnan(v.real);
    // The multiples of 3 from 0 to 198 are 67. Another count would mean that the sort lost,
    // repeated or overwrote values.
    EXPECT_EQ(nans, 67);

    // Real 1 and int32 1 compare equal but are described differently, as 1 and i32:1, so the
    // result shows whether equal values keep their order. The last argument 1 sorts ascending,
    // which brings 0 to the front.
    std::vector<RValue> ties{Real(1), RValue_MakeInt32(1), Real(0)};
    Ds_SortValues(ties.data(), 3, 1);
    EXPECT_EQ(Ds_Describe(ties[0]), "0");
    EXPECT_EQ(Ds_Describe(ties[1]), "1");
    EXPECT_EQ(Ds_Describe(ties[2]), "i32:1");
}

TEST_F(DsValue, StoreTakesReferencesAndDropsPointerOwnership) {
    RValue s = Str("text");
    RValue slot = Ds_Zero();
    Ds_StoreValue(&slot, &s, nullptr);
    // One count belongs to the held string, the other to the slot.
    EXPECT_EQ(s.str->refCount, 2);
    Ds_StoreValue(&slot, &slot, nullptr);  // storing a slot into itself keeps it alive
    EXPECT_EQ(s.str->refCount, 2);
    // Clearing gives back the slot's count, so only the held string's remains.
    Ds_ClearSlot(&slot, g_undefinedRV);
    EXPECT_EQ(s.str->refCount, 1);

    RValue owned = RValue_MakePtr(reinterpret_cast<void*>(0x10));
    // The stored copy must not carry this flag, or two values would claim the same pointer. The
    // address is not an allocation, so nothing here may release it.
    owned.flags = RVF_OWNS_PTR;
    Ds_StoreValue(&slot, &owned, nullptr);
    EXPECT_EQ(slot.flags & RVF_OWNS_PTR, 0u);
}

TEST_F(DsValue, MarksCarryIdentityAndAreCutOnTheWayOut) {
    RValue v = Real(4);
    Ds_SetMark(&v, DS_MARK_MAP, 1234);
    // The mark is or-ed into the kind field, so code that compares the raw kind of a stored value
    // must allow for it.
    EXPECT_EQ(v.kind, RVK_NUMBER | DS_MARK_MAP);
    EXPECT_EQ(Ds_MarkIdentity(&v), 1234u);
    EXPECT_EQ(Ds_MarkedIndex(&v), 4);
    RValue out = g_undefinedRV;
    // A copy handed out has the plain kind and no flags; neither the mark nor the identity may
    // reach the program.
    Ds_CopyOut(&out, &v);
    EXPECT_EQ(out.kind, RVK_NUMBER);
    EXPECT_EQ(out.flags, 0u);

    struct Case {
        RValue v;
        int32_t index;
    };
    // Numbers, refs and numeric text give an index. Whatever has no int32 value gives -1: text
    // that is not a number, 1e20, NaN and undefined.
    for (const Case& c : {Case{RValue_MakeInt32(3), 3}, Case{RValue_MakeRef(REFID_DS_MAP, 9), 9}, Case{Str("12"), 12},
                          Case{Str("no"), -1}, Case{Real(1e20), -1}, Case{Real(kNaN), -1}, Case{g_undefinedRV, -1}})
        EXPECT_EQ(Ds_MarkedIndex(&c.v), c.index) << Ds_Describe(c.v);
}

// The stack holding 1, "a" and [2, 3] writes exactly these bytes.
TEST_F(DsValue, StackTextIsExact) {
    CDS_Stack stack;
    RValue one = Real(1), a = Str("a"), arr = Hold(Test_Array(2));
    arr.array->elements[0] = Real(2);
    arr.array->elements[1] = Real(3);
    stack.Push(&one);
    stack.Push(&a);
    stack.Push(&arr);
    MemoryStream stream;
    stack.Write(&stream);
    RValue text = g_undefinedRV;
    Ds_SetTextResult(&text, stream);
    // The text result is a new string owned by this test, so it is held for release; the pointer
    // read from it below stays valid until TearDown.
    Hold(text);
    // Words are little-endian, so version 103, which is 0x67, appears as 67000000. Each value
    // starts with its kind, and the values follow in the order they were pushed, bottom of the
    // stack first.
    EXPECT_STREQ(SharedString_Text(text.str),
                 "67000000"                    // version 103
                 "03000000"                    // count
                 "00000000000000000000F03F"    // real 1
                 "010000000100000061"          // string "a"
                 "0200000002000000"            // array of 2
                 "000000000000000000000040"    // real 2
                 "000000000000000000000840");  // real 3

    CDS_Stack back;
    ASSERT_EQ(back.Read(SharedString_Text(text.str), false), 1);
    ASSERT_EQ(back.Size(), 3);
    RValue top = g_undefinedRV;
    // The last value pushed comes out first, so the array precedes the string. Pop hands its
    // reference to top, which must be freed before top is used again.
    ASSERT_TRUE(back.Pop(&top));
    ASSERT_EQ(RValue_Kind(&top), RVK_ARRAY);
    EXPECT_EQ(top.array->length, 2);
    EXPECT_EQ(top.array->elements[1].real, 3);
    RValue_Free(&top);
    ASSERT_TRUE(back.Pop(&top));
    EXPECT_EQ(Ds_Describe(top), "\"a\"");
    RValue_Free(&top);
}

// One value per layout: current, second (x02), first (x01) and legacy.
TEST_F(DsValue, ReadLayouts) {
    // Each text starts with a version word and, except for the refused version 68, a count. With
    // legacy set, the values are read in the legacy layout although the version word is the
    // current one.
    struct Case {
        const char* text;
        bool legacy;
        const char* expected;  // Ds_Describe of the single value, or "fail"
    };
    // The low word of an int64 comes first: 01000000 02000000 is 1 + 2 * 2^32 = 8589934593. In the
    // refused rows the count FFFFFF7F is 2147483647, with no data behind it, so a count has to be
    // checked before it is relied on.
    const Case cases[] = {
        // current layout
        {"6700000001000000" "0700000005000000", false, "i32:5"},
        {"6700000001000000" "0A000000" "0100000002000000", false, "i64:8589934593"},
        {"6700000001000000" "0F000000" "0300000002000002", false, "ref:ds_map:3"},
        {"6700000001000000" "0D000000" "000000000000F03F", false, "true"},
        {"6700000001000000" "0100000000000000", false, "\"\""},
        {"6700000001000000" "05000000", false, "undefined"},
        {"6700000001000000" "06000000", false, "undefined"},  // structs are not kept
        {"6700000001000000" "0300000078563412" "00000000", false, "ptr"},
        // second layout: a one-dimensional array (n = 1, then the count)
        {"6600000001000000" "02000000" "01000000" "01000000" "0700000009000000", false, "array"},
        // first layout: kinds without payload keep a zero payload; object kinds read undefined
        {"6500000001000000" "07000000", false, "i32:0"},
        {"6500000001000000" "06000000", false, "undefined"},
        {"6500000001000000" "FFFFFF00", false, "undefined"},
        // legacy layout: kind, double and string for every value
        {"6700000001000000" "01000000" "0000000000000000" "020000006869", true, "\"hi\""},
        {"6700000001000000" "00000000" "0000000000000440" "00000000", true, "2.5"},
        // refused: truncated values and impossible counts
        {"6700000001000000" "00000000000000", false, "fail"},
        {"6700000001000000" "01000000FF000000", false, "fail"},
        {"67000000FFFFFF7F", false, "fail"},
        {"6700000001000000" "02000000FFFFFF7F", false, "fail"},
        {"68000000", false, "fail"},
    };
    for (const Case& c : cases) {
        CDS_Stack stack;
        // A value already in the stack shows what Read does with old contents: success replaces
        // it, so the size is 1 and not 2, and failure leaves the size at 1.
        RValue keep = Real(42);
        stack.Push(&keep);
        int ok = stack.Read(c.text, c.legacy);
        if (std::string(c.expected) == "fail") {
            EXPECT_EQ(ok, 0) << c.text;
            EXPECT_EQ(stack.Size(), 1) << c.text;
            continue;
        }
        ASSERT_EQ(ok, 1) << c.text;
        ASSERT_EQ(stack.Size(), 1) << c.text;
        // Top leaves the value in the stack, which still owns it, so nothing is freed here.
        RValue* v = stack.Top();
        EXPECT_EQ(Ds_Describe(*v), c.expected) << c.text;
        // The text holds a nonzero address, but an address means nothing after a reload, so the
        // value comes back as a null pointer.
        if (RValue_Kind(v) == RVK_PTR) {
            EXPECT_EQ(v->ptr, nullptr);
        }
        // With a single row the second layout gives the row itself, not an array around it, so
        // element 0 is directly the number 9.
        if (RValue_Kind(v) == RVK_ARRAY) {
            ASSERT_EQ(v->array->length, 1);
            EXPECT_EQ(Ds_Describe(v->array->elements[0]), "i32:9");
        }
    }
}

TEST_F(DsValue, SecondLayoutRowsAndDeepNesting) {
    // Two rows: [[7], [8, 9]].
    CDS_Stack stack;
    // After the array kind comes the row count 2, then for each row its own length and values: 1
    // value, then 2. With more than one row, each becomes an inner array.
    ASSERT_EQ(stack.Read("6600000001000000" "0200000002000000"
                         "01000000" "0700000007000000"
                         "02000000" "0700000008000000" "0700000009000000",
                         false),
              1);
    RValue* v = stack.Top();
    ASSERT_EQ(RValue_Kind(v), RVK_ARRAY);
    ASSERT_EQ(v->array->length, 2);
    EXPECT_EQ(v->array->elements[1].array->length, 2);
    EXPECT_EQ(v->array->elements[1].array->elements[1].i32, 9);

    // Arrays nested deeper than the reader allows are refused, not recursed into.
    std::string deep = "6700000001000000";
    // Each piece opens an array of one element, and the undefined value added after the loop
    // completes the innermost. The text is therefore whole, and only its depth can be the reason
    // for refusal.
    for (int i = 0; i < VALUE_MAX_NESTING + 5; ++i) deep += "0200000001000000";
    deep += "05000000";
    EXPECT_EQ(stack.Read(deep.c_str(), false), 0);
}

TEST_F(DsValue, WriterHandlesUnsupportedAndSelfContainingValues) {
    std::unique_ptr<ScriptObject> obj = std::make_unique<ScriptObject>(OBJKIND_STRUCT);
    RValue s = Test_Struct(obj.get());
    MemoryStream stream;
    Ds_WriteValue(&stream, &s);
    // Four bytes are the kind word alone: nothing of the struct's contents is written.
    EXPECT_EQ(stream.m_position, 4);

    RValue self = Hold(Test_Array(1));
    self.array->elements[0] = self;  // the array holds itself (no extra count: released once)
    MemoryStream cyclic;
    Ds_WriteValue(&cyclic, &self);
    // kind 2, count 1, then the inner occurrence as undefined (kind 5).
    EXPECT_EQ(cyclic.m_position, 12);
    // The loop is cut by plain assignment because no count was taken for it. Left in place,
    // releasing the held array in TearDown would come back to the same array through its own
    // element.
    self.array->elements[0] = g_undefinedRV;
}

TEST_F(DsValue, WriterStopsAtTheNestingLimit) {
    // count arrays, each inside the next.
    auto nested = [this](int count) -> RValue& {
        // The innermost array is empty and counts as the first level, so the loop adds count - 1
        // around it. For count 3 that is an array in an array in an array.
        RValue deep = Test_Array(0);
        for (int i = 1; i < count; ++i) {
            RValue outer = Test_Array(1);
            outer.array->elements[0] = deep;  // the outer array takes the reference
            deep = outer;
        }
        // Only the outermost array is held; releasing it releases the inner ones, whose references
        // it took over.
        return Hold(deep);
    };
    // As deep as the reader takes back: written and read.
    MemoryStream deepest;
    Ds_WriteValue(&deepest, &nested(VALUE_MAX_NESTING));
    EXPECT_EQ(LastError(), "");
    char* hex = deepest.ToHex();
    // Ds_WriteValue writes a bare value, so the version word and a count of 1 are put in front to
    // make a text that the stack can read.
    std::string text = std::string("6700000001000000") + hex;
    // ToHex returns a buffer that the caller frees; the string above has already copied it.
    MEM_FREE(hex);
    CDS_Stack stack;
    EXPECT_EQ(stack.Read(text.c_str(), false), 1);

    // One level deeper: a runtime error instead of text no reader takes.
    MemoryStream deeper;
    // Built outside the lambda, so that an error caught below can come only from the writing.
    RValue& tooDeep = nested(VALUE_MAX_NESTING + 1);
    std::string thrown = ThrownMessage([&] { Ds_WriteValue(&deeper, &tooDeep); });
    // The error may arrive as an exception or be left in LastError, so the check takes whichever
    // has the message.
    std::string message = thrown != "<no exception>" ? thrown : LastError();
    EXPECT_NE(message.find("Unable to write value: values nested deeper than 1024 levels"), std::string::npos)
        << message;
}
