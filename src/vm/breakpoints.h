// Breakpoints: the table the debugger fills, the break words written over
// instructions while it runs the game, and the break instruction that they
// make the debugging loop run.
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
