// The native arithmetic and logic instructions, row by row: result kinds and
// places, wrap-around, the smallest integer divided by -1, zero divisors,
// strings, and the exact fatal texts.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "support/float_specials.h"
#include "vm_fixture.h"

namespace {

// Feeds typed operands straight to the instruction handlers, without a script, and returns the
// stack entry they leave. The tests go through Do for two operands and Unary for one; Error runs
// Do and returns the text it throws, and Text turns a string result into a std::string and
// releases it.
class Arith : public VMTest {
protected:
    // Runs one instruction through its pre-resolved handler and, when that
    // is a specialised one, through the slot's general handler as well: both
    // must leave the same entry, of the width of `resultType` (the second run
    // only over inputs that hold no reference: the first run released them).
    static StackOut Do(uint32_t slot, StackIn left, StackIn right, uint32_t resultType, uint32_t low = 0) {
        // The word carries the slot and both operand types, and is given unchanged to the chosen
        // handler and to the general one.
        uint32_t word = Word2(slot, left.type, right.type, low);
        VMHandler chosen = VM_SelectHandler(word);
        StackOut out = HandlerCall::Run(chosen, word, &left, right, resultType);
        EXPECT_EQ(out.width, VM_StackWidth(resultType));
        if (chosen != g_VMSlotHandlers[slot] && !HoldsReference(left) && !HoldsReference(right)) {
            StackOut general = HandlerCall::Run(g_VMSlotHandlers[slot], word, &left, right, resultType);
            EXPECT_EQ(general.width, out.width);
            // Comparing bytes instead of values also catches a zero of the wrong sign, and lets
            // equal NaN results pass, which == would not.
            EXPECT_EQ(memcmp(&general.v, &out.v, sizeof(RValue)), 0) << "specialised and general handlers differ";
        }
        return out;
    }
    static StackOut Unary(uint32_t slot, StackIn in, uint32_t resultType, uint32_t low = 0) {
        // The slot sits in the top byte and the one operand type starts at bit 16. There is no
        // left operand, so null is passed, and the slot's general handler is used directly.
        uint32_t word = (slot << 24) | (in.type << 16) | low;
        return HandlerCall::Run(g_VMSlotHandlers[slot], word, nullptr, in, resultType);
    }
    static std::string Error(uint32_t slot, StackIn left, StackIn right, uint32_t low = 0) {
        // The result type hardly matters here, since the handler is expected to throw before an
        // entry is read back.
        return ThrownMessage([&] { Do(slot, left, right, VMT_VAR, low); });
    }
    static std::string Text(StackOut out) {
        // A null text counts as empty. The characters are copied before the value is released on
        // the next line.
        std::string s = SharedString_Text(out.v.str) ? SharedString_Text(out.v.str) : "";
        RValue_Free(&out.v);
        return s;
    }
};

// The result type follows the operands: two int32 stay int32, an int64 beside an integer gives
// int64, and a real beside either gives a real. Integers wrap, so 65536 * 65536 is 2^32 and leaves
// 0 in 32 bits.
TEST_F(Arith, SumsDifferencesAndProductsWrapAndKeepTheirKinds) {
    struct Row {
        uint32_t slot;
        StackIn left, right;
        uint32_t type;
        double expect;  // compared with the result read as a real
    } rows[] = {
        {VMS_ADD, InI(2147483647), InI(1), VMT_INT32, -2147483648.0},
        {VMS_SUB, InI(INT32_MIN), InI(1), VMT_INT32, 2147483647.0},
        {VMS_MUL, InI(65536), InI(65536), VMT_INT32, 0},
        {VMS_ADD, InL(INT64_MAX), InL(1), VMT_INT64, -9223372036854775808.0},
        {VMS_MUL, InL(int64_t{1} << 62), InI(4), VMT_INT64, 0},
        {VMS_ADD, InI(-1), InL(5), VMT_INT64, 4},
        {VMS_SUB, InD(7.5), InI(2), VMT_DOUBLE, 5.5},
        {VMS_MUL, InL(3), InD(0.5), VMT_DOUBLE, 1.5},
        {VMS_ADD, InD(0.1), InD(0.2), VMT_DOUBLE, 0.1 + 0.2},
    };
    for (const Row& r : rows) {
        StackOut out = Do(r.slot, r.left, r.right, r.type);
        // Reads the field that belongs to the result type; the wrapped int64 rows are powers of
        // two or small numbers, so they convert to double exactly.
        double got = r.type == VMT_DOUBLE ? out.v.real : r.type == VMT_INT64 ? static_cast<double>(out.v.i64) : out.v.i32;
        EXPECT_EQ(got, r.expect) << "slot " << r.slot << " row " << (&r - rows);
    }
}

TEST_F(Arith, NumberVariablesDoNotWrapAndBoolVariablesCountAsNumbers) {
    // Both variables hold reals, so the sum goes past the int32 range to 2147483648 instead of
    // wrapping.
    StackOut sum = Do(VMS_ADD, InV(RValue_MakeReal(2147483647)), InV(RValue_MakeReal(1)), VMT_VAR);
    EXPECT_EQ(RValue_Kind(&sum.v), RVK_NUMBER);
    EXPECT_EQ(sum.v.real, 2147483648.0);

    StackOut boolSum = Do(VMS_ADD, InV(RValue_MakeBool(true)), InD(1), VMT_VAR);
    EXPECT_EQ(RValue_Kind(&boolSum.v), RVK_NUMBER);
    EXPECT_EQ(boolSum.v.real, 2.0);

    // A variable that holds an int32 keeps that kind beside an int32 and does wrap.
    StackOut ints = Do(VMS_ADD, InV(RValue_MakeInt32(2147483647)), InI(1), VMT_VAR);
    EXPECT_EQ(RValue_Kind(&ints.v), RVK_INT32);
    EXPECT_EQ(ints.v.i32, INT32_MIN);

    // The wider kind wins: 3 * 2^40 does not fit in 32 bits and is kept whole as an int64.
    StackOut wide = Do(VMS_MUL, InI(3), InV(RValue_MakeInt64(int64_t{1} << 40)), VMT_VAR);
    EXPECT_EQ(RValue_Kind(&wide.v), RVK_INT64);
    EXPECT_EQ(wide.v.i64, int64_t{3} << 40);
}

TEST_F(Arith, DivisionTruncatesAndTheSmallestIntegerOverMinusOneIsItself) {
    EXPECT_EQ(Do(VMS_DIV, InI(7), InI(2), VMT_INT32).v.i32, 3);
    // Truncation is towards zero, so -3.5 becomes -3 and not -4.
    EXPECT_EQ(Do(VMS_DIV, InI(-7), InI(2), VMT_INT32).v.i32, -3);
    EXPECT_EQ(Do(VMS_DIV, InD(7), InI(2), VMT_DOUBLE).v.real, 3.5);
    // Real division by zero is no error: it gives infinity, or NaN for zero over zero. Integer
    // division by zero raises a text instead.
    EXPECT_EQ(Do(VMS_DIV, InD(1), InD(0), VMT_DOUBLE).v.real, kInf);
    EXPECT_TRUE(std::isnan(Do(VMS_DIV, InD(0), InD(0), VMT_DOUBLE).v.real));
    // The true quotient, 2^31, does not fit in an int32. In C++ this division is undefined, and on
    // common processors it traps, so a handler must not simply divide; the expected result is the
    // wrapped value.
    EXPECT_EQ(Do(VMS_DIV, InI(INT32_MIN), InI(-1), VMT_INT32).v.i32, INT32_MIN);
    EXPECT_EQ(Do(VMS_DIV, InL(INT64_MIN), InI(-1), VMT_INT64).v.i64, INT64_MIN);
    // VMS_REM yields the whole quotient, not the remainder, so it shares the overflow case with
    // VMS_DIV. VMS_MOD yields the remainder, which is 0 here.
    EXPECT_EQ(Do(VMS_REM, InI(INT32_MIN), InI(-1), VMT_INT32).v.i32, INT32_MIN);
    EXPECT_EQ(Do(VMS_MOD, InI(INT32_MIN), InI(-1), VMT_INT32).v.i32, 0);
    EXPECT_EQ(Do(VMS_MOD, InL(INT64_MIN), InL(-1), VMT_INT64).v.i64, 0);
}

TEST_F(Arith, IntegerDivisionAndRemainderRows) {
    EXPECT_EQ(Do(VMS_REM, InD(7.9), InD(2.5), VMT_DOUBLE).v.real, 3.0);  // 7 divided by 2
    // Operand order affects the result type: a real divided by an int64 leaves an int64, while an
    // int32 divided by a real leaves a real.
    EXPECT_EQ(Do(VMS_REM, InD(7), InL(2), VMT_INT64).v.i64, 3);
    EXPECT_EQ(Do(VMS_REM, InI(7), InD(2.9), VMT_DOUBLE).v.real, 3.0);
    // The divisor is cut to 2 first, and -9 / 2 is then truncated towards zero to -4.
    EXPECT_EQ(Do(VMS_REM, InL(-9), InD(2.5), VMT_DOUBLE).v.real, -4.0);
    // Unlike VMS_REM, VMS_MOD keeps the fractions of its operands. With integers the result takes
    // the sign of the left operand, as the next row shows.
    EXPECT_EQ(Do(VMS_MOD, InD(5.5), InI(2), VMT_DOUBLE).v.real, 1.5);
    EXPECT_EQ(Do(VMS_MOD, InI(-7), InI(3), VMT_INT32).v.i32, -1);
    EXPECT_EQ(Do(VMS_MOD, InL(-7), InI(3), VMT_INT64).v.i64, -1);
    EXPECT_TRUE(std::isnan(Do(VMS_MOD, InD(5), InD(kNaN), VMT_DOUBLE).v.real));  // NaN passes the zero test
}

TEST_F(Arith, RemainderOfRealsIsFmodBitForBitAlsoOnTheWholeNumberPath) {
    // The rows cover the four sign combinations, zeros of both signs, fractions, infinities, NaN,
    // and values on both sides of 2^53, beyond which a double no longer holds every whole number.
    const double rows[][2] = {
        {7, 3}, {-7, 3}, {7, -3}, {-7, -3}, {-6, 3}, {6, -3}, {-0.0, 7}, {0, -7}, {5.5, 2}, {-5.5, 2},
        {9007199254740991.0, 10}, {-9007199254740991.0, 7}, {9007199254740992.0, 7}, {1e17, 7}, {1e300, 3},
        {kInf, 3}, {3, kInf}, {-3, kInf}, {kNaN, 3}, {4503599627370497.0, 4503599627370496.0}, {1, 0.5},
    };
    for (const auto& r : rows) {
        double expect = std::fmod(r[0], r[1]);
        // Each pair runs twice, as typed reals and as number variables, since the two forms can
        // select different handlers.
        for (StackOut out : {Do(VMS_MOD, InD(r[0]), InD(r[1]), VMT_DOUBLE),
                             Do(VMS_MOD, InV(RValue_MakeReal(r[0])), InV(RValue_MakeReal(r[1])), VMT_VAR)}) {
            // NaN compares unequal to itself, so it is tested apart from the equality below.
            if (std::isnan(expect)) {
                EXPECT_TRUE(std::isnan(out.v.real)) << r[0] << " mod " << r[1];
                continue;
            }
            EXPECT_EQ(out.v.real, expect) << r[0] << " mod " << r[1];
            // Equality treats -0.0 and 0.0 as the same, so the sign is compared separately; -6 mod
            // 3 must give -0.0.
            EXPECT_EQ(std::signbit(out.v.real), std::signbit(expect)) << r[0] << " mod " << r[1];
        }
    }
    EXPECT_EQ(Do(VMS_MOD, InI(-14), InD(7), VMT_DOUBLE).v.real, -0.0);
    // A zero remainder keeps the sign of the left operand even when that operand is an integer,
    // which has no negative zero of its own.
    EXPECT_TRUE(std::signbit(Do(VMS_MOD, InL(-14), InD(7), VMT_DOUBLE).v.real));
}

TEST_F(Arith, ZeroDivisorsRaiseTheirInstructionsText) {
    EXPECT_EQ(Error(VMS_DIV, InI(1), InI(0)), "DoDiv :: Divide by zero");
    EXPECT_EQ(Error(VMS_DIV, InL(1), InI(0)), "DoDiv :: Divide by zero");
    EXPECT_EQ(Error(VMS_REM, InD(7.9), InD(0.5)), "DoRem :: Divide by zero");  // |0.5| truncates to 0
    // NaN counts as a zero divisor for VMS_REM, while VMS_MOD lets it through and returns NaN.
    EXPECT_EQ(Error(VMS_REM, InD(7.9), InD(kNaN)), "DoRem :: Divide by zero");
    EXPECT_EQ(Error(VMS_REM, InI(3), InI(0)), "DoRem :: Divide by zero");
    // VMS_MOD treats a tiny real divisor as zero. One of 0.5 is accepted there, though VMS_REM
    // truncates it to 0 and refuses it.
    EXPECT_EQ(Error(VMS_MOD, InD(5), InD(1e-11)), "DoMod :: Divide by zero");
    EXPECT_EQ(Error(VMS_MOD, InI(5), InI(0)), "DoMod :: Divide by zero");
    EXPECT_EQ(Error(VMS_MOD, InD(5), InI(0)), "DoMod :: Divide by zero");
}

TEST_F(Arith, StringsConcatenateRepeatAndConvert) {
    EXPECT_EQ(Text(Do(VMS_ADD, InV(Str("ab")), InV(Str("cd")), VMT_VAR)), "abcd");
    // Two typed strings give a typed string, while one variable among the operands, as in the
    // neighbouring rows, makes the result a variable.
    EXPECT_EQ(Text(Do(VMS_ADD, InS("ab"), InS("cd"), VMT_STRING)), "abcd");
    EXPECT_EQ(Text(Do(VMS_ADD, InV(Str("ab")), InS(""), VMT_VAR)), "ab");
    EXPECT_EQ(Text(Do(VMS_MUL, InD(3), InV(Str("ab")), VMT_VAR)), "ababab");
    EXPECT_EQ(Text(Do(VMS_MUL, InI(0), InV(Str("ab")), VMT_VAR)), "");
    // A fractional count is truncated, so 2.9 repeats the text twice.
    EXPECT_EQ(Text(Do(VMS_MUL, InV(RValue_MakeReal(2.9)), InS("xy"), VMT_VAR)), "xyxy");
    // Counts of one, odd ones and a power of two check that the copy ends exactly at the wanted
    // length; 37 repeats of three characters make 111.
    for (int count : {1, 5, 16, 37}) {
        std::string expected;
        for (int i = 0; i < count; ++i) expected += "xyz";
        EXPECT_EQ(Text(Do(VMS_MUL, InD(count), InV(Str("xyz")), VMT_VAR)), expected) << count;
    }

    // A number beside a text takes the text's number: a real truncated to 32
    // bits, an integer read in base 10, 16 or 2.
    EXPECT_EQ(Do(VMS_ADD, InD(1.5), InS("2.9"), VMT_DOUBLE).v.real, 3.5);
    EXPECT_EQ(Do(VMS_ADD, InD(3.5), InS("2.9"), VMT_DOUBLE).v.real, 5.5);
    // "0x10" reads as 16 and "0b101" as 5, and each result has the type of the number beside the
    // text.
    EXPECT_EQ(Do(VMS_ADD, InI(1), InS("0x10"), VMT_INT32).v.i32, 17);
    EXPECT_EQ(Do(VMS_ADD, InL(1), InS("0b101"), VMT_INT64).v.i64, 6);
    // Two string variables are subtracted as reals and keep their fractions: 10 - 0.5 is 9.5, with
    // no truncation of the right side.
    StackOut sub = Do(VMS_SUB, InV(Str("10")), InV(Str("0.5")), VMT_VAR);
    EXPECT_EQ(RValue_Kind(&sub.v), RVK_NUMBER);
    EXPECT_EQ(sub.v.real, 9.5);
}

TEST_F(Arith, StringsInTheWrongPlaceAreErrors) {
    // Repetition needs the count on the left and the text on the right; the other way round is an
    // error.
    EXPECT_EQ(Error(VMS_MUL, InV(Str("ab")), InI(3)), "DoMul :: Execution Error");
    // A string held in a variable is not converted when a number is added to it, unlike the typed
    // strings in the test above.
    EXPECT_EQ(Error(VMS_ADD, InV(Str("ab")), InD(3)), "DoAdd :: Execution Error");
    // An int64 held in a variable is not accepted as a repetition count.
    EXPECT_EQ(Error(VMS_MUL, InV(RValue_MakeInt64(2)), InV(Str("ab"))), "DoMul :: Execution Error");
    // Two typed bools cannot be subtracted or shifted. The texts are compared whole, so the
    // missing space in "DoSub::" is part of what is checked.
    EXPECT_EQ(Error(VMS_SUB, InB(1), InB(1)), "DoSub:: Execution Error");
    EXPECT_EQ(Error(VMS_SHL, InB(1), InB(1)), "DoShl :: Execution Error");
}

TEST_F(Arith, HugeRepetitionIsRefusedBeforeAllocating) {
    // A billion repeats of two characters would need about 2 GB, and the handler must raise its
    // error instead of trying.
    std::string msg = Error(VMS_MUL, InD(1e9), InV(Str("ab")));
    EXPECT_NE(msg.find("DoMul :: Execution Error"), std::string::npos) << msg;
    // The same count succeeds with an empty text, because the result is empty however often it is
    // repeated.
    EXPECT_EQ(Text(Do(VMS_MUL, InD(1e9), InV(Str("")), VMT_VAR)), "");
}

TEST_F(Arith, TextThatIsNoNumberReportsThenEndsTheScript) {
    // Errors are recorded in the capture from here on instead of being thrown, so Do returns and
    // both the console line and the exit code can be inspected.
    ReportDirectly();
    StackOut out = Do(VMS_SUB, InD(1), InV(Str("abc")), VMT_VAR);
    ASSERT_FALSE(capture().console.empty());
    EXPECT_NE(capture().console[0].find("unable to convert string \"abc\" to float"), std::string::npos);
    EXPECT_EQ(capture().exits, std::vector<int>{-1});  // then the fatal text, which ends the process
    // Even after the failure the handler leaves an entry as wide as a variable, which keeps the
    // stack layout consistent.
    EXPECT_EQ(out.width, 16);
}

TEST_F(Arith, VariablesOfKindsWithoutNumbersAreFatal) {
    RValue arr = NewArray();
    // For add, subtract and divide the digit in the text tells the operands apart: 2 is the left
    // one, 1 the right one.
    EXPECT_EQ(Error(VMS_ADD, InV(g_undefinedRV), InD(1)), "DoAdd :2: undefined value");
    EXPECT_EQ(Error(VMS_ADD, InD(1), InV(arr)), "DoAdd :1: illegal array use");
    EXPECT_EQ(Error(VMS_SUB, InV(RValue_MakePtr(nullptr)), InD(1)), "DoSub :2: illegal pointer use");
    EXPECT_EQ(Error(VMS_DIV, InD(1), InV(RValue_MakeRef(REFID_SPRITE, 1))), "DoDiv :1: Malformed variable");
    // Multiplication names no instruction: a bad left operand gives one general text, a bad right
    // one is described by its kind.
    EXPECT_EQ(Error(VMS_MUL, InV(arr), InD(1)), "Variable is malformed");
    EXPECT_EQ(Error(VMS_MUL, InD(1), InV(arr)), "illegal array use");
    EXPECT_EQ(Error(VMS_MUL, InD(1), InV(g_undefinedRV)), "undefined value");
    // The shift marks a bad left operand with 2 but gives no digit for the right one.
    EXPECT_EQ(Error(VMS_SHL, InD(1), InV(arr)), "DoShl :: illegal array use");
    EXPECT_EQ(Error(VMS_SHL, InV(arr), InD(1)), "DoShl :2: illegal array use");
    EXPECT_EQ(Error(VMS_SHL, InV(RValue_MakeRef(REFID_SPRITE, 1)), InD(1)), "DoShl :2: Malformed variable");
}

TEST_F(Arith, BitwiseRowsIncludingBools) {
    // Reals are cut to integers first, so 6 and 3 share the bit worth 2, and the result goes back
    // to a real.
    EXPECT_EQ(Do(VMS_AND, InD(6.9), InI(3), VMT_DOUBLE).v.real, 2.0);
    // The int32 -1 is widened with its sign, so all 64 bits are set before the OR.
    EXPECT_EQ(Do(VMS_OR, InI(-1), InL(int64_t{1} << 40), VMT_INT64).v.i64, -1);
    EXPECT_EQ(Do(VMS_XOR, InI(5), InI(3), VMT_INT32).v.i32, 6);
    // Two typed bools are combined by truth, not by bits: 1 and 2 are both true and give 1, where
    // a bitwise AND would give 0.
    EXPECT_EQ(Do(VMS_AND, InB(1), InB(2), VMT_BOOL).v.i32, 1);
    EXPECT_EQ(Do(VMS_OR, InB(0), InB(0), VMT_BOOL).v.i32, 0);
    // 3 and 1 are both true, so their exclusive or is 0; on bits it would be 2.
    EXPECT_EQ(Do(VMS_XOR, InB(3), InB(1), VMT_BOOL).v.i32, 0);
    StackOut andBool = Do(VMS_AND, InV(RValue_MakeReal(7)), InB(2), VMT_VAR);  // 7 and the bool's integer 2
    EXPECT_EQ(andBool.v.real, 2.0);
    // The bool 2 therefore contributes 0 here, leaving 4 where plain bits would give 6.
    StackOut orBool = Do(VMS_OR, InB(2), InV(RValue_MakeReal(4)), VMT_VAR);  // a bool of 2 is not exactly 1
    EXPECT_EQ(orBool.v.real, 4.0);
    StackOut boolVar = Do(VMS_AND, InB(1), InB(1), VMT_BOOL);
    EXPECT_EQ(boolVar.width, 4);
}

TEST_F(Arith, ShiftCountsAreReducedToTheWidth) {
    // A 32-bit shift uses the count modulo 32, so 33 acts as 1 and the -1 two rows below acts as
    // 31.
    EXPECT_EQ(Do(VMS_SHL, InI(1), InI(33), VMT_INT32).v.i32, 2);
    EXPECT_EQ(Do(VMS_SHL, InD(1), InD(64), VMT_DOUBLE).v.real, 1.0);
    EXPECT_EQ(Do(VMS_SHL, InI(1), InI(-1), VMT_INT32).v.i32, INT32_MIN);
    // An int64 count widens the int32 on the left, so a shift by 40 keeps its bit.
    EXPECT_EQ(Do(VMS_SHL, InI(1), InL(40), VMT_INT64).v.i64, int64_t{1} << 40);
    // With an int32 on the left the shift is done in 32 bits although the result is a real: 3
    // shifted by 31 leaves just the top bit, which is INT32_MIN.
    EXPECT_EQ(Do(VMS_SHL, InI(3), InD(31), VMT_DOUBLE).v.real, static_cast<double>(INT32_MIN));
    EXPECT_EQ(Do(VMS_SHR, InD(-8), InI(1), VMT_DOUBLE).v.real, -4.0);
    // The low bits 0x8000 select a shift that brings in zeros: 0xFFFFFFF8 becomes 0x7FFFFFFC,
    // which is 2147483644. Without them the sign is kept, as in the row above.
    EXPECT_EQ(Do(VMS_SHR, InI(-8), InI(1), VMT_INT32, 0x8000).v.i32, 2147483644);
    EXPECT_EQ(Do(VMS_SHR, InL(-1), InI(60), VMT_INT64, 0x8000).v.i64, INT64_MAX);
    EXPECT_EQ(Do(VMS_SHR, InI(-8), InD(1), VMT_DOUBLE, 0x8000).v.real, 2147483644.0);
}

TEST_F(Arith, NegateAndNotByType) {
    // On a real VMS_NOT inverts the bits of the truncated integer, and ~5 is -6. On a typed bool
    // it swaps true and false instead.
    EXPECT_EQ(Unary(VMS_NOT, InD(5.7), VMT_DOUBLE).v.real, -6.0);
    EXPECT_EQ(Unary(VMS_NOT, InB(0), VMT_BOOL).v.i32, 1);
    EXPECT_EQ(Unary(VMS_NOT, InB(5), VMT_BOOL).v.i32, 0);
    EXPECT_EQ(Unary(VMS_NOT, InL(0), VMT_INT64).v.i64, -1);
    // The smallest int32 has no positive counterpart and stays as it is.
    EXPECT_EQ(Unary(VMS_NEG, InI(INT32_MIN), VMT_INT32).v.i32, INT32_MIN);
    EXPECT_EQ(Unary(VMS_NEG, InB(1), VMT_BOOL).v.i32, -1);
    // Subtracting from zero would give +0.0, so the sign itself has to be flipped.
    EXPECT_TRUE(std::signbit(Unary(VMS_NEG, InD(0), VMT_DOUBLE).v.real));

    StackOut boolVar = Unary(VMS_NEG, InV(RValue_MakeBool(true)), VMT_VAR);
    EXPECT_EQ(RValue_Kind(&boolVar.v), RVK_BOOL);  // the kind stays
    EXPECT_EQ(boolVar.v.real, -1.0);
    StackOut intVar = Unary(VMS_NOT, InV(RValue_MakeInt32(5)), VMT_VAR);
    EXPECT_EQ(RValue_Kind(&intVar.v), RVK_INT32);
    EXPECT_EQ(intVar.v.i32, -6);
    // A string variable is converted first, so the result has the number kind and not the string
    // kind.
    StackOut textVar = Unary(VMS_NEG, InV(Str("12")), VMT_VAR);
    EXPECT_EQ(RValue_Kind(&textVar.v), RVK_NUMBER);
    EXPECT_EQ(textVar.v.real, -12.0);

    // A typed string becomes a number value: the stack grows by 8 bytes.
    StackOut typed = Unary(VMS_NOT, InS("5.7"), VMT_VAR);
    EXPECT_EQ(typed.width, 16);
    EXPECT_EQ(typed.v.real, -6.0);
}

TEST_F(Arith, NegateAndNotOfOtherKindsAreFatal) {
    auto error = [](uint32_t slot, RValue v) { return ThrownMessage([&] { Unary(slot, InV(v), VMT_VAR); }); };
    RValue arr = NewArray();
    EXPECT_EQ(error(VMS_NEG, arr), "DoNeg :1: illegal array use");
    EXPECT_EQ(error(VMS_NEG, RValue_MakePtr(nullptr)), "DoNeg :1: illegal pointer use");
    EXPECT_EQ(error(VMS_NEG, g_undefinedRV), "DoNeg :1: undefined value");
    EXPECT_EQ(error(VMS_NEG, RValue_MakeRef(REFID_SPRITE, 2)), "DoNeg :1: illegal reference use");
    // VMS_NOT words its errors differently from VMS_NEG: no digit, and undefined is reported as a
    // malformed variable.
    EXPECT_EQ(error(VMS_NOT, arr), "DoNot :: illegal array use");
    EXPECT_EQ(error(VMS_NOT, g_undefinedRV), "DoNot :: Malformed variable");
    EXPECT_EQ(ThrownMessage([] { Unary(VMS_NEG, InS("abc"), VMT_VAR); }), "unable to convert string \"abc\" to float");
}

TEST_F(Arith, SmallImmediateDivisorsGiveTheGeneralQuotientsAndRemainders) {
    // `pushi K` fused with div or mod by a divisor of 2 to 16 runs with the
    // divisor built in; both loops agree (and with C++ on 64 bits), signs
    // and limits included.
    const int64_t lefts[] = {INT64_MIN, INT64_MIN + 1, -(int64_t{1} << 62) - 3, -17, -1, 0, 5, 1000003, INT64_MAX};
    int64_t checked = 0;
    // The range runs from 1 to 17 to take in one divisor on each side of those built in.
    for (int64_t k = 1; k <= 17; ++k) {
        for (int64_t l : lefts) {
            for (const char* op : {"mod", "div"}) {
                for (bool wide : {true, false}) {
                    // The 32-bit runs use the low half of each value, so INT64_MIN becomes 0 and
                    // INT64_MAX becomes -1.
                    int64_t left = wide ? l : static_cast<int32_t>(l);
                    std::string program = (wide ? "push.l " : "push.i ") + std::to_string(left) + "\n pushi " +
                                          std::to_string(k) + "\n " + op + ".i." + (wide ? "l" : "i") + "\n conv." +
                                          (wide ? "l" : "i") + ".v\n ret.v";
                    int64_t got[2];
                    for (bool debugging : {false, true}) {
                        // This flag selects the debugging loop. It is global, so it is cleared
                        // again straight after the run.
                        g_VMDebuggerAttached = debugging;
                        RValue r = Run(program);
                        g_VMDebuggerAttached = false;
                        got[debugging] = wide ? r.i64 : r.i32;
                        ++checked;
                    }
                    EXPECT_EQ(got[0], got[1]) << program;
                    // The 64-bit results are also compared with C++. This is well defined since k
                    // is at least 1, so neither a zero divisor nor INT64_MIN / -1 can occur.
                    if (wide) {
                        EXPECT_EQ(got[0], op[0] == 'm' ? left % k : left / k) << program;
                    }
                }
            }
        }
    }
    // 17 divisors, 9 left values, 2 operations, 2 widths and 2 loops make 1224 runs; the count
    // fails if a loop is cut short.
    EXPECT_EQ(checked, 17 * 9 * 2 * 2 * 2);
}

TEST_F(Arith, RemaindersOfNumberVariablesByWholeRealsAreBitForBitInBothLoops) {
    // `push.d K; mod.d.v` on a number variable: for K of 2 to 16 the divisor
    // is built into the handler; any K and any left value (fractions, signed
    // zeros, beyond 2^53) give the general handler's bits.
    const double lefts[] = {-7.5, -7, -0.0, 0, 5, 1e15 + 3, 9007199254740994.0, -1152921504606846976.0};
    // 17, 2.5 and -7 have no built-in divisor and show that the general way gives the same bits.
    for (double k : {2.0, 3.0, 7.0, 10.0, 16.0, 17.0, 2.5, -7.0}) {
        for (double l : lefts) {
            char program[160];
            // Seventeen significant digits are enough to read back exactly the same double, so the
            // script works on the same bits as std::fmod below.
            snprintf(program, sizeof program, "push.d %.17g\n conv.d.v\n push.d %.17g\n mod.d.v\n ret.v", l, k);
            RValue got[2];
            for (bool debugging : {false, true}) {
                g_VMDebuggerAttached = debugging;
                got[debugging] = Run(program);
                g_VMDebuggerAttached = false;
            }
            EXPECT_EQ(RValue_Kind(&got[0]), RVK_NUMBER) << program;
            EXPECT_EQ(memcmp(&got[0].real, &got[1].real, sizeof(double)), 0) << program;
            const double want = std::fmod(l, k);
            EXPECT_EQ(memcmp(&got[0].real, &want, sizeof(double)), 0) << program;
        }
    }
}

TEST_F(Arith, NumberVariablesBesideInt32InputsMatchTheGeneralHandler) {
    // (var, int32) and (int32, var), the shapes of `pushi K; op.i.v`: every
    // row through the chosen handler and the general one (Do); kinds that
    // are no number take the general path and keep its result kinds.
    const RValue vars[] = {RValue_MakeReal(7.5), RValue_MakeReal(-7), RValue_MakeReal(-0.0), RValue_MakeReal(kNaN),
                           RValue_MakeReal(kInf), RValue_MakeReal(1e300), RValue_MakeBool(true), RValue_MakeInt32(9),
                           RValue_MakeInt64(int64_t{1} << 40)};
    for (uint32_t slot : {VMS_ADD, VMS_SUB, VMS_MUL, VMS_DIV, VMS_MOD}) {
        // Makes sure a specialised handler is chosen for both shapes. If the general one came
        // back, Do would have nothing to compare it with.
        EXPECT_NE(VM_SelectHandler(Word2(slot, VMT_VAR, VMT_INT32)), g_VMSlotHandlers[slot]);
        EXPECT_NE(VM_SelectHandler(Word2(slot, VMT_INT32, VMT_VAR)), g_VMSlotHandlers[slot]);
        for (const RValue& v : vars) {
            for (int32_t k : {3, -2, 1, 16, INT32_MIN}) {
                SCOPED_TRACE("slot " + std::to_string(slot) + " kind " + std::to_string(RValue_Kind(&v)) + " k " +
                             std::to_string(k));
                const bool number = RValue_Kind(&v) == RVK_NUMBER || RValue_Kind(&v) == RVK_BOOL;
                StackOut right = Do(slot, InV(v), InI(k), VMT_VAR);
                if (number) {
                    EXPECT_EQ(RValue_Kind(&right.v), RVK_NUMBER);
                }
                // The variable is the divisor in the next run, so real zeros of either sign would
                // raise an error there. The run above, with the variable on the left, has already
                // been checked.
                if (slot == VMS_MOD && RValue_Kind(&v) == RVK_NUMBER && v.real == 0) continue;  // zero divisor: below
                StackOut left = Do(slot, InI(k), InV(v), VMT_VAR);
                if (number) {
                    EXPECT_EQ(RValue_Kind(&left.v), RVK_NUMBER);
                }
            }
        }
    }
    // A zero divisor on either side raises the general handler's text.
    EXPECT_EQ(Error(VMS_MOD, InV(RValue_MakeReal(5)), InI(0)),
              ThrownMessage([] { HandlerCall::Run(DoMod, Word2(VMS_MOD, VMT_VAR, VMT_INT32), nullptr, InI(0), VMT_VAR); }));
    EXPECT_EQ(Error(VMS_MOD, InI(5), InV(RValue_MakeReal(0))),
              ThrownMessage([] {
                  // The left operand is passed by address, so it needs a named object that lives
                  // through the call.
                  StackIn five = InI(5);
                  HandlerCall::Run(DoMod, Word2(VMS_MOD, VMT_INT32, VMT_VAR), &five, InV(RValue_MakeReal(0)), VMT_VAR);
              }));
}

TEST_F(Arith, WholeNumberImmediatesOnVariablesAreBitForBitInBothLoops) {
    // `pushi K; op.i.v` and `push.i K; op.i.v` run as one entry on a number
    // (or bool) variable, with small remainders' divisors built in; the
    // debugging loop runs every instruction through its slot's handler.
    const char* lefts[] = {"push.d -7.5\nconv.d.v", "push.d -7\nconv.d.v", "push.d -0.0\nconv.d.v",
                           "push.d 1000000000000003\nconv.d.v", "push.d 9007199254740994\nconv.d.v",
                           "push.b 1\nconv.b.v", "push.i 9\nconv.i.v", "push.s \"12\"\nconv.s.v"};
    const char* rights[] = {"pushi 7", "pushi 2", "pushi 16", "pushi 17", "pushi -7", "pushi 0", "push.i 40000"};
    int32_t checked = 0;
    for (const char* op : {"add", "sub", "mul", "div", "mod"}) {
        for (const char* l : lefts) {
            for (const char* r : rights) {
                const std::string program = std::string(l) + "\n" + r + "\n" + op + ".i.v\nret.v";
                RValue got[2];
                std::string error[2];
                for (bool debugging : {false, true}) {
                    g_VMDebuggerAttached = debugging;
                    // Preset so that a program that throws still leaves a defined value to compare
                    // and free.
                    got[debugging] = g_undefinedRV;
                    error[debugging] = ThrownMessage([&] { got[debugging] = Run(program); });
                    g_VMDebuggerAttached = false;
                }
                // Both loops must agree on failing programs too, such as mod by 0, down to the
                // wording of the error.
                EXPECT_EQ(error[0], error[1]) << program;
                EXPECT_EQ(RValue_Kind(&got[0]), RValue_Kind(&got[1])) << program;
                // The eight payload bytes are compared whatever the kind, so a real result must
                // match in the sign of zero as well.
                EXPECT_EQ(memcmp(&got[0].i64, &got[1].i64, sizeof(int64_t)), 0) << program;
                RValue_Free(&got[0]);
                RValue_Free(&got[1]);
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 5 * 8 * 7);
}

// Programs through the loop: tests/scripts/arithmetic/*.asm (script_files_test.cpp).

}  // namespace
