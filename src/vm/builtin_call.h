// The call of a built-in function by number (DoCallBuiltin): written once as
// an inline body that is both the handler and the threaded loop's body.
//
// The common case runs in place: the arguments are the stack itself (every
// argument the function reads was passed and the stack is 8-aligned), the
// profiler is off. Around the function the running record is made current and
// a null holder is pushed on the collector's context stack; both are given
// back by restoring what they were, and this context is made current again.
// Then either an exception is unwinding (the stack is left to the loop), or the
// arguments are released and the result takes the place of the deepest.
// Everything else (a number that names no function, missing or unaligned
// arguments, the profiler) goes to VM_CallBuiltinGeneral.
#pragma once

#include <cstdint>

#include "core/profiler.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/language_services.h"
#include "vm/handler_support.h"
#include "vm/interpreter.h"
#include "vm/vm_handlers.h"

// The running built-in and the collector's null holder for the life of a
// native call; the destructor also runs when an error is thrown through it.
class VMNativeCallScope {
public:
    VMNativeCallScope(const BuiltinFunction* record, VMExecContext* ctx)
        : m_saved(g_CurrentBuiltin), m_ctx(ctx), m_depth(g_GCContexts.count) {
        g_CurrentBuiltin = record;
        if (__builtin_expect(m_depth == g_GCContexts.capacity, 0)) GC_GrowContexts();
        g_GCContexts.items[m_depth] = nullptr;
        g_GCContexts.count = m_depth + 1;
    }
    // Holder contexts are scoped, so the depth before the push is the one to
    // go back to, however the call ended.
    ~VMNativeCallScope() {
        g_GCContexts.count = m_depth;
        g_CurrentBuiltin = m_saved;
        g_pCurrentExec = m_ctx;
    }
    VMNativeCallScope(const VMNativeCallScope&) = delete;
    VMNativeCallScope& operator=(const VMNativeCallScope&) = delete;

private:
    const BuiltinFunction* m_saved;
    VMExecContext* m_ctx;
    int32_t m_depth;
};

// Releases the argc values at args and stores the result where the deepest
// of them was; gives that position, the new top.
[[gnu::always_inline]] inline uint8_t* VM_ReplaceArguments(uint8_t* args, int32_t argc, const RValue& result) {
    for (int32_t k = 0; k < argc; ++k) VM_FreeStackValue(args + 16 * k);
    uint8_t* top = args + 16 * static_cast<ptrdiff_t>(argc) - 16;
    VM_Store(top, result);
    return top;
}

VM_INLINE_BODY(VM_CallBuiltinBody) {
    const auto argc = static_cast<int32_t>(word & 0xFFFF);
    const BuiltinFunction* f = Function_Get(static_cast<int32_t>(operands[0]));
    if (__builtin_expect(!f || !f->function || f->argCount > argc || (reinterpret_cast<uintptr_t>(sp) & 7) != 0 ||
                             g_ProfilerActive,
                         0))
        return VM_Call(ctx, VM_CallBuiltinGeneral, word, sp, operands);
    VMExecContext* c = VM_Sync(ctx);
    RValue result = g_undefinedRV;
    {
        VMNativeCallScope scope(f, c);
        f->function(&result, c->pSelf, c->pOther, argc, reinterpret_cast<RValue*>(sp));
    }
    VM_AfterCall(ctx);
    if (__builtin_expect(g_ExceptionUnwinding != 0, 0)) {
        RValue_Free(&result);
        return sp;
    }
    return VM_ReplaceArguments(sp, argc, result);
}
