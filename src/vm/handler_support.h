// What the instruction handlers share: typed access to value-stack entries,
// the integer conversions of the instruction set, string records and the
// error paths.
//
// Value-stack entries are 4, 8 or 16 bytes wide, so an entry is only
// 4-byte aligned; every access goes through memcpy.
#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_string.h"
#include "vm/bytecode.h"
#include "vm/interpreter.h"
#include "vm/vm_handlers.h"

template <typename T>
inline T VM_Load(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void VM_Store(uint8_t* p, const T& v) {
    memcpy(p, &v, sizeof v);
}

// An input of the number forms of the arithmetic and comparison handlers:
// a variable (its real, when it holds a number or a bool), a real, or an
// int32 as `pushi` leaves it. The read is false for a variable of any other
// kind, which the general handler takes.
template <uint32_t t>
using VMNumberInput = std::conditional_t<t == VMT_INT32, int32_t, double>;
template <uint32_t t>
constexpr int32_t kVMNumberInputWidth = t == VMT_VAR ? 16 : t == VMT_INT32 ? 4 : 8;
// A kind read as a number: a number, or a bool (its number). The number is
// tested alone first; the bool's test is kept apart from it (the empty asm),
// so that the two are never joined into one test of either order. Joined,
// the order was chosen for the whole of the threaded loop's function and
// changed in every body when a body elsewhere changed.
inline bool VM_NumberKind(uint32_t k) {
    if (__builtin_expect(k == RVK_NUMBER, 1)) return true;
    asm("" : "+r"(k));
    return k == RVK_BOOL;
}
template <uint32_t t>
inline bool VM_ReadNumberInput(const uint8_t* p, VMNumberInput<t>* out) {
    if constexpr (t == VMT_VAR) {
        RValue v = VM_Load<RValue>(p);
        *out = v.real;
        return VM_NumberKind(RValue_Kind(&v));
    } else {
        *out = VM_Load<VMNumberInput<t>>(p);
        return true;
    }
}

// A string stack slot seen as a value, sharing the slot's reference.
inline RValue VM_StringSlotValue(const uint8_t* p) {
    RValue v;
    v.str = VM_Load<SharedString*>(p);
    v.flags = 0;
    v.kind = RVK_STRING;
    return v;
}

inline void VM_StoreValue(uint8_t* p, uint32_t kind, int64_t bits) {
    RValue v;
    v.i64 = bits;
    v.flags = 0;
    v.kind = kind;
    VM_Store(p, v);
}
inline int64_t VM_RealBits(double d) {
    int64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}
inline double VM_BitsReal(int64_t b) {
    double d;
    memcpy(&d, &b, sizeof d);
    return d;
}

// A real truncated toward zero to an integer, saturating at the limits, 0 for NaN.
inline int32_t VM_Trunc32(double d) {
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}
// The int32 that conv.v.i makes of a value it takes as it stands (a number
// or bool truncated, an int32, the low half of an int64); false for any
// other kind, which DoConv converts.
inline bool VM_IndexOfValue(const RValue* v, int32_t* index) {
    switch (RValue_Kind(v)) {
        case RVK_NUMBER:
        case RVK_BOOL: *index = VM_Trunc32(v->real); return true;
        case RVK_INT32: *index = v->i32; return true;
        case RVK_INT64: *index = static_cast<int32_t>(static_cast<uint32_t>(v->i64)); return true;
        default: return false;
    }
}
inline int64_t VM_Trunc64(double d) {
    if (!(d == d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// Two's-complement arithmetic without undefined behaviour.
inline int32_t VM_Add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t VM_Sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t VM_Mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int64_t VM_Add64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t VM_Sub64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t VM_Mul64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// Quotient and remainder with the smallest integer divided by -1 giving
// itself and remainder 0; the caller has ruled out a zero divisor.
template <typename T>
inline T VM_IntDiv(T a, T b) {
    return b == -1 ? static_cast<T>(-static_cast<std::make_unsigned_t<T>>(a)) : a / b;
}
template <typename T>
inline T VM_IntRem(T a, T b) {
    return b == -1 ? 0 : a % b;
}

// The entry a branch instruction at entry `branch` of the running code
// goes to (the target's word is the branch's own plus its offset).
inline const VMResolved* VM_BranchTarget(const VMExecContext* ctx, const VMResolved* branch) {
    ptrdiff_t target = static_cast<ptrdiff_t>(VM_EntryPc(branch, ctx->pHandlers) >> 2) + VMInsn_BranchOffset(branch->word);
    return ctx->pHandlers + ctx->pOffsetMap[target];
}
// Continues at the target of the branch instruction of entry `branch`.
inline void VM_TakeBranch(VMExecContext* ctx, const VMResolved* branch) { ctx->pNext = VM_BranchTarget(ctx, branch); }

// The entry a jump (`b`, `bt`, `bf`) goes to: preparation gives a jump's
// entry the distance to its target (VMResolved::operand).
inline const VMResolved* VM_JumpTarget(const VMResolved* jump) {
    return reinterpret_cast<const VMResolved*>(reinterpret_cast<const char*>(jump) +
                                               static_cast<int32_t>(jump->operand));
}
// Whether a word is a jump whose entry holds its distance.
inline bool VM_IsJumpWord(uint32_t w) {
    uint32_t slot = VMInsn_Slot(w);
    return !VMInsn_IsExtended(w) && (slot == VMS_B || slot == VMS_BT || slot == VMS_BF);
}
inline void VM_TakeJump(VMExecContext* ctx, const VMResolved* jump) { ctx->pNext = VM_JumpTarget(jump); }

// ---- the next entry: in the context, or in the threaded loop's register ------------------
//
// A handler finds the entry to run next in its context (ctx->pNext, the
// running entry just before it). The bodies the threaded loop runs in
// place are written once for both ways they run, over `P ctx`: the context
// itself (P = VMExecContext*, the handler), or a VMLoopRun*, which holds
// the next entry for the loop (in a register) and leaves the context's
// copy as it was. A body reads and moves the next entry through
// the functions below, never through ctx->pNext, and passes the context to
// anything else through one of:
// - VM_Ctx: code that neither reads the next entry, nor raises, nor
//   allocates (the collector walks the stack by the running entry);
// - VM_Sync: code that may read the entry or allocate but neither raises
//   nor moves the entry;
// - VM_Call, or VM_Sync before and VM_AfterCall after: anything else (a
//   general handler, an error).
// A VMLoopRun* converts to no context pointer, so a call that is none of
// these does not compile.

// The entry the loop goes to after a call left the unwinding flag set: its
// label leaves the loop (set by the loop when it publishes its labels).
inline VMResolved g_VMUnwoundEntry{};

// The loop's view, passed by pointer: a local of the loop that the
// compiler keeps in registers once the body is inlined.
struct VMLoopRun {
    VMExecContext* ctx;
    const VMResolved* next;
    const VMResolved* running;  // the entry the loop runs (its word is read where it is needed)
};

inline VMExecContext* VM_Ctx(VMExecContext* ctx) { return ctx; }
inline VMExecContext* VM_Ctx(const VMLoopRun* run) { return run->ctx; }

inline const VMResolved* VM_Next(const VMExecContext* ctx) { return ctx->pNext; }
inline const VMResolved* VM_Next(const VMLoopRun* run) { return run->next; }
inline void VM_SetNext(VMExecContext* ctx, const VMResolved* e) { ctx->pNext = e; }
inline void VM_SetNext(VMLoopRun* run, const VMResolved* e) { run->next = e; }
// The entry being run: the loops advance the next entry before they run it.
template <class P>
inline const VMResolved* VM_Running(P ctx) {
    return VM_Next(ctx) - 1;
}
inline void VM_TakeJump(VMLoopRun* run, const VMResolved* jump) { run->next = VM_JumpTarget(jump); }

inline VMExecContext* VM_Sync(VMExecContext* ctx) { return ctx; }
inline VMExecContext* VM_Sync(const VMLoopRun* run) {
    run->ctx->pNext = run->next;
    return run->ctx;
}
// After a call that may have moved the entry or raised (the context synced
// before it): the loop takes the context's next entry, or leaves when an
// exception is unwinding.
inline void VM_AfterCall(VMExecContext*) {}
inline void VM_AfterCall(VMLoopRun* run) {
    run->next = __builtin_expect(g_ExceptionUnwinding != 0, 0) ? &g_VMUnwoundEntry : run->ctx->pNext;
}
// A handler called from a body with the running entry's word and operands.
// The loop reads both from the entry here, on the way out of line: a body
// whose own path needs neither (a local's, which reads its decoded id) then
// loads neither.
inline uint8_t* VM_Call(VMExecContext* ctx, VMHandler h, uint32_t word, uint8_t* sp, const uint32_t* operands) {
    return h(word, sp, operands, ctx);
}
inline uint8_t* VM_Call(VMLoopRun* run, VMHandler h, [[maybe_unused]] uint32_t word, uint8_t* sp,
                        [[maybe_unused]] const uint32_t* operands) {
    assert(word == run->running->word && operands == run->running->operands);
    // Kept on this path: the compiler would load them once above every
    // call of a body, on its own path too.
    const VMResolved* running = run->running;
    asm volatile("" : "+r"(running));
    sp = h(running->word, sp, running->operands, VM_Sync(run));
    VM_AfterCall(run);
    return sp;
}

// A body that runs both ways: with P the context (the handler) or a VMLoopRun*.
#define VM_INLINE_BODY(name)                                                                               \
    template <class P = VMExecContext*>                                                                    \
    [[gnu::always_inline]] inline uint8_t* name(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx)

// ---- string records -----------------------------------------------------------------

// A new record with one reference holding a copy of the text (null counts as empty).
SharedString* VM_NewString(const char* text);
inline void VM_ReleaseString(SharedString* s) {
    if (s) SharedString_Release(s);
}
inline const char* VM_StringText(const SharedString* s) {
    const char* t = SharedString_Text(s);
    return t ? t : "";
}

// Releases a 16-byte value held on the stack.
inline void VM_FreeStackValue(uint8_t* p) {
    RValue v = VM_Load<RValue>(p);
    if (RValue_HoldsRef(&v)) RValue_Free(&v);
}

