// One code entry executed again and again under a stack hold (an event pass
// running one object's event on its instances): each execution after the
// first starts from the set-up the hold kept. Every execution must see what
// one without a hold sees: its own self, absent locals, declared arguments
// undefined, the code the entry holds now; nested executions, errors and the
// debugging loop included.
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "value/builtin_registry.h"
#include "value/code_table.h"
#include "value/garbage_collector.h"
#include "value/script_object.h"
#include "vm/vm_services.h"
#include "vm/vm_stack.h"
#include "vm_fixture.h"

namespace {

// What the note built-in saw of the running code.
struct RunNote {
    ScriptObject* self;
    bool local0Absent;
    int32_t argCount;
    uint32_t argument0Kind;
    uint8_t* block;
    bool operator==(const RunNote&) const = default;
};
std::vector<RunNote> s_runNotes;
// Run once from inside the note built-in (then cleared), at the next level.
CodeEntry* s_runInside = nullptr;

void F_RunNote(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue*) {
    const VMExecContext* ctx = g_pCurrentExec;
    const VMLocalsView locals = VM_RunningLocals(ctx);
    s_runNotes.push_back({self, locals.slotCount == 0 || VM_SlotAbsent(&locals.slots[0]), ctx->argCount,
                          ctx->argCount > 0 ? RValue_Kind(&ctx->pArgs[0]) : ~0u, ctx->pStackBase});
    if (CodeEntry* inside = s_runInside) {
        s_runInside = nullptr;
        VM_ExecScript(inside, self, other, nullptr, nullptr, 0, nullptr);
    }
    *result = RValue_MakeReal(0);
}

class RepeatedExecution : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_InstallServices();
        Function_FreeTable();
        Function_Register("run_note", F_RunNote, 0);
        VM_SetMaxLocals(2);
        s_runNotes.clear();
        for (RValue& holder : m_selves) RValue_NewStruct(&holder);
    }
    void TearDown() override {
        s_runInside = nullptr;
        Function_FreeTable();
        VM_RemoveServices();
        VM_SetMaxLocals(0);
        VMTest::TearDown();
    }

    static std::string Local0() {
        return std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" + std::to_string(VM_INSTANCE_LOCAL & 0xFFFF);
    }
    static std::string Argument0() {
        return std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
               std::to_string(VM_INSTANCE_ARGUMENT_SCOPE & 0xFFFF);
    }
    // Notes what it sees, then writes local 0 and argument 0 (which the next
    // execution must not see) and returns `value`.
    static std::string Program(int value) {
        const std::string v = std::to_string(value);
        return "call.i 0 0\npopnull.v\npush.d " + v + "\nconv.d.v\npop.v.v 0 " + Local0() +
               "\npush.d 9\nconv.d.v\npop.v.v 0 " + Argument0() + "\npush.v " + Local0() + "\nret.v";
    }
    // Gives the entry the bytecode of `text` in place of its own.
    static void Replace(CodeEntry* entry, const std::string& text) {
        const AsmProgram program = Asm_Assemble(text);
        const size_t bytes = program.words.size() * 4;
        auto* copy = static_cast<uint32_t*>(MEM_ALLOC_RAW(bytes));
        memcpy(copy, program.words.data(), bytes);
        CodeEntry_SetBytecode(entry, entry->name, copy, static_cast<int32_t>(bytes), 0, 0, entry->argumentCount, 0,
                              true);
    }
    static double Exec(CodeEntry* code, ScriptObject* self) {
        RValue r = g_undefinedRV;
        VM_ExecScript(code, self, self, &r, nullptr, 0, nullptr);
        const double real = RValue_Kind(&r) == RVK_NUMBER ? r.real : -1;
        RValue_Free(&r);
        return real;
    }
    ScriptObject* Self(int k) { return m_selves[k].obj; }

    RValue m_selves[3] = {g_undefinedRV, g_undefinedRV, g_undefinedRV};
};

// The same executions with and without a hold, in either loop: each sees
// its own self, its local absent and its declared argument undefined,
// though the one before wrote both.
TEST_F(RepeatedExecution, EachExecutionSeesWhatOneWithoutAHoldSees) {
    auto code = Asm_MakeCode(Program(5), {.argCount = 1});
    for (bool debugging : {false, true}) {
        SCOPED_TRACE(debugging ? "debugging loop" : "threaded loop");
        g_VMDebuggerAttached = debugging;
        std::vector<RunNote> without;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(Exec(code.get(), Self(k)), 5);
        without.swap(s_runNotes);
        {
            VMStackHold hold;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(Exec(code.get(), Self(k)), 5);
        }
        ASSERT_EQ(s_runNotes.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(s_runNotes[k].self, Self(k)) << k;
            EXPECT_TRUE(s_runNotes[k].local0Absent) << k;
            EXPECT_EQ(s_runNotes[k].argCount, 1) << k;
            EXPECT_EQ(s_runNotes[k].argument0Kind, RVK_UNDEFINED) << k;
            EXPECT_EQ(s_runNotes[k].block, s_runNotes[0].block) << "one held block";
            without[k].block = s_runNotes[k].block;
            EXPECT_EQ(s_runNotes[k], without[k]) << k;
        }
        s_runNotes.clear();
    }
    g_VMDebuggerAttached = false;
    EXPECT_EQ(VMStack_UsedCount(), 0);
}

// What a hold keeps is the set-up of one entry's code as it stands: another
// entry between, new bytecode for the entry, the locals count changed, an
// error, and a nested execution of the same entry (its own block and
// set-up) all leave the next execution running the right code on a clean
// frame.
TEST_F(RepeatedExecution, TheKeptSetUpFollowsTheEntrysCode) {
    auto a = Asm_MakeCode(Program(1), {.name = "a", .argCount = 1});
    auto b = Asm_MakeCode(Program(3), {.name = "b", .argCount = 1});
    auto fails = Asm_MakeCode("call.i 0 0\npopnull.v\npushi 1\npushi 0\ndiv.i.i\nret.e", {.name = "fails"});
    VMStackHold hold;
    EXPECT_EQ(Exec(a.get(), Self(0)), 1);
    EXPECT_EQ(Exec(b.get(), Self(1)), 3);
    EXPECT_EQ(Exec(a.get(), Self(2)), 1);
    Replace(a.get(), Program(2));
    EXPECT_EQ(Exec(a.get(), Self(0)), 2) << "new bytecode runs";
    EXPECT_EQ(Exec(a.get(), Self(0)), 2);
    VM_SetMaxLocals(4);
    EXPECT_EQ(Exec(a.get(), Self(1)), 2);
    EXPECT_EQ(ThrownMessage([&] { Exec(fails.get(), Self(1)); }), "DoDiv :: Divide by zero");
    EXPECT_EQ(Exec(a.get(), Self(2)), 2) << "after an error";
    s_runInside = a.get();
    EXPECT_EQ(Exec(a.get(), Self(0)), 2) << "with the same entry run inside";
    EXPECT_EQ(Exec(a.get(), Self(1)), 2);
    EXPECT_EQ(g_ExecDepth, 0);

    ASSERT_EQ(s_runNotes.size(), 11u);
    uint8_t* held = s_runNotes[0].block;
    for (size_t k = 0; k < s_runNotes.size(); ++k) {
        const RunNote& note = s_runNotes[k];
        EXPECT_TRUE(note.local0Absent) << k;
        const bool isFails = k == 6;
        EXPECT_EQ(note.argCount, isFails ? 0 : 1) << k;
        if (!isFails) {
            EXPECT_EQ(note.argument0Kind, RVK_UNDEFINED) << k;
        }
        // The nested execution (note 9) takes a block of its own.
        if (k == 9) {
            EXPECT_NE(note.block, held);
        } else {
            EXPECT_EQ(note.block, held) << k;
        }
    }
    EXPECT_EQ(VMStack_UsedCount(), 1);
}

}  // namespace
