// The cells that the direct variable handlers and the fused runs over them
// read without a call: a local slot's cell in its frame or its locals object
// (in a slot array, or at its home position in the member map) and an
// argument's entry.
// Null whenever the cell is not at hand; the caller then takes its general
// path, which looks again the full way with the same result.
#pragma once

#include <cstdint>

#include "value/script_object.h"
#include "value/var_map.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/handler_support.h"
#include "vm/interpreter.h"
#include "vm/variable_access.h"
#include "vm/vm_handlers.h"

// The id of the variable an entry's instruction names (VMVarRef_Id of its
// first operand word, decoded at preparation: VMResolved::operand).
inline int32_t VM_EntryId(const VMResolved* entry) {
    uint32_t id = entry->operand;
    if (id > VMREF_ID_MASK) __builtin_unreachable();  // preparation kept the id bits alone
    return static_cast<int32_t>(id);
}

// The same as a reference word whose id is the entry's (the look-ups below
// take the id bits of a reference).
inline uint32_t VM_EntryRef(const VMResolved* entry) { return static_cast<uint32_t>(VM_EntryId(entry)); }

// Where the variable of a direct push lives.
enum VMCellSource : int32_t { VM_CELL_LOCAL = 0, VM_CELL_ARGUMENT = 1 };
// The constant a run reads in place of a second variable: the real of
// `push.d`, the 16-bit immediate of `pushi`, the int32 of `push.i`.
enum VMCellConstant : int32_t { VM_CONST_REAL = -1, VM_CONST_IMMEDIATE = -2, VM_CONST_INT32 = -3 };
// The input pair of the fused number form whose handler a run's third
// entry holds, by the run's second input (a source or a constant): (var,
// var), (var, double) or (var, int32), as the number-form tables list them.
inline int32_t VM_CellRunShape(int32_t sourceY) { return sourceY >= 0 ? 0 : sourceY == VM_CONST_REAL ? 1 : 3; }

// A local slot's cell in the frame, unchecked: every frame lays the slots
// its code names (VMPrepared::slotSpan), and one whose local is not there
// (past the call's own slots, or moved into the locals object) holds the
// elsewhere mark, which no direct form takes as it stands (nor an absent
// slot, which reads as unset). Only the direct local forms read it, which
// preparation gives to code whose frames lay its slots.
inline RValue* VM_QuickLocalCell(const VMExecContext* ctx, uint32_t slot) { return VM_FrameSlots(ctx->pFrame) + slot; }

// The cell of a local slot whose frame slot holds the elsewhere mark: in
// the locals object, null while it is owed or has none.
inline RValue* VM_LocalsObjectCell(const VMExecContext* ctx, uint32_t slot) {
    ScriptObject* locals = ctx->pLocals;
    if (ctx->locals.pending || !locals || slot >= locals->m_SlotCount) return nullptr;
    if (locals->m_pSlots) return locals->m_pSlots + slot;
    return locals->m_pMembers ? locals->m_pMembers->FindHome(static_cast<int32_t>(slot)) : nullptr;
}

// The entry of the argument a variable reference names, null for one past
// the arguments passed (it reads as undefined) or for no argument.
inline RValue* VM_QuickArgumentCell(const VMExecContext* ctx, uint32_t ref) {
    int64_t number = static_cast<int64_t>(VMVarRef_Id(ref)) - g_BuiltinInstanceCount - 2;
    return number >= 0 && number < ctx->argCount ? ctx->pArgs + number : nullptr;
}

template <int32_t source>
inline RValue* VM_QuickCell(const VMExecContext* ctx, uint32_t ref) {
    if constexpr (source == VM_CELL_LOCAL) return VM_QuickLocalCell(ctx, static_cast<uint32_t>(VMVarRef_Id(ref)));
    else return VM_QuickArgumentCell(ctx, ref);
}

// A number (or a bool, which reads as its number) held by a quick cell.
template <int32_t source>
inline bool VM_QuickNumber(const VMExecContext* ctx, uint32_t ref, double* d) {
    const RValue* cell = VM_QuickCell<source>(ctx, ref);
    if (!cell) return false;
    uint32_t k = RValue_Kind(cell);
    *d = cell->real;
    return VM_NumberKind(k);
}

// The direct push handler of a source, for a run that leaves its work to it.
inline VMHandler VM_CellPushHandler(int32_t source) {
    return source == VM_CELL_LOCAL ? VM_PushLocalSlot : VM_PushArgumentSlot;
}
