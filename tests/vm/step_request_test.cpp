// The debugger's step request in the debugging loop: where each step mode
// stops, by source, line and call depth, and the stop itself (the debugger's
// wait runs before the instruction).
#include <vector>

#include "core/memory_manager.h"
#include "core/profiler.h"
#include "vm/breakpoints.h"
#include "vm/debug_info.h"
#include "vm_fixture.h"

namespace {

// A line table over {offset, position} pairs, owned by the code entry.
VMBuffer* Lines(std::initializer_list<std::pair<uint32_t, uint32_t>> pairs) {
    auto* words = static_cast<uint32_t*>(MEM_ALLOC_RAW((2 * pairs.size() + 1) * 4));
    words[0] = static_cast<uint32_t>(2 * pairs.size());
    size_t at = 1;
    for (auto [offset, position] : pairs) {
        words[at++] = offset;
        words[at++] = position;
    }
    return new VMBuffer(words, static_cast<int32_t>(at * 4), 0, 0, 0, true);
}

class StepTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        g_VMStep = VMStepRequest{};
        m_depth = g_VMCallDepthTotal;
    }
    void TearDown() override {
        g_VMStep = VMStepRequest{};
        g_VMCallDepthTotal = m_depth;
        g_VMDebuggerAttached = false;
        VM_SetBreakpointServices({});
        VMTest::TearDown();
    }
    int32_t m_depth = 0;
};

// A context standing in code of a source: line 1 at offset 0, line 2 at 8.
struct Standing {
    CodeEntry code{-1, false};
    VMExecContext ctx{};
    Standing(const char* source) {
        code.lineTable = Lines({{0, 0}, {8, 2}});
        code.lineSourceText = source;
        ctx.pCode = &code;
    }
    ~Standing() {
        delete code.lineTable;
        code.lineTable = nullptr;
    }
};

TEST_F(StepTest, EachModeStopsByLineSourceAndDepth) {
    const char* mine = "a\nb\n";
    const char* other = "x\ny\n";
    Standing here(mine), elsewhere(other);
    // Stepping from line 1 of `mine` at total depth 3.
    struct Case {
        int32_t mode;
        const Standing* at;
        int32_t pc;
        int32_t depth;
        bool stops;
    } cases[] = {
        {1, &here, 4, 3, false},      // the same line of the same source never stops
        {1, &here, 8, 3, true},       // the next line
        {1, &elsewhere, 0, 4, false}, // inside a deeper call
        {1, &elsewhere, 8, 2, true},  // back in the caller
        {1, &here, 8, 4, false},      // the same script, called deeper
        {0, &elsewhere, 0, 4, true},  // step into: any other line or code
        {0, &here, 4, 3, false},
        {2, &here, 8, 3, false},      // step out: the same source goes on
        {2, &here, 8, 2, false},
        {2, &elsewhere, 0, 2, true},  // another source, not deeper
        {2, &elsewhere, 0, 4, false},
        {-1, &here, 8, 3, false},     // no request
    };
    for (const Case& c : cases) {
        g_VMStep = {c.mode, 1, mine, 3, false};
        g_VMCallDepthTotal = c.depth;
        EXPECT_EQ(VM_StepWantsStop(&c.at->ctx, c.pc), c.stops)
            << "mode " << c.mode << " pc " << c.pc << " depth " << c.depth << (c.at == &here ? " here" : " elsewhere");
    }
    // Code without source text never stops; a pending break stops anywhere else.
    Standing noSource(nullptr);
    g_VMStep = {0, 1, mine, 3, true};
    EXPECT_FALSE(VM_StepWantsStop(&noSource.ctx, 0));
    EXPECT_TRUE(VM_StepWantsStop(&here.ctx, 4));
}

std::vector<int32_t> s_stops;
void RecordStop(VMExecContext* ctx) {
    s_stops.push_back(VM_ContextCurrentPc(ctx));
    // Step on from here (step over), as a debugger's command 6 does.
    g_VMStep.mode = 1;
    g_VMStep.line = VM_LineAt(ctx, VM_ContextCurrentPc(ctx));
    g_VMStep.source = VM_ContextSource(ctx);
    g_VMStep.depth = g_VMCallDepthTotal;
}

TEST_F(StepTest, TheDebugLoopStopsBeforeTheFirstInstructionOfEachLine) {
    // Three lines of two instructions each.
    auto code = Asm_MakeCode("pushi.i 1\n popnull.i\n pushi.i 2\n popnull.i\n pushi.i 3\n popnull.i\n exit");
    const char* source = "one\ntwo\nthree\n";
    code->lineTable = Lines({{0, 0}, {8, 4}, {16, 8}});
    code->lineSourceText = source;
    s_stops.clear();
    VM_SetBreakpointServices({RecordStop, nullptr});
    g_VMDebuggerAttached = true;
    g_VMStep = {0, -1, nullptr, 0, false};  // step into, from outside any script
    g_Profiler.Init(nullptr, 0);
    VM_ExecScript(code.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    // Line 1, then each next line; the exit is on line 3 too.
    EXPECT_EQ(s_stops, (std::vector<int32_t>{0, 8, 16}));
    EXPECT_TRUE(g_Profiler.Paused());  // a step stop pauses the profiler
    g_Profiler.Shutdown();
    delete code->lineTable;
    code->lineTable = nullptr;
}

TEST_F(StepTest, OnlyVerifiedInstructionWordsOfLiveCodeTakeBreakpoints) {
    auto code = Asm_MakeCode("push.d 2.5\n popnull.d\n exit");
    const auto base = reinterpret_cast<uint64_t>(code->buffer->m_pBuffer);
    EXPECT_EQ(VM_FindInstructionWord(base), code->buffer->m_pBuffer);
    EXPECT_EQ(VM_FindInstructionWord(base + 12), code->buffer->m_pBuffer + 3);
    EXPECT_EQ(VM_FindInstructionWord(base + 16), code->buffer->m_pBuffer + 4);
    // The double's words, a byte inside a word, past the end, before the start.
    for (uint64_t bad : {base + 4, base + 8, base + 13, base + 20, base - 4, uint64_t{0}})
        EXPECT_EQ(VM_FindInstructionWord(bad), nullptr) << bad - base;
    const uint64_t gone = base;
    code.reset();
    EXPECT_EQ(VM_FindInstructionWord(gone), nullptr);
}

}  // namespace
