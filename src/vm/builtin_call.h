// A built-in's call by number, as the call instruction's handler
// (DoCallBuiltin, handlers_call.cpp) and the threaded loop's body for it
// both run it: the common case of a call that runs light (BUILTIN_LIGHT,
// BUILTIN_LIGHT_NUMBERS over numbers or BUILTIN_LIGHT_PLAIN over plain kinds)
// is compiled into the loop; every other call goes to the handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/profiler.h"
#include "value/builtin_registry.h"
#include "vm/handler_support.h"
#include "vm/vm_handlers.h"

// Releases the arguments from `first` on that hold a reference.
[[gnu::noinline]] void VM_ReleaseArgumentsFrom(uint8_t* first, int32_t count);

// f(kind word) of each of the argc values at args, ORed together. Up to four
// are looked at without a loop: the first two and the last two (the same
// ones when there are fewer).
template <class F>
[[gnu::always_inline]] inline auto VM_OverArgumentKinds(const uint8_t* args, int32_t argc, F f) {
    auto at = [&](const uint8_t* p) { return f(VM_Load<uint32_t>(p + offsetof(RValue, kind))); };
    const uint8_t* const end = args + 16 * static_cast<ptrdiff_t>(argc);
    const auto count = static_cast<uint32_t>(argc);
    if (count - 1 < 2) return at(args) | at(end - 16);
    if (count - 3 < 2) return at(args) | at(args + 16) | at(end - 32) | at(end - 16);
    decltype(at(args)) all = 0;
    for (const uint8_t* p = args; p < end; p += 16) all |= at(p);
    return all;
}

// Releases the argument values of a call and puts the result where the
// deepest of them was; returns that position, the new top. Compiled into
// each caller: a built-in call's own path ends with it.
// Each argument's kind is read first: a value is copied out only to be
// released. kOutOfLine (the built-in calls): the kinds are looked at
// together and, when one holds a reference, the release is out of line, so
// the look keeps nothing across a call and the caller saves fewer registers. Where
// the handler is one way among others (function values), the inline loop
// leaves their registers as they were.
// kRelease false: the caller knows that no argument holds a reference.
template <bool kOutOfLine = false, bool kRelease = true>
[[gnu::always_inline]] inline uint8_t* VM_ReplaceArguments(uint8_t* args, int32_t argc, const RValue& result) {
    if constexpr (kOutOfLine && kRelease) {
        // Looked at by the kind word's low five bits, one shift: a kind that
        // holds a reference always passes (the out-of-line release looks at
        // each value again whole).
        uint8_t* const end = args + 16 * static_cast<ptrdiff_t>(argc);
        if (VM_OverArgumentKinds(args, argc, [](uint32_t word) { return RVK_REF_HOLDING_BITS >> (word & 31); }) & 1)
            VM_ReleaseArgumentsFrom(args, argc);
        VM_Store(end - 16, result);
        return end - 16;
    }
    for (int32_t k = 0; kRelease && k < argc; ++k) {
        if (!RValue_KindHoldsRef(VM_Load<uint32_t>(args + 16 * k + offsetof(RValue, kind)) & RVK_MASK)) continue;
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

// Runs `call`, which calls a native function that writes its result into
// *result. A built-in may set its result and then raise an error; the
// error then leaves the call with the result it set, which is released here
// as VM_FinishNative releases it while an exception unwinds, so that no
// built-in leaks that way. The release is a cleanup the unwinder runs on its
// way past, not a catch: a catch that throws again starts the whole search
// for the handler a second time.
template <class Call>
[[gnu::always_inline]] inline void VM_RunOwningResult(RValue* result, Call call) {
    struct Owner {
        RValue* result;
        bool done = false;
        ~Owner() {
            if (__builtin_expect(done, 1)) return;
            RValue_Free(result);
            *result = g_undefinedRV;
        }
    } owner{result};
    call();
    owner.done = true;
}

// A native call's common case: every argument the function reads (`reads`)
// was passed, the arguments lie 8-aligned on the stack and the profiler is
// not measuring. Anything else goes the general way.
[[gnu::always_inline]] inline bool VM_NativeCommonCase(const uint8_t* args, int32_t argc, int32_t reads) {
    return reads <= argc && (reinterpret_cast<uintptr_t>(args) & 7) == 0 && !g_ProfilerActive;
}

// Whether the argc values at args are all numbers.
[[gnu::always_inline]] inline bool VM_AllNumbers(const uint8_t* args, int32_t argc) {
    static_assert(RVK_NUMBER == 0);
    return (VM_OverArgumentKinds(args, argc, [](uint32_t word) { return word; }) & RVK_MASK) == 0;
}

// The kinds that hold nothing a call would release or a container would
// need the collector for: numbers, whole numbers, booleans, undefined, null
// and handles.
constexpr uint32_t VM_PLAIN_KIND_BITS = (1u << RVK_NUMBER) | (1u << RVK_UNDEFINED) | (1u << RVK_INT32) |
                                        (1u << RVK_INT64) | (1u << RVK_NULL) | (1u << RVK_BOOL) | (1u << RVK_REF);

// Whether the argc values at args are all of the plain kinds. A kind word of
// 32 or more (a kind past the table, or marks in its upper bits) is not.
[[gnu::always_inline]] inline bool VM_AllPlain(const uint8_t* args, int32_t argc) {
    uint32_t bits = 0, words = 0;
    for (int32_t k = 0; k < argc; ++k) {
        const uint32_t word = VM_Load<uint32_t>(args + 16 * k + offsetof(RValue, kind));
        words |= word;
        bits |= 1u << (word & 31);
    }
    return words < 32 && (bits & ~VM_PLAIN_KIND_BITS) == 0;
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

// Runs light built-in f over the argc values at sp and puts its result in
// their place (see VM_FinishNative), releasing them first when kRelease. The
// context's next entry is synced before the call, so that an error names the
// call's line, and taken back after.
template <bool kRelease, class P>
[[gnu::always_inline]] inline uint8_t* VM_RunLight(P run, const BuiltinFunction* f, uint8_t* sp, int32_t argc) {
    RValue result = g_undefinedRV;
    VM_RunOwningResult(&result, [&] {
        VM_LightCallScope scope(f, VM_Sync(run));
        f->function(&result, VM_Ctx(run)->pSelf, VM_Ctx(run)->pOther, argc, reinterpret_cast<RValue*>(sp));
    });
    sp = VM_FinishNative<true, kRelease>(sp, argc, result, sp);
    VM_AfterCall(run);
    return sp;
}

// The call of built-in f over the argc values at sp when it runs light and
// the call is the common case: f is marked BUILTIN_LIGHT (its arguments are
// released after it), or BUILTIN_LIGHT_NUMBERS and every argument is a
// number, or BUILTIN_LIGHT_PLAIN and every argument is of a plain kind (for
// these two nothing is released after). Gives the new top, or null when the
// call takes the full way. P: the handler's context or the loop's run.
template <class P>
[[gnu::always_inline]] inline uint8_t* VM_CallBuiltinLight(P run, const BuiltinFunction* f, uint8_t* sp, int32_t argc) {
    // Flags are set only on a record with a function (Function_SetFlags).
    const uint32_t flags = f->flags & BUILTIN_LIGHT_FLAGS;
    if (flags == 0 || !VM_NativeCommonCase(sp, argc, f->argCount)) return nullptr;
    if (flags & BUILTIN_LIGHT) return VM_RunLight<true>(run, f, sp, argc);
    if (flags & BUILTIN_LIGHT_NUMBERS ? VM_AllNumbers(sp, argc) : VM_AllPlain(sp, argc))
        return VM_RunLight<false>(run, f, sp, argc);
    return nullptr;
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
