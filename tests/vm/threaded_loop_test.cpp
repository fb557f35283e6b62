// The threaded loop: which entries run their handler's body in place, each
// such body against the debugging loop (every instruction through its
// slot's general handler) over every kind of value, and a table of jumps
// and branches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "variables_fixture.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"
#include "vm/threaded_loop.h"

namespace {

class ThreadedLoop : public VarAccessTest {
protected:
    static int32_t Arg(int32_t k) { return g_BuiltinInstanceCount + 2 + k; }

    static RValue Text(const char* text) {
        RValue v = g_undefinedRV;
        RValue_CreateString(&v, text);
        return v;
    }

    // What a program leaves or raises with self and two arguments (`arg`,
    // then self as a struct value), as text: the kind and value, or the error.
    // Its locals live in its frame, or with `localsObject` in a locals object
    // given to it.
    static std::string Outcome(const std::string& program, ScriptObject* self, RValue arg, bool localsObject = false) {
        struct Given {
            ScriptObject* locals;
            ~Given() {
                if (locals) ScriptObject_Free(locals, false);
            }
        } given{localsObject ? VM_CreateLocals(static_cast<uint32_t>(g_VMMaxLocals)) : nullptr};
        try {
            auto code = Asm_MakeCode(program);
            RValue r = g_undefinedRV;
            RValue args[2] = {arg, g_undefinedRV};
            if (self) {
                args[1].kind = RVK_STRUCT;
                args[1].obj = self;
            }
            VM_ExecScript(code.get(), self, self, &r, given.locals, 2, args);
            return ResultText(r);
        } catch (const QBWFLException& e) {
            return "error: " + e.message;
        }
    }

    // The outcome in the normal loop with the locals in the frame, checked
    // against the debugging loop's and against both with a locals object.
    static std::string BothLoops(const std::string& program, ScriptObject* self, RValue arg) {
        std::string outcomes[2][2];
        for (bool localsObject : {false, true}) {
            for (bool debugging : {false, true}) {
                g_VMDebuggerAttached = debugging;
                outcomes[localsObject][debugging] = Outcome(program, self, arg, localsObject);
                g_VMDebuggerAttached = false;
            }
        }
        EXPECT_EQ(outcomes[0][0], outcomes[0][1]) << program;
        EXPECT_EQ(outcomes[0][0], outcomes[1][0]) << program << " (locals object)";
        EXPECT_EQ(outcomes[0][0], outcomes[1][1]) << program << " (locals object)";
        return outcomes[0][0];
    }

    // Whether entry `index` of a program runs in place.
    static bool RunsInline(const std::string& program, int32_t index) {
        auto code = Asm_MakeCode(program);
        EXPECT_TRUE(code->buffer->Prepare()) << code->buffer->Error();
        return VM_EntryRunsInline(code->buffer->m_pHandlers + index);
    }
};

TEST_F(ThreadedLoop, EachBodyRunsInPlaceAndAgreesWithTheGeneralHandlersOverEveryKind) {
    // Each program first stores argument 0 where its body reads it (local 0,
    // self's member, a struct's member), so the value kinds below reach
    // the body: numbers take its own path, the rest its general handler.
    const int32_t hp = Id("hp");
    ScriptObject* self = ScriptObject_Alloc(4, kDefaultKindUnset, OBJKIND_STRUCT, false);
    const std::string toLocal = PushVar(kArgs, Arg(0)) + PopVar("v", kLocal, 0);
    const std::string toSelf = PushVar(kArgs, Arg(0)) + PopVar("v", kSelf, hp);
    const std::string one = "push.d 1.5\n conv.d.v\n" + PopVar("v", kLocal, 1);
    const std::string branch = "yes\n push.d 0\n conv.d.v\n ret.v\n yes:\n push.d 1\n conv.d.v\n ret.v\n";
    // Argument 0 into element k of the array in local 2.
    auto toElement = [&](int32_t k) {
        return PushVar(kArgs, Arg(0)) + "pushi " + std::to_string(k) + "\n" + PopVar("v", kLocal, 2, true);
    };
    auto readElement = [&](int32_t k) { return "pushi " + std::to_string(k) + "\n" + PushVar(kLocal, 2, true); };
    // The same with the array in global variable 3.
    auto toGlobal = [&](int32_t k) {
        return PushVar(kArgs, Arg(0)) + "pushi " + std::to_string(k) + "\n" + PopVar("v", kGlobal, 3, true);
    };
    auto readGlobal = [&](int32_t k) { return "pushi " + std::to_string(k) + "\n" + PushVar(kGlobal, 3, true); };
    // Element [local 0] of the array [7, 8] in local 2.
    const std::string byLocalIndex = "push.d 7\n conv.d.v\n pushi 0\n" + PopVar("v", kLocal, 2, true) +
                                     "push.d 8\n conv.d.v\n pushi 1\n" + PopVar("v", kLocal, 2, true) + toLocal +
                                     PushVar(kLocal, 0) + "conv.v.i\n" + PushVar(kLocal, 2, true) + "ret.v";
    // A number form over two values stored into a local: into a slot not
    // stored yet, and over a string (the store then runs on its own).
    const std::string sumStored = PushVar(kArgs, Arg(0)) + "push.d 2\n conv.d.v\n add.v.v\n" +
                                  PopVar("v", kLocal, 1) + PushVar(kLocal, 1) + "ret.v";
    const std::string productOverString = "push.s \"old\"\n conv.s.v\n" + PopVar("v", kLocal, 1) +
                                          PushVar(kArgs, Arg(0)) + "push.d 2\n conv.d.v\n mul.v.v\n" +
                                          PopVar("v", kLocal, 1) + PushVar(kLocal, 1) + "ret.v";
    struct Row {
        std::string program;
        std::vector<int32_t> entries;  // the entries whose bodies are under test
    };
    const Row rows[] = {
        {toLocal + PushVar(kLocal, 0) + "ret.v", {2}},
        {toLocal + PushVar(kLocal, 0) + PopVar("v", kLocal, 1) + PushVar(kLocal, 1) + "ret.v", {3}},
        {PushVar(kArgs, Arg(0)) + "ret.v", {0}},
        {toSelf + PushVar(kSelf, hp) + "ret.v", {2}},
        {toSelf + "push.d 2\n conv.d.v\n" + PopVar("v", kSelf, hp) + PushVar(kSelf, hp) + "ret.v", {1, 3, 4}},
        // A member of the struct value under the -9 word (self, passed as argument 1).
        {toSelf + PushVar(kArgs, Arg(1)) + "pushi -9\n" + PushVar(kValue, hp, false, 0, true) + "ret.v", {3, 4}},
        {PushVar(kArgs, Arg(0)) + PushVar(kArgs, Arg(1)) + "pushi -9\n" + PopVar("v", kValue, hp, false, true) +
             PushVar(kSelf, hp) + "ret.v",
         {3}},
        // A copy of the top value (one more reference), a swap of two
        // values under a real pushed and its conversion, and the return.
        {toLocal + PushVar(kLocal, 0) + "dup.v 0\n popnull.v\n ret.v", {3, 4, 5}},
        {PushVar(kArgs, Arg(0)) + "push.d 1\n conv.d.v\n dup.i swap 4 4\n ret.v", {1, 3, 4}},
        // The number forms: var and var (a run over two locals, then its
        // entries one by one), var and real, var and immediate.
        {toLocal + one + PushVar(kLocal, 1) + PushVar(kLocal, 0) + "sub.v.v\n ret.v", {5, 7}},
        {toLocal + PushVar(kLocal, 0) + "push.d 4\n div.d.v\n ret.v", {3, 4}},
        {toLocal + PushVar(kLocal, 0) + "pushi 17\n mod.i.v\n ret.v", {3, 4}},
        {toLocal + PushVar(kLocal, 0) + "push.i 70000\n mul.i.v\n ret.v", {3, 4}},
        {toLocal + PushVar(kLocal, 0) + "push.d 0.5\n add.d.v\n" + PopVar("v", kLocal, 0) + PushVar(kLocal, 0) +
             "ret.v",
         {2, 3, 4, 5}},
        // Comparisons fused with their branch.
        {toLocal + PushVar(kLocal, 0) + "pushi 2\n cmp.i.v lt\n bt " + branch, {4}},
        {toLocal + one + PushVar(kLocal, 0) + PushVar(kLocal, 1) + "cmp.v.v ge\n bf " + branch, {5, 7}},
        {toLocal + PushVar(kLocal, 0) + "push.d 2\n cmp.d.v eq\n bf " + branch, {2, 4}},
        // An element of the array in a local, read and written.
        {toLocal + "pushi 0\n" + PushVar(kLocal, 0, true) + "ret.v", {3}},
        {toLocal + "push.d 5\n conv.d.v\n pushi 0\n" + PopVar("v", kLocal, 0, true) + PushVar(kLocal, 0) + "ret.v",
         {5}},
        // A local's counter step and loop test with whole-number constants.
        {toLocal + PushVar(kLocal, 0) + "pushi 3\n sub.i.v\n" + PopVar("v", kLocal, 0) + PushVar(kLocal, 0) + "ret.v",
         {2, 6}},
        {toLocal + PushVar(kLocal, 0) + "push.i 70000\n cmp.i.v ge\n bf " + branch, {2, 4}},
        // The value of every kind as an element: the first store makes the
        // array, the second appends in its spare room, the third overwrites
        // the value with itself, the fourth grows the array past a number 0;
        // each element is read back.
        {toElement(0) + toElement(1) + toElement(1) + toElement(3) + readElement(1) + "popnull.v\n" +
             readElement(2) + "popnull.v\n" + readElement(0) + "popnull.v\n" + readElement(3) + "ret.v",
         {5, 8, 11, 13, 16, 19, 22}},
        // Over a string, then a struct, then itself, into one local slot.
        {"push.s \"old\"\n conv.s.v\n" + PopVar("v", kLocal, 1) + PushVar(kArgs, Arg(0)) + PopVar("v", kLocal, 1) +
             PushVar(kArgs, Arg(1)) + PopVar("v", kLocal, 1) + PushVar(kArgs, Arg(0)) + PopVar("v", kLocal, 1) +
             PushVar(kLocal, 1) + PopVar("v", kLocal, 1) + PushVar(kLocal, 1) + "ret.v",
         {4, 6, 8, 10}},
        // A value converted to an index and back: the local's push and the
        // conversion as one entry, then a branch into the conversion alone.
        {toLocal + PushVar(kLocal, 0) + "conv.v.i\n conv.i.v\n ret.v", {2, 3, 4}},
        {toLocal + PushVar(kLocal, 0) + "pushi 1\n bt index\n popnull.v\n" + PushVar(kLocal, 0) +
             "index:\n conv.v.i\n conv.i.v\n ret.v",
         {2, 5, 6}},
        {byLocalIndex, {10, 12}},
        // A whole number and a real stored into elements of the array in a
        // local (made there by the first), then read back.
        {toElement(0) + "pushi -3\n pushi 1\n" + PopVar("i", kLocal, 2, true) + "push.d 0.25\n pushi 2\n" +
             PopVar("d", kLocal, 2, true) + "pushi 7\n pushi 1\n" + PopVar("i", kLocal, 2, true) + readElement(1) +
             readElement(2) + "add.v.v\n" + readElement(0) + "popnull.v\n ret.v",
         {5, 8, 11}},
        // An element of a global's array, made, appended, overwritten with
        // itself and read back; then one past the end (an error).
        {toGlobal(0) + "push.d 1.5\n conv.d.v\n pushi 1\n" + PopVar("v", kGlobal, 3, true) + toGlobal(2) +
             toGlobal(2) + readGlobal(1) + "popnull.v\n" + readGlobal(0) + "ret.v",
         {2, 6, 9, 12, 14, 17}},
        {toGlobal(0) + readGlobal(5) + "ret.v", {4}},
        {sumStored, {3}},
        {productOverString, {6}},
        {toLocal + PushVar(kLocal, 0) + "push.d 1\n conv.d.v\n sub.v.v\n" + PopVar("v", kLocal, 0) +
             PushVar(kLocal, 0) + "ret.v",
         {5}},
    };
    ScriptObject* target = ScriptObject_Alloc(4, kDefaultKindUnset, OBJKIND_STRUCT, false);
    RValue array = g_undefinedRV;
    array.kind = RVK_ARRAY;
    array.array = Array_Create();
    RValue text = Hold(Text("4"));
    RValue word = Hold(Text("a"));
    RValue structValue = g_undefinedRV;
    structValue.kind = RVK_STRUCT;
    structValue.obj = target;
    std::vector<RValue> kinds = {RValue_MakeReal(2.5), RValue_MakeReal(-0.0), RValue_MakeReal(NAN),
                                 RValue_MakeBool(true), RValue_MakeInt32(2), RValue_MakeInt64(9), text, word,
                                 g_undefinedRV, array, structValue};
    for (const Row& row : rows) {
        for (int32_t entry : row.entries) EXPECT_TRUE(RunsInline(row.program, entry)) << entry << ": " << row.program;
        for (const RValue& v : kinds) BothLoops(row.program, self, v);
    }
    // Numbers through the bodies themselves.
    auto number = [&](double d) { return Outcome("push.d " + std::to_string(d) + "\n conv.d.v\n ret.v", self, {}); };
    EXPECT_EQ(BothLoops(rows[0].program, self, RValue_MakeReal(2.5)), number(2.5));
    EXPECT_EQ(BothLoops(rows[6].program, self, RValue_MakeReal(2.5)), number(2.5));
    EXPECT_EQ(BothLoops(rows[8].program, self, RValue_MakeReal(2.5)), number(2.5));
    EXPECT_EQ(BothLoops(rows[9].program, self, RValue_MakeReal(2.5)), number(-1));
    EXPECT_EQ(BothLoops(rows[13].program, self, RValue_MakeReal(2.5)), number(3));
    EXPECT_EQ(BothLoops(rows[14].program, self, RValue_MakeReal(1)), number(1));
    EXPECT_EQ(BothLoops(sumStored, self, RValue_MakeReal(2.5)), number(4.5));
    EXPECT_EQ(BothLoops(productOverString, self, RValue_MakeReal(2.5)), number(5));
    EXPECT_EQ(BothLoops(byLocalIndex, self, RValue_MakeReal(1.9)), number(8));
    EXPECT_EQ(BothLoops(byLocalIndex, self, RValue_MakeInt64(0x100000000)), number(7));  // the low half
    // Numbers becoming values in place, against DoConv in the debugging loop.
    for (const char* n : {"-70000", "0", "2147483647", "-2147483648"})
        EXPECT_EQ(BothLoops(std::string("push.i ") + n + "\n conv.i.v\n ret.v", self, {}), number(std::stod(n)));
    for (const char* d : {"-0.0", "1e300", "-2.5", "nan", "inf"})
        BothLoops(std::string("push.d ") + d + "\n conv.d.v\n ret.v", self, {});
    RValue_Free(&array);
    RValue_Free(ScriptObject_SlotCell(g_GlobalObject, 3));
}

// A local with a whole-number constant (`pushi`, `push.i`) runs as one
// entry for the arithmetic, its store and the loop test, as with a real
// constant; another pair of inputs or an operation outside the runs does not.
TEST_F(ThreadedLoop, WholeNumberConstantsJoinRunsOverALocal) {
    const std::string toLocal = PushVar(kArgs, Arg(0)) + PopVar("v", kLocal, 0);
    auto handlerAt = [](const std::string& program, int32_t index) {
        auto code = Asm_MakeCode(program);
        EXPECT_TRUE(code->buffer->Prepare()) << code->buffer->Error();
        return code->buffer->m_pHandlers[index].handler;
    };
    const VMHandler alone = handlerAt(toLocal + PushVar(kLocal, 0) + "ret.v", 2);
    const std::string store = PopVar("v", kLocal, 0) + "exit";
    const std::string branch = "end\n end:\n exit";
    struct Row {
        std::string tail;  // after the push of local 0
        bool run;
    } rows[] = {
        {"pushi 1\n add.i.v\n" + store, true},
        {"push.i 70000\n sub.i.v\n ret.v", true},
        {"pushi 7\n mul.i.v\n ret.v", true},
        {"push.i 70000\n cmp.i.v lt\n bf " + branch, true},
        {"pushi 2\n cmp.i.v ne\n bt " + branch, true},
        {"pushi 7\n mod.i.v\n ret.v", false},     // may raise: not a run
        {"pushi 2\n cmp.i.v lt\n ret.e", false},  // a test without its branch
        {"pushi 1\n conv.i.v\n add.v.v\n ret.v", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(handlerAt(toLocal + PushVar(kLocal, 0) + row.tail, 2) != alone, row.run) << row.tail;
}

TEST_F(ThreadedLoop, OtherInstructionsAndTheEndAreCalls) {
    // argument0 in the built-in scope runs in place (its reads are checked
    // in both loops with the argument getters in place: calls_e2e_test.cpp).
    EXPECT_TRUE(RunsInline(PushVar(kBuiltin, Variable_BuiltIn_Find("argument0")) + "ret.v", 0));
    EXPECT_TRUE(RunsInline("push.d 1\n conv.d.v\n ret.v", 1));  // a number becoming a value runs in place
    EXPECT_TRUE(RunsInline("push.i 70000\n conv.i.v\n ret.v", 1));
    EXPECT_FALSE(RunsInline("push.d 1\n conv.d.i\n conv.i.v\n ret.v", 1));  // any other conversion: a call
    EXPECT_FALSE(RunsInline("push.d 1\n conv.d.v\n ret.v", 3));  // the trailing entry ends the code
    EXPECT_TRUE(RunsInline("pushi 1\n bt end\n end:\n", 1));
    EXPECT_TRUE(RunsInline("b end\n end:\n", 0));
}

TEST_F(ThreadedLoop, JumpsAndBranches) {
    // A counting loop in the general forms a compiler writes: local 0 sums,
    // local 1 counts from 0 while below `limit`.
    auto loop = [&](const std::string& test, const std::string& step, const std::string& zero = "push.d 0\n conv.d.v\n") {
        return "push.d 0\n conv.d.v\n" + PopVar("v", kLocal, 0) + zero + PopVar("v", kLocal, 1) +
               "top:\n" + test + PushVar(kLocal, 0) + PushVar(kLocal, 1) + "add.v.v\n" + PopVar("v", kLocal, 0) +
               step + "b top\n done:\n" + PushVar(kLocal, 0) + "ret.v\n";
    };
    const std::string increment = PushVar(kLocal, 1) + "push.d 1\n add.d.v\n" + PopVar("v", kLocal, 1);
    struct Row {
        std::string program;
        double result;
    };
    const Row rows[] = {
        {loop(PushVar(kLocal, 1) + "pushi 10\n cmp.i.v lt\n bf done\n", increment), 45},
        {loop(PushVar(kLocal, 1) + "push.d 10\n cmp.d.v ge\n bt done\n", increment), 45},
        {loop(PushVar(kLocal, 1) + "pushi 10\n conv.i.v\n cmp.v.v lt\n bf done\n", increment), 45},
        {loop("pushi 10\n" + PushVar(kLocal, 1) + "cmp.v.i gt\n bf done\n", increment), 45},
        // The count as an int64 variable: the number bodies hand it on.
        {loop(PushVar(kLocal, 1) + "pushi 5\n cmp.i.v lt\n bf done\n", increment, "push.l 0\n conv.l.v\n"), 10},
        {loop(PushVar(kLocal, 1) + "pushi 5\n cmp.i.v lt\n bf done\n",
              PushVar(kLocal, 1) + "pushi 1\n add.i.v\n" + PopVar("v", kLocal, 1), "push.l 0\n conv.l.v\n"),
         10},
        // Typed words: a false test, a true one, and -1 as true.
        {"pushi 0\n bt no\n push.d 1\n conv.d.v\n ret.v\n no:\n push.d 2\n conv.d.v\n ret.v", 1},
        {"pushi 1\n bt yes\n push.d 1\n conv.d.v\n ret.v\n yes:\n push.d 2\n conv.d.v\n ret.v", 2},
        {"pushi -1\n bf no\n push.d 3\n conv.d.v\n ret.v\n no:\n push.d 4\n conv.d.v\n ret.v", 3},
        {"pushi 2\n pushi 3\n cmp.i.i lt\n bf no\n push.d 5\n conv.d.v\n ret.v\n no:\n push.d 6\n conv.d.v\n ret.v", 5},
        {"push.d 2.5\n push.d 2.5\n cmp.d.d ne\n bt no\n push.d 7\n conv.d.v\n ret.v\n no:\n push.d 8\n conv.d.v\n ret.v",
         7},
        // Branches into the middle of what runs as one entry from the entry
        // before: a local's counter step (taken and not), and the loop test
        // of a local against a constant, entered with another value.
        {"push.d 5\n conv.d.v\n" + PopVar("v", kLocal, 1) + PushVar(kLocal, 1) + "pushi 1\n bt mid\n popnull.v\n" +
             "push.d 10\n conv.d.v\n mid:\n pushi 1\n add.i.v\n" + PopVar("v", kLocal, 1) + PushVar(kLocal, 1) + "ret.v",
         6},
        {"push.d 5\n conv.d.v\n" + PopVar("v", kLocal, 1) + PushVar(kLocal, 1) + "pushi 0\n bt mid\n popnull.v\n" +
             "push.d 10\n conv.d.v\n mid:\n pushi 1\n add.i.v\n" + PopVar("v", kLocal, 1) + PushVar(kLocal, 1) + "ret.v",
         11},
        {"push.d 0\n conv.d.v\n" + PopVar("v", kLocal, 1) + "push.d 5\n conv.d.v\n b mid\n top:\n" +
             PushVar(kLocal, 1) + "mid:\n pushi 3\n cmp.i.v lt\n bf done\n" + PushVar(kLocal, 1) +
             "pushi 1\n add.i.v\n" + PopVar("v", kLocal, 1) + "b top\n done:\n" + PushVar(kLocal, 1) + "ret.v",
         0},
        {"push.d 0\n conv.d.v\n" + PopVar("v", kLocal, 1) + "push.d 1\n conv.d.v\n b mid\n top:\n" +
             PushVar(kLocal, 1) + "mid:\n pushi 3\n cmp.i.v lt\n bf done\n" + PushVar(kLocal, 1) +
             "pushi 1\n add.i.v\n" + PopVar("v", kLocal, 1) + "b top\n done:\n" + PushVar(kLocal, 1) + "ret.v",
         3},
        // A jump forward over code, and a branch to the end: the code runs off it.
        {"b over\n push.d 9\n conv.d.v\n ret.v\n over:\n push.d 10\n conv.d.v\n ret.v", 10},
        {"push.d 11\n conv.d.v\n pushi 1\n bt end\n popnull.v\n push.d 12\n conv.d.v\n end:\n", 11},
    };
    for (const Row& row : rows) {
        const std::string outcome = BothLoops(row.program, nullptr, g_undefinedRV);
        EXPECT_EQ(outcome, Outcome("push.d " + std::to_string(row.result) + "\n conv.d.v\n ret.v", nullptr, {}))
            << row.program;
    }
}

TEST_F(ThreadedLoop, AnErrorInABodysGeneralPathLeavesTheStackAsVerified) {
    // A string in the local reaches the arithmetic body's general handler,
    // which raises with strings below on the stack: they are released, and
    // the next run starts clean.
    const std::string program = "push.s \"below\"\n conv.s.v\n push.s \"x\"\n conv.s.v\n" + PopVar("v", kLocal, 0) +
                                PushVar(kLocal, 0) + "pushi 3\n sub.i.v\n ret.v";
    EXPECT_TRUE(RunsInline(program, 6));
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(BothLoops(program, nullptr, g_undefinedRV).rfind("error: ", 0), 0u) << program;
}

}  // namespace
