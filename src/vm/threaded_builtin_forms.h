// Built-ins whose common case a call instruction runs in place, as its own
// entry of the threaded loop: a call by number of the built-in with its
// usual argument count, chosen at preparation. The entry runs the
// built-in's common case over the arguments (on the stack as for any call),
// which either does the call's whole work or changes nothing; in the second
// case, and whenever the record no longer holds the built-in (replaced at
// run time), the stack is not 8-aligned or the profiler is on, the call
// runs its handler (DoCallBuiltin) as any other. The debugging loop runs
// the slot's handler, never the entry.
//
// The map look-ups' common case is the inline look-up of a number
// key the map's own built-ins run first (value/ds_map_view.h): the
// subsystem that owns the built-ins names them as it registers them
// (VM_SetBuiltinForm), and keeps the state the look-up reads current.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"
#include "value/ds_map_view.h"
#include "vm/builtin_call.h"
#include "vm/handler_support.h"
#include "vm/variable_cells.h"
#include "vm/vm_handlers.h"

enum VMBuiltinFormKind : int32_t { VM_FORM_DS_MAP_FIND_VALUE, VM_FORM_DS_MAP_EXISTS, VM_FORM_COUNT };

// The built-in each form stands for (of two arguments); null until named.
extern BuiltinFn g_VMBuiltinForms[VM_FORM_COUNT];

// Names the built-in function that form kind stands for.
void VM_SetBuiltinForm(VMBuiltinFormKind kind, BuiltinFn function);

// A map look-up's common case (ds_map_find_value, or ds_map_exists when
// kExists) over the map's handle and the key: on the thread the lock is
// biased to, with no other thread wanting it, a plain map handle and a
// number key found at once (DsMap_FindNumber; for the find, holding a
// number stored without marks). The result is written to *result (which may be
// the key's place) and true returned; otherwise nothing is changed and
// false returned. It raises no error and runs no script code.
template <bool kExists>
[[gnu::always_inline]] inline bool VM_MapLookUpForm(const RValue* handle, const RValue* key, RValue* result) {
    BiasedMutex& lock = g_DsLookup.lock;
    uint32_t depth = 0;
    if (!lock.TryEnterBiased(&depth)) return false;
    bool hit;
    if constexpr (kExists) {
        hit = DsMap_PlainNumberEntry(handle, key) != nullptr;
        if (hit) *result = RValue_MakeReal(1);
    } else {
        const RValue* found = DsMap_PlainFoundNumber(handle, key);
        hit = found != nullptr;
        if (hit) *result = *found;
    }
    lock.LeaveBiased(depth);
    return hit;
}

// Whether the record of built-in `number` still holds the built-in the
// form kind stands for (not replaced since preparation).
template <int32_t kKind>
[[gnu::always_inline]] inline bool VM_BuiltinFormHolds(uint32_t number) {
    return number < static_cast<uint32_t>(g_BuiltinCount) && g_BuiltinTable[number].function == g_VMBuiltinForms[kKind];
}

// The call's form: the common case when it applies, else the built-in's
// handler. The arguments are on the stack (the handle on top, the key
// under it, which the result replaces). P: the handler's context or the
// loop's run.
template <int32_t kKind, class P>
[[gnu::always_inline]] inline uint8_t* VM_BuiltinFormCall(uint32_t word, uint8_t* sp, const uint32_t* operands, P run) {
    auto* args = reinterpret_cast<RValue*>(sp);
    if (VM_BuiltinFormHolds<kKind>(operands[0]) && VM_NativeCommonCase(sp, 2, 0) &&
        VM_MapLookUpForm<kKind == VM_FORM_DS_MAP_EXISTS>(&args[0], &args[1], &args[1]))
        return sp + 16;
    return VM_Call(run, DoCallBuiltin, word, sp, operands);
}

// The same call with the two pushes before it, as one entry: the run
// starts at the push of the key (a local's or an argument's direct push,
// sourceKey), the map's push follows (sourceMap), then the call. When the
// common case applies, the result is pushed and the loop goes on after the
// call; otherwise the key's push runs alone and the run's other entries
// run as they stand (each is still an entry of its own).
template <int32_t kKind, int32_t sourceKey, int32_t sourceMap, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* VM_CellBuiltinFormRun(uint32_t word, uint8_t* sp, const uint32_t* operands,
                                                            P ctx) {
    const VMResolved* in = VM_Running(ctx);
    const RValue* key = VM_QuickCell<sourceKey>(VM_Ctx(ctx), VM_EntryRef(in));
    const RValue* map = VM_QuickCell<sourceMap>(VM_Ctx(ctx), VM_EntryRef(in + 1));
    RValue result;
    if (key && map && VM_BuiltinFormHolds<kKind>(in[2].operands[0]) && !g_ProfilerActive &&
        VM_MapLookUpForm<kKind == VM_FORM_DS_MAP_EXISTS>(map, key, &result)) {
        VM_SetNext(ctx, in + 3);
        sp -= 16;
        VM_Store(sp, result);
        return sp;
    }
    return VM_Call(ctx, VM_CellPushHandler(sourceKey), word, sp, operands);
}

// The run's handler for an entry whose next two are a push from a direct
// cell (map) and a form's call, given the key's source; null for none.
VMHandler VM_SelectBuiltinFormRun(VMHandler call, int32_t sourceKey, int32_t sourceMap);

template <int32_t kKind>
VM_HANDLER(DoCallBuiltinForm) {
    return VM_BuiltinFormCall<kKind>(word, sp, operands, ctx);
}

// The handler of a verified call whose handler is DoCallBuiltin: a form's
// when the call names a built-in that has one with its argument count,
// else `current`.
VMHandler VM_SelectBuiltinFormHandler(uint32_t word, const uint32_t* operands, VMHandler current);

// The threaded loop's bodies of the forms and of their runs over two locals
// (VM_BODY, threaded_loop.cpp); a run that reads an argument is called as
// its handler (bodies of their own cost the loop's other bodies registers).
#define VM_BUILTIN_FORM_RUN_BODIES(kind, name)                                                             \
    VM_BODY(name##_form, DoCallBuiltinForm<kind>, VM_BuiltinFormCall<kind>)                               \
    VM_BODY(name##_run_ll, (VM_CellBuiltinFormRun<kind, VM_CELL_LOCAL, VM_CELL_LOCAL>),                    \
            (VM_CellBuiltinFormRun<kind, VM_CELL_LOCAL, VM_CELL_LOCAL>))
#define VM_BUILTIN_FORM_BODIES                                                  \
    VM_BUILTIN_FORM_RUN_BODIES(VM_FORM_DS_MAP_FIND_VALUE, ds_map_find_value)    \
    VM_BUILTIN_FORM_RUN_BODIES(VM_FORM_DS_MAP_EXISTS, ds_map_exists)
