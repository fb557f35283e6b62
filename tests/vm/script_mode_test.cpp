// The script-style forms of the expression instructions (the mode bits of
// the arithmetic instructions and DoCmp, bits 8-9 of DoConv): conversions
// through "valueOf" and "toString", concatenation, loose and strict
// equality, comparisons with NaN, ReferenceErrors for unset inputs, and an
// exception thrown by a conversion caught by a try of the same script.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/float_specials.h"
#include "value/builtin_registry.h"
#include "value/language_builtins.h"
#include "value/language_services.h"
#include "value/member_protocol.h"
#include "value/object_container.h"
#include "value/script_object.h"
#include "value/value_semantics.h"
#include "value/variable_slots.h"
#include "vm/bytecode_verifier.h"
#include "vm/exceptions.h"
#include "vm/handler_support.h"
#include "vm/script_prepare.h"
#include "vm_fixture.h"

namespace {

// The kinds count up from 7, so JSEQ is 12 and SNE is 15. Cmp shifts them into the instruction
// word from bit 8 on, so inserting or reordering a name changes which comparison is run.
enum ScriptModeKind : uint32_t { JSLT = 7, JSGT, JSLE, JSGE, JSIN, JSEQ, JSNE, SEQ, SNE };

// What the members of the test structs did, in order.
std::vector<std::string>* s_log = nullptr;

// Native members get no pointer to the fixture, so they report through s_log. The entry is written
// on every call, which lets a test count conversions as well as see their order.
void ValueOfThree(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    s_log->push_back("valueOf");
    *result = RValue_MakeReal(3);
}
void ValueOfText(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    s_log->push_back("valueOf text");
    RValue_CreateString(result, "7");
}
// Tests attach this beside a valueOf, or alone, to show that it is not called: a "toString" entry
// in the log would make their expected lists fail.
void ToStringText(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    s_log->push_back("toString");
    RValue_CreateString(result, "str");
}
// No result is stored, because the throw takes its place. The log entry comes before the throw, so
// the test can still see that the conversion was entered, and how often.
void ValueOfThrows(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    s_log->push_back("valueOf throws");
    JS_ThrowReferenceError("thrown by valueOf");
}

class ScriptMode : public VMTest {
protected:
    // The function table is emptied before JS_RegisterBuiltins; the other way round, the built-ins
    // that FunctionId looks up by name would be gone.
    void SetUp() override {
        VMTest::SetUp();
        s_log = &m_log;
        JS_InstallObjectModel();
        Function_FreeTable();
        JS_RegisterBuiltins();
        VM_InitExceptions();
        RValue global;
        g_GlobalObject = RValue_NewStruct(&global);
    }
    // The structs held in m_values are released first, while the object model still has its
    // services. s_log is cleared because m_log goes away with the fixture.
    void TearDown() override {
        for (RValue& v : m_values) RValue_Free(&v);
        VM_ResetExceptions();
        Exception_Reset();
        JS_ResetLanguageState();
        Function_FreeTable();
        ObjectModel_SetServices({});
        g_GlobalObject = nullptr;
        s_log = nullptr;
        VMTest::TearDown();
    }

    // A struct with the given native members (null ones left out); the
    // fixture keeps a reference until the test ends.
    RValue Struct(BuiltinFn valueOf, BuiltinFn toString = nullptr) {
        // The value put in m_values is the reference that TearDown frees. The caller gets a second
        // one from ObjectModel_CopyValueRef, so the struct outlives whatever the instruction does
        // with its input.
        RValue v = g_undefinedRV;
        ScriptObject* obj = JS_NewObject(&v);
        if (valueOf) ScriptObject_AddMemberObject(obj, "valueOf", JS_NewNativeFunction(valueOf, 0, false), 0);
        if (toString) ScriptObject_AddMemberObject(obj, "toString", JS_NewNativeFunction(toString, 0, false), 0);
        m_values.push_back(v);
        RValue copy;
        ObjectModel_CopyValueRef(&copy, &v);
        return copy;
    }

    // Differs from g_undefinedRV in its kind alone. The two must stay apart: an undefined operand
    // compares normally, while this one raises a ReferenceError.
    static RValue Unset() {
        RValue v = g_undefinedRV;
        v.kind = RVK_UNSET;
        return v;
    }

    // A two-input instruction in the given mode through its slot handler.
    static StackOut Op(uint32_t slot, uint32_t mode, StackIn left, StackIn right, uint32_t resultType = VMT_VAR) {
        // Mode 1 sets bit 8 and mode 2 sets bit 9; a comparison kind such as JSEQ, 12, becomes
        // 0xC00. Both operand types go into the word too, so they must match the values passed.
        uint32_t word = Word2(slot, left.type, right.type, mode << 8);
        return HandlerCall::Run(g_VMSlotHandlers[slot], word, &left, right, resultType);
    }
    // Takes the low bits ready-made instead of a mode to shift, because a conversion also needs
    // its target type at bit 20, as in 0x200 | (VMT_VAR << 20). The missing left operand is passed
    // as null.
    static StackOut Op1(uint32_t slot, uint32_t low, StackIn in, uint32_t resultType = VMT_VAR) {
        uint32_t word = (slot << 24) | (in.type << 16) | low;
        return HandlerCall::Run(g_VMSlotHandlers[slot], word, nullptr, in, resultType);
    }
    // Comparisons leave a 4-byte truth word rather than a 16-byte value, so the result is read
    // from i32 and is 0 or 1.
    static int32_t Cmp(uint32_t kind, StackIn left, StackIn right) {
        StackOut out = Op(VMS_CMP, kind, left, right, VMT_BOOL);
        EXPECT_EQ(out.width, 4);
        return out.v.i32;
    }
    // EXPECT is used since ASSERT cannot return from a function that has a result. After a wrong
    // kind the test therefore goes on and compares whatever real holds.
    static double Number(StackOut out) {
        EXPECT_EQ(out.width, 16);
        EXPECT_EQ(RValue_Kind(&out.v), static_cast<uint32_t>(RVK_NUMBER));
        return out.v.real;
    }
    // The characters are copied out before RValue_Free, so the StackOut must not be read again
    // afterwards. Any other kind yields "<not a string>", which fails the caller's comparison
    // without touching str.
    static std::string Text(StackOut out) {
        EXPECT_EQ(out.width, 16);
        std::string s = RValue_Kind(&out.v) == RVK_STRING ? VM_StringText(out.v.str) : "<not a string>";
        RValue_Free(&out.v);
        return s;
    }
    // The ReferenceError raised (the message of the pending exception), or "".
    static std::string PendingMessage() {
        if (!g_ExceptionPending || RValue_Kind(&g_PendingException) != RVK_STRUCT) return "";
        const RValue* m = ScriptObject_FindMemberByName(g_PendingException.obj, "message");
        std::string text = m && RValue_Kind(m) == RVK_STRING ? VM_StringText(m->str) : "";
        Exception_Reset();
        return text;
    }

    // s_log points here from SetUp to TearDown. Tests clear it between steps so that each expected
    // list covers only the operations since the last clear.
    std::vector<std::string> m_log;
    // Holds one reference per entry, each freed once in TearDown. A test that keeps the copy
    // returned by Struct can add it here to have it released as well.
    std::vector<RValue> m_values;
};

TEST_F(ScriptMode, AddingATextAndANumberDependsOnTheMode) {
    EXPECT_EQ(Text(Op(VMS_ADD, 1, InS("1"), InI(2))), "12");
    EXPECT_EQ(Text(Op(VMS_ADD, 1, InD(1), InV(Str("2")))), "12");
    // Mode 2 adds as numbers: "1" is read as 1 and the sum is 3, where mode 1 joined the same
    // operands to "12".
    EXPECT_EQ(Number(Op(VMS_ADD, 2, InS("1"), InI(2))), 3);
    // Subtraction has no joining form, so even mode 1 reads both texts as numbers: 10 - 4 is 6.
    EXPECT_EQ(Number(Op(VMS_SUB, 1, InV(Str("10")), InS("4"))), 6);
    // The native forms keep their own rules: the string on the left of a
    // number is refused, a string variable on the right is read as a number.
    EXPECT_EQ(ThrownMessage([] { Op(VMS_ADD, 0, InS("1"), InI(2), VMT_INT32); }), "DoAdd :: Execution Error");
    EXPECT_EQ(Op(VMS_ADD, 0, InI(1), InS("2"), VMT_INT32).v.i32, 3);
}

TEST_F(ScriptMode, AdditionTakesBothPrimitivesLeftFirstAndConvertsThemOnce) {
    // valueOf gives a primitive: toString is never asked, also when the
    // other side is a string.
    EXPECT_EQ(Number(Op(VMS_ADD, 1, InV(Struct(ValueOfThree, ToStringText)), InD(4))), 7);
    EXPECT_EQ(Text(Op(VMS_ADD, 1, InV(Struct(ValueOfThree, ToStringText)), InS("x"))), "3x");
    // One entry for each of the two additions. Converting an operand twice within one addition
    // would add a third.
    EXPECT_EQ(m_log, (std::vector<std::string>{"valueOf", "valueOf"}));
    m_log.clear();
    // A text primitive from valueOf joins as it is.
    EXPECT_EQ(Text(Op(VMS_ADD, 1, InI(1), InV(Struct(ValueOfText, ToStringText)))), "17");
    EXPECT_EQ(m_log, (std::vector<std::string>{"valueOf text"}));
    m_log.clear();
    // Left before right.
    EXPECT_EQ(Text(Op(VMS_ADD, 1, InV(Struct(ValueOfText)), InV(Struct(ValueOfThree)))), "73");
    // The text "73" shows how the operands were joined, but not which was converted first; only
    // the log proves that.
    EXPECT_EQ(m_log, (std::vector<std::string>{"valueOf text", "valueOf"}));
    m_log.clear();
    // The primitive is asked for as a number: without valueOf a struct is
    // NaN, and its toString is not called.
    EXPECT_TRUE(std::isnan(Number(Op(VMS_ADD, 1, InV(Struct(nullptr, ToStringText)), InD(3)))));
    EXPECT_TRUE(m_log.empty());
    // The numeric forms convert the left side first.
    EXPECT_EQ(Number(Op(VMS_MUL, 1, InV(Struct(ValueOfText)), InV(Struct(ValueOfThree)))), 21);
    // 7 * 3 is 21 in either order, so the log alone shows that the left operand was converted
    // first.
    EXPECT_EQ(m_log, (std::vector<std::string>{"valueOf text", "valueOf"}));
}

TEST_F(ScriptMode, NumericFormsTable) {
    // The low field is the raw low half of the word: mode bits, plus 0x8000 for the unsigned right
    // shift. Operands of the bit instructions wrap to 32 bits, so 0x1FFFFFFFF acts as -1. A shift
    // count of 33 acts as 1. For -8 shifted right by 1, the unsigned form works on 0xFFFFFFF8 and
    // gives 0x7FFFFFFC, 2147483644, while the signed form gives -4.
    struct Case {
        uint32_t slot, low;
        StackIn left, right;
        double want;
    } cases[] = {
        {VMS_DIV, 1 << 8, InI(7), InI(2), 3.5},
        {VMS_MOD, 1 << 8, InD(-7), InI(3), -1},
        {VMS_MOD, 1 << 8, InD(7), InD(kInf), 7},
        {VMS_AND, 1 << 8, InD(-1), InL(0x1FFFFFFFFLL), -1},
        {VMS_OR, 3 << 8, InV(RValue_MakeBool(true)), InI(4), 5},
        {VMS_XOR, 1 << 8, InS("6"), InI(3), 5},
        {VMS_SHL, 1 << 8, InI(1), InI(33), 2},
        {VMS_SHL, 1 << 8, InI(1), InI(31), -2147483648.0},
        {VMS_SHR, 1 << 8, InI(-8), InI(1), -4},
        {VMS_SHR, (1 << 8) | 0x8000, InI(-1), InI(0), 4294967295.0},
        {VMS_SHR, (1 << 8) | 0x8000, InI(-8), InI(1), 2147483644.0},
    };
    for (const Case& c : cases) {
        uint32_t word = Word2(c.slot, c.left.type, c.right.type, c.low);
        StackOut out = HandlerCall::Run(g_VMSlotHandlers[c.slot], word, &c.left, c.right, VMT_VAR);
        EXPECT_EQ(Number(out), c.want) << "slot " << c.slot;
    }
    // NaN results carry the one stored bit pattern.
    for (StackOut out : {Op(VMS_MOD, 1, InD(7), InD(-0.0)), Op1(VMS_NEG, 1 << 8, InV(Struct(nullptr)))})
        EXPECT_EQ(out.v.i64, INT64_C(0x7FFFFFFFFFFFFFFF));
    // Mode 2 of VMS_NEG only converts to a number and keeps the sign, while mode 1 below turns the
    // 3 from valueOf into -3.
    EXPECT_EQ(Number(Op1(VMS_NEG, 2 << 8, InS("12"))), 12);
    EXPECT_EQ(Number(Op1(VMS_NEG, 1 << 8, InV(Struct(ValueOfThree)))), -3);
    // Mode 2 of VMS_NOT is the bitwise complement: 5.7 is cut to 5, and ~5 is -6. Mode 1 is the
    // logical form and leaves a truth word instead of a value.
    EXPECT_EQ(Number(Op1(VMS_NOT, 2 << 8, InD(5.7))), -6);
    StackOut logicalNot = Op1(VMS_NOT, 1 << 8, InS(""), VMT_BOOL);
    EXPECT_EQ(logicalNot.width, 4);
    EXPECT_EQ(logicalNot.v.i32, 1);
    EXPECT_EQ(Op1(VMS_CONV, 0x100 | (VMT_BOOL << 20), InS(""), VMT_BOOL).v.i32, 0);
    EXPECT_EQ(Number(Op1(VMS_CONV, 0x200 | (VMT_VAR << 20), InS("12"))), 12);
}

TEST_F(ScriptMode, LooseAndStrictEquality) {
    RValue null = g_undefinedRV;
    null.kind = RVK_NULL;
    // Undefined and null are equal to each other in the loose form only; the strict form below
    // keeps them apart, and null does not equal 0 even loosely.
    EXPECT_EQ(Cmp(JSEQ, InV(g_undefinedRV), InV(null)), 1);
    EXPECT_EQ(Cmp(JSNE, InV(g_undefinedRV), InV(null)), 0);
    EXPECT_EQ(Cmp(SEQ, InV(g_undefinedRV), InV(null)), 0);
    EXPECT_EQ(Cmp(JSEQ, InV(null), InD(0)), 0);
    EXPECT_EQ(Cmp(JSEQ, InV(g_undefinedRV), InV(g_undefinedRV)), 1);
    // An int32 and a double are both numbers to the script, so strict equality ignores how the 5
    // is stored. It does not convert the text "5", as the next lines show.
    EXPECT_EQ(Cmp(SEQ, InI(5), InD(5)), 1);
    EXPECT_EQ(Cmp(JSEQ, InS("5"), InI(5)), 1);
    EXPECT_EQ(Cmp(SEQ, InS("5"), InI(5)), 0);
    EXPECT_EQ(Cmp(SNE, InS("5"), InI(5)), 1);
    EXPECT_EQ(Cmp(JSEQ, InV(Struct(ValueOfThree)), InI(3)), 1);
    // Type 9 reads as undefined and takes no stack space.
    StackIn undefinedType = {VMT_UNSET, g_undefinedRV};
    // An input whose type is VMT_UNSET is not the same as a value of kind RVK_UNSET: this one
    // compares as undefined, and no ReferenceError is raised.
    EXPECT_EQ(Cmp(JSEQ, InV(null), undefinedType), 1);
}

TEST_F(ScriptMode, RelationalComparisonsWithNaNAreFalse) {
    // All four kinds are needed: computing <= as "not >" would give 1 for NaN. In the second check
    // "abc" meets a number, so it is converted and becomes NaN.
    for (uint32_t kind : {JSLT, JSGT, JSLE, JSGE}) {
        EXPECT_EQ(Cmp(kind, InD(kNaN), InD(1)), 0) << kind;
        EXPECT_EQ(Cmp(kind, InD(1), InV(Str("abc"))), 0) << kind;
    }
    EXPECT_EQ(Cmp(JSLT, InI(1), InD(2)), 1);
    EXPECT_EQ(Cmp(JSGT, InI(1), InD(2)), 0);
    EXPECT_EQ(Cmp(JSLE, InD(2), InD(2)), 1);
    EXPECT_EQ(Cmp(JSGE, InD(1), InD(2)), 0);
    EXPECT_EQ(Cmp(JSLT, InS("ant"), InS("bee")), 1);
    EXPECT_EQ(Cmp(JSLT, InS("10"), InS("9")), 1);  // texts compare as texts
    // One side is a number, so the text is converted: 10 < 9 is false, although "10" sorts before
    // "9" as text.
    EXPECT_EQ(Cmp(JSLT, InS("10"), InI(9)), 0);
    // > converts the instruction's left value first, though it is the
    // second operand of the comparison.
    EXPECT_EQ(Cmp(JSGT, InV(Struct(ValueOfText)), InV(Struct(ValueOfThree))), 1);
    EXPECT_EQ(m_log, (std::vector<std::string>{"valueOf text", "valueOf"}));
}

TEST_F(ScriptMode, MemberTest) {
    RValue s = Struct(nullptr);
    ScriptObject_AddMemberReal(s.obj, "x", 1, 0);
    ScriptObject_AddMemberReal(s.obj, "1", 1, 0);
    RValue copy;
    // Each of the two comparisons gets a reference of its own: the copy goes to the first and s
    // itself to the second.
    ObjectModel_CopyValueRef(&copy, &s);
    EXPECT_EQ(Cmp(JSIN, InS("x"), InV(copy)), 1);
    // The name to look for is made from the number: 1 becomes "1", the second member added above.
    EXPECT_EQ(Cmp(JSIN, InD(1), InV(s)), 1);
    EXPECT_EQ(Cmp(JSIN, InS("y"), InV(Struct(nullptr))), 0);
    EXPECT_EQ(ThrownMessage([] { Cmp(JSIN, InS("x"), InD(1)); }), "right-hand side of in operator must be an object");
}

TEST_F(ScriptMode, UnsetInputsRaiseReferenceErrors) {
    // Nothing catches them here: the unhandled exception is reported.
    struct Case {
        // A side that is not unset is the real number 1. When both are unset, the left one is
        // reported, as the second row for '-' shows.
        uint32_t slot, mode;
        bool leftUnset, rightUnset;
        const char* message;
    } cases[] = {
        {VMS_SUB, 1, true, false, "could not find variable before '-'"},
        {VMS_SUB, 1, true, true, "could not find variable before '-'"},
        {VMS_ADD, 1, false, true, "could not find variable after '+' operator"},
        {VMS_ADD, 2, false, true, "could not find variable after '+'"},
        {VMS_MUL, 1, false, true, "could not find lhs variable on multiply"},
        {VMS_CMP, JSEQ, false, true, "could not find variable after comparison"},
        {VMS_CMP, JSLT, true, false, "could not find lhs variable on assignment"},
        {VMS_CMP, JSIN, false, true, "could not find variable after 'in'"},
    };
    for (const Case& c : cases) {
        std::string message = ThrownMessage([&] {
            Op(c.slot, c.mode, InV(c.leftUnset ? Unset() : RValue_MakeReal(1)),
               InV(c.rightUnset ? Unset() : RValue_MakeReal(1)), c.slot == VMS_CMP ? VMT_BOOL : VMT_VAR);
        });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // Every case raises an exception, so its state is cleared before the next one runs.
        Exception_Reset();
    }
    std::string message = ThrownMessage([&] { Op1(VMS_CONV, 0x200 | (VMT_VAR << 20), InV(Unset())); });
    EXPECT_NE(message.find("could not find lhs variable on conv"), std::string::npos) << message;
}

// Assembles text whose `{label}` positions are the labels' byte offsets.
std::unique_ptr<CodeEntry> CodeWithLabels(const std::string& text) {
    // Works in two passes. With a null program every label is written as 0, and that text is
    // assembled only to learn the offsets. The second pass writes those offsets in. This holds
    // only as long as the size of an instruction does not depend on the number put in it.
    auto resolve = [&](const AsmProgram* program) {
        std::string out;
        size_t at = 0;
        for (size_t open; (open = text.find('{', at)) != std::string::npos;) {
            size_t close = text.find('}', open);
            out += text.substr(at, open - at);
            out += program ? std::to_string(program->labels.at(text.substr(open + 1, close - open - 1))) : "0";
            at = close + 1;
        }
        return out + text.substr(at);
    };
    AsmProgram first = Asm_Assemble(resolve(nullptr));
    return Asm_MakeCode(Asm_Assemble(resolve(&first)));
}

// On an unknown name the test is marked as failed but goes on with -1.
int32_t FunctionId(const char* name) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Lookup(name, &id)) << name;
    return id;
}

RValue s_thrower;
// The script gets a new reference through ObjectModel_CopyValueRef, so releasing its value leaves
// the struct in s_thrower alive. The static is needed because a native function has no other way
// to reach it.
void MakeThrower(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    ObjectModel_CopyValueRef(result, &s_thrower);
}

// The throw comes while the multiplication converts its left operand, with the 1 of the pending
// addition still on the stack. The catch code then drops the results of its two calls and returns
// what is left on top, which must be the exception and not that 1 or the text pushed before the
// try.
TEST_F(ScriptMode, AnExceptionFromValueOfIsCaughtInTheSameScript) {
    s_thrower = Struct(ValueOfThrows);
    // This is the second reference to the same struct, the one Struct returned; s_thrower only
    // borrows it.
    m_values.push_back(s_thrower);
    Function_Register("make_thrower", MakeThrower, 0);
    // try { "kept" ; 1 + thrower * 2 } catch (e) { return e }
    std::string text = R"(
        push.s "kept below the try"
        pushi {catch}
        conv.i.v
        pushi -1
        conv.i.v
        call.i TRY 2
        popnull.v
        pushi 1
        call.i MAKE 0
        pushi 2
        conv.i.v
        mul.v.v mode=1
        add.v.i mode=2
        popnull.v
        push.s "not reached"
        conv.s.v
        ret.v
    catch:
        call.i UNHOOK 0
        popnull.v
        call.i FINISH 0
        popnull.v
        ret.v
)";
    // Only the first match is replaced, and the search is case-sensitive, so "TRY" does not hit
    // the word "try" in the pushed text. make_thrower must be registered before its id is looked
    // up.
    auto replace = [&](const char* key, const char* name) {
        text.replace(text.find(key), strlen(key), std::to_string(FunctionId(name)));
    };
    replace("TRY", "@@try_hook@@");
    replace("MAKE", "make_thrower");
    replace("UNHOOK", "@@try_unhook@@");
    replace("FINISH", "@@finish_catch@@");
    auto code = CodeWithLabels(text);
    ASSERT_TRUE(code->buffer->Prepare()) << code->buffer->Error();
    RValue r = g_undefinedRV;
    VM_ExecScript(code.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
    // The kind tells the outcomes apart: without the exception the script would return the string
    // "not reached".
    ASSERT_EQ(RValue_Kind(&r), static_cast<uint32_t>(RVK_STRUCT));
    const RValue* message = ScriptObject_FindMemberByName(r.obj, "message");
    ASSERT_TRUE(message);
    EXPECT_STREQ(VM_StringText(message->str), "thrown by valueOf");
    EXPECT_EQ(m_log, (std::vector<std::string>{"valueOf throws"}));
    EXPECT_FALSE(g_ExceptionPending);
    EXPECT_FALSE(Exception_IsUnwinding());
    RValue_Free(&r);
}

TEST_F(ScriptMode, PrepareAcceptsTheScriptFormsWithTheirStackEffects) {
    // The script-style results: a value for arithmetic and DoConv bit 9,
    // a 4-byte truth word for comparisons, logical not and DoConv bit 8.
    EXPECT_EQ(RunText("push.s \"a\"\npushi 1\nadd.i.s mode=1\nret.v"), "a1");
    EXPECT_EQ(RunReal("pushi 7\nneg.i mode=1\nret.v"), -7);
    // The type suffix names the top of the stack first: .i.d is the int 2 above the double 1.5, so
    // the test is 1.5 < 2. The truth word must become a value before ret.v.
    EXPECT_EQ(RunReal("push.d 1.5\npushi 2\ncmp.i.d jslt\nconv.b.v\nret.v"), 1);
    EXPECT_EQ(RunReal("push.s \"\"\nnot.s mode=1\nconv.b.v\nret.v"), 1);
    EXPECT_EQ(RunReal("push.s \"\"\nconv.s.b mode=1\nconv.b.v\nret.v"), 0);
    EXPECT_EQ(RunReal("push.s \"4\"\nconv.s.v mode=2\nret.v"), 4);
    // A type that is no input is refused.
    auto code = Asm_MakeCode("push.d 1\nadd.d.8 mode=1\nret.v");
    // The assembler lets the type through and Prepare refuses it, so this code is never run.
    EXPECT_FALSE(code->buffer->Prepare());
}

}  // namespace
