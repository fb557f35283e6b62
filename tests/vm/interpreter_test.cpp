// The interpreter: loops and branches, what code leaves as its result, what
// happens to the stack when code ends early or an error leaves it, stack
// blocks and their growth, and the limits on nesting.
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/console.h"
#include "value/builtin_registry.h"
#include "vm/vm_buffer.h"
#include "vm/vm_stack.h"
#include "vm_fixture.h"

namespace {

using Interpreter = VMTest;

const char* const kSumOneToTen = R"(
        pushi 0              ; sum
        pushi 1              ; i, above it
    top:
        dup.i 0
        pushi 10
        cmp.i.i gt           ; i > 10
        bt done
        dup.i 0              ; i i sum
        dup.i swap 2 1       ; sum i i
        add.i.i              ; sum+i i
        dup.i swap 1 1       ; i sum
        pushi 1
        add.i.i              ; i+1 sum
        b top
    done:
        popnull.i
        conv.i.v
        ret.v)";

TEST_F(Interpreter, LoopSumsOneToTen) {
    EXPECT_EQ(RunReal(kSumOneToTen), 55.0);
    EXPECT_EQ(g_pCurrentExec, nullptr);
    EXPECT_EQ(VMStack_UsedCount(), 0);
}

TEST_F(Interpreter, TheDebuggingLoopRunsTheSameCode) {
    g_VMDebuggerAttached = true;
    double sum = RunReal(kSumOneToTen);
    g_VMDebuggerAttached = false;
    EXPECT_EQ(sum, 55.0);
}

// Fused handlers (a push of an immediate with the instruction that uses it, a
// comparison with its branch) against the debugging loop, which runs every
// instruction on its own.
TEST_F(Interpreter, FusedInstructionsBehaveLikeTheirParts) {
    const char* programs[] = {
        "push.l 10\n pushi 7\n mod.i.l\n conv.l.v\n ret.v",
        "push.d 7.5\n push.i 2\n rem.i.d\n conv.d.v\n ret.v",
        "pushi -3\n push.e 5\n shl.i.i\n conv.i.v\n ret.v",
        "push.d 1\n push.d 1.000001\n cmp.d.d eq\n bf no\n pushi 1\n conv.i.v\n ret.v\nno:\n pushi 0\n conv.i.v\n ret.v",
        "push.l -9223372036854775807\n pushi 2\n cmp.i.l lt\n bt yes\n pushi 0\n conv.i.v\n ret.v\nyes:\n pushi 1\n conv.i.v\n ret.v",
        "push.d 2.5\n push.i 2\n cmp.i.d gt\n bf no\n pushi 1\n conv.i.v\n ret.v\nno:\n pushi 0\n conv.i.v\n ret.v",
    };
    for (const char* program : programs) {
        RValue resolved = Run(program);
        g_VMDebuggerAttached = true;
        RValue debugged = Run(program);
        g_VMDebuggerAttached = false;
        EXPECT_EQ(memcmp(&resolved, &debugged, sizeof(RValue)), 0) << program;
    }
    // The wrapped difference decides: -(2^63 - 1) - 2 wraps to a positive
    // number, so it is not "less than 2".
    EXPECT_EQ(RunReal(programs[4]), 0.0);
    const char* failing = "push.l 10\n pushi 0\n mod.i.l\n conv.l.v\n ret.v";
    EXPECT_EQ(RunError(failing), "DoMod :: Divide by zero");
    g_VMDebuggerAttached = true;
    EXPECT_EQ(RunError(failing), "DoMod :: Divide by zero");
    g_VMDebuggerAttached = false;
}

// Only a comparison fuses with the push before it and the branch after it,
// however much another instruction's unused fields look like one.
TEST_F(Interpreter, OnlyComparisonsFuse) {
    RValue result = RValue_MakeReal(-1);
    auto code = Asm_MakeCode(R"(
        push.s "released"
        pushi 10
        exit.i.i mode=6
        bt end
    end:
        ret.e)");
    VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(result.real, -1.0);  // the exit ran: no result
}

TEST_F(Interpreter, WhatCodeLeavesAsItsResult) {
    // A value returned at depth 0; what lay below it is released.
    EXPECT_EQ(RunText("push.s \"below\"\n push.s \"top\"\n conv.s.v\n ret.v"), "top");
    // ret.e returns undefined.
    RValue undef = Run("push.s \"x\"\n ret.e");
    EXPECT_EQ(RValue_Kind(&undef), RVK_UNDEFINED);
    // Running off the end with a value on top leaves it.
    EXPECT_EQ(RunReal("pushi 3\n conv.i.v"), 3.0);
    // Running off the end with a raw word on top, or exiting, leaves nothing.
    RValue untouched = RValue_MakeReal(-1);
    auto code = Asm_MakeCode("pushi 3");
    VM_ExecScript(code.get(), nullptr, nullptr, &untouched, nullptr, 0, nullptr);
    EXPECT_EQ(untouched.real, -1.0);
    auto exits = Asm_MakeCode("push.s \"a\"\n conv.s.v\n push.s \"b\"\n exit");
    VM_ExecScript(exits.get(), nullptr, nullptr, &untouched, nullptr, 0, nullptr);
    EXPECT_EQ(untouched.real, -1.0);
    // No result asked for: the value is released.
    auto text = Asm_MakeCode("push.s \"dropped\"\n conv.s.v\n ret.v");
    VM_ExecScript(text.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr);
}

TEST_F(Interpreter, AnErrorLeavesNoContextNoBlockAndNoValues) {
    std::string msg = RunError(R"(
        push.s "kept until the error"
        conv.s.v
        push.s "another"
        pushi 1
        pushi 0
        div.i.i
        ret.e)");
    EXPECT_EQ(msg, "DoDiv :: Divide by zero");
    EXPECT_EQ(g_pCurrentExec, nullptr);
    EXPECT_EQ(g_ExecDepth, 0);
    EXPECT_EQ(g_VMCallDepthTotal, 0);
    EXPECT_EQ(VMStack_UsedCount(), 0);
}

TEST_F(Interpreter, AnErrorThatOnlyGetsNotedEndsTheCode) {
    g_ErrorNoteOnly = true;
    auto code = Asm_MakeCode(R"(
        push.s "released"
        pushi 1
        pushi 0
        div.i.i
        popnull.i         ; never reached: the error ends the code
        conv.s.v
        ret.v)");
    RValue result = RValue_MakeReal(9);
    EXPECT_TRUE(VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr));
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_EQ(result.real, 9.0);
    g_ErrorNoteOnly = false;
}

TEST_F(Interpreter, ArgumentsArePaddedAndGoBackToTheCaller) {
    RValue args[2] = {Str("first"), RValue_MakeReal(2)};
    auto code = Asm_MakeCode("exit", {"with_args", nullptr, 4});
    EXPECT_TRUE(VM_ExecScript(code.get(), nullptr, nullptr, nullptr, nullptr, 2, args));
    EXPECT_STREQ(SharedString_Text(args[0].str), "first");  // the same values, copied back
    EXPECT_EQ(args[1].real, 2.0);
    EXPECT_EQ(g_pArgs, nullptr);
    EXPECT_EQ(g_ArgCount, 0);
    RValue_Free(&args[0]);
}

TEST_F(Interpreter, DuplicatedVariablesKeepTheirReferencesInBothLoops) {
    // dup.v of one and of two entries: strings (counted references) come out
    // as the general form leaves them; the debugging loop runs DoDup itself.
    const char* programs[] = {
        "push.s \"ab\"\nconv.s.v\ndup.v 0\nadd.v.v\nret.v",
        "push.s \"x\"\nconv.s.v\npush.s \"y\"\nconv.s.v\ndup.v 1\nadd.v.v\nadd.v.v\nadd.v.v\nret.v",
        "push.d 2.5\nconv.d.v\npush.s \"z\"\nconv.s.v\ndup.v 1\npopnull.v\npopnull.v\npopnull.v\nret.v",
    };
    const char* expected[] = {"abab", "xyxy", ""};
    for (size_t k = 0; k < std::size(programs); ++k) {
        for (bool debugging : {false, true}) {
            g_VMDebuggerAttached = debugging;
            RValue r = Run(programs[k]);
            g_VMDebuggerAttached = false;
            if (*expected[k]) {
                ASSERT_EQ(RValue_Kind(&r), RVK_STRING) << programs[k];
                EXPECT_STREQ(SharedString_Text(r.str), expected[k]) << programs[k];
            } else {
                EXPECT_EQ(RValue_Kind(&r), RVK_NUMBER) << programs[k];
                EXPECT_EQ(r.real, 2.5) << programs[k];
            }
            RValue_Free(&r);
        }
    }
}

TEST_F(Interpreter, ADeepStackGetsABlockBigEnough) {
    // 2048 copies of one value need 32 KB of stack: more than a block's 16 KB.
    std::string program = "push.s \"deep\"\n conv.s.v\n";
    for (int n = 1; n < 2048; n *= 2) program += "dup.v " + std::to_string(n - 1) + "\n";
    for (int i = 1; i < 2048; ++i) program += "popnull.v\n";
    program += "ret.v\n";
    EXPECT_EQ(RunText(program), "deep");
    EXPECT_EQ(VMStack_UsedCount(), 0);
}

TEST_F(Interpreter, NestingBeyondTheLimitIsAnErrorNotACrash) {
    g_ExecDepth = VM_MAX_NESTED_EXECUTIONS;
    std::string msg = RunError("exit");
    g_ExecDepth = 0;
    EXPECT_NE(msg.find("Script call stack overflow"), std::string::npos) << msg;
    g_VMCallDepthTotal = VM_MAX_CALL_DEPTH;
    EXPECT_NE(RunError("exit").find("more than 16384"), std::string::npos);
    g_VMCallDepthTotal = 0;
}

TEST_F(Interpreter, TraceNamesEveryScript) {
    struct Lines : Console {
        std::string text;
        void OutputV(const char* format, va_list args) override {
            char line[256];
            vsnprintf(line, sizeof line, format, args);
            text += line;
        }
    } lines;
    Console* saved = g_DebugConsole;
    g_DebugConsole = &lines;
    g_VMTrace = true;
    RValue r = Run("exit", {"scr_traced"});
    g_VMTrace = false;
    g_DebugConsole = saved;
    EXPECT_EQ(lines.text, "script = scr_traced\n");
    RValue_Free(&r);
}

// ---- stack blocks ---------------------------------------------------------------------------

TEST(VMStack, BlocksComeFromBucketsAndGoBack) {
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < VM_STACK_BLOCKS_PER_BUCKET + 1; ++i) blocks.push_back(VMStack_Alloc(i == 0));
    for (uint8_t* b : blocks) EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % VM_STACK_BLOCK_SIZE, 0u);
    EXPECT_EQ(blocks[0][100], 0);  // zero-filled when asked
    EXPECT_GT(blocks[0], blocks[1]);  // the highest block of a bucket is handed out first
    EXPECT_EQ(VMStack_UsedCount(), VM_STACK_BLOCKS_PER_BUCKET + 1);
    for (uint8_t* b : blocks) EXPECT_TRUE(VMStack_Free(b));
    EXPECT_EQ(VMStack_UsedCount(), 0);
    int64_t counted = 0;
    VMStack_CheckFreeList(&counted);
    EXPECT_EQ(counted, VMStack_FreeCount());
    uint8_t foreign[64];
    EXPECT_FALSE(VMStack_Free(foreign));
    EXPECT_EQ(VMStack_BlockSize(), 32768);
}

TEST(VMStack, GrowingMovesValuesFramesAndArguments) {
    VMExecContext ctx{};
    ctx.pStackBase = VMStack_Alloc(true);
    ctx.stackSize = VM_STACK_INITIAL_SIZE;
    uint8_t* end = ctx.pStackBase + ctx.stackSize;
    ctx.pArgs = reinterpret_cast<RValue*>(end - 32);
    ctx.pArgs[0] = RValue_MakeReal(7);
    ctx.pFrame = end - 160;
    g_pArgs = ctx.pArgs;
    uint8_t* sp = ctx.pStackBase + 512;  // under 1024 bytes left
    memcpy(sp, "marker", 7);
    uint8_t* moved = VM_GrowStack(sp, &ctx, 20000);
    EXPECT_GE(moved - ctx.pStackBase, 20000);
    EXPECT_EQ(memcmp(moved, "marker", 7), 0);
    EXPECT_EQ(ctx.pStackBase + ctx.stackSize - ctx.pFrame, 160);  // same distance from the end
    EXPECT_EQ(ctx.pArgs[0].real, 7.0);
    EXPECT_EQ(g_pArgs, ctx.pArgs);
    EXPECT_EQ(VM_GrowStack(moved, &ctx), moved);  // enough room: nothing moves
    g_pArgs = nullptr;
    VMStack_Release(ctx.pStackBase);
}

// ---- a stack block held between executions ------------------------------------------------

struct BlockNote {
    uint8_t* block;  // the running execution's
    int32_t used;    // blocks in use
};
std::vector<BlockNote> s_blockNotes;
CodeEntry* s_nestedCode = nullptr;

// note_block(): notes the running block, then runs s_nestedCode (once) from inside.
void F_NoteBlock(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    s_blockNotes.push_back({g_pCurrentExec->pStackBase, VMStack_UsedCount()});
    if (CodeEntry* nested = std::exchange(s_nestedCode, nullptr))
        VM_ExecScript(nested, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    *result = RValue_MakeReal(0);
}

class StackHold : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        Function_FreeTable();
        Function_Register("note_block", F_NoteBlock, 0);
        s_blockNotes.clear();
    }
    void TearDown() override {
        Function_FreeTable();
        s_nestedCode = nullptr;
        VMTest::TearDown();
    }
    static void Exec(CodeEntry* code) { VM_ExecScript(code, nullptr, nullptr, nullptr, nullptr, 0, nullptr); }
};

TEST_F(StackHold, ExecutionsAtItsLevelShareOneBlockAndThoseInsideTakeTheirOwn) {
    auto note = Asm_MakeCode("call.i 0 0\npopnull.v\nexit");
    auto fails = Asm_MakeCode("call.i 0 0\npopnull.v\npush.s \"held\"\nconv.s.v\npushi 1\npushi 0\ndiv.i.i\nret.e");
    {
        VMStackHold hold;
        Exec(note.get());
        Exec(note.get());
        EXPECT_EQ(VMStack_UsedCount(), 1) << "kept between executions";
        s_nestedCode = note.get();
        Exec(note.get());
        EXPECT_EQ(ThrownMessage([&] { Exec(fails.get()); }), "DoDiv :: Divide by zero");
        EXPECT_EQ(g_ExecDepth, 0);
        {
            VMStackHold inner;  // the innermost hold of the level is the one used
            Exec(note.get());
            EXPECT_EQ(VMStack_UsedCount(), 2);
        }
        Exec(note.get());
        EXPECT_EQ(VMStack_UsedCount(), 1);
    }
    EXPECT_EQ(VMStack_UsedCount(), 0) << "given back when the hold ends";
    ASSERT_EQ(s_blockNotes.size(), 7u);
    uint8_t* held = s_blockNotes[0].block;
    const BlockNote expected[] = {{held, 1}, {held, 1}, {held, 1}, {nullptr, 2}, {held, 1}, {nullptr, 2}, {held, 1}};
    for (size_t k = 0; k < s_blockNotes.size(); ++k) {
        EXPECT_EQ(s_blockNotes[k].used, expected[k].used) << k;
        if (expected[k].block) {
            EXPECT_EQ(s_blockNotes[k].block, held) << k;
        } else {
            EXPECT_NE(s_blockNotes[k].block, held) << k;
        }
    }
    // Without a hold every execution takes its own and gives it back.
    Exec(note.get());
    EXPECT_EQ(s_blockNotes.back().used, 1);
    EXPECT_EQ(VMStack_UsedCount(), 0);
}

}  // namespace

// Every push of one string constant shares one record; a value outlives the
// table it was pushed from.
TEST_F(Interpreter, StringConstantsShareOneRecordThatOutlivesTheTable) {
    const char* const table[] = {"shared"};
    Code_SetStringTable(table, 1);
    SharedString* a = Code_StringRecord(0);
    SharedString* b = Code_StringRecord(0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 3);  // the table's count and the two pushes
    SharedString* outside = Code_StringRecord(5);
    EXPECT_STREQ(outside->text, "");
    SharedString_Release(outside);
    Code_SetStringTable(nullptr, 0);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_STREQ(a->text, "shared");
    SharedString_Release(a);
    SharedString_Release(b);
    // Values pushed by code keep their text when the table goes.
    RValue kept = Run("push.s \"kept\"\n conv.s.v\n ret.v");
    Code_SetStringTable(nullptr, 0);
    EXPECT_STREQ(SharedString_Text(kept.str), "kept");
    RValue_Free(&kept);
}
