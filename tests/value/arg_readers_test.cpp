/*
 * Checks how the Arg_ readers turn script values into C++ values, which values they refuse and
 * with what message. A test lays values out in an argument array and calls a reader with that
 * array and a zero-based position. A refusal comes back as text through ThrownMessage, or through
 * ErrorOf when one bad value is enough. The messages depend on the global g_CurrentBuiltin, which
 * SetUp points at the fixture's record before each test, so a test may change it. The last test
 * switches errors to being noted only and checks what the readers return then.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "support/error_capture.h"
#include "support/float_specials.h"
#include "support/value_args.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_names.h"

namespace {

// Readers run inside the built-in "test_fn"; errors are exceptions (the game
// counts as loaded) unless a test says otherwise.
class ArgReaders : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        g_CurrentBuiltin = &m_record;
        Variable_InitTables(0, 0, 0);
    }

    // The message that reading the second argument (position 1) raises.
    std::string ErrorOf(const std::function<void(RValue*)>& read, RValue bad) {
        // The real 0 only fills position 0, so the bad value sits at index 1 and type errors call
        // it "argument 2". The holder releases the bad value on return, so a caller hands over its
        // reference and must not release it again.
        ValueArgs args{RValue_MakeReal(0), bad};
        return ThrownMessage([&] { read(args.data()); });
    }

    // The fixture owns these objects, so the raw pointers that tests put into values stay valid
    // for the whole test. They differ in object kind, which the struct, callable and instance
    // readers look at beyond the value's own kind.
    std::unique_ptr<ScriptObject> m_struct = std::make_unique<ScriptObject>(OBJKIND_STRUCT);
    std::unique_ptr<ScriptObject> m_instance = std::make_unique<ScriptObject>(OBJKIND_INSTANCE);
    std::unique_ptr<ScriptObject> m_method = std::make_unique<ScriptObject>(OBJKIND_METHOD);

private:
    // The name is the part that the expected messages show.
    BuiltinFunction m_record{"test_fn", nullptr, -1};
};

}  // namespace

TEST_F(ArgReaders, Int32Conversions) {
    struct Case { RValue value; int32_t expected; };
    // The strings live in a holder of their own because Case does not release its value; the table
    // below only borrows them.
    ValueArgs strings{Test_String("12"), Test_String("0x1F"), Test_String("12px"), Test_String("7 \t"),
                      Test_String("0x"), Test_String("0xFFFFFFFFF")};
    // Reals are cut towards zero, and large ones keep the low 32 bits of a 64-bit result:
    // 4294967297 is 2^32 + 1 and gives 1, while 1e300 stops at the largest int64, whose low half
    // is all ones, so -1. Minus infinity stops at the smallest int64, whose low half is 0. Strings
    // may end in blanks, but "12px" and a bare "0x" read as 0 without an error.
    for (const Case& c : {Case{RValue_MakeReal(3.7), 3}, Case{RValue_MakeReal(-3.7), -3},
                          Case{RValue_MakeReal(4294967297.0), 1}, Case{RValue_MakeReal(kNaN), 0},
                          Case{RValue_MakeReal(1e300), -1}, Case{RValue_MakeReal(-kInf), 0},
                          Case{RValue_MakeBool(true), 1}, Case{RValue_MakeInt32(-9), -9},
                          Case{RValue_MakeInt64(0x100000005LL), 5}, Case{RValue_MakeRef(REFID_BUFFER, 7), 7},
                          Case{strings[0], 12}, Case{strings[1], 31}, Case{strings[2], 0}, Case{strings[3], 7},
                          Case{strings[4], 0}, Case{strings[5], -1}}) {
        // The reader takes a pointer to a non-const value, so it gets a copy of the const case.
        RValue arg = c.value;
        EXPECT_EQ(Arg_ReadInt32(&arg, 0), c.expected) << RValue_KindName(&arg) << " " << arg.real;
    }
}

TEST_F(ArgReaders, UnsignedRealFloatAndInt64Conversions) {
    RValue v[] = {RValue_MakeReal(-1.0), RValue_MakeReal(5e9), RValue_MakeReal(-5e9), RValue_MakeReal(3.9),
                  RValue_MakeInt32(-2)};
    // Unlike the signed reader, this one limits reals instead of wrapping them: 5e9 gives
    // 0xFFFFFFFF, where its low 32 bits would be 705032704. Negative reals keep their int32 bit
    // pattern and stop at the smallest int32, so -1 gives 0xFFFFFFFF and -5e9 gives 0x80000000.
    EXPECT_EQ(Arg_ReadUInt32(v, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Arg_ReadUInt32(v, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Arg_ReadUInt32(v, 2), 0x80000000u);
    EXPECT_EQ(Arg_ReadUInt32(v, 3), 3u);
    EXPECT_EQ(Arg_ReadUInt32(v, 4), 0xFFFFFFFEu);

    ValueArgs args{Test_String("-2.5"), Test_String("1e3"), RValue_MakeInt32(5), RValue_MakeRef(REFID_SPRITE, 3),
                   RValue_MakeInt64(1LL << 40), RValue_MakeBool(true), Test_String("0xFFFFFFFFF"),
                   RValue_MakeReal(1e300), Test_String("0x1F")};
    EXPECT_EQ(Arg_ReadFloat(args.data(), 0), -2.5f);
    EXPECT_EQ(Arg_ReadReal(args.data(), 1), 1000.0);
    EXPECT_EQ(Arg_ReadReal(args.data(), 2), 5.0);
    EXPECT_EQ(Arg_ReadReal(args.data(), 3), 3.0);
    EXPECT_EQ(Arg_ReadReal(args.data(), 4), 1099511627776.0);
    EXPECT_EQ(Arg_ReadReal(args.data(), 5), 1.0);
    // Nine hex F digits are 2^36 - 1 = 68719476735, kept whole here, while Arg_ReadInt32 cuts the
    // same text to -1. The real 1e300 stops at INT64_MAX.
    EXPECT_EQ(Arg_ReadInt64(args.data(), 6), 68719476735LL);
    EXPECT_EQ(Arg_ReadInt64(args.data(), 7), INT64_MAX);
    EXPECT_EQ(Arg_ReadInt64(args.data(), 8), 31);
    EXPECT_EQ(Arg_ReadInt64(args.data(), 2), 5);
    EXPECT_EQ(Arg_ReadInt64(args.data(), 3), 3);
    // The real reader takes no leading minus sign in a string.
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadReal(args.data(), 0); }),
              "test_fn argument 1 incorrect type (string) expecting a Number (QBGR)");
}

TEST_F(ArgReaders, BoolPointerAndStringConversions) {
    int target = 0;
    ValueArgs args{RValue_MakeReal(0.5), RValue_MakeReal(0.51), RValue_MakeBool(true), RValue_MakePtr(nullptr),
                   RValue_MakePtr(&target), g_undefinedRV, RValue_MakeInt32(-1), RValue_MakeInt64(2),
                   Test_Struct(m_struct.get())};
    // Numbers are true only above one half: 0.5 is false, 0.51 is true and -1 is false. A pointer
    // is true unless null, undefined is false without an error, and a struct is true.
    const bool expected[] = {false, true, true, false, true, false, false, true, true};
    for (int i = 0; i < args.size(); ++i) EXPECT_EQ(Arg_ReadBool(args.data(), i), expected[i]) << i;

    EXPECT_EQ(Arg_ReadPtr(args.data(), 4), &target);
    // A pointer comes back as its address in an int64, and a real is cut towards zero, so 3.9
    // gives 3.
    EXPECT_EQ(Arg_ReadPtrOrNumber(args.data(), 4), reinterpret_cast<int64_t>(&target));
    RValue numbers[] = {RValue_MakeReal(3.9), RValue_MakeInt32(-2), RValue_MakeInt64(1LL << 50)};
    EXPECT_EQ(Arg_ReadPtrOrNumber(numbers, 0), 3);
    EXPECT_EQ(Arg_ReadPtrOrNumber(numbers, 1), -2);
    EXPECT_EQ(Arg_ReadPtrOrNumber(numbers, 2), 1LL << 50);

    ValueArgs texts{RValue_MakeReal(2), RValue_MakeBool(true), Test_String(nullptr), Test_String("as is"),
                    g_undefinedRV, RValue_MakeRef(REFID_SPRITE, 3), RValue_MakeReal(2.5), Test_Array(0)};
    // A whole real shows no decimals and 2.5 shows two. A string value without text reads as "",
    // not as a null pointer.
    const char* shown[] = {"2", "1", "", "as is", "undefined", "ref sprite 3", "2.50", "[  ]"};
    for (int i = 0; i < texts.size(); ++i) EXPECT_STREQ(Arg_ReadString(texts.data(), i), shown[i]) << i;
    EXPECT_EQ(Arg_ReadString(texts.data(), 3), SharedString_Text(texts[3].str));  // the record's own text
}

TEST_F(ArgReaders, StructsArraysCallablesAndInstances) {
    ValueArgs args{Test_Struct(m_struct.get()), Test_Struct(m_instance.get()), Test_Struct(nullptr),
                   Test_Value(RVK_STRUCT | 0x80000000u, 0), Test_Array(2), Test_Array(1, true),
                   Test_Struct(m_method.get())};
    // The payload is set afterwards, so this value holds a good struct under a kind word with one
    // extra high bit. It must still be refused below, which shows that the reader compares the
    // whole word, though the message names the kind without that bit.
    args[3].obj = m_struct.get();
    EXPECT_EQ(Arg_ReadStruct(args.data(), 0), m_struct.get());
    EXPECT_EQ(Arg_ReadStruct(args.data(), 6), m_method.get());  // a method is a struct too
    // The value's kind is right here, but the object is an instance. The message names the value's
    // kind, hence the odd "(struct) needs to be a struct".
    EXPECT_EQ(ErrorOf([](RValue* a) { Arg_ReadStruct(a, 1); }, Test_Struct(m_instance.get())),
              "test_fn argument 2 incorrect type (struct) needs to be a struct");
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadStruct(args.data(), 2); }),
              "test_fn argument 3 incorrect type (struct) needs to be a struct");
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadStruct(args.data(), 3); }),
              "test_fn argument 4 incorrect type (struct) needs to be a struct");

    // The last argument says whether the caller means to change the array: an immutable one is
    // refused for true and accepted for false.
    EXPECT_EQ(Arg_ReadArray(args.data(), 4, true), args[4].array);
    EXPECT_EQ(Arg_ReadArray(args.data(), 5, false), args[5].array);
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadArray(args.data(), 5, true); }),
              "test_fn :: argument 5 cannot be an immutable array");
    // Array and callable errors count positions from 0, where the type errors above count from 1.
    // Position 0 pins this down.
    ValueArgs first{Test_Array(0, true)};
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadArray(first.data(), 0, true); }),
              "test_fn :: argument 0 cannot be an immutable array");
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadArray(args.data(), 0, false); }), "test_fn :: argument 0 is not an array");

    // The result is the address of the argument slot, not of the method object in it.
    EXPECT_EQ(Arg_ReadCallable(args.data(), 6, nullptr, nullptr), &args[6]);
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadCallable(args.data(), 0, nullptr, nullptr); }),
              "test_fn :: argument 0 is neither a method or a function");

    EXPECT_EQ(Arg_RequireInstance(m_instance.get()), m_instance.get());
    EXPECT_EQ(ThrownMessage([&] { Arg_RequireInstance(m_struct.get()); }),
              "test_fn() must be called in an instance context");
}

TEST_F(ArgReaders, TypedReferences) {
    RValue v[] = {RValue_MakeRef(REFID_BUFFER, 2), RValue_MakeReal(3), RValue_MakeRef(REFID_SURFACE, 1),
                  g_undefinedRV, RValue_MakeRef(REFID_BUFFER, 4)};
    // The whole 64-bit reference word comes back, type included; a plain number passes as its
    // integer value.
    EXPECT_EQ(Arg_ReadRef(v, 0, REFID_BUFFER, 0), v[0].i64);
    EXPECT_EQ(Arg_ReadRef(v, 1, REFID_BUFFER, 0), 3);
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadRef(v, 2, REFID_BUFFER, 0); }),
              "test_fn argument 3 incorrect type (surface) expecting a buffer");
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadRef(v, 3, REFID_BUFFER, 0); }),
              "test_fn argument 4 incorrect type (undefined) expecting a buffer");
    EXPECT_EQ(Arg_ReadRef(v, 2, REFID_BUFFER, 1), -1);  // quiet
    // Values that are neither references nor undefined go through the int32 reading, so a string
    // gets that reader's message and not "expecting a buffer".
    EXPECT_EQ(ErrorOf([](RValue* a) { Arg_ReadRef(a, 1, REFID_BUFFER, 0); }, Test_String("x")),
              "test_fn argument 2 incorrect type (string) expecting a Number (QBGI32)");

    // The bounded reader returns the bare index, not the reference word. Indices run from 0 to the
    // bound less one, so with a bound of 4, index 4 is the first one refused.
    EXPECT_EQ(Arg_ReadRefBounded(v, 0, REFID_BUFFER, 4, nullptr, 0, 0), 2);
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadRefBounded(v, 4, REFID_BUFFER, 4, nullptr, 0, 0); }),
              "test_fn argument 5 invalid reference to (buffer) - requested 4 max is 4");
    // Only null or not null matters in this table. Slot 2 is empty, so reference 2 is refused
    // although it is below the bound, and the message still quotes the bound.
    void* live[4] = {&live, &live, nullptr, &live};
    EXPECT_EQ(Arg_ReadRefBounded(v, 1, REFID_BUFFER, 4, live, 0, 0), 3);
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadRefBounded(v, 0, REFID_BUFFER, 4, live, 0, 0); }),
              "test_fn argument 1 invalid reference to (buffer) - requested 2 max is 4");
    EXPECT_EQ(Arg_ReadRefBounded(v, 4, REFID_BUFFER, 4, live, 1, 0), 4);  // checks off

    // The validator alone decides here: 2 passes and 3 fails, with a message that has no maximum
    // to quote. With a null validator, 3 is accepted.
    auto evenOnly = [](int32_t i) { return i % 2 == 0; };
    EXPECT_EQ(Arg_ReadRefValidated(v, 0, REFID_BUFFER, evenOnly, 0, 0), 2);
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadRefValidated(v, 1, REFID_BUFFER, evenOnly, 0, 0); }),
              "test_fn argument 2 invalid reference to (buffer) - requested 3");
    EXPECT_EQ(Arg_ReadRefValidated(v, 1, REFID_BUFFER, nullptr, 0, 0), 3);
}

// Every reader's message for a kind it refuses, at argument position 1.
TEST_F(ArgReaders, TypeErrorMessages) {
    struct Case { std::function<void(RValue*)> read; RValue bad; const char* message; };
    // The text in brackets at the end of a message tells which reader refused the value. The
    // strings show that number parsing takes no leading blank, plus sign or letter, and that the
    // bool reader does not know the word "true".
    const Case cases[] = {
        {[](RValue* a) { Arg_ReadReal(a, 1); }, Test_String(" 12"),
         "test_fn argument 2 incorrect type (string) expecting a Number (QBGR)"},
        {[](RValue* a) { Arg_ReadReal(a, 1); }, Test_Value(RVK_UNSET),
         "test_fn argument 2 incorrect type (unknown) expecting a Number (QBGR)"},
        {[](RValue* a) { Arg_ReadFloat(a, 1); }, Test_String("+1"),
         "test_fn argument 2 incorrect type (string) expecting a Number (QBGF)"},
        {[](RValue* a) { Arg_ReadInt32(a, 1); }, Test_String("x12"),
         "test_fn argument 2 incorrect type (string) expecting a Number (QBGI32)"},
        {[](RValue* a) { Arg_ReadInt32(a, 1); }, g_undefinedRV,
         "test_fn argument 2 incorrect type (undefined) expecting a Number (QBGI32)"},
        {[](RValue* a) { Arg_ReadUInt32(a, 1); }, Test_Value(RVK_NULL),
         "test_fn argument 2 incorrect type (null) expecting a Number (QBGU32)"},
        {[](RValue* a) { Arg_ReadInt64(a, 1); }, Test_Array(0),
         "test_fn argument 2 incorrect type (array) expecting a Number"},
        {[](RValue* a) { Arg_ReadBool(a, 1); }, Test_String("true"),
         "test_fn argument 2 incorrect type (string) expecting a Boolean (QBGB)"},
        {[](RValue* a) { Arg_ReadPtrOrNumber(a, 1); }, RValue_MakeBool(true),
         "test_fn argument 2 incorrect type (bool) expecting a Number or Pointer"},
        {[](RValue* a) { Arg_ReadPtr(a, 1); }, RValue_MakeReal(1),
         "test_fn argument 2 incorrect type (number) expecting a Pointer"},
        {[](RValue* a) { Arg_ReadString(a, 1); }, Test_Value(RVK_ITERATOR),
         "test_fn argument 2 incorrect type (iterator) expecting a String (QBGS)"},
        {[](RValue* a) { Arg_ReadString(a, 1); }, Test_Value(RVK_ACCESSOR),
         "test_fn argument 2 incorrect type (accessor) expecting a String (QBGS)"},
        {[](RValue* a) { Arg_ReadStruct(a, 1); }, RValue_MakeReal(1),
         "test_fn argument 2 incorrect type (number) needs to be a struct"},
    };
    // Each bad value goes through ErrorOf once, which also releases it, so the table must not be
    // run a second time.
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.read, c.bad), c.message);

    // Without a current built-in, the message falls back to "Unknown Function". This has to follow
    // the loop, whose messages need the name.
    g_CurrentBuiltin = nullptr;
    EXPECT_EQ(ErrorOf([](RValue* a) { Arg_ReadInt32(a, 1); }, g_undefinedRV),
              "Unknown Function argument 2 incorrect type (undefined) expecting a Number (QBGI32)");
}

// When the error returns (errors only noted), each reader gives its fixed value.
TEST_F(ArgReaders, ResultsAfterAReturningError) {
    // From here a refused value no longer throws, so each reader runs on past its error and has to
    // return something.
    g_ErrorNoteOnly = true;
    ValueArgs args{Test_Value(RVK_VEC44)};
    RValue* a = args.data();
    EXPECT_EQ(Arg_ReadReal(a, 0), 0.0);
    EXPECT_EQ(Arg_ReadFloat(a, 0), 0.0f);
    EXPECT_EQ(Arg_ReadInt32(a, 0), 0);
    EXPECT_EQ(Arg_ReadUInt32(a, 0), 0u);
    EXPECT_EQ(Arg_ReadInt64(a, 0), 0);
    EXPECT_FALSE(Arg_ReadBool(a, 0));
    // This reader falls back to -1 where the other number readers give 0.
    EXPECT_EQ(Arg_ReadPtrOrNumber(a, 0), -1);
    EXPECT_EQ(Arg_ReadPtr(a, 0), nullptr);
    EXPECT_STREQ(Arg_ReadString(a, 0), "");
    EXPECT_EQ(Arg_ReadStruct(a, 0), nullptr);
    EXPECT_EQ(Arg_ReadArray(a, 0, false), nullptr);
    EXPECT_EQ(Arg_ReadCallable(a, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(Arg_ReadRef(a, 0, REFID_BUFFER, 0), -1);  // refused by the int32 reading too
    // Undefined is refused by the reference reader itself, a different path from the kind above,
    // and must end in the same -1.
    ValueArgs undef{g_undefinedRV};
    EXPECT_EQ(Arg_ReadRef(undef.data(), 0, REFID_BUFFER, 0), -1);
    // The flag is looked at once after all the calls, so it shows that an error was noted, not
    // that each reader noted one. The empty console shows that noted errors print nothing there.
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_TRUE(capture().console.empty());
}
