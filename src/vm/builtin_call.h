// A built-in's call by number, as the call instruction's handler
// (DoCallBuiltin, handlers_call.cpp) and the threaded loop's body for it
// both run it: the common case of a call that runs light (BUILTIN_LIGHT, or
// BUILTIN_LIGHT_NUMBERS over numbers) is compiled into the loop; every other
// call goes to the handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/profiler.h"
#include "value/builtin_registry.h"
#include "vm/handler_support.h"
#include "vm/vm_handlers.h"

// Releases the arguments from `first` on that hold a reference.
[[gnu::noinline]] void VM_ReleaseArgumentsFrom(uint8_t* first, int32_t count);

// Releases the argument values of a call and puts the result where the
// deepest of them was; returns that position, the new top. Compiled into
// each caller: a built-in call's own path ends with it.
// Each argument's kind is read first: a value is copied out only to be
// released. kOutOfLine (the built-in calls): the release is out of line
// from the first argument that holds a reference, so the look at the others
// keeps nothing across a call and the caller saves fewer registers. Where
// the handler is one way among others (function values), the inline loop
// leaves their registers as they were.
// kRelease false: the caller knows that no argument holds a reference.
template <bool kOutOfLine = false, bool kRelease = true>
[[gnu::always_inline]] inline uint8_t* VM_ReplaceArguments(uint8_t* args, int32_t argc, const RValue& result) {
    for (int32_t k = 0; kRelease && k < argc; ++k) {
        if (!RValue_KindHoldsRef(VM_Load<uint32_t>(args + 16 * k + offsetof(RValue, kind)) & RVK_MASK)) continue;
        if (kOutOfLine) {
            VM_ReleaseArgumentsFrom(args + 16 * k, argc - k);
            break;
        }
        RValue v = VM_Load<RValue>(args + 16 * k);
        RValue_Free(&v);
    }
    uint8_t* top = args + 16 * static_cast<ptrdiff_t>(argc) - 16;
    VM_Store(top, result);
    return top;
}

// What a native call leaves: while an exception unwinds, the stack is left
// to the loop (`unchanged`); otherwise the arguments are released and the
// result takes their place.
template <bool kOutOfLine = false, bool kRelease = true>
[[gnu::always_inline]] inline uint8_t* VM_FinishNative(uint8_t* args, int32_t argc, RValue& result,
                                                      uint8_t* unchanged) {
    if (__builtin_expect(g_VMUnwinding != 0, 0)) {
        RValue_Free(&result);
        return unchanged;
    }
    return VM_ReplaceArguments<kOutOfLine, kRelease>(args, argc, result);
}

// A native call's common case: every argument the function reads (`reads`)
// was passed, the arguments lie 8-aligned on the stack and the profiler is
// not measuring. Anything else goes the general way.
[[gnu::always_inline]] inline bool VM_NativeCommonCase(const uint8_t* args, int32_t argc, int32_t reads) {
    return reads <= argc && (reinterpret_cast<uintptr_t>(args) & 7) == 0 && !g_ProfilerActive;
}

// Whether the argc values at args are all numbers.
[[gnu::always_inline]] inline bool VM_AllNumbers(const uint8_t* args, int32_t argc) {
    uint32_t kinds = 0;
    for (int32_t k = 0; k < argc; ++k) kinds |= VM_Load<uint32_t>(args + 16 * k + offsetof(RValue, kind));
    static_assert(RVK_NUMBER == 0);
    return (kinds & RVK_MASK) == 0;
}

// Around the call of a built-in that runs light: the running record
// set and restored, and the context made current again after (also when an
// error is thrown through it). It makes no collector object and runs no
// script code, so it gets no holder context of its own.
class VM_LightCallScope {
public:
    VM_LightCallScope(const BuiltinFunction* record, VMExecContext* ctx) : m_saved(g_CurrentBuiltin), m_ctx(ctx) {
        g_CurrentBuiltin = record;
    }
    ~VM_LightCallScope() {
        g_CurrentBuiltin = m_saved;
        g_pCurrentExec = m_ctx;  // a raised error may have run script code
    }
    VM_LightCallScope(const VM_LightCallScope&) = delete;
    VM_LightCallScope& operator=(const VM_LightCallScope&) = delete;

private:
    const BuiltinFunction* m_saved;
    VMExecContext* m_ctx;
};

// Runs a light native function in the common case over the argc values at
// args and puts its result in their place (see VM_FinishNative).
template <bool kRelease>
[[gnu::always_inline]] inline uint8_t* VM_RunLightNative(VMExecContext* ctx, uint8_t* args, int32_t argc,
                                                         const BuiltinFunction* f) {
    RValue result = g_undefinedRV;
    {
        VM_LightCallScope scope(f, ctx);
        f->function(&result, ctx->pSelf, ctx->pOther, argc, reinterpret_cast<RValue*>(args));
    }
    return VM_FinishNative<true, kRelease>(args, argc, result, args);
}

// The call of built-in f over the argc values at sp when it runs light:
// f is marked BUILTIN_LIGHT, or BUILTIN_LIGHT_NUMBERS and every argument is
// a number (nothing to release after), and the call is the common case.
// Gives the new top, or null when the call takes the full way. P: the
// handler's context or the loop's run (the context's next entry synced
// before the call, so that an error names the call's line, and taken back
// after).
template <class P>
[[gnu::always_inline]] inline uint8_t* VM_CallBuiltinLight(P run, const BuiltinFunction* f, uint8_t* sp, int32_t argc) {
    const uint32_t flags = f->flags;
    if (flags == 0 || !f->function || !VM_NativeCommonCase(sp, argc, f->argCount)) return nullptr;
    if (flags & BUILTIN_LIGHT) {
        sp = VM_RunLightNative<true>(VM_Sync(run), sp, argc, f);
    } else if ((flags & BUILTIN_LIGHT_NUMBERS) && VM_AllNumbers(sp, argc)) {
        sp = VM_RunLightNative<false>(VM_Sync(run), sp, argc, f);
    } else {
        return nullptr;
    }
    VM_AfterCall(run);
    return sp;
}

// The loop's body: a call that runs light runs here; everything else runs
// the handler.
inline uint8_t* VM_CallBuiltinBody(uint32_t word, uint8_t* sp, const uint32_t* operands, VMLoopRun* run) {
    const uint32_t number = operands[0];
    if (number < static_cast<uint32_t>(g_BuiltinCount))
        if (uint8_t* top = VM_CallBuiltinLight(run, &g_BuiltinTable[number], sp, static_cast<int32_t>(word & 0xFFFF)))
            return top;
    return VM_Call(run, DoCallBuiltin, word, sp, operands);
}
