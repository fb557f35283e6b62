// Script calls inside one execution: frames on the value stack, returns,
// running off the end, exits, growth of the stack on the way down, and the
// call-depth limit.
//
// The call instruction itself comes with the calls of built-ins and
// function values; here a test handler makes the call in place of an
// instruction with the same stack effect (neg.v: one value in, one out).
#include "vm/bytecode_verifier.h"
#include "vm/threaded_loop.h"
#include "vm/vm_stack.h"
#include "vm_fixture.h"

namespace {

CodeEntry* s_framesCallee = nullptr;

uint8_t* CallOneArgument(uint32_t, uint8_t* sp, const uint32_t*, VMExecContext* ctx) {
    uint8_t* top = VM_EnterCall(ctx, sp, s_framesCallee, 1, nullptr, ctx->pSelf);
    return top ? top : sp;
}

class Frames : public VMTest {
protected:
    // Makes every neg.v of the code call s_framesCallee with the value on top.
    static void CallsInPlaceOfNeg(CodeEntry* code) {
        ASSERT_TRUE(code->buffer->Prepare()) << code->buffer->Error();
        VMPrepared* p = code->buffer->m_pPrepared;
        for (int32_t i = 0; i < p->count; ++i)
            if (p->handlers[i].word == 0x11050000u) p->handlers[i].handler = CallOneArgument;
        VM_ThreadEntries(p->handlers, p->count);
    }
};

TEST_F(Frames, ACallReturnsItsValueInPlaceOfItsArgument) {
    auto callee = Asm_MakeCode(R"(
        push.s "below the result"
        push.s "result"
        conv.s.v
        ret.v)", {"scr_callee", nullptr, 3});
    auto main = Asm_MakeCode(R"(
        push.s "kept"
        push.s "argument"
        conv.s.v
        neg.v
        dup.i swap 4 2      ; the result and the kept string change places
        conv.s.v
        add.v.v             ; result + kept
        ret.v)");
    s_framesCallee = callee.get();
    CallsInPlaceOfNeg(main.get());
    RValue r = g_undefinedRV;
    VM_ExecScript(main.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
    ASSERT_EQ(RValue_Kind(&r), RVK_STRING);
    EXPECT_STREQ(SharedString_Text(r.str), "resultkept");
    RValue_Free(&r);
    EXPECT_EQ(g_VMCallDepthTotal, 0);
}

TEST_F(Frames, RunningOffTheEndGivesZeroAndExitGivesUndefined) {
    auto runsOff = Asm_MakeCode("push.s \"left behind\"");
    auto exits = Asm_MakeCode("push.s \"left behind\"\n exit");
    auto main = Asm_MakeCode("pushi 5\n conv.i.v\n neg.v\n ret.v");
    CallsInPlaceOfNeg(main.get());
    s_framesCallee = runsOff.get();
    RValue r = g_undefinedRV;
    VM_ExecScript(main.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
    EXPECT_EQ(RValue_Kind(&r), RVK_NUMBER);
    EXPECT_EQ(r.real, 0.0);
    s_framesCallee = exits.get();
    VM_ExecScript(main.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
    EXPECT_EQ(RValue_Kind(&r), RVK_UNDEFINED);
}

TEST_F(Frames, DeepRecursionGrowsTheStackThenStopsAtTheLimit) {
    // Every call holds a string and calls itself again: the stack moves into
    // larger blocks on the way down, until the call-depth limit raises an
    // error that leaves every frame and releases every value.
    auto recurse = Asm_MakeCode(R"(
        push.s "frame"
        conv.s.v
        neg.v
        ret.v)", {"scr_recurse"});
    s_framesCallee = recurse.get();
    CallsInPlaceOfNeg(recurse.get());
    std::string msg = ThrownMessage([&] { VM_ExecScript(recurse.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr); });
    EXPECT_NE(msg.find("Script call stack overflow: scr_recurse calls more than 16384 deep"), std::string::npos) << msg;
    EXPECT_EQ(g_VMCallDepthTotal, 0);
    EXPECT_EQ(g_pCurrentExec, nullptr);
    EXPECT_EQ(VMStack_UsedCount(), 0);
}

TEST_F(Frames, AStackHoldLetsGoOfTheBlockAnExecutionOutgrew) {
    // The deep recursion grows the stack out of the held block, which goes
    // back to the VMStack at once; the next execution takes a new one.
    auto recurse = Asm_MakeCode("push.s \"frame\"\n conv.s.v\n neg.v\n ret.v", {"scr_recurse"});
    s_framesCallee = recurse.get();
    CallsInPlaceOfNeg(recurse.get());
    auto after = Asm_MakeCode("push.s \"after\"\n conv.s.v\n ret.v");
    auto runAfter = [&] {
        RValue r = g_undefinedRV;
        VM_ExecScript(after.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
        EXPECT_EQ(RValue_Kind(&r), RVK_STRING);
        RValue_Free(&r);
    };
    {
        VMStackHold hold;
        runAfter();
        EXPECT_EQ(VMStack_UsedCount(), 1);
        ThrownMessage([&] { VM_ExecScript(recurse.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr); });
        EXPECT_EQ(VMStack_UsedCount(), 0) << "the outgrown block is not held";
        runAfter();
        EXPECT_EQ(VMStack_UsedCount(), 1);
    }
    EXPECT_EQ(VMStack_UsedCount(), 0);
}

TEST_F(Frames, AnErrorDeepInsideLeavesEveryFrame) {
    auto failing = Asm_MakeCode(R"(
        push.s "callee's own"
        pushi 1
        pushi 0
        mod.i.i
        ret.e)", {"scr_failing"});
    auto main = Asm_MakeCode(R"(
        push.s "caller's own"
        push.s "argument"
        conv.s.v
        neg.v
        ret.v)");
    s_framesCallee = failing.get();
    CallsInPlaceOfNeg(main.get());
    EXPECT_EQ(ThrownMessage([&] { VM_ExecScript(main.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr); }),
              "DoMod :: Divide by zero");
    EXPECT_EQ(g_VMCallDepthTotal, 0);

    // While errors are only noted, the same error ends both codes quietly.
    g_ErrorNoteOnly = true;
    RValue r = RValue_MakeReal(1);
    EXPECT_TRUE(VM_ExecScript(main.get(), nullptr, nullptr, &r, nullptr, 0, nullptr));
    g_ErrorNoteOnly = false;
    EXPECT_EQ(r.real, 1.0);
    EXPECT_EQ(g_VMCallDepthTotal, 0);
}

TEST_F(Frames, ArgumentsArePaddedToTheDeclaredCount) {
    // The callee declares 3 arguments and is given 1: the two missing ones
    // are padded in (and released with the call), and the counts come back.
    auto callee = Asm_MakeCode("exit", {"scr_three", nullptr, 3});
    auto main = Asm_MakeCode("pushi 1\n conv.i.v\n neg.v\n ret.v");
    s_framesCallee = callee.get();
    CallsInPlaceOfNeg(main.get());
    RValue r = g_undefinedRV;
    VM_ExecScript(main.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
    EXPECT_EQ(RValue_Kind(&r), RVK_UNDEFINED);
    EXPECT_EQ(g_ArgCount, 0);  // restored after the call and the execution
}

}  // namespace
