// Pushing immediates and constant strings, duplicating, swapping and
// discarding stack entries, branches, returns and exits; the slot table and
// the choice of pre-resolved handlers.
#include <algorithm>
#include <type_traits>

#include "value/language_builtins.h"
#include "value/runtime_error.h"
#include "vm/breakpoints.h"
#include "vm/bytecode.h"
#include "vm/bytecode_verifier.h"
#include "vm/call_frames.h"
#include "vm/handler_support.h"
#include "vm/threaded_bodies.h"
#include "vm/threaded_number_forms.h"
#include "vm/variable_access.h"
#include "vm/variable_access_internal.h"
#include "vm/vm_handlers.h"

// Null text makes an empty string. The reference created here passes to the caller, who must store
// or release it.
SharedString* VM_NewString(const char* text) {
    RValue v;
    RValue_CreateString(&v, text ? text : "");
    return v.str;
}

VM_HANDLER(Push) { return VM_PushBody(word, sp, operands, ctx); }

VM_HANDLER(DoPushI) { return VM_PushImmediate16(word, sp, operands, ctx); }

VM_HANDLER(DoDup) {
    (void)operands;
    uint32_t type = (word >> 16) & 0xFF;
    // Bit 15 picks the swap form. Its low 11 bits count the top units and bits 11 to 14 the units
    // below, so 0x8801 on values swaps one 16-byte entry with the next.
    if (word & 0x8000) {
        // Swap: the top units move below the next ones.
        int32_t unit = type == VMT_INT32 ? 4 : type == VMT_VAR ? 16 : 0;
        // A type with no swap unit leaves the stack as it was. Only types up to VMT_STRING report
        // an error.
        if (unit == 0) {
            if (type <= VMT_STRING) VM_Error("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>(type));
            return sp;
        }
        int32_t top = static_cast<int32_t>(word & 0x7FF) * unit;
        int32_t below = static_cast<int32_t>((word >> 11) & 0xF) * unit;
        // Each group keeps its inner order. Entries only change places, so their references need
        // no counting.
        std::rotate(sp, sp + top, sp + top + below);
        return sp;
    }
    int32_t width = VM_StackWidth(type);
    if (type > VMT_STRING || width == 0) return sp;
    // The field holds the count less one, so 0 copies a single entry.
    int32_t count = static_cast<int32_t>(word & 0x7FFF) + 1;
    int32_t bytes = count * width;
    // The stack grows downwards, so the copies lie just before the originals and the two ranges
    // can't overlap.
    uint8_t* copy = sp - bytes;
    memcpy(copy, sp, static_cast<size_t>(bytes));
    if (type == VMT_STRING) {
        // The raw copy repeats the pointers without counting them. Each copy gets a new string of
        // its own, so both entries can be released separately.
        for (int32_t k = 0; k < count; ++k)
            VM_Store(copy + k * 8, VM_NewString(VM_StringText(VM_Load<SharedString*>(sp + k * 8))));
    } else if (type == VMT_VAR) {
        for (int32_t k = 0; k < count; ++k) {
            RValue v = VM_Load<RValue>(sp + k * 16);
            // Values without a reference are complete after the raw copy. The others must take
            // their own reference, or freeing both entries would release one count twice.
            if (RValue_HoldsRef(&v)) {
                RValue c = v;
                RValue_CopyRef(&c, &v);
                VM_Store(copy + k * 16, c);
            }
        }
    }
    (void)ctx;
    return copy;
}

namespace {

// Specialised DoDup forms (the raw and variable copies and the swaps of
// entries of one width are in vm/threaded_bodies.h): swaps of small fixed
// sizes (moved, so no reference changes).
template <int top, int below>
uint8_t* SwapBytes(uint32_t, uint8_t* sp, const uint32_t*, VMExecContext*) {
    // Only the top part needs saving. With top 4 and below 8, bytes 4 to 11 move to 0 to 7 and the
    // saved four land at 8 to 11.
    uint8_t moved[top];
    memcpy(moved, sp, top);
    // The ranges overlap when below is larger than top, hence memmove.
    memmove(sp, sp + top, below);
    memcpy(sp + below, moved, top);
    return sp;
}

template <int width>
constexpr VMHandler kSwapEntries[3][3] = {
    {VM_SwapEntries<width, 1, 1>, VM_SwapEntries<width, 1, 2>, VM_SwapEntries<width, 1, 3>},
    {VM_SwapEntries<width, 2, 1>, VM_SwapEntries<width, 2, 2>, VM_SwapEntries<width, 2, 3>},
    {VM_SwapEntries<width, 3, 1>, VM_SwapEntries<width, 3, 2>, VM_SwapEntries<width, 3, 3>},
};

// Rows are the top count less one, columns the below count less one. The sizes passed on are in
// bytes.
template <int unit>
constexpr VMHandler kSwaps[4][4] = {
    {SwapBytes<unit, unit>, SwapBytes<unit, 2 * unit>, SwapBytes<unit, 3 * unit>, SwapBytes<unit, 4 * unit>},
    {SwapBytes<2 * unit, unit>, SwapBytes<2 * unit, 2 * unit>, SwapBytes<2 * unit, 3 * unit>, SwapBytes<2 * unit, 4 * unit>},
    {SwapBytes<3 * unit, unit>, SwapBytes<3 * unit, 2 * unit>, SwapBytes<3 * unit, 3 * unit>, SwapBytes<3 * unit, 4 * unit>},
    {SwapBytes<4 * unit, unit>, SwapBytes<4 * unit, 2 * unit>, SwapBytes<4 * unit, 3 * unit>, SwapBytes<4 * unit, 4 * unit>},
};

// Null means there is no specialised form, and VM_SelectHandler goes on to its other choices.
VMHandler SelectDup(uint32_t word) {
    uint32_t type = (word >> 16) & 0xFF;
    if (word & 0x8000) {
        uint32_t top = word & 0x7FF, below = (word >> 11) & 0xF;
        // This keeps both table indexes within 0 to 3. A zero count is also left to DoDup.
        if (top < 1 || top > 4 || below < 1 || below > 4) return nullptr;
        if (type == VMT_INT32) return kSwaps<4>[top - 1][below - 1];
        if (type == VMT_VAR) return kSwaps<16>[top - 1][below - 1];
        return nullptr;
    }
    uint32_t count = (word & 0x7FFF) + 1;
    if (count > 2) return nullptr;
    // Strings take the default, because DoDup has to make a new string for each copy.
    switch (type) {
        case VMT_DOUBLE:
        case VMT_INT64: return count == 1 ? VM_DupRaw<8> : VM_DupRaw<16>;
        case VMT_INT32:
        case VMT_BOOL: return count == 1 ? VM_DupRaw<4> : VM_DupRaw<8>;
        case VMT_VAR: return count == 1 ? VM_DupVars<1> : VM_DupVars<2>;
        default: return nullptr;
    }
}

}  // namespace

// Width is in bytes, top and below are in entries. Null is returned for a width or count outside
// the tables.
VMHandler VM_SelectSwapHandler(int32_t width, int32_t top, int32_t below) {
    if (top < 1 || top > 3 || below < 1 || below > 3) return nullptr;
    switch (width) {
        case 4: return kSwapEntries<4>[top - 1][below - 1];
        case 8: return kSwapEntries<8>[top - 1][below - 1];
        case 16: return kSwapEntries<16>[top - 1][below - 1];
        default: return nullptr;
    }
}

VM_HANDLER(DoPopNull) { return VM_PopNullBody(word, sp, operands, ctx); }

VM_HANDLER(DoBreak) {
    // The low half is read as signed: 0xFFFF is -1 and goes to the variable form, while 0xFFF4 is
    // -12 and ends in the error.
    int32_t sub = VMInsn_Low16(word);
    if (sub < 0 && sub >= -11) return VM_BreakVariable(word, sp, operands, ctx);
    if (sub == 0) return VM_Breakpoint(word, sp, operands, ctx);
    VM_FatalError(ctx, "Unhandled break instruction %08x", static_cast<unsigned>(word & 0xFFFF));
    return sp;
}

VM_HANDLER(VM_UnsupportedInstruction) {
    (void)operands;
    VM_FatalError(ctx, "Execution Error - instruction %08x is not supported", static_cast<unsigned>(word));
    return sp;
}

// ---- control transfer ----------------------------------------------------------------------

VM_HANDLER(DoB) { return VM_Branch(word, sp, operands, ctx); }
VM_HANDLER(DoBT) { return VM_BranchOnBool<true>(word, sp, operands, ctx); }
VM_HANDLER(DoBF) { return VM_BranchOnBool<false>(word, sp, operands, ctx); }

VM_HANDLER(DoRet) { return VM_ReturnBody(word, sp, operands, ctx); }

VM_HANDLER(DoExit) { return VM_ExitBody(word, sp, operands, ctx); }
VM_HANDLER(DoRetValue) { return VM_ReturnValueBody(word, sp, operands, ctx); }
VM_HANDLER(DoExitEmpty) { return VM_ExitEmptyBody(word, sp, operands, ctx); }

// ---- the slot table -------------------------------------------------------------------------

#define VM_UNSUPPORTED VM_UnsupportedInstruction
// The position of a line in the included list is its slot number, so the order there must match
// what VMInsn_Slot returns.
const VMHandler g_VMSlotHandlers[32] = {
#define VM_SLOT(name, mnemonic, handler) handler,
#include "vm/instruction_slots.def"
#undef VM_SLOT
};

// Tells where a push keeps its integer constant: 0 in the instruction word, 1 in the operand after
// it, -1 when the word is no such push.
int32_t VM_ImmediateSource(uint32_t word) {
    if (VMInsn_IsExtended(word)) return -1;
    uint32_t slot = VMInsn_Slot(word), a = VMInsn_TypeA(word);
    if (slot == VMS_PUSH_I || (slot == VMS_PUSH && a == VMT_EXTENDED)) return 0;
    if (slot == VMS_PUSH && a == VMT_INT32 && VMInsn_HasOperand(word)) return 1;
    return -1;
}

// Puts a fused handler on the first instruction of a matching run. The words and the later entries
// stay in place, and an entry inside one run may start another. The last entry never starts one.
void VM_FuseHandlers(VMResolved* handlers, int32_t count) {
    for (int32_t i = 0; i + 1 < count; ++i) {
        uint32_t w0 = handlers[i].word, w1 = handlers[i + 1].word, w2 = i + 2 < count ? handlers[i + 2].word : 0;
        VMHandler h = nullptr;
        // The three-instruction form is tried first, since a shorter match would hide it.
        if (i + 2 < count) h = VM_SelectImmediateCmpBranchHandler(w0, w1, w2);
        if (!h) h = VM_SelectImmediateArithHandler(w0, w1);
        // This reads the next entry's handler, which is still unfused because the scan runs
        // forwards. A backward scan would show it an already replaced handler.
        if (!h) h = VM_SelectRealImmediateArithHandler(w0, handlers[i].operands, handlers[i + 1].handler);
        if (!h) h = VM_SelectCmpBranchHandler(w0, w1);
        if (h) handlers[i].handler = h;
    }
}

VMHandler VM_SelectHandler(uint32_t word) {
    uint32_t slot = VMInsn_Slot(word);
    // Extended words bypass the specialised forms below.
    if (VMInsn_IsExtended(word)) return g_VMSlotHandlers[slot];
    // The mask compares bits 16 to 23 and requires bits 8 to 11 to be zero. The other bits don't
    // affect the choice.
    if (slot == VMS_CONV && (word & 0x00FF0F00u) == 0x00520000u) return vm_number::NumberToValue<int32_t>;
    if (slot == VMS_CONV && (word & 0x00FF0F00u) == 0x00500000u) return vm_number::NumberToValue<double>;
    if (slot == VMS_CONV && (word & 0x00FF0F00u) == 0x00250000u) return DoConv_VarToInt;
    if (slot == VMS_POP && VM_IsPopLocalWord(word)) return DoPopLocal;
    if (slot == VMS_DUP) {
        if (VMHandler h = SelectDup(word)) return h;
    }
    // A comparison without a special form goes straight to the table, while any other slot tries
    // the arithmetic forms first.
    if (slot == VMS_CMP) {
        if (VMHandler h = VM_SelectCmpHandler(word)) return h;
    } else if (VMHandler h = VM_SelectArithHandler(word)) {
        return h;
    }
    return g_VMSlotHandlers[slot];
}
