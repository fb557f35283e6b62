// The direct-threaded loop (see threaded_loop.h) and the threading of
// prepared entries.
#include "vm/threaded_loop.h"

#include <cstdint>
#include <unordered_map>

#include "vm/builtin_call.h"
#include "vm/interpreter.h"
#include "vm/threaded_bodies.h"
#include "vm/threaded_builtin_forms.h"
#include "vm/threaded_number_forms.h"

namespace {

using namespace vm_number;

// The bodies compiled in place: VM_BODY(label, handler, body), the handler
// preparation chooses and the inline function the loop runs for it (the
// handler itself, or the body it calls), which takes the loop's next entry
// (VMLoopRun*, vm/handler_support.h); VM_CONTEXT_BODY for a body that runs
// with the context's next entry, which the loop stores before it and reads
// back after it (the calls and returns, which move it on every run).
#define VM_SAME(label, fn) VM_BODY(label, fn, fn)
#define VM_IN(label, fn) VM_BODY(label, fn, fn##In)

#define VM_STACK_BODIES                                                      \
    VM_BODY(push, Push, VM_PushBody)                                         \
    VM_BODY(push_immediate, DoPushI, VM_PushImmediate16)                     \
    VM_BODY(branch, DoB, VM_Branch)                                          \
    VM_BODY(branch_true, DoBT, VM_BranchOnBool<true>)                        \
    VM_BODY(branch_false, DoBF, VM_BranchOnBool<false>)                      \
    VM_CONTEXT_BODY(ret, DoRet, VM_ReturnBody)                               \
    VM_CONTEXT_BODY(exit_code, DoExit, VM_ExitBody)                          \
    VM_CONTEXT_BODY(ret_value, DoRetValue, VM_ReturnValueBody)               \
    VM_CONTEXT_BODY(exit_empty, DoExitEmpty, VM_ExitEmptyBody)               \
    VM_CONTEXT_BODY(call_script, DoCallScript, VM_CallScriptBody)            \
    VM_BODY(call_builtin, DoCallBuiltin, VM_CallBuiltinBody)                 \
    VM_CONTEXT_BODY(call_value, DoCall, VM_CallBody)                         \
    VM_CONTEXT_BODY(call_local_method, DoCallLocalMethod, DoCallLocalMethod) \
    VM_CONTEXT_BODY(call_local_value_method, DoCallLocalValueMethod, DoCallLocalValueMethod) \
    VM_BODY(pop_null, DoPopNull, VM_PopNullBody)                             \
    VM_SAME(conv_int_value, NumberToValue<int32_t>)                          \
    VM_SAME(conv_real_value, NumberToValue<double>)                          \
    VM_BODY(conv_var_int, DoConv_VarToInt, ConvVarToInt)                     \
    VM_IN(push_local, DoPushLocalSlot)                                       \
    VM_IN(pop_local, DoPopLocalSlot)                                         \
    VM_IN(push_argument, DoPushArgumentSlot)                                 \
    VM_IN(push_builtin_argument, DoPushBuiltinArgument)                      \
    VM_IN(push_builtin_argument_indexed, DoPushBuiltinArgumentIndexed)       \
    VM_IN(push_self_member, DoPushSelfMember)                                \
    VM_IN(pop_self_member, DoPopSelfMember)                                  \
    VM_IN(push_other_member, DoPushOtherMember)                              \
    VM_IN(pop_other_member, DoPopOtherMember)                                \
    VM_IN(push_stack_member, DoPushStackMember)                              \
    VM_IN(pop_stack_member, DoPopStackMember)                                \
    VM_IN(push_value_member, DoPushValueMember)                              \
    VM_IN(pop_value_member, DoPopValueMember)                                \
    VM_SAME(pop_self_member_int, (VM_PopMemberNumber<VMMemberOf::kSelf, VMT_INT32>))         \
    VM_SAME(pop_self_member_real, (VM_PopMemberNumber<VMMemberOf::kSelf, VMT_DOUBLE>))       \
    VM_SAME(pop_other_member_int, (VM_PopMemberNumber<VMMemberOf::kOther, VMT_INT32>))       \
    VM_SAME(pop_other_member_real, (VM_PopMemberNumber<VMMemberOf::kOther, VMT_DOUBLE>))     \
    VM_SAME(pop_stack_member_int, (VM_PopMemberNumber<VMMemberOf::kBelowScope, VMT_INT32>))  \
    VM_SAME(pop_stack_member_real, (VM_PopMemberNumber<VMMemberOf::kBelowScope, VMT_DOUBLE>)) \
    VM_SAME(pop_value_member_int, (VM_PopMemberNumber<VMMemberOf::kOnTop, VMT_INT32>))       \
    VM_SAME(pop_value_member_real, (VM_PopMemberNumber<VMMemberOf::kOnTop, VMT_DOUBLE>))     \
    VM_IN(push_struct_member, DoPushStructMember)                            \
    VM_IN(pop_struct_member, DoPopStructMember)                              \
    VM_IN(push_local_member, DoPushLocalMember)                              \
    VM_IN(pop_local_member, DoPopLocalMember)                                \
    VM_IN(push_local_value_member, DoPushLocalValueMember)                   \
    VM_IN(pop_local_value_member, DoPopLocalValueMember)                     \
    VM_IN(push_local_kept_member, DoPushLocalKeptMember)                     \
    VM_IN(push_local_kept_value_member, DoPushLocalKeptValueMember)          \
    VM_IN(swap_pop_struct_member, DoSwapPopStructMember)                     \
    VM_IN(swap_pop_value_member, DoSwapPopValueMember)                       \
    VM_IN(push_local_index, DoPushLocalIndex)                                \
    VM_IN(push_argument_at, DoPushArgumentAt)                                \
    VM_IN(push_local_element, DoPushLocalElement)                            \
    VM_IN(pop_local_element, DoPopLocalElement)                              \
    VM_SAME(pop_local_element_int, VM_PopLocalElementNumber<VMT_INT32>)      \
    VM_SAME(pop_local_element_real, VM_PopLocalElementNumber<VMT_DOUBLE>)    \
    VM_IN(push_self_element, DoPushSelfElement)                              \
    VM_IN(push_other_element, DoPushOtherElement)                            \
    VM_IN(pop_self_element, DoPopSelfElement)                                \
    VM_IN(pop_other_element, DoPopOtherElement)                              \
    VM_IN(push_global_element, DoPushGlobalElement)                          \
    VM_IN(pop_global_element, DoPopGlobalElement)                            \
    VM_SAME(dup_raw4, VM_DupRaw<4>)                                          \
    VM_SAME(dup_raw8, VM_DupRaw<8>)                                          \
    VM_SAME(dup_var, VM_DupVars<1>)                                          \
    VM_SAME(dup_vars, VM_DupVars<2>)                                         \
    VM_SAME(swap_var, (VM_SwapEntries<16, 1, 1>))                            \
    VM_SAME(swap_var_two, (VM_SwapEntries<16, 1, 2>))                        \
    VM_SAME(swap_two_var, (VM_SwapEntries<16, 2, 1>))                        \
    VM_SAME(swap_word, (VM_SwapEntries<4, 1, 1>))                            \
    VM_SAME(swap_long, (VM_SwapEntries<8, 1, 1>))                            \
    VM_SAME(swap_long_two, (VM_SwapEntries<8, 1, 2>))                        \
    VM_SAME(swap_two_long, (VM_SwapEntries<8, 2, 1>))

// Arithmetic: the operations a game's number code is made of.
#define VM_NUMBER_VAR_ARITH(op)                                                   \
    VM_SAME(nva_##op##_vv, (NumberVarArith<OP_##op, VMT_VAR, VMT_VAR>))           \
    VM_SAME(nva_##op##_vd, (NumberVarArith<OP_##op, VMT_VAR, VMT_DOUBLE>))        \
    VM_SAME(nva_##op##_dv, (NumberVarArith<OP_##op, VMT_DOUBLE, VMT_VAR>))        \
    VM_SAME(nva_##op##_vi, (NumberVarArith<OP_##op, VMT_VAR, VMT_INT32>))         \
    VM_SAME(nva_##op##_iv, (NumberVarArith<OP_##op, VMT_INT32, VMT_VAR>))         \
    VM_SAME(nvr_##op, (NumberVarRealArith<OP_##op>))                              \
    VM_SAME(nvi_##op, (NumberVarImmediateArith<OP_##op, false>))                  \
    VM_SAME(nvo_##op, (NumberVarImmediateArith<OP_##op, true>))

#define VM_ARITH_STORE_BODIES                                                     \
    VM_SAME(nvs_ADD, VM_NumberArithStore<OP_ADD>)                                 \
    VM_SAME(nvs_SUB, VM_NumberArithStore<OP_SUB>)                                 \
    VM_SAME(nvs_MUL, VM_NumberArithStore<OP_MUL>)

#define VM_TYPED_ARITH(op)                                                        \
    VM_SAME(ta_##op##_ii, (TypedArith<OP_##op, int32_t, int32_t>))                \
    VM_SAME(ta_##op##_dd, (TypedArith<OP_##op, double, double>))                  \
    VM_SAME(ta_##op##_ll, (TypedArith<OP_##op, int64_t, int64_t>))                \
    VM_SAME(ia_##op##_i, (ImmediateArith<OP_##op, int32_t, false>))               \
    VM_SAME(ia_##op##_d, (ImmediateArith<OP_##op, double, false>))                \
    VM_SAME(ia_##op##_l, (ImmediateArith<OP_##op, int64_t, false>))               \
    VM_SAME(cra_##op##_l, (CellRealArith<OP_##op, VM_CELL_LOCAL, false>))         \
    VM_SAME(cra_##op##_ls, (CellRealArith<OP_##op, VM_CELL_LOCAL, true>))         \
    VM_SAME(cra_##op##_a, (CellRealArith<OP_##op, VM_CELL_ARGUMENT, false>))      \
    VM_SAME(cri_##op##_l, (CellRealArith<OP_##op, VM_CELL_LOCAL, false, VM_CONST_IMMEDIATE>)) \
    VM_SAME(cri_##op##_ls, (CellRealArith<OP_##op, VM_CELL_LOCAL, true, VM_CONST_IMMEDIATE>)) \
    VM_SAME(cro_##op##_l, (CellRealArith<OP_##op, VM_CELL_LOCAL, false, VM_CONST_INT32>))    \
    VM_SAME(cro_##op##_ls, (CellRealArith<OP_##op, VM_CELL_LOCAL, true, VM_CONST_INT32>))    \
    VM_SAME(cca_##op##_ll, (CellCellArith<OP_##op, VM_CELL_LOCAL, VM_CELL_LOCAL>)) \
    VM_SAME(cca_##op##_la, (CellCellArith<OP_##op, VM_CELL_LOCAL, VM_CELL_ARGUMENT>)) \
    VM_SAME(cca_##op##_al, (CellCellArith<OP_##op, VM_CELL_ARGUMENT, VM_CELL_LOCAL>)) \
    VM_SAME(cca_##op##_aa, (CellCellArith<OP_##op, VM_CELL_ARGUMENT, VM_CELL_ARGUMENT>))

// Division and remainder by a small constant (2 to 16) built into the handler.
#define VM_BY_DIVISOR(k)                                                          \
    VM_SAME(by_div_i_##k, (ImmediateArithBy<OP_DIV, int32_t, k>))                 \
    VM_SAME(by_div_l_##k, (ImmediateArithBy<OP_DIV, int64_t, k>))                 \
    VM_SAME(by_mod_i_##k, (ImmediateArithBy<OP_MOD, int32_t, k>))                 \
    VM_SAME(by_mod_l_##k, (ImmediateArithBy<OP_MOD, int64_t, k>))                 \
    VM_SAME(nvi_mod_##k, (NumberVarImmediateArith<OP_MOD, false, k>))             \
    VM_SAME(nvr_mod_##k, (NumberVarRealArith<OP_MOD, k>))
#define VM_DIVISORS                                                                           \
    VM_BY_DIVISOR(2) VM_BY_DIVISOR(3) VM_BY_DIVISOR(4) VM_BY_DIVISOR(5) VM_BY_DIVISOR(6)      \
    VM_BY_DIVISOR(7) VM_BY_DIVISOR(8) VM_BY_DIVISOR(9) VM_BY_DIVISOR(10) VM_BY_DIVISOR(11)    \
    VM_BY_DIVISOR(12) VM_BY_DIVISOR(13) VM_BY_DIVISOR(14) VM_BY_DIVISOR(15) VM_BY_DIVISOR(16)

#define VM_ARITH_BODIES                                                                       \
    VM_NUMBER_VAR_ARITH(ADD) VM_NUMBER_VAR_ARITH(SUB) VM_NUMBER_VAR_ARITH(MUL)                \
    VM_NUMBER_VAR_ARITH(DIV) VM_NUMBER_VAR_ARITH(MOD)                                         \
    VM_TYPED_ARITH(ADD) VM_TYPED_ARITH(SUB) VM_TYPED_ARITH(MUL) VM_DIVISORS VM_ARITH_STORE_BODIES

// Comparisons fused with their branch, by kind (1-6) and sense.
#define VM_CMP_BRANCH(kind, sense)                                                            \
    VM_SAME(nvcb_##kind##_##sense##_vv, (NumberVarCmpBranch<kind, VMT_VAR, VMT_VAR, sense>))    \
    VM_SAME(nvcb_##kind##_##sense##_vd, (NumberVarCmpBranch<kind, VMT_VAR, VMT_DOUBLE, sense>)) \
    VM_SAME(nvcb_##kind##_##sense##_vi, (NumberVarCmpBranch<kind, VMT_VAR, VMT_INT32, sense>))  \
    VM_SAME(cb_##kind##_##sense##_ii, (CmpBranch<kind, int32_t, int32_t, sense>))             \
    VM_SAME(cb_##kind##_##sense##_dd, (CmpBranch<kind, double, double, sense>))               \
    VM_SAME(cb_##kind##_##sense##_ll, (CmpBranch<kind, int64_t, int64_t, sense>))             \
    VM_SAME(icb_##kind##_##sense##_i, (ImmediateCmpBranch<kind, int32_t, false, sense>))      \
    VM_SAME(icb_##kind##_##sense##_d, (ImmediateCmpBranch<kind, double, false, sense>))       \
    VM_SAME(icb_##kind##_##sense##_l, (ImmediateCmpBranch<kind, int64_t, false, sense>))      \
    VM_SAME(ico_##kind##_##sense##_i, (ImmediateCmpBranch<kind, int32_t, true, sense>))       \
    VM_SAME(ico_##kind##_##sense##_l, (ImmediateCmpBranch<kind, int64_t, true, sense>))       \
    VM_SAME(ccb_##kind##_##sense##_l, (CellCmpBranch<kind, sense, VM_CELL_LOCAL, -1>))        \
    VM_SAME(ccb_##kind##_##sense##_ll, (CellCmpBranch<kind, sense, VM_CELL_LOCAL, VM_CELL_LOCAL>)) \
    VM_SAME(ccb_##kind##_##sense##_a, (CellCmpBranch<kind, sense, VM_CELL_ARGUMENT, -1>))        \
    VM_SAME(ccb_##kind##_##sense##_li, (CellCmpBranch<kind, sense, VM_CELL_LOCAL, VM_CONST_IMMEDIATE>)) \
    VM_SAME(ccb_##kind##_##sense##_lo, (CellCmpBranch<kind, sense, VM_CELL_LOCAL, VM_CONST_INT32>))

#define VM_CMP_KIND(kind) VM_CMP_BRANCH(kind, true) VM_CMP_BRANCH(kind, false)

#define VM_COMPARE_BODIES \
    VM_CMP_KIND(1) VM_CMP_KIND(2) VM_CMP_KIND(3) VM_CMP_KIND(4) VM_CMP_KIND(5) VM_CMP_KIND(6)

#define VM_THREADED_BODIES VM_STACK_BODIES VM_ARITH_BODIES VM_COMPARE_BODIES VM_BUILTIN_FORM_BODIES

// Whether an exception is unwinding, tested after every body: one compare
// of the flag in memory with its branch, where the compiler would load the
// flag into a register to test it.
[[gnu::always_inline]] inline bool Unwinding() {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
    static_assert(sizeof(g_VMUnwinding) == 4, "cmpl compares four bytes");
    bool set;
    asm volatile("cmpl $0, %1" : "=@ccne"(set) : "m"(g_VMUnwinding));
    return set;
#else
    return g_VMUnwinding != 0;
#endif
}

// A body's label, by the handler that identifies it.
struct Body {
    VMHandler handler;
    const void* label;
};

// What the loop publishes when called with no context: its labels, the
// call of the entry's handler, the end and the exit of an unwinding first
// (their handlers null), then the bodies.
struct Published {
    const Body* labels = nullptr;
    size_t count = 0;
};

// The loop. Called once with no context to publish its labels. Kept whole
// (no inlining, cloning or interprocedural changes), so that the label
// addresses it publishes are those of the copy that runs; flattened, so
// that every helper of every body is compiled into it.
#if defined(__clang__)
[[gnu::noinline, gnu::flatten]]
#else
[[gnu::noipa, gnu::flatten]]
#endif
uint8_t* Loop(VMExecContext* ctx, uint8_t* sp, Published* published) {
    const VMResolved* in = nullptr;    // the entry being run
    const VMResolved* next = nullptr;  // the entry after it, unless the body moves it
#define VM_DISPATCH() \
    in = next++;      \
    goto* const_cast<void*>(in->label)
    if (__builtin_expect(!ctx, 0)) {
#define VM_BODY(label, handler, body) {handler, &&label},
#define VM_CONTEXT_BODY VM_BODY
        static const Body labels[] = {{nullptr, &&call}, {nullptr, &&end}, {nullptr, &&unwound}, VM_THREADED_BODIES};
#undef VM_CONTEXT_BODY
#undef VM_BODY
        *published = {labels, sizeof labels / sizeof labels[0]};
        return nullptr;
    }

    next = ctx->pNext;
    VM_DISPATCH();

    // A body that takes the context: its next entry is the context's while
    // it runs (a branch, call or return replaces it), then the loop goes on
    // there, or leaves when the body left an exception unwinding.
#define VM_RUN_WITH_CONTEXT(fn)                                     \
    ctx->pNext = next;                                              \
    sp = fn(in->word, sp, in->operands, ctx);                       \
    next = ctx->pNext;                                              \
    if (__builtin_expect(Unwinding(), 0)) return sp;                \
    VM_DISPATCH();

call:
    VM_RUN_WITH_CONTEXT(in->handler)

#define VM_CONTEXT_BODY(label, handler, body) \
    label:                                    \
    VM_RUN_WITH_CONTEXT(body)
    // Every other body moves the loop's next entry itself, and brings the
    // context up to date around what it calls (VM_Call).
#define VM_BODY(label, handler, body)                      \
    label : {                                              \
        VMLoopRun run{ctx, next, in};                      \
        sp = body(in->word, sp, in->operands, &run);       \
        next = run.next;                                   \
    }                                                      \
    VM_DISPATCH();
    VM_THREADED_BODIES
#undef VM_BODY
#undef VM_CONTEXT_BODY
#undef VM_RUN_WITH_CONTEXT
#undef VM_DISPATCH

end:
    ctx->pNext = in;
    return sp;
unwound:  // the context's next entry is where the call that raised left it
    return sp;
}

struct Labels {
    const void* call = nullptr;
    const void* end = nullptr;
    std::unordered_map<uintptr_t, const void*> bodies;  // by handler address
};

const Labels& PublishedLabels() {
    static const Labels labels = [] {
        Published published;
        Loop(nullptr, nullptr, &published);
        Labels l;
        l.call = published.labels[0].label;
        l.end = published.labels[1].label;
        g_VMUnwoundEntry.label = published.labels[2].label;
        for (size_t i = 3; i < published.count; ++i)
            l.bodies.emplace(reinterpret_cast<uintptr_t>(published.labels[i].handler), published.labels[i].label);
        return l;
    }();
    return labels;
}

}  // namespace

uint8_t* VM_RunThreaded(VMExecContext* ctx, uint8_t* sp) { return Loop(ctx, sp, nullptr); }

void VM_ThreadEntries(VMResolved* entries, int32_t count) {
    const Labels& labels = PublishedLabels();
    for (int32_t i = 0; i < count; ++i) {
        auto it = labels.bodies.find(reinterpret_cast<uintptr_t>(entries[i].handler));
        entries[i].label = it == labels.bodies.end() ? labels.call : it->second;
    }
    entries[count].label = labels.end;
}

bool VM_EntryRunsInline(const VMResolved* entry) {
    const Labels& labels = PublishedLabels();
    return entry->label != labels.call && entry->label != labels.end;
}
