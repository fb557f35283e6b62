// Member caches: the direct member reads and writes remember, per
// instruction, which member map they last found their member in and its
// cell. Every test here keeps one code object across runs, so that its
// accesses meet what they cached, and changes the maps in between in the
// ways that must make them look again.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "value/instance.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/var_map.h"
#include "variables_fixture.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"
#include "vm/interpreter.h"
#include "vm/threaded_loop.h"

namespace {

constexpr int32_t kSelf = VM_INSTANCE_SELF, kOther = VM_INSTANCE_OTHER, kLocal = VM_INSTANCE_LOCAL,
                  kArgs = VM_INSTANCE_ARGUMENTS, kValue = VM_INSTANCE_STACK_VALUE;

class MemberCache : public VarAccessTest {
protected:
    void TearDown() override {
        g_VMDebuggerAttached = false;
        VarAccessTest::TearDown();
    }

    // Assembled once; its prepared record, and the caches in it, live as
    // long as the program.
    struct Program {
        std::unique_ptr<CodeEntry> code;
        explicit Program(const std::string& text) : code(Asm_MakeCode(text)) {}

        // What one run leaves or raises with self, other and the arguments,
        // as text: the kind and value, or the error.
        std::string Run(ScriptObject* self, ScriptObject* other, std::vector<RValue> args = {}) const {
            try {
                RValue r = g_undefinedRV;
                VM_ExecScript(code.get(), self, other, &r, nullptr, static_cast<int32_t>(args.size()), args.data());
                return ResultText(r);
            } catch (const QBWFLException& e) {
                return "error: " + e.message;
            }
        }
        // Whether entry `index` runs in place in the threaded loop.
        bool RunsInline(int32_t index) const {
            EXPECT_TRUE(code->buffer->Prepare()) << code->buffer->Error();
            return VM_EntryRunsInline(code->buffer->m_pHandlers + index);
        }
    };

    static std::string Number(double d) {
        RValue r = RValue_MakeReal(d);
        return ResultText(r);
    }

    static RValue StructValue(ScriptObject* obj) {
        RValue v = g_undefinedRV;
        v.kind = RVK_STRUCT;
        v.obj = obj;
        return v;
    }
    // A new struct with number members made in the order given.
    ScriptObject* Struct(std::initializer_list<std::pair<const char*, double>> members) {
        ScriptObject* obj = NewStruct().obj;
        for (const auto& [name, value] : members) SetMember(obj, name, value);
        return obj;
    }
    static std::string Read(int32_t instance, const char* name) { return PushVar(instance, Id(name)); }
    // arg0.name, the struct given as the first argument.
    static std::string ReadArg(const char* name) {
        return PushVar(kArgs, Arg(0)) + "pushi -9\n" + PushVar(0, Id(name), false, 0, true);
    }
    static int32_t Arg(int32_t k) { return g_BuiltinInstanceCount + 2 + k; }
};

TEST_F(MemberCache, CachedFormsAgreeWithTheGeneralPathOverRunsAndValueKinds) {
    // Each program stores argument 0 into a member through a direct form and
    // reads it back through another. Three runs of one code object in the
    // normal loop (the second and third meet their cached cells) each leave
    // what a run in the debugging loop leaves (every access through its
    // slot's general handler).
    const int32_t hp = Id("hp");
    const std::string arg0 = PushVar(kArgs, Arg(0));
    const std::string local = PushVar(kArgs, Arg(1)) + PopVar("v", kLocal, 0);
    struct Row {
        std::string program;
        std::vector<int32_t> inlineEntries;  // the member accesses, run in place
    };
    const Row rows[] = {
        {arg0 + PopVar("v", kSelf, hp) + PushVar(kSelf, hp) + "ret.v", {1, 2}},
        {arg0 + PopVar("v", kOther, hp) + PushVar(kOther, hp) + "ret.v", {1, 2}},
        // A struct value under the -9 word (argument 1: a struct of its own);
        // the word and the access run as one entry, the access alone when
        // jumped to.
        {arg0 + PushVar(kArgs, Arg(1)) + "pushi -9\n" + PopVar("v", kValue, hp, false, true) + PushVar(kArgs, Arg(1)) +
             "pushi -9\n" + PushVar(kValue, hp, false, 0, true) + "ret.v",
         {2, 3, 5, 6}},
        // A jump past the word to the access, with a -9 word of its own.
        {arg0 + PopVar("v", kSelf, hp) + PushVar(kArgs, Arg(1)) + "push.d 1\n push.d 2\n cmp.d.d lt\n bt in\n" +
             "pushi -9\n middle:\n" + PushVar(kValue, hp, false, 0, true) + "ret.v\n in:\n pushi -9\n b middle\n",
         {1, 8}},
        // The target itself of every kind: instances looked up by number,
        // errors for the rest.
        {arg0 + "pushi -9\n" + PushVar(kValue, hp, false, 0, true) + "ret.v", {1, 2}},
        // The same through a local holding the struct: one fused entry each.
        {local + arg0 + PushVar(kLocal, 0) + "pushi -9\n" + PopVar("v", kValue, hp, false, true) + PushVar(kLocal, 0) +
             "pushi -9\n" + PushVar(kValue, hp, false, 0, true) + "ret.v",
         {3, 6}},
        // Written through one form, read through the others.
        {arg0 + PopVar("v", kSelf, hp) + PushVar(kOther, hp) + PushVar(kArgs, Arg(1)) + "pushi -9\n" +
             PushVar(kValue, hp, false, 0, true) + "add.v.v\n ret.v",
         {1, 2, 4, 5}},
    };
    ScriptObject* shared = Struct({{"hp", 0}});
    RValue array = g_undefinedRV;
    array.kind = RVK_ARRAY;
    array.array = Array_Create();
    Hold(array);
    RValue text = g_undefinedRV;
    RValue_CreateString(&text, "4");
    Hold(text);
    const std::vector<RValue> kinds = {RValue_MakeReal(2.5), RValue_MakeReal(NAN),  RValue_MakeBool(true),
                                       RValue_MakeInt32(2),  RValue_MakeInt64(9),   text,
                                       g_undefinedRV,        array,                 StructValue(Struct({{"x", 1}}))};
    for (const Row& row : rows) {
        for (const RValue& v : kinds) {
            const std::vector<RValue> args = {v, StructValue(shared)};
            g_VMDebuggerAttached = true;
            const std::string expected = Program(row.program).Run(shared, shared, args);
            g_VMDebuggerAttached = false;
            Program program(row.program);
            for (int32_t run = 0; run < 3; ++run)
                EXPECT_EQ(program.Run(shared, shared, args), expected) << "run " << run << ": " << row.program;
            for (int32_t entry : row.inlineEntries) EXPECT_TRUE(program.RunsInline(entry)) << entry << ": " << row.program;
        }
    }
    // Numbers take the bodies' own paths.
    EXPECT_EQ(Program(rows[6].program).Run(shared, shared, {RValue_MakeReal(1.5), StructValue(shared)}), Number(3));
}

TEST_F(MemberCache, AMapThatGrowsKeepsItsCellsAndRenewsItsStamp) {
    ScriptObject* s = Struct({{"x", 1}});
    const Program program(Read(kSelf, "x") + "ret.v");
    EXPECT_EQ(program.Run(s, s), Number(1));
    const uint64_t stamp = s->m_pMembers->stamp;
    const int32_t capacity = s->m_pMembers->capacity;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) SetMember(s, name, 0);
    EXPECT_GT(s->m_pMembers->capacity, capacity);
    EXPECT_NE(s->m_pMembers->stamp, stamp);
    SetMember(s, "x", 2);
    EXPECT_EQ(program.Run(s, s), Number(2));
}

TEST_F(MemberCache, ARemovedMembersCellIsNotReadAfterAnotherStructTakesIt) {
    // The removed member's cell goes back to the free cells, and the next
    // member made anywhere takes it.
    ScriptObject* s = Struct({{"x", 1}, {"y", 2}});
    for (const std::string& text : {Read(kSelf, "x") + "ret.v", ReadArg("x") + "ret.v"}) {
        const Program program(text);
        SetMember(s, "x", 1);
        EXPECT_EQ(program.Run(s, s, {StructValue(s)}), Number(1));
        ASSERT_TRUE(ScriptObject_RemoveMember(s, Id("x")));
        ScriptObject* taker = Struct({{"z", 99}});
        EXPECT_NE(program.Run(s, s, {StructValue(s)}).find("not set before reading it"), std::string::npos) << text;
        SetMember(s, "x", 3);
        EXPECT_EQ(program.Run(s, s, {StructValue(s)}), Number(3));
        EXPECT_EQ(Member(taker, "z"), 99.0);
    }
}

TEST_F(MemberCache, ALocalGivenAStructOfAnotherShapeReadsAndWritesThatStruct) {
    // `local = arg0; local.y += 1; return local.y` through the fused local
    // forms; y sits at another position in each shape.
    const int32_t y = Id("y");
    const std::string member = PushVar(kLocal, 0) + "pushi -9\n";
    const Program program(PushVar(kArgs, Arg(0)) + PopVar("v", kLocal, 0) + member +
                          PushVar(kValue, y, false, 0, true) + "push.d 1\n add.d.v\n" + member +
                          PopVar("v", kValue, y, false, true) + member + PushVar(kValue, y, false, 0, true) + "ret.v");
    ScriptObject* a = Struct({{"y", 10}});
    ScriptObject* b = Struct({{"p", 1}, {"q", 2}, {"r", 3}, {"s", 4}, {"t", 5}, {"y", 20}});
    for (double expected : {11, 21, 12, 22}) {
        ScriptObject* s = expected < 20 ? a : b;
        EXPECT_EQ(program.Run(nullptr, nullptr, {StructValue(s)}), Number(expected));
    }
    EXPECT_EQ(Member(a, "y"), 12.0);
    EXPECT_EQ(Member(b, "y"), 22.0);
}

TEST_F(MemberCache, OneInstructionSeesStructsOfTwoShapesInTurnWithinARun) {
    // s = 0; for (i = 3; i >= 0; --i) s += argument[i].x, the arguments
    // alternating between two shapes.
    const int32_t x = Id("x");
    const std::string i = PushVar(kLocal, 1);
    const Program program("push.d 0\n conv.d.v\n" + PopVar("v", kLocal, 0) + "push.d 3\n conv.d.v\n" +
                          PopVar("v", kLocal, 1) + "top:\n" + i + "push.d 0\n cmp.d.v lt\n bt done\n" + PushVar(kLocal, 0) +
                          i + "conv.v.i\n" + PushVar(kArgs, g_BuiltinInstanceCount + 1, true) + "pushi -9\n" +
                          PushVar(kValue, x, false, 0, true) + "add.v.v\n" + PopVar("v", kLocal, 0) + i +
                          "push.d 1\n sub.d.v\n" + PopVar("v", kLocal, 1) + "b top\n done:\n" + PushVar(kLocal, 0) +
                          "ret.v");
    ScriptObject* a = Struct({{"x", 1}, {"w", 0}});
    ScriptObject* b = Struct({{"w", 0}, {"v", 0}, {"u", 0}, {"x", 100}});
    const std::vector<RValue> args = {StructValue(a), StructValue(b), StructValue(a), StructValue(b)};
    EXPECT_EQ(program.Run(nullptr, nullptr, args), Number(202));
    EXPECT_EQ(program.Run(nullptr, nullptr, args), Number(202));
}

TEST_F(MemberCache, AStructFreedByTheCollectorAndItsMapReusedByANewOne) {
    // What the collector does with an unreachable struct: its cells go back
    // and its map is cleared (kept with the pooled object) or destroyed. The
    // next struct takes the pooled object, with its members made in either
    // order, so that the old cell of x may hold the new y.
    const Program program(ReadArg("x") + "ret.v");
    for (bool keep : {true, false}) {
        for (bool xFirst : {true, false}) {
            ScriptObject* old = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
            SetMember(old, "x", 1);
            SetMember(old, "y", 2);
            EXPECT_EQ(program.Run(nullptr, nullptr, {StructValue(old)}), Number(1));
            ScriptObject_Free(old, keep);
            ScriptObject* fresh = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
            if (xFirst) SetMember(fresh, "x", 8);
            SetMember(fresh, "y", 7);
            if (!xFirst) SetMember(fresh, "x", 8);
            EXPECT_EQ(program.Run(nullptr, nullptr, {StructValue(fresh)}), Number(8)) << keep << xFirst;
            ScriptObject_Free(fresh, false);
        }
    }
}

TEST_F(MemberCache, AnInstancesVariablesAreCachedAndItsBuiltInsAreNot) {
    // self.hp = self.hp + 1 three times on one instance, then on another
    // through the same code; x, a built-in variable, reads through its getter.
    Instance* first = AddInstance(0, 10, 20);
    Instance* second = AddInstance(0, 30, 40);
    SetMember(first, "hp", 5);
    SetMember(second, "hp", 50);
    const int32_t hp = Id("hp");
    const Program step(PushVar(kSelf, hp) + "push.d 1\n add.d.v\n" + PopVar("v", kSelf, hp) + PushVar(kSelf, hp) +
                       "ret.v");
    const Program x(PushVar(kSelf, Variable_BuiltIn_Find("x")) + Read(kOther, "hp") + "add.v.v\n ret.v");
    EXPECT_TRUE(step.RunsInline(0));
    for (double expected : {6, 7, 8}) EXPECT_EQ(step.Run(first, first), Number(expected));
    EXPECT_EQ(step.Run(second, second), Number(51));
    EXPECT_EQ(step.Run(first, first), Number(9));
    EXPECT_EQ(x.Run(first, second), Number(61));
    EXPECT_EQ(x.Run(second, first), Number(39));
    EXPECT_EQ(x.Run(first, second), Number(61));
}

bool s_rollbackMode = false;
int32_t s_guardedSections = 0;

TEST_F(MemberCache, AnInstanceStoreMeetsTheRollbackGuardOnceItsModeIsOn) {
    VariableRunnerServices runner{};
    runner.rollbackMode = [] { return s_rollbackMode; };
    runner.rollbackGuard = [](const char** reason) {
        *reason = "Managed objects only change in the step.";
        return s_guardedSections;
    };
    Variables_SetRunnerServices(runner);
    s_rollbackMode = false;
    s_guardedSections = 0;
    AddObject(1, "obj_player", -1, OBJDEF_MANAGED);
    Instance* player = AddInstance(1);
    SetMember(player, "hp", 1);
    const int32_t hp = Id("hp");
    const Program store("push.d 5\n conv.d.v\n" + PopVar("v", kSelf, hp) + PushVar(kSelf, hp) + "ret.v");
    EXPECT_EQ(store.Run(player, player), Number(5));
    EXPECT_EQ(store.Run(player, player), Number(5));
    s_rollbackMode = true;
    s_guardedSections = 1;
    EXPECT_NE(store.Run(player, player).find("Writing to variable 'hp' in managed object 'obj_player' which is read-only."),
              std::string::npos);
    s_guardedSections = 0;
    SetMember(player, "hp", 2);
    EXPECT_EQ(store.Run(player, player), Number(5));
}

TEST_F(MemberCache, OthersMembersAreWrittenWhereOtherIs) {
    ScriptObject* a = Struct({{"x", 1}});
    ScriptObject* b = Struct({{"y", 0}, {"x", 2}});
    const int32_t x = Id("x");
    const Program program(PushVar(kOther, x) + "push.d 10\n mul.d.v\n" + PopVar("v", kOther, x) + PushVar(kSelf, x) +
                          PushVar(kOther, x) + "add.v.v\n ret.v");
    EXPECT_EQ(program.Run(a, b), Number(21));
    EXPECT_EQ(program.Run(b, a), Number(30));
    EXPECT_EQ(program.Run(a, b), Number(210));
    EXPECT_EQ(Member(a, "x"), 10.0);
    EXPECT_EQ(Member(b, "x"), 200.0);
    // Other missing: the general path's error.
    EXPECT_NE(program.Run(a, nullptr).find("error: "), std::string::npos);
}

}  // namespace
