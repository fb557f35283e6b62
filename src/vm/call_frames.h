// The hot halves of a script call's entry and return, inline for the call
// and return handlers. VM_EnterCall and VM_Return (interpreter.h) are the
// same steps out of line; they and these share the bodies below, which are
// the one place that writes and reads a VMCallFrame's caller fields.
#pragma once

#include <algorithm>
#include <cstring>

#include "core/profiler.h"
#include "value/rvalue.h"
#include "value/script_method.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "vm/bytecode_verifier.h"
#include "vm/calls.h"
#include "vm/handler_support.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "vm/variable_access.h"

// Room a script call keeps below the deepest stack of its code.
constexpr int32_t VM_STACK_MARGIN = 1024;

// Releases the try records a frame still holds (a try that was never unhooked).
void VM_ReleaseTryRecords(VMCallFrame* f);

// The code entry's prepared buffer becomes the running code.
inline void VM_SetRunningCode(VMExecContext* ctx, CodeEntry* entry) {
    VMBuffer* buffer = entry->buffer;
    ctx->pCode = entry;
    ctx->pHandlers = buffer->m_pHandlers;
    ctx->pOffsetMap = buffer->m_pOffsetMap;
    ctx->pPrepared = buffer->m_pPrepared;
}

// A script call's own: a locals object of the code's locals count owed.
constexpr int32_t VM_OWN_LOCALS = -2;

// The locals state a call of `callee` (prepared) starts with when it owes a
// locals object of localSlots slots; -1: none (one is given, or the code
// takes none). The slots its code names live in the frame while the locals
// object is owed.
inline VMLocalsState VM_OwedLocals(const CodeEntry* callee, int32_t localSlots) {
    if (localSlots < 0 || (callee->flags & CODEFLAG_NO_LOCALS)) return {0, 0, 1};
    int32_t inFrame = std::min(localSlots, callee->buffer->m_pPrepared->frameSlots);
    return {localSlots + 1, static_cast<uint16_t>(std::max(inFrame, 0)), 1};
}

// Decides how script calls enter `entry`, whose buffer is prepared (VMCallShape).
void VM_DecideCallShape(CodeEntry* entry);

// The last steps of every script call's entry: the arguments (m of them,
// padded) lie at args, and the caller's stack stood at callerTop before it
// pushed them. Writes the frame below them and switches the context to
// the callee, running with self from its first instruction `entry`, its
// frame laying the `span` slots its code names (VMPrepared::slotSpan).
// Returns the frame (the new stack pointer).
[[gnu::always_inline]] inline uint8_t* VM_PushCallFrame(VMExecContext* ctx, CodeEntry* callee,
                                                        const VMResolved* entry, uint8_t* args, int32_t m,
                                                        uint8_t* callerTop, ScriptObject* self, VMLocalsState locals,
                                                        uint32_t span) {
    uint8_t* frame = args - 16 * span - sizeof(VMCallFrame);
    auto* f = reinterpret_cast<VMCallFrame*>(frame);
    // Every field is written below.
    uint8_t* end = ctx->pStackBase + ctx->stackSize;
    f->magic = VM_FRAME_MAGIC;
    f->callerIndex = VM_ContextIndex(ctx);
    f->callerArgCount = ctx->argCount;
    f->callerFrame = static_cast<int32_t>(end - ctx->pFrame);  // a running context always has one
    f->callerArgs = static_cast<int32_t>(end - reinterpret_cast<uint8_t*>(ctx->pArgs));
    f->callerTop = static_cast<int32_t>(end - callerTop);
    f->callerLocalsState = ctx->locals;
    f->callerCode = ctx->pCode;
    f->callerSelf = ctx->pSelf;
    f->callerOther = ctx->pOther;
    f->callerLocals = ctx->pLocals;
    f->tryHead = nullptr;
    f->savedPrototype = nullptr;

    VM_SetRunningCode(ctx, callee);
    ctx->pNext = entry;
    ctx->pFrame = frame;
    ctx->pArgs = reinterpret_cast<RValue*>(args);
    ctx->argCount = m;
    ctx->pSelf = self;
    g_pArgs = ctx->pArgs;
    g_ArgCount = m;
    g_CurrentArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
    // As in VM_ExecScript: a locals object owed, its slots in the frame, or none.
    ctx->pLocals = nullptr;
    ctx->locals = locals;
    if (span > 0) VM_LayFrameSlots(VM_FrameSlots(frame), locals.frameSlots, span);
    ++ctx->callDepth;
    ++g_VMCallDepthTotal;
    return frame;
}

// VM_EnterCall once the callee's call shape is decided and the depth is
// checked, without a locals object (the caller sets one it gives afterwards).
[[gnu::always_inline]] inline uint8_t* VM_EnterPreparedCall(VMExecContext* ctx, uint8_t* sp, CodeEntry* callee,
                                                            int32_t argCount, ScriptObject* self, int32_t localSlots) {
    const VMCallShape& shape = callee->buffer->m_call;
    VMLocalsState locals = localSlots == VM_OWN_LOCALS ? shape.locals : VM_OwedLocals(callee, localSlots);
    int32_t m = std::max(argCount, shape.args);
    const auto span = static_cast<uint32_t>(callee->buffer->m_pPrepared->slotSpan);
    // Room for the padded arguments, the slots, the frame and the deepest stack of the callee.
    int32_t needed = 16 * (m + static_cast<int32_t>(span)) + shape.room;
    if (__builtin_expect(sp - ctx->pStackBase < needed, 0)) sp = VM_GrowStack(sp, ctx, needed);
    uint8_t* callerTop = sp + 16 * argCount;
    // The arguments move down to an 8-byte boundary, with room for the missing ones.
    auto* args = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(callerTop - 16 * m) & ~uintptr_t{7});
    if (args != sp) {
        // Entry by entry, lowest first: the arguments never move up, and whole
        // 16-byte moves let the callee's first reads take them straight from the stores.
        for (int32_t k = 0; k < argCount; ++k) VM_Store(args + 16 * k, VM_Load<RValue>(sp + 16 * k));
    }
    for (int32_t k = argCount; k < m; ++k) memcpy(args + 16 * k, &g_undefinedRV, sizeof(RValue));
    uint8_t* frame = VM_PushCallFrame(ctx, callee, shape.entry, args, m, callerTop, self, locals, span);
    // Closed by the return, or by the unwinding that leaves the call.
    if (__builtin_expect(g_ProfilerActive, 0)) g_Profiler.Push(kProfilerCode, callee->codeIndex);
    return frame;
}

// VM_EnterCall, with its checks; the unusual cases go out of line.
// localSlots as for VM_EnterCall, or VM_OWN_LOCALS.
inline uint8_t* VM_EnterCallInline(VMExecContext* ctx, uint8_t* sp, CodeEntry* callee, int32_t argCount,
                                   ScriptObject* self, int32_t localSlots) {
    VMBuffer* buffer = callee->buffer;
    if (__builtin_expect(g_VMCallDepthTotal >= VM_MAX_CALL_DEPTH || !buffer || !buffer->m_call.entry || g_VMTrace, 0))
        return VM_EnterCall(ctx, sp, callee, argCount, nullptr, self, localSlots);
    return VM_EnterPreparedCall(ctx, sp, callee, argCount, self, localSlots);
}

// A light call: a script call whose callee is entered in place, its frame
// built over the arguments already on the stack. It takes a callee whose
// shape is decided and that is no constructor, given at least the
// arguments it declares, lying 8-aligned (unless there are none) with room
// below them, while no trace or profiler watches calls; anything else goes
// the general way.
// `args` is where the arguments lie, `frameSlots` the slots the call keeps.
[[gnu::always_inline]] inline bool VM_CanCallLight(const VMExecContext* ctx, const uint8_t* args, const VMBuffer* buffer,
                                                   int32_t argCount, uint32_t frameSlots) {
    const VMCallShape& shape = buffer->m_call;
    return shape.light && argCount >= shape.args && (argCount == 0 || (reinterpret_cast<uintptr_t>(args) & 7) == 0) &&
           args - ctx->pStackBase >= 16 * static_cast<int32_t>(frameSlots) + shape.room &&
           g_VMCallDepthTotal < VM_MAX_CALL_DEPTH && !VM_CallsWatched();
}

// Enters a light call (VM_CanCallLight) of argCount arguments at args. A
// call without arguments keeps its frame 8-aligned below where they would be.
// Its own slots are all its code names (a site is light only then).
[[gnu::always_inline]] inline uint8_t* VM_EnterLightCall(VMExecContext* ctx, uint8_t* args, CodeEntry* callee,
                                                         const VMResolved* entry, int32_t argCount, ScriptObject* self,
                                                         VMLocalsState locals) {
    ++g_VMLightCalls;
    auto* aligned = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(args) & ~uintptr_t{7});
    return VM_PushCallFrame(ctx, callee, entry, aligned, argCount, args + 16 * argCount, self, locals,
                            locals.frameSlots);
}

// The call site of the DoCallScript entry `in` of the running code.
inline VMCallSite* VM_CallSiteOf(const VMExecContext* ctx, const VMResolved* in) {
    return reinterpret_cast<VMCallSite*>(ctx->pPrepared->memberCacheBias + reinterpret_cast<intptr_t>(in));
}

// A light call through a decided site: all that depends on the callee and
// the call's argument count was decided with the site; what is left is the
// room on the stack, the arguments' alignment and what watches calls.
[[gnu::always_inline]] inline bool VM_SiteCallsLight(const VMExecContext* ctx, const VMCallSite* site,
                                                     const uint8_t* args, int32_t argCount) {
    return site->epoch == g_VMCodeEpoch && args - ctx->pStackBase >= site->room &&
           (argCount == 0 || (reinterpret_cast<uintptr_t>(args) & 7) == 0) && g_VMCallDepthTotal < VM_MAX_CALL_DEPTH &&
           !VM_CallsWatched();
}

// Decides a DoCallScript site of argCount arguments to script number
// `index` for the current epoch once its callee's shape is decided
// (VMCallShape): a light call, or the general way when the callee cannot
// be entered in place from this site (a constructor, padding); until then
// it leaves the site undecided.
void VM_DecideCallSite(VMCallSite* site, int32_t index, int32_t argCount);

// The slot count of the locals object a call of a function value makes or
// owes: the largest count of the game.
inline int32_t VM_ValueCallSlots(const CodeEntry* callee) { return std::max({g_VMMaxLocals, callee->localsCount, 0}); }
inline VMLocalsState VM_ValueCallLocals(const CodeEntry* callee) { return VM_OwedLocals(callee, VM_ValueCallSlots(callee)); }

// Decides the site of a call of a function value with argCount arguments
// (a call.v entry's cache) for `callee`, the code of the method it met,
// once the callee's shape is decided (until then it leaves the site as it
// is): a light call, or the general way for a callee that cannot be
// entered in place from this site (a constructor, padding).
void VM_DecideValueCallSite(VMCallSite* site, CodeEntry* callee, int32_t argCount);

// The light call of the method object `obj` from a function-value site
// decided for its code, with `self` unless the method is bound, its argCount
// arguments at args; the frame, or null when the call goes the general way:
// `obj` is not a method of that code, it carries members (bound arguments,
// a length) or a captured scope its code would make its locals in, or the
// call cannot be entered in place now (VM_SiteCallsLight).
[[gnu::always_inline]] inline uint8_t* VM_EnterValueSite(VMExecContext* ctx, const VMCallSite* site,
                                                         const ScriptObject* obj, ScriptObject* self, uint8_t* args,
                                                         int32_t argCount) {
    if (obj->m_Kind != OBJKIND_METHOD || obj->m_pMembers) return nullptr;
    const auto* method = static_cast<const ScriptMethod*>(obj);
    const CScript* script = method->m_pScript;
    if (!script || script->code != site->callee || !VM_SiteCallsLight(ctx, site, args, argCount)) return nullptr;
    if (RValue_Kind(&method->m_Captured) == RVK_STRUCT && method->m_Captured.obj &&
        !(site->callee->flags & CODEFLAG_NO_LOCALS))
        return nullptr;
    if (RValue_Kind(&method->m_BoundSelf) == RVK_STRUCT && method->m_BoundSelf.obj) self = method->m_BoundSelf.obj;
    return VM_EnterLightCall(ctx, args, site->callee, site->entry, argCount, self, site->locals);
}

// A call.v over its callee and self entries at sp: the light call of a
// decided site (VM_EnterValueSite), or null. Self is the struct on the
// stack, or the running self for a plain value; a value that names an
// instance, or holds a count, goes the general way. The callee and self
// entries of a light call hold no count to release.
[[gnu::always_inline]] inline uint8_t* VM_EnterValueCall(VMExecContext* ctx, const VMCallSite* site, uint8_t* sp,
                                                         int32_t argCount) {
    RValue calleeValue = VM_Load<RValue>(sp);
    RValue selfValue = VM_Load<RValue>(sp + 16);
    uint32_t selfKind = RValue_Kind(&selfValue);
    if (RValue_Kind(&calleeValue) != RVK_STRUCT || !calleeValue.obj || selfKind == RVK_REF ||
        (selfKind != RVK_STRUCT && RValue_KindHoldsRef(selfKind)))
        return nullptr;
    ScriptObject* self = selfKind == RVK_STRUCT && selfValue.obj ? selfValue.obj : ctx->pSelf;
    return VM_EnterValueSite(ctx, site, calleeValue.obj, self, sp + 32, argCount);
}

// The locals object a call was given becomes its scope (none for code that
// takes no locals).
inline void VM_GiveCallLocals(VMExecContext* ctx, CodeEntry* callee, ScriptObject* locals) {
    if (locals && !(callee->flags & CODEFLAG_NO_LOCALS)) ctx->pLocals = locals;
}

// VM_Return: pops the current call frame; see there.
[[gnu::always_inline]] inline uint8_t* VM_ReturnInline(VMExecContext* ctx) {
    ++g_VMReturns;
    auto* f = reinterpret_cast<VMCallFrame*>(ctx->pFrame);
    if (__builtin_expect(f->magic != VM_FRAME_MAGIC, 0)) VM_CheckedFrame(ctx->pFrame);  // fatal
    --ctx->callDepth;
    --g_VMCallDepthTotal;
    CodeEntry* caller = f->callerCode;
    if (__builtin_expect(!caller, 0)) return reinterpret_cast<uint8_t*>(ctx->pArgs + ctx->argCount);
    if (__builtin_expect(g_ProfilerActive, 0)) g_Profiler.Pop();
    uint8_t* end = ctx->pStackBase + ctx->stackSize;

    if ((ctx->pCode->flags & CODEFLAG_CONSTRUCTOR) || (!ctx->locals.ownedByCaller && ctx->pLocals))
        VM_LeaveCall(ctx, f);
    if (__builtin_expect(f->tryHead != nullptr, 0)) VM_ReleaseTryRecords(f);
    // So do the locals it kept in its frame, and the call's arguments; their
    // entries are free stack from here on.
    if (ctx->locals.frameSlots) VM_ReleaseFrameSlots(VM_FrameSlots(ctx->pFrame), ctx->locals.frameSlots);
    for (int32_t k = 0; k < ctx->argCount; ++k) {
        RValue* a = ctx->pArgs + k;
        if (RValue_HoldsRef(a)) RValue_Free(a);
    }
    if (__builtin_expect(!caller->buffer->m_pHandlers, 0)) caller->buffer->Prepare();
    VM_SetRunningCode(ctx, caller);
    ctx->pNext = ctx->pHandlers + f->callerIndex;
    ctx->pSelf = f->callerSelf;
    ctx->pOther = f->callerOther;
    ctx->pFrame = end - f->callerFrame;  // a script call's caller has a frame
    ctx->pLocals = f->callerLocals;
    ctx->locals = f->callerLocalsState;
    ctx->pArgs = reinterpret_cast<RValue*>(end - f->callerArgs);
    ctx->argCount = f->callerArgCount;
    g_pArgs = ctx->pArgs;
    g_ArgCount = ctx->argCount;
    g_CurrentArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx->pSelf));
    return end - f->callerTop;
}
