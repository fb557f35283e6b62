// The built-ins the call forms stand for, and the choice of a form's entry
// at preparation (vm/threaded_builtin_forms.h).
#include "vm/threaded_builtin_forms.h"

// Matches a two-argument built-in call to a specialised handler by function address, not by name
// or number. VM_SetBuiltinForm fills the table that VM_SelectBuiltinFormHandler compares against,
// so a form is chosen only for functions set before the choice is made. VM_SelectBuiltinFormRun
// then takes the handler already chosen and narrows it to an entry for where the two arguments
// come from.
BuiltinFn g_VMBuiltinForms[VM_FORM_COUNT];

void VM_SetBuiltinForm(VMBuiltinFormKind kind, BuiltinFn function) { g_VMBuiltinForms[kind] = function; }

VMHandler VM_SelectBuiltinFormHandler(uint32_t word, const uint32_t* operands, VMHandler current) {
    // The low 16 bits hold the argument count. The current handler is tested first because
    // operands[0] is taken as a built-in number only under DoCallBuiltin.
    const BuiltinFunction* f = current == DoCallBuiltin && (word & 0xFFFF) == 2 ? Function_Get(operands[0]) : nullptr;
    // A form never set is null in the table, so a record without a function must leave here or it
    // would match that form.
    if (!f || !f->function) return current;
    if (f->function == g_VMBuiltinForms[VM_FORM_DS_MAP_FIND_VALUE]) return DoCallBuiltinForm<VM_FORM_DS_MAP_FIND_VALUE>;
    if (f->function == g_VMBuiltinForms[VM_FORM_DS_MAP_EXISTS]) return DoCallBuiltinForm<VM_FORM_DS_MAP_EXISTS>;
    return current;
}

VMHandler VM_SelectBuiltinFormRun(VMHandler call, int32_t sourceKey, int32_t sourceMap) {
    // Both sources index the 2x2 tables directly, so this relies on local being 0 and argument 1:
    // an argument key with a local map picks [1][0].
    if (sourceKey < VM_CELL_LOCAL || sourceKey > VM_CELL_ARGUMENT || sourceMap < VM_CELL_LOCAL ||
        sourceMap > VM_CELL_ARGUMENT)
        return nullptr;
    static constexpr VMHandler kFind[2][2] = {
        {VM_CellBuiltinFormRun<VM_FORM_DS_MAP_FIND_VALUE, VM_CELL_LOCAL, VM_CELL_LOCAL>,
         VM_CellBuiltinFormRun<VM_FORM_DS_MAP_FIND_VALUE, VM_CELL_LOCAL, VM_CELL_ARGUMENT>},
        {VM_CellBuiltinFormRun<VM_FORM_DS_MAP_FIND_VALUE, VM_CELL_ARGUMENT, VM_CELL_LOCAL>,
         VM_CellBuiltinFormRun<VM_FORM_DS_MAP_FIND_VALUE, VM_CELL_ARGUMENT, VM_CELL_ARGUMENT>}};
    static constexpr VMHandler kExists[2][2] = {
        {VM_CellBuiltinFormRun<VM_FORM_DS_MAP_EXISTS, VM_CELL_LOCAL, VM_CELL_LOCAL>,
         VM_CellBuiltinFormRun<VM_FORM_DS_MAP_EXISTS, VM_CELL_LOCAL, VM_CELL_ARGUMENT>},
        {VM_CellBuiltinFormRun<VM_FORM_DS_MAP_EXISTS, VM_CELL_ARGUMENT, VM_CELL_LOCAL>,
         VM_CellBuiltinFormRun<VM_FORM_DS_MAP_EXISTS, VM_CELL_ARGUMENT, VM_CELL_ARGUMENT>}};
    if (call == DoCallBuiltinForm<VM_FORM_DS_MAP_FIND_VALUE>) return kFind[sourceKey][sourceMap];
    if (call == DoCallBuiltinForm<VM_FORM_DS_MAP_EXISTS>) return kExists[sourceKey][sourceMap];
    return nullptr;
}
