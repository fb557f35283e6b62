// The array, static-variable and reference sub-operations of the extended
// instruction (-1 to -11), and the checks that decide which variable-access
// forms a block may hold.
#include <cstdio>

#include "value/gc_barrier.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value/var_map.h"
#include "value/variable_slots.h"
#include "vm/handler_support.h"
#include "vm/variable_access.h"
#include "vm/variable_access_internal.h"
#include "vm/vm_handlers.h"

// Carries out the sub-operations of one instruction, chosen by the signed low 16 bits of its word,
// on a byte-addressed stack that grows downwards; each operation returns the new stack pointer. A
// nested array write runs as a chain: the element-reference step leaves a reference on the stack,
// and the next step resolves it again before reading, writing or going deeper. The owner recorded
// here links those steps: the reference step sets it, the indexed write uses and clears it, and a
// save and restore pair can park it in between. The check functions at the end test instruction
// words and return null or a message.
ScriptObject* g_VMElementOwner = nullptr;
ScriptObject* g_VMElementOwnerSave = nullptr;

namespace {

// Exclusive limit used by sub-operation -1 alone: 31999 passes and 32000 is refused.
constexpr int32_t kMaxCheckedIndex = 32000;

// The array variable a value designates: an array value itself, or the
// variable an element reference made by a write chain names, found now (the
// code between the reference's making and this use may have moved it).
RValue* ArrayVariable(RValue* v) {
    // Gives null for a value that is neither an array nor an element reference, so callers must
    // test the result.
    if (RValue_Kind(v) == RVK_ARRAY) return v;
    return VM_IsElementRef(v) ? Value_PointedVariable(v) : nullptr;
}

// The object that holds the variable an element reference names: its array's
// (the element owner of the chain when the reference names a variable by
// its address).
ScriptObject* ElementOwner(const RValue* ref) {
    return ElementRef_Is(ref) ? static_cast<ScriptObject*>(ElementRef_Array(ref)) : g_VMElementOwner;
}

// Tests only that the marker variable exists in the static struct, not what it holds. A struct
// without a member map counts as not initialised.
bool StaticsInitialised(CodeEntry* entry) {
    if (!entry) return false;
    ScriptObject* statics = VM_StaticStruct(entry);
    return statics->m_pMembers && statics->m_pMembers->Find(VM_STATICS_INITIALISED_ID);
}

// Reports the index and length left in g_ArrayIndexError, so callers clear its raised flag before
// the array access and test it afterwards.
void RaiseIndexError(VMExecContext* ctx) {
    VM_FatalError(ctx, "Variable Index [%d] out of range [%d]", g_ArrayIndexError.index, g_ArrayIndexError.length);
}

// -4: element d of the array becomes an array (when it is not one) and the
// value a reference to it.
uint8_t* ElementReference(uint8_t* sp, VMExecContext* ctx) {
    // The stack holds the 4-byte index at sp and the 16-byte container at sp + 4. The reference
    // overwrites the container, so only the index is popped.
    int32_t d = VM_Load<int32_t>(sp);
    auto* v = reinterpret_cast<RValue*>(sp + 4);
    RValue* variable = ArrayVariable(v);
    if (!variable || RValue_Kind(variable) != RVK_ARRAY || !variable->array) {
        VM_FatalError(ctx, "variable is not an array");
        return sp + 4;
    }
    SharedArray* array = variable->array;
    // An array with owner 0 is unclaimed and takes the owner last set by sub-operation -5.
    if (array->owner == 0) array->owner = g_CurrentArrayOwner;
    if (d < 0 || !Array_GrowFor(array, d)) {
        VM_FatalError(ctx, "Variable Index [%d] out of range [%d]", d, array->length);
        return sp + 4;
    }
    RValue* element = SharedArray_GetElement(array, d);
    auto* owner = static_cast<ScriptObject*>(array->object);
    // An element that is already an array is kept, so its contents survive. If element 2 holds the
    // number 7, that value is freed and a new array takes its place.
    if (RValue_Kind(element) != RVK_ARRAY) {
        RValue_Free(element);
        element->array = Array_Create();
        element->flags = 0;
        element->kind = RVK_ARRAY;
        // The parent's object now reaches the new array's object, and the collector has to be told
        // of that link.
        GC_WriteBarrier(owner, static_cast<ScriptObject*>(element->array->object));
    }
    g_VMElementOwner = owner;
    RValue ref = ElementRef_Make(array, d);
    ref.flags |= VM_ELEMENT_REF_FLAG;
    // The slot holds the value through which the array was found, so it is released only once the
    // new reference has been built.
    VM_FreeStackValue(sp + 4);
    VM_Store(sp + 4, ref);
    return sp + 4;
}

}  // namespace

// Index errors still leave the stack at the depth of the successful path. An unknown sub-operation
// leaves the stack as it is.
uint8_t* VM_BreakVariable(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx) {
    switch (VMInsn_Low16(word)) {
        case -1: {
            int32_t index = VM_Load<int32_t>(sp);
            if (index < 0) VM_FatalError(ctx, "Array index must be positive");
            else if (index >= kMaxCheckedIndex) VM_FatalError(ctx, "Array index must be < %d", kMaxCheckedIndex);
            return sp;
        }
        case -2: {
            int32_t index = VM_Load<int32_t>(sp);
            auto* v = reinterpret_cast<RValue*>(sp + 4);
            RValue* variable = ArrayVariable(v);
            RValue out = {{0}, 0, RVK_UNSET};
            // Cleared first because this flag alone tells an index out of range from a variable
            // that is not an array.
            g_ArrayIndexError.raised = 0;
            bool ok = variable && Variable_IndexArray(&out, variable, ctx->pSelf, index, false, false);
            if (!ok) {
                // A failed read may have left a counted value in out, which must be released
                // before undefined replaces it.
                if (RValue_HoldsRef(&out)) RValue_Free(&out);
                if (g_ArrayIndexError.raised) RaiseIndexError(ctx);
                else VM_FatalError(ctx, "variable is not an array");
                out = g_undefinedRV;
            }
            VM_FreeStackValue(sp + 4);
            VM_Store(sp + 4, out);
            return sp + 4;
        }
        // Takes 36 bytes: the index (4) at sp, the element reference (16) at sp + 4 and the value
        // to store (16) at sp + 20.
        case -3: {
            int32_t index = VM_Load<int32_t>(sp);
            auto* ref = reinterpret_cast<RValue*>(sp + 4);
            // Only a pointer kind is accepted as the target, so a plain array value is refused
            // here although -2 can read from one.
            RValue* variable = RValue_Kind(ref) == RVK_PTR ? ArrayVariable(ref) : nullptr;
            if (!variable) {
                VM_FatalError(ctx, "Array setup incorrect");
            } else if (index < 0) {
                VM_FatalError(ctx, "Variable Index [%d] out of range [%d]", index,
                              RValue_Kind(variable) == RVK_ARRAY && variable->array ? variable->array->length : 0);
            } else {
                RValue value = VM_Load<RValue>(sp + 20);
                VM_NoElementRef(&value);
                g_ArrayIndexError.raised = 0;
                {
                    // The owner must be worked out before g_VMElementOwner is cleared below, since
                    // ElementOwner may fall back on it.
                    GCContextScope owner(ElementOwner(ref));
                    Variable_AssignIndexed(variable, &value, ctx->pSelf, index);
                }
                g_VMElementOwner = nullptr;
                if (g_ArrayIndexError.raised) RaiseIndexError(ctx);
            }
            // Both slots are released on the failing paths too.
            VM_FreeStackValue(sp + 4);
            VM_FreeStackValue(sp + 20);
            return sp + 36;
        }
        case -4: return ElementReference(sp, ctx);
        case -5: g_CurrentArrayOwner = VM_Load<int32_t>(sp); return sp + 4;
        case -6: sp -= 4; VM_Store<int32_t>(sp, StaticsInitialised(ctx->pCode) ? 1 : 0); return sp;
        case -7:
            if (ctx->pCode) {
                // Sub-operation -6 looks only for this variable's presence, so creating it is what
                // marks the statics as initialised.
                RValue* cell = VM_StaticStruct(ctx->pCode)->GetOwnVar(VM_STATICS_INITIALISED_ID);
                if (RValue_HoldsRef(cell)) RValue_Free(cell);
                *cell = RValue_MakeReal(1.0);
            }
            return sp;
        // There is one save slot, so a second -8 before the matching -9 overwrites the first saved
        // owner.
        case -8: g_VMElementOwnerSave = g_VMElementOwner; return sp;
        case -9: g_VMElementOwner = g_VMElementOwnerSave; g_VMElementOwnerSave = nullptr; return sp;
        // Peeks at the value and leaves it in place, pushing 1 above it for undefined or a null
        // pointer and 0 otherwise.
        case -10: {
            RValue v = VM_Load<RValue>(sp);
            bool nullish = RValue_Kind(&v) == RVK_UNDEFINED || (RValue_Kind(&v) == RVK_PTR && !v.ptr);
            sp -= 4;
            VM_Store<int32_t>(sp, nullish ? 1 : 0);
            return sp;
        }
        case -11: {
            uint32_t operand = operands[0];
            uint32_t top = operand >> 24;
            // Operand 0x05000012 gives type 0x01000005 and number 0x12, packed as
            // 0x0100000500000012. A top byte of 14 is the exception and gives type 0x04000001.
            uint32_t type = top == 14 ? 0x04000001u : 0x01000000u + top;
            RValue v;
            v.i64 = static_cast<int64_t>((static_cast<uint64_t>(type) << 32) | (operand & 0xFFFFFF));
            v.flags = 0;
            v.kind = RVK_REF;
            sp -= 16;
            VM_Store(sp, v);
            return sp;
        }
        default: return sp;
    }
}

// ---- which forms a block may hold -----------------------------------------------------------

namespace {

bool IsStoredType(uint32_t a, uint32_t b) {
    switch (b) {
        case VMT_DOUBLE: case VMT_INT32: case VMT_INT64: case VMT_BOOL: case VMT_VAR: case VMT_STRING: return true;
        // Delete and unset markers are accepted only when the first type is VMT_VAR.
        case VMT_DELETE: case VMT_UNSET: return a == VMT_VAR;
        default: return false;
    }
}

bool HasWordOperand(uint32_t w, bool hasOperand) { return hasOperand && VM_DecodeOperandSize(VMInsn_TypeA(w)) == 4; }

const char* CheckReference(uint32_t w, uint32_t ref) {
    // A reference without this bit carries no instance in the word, so there is nothing to check.
    if (!(ref & VMREF_INSTANCE_IN_WORD)) return nullptr;
    int32_t instance = VMVarRef_Instance(ref, w);
    return instance < VM_INSTANCE_STATICS ? "invalid instance operand" : nullptr;
}

}  // namespace

// Returns null for an accepted form. The operand word is read only after HasWordOperand has
// confirmed that it is there.
const char* VM_CheckVariableForm(uint32_t w, const uint32_t* operands, bool hasOperand) {
    uint32_t a = VMInsn_TypeA(w), b = VMInsn_TypeB(w);
    switch (VMInsn_Slot(w)) {
        case VMS_PUSH:
            if (!HasWordOperand(w, hasOperand)) return "missing operand";
            return CheckReference(w, operands[0]);
        case VMS_PUSH_LOCAL:
        case VMS_PUSH_GLOBAL:
        case VMS_PUSH_BUILTIN: return HasWordOperand(w, hasOperand) ? nullptr : "missing operand";
        case VMS_POP:
            if (a == VMT_EXTENDED) {
                // The signed low byte times 4 must equal the decoded width: a low byte of 5 needs
                // a width of 20.
                if (VM_RotateWidth(w) != static_cast<int8_t>(w & 0xFF) * 4) return "rotate form not supported";
                return VM_RotateDrop(w) < 0 ? "rotate form not supported" : nullptr;
            }
            if (a != VMT_INT32 && a != VMT_VAR) return "instruction malformed";
            if (!IsStoredType(a, b)) return b == VMT_FLOAT ? "float values are not supported" : "invalid type";
            if (!HasWordOperand(w, hasOperand)) return "missing operand";
            return CheckReference(w, operands[0]);
        case VMS_PUSH_ENV:
        case VMS_POP_ENV: return nullptr;
        default: return "instruction not supported";
    }
}

// Sub-operation -11 is the only one that reads operands[0], so it alone needs the operand word.
const char* VM_CheckBreakForm(uint32_t w) {
    if (VMInsn_Low16(w) == -11 && !HasWordOperand(w, VMInsn_HasOperand(w))) return "missing operand";
    return nullptr;
}
