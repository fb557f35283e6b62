// The call instruction and its callees: built-in functions, scripts, the
// indirect number 499999, function values (bound self and bound arguments)
// and extension functions; and the calls that native code makes.
//
// A call's arguments are 16-byte values on the value stack, argument 0
// nearest the top. When the call is over its arguments are replaced by one
// 16-byte result where the deepest of them was (a script call leaves that to
// its return). When a callee raises an error that does not leave the
// instruction, the call completes with undefined so that the stack keeps the
// shape the verifier gave it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/code_table.h"
#include "value/error_deferral.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/language_builtins.h"
#include "value/language_services.h"
#include "value/member_protocol.h"
#include "value/object_container.h"
#include "value/script_method.h"
#include "value/shared_array.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/builtin_call.h"
#include "vm/builtin_variables.h"
#include "vm/call_frames.h"
#include "vm/calls.h"
#include "vm/exceptions.h"
#include "vm/extension_calls.h"
#include "vm/handler_support.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "vm/threaded_bodies.h"
#include "vm/type_builtins.h"
#include "vm/variable_access.h"
#include "vm/vm_handlers.h"

void VM_ReleaseArgumentsFrom(uint8_t* first, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        uint8_t* p = first + 16 * k;
        if (!RValue_KindHoldsRef(VM_Load<uint32_t>(p + offsetof(RValue, kind)) & RVK_MASK)) continue;
        RValue v = VM_Load<RValue>(p);
        RValue_Free(&v);
    }
}

namespace {

constexpr int32_t kInlineArgs = 16;
// More bound and passed arguments than this together are refused.
constexpr int64_t kMaxCallArguments = 0xFFFF;

inline uint8_t* CallerTop(uint8_t* args, int32_t argc) { return args + 16 * static_cast<ptrdiff_t>(argc); }

uint8_t* CompleteUndefined(uint8_t* args, int32_t argc) { return VM_ReplaceArguments(args, argc, g_undefinedRV); }

// Stack entries are only 4-byte aligned; native code gets its arguments as
// an aligned array: the stack itself when it is aligned, else a copy that
// goes back to the stack afterwards (a built-in may rewrite an argument).
class AlignedArgs {
public:
    AlignedArgs(uint8_t* stack, int32_t argc) : m_stack(stack), m_bytes(16 * static_cast<size_t>(std::max(argc, 0))) {
        if ((reinterpret_cast<uintptr_t>(stack) & 7) == 0) {
            m_args = reinterpret_cast<RValue*>(stack);
            return;
        }
        if (argc > kInlineArgs) {
            m_heap.resize(static_cast<size_t>(argc));
            m_args = m_heap.data();
        } else {
            m_args = m_inline;
        }
        if (m_bytes) memcpy(static_cast<void*>(m_args), stack, m_bytes);
    }
    ~AlignedArgs() {
        if (IsCopy() && m_bytes) memcpy(m_stack, static_cast<void*>(m_args), m_bytes);
    }
    AlignedArgs(const AlignedArgs&) = delete;
    AlignedArgs& operator=(const AlignedArgs&) = delete;
    RValue* Get() const { return m_args; }
    bool IsCopy() const { return m_args != reinterpret_cast<RValue*>(m_stack); }
    // The call is over and the arguments are released from the copy: the
    // stack's own are not read again, so nothing goes back.
    void Drop() { m_bytes = 0; }

private:
    uint8_t* m_stack;
    size_t m_bytes;
    RValue* m_args = nullptr;
    RValue m_inline[kInlineArgs];
    std::vector<RValue> m_heap;
};

// Around a native call: the running built-in's record, a null owner on the
// collector's context stack, and this context made current again after (also
// when an error is thrown through it).
class NativeCallScope {
public:
    NativeCallScope(const BuiltinFunction* record, VMExecContext* ctx)
        : m_saved(g_CurrentBuiltin), m_ctx(ctx), m_depth(g_GCContexts.count) {
        g_CurrentBuiltin = record;
        if (__builtin_expect(m_depth == g_GCContexts.capacity, 0)) GC_GrowContexts();
        g_GCContexts.items[m_depth] = nullptr;
        g_GCContexts.count = m_depth + 1;
    }
    // Holder contexts are scoped, so the depth before the push is the one to
    // go back to, however the call ended.
    ~NativeCallScope() {
        g_GCContexts.count = m_depth;
        g_CurrentBuiltin = m_saved;
        g_pCurrentExec = m_ctx;
    }
    NativeCallScope(const NativeCallScope&) = delete;
    NativeCallScope& operator=(const NativeCallScope&) = delete;

private:
    const BuiltinFunction* m_saved;
    VMExecContext* m_ctx;
    int32_t m_depth;
};

// The record's index in the built-in table (the profiler's marker id), -1
// for a record outside it.
int32_t BuiltinIndex(const BuiltinFunction* record) {
    const BuiltinFunction* first = Function_Get(0);
    const auto at = reinterpret_cast<uintptr_t>(record), base = reinterpret_cast<uintptr_t>(first);
    if (!record || !first || at < base) return -1;
    const uintptr_t index = (at - base) / sizeof(BuiltinFunction);
    return index < static_cast<uintptr_t>(Function_Count()) ? static_cast<int32_t>(index) : -1;
}

// RunNative's unusual cases: the profiler measuring, arguments the function
// reads that the call did not pass (read as undefined), or arguments that
// do not lie 8-aligned on the stack.
[[gnu::noinline]] uint8_t* RunNativeGeneral(VMExecContext* ctx, uint8_t* args, int32_t argc, BuiltinFn fn,
                                            const BuiltinFunction* record, ScriptObject* self, uint8_t* unchanged,
                                            int32_t reads) {
    RValue result = g_undefinedRV;
    // The stack itself when it has nothing to do; else the copy goes back
    // when the call leaves by an exception or leaves the stack to an
    // unwinding.
    AlignedArgs aligned(args, argc);
    VM_RunOwningResult(&result, [&] {
        ProfilerScope profiled(kProfilerBuiltin, g_ProfilerActive ? BuiltinIndex(record) : -1);
        BuiltinArgs read(aligned.Get(), argc, reads);
        NativeCallScope scope(record, ctx);
        fn(&result, self, ctx->pOther, argc, read.Get());
    });
    if (aligned.IsCopy() && __builtin_expect(g_VMUnwinding == 0, 1)) {
        // Released from the aligned copy, which holds what the built-in
        // left in them; the result takes their place on the stack.
        VM_ReleaseArgumentsFrom(reinterpret_cast<uint8_t*>(aligned.Get()), argc);
        aligned.Drop();
        uint8_t* top = CallerTop(args, argc) - 16;
        VM_Store(top, result);
        return top;
    }
    return VM_FinishNative(args, argc, result, unchanged);
}

// Runs a native function over the argc values at args, and puts its result
// in their place (see VM_FinishNative).
// `reads`: the arguments the function reads (missing ones read as undefined);
// kOutOfLine: see VM_ReplaceArguments.
template <bool kOutOfLine = false>
[[gnu::always_inline]] inline uint8_t* RunNative(VMExecContext* ctx, uint8_t* args, int32_t argc, BuiltinFn fn,
                                                 const BuiltinFunction* record, ScriptObject* self,
                                                 uint8_t* unchanged, int32_t reads) {
    if (__builtin_expect(!VM_NativeCommonCase(args, argc, reads), 0))
        return RunNativeGeneral(ctx, args, argc, fn, record, self, unchanged, reads);
    RValue result = g_undefinedRV;
    VM_RunOwningResult(&result, [&] {
        NativeCallScope scope(record, ctx);
        fn(&result, self, ctx->pOther, argc, reinterpret_cast<RValue*>(args));
    });
    return VM_FinishNative<kOutOfLine>(args, argc, result, unchanged);
}

void FreeCallLocals(ScriptObject* locals) {
    locals->m_pPrototype = nullptr;  // the enclosing scope is not the locals' own
    ScriptObject_Free(locals, false);
}

// Enters a script's code with self; see VM_CallScript. A locals object made
// here, or given with ownsLocals, goes with the call. Without one, the call
// owes a locals object of `owedSlots` slots (-1: the code's own count).
[[gnu::always_inline]] inline uint8_t* EnterScript(VMExecContext* ctx, uint8_t* sp, int32_t argc, CodeEntry* code,
                                                   ScriptObject* self, ScriptObject* locals, bool ownsLocals,
                                                   int32_t owedSlots = -1) {
    if (!code || !code->buffer || code->buffer->m_size <= 0) {
        if (locals && ownsLocals) FreeCallLocals(locals);
        return CompleteUndefined(sp, argc);
    }
    // A call that would make a new locals object owes it instead: its
    // locals live in its frame, and the object is made only when something
    // needs the scope as an object.
    int32_t slots = locals ? -1 : owedSlots >= 0 ? owedSlots : VM_OWN_LOCALS;
    uint8_t* frame = VM_EnterCallInline(ctx, sp, code, argc, self, slots);
    if (!frame) {
        if (locals && ownsLocals) FreeCallLocals(locals);
        return CompleteUndefined(sp, argc);
    }
    VM_GiveCallLocals(ctx, code, locals);
    ctx->locals.ownedByCaller = !(ownsLocals && ctx->pLocals);
    if (self && self != g_GlobalObject && (code->flags & CODEFLAG_CONSTRUCTOR)) {
        // VM_LeaveCall gives self its prototype back.
        reinterpret_cast<VMCallFrame*>(frame)->savedPrototype = self->m_pPrototype;
        ScriptObject* proto = CodeEntry_MethodPrototype(code);
        if (code->name) proto->m_pClassName = code->name;
        self->m_pPrototype = proto;
        GC_WriteBarrier(self, proto);
    }
    return frame;
}

// ---- function numbers ---------------------------------------------------------------------

// A value that names a function by number: number, int32, int64, bool, or a
// script reference.
bool FunctionNumber(const RValue* v, int64_t* n) {
    switch (RValue_Kind(v)) {
        case RVK_NUMBER:
        case RVK_BOOL:
            if (!std::isfinite(v->real)) return false;
            *n = static_cast<int64_t>(std::clamp(v->real, -1e15, 1e15));
            return true;
        case RVK_INT32: *n = v->i32; return true;
        case RVK_INT64: *n = v->i64; return true;
        case RVK_REF:
            if (Ref_PayloadType(v->i64) != REFID_SCRIPT) return false;
            *n = Ref_PayloadIndex(v->i64);
            return true;
        default: return false;
    }
}

bool NumberIsCallable(int64_t n) {
    if (n >= 0 && n < Function_Count()) return true;
    return n >= VM_FIRST_SCRIPT_FUNCTION && n <= INT32_MAX && Script_Exists(static_cast<int32_t>(n));
}

ScriptMethod* MethodOf(const RValue* v) {
    if (RValue_Kind(v) != RVK_STRUCT || !v->obj || v->obj->m_Kind != OBJKIND_METHOD) return nullptr;
    return static_cast<ScriptMethod*>(v->obj);
}

// The unbound method of a function number, or null after raising the error.
ScriptMethod* MethodFromNumber(int64_t n, ScriptObject* self, ScriptObject* other) {
    if (!NumberIsCallable(n)) {
        VM_Error("attempting to call invalid function with script index %d", static_cast<int32_t>(n));
        return nullptr;
    }
    RValue made = g_undefinedRV;
    Method_FromNumber(&made, self, other, static_cast<int32_t>(n));
    return MethodOf(&made);
}

uint8_t* CallNumber(VMExecContext* ctx, uint8_t* sp, int32_t number, int32_t argc);

// 499999: the first argument is the function number; the rest are the
// arguments.
uint8_t* CallIndirect(VMExecContext* ctx, uint8_t* sp, int32_t argc) {
    if (argc < 1) {
        VM_Error("DoCall :: indirect call without a function number");
        return CompleteUndefined(sp, argc);
    }
    RValue first = VM_Load<RValue>(sp);
    int32_t number = Arg_ReadInt32(&first, 0);
    if (number == VM_INDIRECT_FUNCTION) {
        VM_Error("attempting to call invalid function with script index %d", number);
        return CompleteUndefined(sp, argc);
    }
    VM_FreeStackValue(sp);
    VM_Store(sp, g_undefinedRV);
    return CallNumber(ctx, sp + 16, number, argc - 1);
}

uint8_t* CallNumber(VMExecContext* ctx, uint8_t* sp, int32_t number, int32_t argc) {
    if (number >= 0 && number < VM_FIRST_SCRIPT_FUNCTION) {
        const BuiltinFunction* f = Function_Get(number);
        if (!f || !f->function) {
            VM_Error("DoCall :: built-in function %d does not exist", number);
            return CompleteUndefined(sp, argc);
        }
        return RunNative(ctx, sp, argc, f->function, f, ctx->pSelf, sp, f->argCount);
    }
    if (number == VM_INDIRECT_FUNCTION) return CallIndirect(ctx, sp, argc);
    if (number >= VM_FIRST_SCRIPT_FUNCTION && number <= VM_FIRST_EXTENSION_FUNCTION)
        return VM_CallScript(Script_Get(number - VM_FIRST_SCRIPT_FUNCTION), argc, sp, ctx, nullptr);
    if (number > VM_FIRST_EXTENSION_FUNCTION) {
        RValue result = g_undefinedRV;
        VM_RunOwningResult(&result, [&] {
            AlignedArgs aligned(sp, argc);
            NativeCallScope scope(g_CurrentBuiltin, ctx);
            VM_CallExtension(ctx->pSelf, ctx->pOther, number - VM_FIRST_EXTENSION_FUNCTION, argc,
                             aligned.Get(), &result);
        });
        if (g_VMUnwinding != 0) {
            RValue_Free(&result);
            return sp;
        }
        return VM_ReplaceArguments(sp, argc, result);
    }
    VM_Error("DoCall :: function number %d is not callable", number);
    return CompleteUndefined(sp, argc);
}

// ---- function values ------------------------------------------------------------------------

// The self a function value runs with when it is not bound: a struct gives
// its object; a ref gives the first instance of its index (the current self
// when there is none, or null when `strict`); any other kind the current
// self. A ptr value is not taken for an object: scripts can make one from
// any number.
ScriptObject* ChooseSelf(VMExecContext* ctx, const RValue* selfValue, bool strict, bool* missing) {
    *missing = false;
    switch (RValue_Kind(selfValue)) {
        case RVK_STRUCT: return selfValue->obj ? selfValue->obj : ctx->pSelf;
        case RVK_REF: {
            int32_t index = Ref_PayloadIndex(selfValue->i64);
            if (ScriptObject* inst = Variable_FindFirstInstance(index, ctx->pSelf, ctx->pOther)) return inst;
            *missing = strict;
            return ctx->pSelf;
        }
        default: return ctx->pSelf;
    }
}

// The values of a method's "[[BoundArgs]]" struct, or null.
ScriptObject* BoundArguments(ScriptMethod* method) {
    static VariableIdCache boundArgsId{"[[BoundArgs]]"};
    if (!method->m_pMembers) return nullptr;
    int32_t id = Variable_CachedId(&boundArgsId);
    if (id < 0) return nullptr;
    RValue* cell = ScriptObject_FindOwnVar(method, id);
    if (!cell || RValue_Kind(cell) != RVK_STRUCT || !cell->obj || !cell->obj->m_pSlots) return nullptr;
    return cell->obj;
}

// Lays out the arguments of a function-value call so that they end where
// the call's values end: the bound arguments first, then the passed ones.
// The callee and self slots are free by now. Returns where argument 0 lies
// (null after raising an error), and the count.
uint8_t* PlaceArguments(VMExecContext* ctx, uint8_t** sp, int32_t argc, ScriptMethod* method, int32_t* count) {
    ScriptObject* bound = BoundArguments(method);
    int64_t k = bound ? bound->m_SlotCount : 0;
    if (k + argc > kMaxCallArguments) {
        VM_Error("DoCall :: too many arguments (%lld)", static_cast<long long>(k + argc));
        return nullptr;
    }
    if (k > 2) {
        *sp = VM_GrowStack(*sp, ctx, static_cast<int32_t>(16 * k + 1024));
    }
    uint8_t* passed = *sp + 32;
    uint8_t* start = passed - 16 * k;
    for (int64_t i = 0; i < k; ++i) {
        RValue copy;
        ObjectModel_CopyValueRef(&copy, &bound->m_pSlots[i]);
        VM_Store(start + 16 * i, copy);
    }
    *count = static_cast<int32_t>(k) + argc;
    return start;
}

uint8_t* CallFunctionValue(VMExecContext* ctx, uint8_t* sp, int32_t argc) {
    RValue callee = VM_Load<RValue>(sp);
    RValue selfValue = VM_Load<RValue>(sp + 16);
    ScriptMethod* method = MethodOf(&callee);
    int64_t n = 0;
    // The call completes with undefined: callee, self and arguments go.
    auto drop = [&] { return CompleteUndefined(sp, argc + 2); };
    if (!method) {
        if (FunctionNumber(&callee, &n)) {
            method = MethodFromNumber(n, ctx->pSelf, ctx->pOther);
            if (!method) return drop();
        } else if (RValue_Kind(&callee) == RVK_UNSET) {
            JS_ThrowReferenceError("Invalid callv target");
            return g_VMUnwinding != 0 ? sp : drop();
        } else {
            if (!g_VMBadRefsIgnored) JS_Error("Invalid callv target #2");
            return g_VMUnwinding != 0 ? sp : drop();
        }
    }
    if (!method->m_pScript && !method->m_pNativeFunction) {
        JS_Error("Invalid callv target #1");
        return g_VMUnwinding != 0 ? sp : drop();
    }
    CodeEntry* code = method->m_pScript ? method->m_pScript->code : nullptr;
    if (method->m_pScript && !code) return drop();  // a script without bytecode

    ScriptObject* self = nullptr;
    if (RValue_Kind(&method->m_BoundSelf) == RVK_STRUCT && method->m_BoundSelf.obj) {
        self = method->m_BoundSelf.obj;
    } else {
        bool missing = false;
        self = ChooseSelf(ctx, &selfValue, !code, &missing);
        if (missing) {
            VM_Error("Unable to get object for index %d\n", Ref_PayloadIndex(selfValue.i64));
            return drop();
        }
    }

    for (uint8_t* slot : {sp, sp + 16}) {  // the callee and self slots make room for bound arguments
        VM_FreeStackValue(slot);
        VM_Store(slot, g_undefinedRV);
    }
    int32_t count = argc;
    uint8_t* args = PlaceArguments(ctx, &sp, argc, method, &count);
    if (!args) return CompleteUndefined(sp, argc + 2);

    if (code) {
        int32_t slots = VM_ValueCallSlots(code);
        ScriptObject* locals = nullptr;
        // A method with an enclosing scope gets its locals now, linked to
        // the scope; any other owes them until its code first needs them.
        if (!(code->flags & CODEFLAG_NO_LOCALS) && RValue_Kind(&method->m_Captured) == RVK_STRUCT &&
            method->m_Captured.obj) {
            locals = VM_CreateLocals(static_cast<uint32_t>(slots));
            locals->m_pPrototype = method->m_Captured.obj;  // the enclosing scope
            GC_WriteBarrier(locals, method->m_Captured.obj);
        }
        return EnterScript(ctx, args, count, code, self, locals, !(code->flags & CODEFLAG_LOCALS_SURVIVE), slots);
    }
    return RunNative(ctx, args, count, method->m_pNativeFunction, g_CurrentBuiltin, self, sp,
                     Method_DeclaredArgumentCount(method));
}

}  // namespace

// ---- scripts ---------------------------------------------------------------------------------

namespace {

// VM_CallScript, inline in the call handlers.
[[gnu::always_inline]] inline uint8_t* CallScript(CScript* script, int32_t argCount, uint8_t* sp, VMExecContext* ctx,
                                                  ScriptObject* locals) {
    if (__builtin_expect(!script, 0)) {
        VM_FatalError(ctx, "call to non-existent script\n");
        return CompleteUndefined(sp, argCount);
    }
    return EnterScript(ctx, sp, argCount, script->code, ctx->pSelf, locals, false);
}

}  // namespace

uint8_t* VM_CallScript(CScript* script, int32_t argCount, uint8_t* sp, VMExecContext* ctx, ScriptObject* locals) {
    return CallScript(script, argCount, sp, ctx, locals);
}

void VM_MakePendingLocals(VMExecContext* ctx) {
    auto slots = static_cast<uint32_t>(ctx->locals.pending - 1);
    ctx->locals.pending = 0;
    ScriptObject* locals = VM_CreateLocals(slots);
    // The locals the frame held move into it, as they are (their
    // references go with them); an absent slot is a member never made.
    RValue* cells = VM_FrameSlots(ctx->pFrame);
    for (uint32_t k = 0; k < ctx->locals.frameSlots; ++k) {
        if (VM_SlotAbsent(&cells[k])) continue;
        RValue* cell = locals->GetOwnVar(static_cast<int32_t>(k));
        if (!cell) {
            if (RValue_HoldsRef(&cells[k])) RValue_Free(&cells[k]);
            continue;
        }
        *cell = cells[k];
        switch (RValue_Kind(cell)) {
            case RVK_ARRAY:
                if (cell->array) GC_WriteBarrier(locals, static_cast<ScriptObject*>(cell->array->object));
                break;
            case RVK_STRUCT:
            case RVK_ACCESSOR: GC_WriteBarrier(locals, cell->obj); break;
            default: break;
        }
    }
    // The frame's slots now send the direct local forms to the locals object.
    VM_MarkFrameSlotsElsewhere(cells, ctx->locals.frameSlots);
    ctx->locals.frameSlots = 0;
    ctx->pLocals = locals;
    // A script call owns it unless its code's locals outlive it; the
    // outermost code's execution always does.
    ctx->locals.ownedByCaller = ctx->callDepth > 0 && ctx->pCode && (ctx->pCode->flags & CODEFLAG_LOCALS_SURVIVE);
}

void VM_LeaveCall(VMExecContext* ctx, const VMCallFrame* frame) {
    ScriptObject* self = ctx->pSelf;
    if (ctx->pCode && (ctx->pCode->flags & CODEFLAG_CONSTRUCTOR) && self && self != g_GlobalObject)
        self->m_pPrototype = frame->savedPrototype;
    if (!ctx->locals.ownedByCaller && ctx->pLocals) FreeCallLocals(ctx->pLocals);
}

// ---- the handlers ------------------------------------------------------------------------------

VM_HANDLER(DoCall) {
    int32_t argc = static_cast<int32_t>(word & 0xFFFF);
    switch (VMInsn_TypeA(word)) {
        case VMT_INT32: return CallNumber(ctx, sp, static_cast<int32_t>(operands[0]), argc);
        case VMT_VAR: return CallFunctionValue(ctx, sp, argc);
        default:
            VM_FatalError(ctx, "DoCall :: Execution Engine type error");
            return sp;
    }
}

namespace {

// A runtime error that a built-in raised and a try will take, caught at the
// call: the arguments give way to an undefined result, as when the call
// returns, and the error is thrown as a script exception from there, as a
// throw statement's call throws. The loop then unwinds from the entry after
// the call, whose stack this is; the native unwinding stopped here instead of
// going on through the loop to the execution's catch.
[[gnu::noinline]] uint8_t* ThrowFromBuiltinCall(uint8_t* sp, int32_t argc, const QBWFLException& error) {
    uint8_t* top = VM_ReplaceArguments<true>(sp, argc, g_undefinedRV);
    VM_ThrowNativeException(error);
    return top;
}

// Keeps an error that a built-in raises from this execution's own level (not
// from script code its arguments' conversions run) while a try will take it.
class BuiltinCallDeferral final : public ErrorDeferral {
public:
    explicit BuiltinCallDeferral(VMExecContext* ctx) : m_ctx(ctx), m_depth(g_ExecDepth) {}

private:
    bool Taken() const override { return g_pCurrentExec == m_ctx && g_ExecDepth == m_depth && VM_HasHandler(); }
    VMExecContext* m_ctx;
    int32_t m_depth;
};

// The call of a built-in that raises last (BUILTIN_RAISES_LAST): an error it
// kept ends the call as ThrowFromBuiltinCall ends it, the result it left
// giving way to undefined, without a native exception.
[[gnu::noinline]] uint8_t* RunRaisingLast(VMExecContext* ctx, uint8_t* sp, int32_t argc, const BuiltinFunction* f) {
    BuiltinCallDeferral deferral(ctx);
    uint8_t* top = RunNative<true>(ctx, sp, argc, f->function, f, ctx->pSelf, sp, f->argCount);
    if (__builtin_expect(!deferral.Kept(), 1)) return top;
    deferral.Close();
    VM_FreeStackValue(top);
    VM_Store(top, g_undefinedRV);
    VM_ThrowNativeException(deferral.Error());
    return top;
}

}  // namespace

VM_HANDLER(DoCallBuiltin) {
    // The table read in place; a number past the count (a negative one too,
    // compared unsigned) or a record without a function goes the general way.
    const uint32_t number = operands[0];
    int32_t argc = static_cast<int32_t>(word & 0xFFFF);
    if (number >= static_cast<uint32_t>(g_BuiltinCount)) return CallNumber(ctx, sp, static_cast<int32_t>(number), argc);
    const BuiltinFunction* f = &g_BuiltinTable[number];
    if (!f->function) return CallNumber(ctx, sp, static_cast<int32_t>(number), argc);
    if (uint8_t* top = VM_CallBuiltinLight(ctx, f, sp, argc)) return top;
    try {
        if (f->flags & BUILTIN_RAISES_LAST) return RunRaisingLast(ctx, sp, argc, f);
        return RunNative<true>(ctx, sp, argc, f->function, f, ctx->pSelf, sp, f->argCount);
    } catch (const QBWFLException& error) {
        if (!VM_HasHandler()) throw;
        return ThrowFromBuiltinCall(sp, argc, error);
    }
}

VM_HANDLER(DoCallScript) {
    int32_t argc = static_cast<int32_t>(word & 0xFFFF);
    return CallScript(Script_Get(static_cast<int32_t>(operands[0]) - VM_FIRST_SCRIPT_FUNCTION), argc, sp, ctx, nullptr);
}

VM_HANDLER(DoCallScriptDeciding) {
    VMCallSite* site = VM_CallSiteOf(ctx, ctx->pNext - 1);
    auto argc = static_cast<int32_t>(word & 0xFFFF);
    int32_t index = static_cast<int32_t>(operands[0]) - VM_FIRST_SCRIPT_FUNCTION;
    // A callee called before is entered in place at once; one called for
    // the first time decides its shape on the general way.
    bool decided = site->epoch == g_VMCodeEpoch;
    if (!decided) VM_DecideCallSite(site, index, argc);
    if (!decided && VM_SiteCallsLight(ctx, site, sp, argc))
        return VM_EnterLightCall(ctx, sp, site->callee, site->entry, argc, ctx->pSelf, site->locals);
    uint8_t* result = CallScript(Script_Get(index), argc, sp, ctx, nullptr);
    if (site->epoch != g_VMCodeEpoch) VM_DecideCallSite(site, index, argc);
    return result;
}

VM_HANDLER(DoCallValueDeciding) {
    if (VMInsn_TypeA(word) == VMT_VAR) {
        RValue callee = VM_Load<RValue>(sp);
        ScriptMethod* method = MethodOf(&callee);
        CodeEntry* code = method && method->m_pScript ? method->m_pScript->code : nullptr;
        if (code) {
            VMCallSite* site = VM_CallSiteOf(ctx, ctx->pNext - 1);
            auto argc = static_cast<int32_t>(word & 0xFFFF);
            if (site->epoch != g_VMCodeEpoch || site->callee != code) VM_DecideValueCallSite(site, code, argc);
            if (uint8_t* frame = VM_EnterValueCall(ctx, site, sp, argc)) return frame;
        }
    }
    return DoCall(word, sp, operands, ctx);
}

VMHandler VM_SelectMethodCallHandler(const VMResolved* in, int32_t remaining) {
    if (remaining < 4 || in[0].handler != DoPushLocalSlot) return nullptr;
    auto callsValue = [](const VMResolved& call) { return call.handler == DoCall && VMInsn_TypeA(call.word) == VMT_VAR; };
    // The receiver: the local's value copied, or the local pushed again
    // (its push fused with the member access's -9 word, or with the member
    // access that has the -9 in its word).
    auto pushedAgain = [&](VMHandler fused) {
        return in[1].handler == fused && in[1].word == in[0].word && in[1].operands[0] == in[0].operands[0];
    };
    const bool duplicated = in[1].handler == VM_DupVars<1>;
    if (in[2].handler == DoPushValueMember && callsValue(in[3]))
        return duplicated || pushedAgain(DoPushLocalValueMember) ? DoCallLocalValueMethod : nullptr;
    if (remaining < 5 || in[2].handler != DoPushStructMember || in[3].handler != DoPushStackMember || !callsValue(in[4]))
        return nullptr;
    return duplicated || pushedAgain(DoPushLocalMember) ? DoCallLocalMethod : nullptr;
}

VMHandler VM_SelectCallHandler(uint32_t word, const uint32_t* operands) {
    if (VMInsn_TypeA(word) != VMT_INT32) return DoCall;
    auto n = static_cast<int32_t>(operands[0]);
    if (n >= 0 && n < VM_FIRST_SCRIPT_FUNCTION) return DoCallBuiltin;
    if (n >= VM_FIRST_SCRIPT_FUNCTION && n <= VM_FIRST_EXTENSION_FUNCTION && n != VM_INDIRECT_FUNCTION)
        return DoCallScript;
    return DoCall;
}

// ---- native callers ------------------------------------------------------------------------------

bool VM_IsCallable(const RValue* value) {
    if (MethodOf(value)) return true;
    int64_t n = 0;
    return FunctionNumber(value, &n) && NumberIsCallable(n);
}

void VM_CallMethod(ScriptObject* self, ScriptObject* other, RValue* result, int32_t argCount, const RValue* callee,
                   RValue** args) {
    ScriptMethod* method = MethodOf(callee);
    int64_t n = 0;
    if (!method && FunctionNumber(callee, &n)) {
        method = MethodFromNumber(n, self, other);
        if (!method) return;
    }
    RValue_Free(result);
    *result = g_undefinedRV;
    if (!method) {
        VM_Error("argument is not a method, unable to call");
        return;
    }
    argCount = std::max(argCount, 0);
    if (method->m_pCompiledEntry) {
        ScriptObject* bound = RValue_Kind(&method->m_BoundSelf) == RVK_STRUCT ? method->m_BoundSelf.obj : nullptr;
        using CompiledFn = void (*)(ScriptObject*, ScriptObject*, RValue*, int32_t, RValue**);
        reinterpret_cast<CompiledFn>(method->m_pCompiledEntry)(bound ? bound : self, other, result, argCount, args);
        return;
    }
    // Copies with their references, released however the call ends.
    struct Copies {
        std::vector<RValue> values;
        ~Copies() {
            for (RValue& v : values) RValue_Free(&v);
        }
    } copies;
    copies.values.resize(static_cast<size_t>(argCount));
    for (int32_t i = 0; i < argCount; ++i) ObjectModel_CopyValueRef(&copies.values[static_cast<size_t>(i)], args[i]);
    JS_CallMethod(self, other, result, method, argCount, copies.values.data());
}

int VM_CallValue(ScriptObject* self, ScriptObject* other, RValue* result, const RValue* callee, int32_t argCount,
                 RValue* args) {
    if (!VM_IsCallable(callee)) return 1;
    std::vector<RValue*> pointers(static_cast<size_t>(std::max(argCount, 0)));
    for (int32_t i = 0; i < argCount; ++i) pointers[static_cast<size_t>(i)] = &args[i];
    VM_CallMethod(self, other, result, argCount, callee, pointers.data());
    return Exception_IsUnwinding() ? 2 : 0;
}
