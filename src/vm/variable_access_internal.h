// What the variable-access and with-block handlers share.
#pragma once

#include <cstdint>

#include "value/variable_slots.h"
#include "vm/bytecode_verifier.h"
#include "vm/interpreter.h"

// Flags bit of a ptr value that is an element reference made by a write
// chain on the value stack (never stored in a variable): only such values
// are followed as references to array variables.
constexpr uint32_t VM_ELEMENT_REF_FLAG = 0x80000000u;

inline bool VM_IsElementRef(const RValue* v) {
    return RValue_Kind(v) == RVK_PTR && (v->flags & (VM_ELEMENT_REF_FLAG | RVF_ELEMENT_AT));
}
// A value about to be stored: an element reference is never stored (only
// the value stack keeps its array alive); it is stored as undefined.
inline void VM_NoElementRef(RValue* v) {
    if (VM_IsElementRef(v)) *v = g_undefinedRV;
}

// The verified stack shape on entry to the instruction being executed.
inline int32_t VM_RunningLayout(const VMExecContext* ctx) { return ctx->pPrepared->layouts[VM_ContextIndex(ctx) - 1]; }

// Pop of a value into a local with the operand in the word: DoPopLocal.
inline bool VM_IsPopLocalWord(uint32_t word) { return (word & 0x40FFFFFFu) == 0x4055FFF9u; }

// The rotate form of Pop.
uint8_t* VM_RotateStack(uint32_t word, uint8_t* sp, VMExecContext* ctx);
