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
#include "vm/variable_access.h"
#include "vm/variable_access_internal.h"
#include "vm/vm_handlers.h"

SharedString* VM_NewString(const char* text) {
    RValue v;
    RValue_CreateString(&v, text ? text : "");
    return v.str;
}

VM_HANDLER(Push) {
    switch (VMInsn_TypeA(word)) {
        case VMT_DOUBLE:
        case VMT_INT64: sp -= 8; memcpy(sp, operands, 8); return sp;
        case VMT_INT32:
        case VMT_BOOL: sp -= 4; memcpy(sp, operands, 4); return sp;
        case VMT_STRING: sp -= 8; VM_Store(sp, Code_StringRecord(static_cast<int32_t>(operands[0]))); return sp;
        case VMT_EXTENDED: sp -= 4; VM_Store(sp, VMInsn_Low16(word)); return sp;
        case VMT_VAR: return VM_PushVariable(word, sp, operands, ctx);
        default: return VM_UnsupportedInstruction(word, sp, operands, ctx);
    }
}

VM_HANDLER(DoPushI) {
    (void)operands, (void)ctx;
    sp -= 4;
    VM_Store(sp, VMInsn_Low16(word));
    return sp;
}

VM_HANDLER(DoDup) {
    (void)operands;
    uint32_t type = (word >> 16) & 0xFF;
    if (word & 0x8000) {
        // Swap: the top units move below the next ones.
        int32_t unit = type == VMT_INT32 ? 4 : type == VMT_VAR ? 16 : 0;
        if (unit == 0) {
            if (type <= VMT_STRING) VM_Error("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>(type));
            return sp;
        }
        int32_t top = static_cast<int32_t>(word & 0x7FF) * unit;
        int32_t below = static_cast<int32_t>((word >> 11) & 0xF) * unit;
        std::rotate(sp, sp + top, sp + top + below);
        return sp;
    }
    int32_t width = VM_StackWidth(type);
    if (type > VMT_STRING || width == 0) return sp;
    int32_t count = static_cast<int32_t>(word & 0x7FFF) + 1;
    int32_t bytes = count * width;
    uint8_t* copy = sp - bytes;
    memcpy(copy, sp, static_cast<size_t>(bytes));
    if (type == VMT_STRING) {
        for (int32_t k = 0; k < count; ++k)
            VM_Store(copy + k * 8, VM_NewString(VM_StringText(VM_Load<SharedString*>(sp + k * 8))));
    } else if (type == VMT_VAR) {
        for (int32_t k = 0; k < count; ++k) {
            RValue v = VM_Load<RValue>(sp + k * 16);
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

// Specialised DoDup forms: n raw entries of w bytes, one or two variable
// entries, and swaps of small fixed sizes (moved, so no reference changes).
template <int bytes>
uint8_t* DupRaw(uint32_t, uint8_t* sp, const uint32_t*, VMExecContext*) {
    sp -= bytes;
    memcpy(sp, sp + bytes, bytes);
    return sp;
}

// A copy of the top `count` variable entries, as DoDup makes it: a value
// that holds a reference takes one more for its copy.
template <int count>
uint8_t* DupVars(uint32_t, uint8_t* sp, const uint32_t*, VMExecContext*) {
    uint8_t* copy = sp - count * 16;
    for (int k = 0; k < count; ++k) {
        RValue v = VM_Load<RValue>(sp + k * 16);
        if (RValue_HoldsRef(&v)) {
            RValue c = v;
            RValue_CopyRef(&c, &v);
            v = c;
        }
        VM_Store(copy + k * 16, v);
    }
    return copy;
}

template <int top, int below>
uint8_t* SwapBytes(uint32_t, uint8_t* sp, const uint32_t*, VMExecContext*) {
    uint8_t moved[top];
    memcpy(moved, sp, top);
    memmove(sp, sp + top, below);
    memcpy(sp + below, moved, top);
    return sp;
}

// A swap of entries that all have the same width, moved entry by entry:
// every load then reads what one earlier store wrote, which the processor
// forwards (a wider load over two stores stalls until they retire).
template <int width, int top, int below>
uint8_t* SwapEntries(uint32_t, uint8_t* sp, const uint32_t*, VMExecContext*) {
    using Word = std::conditional_t<width == 4, uint32_t, uint64_t>;
    constexpr int kWords = width == 16 ? 2 : 1;
    constexpr int kTop = top * kWords, kAll = (top + below) * kWords;
    Word w[kAll];
    for (int k = 0; k < kAll; ++k) {
        w[k] = VM_Load<Word>(sp + k * sizeof(Word));
        asm("" : "+r"(w[k]));  // keeps the loads apart
    }
    for (int k = 0; k < kAll; ++k) VM_Store(sp + k * sizeof(Word), w[(k + kTop) % kAll]);
    return sp;
}

template <int width>
constexpr VMHandler kSwapEntries[3][3] = {
    {SwapEntries<width, 1, 1>, SwapEntries<width, 1, 2>, SwapEntries<width, 1, 3>},
    {SwapEntries<width, 2, 1>, SwapEntries<width, 2, 2>, SwapEntries<width, 2, 3>},
    {SwapEntries<width, 3, 1>, SwapEntries<width, 3, 2>, SwapEntries<width, 3, 3>},
};

template <int unit>
constexpr VMHandler kSwaps[4][4] = {
    {SwapBytes<unit, unit>, SwapBytes<unit, 2 * unit>, SwapBytes<unit, 3 * unit>, SwapBytes<unit, 4 * unit>},
    {SwapBytes<2 * unit, unit>, SwapBytes<2 * unit, 2 * unit>, SwapBytes<2 * unit, 3 * unit>, SwapBytes<2 * unit, 4 * unit>},
    {SwapBytes<3 * unit, unit>, SwapBytes<3 * unit, 2 * unit>, SwapBytes<3 * unit, 3 * unit>, SwapBytes<3 * unit, 4 * unit>},
    {SwapBytes<4 * unit, unit>, SwapBytes<4 * unit, 2 * unit>, SwapBytes<4 * unit, 3 * unit>, SwapBytes<4 * unit, 4 * unit>},
};

VMHandler SelectDup(uint32_t word) {
    uint32_t type = (word >> 16) & 0xFF;
    if (word & 0x8000) {
        uint32_t top = word & 0x7FF, below = (word >> 11) & 0xF;
        if (top < 1 || top > 4 || below < 1 || below > 4) return nullptr;
        if (type == VMT_INT32) return kSwaps<4>[top - 1][below - 1];
        if (type == VMT_VAR) return kSwaps<16>[top - 1][below - 1];
        return nullptr;
    }
    uint32_t count = (word & 0x7FFF) + 1;
    if (count > 2) return nullptr;
    switch (type) {
        case VMT_DOUBLE:
        case VMT_INT64: return count == 1 ? DupRaw<8> : DupRaw<16>;
        case VMT_INT32:
        case VMT_BOOL: return count == 1 ? DupRaw<4> : DupRaw<8>;
        case VMT_VAR: return count == 1 ? DupVars<1> : DupVars<2>;
        default: return nullptr;
    }
}

}  // namespace

VMHandler VM_SelectSwapHandler(int32_t width, int32_t top, int32_t below) {
    if (top < 1 || top > 3 || below < 1 || below > 3) return nullptr;
    switch (width) {
        case 4: return kSwapEntries<4>[top - 1][below - 1];
        case 8: return kSwapEntries<8>[top - 1][below - 1];
        case 16: return kSwapEntries<16>[top - 1][below - 1];
        default: return nullptr;
    }
}

VM_HANDLER(DoPopNull) {
    if (VMInsn_IsExtended(word)) return DoBreak(word, sp, operands, ctx);
    switch (VMInsn_TypeA(word)) {
        case VMT_VAR: {
            RValue v = VM_Load<RValue>(sp);
            if (RValue_Kind(&v) == RVK_UNSET) {
                JS_ThrowReferenceError("DoPopNull : Could not find variable");
                return sp + 16;
            }
            if (RValue_HoldsRef(&v)) RValue_Free(&v);
            return sp + 16;
        }
        case VMT_STRING: VM_ReleaseString(VM_Load<SharedString*>(sp)); return sp + 8;
        case VMT_DOUBLE:
        case VMT_INT64: return sp + 8;
        case VMT_FLOAT:
        case VMT_INT32:
        case VMT_BOOL: return sp + 4;
        default: return sp;
    }
}

VM_HANDLER(DoBreak) {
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

namespace {

// Index of the instruction being executed: the loops advance the index
// before they call its handler.
inline int32_t RunningIndex(const VMExecContext* ctx) { return VM_ContextIndex(ctx) - 1; }

inline void EndCode(VMExecContext* ctx, VMEndKind kind) {
    ctx->endIndex = RunningIndex(ctx);
    ctx->endKind = kind;
    ctx->pNext = ctx->pHandlers + ctx->pPrepared->count;
}

}  // namespace

VM_HANDLER(DoB) {
    VM_TakeBranch(ctx, word, operands);
    return sp;
}

VM_HANDLER(DoBT) {
    int32_t v = VM_Load<int32_t>(sp);
    if (v != 0) VM_TakeBranch(ctx, word, operands);
    return sp + 4;
}

VM_HANDLER(DoBF) {
    int32_t v = VM_Load<int32_t>(sp);
    if (v == 0) VM_TakeBranch(ctx, word, operands);
    return sp + 4;
}

VM_HANDLER(DoRet) {
    (void)operands;
    int32_t self = RunningIndex(ctx);
    const VMPrepared* p = ctx->pPrepared;
    int32_t layout = p->layouts[self];
    uint8_t* value = sp;
    if (VMInsn_TypeA(word) == VMT_EXTENDED) {
        value -= 16;
        VM_Store(value, g_undefinedRV);
    } else {
        // The verified shape below the returned value.
        layout = p->shapes[layout].parent;
        sp += 16;
    }
    if (ctx->callDepth == 0) {
        EndCode(ctx, VM_END_RETURN);
        return value;
    }
    // Leaving a script call: what the callee left below its value goes, the
    // value takes the place of the call's arguments.
    if (layout > 0) VM_ReleaseStackEntries(p, layout, sp, 0);
    RValue v = VM_Load<RValue>(value);
    uint8_t* top = VM_ReturnInline(ctx) - 16;
    VM_Store(top, v);
    return top;
}

VM_HANDLER(DoExit) {
    (void)word, (void)operands;
    if (ctx->callDepth == 0) {
        EndCode(ctx, VM_END_NO_RESULT);
        return sp;
    }
    // What the callee left on its stack goes (most code leaves nothing).
    if (int32_t layout = ctx->pPrepared->layouts[RunningIndex(ctx)]; layout > 0)
        VM_ReleaseStackEntries(ctx->pPrepared, layout, sp, 0);
    uint8_t* top = VM_ReturnInline(ctx) - 16;
    VM_Store(top, g_undefinedRV);
    return top;
}

// ---- the slot table -------------------------------------------------------------------------

#define VM_UNSUPPORTED VM_UnsupportedInstruction
const VMHandler g_VMSlotHandlers[32] = {
#define VM_SLOT(name, mnemonic, handler) handler,
#include "vm/instruction_slots.def"
#undef VM_SLOT
};

int32_t VM_ImmediateSource(uint32_t word) {
    if (VMInsn_IsExtended(word)) return -1;
    uint32_t slot = VMInsn_Slot(word), a = VMInsn_TypeA(word);
    if (slot == VMS_PUSH_I || (slot == VMS_PUSH && a == VMT_EXTENDED)) return 0;
    if (slot == VMS_PUSH && a == VMT_INT32 && VMInsn_HasOperand(word)) return 1;
    return -1;
}

void VM_FuseHandlers(VMResolved* handlers, int32_t count) {
    for (int32_t i = 0; i + 1 < count; ++i) {
        uint32_t w0 = handlers[i].word, w1 = handlers[i + 1].word, w2 = i + 2 < count ? handlers[i + 2].word : 0;
        VMHandler h = nullptr;
        if (i + 2 < count) h = VM_SelectImmediateCmpBranchHandler(w0, w1, w2);
        if (!h) h = VM_SelectImmediateArithHandler(w0, w1);
        if (!h) h = VM_SelectRealImmediateArithHandler(w0, handlers[i].operands, handlers[i + 1].handler);
        if (!h) h = VM_SelectCmpBranchHandler(w0, w1);
        if (h) handlers[i].handler = h;
    }
}

VMHandler VM_SelectHandler(uint32_t word) {
    uint32_t slot = VMInsn_Slot(word);
    if (VMInsn_IsExtended(word)) return g_VMSlotHandlers[slot];
    if (slot == VMS_CONV && (word & 0x00FF0F00u) == 0x00520000u) return DoConv_IntToVar;
    if (slot == VMS_POP && VM_IsPopLocalWord(word)) return DoPopLocal;
    if (slot == VMS_DUP) {
        if (VMHandler h = SelectDup(word)) return h;
    }
    if (slot == VMS_CMP) {
        if (VMHandler h = VM_SelectCmpHandler(word)) return h;
    } else if (VMHandler h = VM_SelectArithHandler(word)) {
        return h;
    }
    return g_VMSlotHandlers[slot];
}
