// Breakpoints: the table the debugger fills, the break words written over
// instructions while it runs the game, and the break instruction that they
// make the debugging loop run; and the step request that the debugging loop
// (ExecLoopDebug, used while g_VMDebuggerAttached is set) checks before each
// instruction of code that has source text.
#pragma once

#include <cstdint>

#include "vm/vm_buffer.h"

constexpr int32_t VM_BREAKPOINT_SLOTS = 256;

struct VMBreakpoint {
    uint32_t savedWord;
    uint32_t* address;       // null marks a free slot
    uint32_t conditionLength;
    const uint32_t* condition;  // null when unconditional
};

// What stops at a breakpoint: the debugger's wait until it resumes (null
// when no debugger is connected), and its evaluation of a condition (a
// result above 0.5 stops; null evaluates conditions on the interpreter).
struct BreakpointServices {
    void (*waitInDebugger)(VMExecContext* ctx);
    bool (*evaluateCondition)(const uint32_t* code, uint32_t length, VMExecContext* ctx, double* result);
};
void VM_SetBreakpointServices(const BreakpointServices& services);

// Both tables free (saved words 0).
void VM_InitBreakpoints();
void VM_ResetBreakpoints();
// Takes the first free slot for an address that no slot holds, saving the
// word there; false when the table is full.
bool VM_AddBreakpoint(uint32_t* address, uint32_t conditionLength, const uint32_t* condition);
void VM_RemoveBreakpoint(const uint32_t* address);
// Writes the break word at every used slot's address (not while the game is
// ending), and puts the saved words back.
void VM_SetBreakpoints();
void VM_ClearBreakpoints();
const VMBreakpoint* VM_GetBreakpoint(int32_t slot);

// The break instruction (sub-operation 0): decides whether to stop, lets
// the debugger hold the game, runs the instruction the break word stands in
// for exactly once, and writes the break words back.
uint8_t* VM_Breakpoint(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx);
// How many times a breakpoint stopped the game.
extern int64_t g_VMBreakpointStops;

// Set while a restart that the debugger asked for is pending: the break
// words stay off (VM_SetBreakpoints does nothing) until the room switch that
// restarts the game re-arms them.
extern bool g_VMBreakpointsHeld;

// The instruction word of loaded code at a debugger-given address: the start
// of a verified instruction of a live code entry's bytecode (the entry is
// prepared for the check); null for any other address.
uint32_t* VM_FindInstructionWord(uint64_t address);

// ---- stepping ---------------------------------------------------------------------------------

// The debugger's step request. Mode -1: none; otherwise, before each
// instruction of code with source text, the same source (by address) and
// line never stop; mode 0 stops at any other line or code; mode 2 stops when
// the total call depth (g_VMCallDepthTotal: every context's call depth + 1)
// is at most `depth` and the source differs; any other mode stops when the
// total call depth is at most `depth`. A pending break stops at the next
// instruction of code with source text. A stop clears the pending break,
// sets the mode to -1 and runs the stop: the profiler pauses and the
// debugger holds the game (BreakpointServices::waitInDebugger).
struct VMStepRequest {
    int32_t mode = -1;
    int32_t line = -1;
    const char* source = nullptr;
    int32_t depth = 0;
    bool breakPending = false;
};
extern VMStepRequest g_VMStep;

// The source line of the instruction at byte offset pc of the running code
// (-1 without a line table or source text).
int32_t VM_LineAt(const VMExecContext* ctx, int32_t pc);
// True when the step request stops before the instruction at pc.
bool VM_StepWantsStop(const VMExecContext* ctx, int32_t pc);
// The stop itself: the break words off, the profiler paused, the debugger's
// wait, the break words back.
void VM_StepStop(VMExecContext* ctx);
