// The native comparisons (equality within the comparison epsilon, the NaN
// rules, strings, references, undefined) and the conversion table.
#include <cmath>
#include <limits>

#include "support/float_specials.h"
#include "vm/comparison.h"
#include "vm_fixture.h"

namespace {

// Runs the comparison and conversion handlers on hand-built operands and checks the value they
// push. Cmp and Conv both encode an instruction word and let VM_SelectHandler pick the handler, so
// a test covers the selection as well as the result. The kinds start at 1 and go into the word
// from bit 8 up. Two globals steer the results, the comparison epsilon and the debugger flag, and
// both have to be back at their usual values before other tests run. The last tests run whole
// assembled programs, where a comparison feeds a branch or a returned value.
enum Kind : uint32_t { LT = 1, LE, EQ, NE, GE, GT };

class Compare : public VMTest {
protected:
    void TearDown() override {
        // The epsilon is a global that one test lowers to 1e-11; left so, later tests would find 1
        // and 1.000001 unequal.
        g_MathEpsilon = 1e-05;
        VMTest::TearDown();
    }
    // The pushed bool of `left <kind> right`, through the chosen handler and,
    // when that is a specialised one, the general handler too (over inputs
    // that hold no reference: the first run released them).
    static int32_t Cmp(uint32_t kind, StackIn left, StackIn right) {
        // The kind sits above the low byte: GT is 6, so it adds 0x600 to the word.
        uint32_t word = Word2(VMS_CMP, left.type, right.type, kind << 8);
        VMHandler chosen = VM_SelectHandler(word);
        StackOut out = HandlerCall::Run(chosen, word, &left, right, VMT_BOOL);
        EXPECT_EQ(out.width, 4);
        // When the chosen handler is already the slot's own, a second run would only compare it
        // with itself.
        if (chosen != g_VMSlotHandlers[VMS_CMP] && !HoldsReference(left) && !HoldsReference(right)) {
            StackOut general = HandlerCall::Run(DoCmp, word, &left, right, VMT_BOOL);
            EXPECT_EQ(general.v.i32, out.v.i32) << "specialised and general comparisons differ";
        }
        return out.v.i32;
    }
    static std::string CmpError(uint32_t kind, StackIn left, StackIn right) {
        // The result of Cmp is dropped, since the exception from the handler's first run leaves
        // Cmp before it returns one.
        return ThrownMessage([&] { Cmp(kind, left, right); });
    }
    static StackOut Conv(StackIn from, uint32_t to, uint32_t low = 0) {
        // The operation starts at bit 24, the target type at bit 20 and the source type at bit 16.
        // A conversion has one operand, so the left input of the run is null.
        uint32_t word = (VMS_CONV << 24) | (to << 20) | (from.type << 16) | low;
        StackOut out = HandlerCall::Run(VM_SelectHandler(word), word, nullptr, from, to);
        EXPECT_EQ(out.width, VM_StackWidth(to));
        return out;
    }
    static std::string ConvText(StackIn from) {
        StackOut out = Conv(from, VMT_STRING);
        std::string s = SharedString_Text(out.v.str) ? SharedString_Text(out.v.str) : "";
        // The pushed string belongs to the caller. Its text has to be copied into s before this
        // release.
        RValue_Free(&out.v);
        return s;
    }
};

TEST_F(Compare, NumbersAreEqualWithinTheEpsilon) {
    // In doubles the sum is about 5.6e-17 above 0.3, so an exact comparison would fail here.
    EXPECT_EQ(Cmp(EQ, InD(0.1 + 0.2), InD(0.3)), 1);
    // The difference of 1e-06 is inside the epsilon of 1e-05; the 1e-04 on the next line is
    // outside.
    EXPECT_EQ(Cmp(EQ, InD(1), InD(1.000001)), 1);
    EXPECT_EQ(Cmp(EQ, InD(1), InD(1.0001)), 0);
    EXPECT_EQ(Cmp(LT, InD(1), InD(1.000001)), 0);  // within epsilon: not less
    EXPECT_EQ(Cmp(LE, InD(1.000001), InD(1)), 1);
    EXPECT_EQ(Cmp(GT, InD(1.0001), InD(1)), 1);
    EXPECT_EQ(Cmp(GE, InI(3), InD(3.000001)), 1);
    g_MathEpsilon = 1e-11;  // what math_set_epsilon(0) stores
    EXPECT_EQ(Cmp(EQ, InD(1), InD(1.000001)), 0);
    // 5.6e-17 is still far below 1e-11, so the smallest epsilon goes on absorbing rounding errors.
    EXPECT_EQ(Cmp(EQ, InD(0.1 + 0.2), InD(0.3)), 1);
}

TEST_F(Compare, NaNAndInfinityRules) {
    // Two real variables that hold NaN are unequal and NE is true. Typed doubles differ: there NE
    // is false as well, as the checks below show.
    EXPECT_EQ(Cmp(EQ, InV(RValue_MakeReal(kNaN)), InV(RValue_MakeReal(kNaN))), 0);
    EXPECT_EQ(Cmp(NE, InV(RValue_MakeReal(kNaN)), InV(RValue_MakeReal(kNaN))), 1);
    EXPECT_EQ(Cmp(EQ, InD(kNaN), InD(1)), 0);
    EXPECT_EQ(Cmp(NE, InD(kNaN), InD(1)), 0);  // a NaN difference fails every test
    EXPECT_EQ(Cmp(LT, InD(kNaN), InD(1)), 0);
    // Infinity minus infinity is NaN, which would fail every test, so equal infinities cannot be
    // decided by their difference alone.
    EXPECT_EQ(Cmp(EQ, InD(kInf), InD(kInf)), 1);
    EXPECT_EQ(Cmp(EQ, InD(-kInf), InD(-kInf)), 1);
    EXPECT_EQ(Cmp(LT, InD(-kInf), InD(kInf)), 1);
    EXPECT_EQ(Cmp(NE, InD(kNaN), InI(1)), 0);
    EXPECT_EQ(Cmp(NE, InD(kNaN), InB(1)), 1);  // beside a bool a NaN difference counts as 2 epsilon
}

TEST_F(Compare, IntegersCompareAsWrappingDifferences) {
    EXPECT_EQ(Cmp(LT, InI(-5), InI(3)), 1);
    EXPECT_EQ(Cmp(EQ, InL(int64_t{1} << 40), InL(int64_t{1} << 40)), 1);
    // INT64_MIN - 1 wraps to INT64_MAX, which is positive, so the smallest int64 counts as greater
    // than 1.
    EXPECT_EQ(Cmp(GT, InL(INT64_MIN), InL(1)), 1);  // the difference wraps around
    EXPECT_EQ(Cmp(EQ, InB(1), InI(1)), 1);
    EXPECT_EQ(Cmp(EQ, InV(RValue_MakeRef(REFID_SPRITE, 4)), InI(4)), 1);  // a reference compares by its index
}

TEST_F(Compare, NumberVariablesBesideInt32InputsMatchTheGeneralComparison) {
    // (var, int32) and (int32, var), the shapes of `pushi K; cmp.i.v`: a
    // number or bool variable is compared as the general handler compares a
    // real with an int32 (no epsilon rule of two reals); other kinds take the
    // general path. Cmp runs both handlers.
    const RValue vars[] = {RValue_MakeReal(3),    RValue_MakeReal(3.000001), RValue_MakeReal(-0.0),
                           RValue_MakeReal(kNaN), RValue_MakeReal(-kInf),    RValue_MakeBool(true),
                           RValue_MakeInt32(3),   RValue_MakeInt64(-1)};
    for (uint32_t kind : {LT, LE, EQ, NE, GE, GT}) {
        // Were the general handler chosen here, Cmp would skip its second run and the loops below
        // would compare nothing.
        EXPECT_NE(VM_SelectHandler(Word2(VMS_CMP, VMT_VAR, VMT_INT32, kind << 8)), g_VMSlotHandlers[VMS_CMP]);
        for (const RValue& v : vars)
            for (int32_t k : {3, 1, 0, -1, INT32_MIN}) {
                // The results are dropped because the check is the one inside Cmp. The variables
                // hold no references, so they can be used again in each round.
                Cmp(kind, InV(v), InI(k));
                Cmp(kind, InI(k), InV(v));
            }
    }
    // The difference of about 1e-06 is within the epsilon, so a real beside an int32 need not
    // match exactly.
    EXPECT_EQ(Cmp(EQ, InV(RValue_MakeReal(3.000001)), InI(3)), 1);
    EXPECT_EQ(Cmp(LT, InI(-1), InV(RValue_MakeReal(kNaN))), 0);
}

TEST_F(Compare, ComparisonsWithImmediatesBranchAlikeInBothLoops) {
    // `push.v; pushi K; cmp.i.v; bf` as a loop's test: the fused comparison
    // and branch against the debugging loop's slot handlers.
    for (uint32_t kind : {LT, LE, EQ, NE, GE, GT}) {
        // The left values lie below 3, equal 3, and are a text that must first be converted.
        for (const char* left : {"push.d 2.5\nconv.d.v", "push.d 3\nconv.d.v", "push.s \"3\"\nconv.s.v"}) {
            // Indexed by Kind, hence the empty name at 0.
            static const char* const kNames[] = {"", "lt", "le", "eq", "ne", "ge", "gt"};
            // The program returns 1 when the comparison holds and 0 when bf jumps to "no".
            const std::string program = std::string(left) + "\npushi 3\ncmp.i.v " + kNames[kind] +
                                        "\nbf no\npush.d 1\nconv.d.v\nret.v\nno:\npush.d 0\nconv.d.v\nret.v";
            double got[2];
            for (bool debugging : {false, true}) {
                g_VMDebuggerAttached = debugging;
                // The bool serves as the index: 0 for the threaded loop, 1 for the debugging loop.
                got[debugging] = RunReal(program);
                g_VMDebuggerAttached = false;
            }
            // Only agreement between the loops is checked, not which answer is right.
            EXPECT_EQ(got[0], got[1]) << program;
        }
    }
}

TEST_F(Compare, StringsBesideNumbers) {
    EXPECT_EQ(Cmp(EQ, InI(5), InS("5")), 1);
    EXPECT_EQ(Cmp(EQ, InS("0x10"), InL(16)), 1);
    // Equality with a text that is no number is simply false and reports nothing; only the
    // orderings further down raise an error.
    EXPECT_EQ(Cmp(EQ, InD(5), InS("abc")), 0);
    EXPECT_EQ(Cmp(NE, InD(5), InS("abc")), 1);
    EXPECT_EQ(Cmp(EQ, InB(1), InS("true")), 1);
    EXPECT_EQ(Cmp(LT, InS("2"), InD(3)), 1);
    EXPECT_TRUE(capture().console.empty());
    // The number's type decides the conversion that the message names: float beside a double,
    // int64 beside an int32.
    EXPECT_EQ(CmpError(LT, InD(5), InS("abc")), "unable to convert string \"abc\" to float");
    EXPECT_EQ(CmpError(GE, InI(5), InS("x")), "unable to convert string \"x\" to int64");
}

TEST_F(Compare, OrderingAgainstAnUnconvertibleTextGoesOnWithZero) {
    // From here the conversion error goes to the console instead of being thrown, so the
    // comparison returns a result.
    ReportDirectly();
    EXPECT_EQ(Cmp(LT, InD(-1), InS("abc")), 1);  // compared with 0
    // An ASSERT, because the next line reads the first console entry.
    ASSERT_EQ(capture().console.size(), 1u);
    EXPECT_NE(capture().console[0].find("unable to convert string \"abc\" to float"), std::string::npos);
}

TEST_F(Compare, StringsAgainstStrings) {
    EXPECT_EQ(Cmp(LT, InS("ant"), InS("bee")), 1);
    EXPECT_EQ(Cmp(GT, InS("ant"), InS("bee")), 0);
    EXPECT_EQ(Cmp(EQ, InV(Str("same")), InS("same")), 1);
    EXPECT_EQ(Cmp(EQ, InV(Str("")), InS("")), 1);
    // A string value without text equals the empty text, and is after any other.
    RValue none = g_undefinedRV;
    RValue_CreateString(&none, nullptr);
    // A comparison releases the references it is given, so the second one needs its own, taken
    // before the first uses up none.
    RValue none2 = none;
    RValue_CopyRef(&none2, &none);
    EXPECT_EQ(Cmp(EQ, InV(none), InS("")), 1);
    EXPECT_EQ(Cmp(GT, InV(none2), InS("a")), 1);
}

TEST_F(Compare, ReferencesArraysAndUndefined) {
    RValue a = NewArray(), b = NewArray();
    EXPECT_EQ(Cmp(EQ, InV(a), InV(a)), 1);
    // Arrays compare by identity: two made in the same way are still unequal.
    EXPECT_EQ(Cmp(EQ, InV(a), InV(b)), 0);
    EXPECT_EQ(Cmp(NE, InV(a), InV(b)), 1);
    EXPECT_EQ(Cmp(EQ, InV(a), InD(1)), 0);
    EXPECT_EQ(Cmp(NE, InV(a), InD(1)), 1);
    EXPECT_EQ(Cmp(LT, InV(a), InV(g_undefinedRV)), 0);  // against undefined an array is no error
    EXPECT_EQ(CmpError(LT, InV(a), InD(1)), "illegal array use");
    EXPECT_EQ(Cmp(EQ, InD(0), InV(g_undefinedRV)), 0);
    EXPECT_EQ(Cmp(NE, InD(0), InV(g_undefinedRV)), 1);
    EXPECT_EQ(Cmp(EQ, InV(g_undefinedRV), InV(g_undefinedRV)), 1);
    // Made-up addresses will do, as only their order matters: 16 is below 32.
    RValue p = RValue_MakePtr(reinterpret_cast<void*>(16)), q = RValue_MakePtr(reinterpret_cast<void*>(32));
    EXPECT_EQ(Cmp(LT, InV(p), InV(q)), 1);
    EXPECT_EQ(Cmp(LE, InV(p), InV(p)), 1);
}

TEST_F(Compare, MalformedVariablesNameTheirSide) {
    RValue null = g_undefinedRV;
    null.kind = RVK_NULL;
    // The number counts from the top of the stack: the right operand is 1 and the left is 2.
    EXPECT_EQ(CmpError(EQ, InD(1), InV(null)), "DoSet :1: Malformed variable");
    EXPECT_EQ(CmpError(EQ, InV(null), InD(1)), "DoSet :2: Malformed variable");
}

TEST_F(Compare, ConversionTable) {
    // Doubles are cut towards zero, so 2.5 gives 2 and -2.5 gives -2. NaN gives 0, and values out
    // of range stop at the nearest limit of the type.
    EXPECT_EQ(Conv(InD(2.5), VMT_INT32).v.i32, 2);
    EXPECT_EQ(Conv(InD(-2.5), VMT_INT32).v.i32, -2);
    EXPECT_EQ(Conv(InD(kNaN), VMT_INT32).v.i32, 0);
    EXPECT_EQ(Conv(InD(1e20), VMT_INT32).v.i32, INT32_MAX);
    EXPECT_EQ(Conv(InD(-1e30), VMT_INT64).v.i64, INT64_MIN);
    // A double is true only above 0.5; exactly 0.5 is false.
    EXPECT_EQ(Conv(InD(0.6), VMT_BOOL).v.i32, 1);
    EXPECT_EQ(Conv(InD(0.5), VMT_BOOL).v.i32, 0);
    // Unlike a double, an int64 is not held at the limit: the low 32 bits of 2^40 are all zero.
    EXPECT_EQ(Conv(InL(int64_t{1} << 40), VMT_INT32).v.i32, 0);
    EXPECT_EQ(Conv(InI(-3), VMT_INT64).v.i64, -3);
    // A negative integer is false, so this is not a test for non-zero.
    EXPECT_EQ(Conv(InI(-3), VMT_BOOL).v.i32, 0);
    // A bool input is normalised first: 7 becomes 1.0, as 3 does further down.
    EXPECT_EQ(Conv(InB(7), VMT_DOUBLE).v.real, 1.0);
    EXPECT_EQ(Conv(InS("12.5"), VMT_DOUBLE).v.real, 12.5);
    EXPECT_EQ(Conv(InS("0x20"), VMT_INT32).v.i32, 32);

    StackOut v = Conv(InI(7), VMT_VAR);
    EXPECT_EQ(RValue_Kind(&v.v), RVK_NUMBER);  // a number, not an int32
    EXPECT_EQ(v.v.real, 7.0);
    StackOut l = Conv(InL(9), VMT_VAR);
    EXPECT_EQ(RValue_Kind(&l.v), RVK_INT64);
    StackOut b = Conv(InB(3), VMT_VAR);
    EXPECT_EQ(RValue_Kind(&b.v), RVK_BOOL);
    EXPECT_EQ(b.v.real, 1.0);
}

TEST_F(Compare, ConversionsToText) {
    EXPECT_EQ(ConvText(InD(0.1)), "0.1");
    // Doubles are written with six significant digits: 1234567 needs seven and turns to exponent
    // form, while 100000 just fits.
    EXPECT_EQ(ConvText(InD(1234567.0)), "1.23457e+06");
    EXPECT_EQ(ConvText(InD(100000)), "100000");
    EXPECT_EQ(ConvText(InI(-42)), "-42");
    EXPECT_EQ(ConvText(InL(int64_t{1} << 40)), "1099511627776");
    EXPECT_EQ(ConvText(InB(1)), "true");
    EXPECT_EQ(ConvText(InB(0)), "false");
    EXPECT_EQ(ConvText(InS("same")), "same");
}

TEST_F(Compare, ConversionsOfVariables) {
    EXPECT_EQ(Conv(InV(Str("true")), VMT_BOOL).v.i32, 1);
    EXPECT_EQ(Conv(InV(RValue_MakeRef(REFID_ROOM, 5)), VMT_INT32).v.i32, 5);
    // An invented address; the conversion needs only its value, not an object behind it.
    ScriptObject* obj = reinterpret_cast<ScriptObject*>(0x1000);
    RValue s = g_undefinedRV;
    s.obj = obj;
    s.kind = RVK_PTR;
    EXPECT_EQ(Conv(InV(s), VMT_INT64).v.i64, 0x1000);  // a pointer converts as its address
    // Undefined is false as a bool, yet raises an error when converted to int32 below.
    EXPECT_EQ(Conv(InV(g_undefinedRV), VMT_BOOL).v.i32, 0);
    StackOut text = Conv(InV(Str("moved")), VMT_STRING);
    EXPECT_STREQ(SharedString_Text(text.v.str), "moved");
    // The converted string is the test's to release, once its text has been checked.
    RValue_Free(&text.v);

    auto error = [](RValue v, uint32_t to) { return ThrownMessage([&] { Conv(InV(v), to); }); };
    RValue unset = g_undefinedRV;
    unset.kind = RVK_UNSET;
    EXPECT_EQ(error(g_undefinedRV, VMT_INT32), "DoConv :1: illegal undefined/null use");
    EXPECT_EQ(error(NewArray(), VMT_DOUBLE), "DoConv :1: illegal array use");
    EXPECT_EQ(error(unset, VMT_DOUBLE), "DoConv :1: Could not find variable");
    RValue vec = g_undefinedRV;
    vec.kind = RVK_VEC3;
    EXPECT_EQ(error(vec, VMT_DOUBLE), "DoConv :1: Malformed variable");
    EXPECT_EQ(error(Str("yes"), VMT_BOOL), "unable to convert string \"yes\" to bool");
}

TEST_F(Compare, ProgramsBranchOnComparisons) {
    // Nested branches: classify 7 against 5 and 10.
    const char* program = R"(
        pushi 7
        dup.i 0
        pushi 5
        cmp.i.i gt
        bf small
        pushi 10
        cmp.i.i lt
        bf large
        push.s "middle"
        b done
    small:
        popnull.i
        push.s "small"
        b done
    large:
        push.s "large"
    done:
        conv.s.v
        ret.v)";
    // 7 > 5 and 7 < 10 both hold, so neither bf jumps. The dup leaves a 7 for the second
    // comparison; the "small" path skips that comparison and so must drop the 7 with popnull, or
    // it would stay under the result.
    EXPECT_EQ(RunText(program), "middle");
    // The same rounding case as in the epsilon test, now through a program: the bool of cmp.d.d
    // becomes a variable and is read back as 1.0.
    EXPECT_EQ(RunReal(R"(
        push.d 0.1
        push.d 0.2
        add.d.d
        push.d 0.3
        cmp.d.d eq
        conv.b.v
        ret.v)"), 1.0);
}

}  // namespace
