// Locals kept in call frames: code whose scope another piece of code takes
// as an object (a built-in running code over the caller's locals, as the
// debugger's expressions do) moves them into a locals object and goes on
// with it; recursion deep enough to move the stack; the view of the running
// code's and its callers' locals that the debugger reads; the same through
// methods of a local struct called.
#include <cstdio>
#include <string>
#include <vector>

#include "value/builtin_registry.h"
#include "value/code_table.h"
#include "value/garbage_collector.h"
#include "value/script_object.h"
#include "value/shared_string.h"
#include "value/var_map.h"
#include "value/variable_slots.h"
#include "vm/scripts.h"
#include "vm/type_builtins.h"
#include "vm/variable_access.h"
#include "vm/vm_services.h"
#include "vm/vm_stack.h"
#include "vm_fixture.h"

namespace {

enum : int32_t { kInScope, kView, kHolder, kLocalsBuiltinCount };

// holder(): a struct whose member m is the method the test puts there.
RValue s_holder = {{0}, 0, RVK_UNDEFINED};
void F_Holder(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) { *result = s_holder; }

// The code the in-scope built-in runs over the running code's locals object.
CodeEntry* s_scopeCode = nullptr;

void F_InScope(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue*) {
    VMExecContext* ctx = g_pCurrentExec;
    VM_ExecScript(s_scopeCode, self, other, result, VM_Locals(ctx), 0, nullptr);
}

// What the view built-in saw: each local as "slot=text" (numbers as %g),
// the running code's and then its caller's, and whether each is an object.
struct Seen {
    std::string running, caller;
    bool runningObject = false, callerObject = false;
};
Seen s_localsSeen;

std::string Describe(const VMLocalsView& view, bool* object) {
    *object = view.object != nullptr;
    std::string text;
    auto add = [&](int32_t slot, const RValue* v) {
        char number[32];
        snprintf(number, sizeof number, "%g", RValue_Kind(v) == RVK_NUMBER ? v->real : -1.0);
        text += (text.empty() ? "" : " ") + std::to_string(slot) + "=" +
                (RValue_Kind(v) == RVK_STRING ? SharedString_Text(v->str) : number);
    };
    for (uint32_t k = 0; k < view.slotCount; ++k)
        if (!VM_SlotAbsent(&view.slots[k])) add(static_cast<int32_t>(k), &view.slots[k]);
    if (view.object)
        for (uint32_t k = 0; k < view.object->m_SlotCount; ++k)
            if (RValue* cell = view.object->m_pMembers ? view.object->m_pMembers->Find(static_cast<int32_t>(k)) : nullptr)
                add(static_cast<int32_t>(k), cell);
    return text;
}

void F_View(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    VMExecContext* ctx = g_pCurrentExec;
    s_localsSeen = {};
    s_localsSeen.running = Describe(VM_RunningLocals(ctx), &s_localsSeen.runningObject);
    if (ctx->callDepth > 0)
        s_localsSeen.caller = Describe(VM_CallerLocals(ctx, VM_CheckedFrame(ctx->pFrame)), &s_localsSeen.callerObject);
}

class FrameLocals : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_InstallServices();
        Function_FreeTable();
        Function_Register("in_scope", F_InScope, 0);
        Function_Register("view", F_View, 0);
        Function_Register("holder", F_Holder, 0);
        VM_SetMaxLocals(3);  // the outermost code's locals
    }
    void TearDown() override {
        Script_Free();
        VM_RemoveServices();
        Function_FreeTable();
        s_scopeCode = nullptr;
        s_holder = g_undefinedRV;
        VM_SetMaxLocals(0);
        VMTest::TearDown();
    }

    static std::string Local(int32_t slot) {
        return std::to_string(slot | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
               std::to_string(VM_INSTANCE_LOCAL & 0xFFFF);
    }
    static std::string Push(int32_t slot) { return "push.v " + Local(slot) + "\n"; }
    static std::string Pop(int32_t slot) { return "pop.v.v 0 " + Local(slot) + "\n"; }
    static std::string PushArgument0() {
        return "push.v " + std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
               std::to_string(VM_INSTANCE_ARGUMENT_SCOPE & 0xFFFF) + "\n";
    }
    static std::string Text(const char* text) { return std::string("push.s \"") + text + "\"\nconv.s.v\n"; }
    static std::string Real(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
    static std::string Call(int32_t builtin) { return "call.i " + std::to_string(builtin) + " 0\npopnull.v\n"; }
    // `local.m(...)` over the struct in a local slot, as a compiler writes it.
    static std::string CallLocalMethod(int32_t slot, int32_t argCount) {
        const auto m = static_cast<uint32_t>(Variable_FindOrAdd(0, "m")) | VMREF_NO_INDEX;
        return Push(slot) + "dup.v 0\npushi -9\npush.v " + std::to_string(m) + "\ncall.v " + std::to_string(argCount) + "\n";
    }
    // holder() with m the unbound method of script `index`.
    static void HoldMethodOf(int32_t index) {
        ScriptObject* obj = RValue_NewStruct(&s_holder);
        RValue m = g_undefinedRV;
        Method_FromNumber(&m, nullptr, nullptr, 100000 + index);
        ScriptObject_AddMemberValue(obj, "m", &m, 7);
    }

    void InstallScripts(const std::vector<AsmScript>& scripts, int32_t locals) {
        ASSERT_TRUE(Asm_LoadScripts(scripts, &m_file));
        for (int32_t i = 0; i < static_cast<int32_t>(scripts.size()); ++i) Script_Get(i)->code->localsCount = locals;
    }

    std::vector<uint8_t> m_file;
};

// Code run over the caller's scope writes a local the caller then reads, and
// reads one the caller wrote: the caller's frame slots moved into the locals
// object, which the caller goes on with. Whether the caller is the outermost
// code or a script call, in either loop, one locals object is made and freed.
TEST_F(FrameLocals, CodeRunOverACallersScopeSeesAndWritesItsLocals) {
    // local 0 = local 1 + 10 (over the string local 0 held); local 2 = "new"
    auto scope = Asm_MakeCode(Push(1) + "push.d 10\nadd.d.v\n" + Pop(0) + Text("new") + Pop(2));
    scope->localsCount = 3;
    s_scopeCode = scope.get();
    const std::string body = Text("old") + Pop(0) + Real(5) + Pop(1) + Call(kInScope);
    InstallScripts({{"scr_scope", body + Push(0) + "ret.v"}, {"scr_new", body + Push(2) + "ret.v"}}, 3);
    for (bool debugging : {false, true}) {
        g_VMDebuggerAttached = debugging;
        struct Row {
            const char* what;
            std::string program;
            double real;
            const char* text;
        } rows[] = {
            {"outermost", body + Push(0) + Push(1) + "add.v.v\nret.v", 20, nullptr},
            {"outermost, the new local", body + Push(2) + "ret.v", 0, "new"},
            {"script call", "call.i 100000 0\nret.v", 15, nullptr},
            {"script call, the new local", "call.i 100001 0\nret.v", 0, "new"},
        };
        for (const Row& row : rows) {
            const int64_t made = g_GC.totalRegistered;
            const int32_t live = GC_ObjectCount();
            if (row.text) EXPECT_EQ(RunText(row.program), row.text) << row.what;
            else EXPECT_EQ(RunReal(row.program), row.real) << row.what;
            EXPECT_EQ(g_GC.totalRegistered - made, 1) << row.what;
            EXPECT_EQ(GC_ObjectCount(), live) << row.what;
        }
    }
    g_VMDebuggerAttached = false;
}

// fact-like sums n + sum(n - 1) with n read back from a local after the
// call: every frame keeps its own slots while the stack moves into larger
// blocks, and the string each frame made is released on the way back. The
// calls are light (entered in place) but the few that find too little room
// below them, which grow the stack the general way.
TEST_F(FrameLocals, DeepRecursionKeepsEachFramesSlotsAcrossStackGrowth) {
    InstallScripts({{"sum",
                     PushArgument0() + Pop(0) + Text("he") + Text("ld") + "add.v.v\n" + Pop(1) + Push(0) +
                         "push.d 0\ncmp.d.v le\nbf rec\npush.d 0\nconv.d.v\nret.v\n"
                         "rec:\n" + Push(0) + "push.d 1\nsub.d.v\ncall.i 100000 1\n" + Push(0) + "add.v.v\nret.v",
                     1}},
                   2);
    const int64_t light = g_VMLightCalls;
    const int32_t stackBlocks = VMStack_UsedCount();
    EXPECT_EQ(RunReal("push.d 3000\nconv.d.v\ncall.i 100000 1\nret.v"), 3000.0 * 3001 / 2);
    EXPECT_GT(g_VMLightCalls - light, 2900);
    EXPECT_EQ(VMStack_UsedCount(), stackBlocks);
}

// The same recursion through `s.m(n - 1, s)`, s a struct in a local whose
// m is the script's method: the calls are entered in place from the
// receiver's entry, each with its own slots, while the stack grows.
TEST_F(FrameLocals, DeepRecursionThroughALocalStructsMethod) {
    const std::string argument1 = "push.v " + std::to_string(1 | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
                                  std::to_string(VM_INSTANCE_ARGUMENT_SCOPE & 0xFFFF) + "\n";
    InstallScripts({{"sum",
                     PushArgument0() + Pop(0) + argument1 + Pop(1) + Push(0) +
                         "push.d 0\ncmp.d.v le\nbf rec\npush.d 0\nconv.d.v\nret.v\n"
                         "rec:\n" + Push(1) + Push(0) + "push.d 1\nsub.d.v\n" + CallLocalMethod(1, 2) + Push(0) +
                         "add.v.v\nret.v",
                     2}},
                   2);
    HoldMethodOf(0);
    auto main = Asm_MakeCode("call.i " + std::to_string(kHolder) + " 0\npush.d 3000\nconv.d.v\ncall.i 100000 2\nret.v");
    const int32_t stackBlocks = VMStack_UsedCount();
    for (int run = 0; run < 2; ++run) {
        const int64_t light = g_VMLightCalls;
        RValue r = g_undefinedRV;
        ASSERT_TRUE(VM_ExecScript(main.get(), nullptr, nullptr, &r, nullptr, 0, nullptr));
        EXPECT_EQ(RValue_ToReal(&r), 3000.0 * 3001 / 2);
        EXPECT_GT(g_VMLightCalls - light, 2900);
        EXPECT_EQ(VMStack_UsedCount(), stackBlocks);
    }
}

// Code naming a slot past the count its call keeps (the frame lays it
// marked, so the access goes the general way and raises there), and code
// naming one past the frame's cap (its locals live in its locals object,
// through the general forms): both loops give the same, on the first call
// and once its site is decided.
TEST_F(FrameLocals, SlotsPastTheCallsCountOrTheFramesCapAgreeInBothLoops) {
    InstallScripts({{"scr_few", Real(1) + Pop(0) + Real(7) + Pop(2) + Push(2) + Push(0) + "add.v.v\nret.v"}}, 1);
    const int32_t far = VM_MAX_FRAME_SLOTS + 10;
    auto wide = Asm_MakeCode(Real(7) + Pop(far) + Push(far) + "push.d 1\nadd.d.v\n" + Pop(0) + Push(0) + "ret.v");
    wide->localsCount = far + 1;
    for (bool debugging : {false, true}) {
        g_VMDebuggerAttached = debugging;
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(RunError("call.i 100000 0\nret.v"), "local variable slot 2 out of range (1)") << debugging;
            RValue r = g_undefinedRV;
            ASSERT_TRUE(VM_ExecScript(wide.get(), nullptr, nullptr, &r, nullptr, 0, nullptr));
            EXPECT_EQ(RValue_ToReal(&r), 8) << debugging << " " << run;
        }
    }
    g_VMDebuggerAttached = false;
}

// The debugger's view: the running code's slots and its caller's, slots
// never assigned left out; once the scope is an object, the object.
TEST_F(FrameLocals, TheViewShowsFrameSlotsAndLocalsObjects) {
    auto scope = Asm_MakeCode(Real(9) + Pop(1));
    scope->localsCount = 3;
    s_scopeCode = scope.get();
    InstallScripts({{"scr_view", Real(7) + Pop(2) + Call(kView) + "exit"},
                    {"scr_object", Real(7) + Pop(2) + Call(kInScope) + Call(kView) + "exit"}},
                   3);
    const std::string caller = Text("c") + Pop(0);
    // The general way first: the first call of each script decides how it
    // is entered, and the normal loop's calls are then light.
    for (bool debugging : {true, false}) {
        g_VMDebuggerAttached = debugging;
        const int64_t light = g_VMLightCalls;
        Run(caller + "call.i 100000 0\npopnull.v\nexit");
        EXPECT_EQ(g_VMLightCalls - light, debugging ? 0 : 1);  // the frame seen is a light one
        EXPECT_EQ(s_localsSeen.running, "2=7");
        EXPECT_FALSE(s_localsSeen.runningObject);
        EXPECT_EQ(s_localsSeen.caller, "0=c");
        EXPECT_FALSE(s_localsSeen.callerObject);
        Run(caller + "call.i 100001 0\npopnull.v\nexit");
        EXPECT_EQ(s_localsSeen.running, "1=9 2=7");
        EXPECT_TRUE(s_localsSeen.runningObject);
        EXPECT_EQ(s_localsSeen.caller, "0=c");
    }
    g_VMDebuggerAttached = false;
    // A frame entered from a method call's receiver entry (`s.m()`, the
    // program kept so that its site is decided from the second run on).
    HoldMethodOf(0);
    auto method = Asm_MakeCode(caller + "call.i " + std::to_string(kHolder) + " 0\n" + Pop(1) + CallLocalMethod(1, 0) +
                               "popnull.v\nexit");
    method->localsCount = 3;
    for (int run = 0; run < 2; ++run) {
        const int64_t light = g_VMLightCalls;
        ASSERT_TRUE(VM_ExecScript(method.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr));
        EXPECT_EQ(g_VMLightCalls - light, 1);
        EXPECT_EQ(s_localsSeen.running, "2=7");
        EXPECT_EQ(s_localsSeen.caller, "0=c 1=-1");  // the struct is no number
    }
}

}  // namespace
