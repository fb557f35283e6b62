// Member caches: the direct member reads and writes remember, per
// instruction, where in a member map they last found their member (in the
// object's own map and along its prototype chain), and try that position
// first in whatever map they meet. Every test here keeps one code object
// across runs, so that its accesses meet what they cached, sends it objects
// of one layout and of several, and changes the maps in between in the ways
// that must make it look again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "value/instance.h"
#include "value/member_protocol.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/var_map.h"
#include "variables_fixture.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode_verifier.h"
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

    // The k-th member name (k from 0) whose id shares `name`'s home position
    // in a map of 8 entries but not in one of 16.
    static std::string Collider(const char* name, int32_t k = 0) {
        for (int32_t i = 0;; ++i) {
            std::string c = "collider" + std::to_string(i);
            int32_t apart = Id(c.c_str()) - Id(name);
            if (apart % 8 == 0 && apart % 16 != 0 && k-- == 0) return c;
        }
    }
    // Structs holding `name`: several made alike, then one where it is
    // displaced by an id sharing its home, one that has grown to 16 entries,
    // and one where it sits behind two others.
    std::vector<ScriptObject*> Shapes(const char* name) {
        std::vector<ScriptObject*> out;
        for (int32_t i = 0; i < 6; ++i) out.push_back(Struct({{"a", 1}, {"b", 2}, {name, 3}}));
        const std::string c0 = Collider(name), c1 = Collider(name, 1);
        out.push_back(Struct({{c0.c_str(), 4}, {name, 5}}));
        out.push_back(Struct({{"p", 1}, {"q", 2}, {"r", 3}, {"s", 4}, {"t", 5}, {name, 6}}));
        out.push_back(Struct({{c0.c_str(), 7}, {c1.c_str(), 8}, {name, 9}}));
        out.push_back(Struct({{name, 10}}));
        return out;
    }
    static const VMMemberCache& CacheOf(const Program& program, int32_t entry) {
        EXPECT_TRUE(program.code->buffer->Prepare());
        const VMPrepared* p = program.code->buffer->m_pPrepared;
        return *reinterpret_cast<const VMMemberCache*>(p->memberCacheBias +
                                                       reinterpret_cast<intptr_t>(p->handlers + entry));
    }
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
    const int32_t list = Id("list");
    auto toElement = [&](int32_t instance, int32_t k) {
        return arg0 + "pushi " + std::to_string(k) + "\n" + PopVar("v", instance, list, true);
    };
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
        // The -9 in the access's word, the struct value alone on the stack:
        // over argument 1, over the target itself of every kind, and
        // through a local holding the struct (one fused entry each).
        {arg0 + PushVar(kArgs, Arg(1)) + PopVar("v", kValue, hp) + PushVar(kArgs, Arg(1)) + PushVar(kValue, hp) +
             "ret.v",
         {2, 4}},
        {arg0 + PushVar(kValue, hp) + "ret.v", {1}},
        {PushVar(kSelf, hp) + arg0 + PopVar("v", kValue, hp) + PushVar(kSelf, hp) + "ret.v", {0, 2, 3}},
        {local + arg0 + PushVar(kLocal, 0) + PopVar("v", kValue, hp) + PushVar(kLocal, 0) + PushVar(kValue, hp) +
             "ret.v",
         {3, 4, 5, 6}},
        // The compound assignment a compiler writes over a local:
        // local.hp += arg0, the struct kept under the sum; its read and its
        // store as one entry each, in both forms.
        {local + PushVar(kLocal, 0) + "dup.v 0\n" + PushVar(kValue, hp) + arg0 + "add.v.v\n dup.v swap 1 1\n" +
             PopVar("v", kValue, hp) + PushVar(kLocal, 0) + PushVar(kValue, hp) + "ret.v",
         {2, 4, 7, 8, 9, 10}},
        {local + PushVar(kLocal, 0) + "dup.v 0\n pushi -9\n" + PushVar(kValue, hp, false, 0, true) + arg0 +
             "add.v.v\n dup.v swap 1 1\n pushi -9\n" + PopVar("v", kValue, hp, false, true) + PushVar(kLocal, 0) +
             "pushi -9\n" + PushVar(kValue, hp, false, 0, true) + "ret.v",
         {2, 5, 8, 10, 11, 13}},
        // Elements of an array member: made by the first store (the general
        // way), appended, overwritten; read back through self and other.
        {toElement(kSelf, 0) + toElement(kOther, 1) + toElement(kSelf, 1) + "pushi 0\n" +
             PushVar(kOther, list, true) + "popnull.v\n pushi 1\n" + PushVar(kSelf, list, true) + "ret.v",
         {2, 5, 8, 10, 13}},
        // Constants stored as a compiler writes them (pop.v.i, pop.v.d) over
        // a member holding argument 0, through self and other, a struct value
        // under a -9 word and one with the -9 in the word; then into the
        // target itself of every kind.
        {arg0 + PopVar("v", kSelf, hp) + "pushi 7\n" + PopVar("i", kSelf, hp) + PushVar(kSelf, hp) + arg0 +
             PopVar("v", kOther, hp) + "push.d 2.5\n" + PopVar("d", kOther, hp) + PushVar(kOther, hp) + "add.v.v\n ret.v",
         {1, 3, 4, 6, 8, 9}},
        {arg0 + PushVar(kArgs, Arg(1)) + PopVar("v", kValue, hp) + "pushi 7\n" + PushVar(kArgs, Arg(1)) + "pushi -9\n" +
             PopVar("i", kValue, hp, false, true) + PushVar(kArgs, Arg(1)) + "pushi -9\n" +
             PushVar(kValue, hp, false, 0, true) + "push.d 2.5\n" + PushVar(kArgs, Arg(1)) + PopVar("d", kValue, hp) +
             PushVar(kArgs, Arg(1)) + PushVar(kValue, hp) + "add.v.v\n ret.v",
         {2, 6, 12, 14}},
        {"pushi 7\n" + arg0 + PopVar("i", kValue, hp) + "push.d 2.5\n" + arg0 + "pushi -9\n" +
             PopVar("d", kValue, hp, false, true) + arg0 + PushVar(kValue, hp) + "ret.v",
         {2, 6}},
    };
    ScriptObject* shared = Struct({{"hp", 0}});
    RValue array = g_undefinedRV;
    array.kind = RVK_ARRAY;
    array.array = Array_Create();
    Hold(array);
    RValue text = g_undefinedRV;
    RValue_CreateString(&text, "4");
    Hold(text);
    // The int32 -9: a target that reads as the -9 word of the other form.
    const std::vector<RValue> kinds = {RValue_MakeReal(2.5), RValue_MakeReal(NAN),  RValue_MakeBool(true),
                                       RValue_MakeInt32(2),  RValue_MakeInt32(-9),  RValue_MakeInt64(9), text,
                                       g_undefinedRV,        array,                 StructValue(Struct({{"x", 1}}))};
    // Each program meets every target in turn, three times over: objects of
    // one layout and of several through each instruction.
    const std::vector<ScriptObject*> targets = Shapes("hp");
    for (const Row& row : rows) {
        for (const RValue& v : kinds) {
            std::vector<std::string> expected;
            g_VMDebuggerAttached = true;
            for (ScriptObject* t : targets) expected.push_back(Program(row.program).Run(t, t, {v, StructValue(t)}));
            g_VMDebuggerAttached = false;
            Program program(row.program);
            for (int32_t run = 0; run < 3; ++run)
                for (size_t t = 0; t < targets.size(); ++t)
                    EXPECT_EQ(program.Run(targets[t], targets[t], {v, StructValue(targets[t])}), expected[t])
                        << "run " << run << ", target " << t << ": " << row.program;
            for (int32_t entry : row.inlineEntries) EXPECT_TRUE(program.RunsInline(entry)) << entry << ": " << row.program;
        }
    }
    // Numbers take the bodies' own paths.
    EXPECT_EQ(Program(rows[6].program).Run(shared, shared, {RValue_MakeReal(1.5), StructValue(shared)}), Number(3));
}

TEST_F(MemberCache, AMapThatGrowsIsReadWhereTheMemberNowSits) {
    ScriptObject* s = Struct({{Collider("x").c_str(), 0}, {"x", 1}});
    const Program program(Read(kSelf, "x") + "ret.v");
    EXPECT_EQ(program.Run(s, s), Number(1));
    const int32_t before = CacheOf(program, 0).own;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) SetMember(s, name, 0);
    ASSERT_NE(s->m_pMembers->IndexOf(Id("x")), before);
    SetMember(s, "x", 2);
    EXPECT_EQ(program.Run(s, s), Number(2));
    EXPECT_EQ(CacheOf(program, 0).own, s->m_pMembers->IndexOf(Id("x")));
}

TEST_F(MemberCache, AStructGivenASlotArrayAfterItsMapWasCachedIsReadThroughItsSlots) {
    // A slot array comes before the member map: once the struct has one,
    // the cached cell in its map is not the member's (own and inherited).
    const int32_t x = Id("x");
    ScriptObject* s = Struct({{"x", 1}});
    ScriptObject* child = Struct({{"y", 0}});
    child->m_pPrototype = s;
    const Program own(Read(kSelf, "x") + "ret.v");
    const Program inherited(ReadArg("x") + "ret.v");
    EXPECT_EQ(own.Run(s, s), Number(1));
    EXPECT_EQ(inherited.Run(nullptr, nullptr, {StructValue(child)}), Number(1));
    RValue nine = RValue_MakeReal(9);
    ASSERT_EQ(JS_Object_SetSlot(s, x, &nine), 0);
    for (bool debugging : {false, true}) {
        g_VMDebuggerAttached = debugging;
        EXPECT_EQ(own.Run(s, s), Number(9)) << debugging;
        // The general read goes no further along a chain than a link with a slot array.
        EXPECT_EQ(inherited.Run(nullptr, nullptr, {StructValue(child)}),
                  Program(ReadArg("x") + "ret.v").Run(nullptr, nullptr, {StructValue(child)}))
            << debugging;
    }
    g_VMDebuggerAttached = false;
}

TEST_F(MemberCache, AnIdShiftedIntoTheCachedPositionIsNotTakenForTheMember) {
    // x at its home and c, sharing it, just behind; removing either moves c
    // back into x's position. Reads and writes of both through one program.
    const std::string c = Collider("x");
    const int32_t x = Id("x"), cid = Id(c.c_str());
    const Program program(Read(kSelf, "x") + Read(kSelf, c.c_str()) + "add.v.v\n ret.v");
    const Program store("push.d 50\n conv.d.v\n" + PopVar("v", kSelf, x) + Read(kSelf, "x") + "ret.v");
    for (int32_t removed : {x, cid}) {
        ScriptObject* s = Struct({{"x", 1}, {c.c_str(), 2}});
        ASSERT_EQ(s->m_pMembers->IndexOf(cid), (s->m_pMembers->IndexOf(x) + 1) & s->m_pMembers->mask);
        EXPECT_EQ(program.Run(s, s), Number(3));
        EXPECT_EQ(store.Run(s, s), Number(50));
        ASSERT_TRUE(ScriptObject_RemoveMember(s, removed));
        const char* gone = removed == x ? "x" : c.c_str();
        const std::string error = program.Run(s, s);
        EXPECT_NE(error.find(std::string(".") + gone + "("), std::string::npos) << error;
        EXPECT_NE(error.find("not set before reading it"), std::string::npos) << error;
        // The store makes x again where it now belongs.
        EXPECT_EQ(store.Run(s, s), Number(50));
        if (removed == cid) EXPECT_EQ(Member(s, "x"), 50.0);
        else EXPECT_EQ(Member(s, c.c_str()), 2.0);
    }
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

TEST_F(MemberCache, OneInstructionSeesStructsOfSeveralShapesInTurnWithinARun) {
    // s = 0; for (i = n - 1; i >= 0; --i) { argument[i].x += 1; s += argument[i].x }, the
    // arguments alternating between the layouts of Shapes, some twice.
    const int32_t x = Id("x");
    const std::string i = PushVar(kLocal, 1);
    const std::string element = i + "conv.v.i\n" + PushVar(kArgs, g_BuiltinInstanceCount + 1, true) + "pushi -9\n";
    std::vector<ScriptObject*> shapes = Shapes("x");
    std::vector<RValue> args;
    double sum = 0;
    for (int32_t k = 0; k < 14; ++k) {
        ScriptObject* s = shapes[(static_cast<size_t>(k) * 5) % shapes.size()];
        args.push_back(StructValue(s));
    }
    const Program program("push.d 0\n conv.d.v\n" + PopVar("v", kLocal, 0) + "push.d " +
                          std::to_string(args.size() - 1) + "\n conv.d.v\n" + PopVar("v", kLocal, 1) + "top:\n" + i +
                          "push.d 0\n cmp.d.v lt\n bt done\n" + element + PushVar(kValue, x, false, 0, true) +
                          "push.d 1\n add.d.v\n" + element + PopVar("v", kValue, x, false, true) + PushVar(kLocal, 0) +
                          element + PushVar(kValue, x, false, 0, true) + "add.v.v\n" + PopVar("v", kLocal, 0) + i +
                          "push.d 1\n sub.d.v\n" + PopVar("v", kLocal, 1) + "b top\n done:\n" + PushVar(kLocal, 0) +
                          "ret.v");
    for (int32_t run = 0; run < 2; ++run) {
        // What the run leaves: each argument's x after its own increment.
        sum = 0;
        std::vector<double> now;
        for (ScriptObject* s : shapes) now.push_back(Member(s, "x"));
        for (size_t k = args.size(); k-- > 0;) {
            size_t at = static_cast<size_t>(std::find(shapes.begin(), shapes.end(), args[k].obj) - shapes.begin());
            sum += ++now[at];
        }
        EXPECT_EQ(program.Run(nullptr, nullptr, args), Number(sum)) << "run " << run;
    }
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

TEST_F(MemberCache, AStructsMemberWithABuiltInsIdLeavesAnInstanceToItsGetter) {
    // One instruction reads member x of a struct, then of an instance whose
    // map holds an entry for x at the same position: the instance's x is
    // its built-in variable.
    const int32_t x = Variable_BuiltIn_Find("x");
    ScriptObject* s = Struct({});
    RValue one = RValue_MakeReal(1);
    Variable_SetValue(s, x, INT32_MIN, &one);
    Instance* inst = AddInstance(0, 10, 20);
    *ScriptObject_FindOrAllocVar(inst, x) = RValue_MakeReal(999);
    ASSERT_EQ(inst->m_pMembers->IndexOf(x), s->m_pMembers->IndexOf(x));
    const Program program(PushVar(kSelf, x) + "ret.v");
    for (int32_t run = 0; run < 2; ++run) {
        EXPECT_EQ(program.Run(s, s), Number(1));
        EXPECT_EQ(program.Run(inst, inst), Number(10));
    }
}

TEST_F(MemberCache, InheritedMembersAreReadAlongThePrototypeChainAsTheGeneralPathReadsThem) {
    // self.speed + arg0.speed + local.speed over structs that inherit speed
    // from a prototype (one link or two), have their own, or inherit from
    // another prototype; after each change to the chain, every read agrees
    // with the debugging loop.
    const int32_t speed = Id("speed");
    const std::string text = PushVar(kArgs, Arg(0)) + PopVar("v", kLocal, 0) + Read(kSelf, "speed") +
                             ReadArg("speed") + "add.v.v\n" + PushVar(kLocal, 0) + "pushi -9\n" +
                             PushVar(kValue, speed, false, 0, true) + "add.v.v\n ret.v";
    ScriptObject* proto = Struct({{"speed", 5}});
    ScriptObject* middle = Struct({{"unrelated", 0}});
    ScriptObject* other = Struct({{"a", 0}, {"b", 0}, {"speed", 7}});
    middle->m_pPrototype = proto;
    auto inheriting = [&](ScriptObject* from, std::initializer_list<std::pair<const char*, double>> own) {
        ScriptObject* s = Struct(own);
        s->m_pPrototype = from;
        return s;
    };
    ScriptObject* a = inheriting(proto, {{"hp", 1}});
    ScriptObject* b = inheriting(proto, {{"hp", 2}, {Collider("speed").c_str(), 3}});
    ScriptObject* c = inheriting(middle, {{"hp", 3}});
    ScriptObject* d = inheriting(proto, {{"speed", 1}});
    ScriptObject* e = inheriting(other, {});
    // The prototype itself too: the cell kept for its map is its own.
    const std::vector<ScriptObject*> targets = {a, b, c, d, e, a, b, proto, a};
    const Program program(text);
    auto agree = [&](const char* after) {
        std::vector<std::string> expected;
        g_VMDebuggerAttached = true;
        for (ScriptObject* t : targets) expected.push_back(Program(text).Run(t, t, {StructValue(t)}));
        g_VMDebuggerAttached = false;
        for (int32_t run = 0; run < 2; ++run)
            for (size_t t = 0; t < targets.size(); ++t)
                EXPECT_EQ(program.Run(targets[t], targets[t], {StructValue(targets[t])}), expected[t])
                    << after << ", target " << t;
        return expected;
    };
    const std::vector<std::string> first = agree("made");
    EXPECT_EQ(first[0], Number(15));
    EXPECT_EQ(first[2], Number(15));
    EXPECT_EQ(first[3], Number(3));
    EXPECT_EQ(first[4], Number(21));
    EXPECT_EQ(first[7], Number(15));
    for (int32_t entry : {2, 4, 7}) EXPECT_TRUE(program.RunsInline(entry)) << entry;
    program.Run(a, a, {StructValue(a)});
    EXPECT_EQ(CacheOf(program, 2).inherited, proto->m_pMembers->IndexOf(speed));
    // The holder is kept with the position: the next struct of the same
    // prototype finds the cell without looking along the chain.
    EXPECT_EQ(CacheOf(program, 2).stamp, proto->m_pMembers->stamp);
    EXPECT_EQ(CacheOf(program, 2).cell, ScriptObject_FindOwnVar(proto, speed));

    SetMember(proto, "speed", 6);
    EXPECT_EQ(agree("a new value")[1], Number(18));
    SetMember(a, "speed", 9);
    EXPECT_EQ(agree("an own member")[0], Number(27));
    ASSERT_TRUE(ScriptObject_RemoveMember(proto, speed));
    EXPECT_NE(agree("removed from the prototype")[1].find("not set before reading it"), std::string::npos);
    for (const char* name : {"p", "q", "r", "s", "t", "u", "v"}) SetMember(proto, name, 0);
    SetMember(proto, "speed", 8);
    EXPECT_EQ(agree("made again in a grown map")[2], Number(24));
    b->m_pPrototype = other;
    EXPECT_EQ(agree("another prototype")[1], Number(21));
    SetMember(middle, "speed", 2);
    EXPECT_EQ(agree("a nearer link")[2], Number(6));
    RValue* cell = ScriptObject_FindOwnVar(other, speed);
    RValue_Free(cell);
    RValue_CreateString(cell, "s");
    EXPECT_EQ(agree("a string")[4], "1:sss");
    RValue_Free(cell);
    cell->kind = RVK_ARRAY;
    cell->flags = 0;
    cell->array = Array_Create();
    agree("an array");
}

TEST_F(MemberCache, StructsHeldInAnArrayAreUpdatedThroughTheirElements) {
    // for (i = 0; i < n; i++) { s = a[i]; s.x = s.x + s.speed } over an
    // array of structs of several layouts, most inheriting speed from one
    // prototype, one with its own; members are added and removed between
    // runs. Each run's x values are the sums the general path makes.
    const int32_t x = Id("x"), speed = Id("speed");
    ScriptObject* proto = Struct({{"speed", 2}});
    std::vector<ScriptObject*> structs = Shapes("x");
    for (ScriptObject* s : structs) s->m_pPrototype = proto;
    SetMember(structs[3], "speed", 5);
    RValue array = g_undefinedRV;
    array.kind = RVK_ARRAY;
    array.array = Array_Create();
    Hold(array);
    Array_SetLength(array.array, static_cast<int32_t>(structs.size()));
    for (size_t k = 0; k < structs.size(); ++k) *SharedArray_GetElement(array.array, static_cast<int32_t>(k)) = StructValue(structs[k]);
    const std::string s = PushVar(kLocal, 3) + "pushi -9\n";
    const std::string text = PushVar(kArgs, Arg(0)) + PopVar("v", kLocal, 0) + "pushi 0\n conv.i.v\n" +
                             PopVar("v", kLocal, 2) + "top:\n" + PushVar(kLocal, 2) + "pushi " +
                             std::to_string(structs.size()) + "\n cmp.i.v lt\n bf done\n" + PushVar(kLocal, 2) +
                             "conv.v.i\n" + PushVar(kLocal, 0, true) + PopVar("v", kLocal, 3) + s +
                             PushVar(kValue, x, false, 0, true) + s + PushVar(kValue, speed, false, 0, true) +
                             "add.v.v\n" + s + PopVar("v", kValue, x, false, true) + PushVar(kLocal, 2) +
                             "pushi 1\n add.i.v\n" + PopVar("v", kLocal, 2) + "b top\n done:\n" + s +
                             PushVar(kValue, x, false, 0, true) + "ret.v";
    const Program program(text);
    for (int32_t entry : {10, 11, 12, 13}) EXPECT_TRUE(program.RunsInline(entry)) << entry;
    auto runAndCheck = [&](const char* after, bool debugging) {
        std::vector<double> expected;
        for (ScriptObject* t : structs) {
            RValue v = g_undefinedRV;
            Variable_GetValue(t, speed, INT32_MIN, &v, false, false);
            expected.push_back(Member(t, "x") + RValue_ToReal(&v));
        }
        g_VMDebuggerAttached = debugging;
        const std::string last = program.Run(nullptr, nullptr, {array});
        g_VMDebuggerAttached = false;
        EXPECT_EQ(last, Number(expected.back())) << after;
        for (size_t k = 0; k < structs.size(); ++k) EXPECT_EQ(Member(structs[k], "x"), expected[k]) << after << ", " << k;
    };
    runAndCheck("first run", false);
    runAndCheck("the debugging loop", true);
    runAndCheck("again", false);
    ASSERT_TRUE(ScriptObject_RemoveMember(structs[3], speed));
    SetMember(structs[5], "speed", 7);
    SetMember(proto, "speed", 3);
    runAndCheck("own speed removed, another added, the prototype's changed", false);
    for (const char* name : {"p", "q", "r", "s", "t", "u", "v"}) SetMember(structs[0], name, 0);
    runAndCheck("a map grown", false);
    // An element that holds no struct: the general path's error, in both loops.
    *SharedArray_GetElement(array.array, 4) = RValue_MakeReal(1);
    g_VMDebuggerAttached = true;
    const std::string error = Program(text).Run(nullptr, nullptr, {array});
    g_VMDebuggerAttached = false;
    EXPECT_EQ(program.Run(nullptr, nullptr, {array}), error);
    EXPECT_EQ(error.rfind("error: ", 0), 0u) << error;
}

TEST_F(MemberCache, ElementIndicesOutsideTheArrayTakeTheGeneralPathsErrors) {
    // A 2-element array made in self's member and copied to a local, read
    // and written through either at indices outside it, at its end and past
    // its end, in both loops; a read past the end shows the length.
    const int32_t list = Id("list");
    const std::string make = "push.d 1\n conv.d.v\n pushi 0\n" + PopVar("v", kSelf, list, true) +
                             "push.d 2\n conv.d.v\n pushi 1\n" + PopVar("v", kSelf, list, true) +
                             PushVar(kSelf, list) + PopVar("v", kLocal, 0);
    struct Row {
        std::string program;
        std::string error;  // what the error says, "" for none
    };
    std::vector<Row> rows;
    for (int32_t instance : {kLocal, kSelf}) {
        const int32_t id = instance == kLocal ? 0 : list;
        auto read = [&](int32_t k) { return "push.i " + std::to_string(k) + "\n" + PushVar(instance, id, true); };
        // A value, a whole number or a real stored: each form's own body.
        static const char* const kStored[][2] = {{"push.d 7\n conv.d.v\n", "v"}, {"pushi 7\n", "i"}, {"push.d 7\n", "d"}};
        int32_t form = 0;
        auto store = [&](int32_t k) {
            const char* const* stored = kStored[form++ % 3];
            return stored[0] + ("push.i " + std::to_string(k) + "\n") + PopVar(stored[1], instance, id, true);
        };
        rows.push_back({make + read(2) + "ret.v", "Variable Index [2] out of range [2]"});
        rows.push_back({make + read(-1) + "ret.v", "Variable Index [-1] out of range [2]"});
        rows.push_back({make + read(40000) + "ret.v", "Variable Index [40000] out of range [2]"});
        // A local's store at a negative index does nothing (DoPopLocal reports nothing).
        rows.push_back({make + store(-1) + read(0) + read(1) + "add.v.v\n ret.v",
                        instance == kLocal ? "" : "Variable Index [-1] out of range [2]"});
        rows.push_back({make + store(2) + read(2) + "popnull.v\n" + read(3) + "ret.v",
                        "Variable Index [3] out of range [3]"});
        rows.push_back({make + store(5) + read(4) + read(5) + "add.v.v\n popnull.v\n" + read(6) + "ret.v",
                        "Variable Index [6] out of range [6]"});
        rows.push_back({make + store(1) + read(1) + read(0) + "add.v.v\n ret.v", ""});
        rows.push_back({make + store(0) + store(1) + store(2) + read(0) + read(2) + "add.v.v\n ret.v", ""});
    }
    for (const Row& row : rows) {
        ScriptObject* first = Struct({{"a", 0}});
        g_VMDebuggerAttached = true;
        const std::string expected = Program(row.program).Run(first, first);
        g_VMDebuggerAttached = false;
        const Program program(row.program);
        for (int32_t run = 0; run < 2; ++run) {
            ScriptObject* self = Struct({{"a", 0}});
            EXPECT_EQ(program.Run(self, self), expected) << row.program;
        }
        if (row.error.empty()) EXPECT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
        else EXPECT_NE(expected.find(row.error), std::string::npos) << expected;
    }
}

TEST_F(MemberCache, AnArrayOfAnotherOwnerIsCopiedBeforeAnElementStoreAndAnImmutableOneRefused) {
    // An array given to the code whose owner is not the running scope (set
    // by the -5 sub-operation) is copied for the local or member that
    // stores into it; one of the running scope is written in place; an
    // immutable one is refused with the general store's error.
    const int32_t list = Id("list");
    for (int32_t instance : {kLocal, kSelf}) {
        const int32_t id = instance == kLocal ? 0 : list;
      for (const char* stored : {"v", "i"}) {
        const std::string value = stored[0] == 'v' ? "push.d 5\n conv.d.v\n" : "pushi 5\n";
        const std::string text = "pushi 9\n break -5\n" + PushVar(kArgs, Arg(0)) + PopVar("v", instance, id) +
                                 value + "pushi 0\n" + PopVar(stored, instance, id, true) + "pushi 0\n" +
                                 PushVar(instance, id, true) + "ret.v";
        for (bool debugging : {false, true}) {
            for (int64_t owner : {7, 9}) {
                RValue array = g_undefinedRV;
                array.kind = RVK_ARRAY;
                array.array = Array_Create();
                Hold(array);
                Array_SetLength(array.array, 2);
                array.array->owner = owner;
                ScriptObject* self = Struct({{"a", 0}});
                g_VMDebuggerAttached = debugging;
                EXPECT_EQ(Program(text).Run(self, self, {array}), Number(5));
                g_VMDebuggerAttached = false;
                EXPECT_EQ(array.array->elements[0].real, owner == 9 ? 5.0 : 0.0) << instance << " " << owner;
            }
            RValue frozen = g_undefinedRV;
            frozen.kind = RVK_ARRAY;
            frozen.array = Array_Create();
            Hold(frozen);
            Array_SetLength(frozen.array, 2);
            frozen.array->owner = 9;
            frozen.array->flags |= SHARED_ARRAY_IMMUTABLE;
            ScriptObject* self = Struct({{"a", 0}});
            g_VMDebuggerAttached = debugging;
            const std::string outcome = Program(text).Run(self, self, {frozen});
            g_VMDebuggerAttached = false;
            EXPECT_NE(outcome.find("Unable to write to immutable array"), std::string::npos) << outcome;
        }
      }
    }
}

}  // namespace
