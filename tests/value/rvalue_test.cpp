/*
 * Checks the tagged value type from its kind word and payload through copy and release, strict
 * conversions, hashing and text form. The plain tests build values with the fixture's helpers and
 * compare reference counts or text. The conversion and hash tests feed tables of rows to one
 * checker, which converts a value, compares the result and then takes the captured output.
 * Reported messages therefore have to be taken by the step that caused them, or a later check for
 * silence fails. Some tests also change process-wide state, namely the current array owner, the
 * copy-on-write switch and the visited set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/hashes.h"
#include "support/float_specials.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value_fixture.h"

using ::testing::HasSubstr;

namespace {

// Differs from a plain struct in its object kind alone, which is enough for the kind name to
// become "method".
class Method : public ScriptObject {
public:
    Method() : ScriptObject(OBJKIND_METHOD) {}
};
class PlainStruct : public ScriptObject {
public:
    PlainStruct() : ScriptObject(OBJKIND_STRUCT) {}
};

// Points the value at the object without touching any count. Starting from the undefined constant
// gives zero flags, and a null object is allowed.
RValue StructOf(ScriptObject* obj) {
    RValue v = g_undefinedRV;
    v.kind = RVK_STRUCT;
    v.obj = obj;
    return v;
}
}  // namespace

// ---- kinds and references ------------------------------------------------------------

TEST_F(ValueTest, KindNames) {
    // The position in this table is the kind number, so the order is part of the check: int32 is 7
    // and int64 is 10.
    const char* expected[] = {"number", "string", "array", "ptr", "vec3", "undefined", "struct", "int32",
                              "vec4", "vec44", "int64", "accessor", "null", "bool", "iterator", "ref"};
    for (uint32_t kind = 0; kind < 16; ++kind) {
        RValue v = OfKind(kind);
        EXPECT_STREQ(RValue_KindName(&v), expected[kind]) << kind;
    }
    // 16 is the first number past the table. The unset kind has no name of its own either.
    for (uint32_t kind : {16u, 100u, static_cast<uint32_t>(RVK_UNSET)}) {
        RValue v = OfKind(kind);
        EXPECT_STREQ(RValue_KindName(&v), "unknown") << kind;
    }
    // The upper 8 bits of the kind word are not part of the kind.
    RValue marked = OfKind(0x80000000u | RVK_INT64);
    // The kind word here is 0x8000000A. Dropping its top byte leaves 10, the int64 row.
    EXPECT_STREQ(RValue_KindName(&marked), "int64");

    Method* method = new Method;
    PlainStruct* plain = new PlainStruct;
    // The null case makes sure the name lookup tests the object pointer before it asks for the
    // object's kind.
    RValue m = StructOf(method), s = StructOf(plain), none = StructOf(nullptr);
    EXPECT_STREQ(RValue_KindName(&m), "method");
    EXPECT_STREQ(RValue_KindName(&s), "struct");
    EXPECT_STREQ(RValue_KindName(&none), "struct");
}

// Other tests copy this constant as their blank starting value, so a stray payload or flag in it
// would spread to them.
TEST_F(ValueTest, UndefinedConstant) {
    EXPECT_EQ(g_undefinedRV.i64, 0);
    EXPECT_EQ(g_undefinedRV.flags, 0u);
    EXPECT_EQ(g_undefinedRV.kind, static_cast<uint32_t>(RVK_UNDEFINED));
}

TEST_F(ValueTest, RefTypeTable) {
    EXPECT_STREQ(Ref_TypeName(0x2000020), "ds_priority");
    EXPECT_STREQ(Ref_TypeName(0x3000000), "unknown");
    EXPECT_EQ(Ref_TypeIdFromName("surface"), 0x8000004u);
    // Names match with case, and 0xFFFFFFFF is the answer for "not found", a null name included.
    EXPECT_EQ(Ref_TypeIdFromName("Surface"), 0xFFFFFFFFu);
    EXPECT_EQ(Ref_TypeIdFromName(nullptr), 0xFFFFFFFFu);
    EXPECT_STREQ(g_RefTypes[0].name, "instance");
    EXPECT_STREQ(g_RefTypes[20].name, "particle system resource");
    EXPECT_STREQ(g_RefTypes[29].name, "time source");
    EXPECT_EQ(g_RefTypes[29].id, 0x8000005u);

    const uint32_t groups[] = {REFGROUP_ASSET, REFGROUP_DATA_STRUCTURE, REFGROUP_RUNTIME_OBJECT, REFGROUP_RESOURCE};
    // Looks each row up in both directions. If two rows shared an id or a name, one of them would
    // get the other's answer and fail here.
    for (int i = 0; i < REF_TYPE_COUNT; ++i) {
        const RefType& row = g_RefTypes[i];
        EXPECT_STREQ(Ref_TypeName(row.id), row.name) << i;  // ids are distinct
        EXPECT_EQ(Ref_TypeIdFromName(row.name), row.id) << i;
        // The top byte of an id is its group: 0x8000004 masks to 0x8000000.
        EXPECT_THAT(groups, ::testing::Contains(row.id & 0xFF000000u)) << row.name;
    }
}

// The type sits in the high half and the signed index in the low half. An index of -3 is stored as
// 0xFFFFFFFD; if it were sign-extended while packing, its ones would overwrite the type.
TEST_F(ValueTest, RefPayload) {
    RValue r = RValue_MakeRef(REFID_SPRITE, -3);
    EXPECT_EQ(Ref_PayloadType(r.i64), static_cast<uint32_t>(REFID_SPRITE));
    EXPECT_EQ(Ref_PayloadIndex(r.i64), -3);
    EXPECT_EQ(r.i32, -3);  // the index is the low half
}

// ---- copy and release ------------------------------------------------------------------

TEST_F(ValueTest, CopyAndReleaseString) {
    RValue a = Str("hello");
    RValue b = g_undefinedRV;
    RValue_Assign(&b, &a);
    // Assigning shares the same string object and raises its count from 1 to 2; no text is copied.
    EXPECT_EQ(b.str, a.str);
    EXPECT_EQ(a.str->refCount, 2);
    RValue_Free(&a);
    EXPECT_EQ(a.str, nullptr);  // cleared so that it cannot be released twice
    EXPECT_EQ(b.str->refCount, 1);
    EXPECT_STREQ(b.str->text, "hello");
    RValue_Free(&b);
}

TEST_F(ValueTest, AssignKeepsSourceThatLivesInsideTheOldValue) {
    // dst is an array whose only element is the string being assigned.
    ScopedValue holder(Arr({Str("inner")}));
    RValue dst = Str("old");
    RValue* element = SharedArray_GetElement(holder.v.array, 0);
    RValue_Assign(&dst, element);
    EXPECT_STREQ(dst.str->text, "inner");
    // The two references are the array's element and dst. Self-assignment below has to leave that
    // count as it is.
    EXPECT_EQ(element->str->refCount, 2);
    RValue_Assign(&dst, &dst);  // self-assignment changes nothing
    EXPECT_EQ(element->str->refCount, 2);
    RValue_Free(&dst);
}

TEST_F(ValueTest, ArrayCountsAndOwnersFollowCopyOnWrite) {
    RValue a = Arr({});
    SharedArray* array = a.array;
    EXPECT_EQ(SharedArray_RefCount(array), 1);
    EXPECT_EQ(array->owner, 0);

    // The owner is set before the assignment because taking a reference is the moment when an
    // ownerless array gets one.
    g_CurrentArrayOwner = 77;
    RValue copy = g_undefinedRV;
    RValue_Assign(&copy, &a);
    EXPECT_EQ(SharedArray_RefCount(array), 2);
    EXPECT_EQ(array->owner, 77);  // an array without owner takes the current one
    // A different current owner during the release shows that giving up a reference does not
    // change the array's owner.
    g_CurrentArrayOwner = 5;
    RValue_Free(&copy);
    EXPECT_EQ(SharedArray_RefCount(array), 1);
    EXPECT_EQ(array->owner, 77);
    EXPECT_EQ(copy.array, array);  // the payload is left for the caller to overwrite

    // With the option off, one assignment is followed by two releases. If these were counted, the
    // array would go from 1 to 2 and then down to 0; staying at 1 proves that neither side counts.
    g_ArrayCopyOnWrite = false;
    RValue_Assign(&copy, &a);
    RValue_Free(&copy);
    RValue_Free(&copy);
    EXPECT_EQ(SharedArray_RefCount(array), 1);  // counts untouched while the option is off
}

TEST_F(ValueTest, OwningPtrIsDeletedOnRelease) {
    // Reports its own destruction through the flag. The release knows the object by its base
    // class, so it reaches this destructor through the virtual one.
    struct Tracked : RValueOwnedObject {
        bool* deleted;
        explicit Tracked(bool* d) : deleted(d) {}
        ~Tracked() override { *deleted = true; }
    };
    bool deleted = false;
    RValue p = RValue_MakePtr(new Tracked(&deleted));
    // This flag alone hands the object to the value; making a pointer value does not set it.
    p.flags = RVF_OWNS_PTR;
    RValue_Free(&p);
    EXPECT_TRUE(deleted);

    bool kept = false;
    // This object lives on the stack and its value lacks the owning flag, so the release must not
    // delete it.
    Tracked object(&kept);
    RValue borrowed = RValue_MakePtr(&object);
    RValue_Free(&borrowed);
    EXPECT_FALSE(kept);
}

// ---- strict conversions ------------------------------------------------------------------

namespace {
// One table row: an input value, the result expected from it and the message it should cause. A
// string value is owned by its row until the checker releases it.
template <typename T>
struct ConversionCase {
    const char* label;
    RValue value;
    T expected;
    const char* error;  // a part of the reported message, or null for none
};

RValue Number(double d) { return RValue_MakeReal(d); }
RValue Text(const char* text) {
    RValue v = g_undefinedRV;
    RefString_CreateConst(&v, text);
    return v;
}
// Makes a value of string kind from null text. The conversions treat it differently from
// unreadable text: it gives zero or false without a message.
RValue NoText() {
    RValue v = g_undefinedRV;
    RValue_CreateString(&v, nullptr);
    return v;
}
// Fakes a value of the given kind with a raw payload and no object behind it. Such a value can go
// through a conversion that reads just the kind or the payload bits, but must not be released.
RValue Kind(uint32_t kind, int64_t payload = 0) {
    RValue v = g_undefinedRV;
    v.kind = kind;
    v.i64 = payload;
    return v;
}
}  // namespace

class ConversionTest : public ValueTest {
protected:
    // Runs the rows in order through the given conversion. The table is taken by value because the
    // conversion and the release both work on the address of a row's value.
    template <typename T, typename F>
    void Check(std::vector<ConversionCase<T>> cases, F convert) {
        for (auto& c : cases) {
            T got = convert(&c.value);
            // NaN does not compare equal even to itself, so a NaN row needs its own test.
            if constexpr (std::is_floating_point_v<T>) {
                if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(got)) << c.label;
                else EXPECT_EQ(got, c.expected) << c.label;
            } else {
                EXPECT_EQ(got, c.expected) << c.label;
            }
            // Taken once per row, so that a message counts for the row that caused it. A row
            // without an expected message also demands silence.
            std::string output = TakeOutput();
            if (c.error) EXPECT_THAT(output, HasSubstr(c.error)) << c.label;
            else EXPECT_EQ(output, "") << c.label;
            // Releasing a fake would treat its payload as an address, such as the 0x5000 of the
            // array row in the pointer table.
            if (RValue_Kind(&c.value) == RVK_STRING) RValue_Free(&c.value);  // the others are fakes
        }
    }
};

// Messages here give the kind by name, so number 40, which is past the name table, is reported as
// "unknown". Undefined and null are errors for this conversion, while the text "ref 12" yields the
// number after the prefix.
TEST_F(ConversionTest, ToReal) {
    Check<double>({
        {"number", Number(2.5), 2.5, nullptr},
        {"bool", RValue_MakeBool(true), 1.0, nullptr},
        {"nan", Number(kNaN), kNaN, nullptr},
        {"decimal string", Text("12.5"), 12.5, nullptr},
        {"ref string", Text("ref 12"), 12.0, nullptr},
        {"binary string", Text("0b101"), 5.0, nullptr},
        {"bad string", Text("abc"), 0.0, "unable to convert string \"abc\" to number"},
        {"string without text", NoText(), 0.0, nullptr},
        {"array", Kind(RVK_ARRAY), 0.0, "REAL argument incorrect type array"},
        {"ptr", Kind(RVK_PTR, 8), 0.0, "REAL argument incorrect type ptr"},
        {"undefined", Kind(RVK_UNDEFINED), 0.0, "REAL argument incorrect type undefined"},
        {"int32", RValue_MakeInt32(-7), -7.0, nullptr},
        {"ref", RValue_MakeRef(REFID_SPRITE, 3), 3.0, nullptr},
        {"int64", RValue_MakeInt64(1ll << 40), 1099511627776.0, nullptr},
        {"vec3", Kind(RVK_VEC3), 0.0, "REAL argument incorrect type vec3"},
        {"null", Kind(RVK_NULL), 0.0, "REAL argument incorrect type null"},
        {"unset", Kind(RVK_UNSET), 0.0, "REAL argument is unset"},
        {"unknown", Kind(40), 0.0, "REAL argument incorrect type unknown"},
    }, RValue_ToReal);
}

// Doubles are cut toward zero and clamped, so 1e10 gives 2147483647. Integers and pointers keep
// their low 32 bits instead: 0x100000005 gives 5. Kinds without a wording of their own are
// reported by number, such as 11 for an accessor.
TEST_F(ConversionTest, ToInt32) {
    Check<int32_t>({
        {"3.9", Number(3.9), 3, nullptr},
        {"-3.9", Number(-3.9), -3, nullptr},
        {"1e10", Number(1e10), 2147483647, nullptr},
        {"-1e10", Number(-1e10), INT32_MIN, nullptr},
        {"nan", Number(kNaN), 0, nullptr},
        {"hex string", Text("0x1F"), 31, nullptr},
        {"binary string", Text("0b101"), 5, nullptr},
        {"decimal string", Text("-42"), -42, nullptr},
        {"bad string", Text("abc"), 0, "unable to convert string \"abc\" to integer"},
        {"string without text", NoText(), 0, nullptr},
        {"array", Kind(RVK_ARRAY), 0, "I32 argument is array"},
        {"ptr", Kind(RVK_PTR, 0x1234567800000009ll), 9, nullptr},
        {"undefined", Kind(RVK_UNDEFINED), 0, "I32 argument is undefined"},
        {"int64", RValue_MakeInt64(0x100000005ll), 5, nullptr},
        {"ref", RValue_MakeRef(REFID_ROOM, 4), 4, nullptr},
        {"accessor", Kind(RVK_ACCESSOR), 0, "I32 argument incorrect type 11"},
        {"iterator", Kind(RVK_ITERATOR), 0, "I32 argument incorrect type 14"},
        {"unset", Kind(RVK_UNSET), 0, "I32 argument is unset"},
        {"unknown", Kind(99), 0, "I32 argument incorrect type 99"},
    }, RValue_ToInt32);
}

// Doubles out of range clamp to the nearest limit and NaN gives 0. Int32 values and reference
// indexes are widened with their sign, so a low half of 0xFFFFFFFF gives -1. The array message
// starts with INT64 and the others with I64.
TEST_F(ConversionTest, ToInt64) {
    Check<int64_t>({
        {"+inf", Number(kInf), INT64_MAX, nullptr},
        {"-inf", Number(-kInf), INT64_MIN, nullptr},
        {"nan", Number(kNaN), 0, nullptr},
        {"1e300", Number(1e300), INT64_MAX, nullptr},
        {"-2.7", Number(-2.7), -2, nullptr},
        {"hex string", Text("0xFFFFFFFFFF"), 0xFFFFFFFFFFll, nullptr},
        {"bad string", Text("x1"), 0, "unable to convert string \"x1\" to int64"},
        {"array", Kind(RVK_ARRAY), 0, "INT64 argument is array"},
        {"ptr", Kind(RVK_PTR, 0x123456789ll), 0x123456789ll, nullptr},
        {"undefined", Kind(RVK_UNDEFINED), 0, "I64 argument is undefined"},
        {"int32 sign-extended", RValue_MakeInt32(-5), -5, nullptr},
        {"ref index", RValue_MakeRef(REFID_BUFFER, -1), -1, nullptr},
        {"vec4", Kind(RVK_VEC4), 0, "I64 argument incorrect type 8"},
        {"unset", Kind(RVK_UNSET), 0, "I64 argument is unset"},
    }, RValue_ToInt64);
}

// Numbers are true above 0.5, so 0.5 itself and -1 are false. The int64 row has its one bit above
// the low 32, and would turn false if the value were narrowed first. Undefined is false without a
// message, unlike in the numeric conversions.
TEST_F(ConversionTest, ToBool) {
    Check<bool>({
        {"0.5", Number(0.5), false, nullptr},
        {"0.51", Number(0.51), true, nullptr},
        {"bool", RValue_MakeBool(true), true, nullptr},
        {"TRUE", Text("TRUE"), true, nullptr},
        {"False", Text("False"), false, nullptr},
        {"numeric string", Text("0.7"), true, nullptr},
        {"ref string", Text("ref 1"), true, nullptr},
        {"bad string", Text("yes"), false, "unable to convert string \"yes\" to bool"},
        {"string without text", NoText(), false, nullptr},
        {"array", Kind(RVK_ARRAY), false, "bool argument is array"},
        {"ptr", Kind(RVK_PTR, 16), true, nullptr},
        {"null ptr", Kind(RVK_PTR, 0), false, nullptr},
        {"undefined", Kind(RVK_UNDEFINED), false, nullptr},
        {"struct", Kind(RVK_STRUCT, 64), true, nullptr},
        {"int32", RValue_MakeInt32(-1), false, nullptr},
        {"int64", RValue_MakeInt64(1ll << 40), true, nullptr},
        {"vec44", Kind(RVK_VEC44), false, "bool argument incorrect type 9"},
        {"unset", Kind(RVK_UNSET), false, "bool argument is unset"},
    }, RValue_ToBool);
}

// Text is read as hexadecimal with or without the prefix, so "ff" gives 255. Arrays and structs
// hand back their raw payload, which is why fakes with made-up addresses will do here.
TEST_F(ConversionTest, ToPtr) {
    Check<int64_t>({
        {"number", Number(255.9), 255, nullptr},
        {"hex without prefix", Text("ff"), 255, nullptr},
        {"hex with prefix", Text("0x10"), 16, nullptr},
        {"string without text", NoText(), 0, nullptr},
        {"array", Kind(RVK_ARRAY, 0x5000), 0x5000, nullptr},
        {"struct", Kind(RVK_STRUCT, 0x6000), 0x6000, nullptr},
        {"undefined", Kind(RVK_UNDEFINED), 0, "PTR argument is undefined"},
        {"int32", RValue_MakeInt32(-2), -2, nullptr},
        {"int64", RValue_MakeInt64(-9), -9, nullptr},
        {"null", Kind(RVK_NULL), 0, "PTR argument incorrect type 12"},
        {"unset", Kind(RVK_UNSET), 0, "PTR argument is unset"},
    }, RValue_ToPtr);
}

TEST_F(ConversionTest, TextParsers) {
    double d;
    EXPECT_TRUE(VM_ParseReal("  7.25xyz", &d));  // a leading part is enough
    EXPECT_EQ(d, 7.25);
    // The prefix alone is no number; digits have to follow it. The same holds for "0x" below.
    EXPECT_FALSE(VM_ParseReal("ref", &d));
    EXPECT_FALSE(VM_ParseReal("", &d));
    int32_t i;
    EXPECT_TRUE(VM_ParseInt32("4294967297", &i));  // truncated to 32 bits
    EXPECT_EQ(i, 1);
    EXPECT_FALSE(VM_ParseInt32("0x", &i));
    bool b;
    EXPECT_TRUE(VM_ParseBool("0b1", &b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(VM_ParseBool("false", &b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(VM_ParseBool("maybe", &b));

    // The last argument decides whether a failure is printed. The failure flag is set either way.
    bool failed = false;
    EXPECT_EQ(VM_StringToReal("1.5", &failed, true), 1.5);
    EXPECT_FALSE(failed);
    EXPECT_EQ(VM_StringToReal("nope", &failed, false), 0.0);
    EXPECT_TRUE(failed);
    EXPECT_EQ(TakeOutput(), "");
    // This parser's message says "float", whereas the value conversion reports "number" for the
    // same kind of failure.
    VM_StringToReal("nope", &failed, true);
    EXPECT_THAT(TakeOutput(), HasSubstr("unable to convert string \"nope\" to float"));
    // The flag is still true from the failed call before, so this also shows that a success resets
    // it.
    EXPECT_TRUE(VM_StringToBool("TrUe", &failed, true));
    EXPECT_FALSE(failed);
    VM_StringToBool("nope", &failed, true);
    EXPECT_THAT(TakeOutput(), HasSubstr("unable to convert string \"nope\" to bool"));
    EXPECT_EQ(VM_StringToInt64("0b11", &failed, true), 3);
    VM_StringToInt64("nope", &failed, true);
    EXPECT_TRUE(failed);
    EXPECT_THAT(TakeOutput(), HasSubstr("unable to convert string \"nope\" to int64"));
}

// ---- hash --------------------------------------------------------------------------------

TEST_F(ConversionTest, Hash) {
    // A number hashes to its raw bits, not to a rounded value: 0.5 gives 0x3FE0000000000000.
    // Copying the bytes reads those bits without breaking the aliasing rules.
    double half = 0.5;
    int64_t halfBits;
    memcpy(&halfBits, &half, 8);
    // A reference hashes to its whole payload, so equal indexes of different types stay apart. An
    // unset value is reported, yet still returns its payload.
    Check<int64_t>({
        {"string", Text("abc"), static_cast<int64_t>(CRC32_String("abc")), nullptr},
        {"string without text", NoText(), 0, nullptr},
        {"undefined", Kind(RVK_UNDEFINED), 1, nullptr},
        {"int32", RValue_MakeInt32(-5), -5, nullptr},
        {"number", Number(0.5), halfBits, nullptr},
        {"int64", RValue_MakeInt64(-77), -77, nullptr},
        {"ref", RValue_MakeRef(REFID_SPRITE, 3), Ref_MakePayload(REFID_SPRITE, 3), nullptr},
        {"unset", Kind(RVK_UNSET, 1234), 1234, "HASH argument is unset"},
    }, RValue_Hash);
    RValue s = Str("abc");
    // The checksum has 32 bits. If it were widened with its sign, a set top bit would make the
    // hash negative.
    EXPECT_GE(RValue_Hash(&s), 0);  // zero-extended
    RValue_Free(&s);
}

// ---- text form -------------------------------------------------------------------------------

TEST_F(ValueTest, TextOfNumbers) {
    // Whole numbers print without decimals and others with two. 1e20 is whole but larger than an
    // int64 can hold, and prints in the two-decimal form. The last literal is 2^53 + 1, which a
    // double cannot hold, so it is already rounded to the even neighbour before it is printed.
    struct { double d; const char* text; } cases[] = {
        {3, "3"}, {-0.0, "0"}, {2.5, "2.50"}, {1.0 / 3, "0.33"}, {1e20, "100000000000000000000.00"},
        {kNaN, "NaN"}, {kInf, "inf"}, {-kInf, "-inf"}, {-12, "-12"}, {9007199254740993.0, "9007199254740992"},
    };
    for (auto& c : cases) {
        RValue v = RValue_MakeReal(c.d);
        EXPECT_EQ(TextOf(&v), c.text) << c.d;
    }
}

TEST_F(ValueTest, TextOfOtherKinds) {
    struct { RValue v; const char* text; } cases[] = {
        {RValue_MakeBool(true), "1"},
        {RValue_MakeBool(false), "0"},
        {RValue_MakeRef(REFID_SPRITE, 3), "ref sprite 3"},
        {RValue_MakeRef(0x3000000, -1), "ref unknown -1"},
        {RValue_MakePtr(nullptr), "null"},
        {g_undefinedRV, "undefined"},
        {RValue_MakeInt32(-42), "-42"},
        {RValue_MakeInt64(1ll << 40), "1099511627776"},
        {StructOf(nullptr), "null"},
        {OfKind(RVK_VEC3), ""},
        {OfKind(RVK_NULL), ""},
        {OfKind(RVK_ACCESSOR), ""},
        {OfKind(200), ""},
    };
    for (auto& c : cases) EXPECT_EQ(TextOf(&c.v), c.text) << c.text;

    RValue p = RValue_MakePtr(reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(TextOf(&p), "0x1234");
    // Taken before the unset case to show that none of the kinds above printed anything, even
    // those with empty text.
    EXPECT_EQ(TakeOutput(), "");
    RValue unset = OfKind(RVK_UNSET);
    EXPECT_EQ(TextOf(&unset), "");
    EXPECT_THAT(TakeOutput(), HasSubstr("STRING argument is unset"));
}

TEST_F(ValueTest, TextOfStringsAndArrays) {
    ScopedValue s(Str("a"));
    EXPECT_EQ(TextOf(&s.v), "a");  // not quoted on its own
    ScopedValue none(Str(nullptr));
    EXPECT_EQ(TextOf(&none.v), "");

    // Strings are quoted once they are inside an array. The empty array shows two spaces because
    // the opening and closing brackets each bring their own.
    ScopedValue a(Arr({RValue_MakeReal(1), Str("a"), Arr({})}));
    EXPECT_EQ(TextOf(&a.v), "[ 1,\"a\",[  ] ]");

    // A string without text adds nothing, not even quotes, but its separator stays: hence the
    // comma right before the bracket.
    ScopedValue nested(Arr({Arr({Str("x"), Str(nullptr)}), RValue_MakeBool(true)}));
    EXPECT_EQ(TextOf(&nested.v), "[ [ \"x\", ],1 ]");

    // An array value with a null pointer takes the same path as a recursive one and gives the same
    // warning.
    RValue nullArray = OfKind(RVK_ARRAY);
    EXPECT_EQ(TextOf(&nullArray), "\"Warning: recursive array found\"");
}

TEST_F(ValueTest, TextOfArrayThatContainsItself) {
    ScopedValue a(Arr({RValue_MakeReal(0)}));
    // Puts the array into its own first element, replacing the placeholder number.
    RValue_Assign(SharedArray_GetElement(a.v.array, 0), &a.v);
    std::string text = TextOf(&a.v);
    EXPECT_EQ(text, "[ \"Warning: recursive array found\" ]");
    // Two characters for each bracket with its space, and 32 for the warning with its quotes.
    EXPECT_EQ(text.size(), 2 + 32 + 2u);
    // An entry left behind would make the next text of this array a false recursion warning.
    EXPECT_FALSE(VisitedSet_Contains(a.v.array));

    // The same array twice side by side is not a recursion.
    ScopedValue inner(Arr({RValue_MakeReal(7)}));
    ScopedValue pair(Arr({RValue_MakeReal(0), RValue_MakeReal(0)}));
    RValue_Assign(SharedArray_GetElement(pair.v.array, 0), &inner.v);
    RValue_Assign(SharedArray_GetElement(pair.v.array, 1), &inner.v);
    // The inner array has to leave the visited set when its first text is done, or the second
    // element would print the warning.
    EXPECT_EQ(TextOf(&pair.v), "[ [ 7 ],[ 7 ] ]");
}

TEST_F(ValueTest, TextOfStructWithoutToString) {
    PlainStruct* obj = new PlainStruct;
    RValue s = StructOf(obj);
    EXPECT_EQ(TextOf(&s), "");
    EXPECT_FALSE(VisitedSet_Contains(obj));
    // Adding the object by hand puts the set in the state it has while that object's text is being
    // built. It is removed again below because the set outlives this call.
    VisitedSet_Add(obj);
    EXPECT_EQ(TextOf(&s), "\"Warning: recursive struct found\"");
    VisitedSet_Remove(obj);
}

TEST_F(ValueTest, TextBufferGrowth) {
    char* buffer = nullptr;
    char* cursor = nullptr;
    int32_t capacity = 0;
    RValue u = g_undefinedRV;
    // Starts from a null buffer, so the first append has to allocate. The cursor then stays on the
    // closing zero, where the next text begins.
    RValue_AppendText(&cursor, &buffer, &capacity, &u);
    EXPECT_EQ(capacity, 10);  // needed 9, plus one
    RValue_AppendText(&cursor, &buffer, &capacity, &u);
    // 18 characters and the zero need 19 bytes, more than the 10 available, so the capacity
    // doubles.
    EXPECT_EQ(capacity, 20);  // twice the capacity
    RValue one = RValue_MakeReal(1);
    RValue_AppendText(&cursor, &buffer, &capacity, &one);
    EXPECT_EQ(capacity, 20);  // 19 bytes and the zero fit
    EXPECT_STREQ(buffer, "undefinedundefined1");
    EXPECT_EQ(cursor, buffer + 19);

    // The builder takes over the buffer so that freeing it releases the memory; the local pointers
    // must not be used afterwards.
    TextBuilder builder{buffer, 19, capacity};
    TextBuilder_Free(&builder);
    EXPECT_EQ(builder.text, nullptr);
    EXPECT_EQ(builder.capacity, 0);
    EXPECT_EQ(builder.length, 0);
}

TEST_F(ValueTest, VisitedSetKeepsOrderAndDuplicates) {
    // The set stores addresses and does not need the contents, so the cells can stay
    // uninitialized.
    int cells[20];
    // Adds the addresses from high to low, so the set cannot rely on them arriving sorted.
    for (int i = 19; i >= 0; --i) VisitedSet_Add(&cells[i]);  // grows past 10 and 15
    VisitedSet_Add(&cells[4]);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(VisitedSet_Contains(&cells[i]));
    VisitedSet_Remove(&cells[4]);
    EXPECT_TRUE(VisitedSet_Contains(&cells[4]));  // the second entry remains
    // One removal per cell is enough, since the duplicate of cell 4 already lost one of its two
    // entries.
    for (int i = 0; i < 20; ++i) VisitedSet_Remove(&cells[i]);
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(VisitedSet_Contains(&cells[i]));
    EXPECT_EQ(TakeOutput(), "");
    // Removing an address that is not in the set changes nothing but prints this message; the
    // silence checked just before shows that the earlier removals all found their entry.
    VisitedSet_Remove(&cells[0]);
    EXPECT_EQ(TakeOutput(), "This should not happen\n");
}
