// Built-ins whose common case a call instruction runs in place, as its own
// entry of the threaded loop: a call by number of the built-in with its
// usual argument count, chosen at preparation. The entry gives the
// arguments (on the stack as for any call) to the built-in's leaf form,
// which either does the call's whole work or changes nothing; in the second
// case, and whenever the record no longer holds the built-in (replaced at
// run time), the stack is not 8-aligned or the profiler is on, the call
// runs its handler (DoCallBuiltin) as any other. The debugging loop runs
// the slot's handler, never the entry.
//
// The leaf forms belong to the subsystem that owns the built-in, which
// hands them over as it registers it (VM_SetBuiltinForm).
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"
#include "vm/builtin_call.h"
#include "vm/handler_support.h"
#include "vm/vm_handlers.h"

enum VMBuiltinFormKind : int32_t { VM_FORM_DS_MAP_FIND_VALUE, VM_FORM_DS_MAP_EXISTS, VM_FORM_COUNT };

// A two-argument built-in's common case over its arguments (args[0] the
// first): when it applies, the call's result is written over args[1] (the
// result's place) and true returned; it applies only where the arguments
// hold nothing to release. Otherwise nothing is changed and false returned.
// It raises no error and runs no script code.
using VMBuiltinLeaf = bool (*)(RValue* args);

struct VMBuiltinForm {
    BuiltinFn function = nullptr;  // the built-in the form stands for
    VMBuiltinLeaf leaf = nullptr;
};
extern VMBuiltinForm g_VMBuiltinForms[VM_FORM_COUNT];

// Hands over the leaf form of built-in function (of two arguments).
void VM_SetBuiltinForm(VMBuiltinFormKind kind, BuiltinFn function, VMBuiltinLeaf leaf);

// The call's form: the leaf when it applies, else the built-in's handler.
// P: the handler's context or the loop's run.
template <int32_t kKind, class P>
[[gnu::always_inline]] inline uint8_t* VM_BuiltinFormCall(uint32_t word, uint8_t* sp, const uint32_t* operands, P run) {
    const VMBuiltinForm& form = g_VMBuiltinForms[kKind];
    const uint32_t number = operands[0];
    if (number < static_cast<uint32_t>(g_BuiltinCount) && g_BuiltinTable[number].function == form.function &&
        VM_NativeCommonCase(sp, 2, 0) && form.leaf(reinterpret_cast<RValue*>(sp)))
        return sp + 16;
    return VM_Call(run, DoCallBuiltin, word, sp, operands);
}

template <int32_t kKind>
VM_HANDLER(DoCallBuiltinForm) {
    return VM_BuiltinFormCall<kKind>(word, sp, operands, ctx);
}

// The handler of a verified call whose handler is DoCallBuiltin: a form's
// when the call names a built-in that has one with its argument count,
// else `current`.
VMHandler VM_SelectBuiltinFormHandler(uint32_t word, const uint32_t* operands, VMHandler current);

// The threaded loop's bodies of the forms (VM_BODY, threaded_loop.cpp).
#define VM_BUILTIN_FORM_BODIES                                                                            \
    VM_BODY(ds_map_find_value_form, DoCallBuiltinForm<VM_FORM_DS_MAP_FIND_VALUE>,                         \
            VM_BuiltinFormCall<VM_FORM_DS_MAP_FIND_VALUE>)                                                \
    VM_BODY(ds_map_exists_form, DoCallBuiltinForm<VM_FORM_DS_MAP_EXISTS>, VM_BuiltinFormCall<VM_FORM_DS_MAP_EXISTS>)
