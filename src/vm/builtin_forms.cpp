// The leaf forms handed over by the built-ins' owners, and the choice of
// a form's entry at preparation (vm/threaded_builtin_forms.h).
#include "vm/threaded_builtin_forms.h"

VMBuiltinForm g_VMBuiltinForms[VM_FORM_COUNT];

void VM_SetBuiltinForm(VMBuiltinFormKind kind, BuiltinFn function, VMBuiltinLeaf leaf) {
    g_VMBuiltinForms[kind] = {function, leaf};
}

VMHandler VM_SelectBuiltinFormHandler(uint32_t word, const uint32_t* operands, VMHandler current) {
    const BuiltinFunction* f = current == DoCallBuiltin && (word & 0xFFFF) == 2 ? Function_Get(operands[0]) : nullptr;
    if (!f || !f->function) return current;
    if (f->function == g_VMBuiltinForms[VM_FORM_DS_MAP_FIND_VALUE].function)
        return DoCallBuiltinForm<VM_FORM_DS_MAP_FIND_VALUE>;
    if (f->function == g_VMBuiltinForms[VM_FORM_DS_MAP_EXISTS].function) return DoCallBuiltinForm<VM_FORM_DS_MAP_EXISTS>;
    return current;
}
