/*
 * Implements breakpoints by overwriting instruction words in the bytecode with VM_BREAK_WORD, and
 * decides when single-stepping should stop. The table keeps each original word, VM_SetBreakpoints
 * writes the break words and VM_ClearBreakpoints puts the originals back. When a break word is
 * executed, VM_Breakpoint restores the code, waits in the debugger if needed, runs the replaced
 * instruction and arms the table again.
 */
#include "vm/breakpoints.h"

#include <memory>

#include "core/profiler.h"
#include "value/code_table.h"
#include "value/runtime_error.h"
#include "vm/bytecode.h"
#include "vm/bytecode_verifier.h"
#include "vm/debug_info.h"
#include "vm/interpreter.h"
#include "vm/vm_handlers.h"

int64_t g_VMBreakpointStops = 0;
bool g_VMBreakpointsHeld = false;
VMStepRequest g_VMStep;

namespace {

VMBreakpoint s_breakpoints[VM_BREAKPOINT_SLOTS];
VMBreakpoint s_secondTable[VM_BREAKPOINT_SLOTS];  // cleared together with the first
BreakpointServices s_services{};

VMBreakpoint* Find(const uint32_t* address) {
    // Free slots have a null address, so a null lookup would otherwise match one of them.
    if (!address) return nullptr;
    for (VMBreakpoint& b : s_breakpoints)
        if (b.address == address) return &b;
    return nullptr;
}

// Runs a condition's bytecode as code of its own with the context's self and
// other; false when it could not run or raised an error.
bool EvaluateOnInterpreter(const uint32_t* code, uint32_t length, VMExecContext* ctx, double* result) {
    CodeEntry entry(-1, false);
    CodeEntry_SetBytecode(&entry, "breakpoint condition", code, static_cast<int32_t>(length), 0, 0, 0, 0, false);
    RValue value = g_undefinedRV;
    bool ran = false;
    try {
        ran = VM_ExecScript(&entry, ctx->pSelf, ctx->pOther, &value, nullptr, 0, nullptr);
    } catch (const QBWFLException&) {
        ran = false;
    }
    // The result is written only on success, so the caller must test the return value before using
    // it.
    if (ran) *result = RValue_ToReal(&value);
    RValue_Free(&value);
    return ran;
}

}  // namespace

void VM_SetBreakpointServices(const BreakpointServices& services) { s_services = services; }

void VM_InitBreakpoints() {
    for (VMBreakpoint& b : s_breakpoints) b = {};
    for (VMBreakpoint& b : s_secondTable) b = {};
}

void VM_ResetBreakpoints() { VM_InitBreakpoints(); }

// Only records the breakpoint; VM_SetBreakpoints arms it. The word is saved now, so the address
// must hold the real instruction at this point. Adding a known address succeeds but keeps its
// first condition, and a full table gives false.
bool VM_AddBreakpoint(uint32_t* address, uint32_t conditionLength, const uint32_t* condition) {
    if (!address) return false;
    if (Find(address)) return true;
    for (VMBreakpoint& b : s_breakpoints) {
        if (b.address) continue;
        b = {*address, address, condition ? conditionLength : 0, condition};
        return true;
    }
    return false;
}

void VM_RemoveBreakpoint(const uint32_t* address) {
    // Forgets the saved word without writing it back, so the code must have been restored with
    // VM_ClearBreakpoints beforehand.
    if (VMBreakpoint* b = Find(address)) *b = {};
}

void VM_SetBreakpoints() {
    if (g_GameEnding || g_VMBreakpointsHeld) return;
    for (const VMBreakpoint& b : s_breakpoints)
        if (b.address) *b.address = VM_BREAK_WORD;
}

// Unlike arming, restoring has no guard, so it also works while breakpoints are held or the game
// is ending.
void VM_ClearBreakpoints() {
    for (const VMBreakpoint& b : s_breakpoints)
        if (b.address) *b.address = b.savedWord;
}

const VMBreakpoint* VM_GetBreakpoint(int32_t slot) {
    return slot >= 0 && slot < VM_BREAKPOINT_SLOTS ? &s_breakpoints[slot] : nullptr;
}

uint8_t* VM_Breakpoint(uint32_t, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx) {
    const VMResolved* in = ctx->pNext - 1;  // the instruction the break word stands in for
    const VMBreakpoint* b = Find(operands - 1);
    bool stop = true;
    if (b && b->condition) {
        double value = 0;
        auto evaluate = s_services.evaluateCondition ? s_services.evaluateCondition : EvaluateOnInterpreter;
        // Only a condition that ran and gave 0.5 or less skips the stop. A result of 1 stops, and
        // so does a condition that failed.
        if (evaluate(b->condition, b->conditionLength, ctx, &value) && value <= 0.5) stop = false;
    }
    VM_ClearBreakpoints();
    if (stop) {
        ++g_VMBreakpointStops;
        g_Profiler.SetPaused(true);
        if (s_services.waitInDebugger) s_services.waitInDebugger(ctx);
    }
    // Runs the real instruction from its resolved form, which still has the original word, and
    // passes on the stack pointer its handler returns.
    sp = g_VMSlotHandlers[VMInsn_Slot(in->word)](in->word, sp, in->operands, ctx);
    VM_SetBreakpoints();
    return sp;
}

uint32_t* VM_FindInstructionWord(uint64_t address) {
    if (address == 0 || (address & 3) != 0) return nullptr;
    for (CodeEntry* e = CodeEntry_FirstLive(); e; e = e->nextLive) {
        VMBuffer* b = e->buffer;
        if (!b || !b->m_pBuffer || b->m_size <= 0) continue;
        const auto start = reinterpret_cast<uintptr_t>(b->m_pBuffer);
        // With a buffer at 0x1000, address 0x100C has offset 12, which is map entry 3 and word 3.
        // A negative map entry refuses the address.
        if (address < start || address - start >= static_cast<uint64_t>(b->m_size)) continue;
        if (!b->Prepare()) return nullptr;
        const uint64_t offset = address - start;
        if (b->m_pOffsetMap[offset / 4] < 0) return nullptr;
        // Game-data bytecode lives in the writable file image; the break
        // words are written over it.
        return const_cast<uint32_t*>(b->m_pBuffer + offset / 4);
    }
    return nullptr;
}

int32_t VM_LineAt(const VMExecContext* ctx, int32_t pc) {
    const char* source = VM_ContextSource(ctx);
    const VMBuffer* lines = VM_ContextLineTable(ctx);
    if (!source || !lines) return -1;
    return DebugInfo_GetLineNumber(DebugInfo_FindEntry(lines, static_cast<uint32_t>(pc)), source, nullptr);
}

bool VM_StepWantsStop(const VMExecContext* ctx, int32_t pc) {
    const char* source = VM_ContextSource(ctx);
    if (!source) return false;
    if (g_VMStep.breakPending) return true;
    if (g_VMStep.mode < 0) return false;
    // Sources are compared by address, not by text.
    const bool sameSource = source == g_VMStep.source;
    if (sameSource && VM_LineAt(ctx, pc) == g_VMStep.line) return false;
    // Stepping from depth 3 into a call at depth 4 stops there only in mode 0. The other modes
    // wait until the depth is 3 or less again, and mode 2 also needs a different source.
    switch (g_VMStep.mode) {
        case 0: return true;
        case 2: return g_VMCallDepthTotal <= g_VMStep.depth && !sameSource;
        default: return g_VMCallDepthTotal <= g_VMStep.depth;
    }
}

void VM_StepStop(VMExecContext* ctx) {
    // The request is cleared before the wait, so that a new step requested from the debugger
    // during it is not wiped out.
    g_VMStep.breakPending = false;
    g_VMStep.mode = -1;
    ++g_VMBreakpointStops;
    VM_ClearBreakpoints();
    g_Profiler.SetPaused(true);
    if (s_services.waitInDebugger) s_services.waitInDebugger(ctx);
    VM_SetBreakpoints();
}
