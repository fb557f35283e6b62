// Handlers whose bodies the threaded loop (vm/threaded_loop.h) compiles in
// place: each is defined here once, inline, and is both the handler that
// preparation chooses (its address identifies it) and the body the loop
// runs for it. Each does the common case without a call and hands anything
// else to the out-of-line handler that holds the instruction's meaning.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "value/gc_barrier.h"
#include "value/language_builtins.h"
#include "value/shared_string.h"
#include "value/object_container.h"
#include "value/script_method.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/var_map.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"
#include "vm/bytecode_verifier.h"
#include "vm/call_frames.h"
#include "vm/handler_support.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "vm/threaded_number_forms.h"
#include "vm/variable_access.h"
#include "vm/variable_cells.h"
#include "vm/vm_handlers.h"

#define VM_INLINE_HANDLER(name) [[gnu::always_inline]] inline VM_HANDLER(name)
// The handler `name` of the body name##In (VM_INLINE_BODY), which the
// threaded loop runs with its own next entry.
#define VM_HANDLER_OF_BODY(name) \
    VM_INLINE_HANDLER(name) { return name##In(word, sp, operands, ctx); }

// ---- immediates and branches ---------------------------------------------------------------

// The bodies of DoPushI, DoB, DoBT and DoBF.
VM_INLINE_BODY(VM_PushImmediate16) {
    (void)operands, (void)ctx;
    sp -= 4;
    VM_Store(sp, VMInsn_Low16(word));
    return sp;
}

// A branch instruction's own entry is the one before the context's next.
VM_INLINE_BODY(VM_Branch) {
    (void)word, (void)operands;
    VM_TakeJump(ctx, VM_Running(ctx));
    return sp;
}

// Pops a bool and branches when it is `onTrue`.
template <bool onTrue, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* VM_BranchOnBool(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    (void)word, (void)operands;
    if ((VM_Load<int32_t>(sp) != 0) == onTrue) VM_TakeJump(ctx, VM_Running(ctx));
    return sp + 4;
}

// ---- returns ---------------------------------------------------------------------------------

// Index of the instruction being executed: the loops advance the index
// before they run it.
inline int32_t VM_RunningIndex(const VMExecContext* ctx) { return VM_ContextIndex(ctx) - 1; }

// The code of the context ends after the running instruction.
inline void VM_EndCode(VMExecContext* ctx, VMEndKind kind) {
    ctx->endIndex = VM_RunningIndex(ctx);
    ctx->endKind = kind;
    ctx->pNext = ctx->pHandlers + ctx->pPrepared->count;
}

// At the top level of the context (no script call to leave) the code ends
// after the running instruction: true then.
inline bool VM_EndAtTopLevel(VMExecContext* ctx, VMEndKind kind) {
    if (ctx->callDepth != 0) return false;
    VM_EndCode(ctx, kind);
    return true;
}

// Leaves a script call, v taking the place of its arguments.
[[gnu::always_inline]] inline uint8_t* VM_ReturnWith(VMExecContext* ctx, RValue v) {
    uint8_t* top = VM_ReturnInline(ctx) - 16;
    VM_Store(top, v);
    return top;
}

// The value of a return of a raw entry (type double, int32, int64, bool or
// string at p): a variable of the entry's own type. A string's reference
// moves into it.
inline RValue VM_RawReturnValue(uint32_t type, const uint8_t* p) {
    switch (type) {
        case VMT_DOUBLE: return RValue_MakeReal(VM_Load<double>(p));
        case VMT_INT32: return RValue_MakeInt32(VM_Load<int32_t>(p));
        case VMT_INT64: return RValue_MakeInt64(VM_Load<int64_t>(p));
        case VMT_BOOL: return RValue_MakeBool(VM_Load<int32_t>(p) != 0);
        default: return VM_StringSlotValue(p);  // VMT_STRING (the verifier admits no other)
    }
}

// The body of DoRet.
VM_INLINE_HANDLER(VM_ReturnBody) {
    (void)operands;
    const VMPrepared* p = ctx->pPrepared;
    int32_t layout = p->layouts[VM_RunningIndex(ctx)];
    const uint32_t type = VMInsn_TypeA(word);
    uint8_t* value = sp;
    if (type == VMT_EXTENDED) {
        value -= 16;
        VM_Store(value, g_undefinedRV);
    } else {
        // The verified shape below the returned value.
        layout = p->shapes[layout].parent;
        sp += VM_StackWidth(type);
        // A raw entry becomes a whole variable in the 16 bytes that end where
        // it ended: copying only its own 4 or 8 bytes would leave the slot's
        // kind as it was.
        if (type != VMT_VAR) {
            const RValue v = VM_RawReturnValue(type, value);
            value = sp - 16;
            VM_Store(value, v);
        }
    }
    if (VM_EndAtTopLevel(ctx, VM_END_RETURN)) return value;
    // Leaving a script call: what the callee left below its value goes, the
    // value takes the place of the call's arguments.
    if (layout > 0) VM_ReleaseStackEntries(p, layout, sp, 0);
    return VM_ReturnWith(ctx, VM_Load<RValue>(value));
}

// The body of DoRetValue: DoRet of a variable that is all the stack holds
// (the verifier chooses it), so there is nothing below it to release.
VM_INLINE_HANDLER(VM_ReturnValueBody) {
    (void)word, (void)operands;
    if (VM_EndAtTopLevel(ctx, VM_END_RETURN)) return sp;
    return VM_ReturnWith(ctx, VM_Load<RValue>(sp));
}

// The body of DoExit: ends the code, or leaves the script call with undefined.
VM_INLINE_HANDLER(VM_ExitBody) {
    (void)word, (void)operands;
    if (VM_EndAtTopLevel(ctx, VM_END_NO_RESULT)) return sp;
    if (int32_t layout = ctx->pPrepared->layouts[VM_RunningIndex(ctx)]; layout > 0)
        VM_ReleaseStackEntries(ctx->pPrepared, layout, sp, 0);
    return VM_ReturnWith(ctx, g_undefinedRV);
}

// The body of DoExitEmpty: DoExit over an empty stack (the verifier chooses
// it). When the caller goes on by dropping the call's value (`popnull.v`,
// as after a method called for its effect), the undefined is neither
// stored nor popped: the caller goes on after the drop.
VM_INLINE_HANDLER(VM_ExitEmptyBody) {
    (void)word, (void)operands;
    if (VM_EndAtTopLevel(ctx, VM_END_NO_RESULT)) return sp;
    uint8_t* callerTop = VM_ReturnInline(ctx);
    const VMResolved* next = ctx->pNext;
    if (next->handler == DoPopNull && VMInsn_TypeA(next->word) == VMT_VAR && !VMInsn_IsExtended(next->word)) {
        ctx->pNext = next + 1;
        return callerTop;
    }
    VM_Store(callerTop - 16, g_undefinedRV);
    return callerTop - 16;
}

// ---- calls -----------------------------------------------------------------------------------

// The body of DoCallScript: a light call where its site was decided for
// one (VMCallSite, VM_SiteCallsLight), else the handler's general way.
VM_INLINE_HANDLER(VM_CallScriptBody) {
    const VMCallSite* site = VM_CallSiteOf(ctx, ctx->pNext - 1);
    auto argCount = static_cast<int32_t>(word & 0xFFFF);
    if (VM_SiteCallsLight(ctx, site, sp, argCount))
        return VM_EnterLightCall(ctx, sp, site->callee, site->entry, argCount, ctx->pSelf, site->locals);
    return DoCallScriptDeciding(word, sp, operands, ctx);
}

// The body of DoCall: a function value holding a script's method is a
// light call through the instruction's site (VM_EnterValueCall) when the
// site was decided for the method's code; anything else goes to the
// handler that decides the site.
VM_INLINE_HANDLER(VM_CallBody) {
    if (VMInsn_TypeA(word) == VMT_VAR)
        if (uint8_t* frame = VM_EnterValueCall(ctx, VM_CallSiteOf(ctx, ctx->pNext - 1), sp, word & 0xFFFF))
            return frame;
    return DoCallValueDeciding(word, sp, operands, ctx);
}

// The body of DoPopNull (slots 30 and 31): drops the top entry; an
// extended word is the break dispatcher's.
VM_INLINE_BODY(VM_PopNullBody) {
    if (VMInsn_IsExtended(word)) return VM_Call(ctx, DoBreak, word, sp, operands);
    switch (VMInsn_TypeA(word)) {
        case VMT_VAR: {
            RValue v = VM_Load<RValue>(sp);
            if (RValue_Kind(&v) == RVK_UNSET) {
                VM_Sync(ctx);
                JS_ThrowReferenceError("DoPopNull : Could not find variable");
                VM_AfterCall(ctx);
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

// ---- constants -------------------------------------------------------------------------------

// The body of Push: an immediate, a real, a constant string, or a variable
// through the general read.
VM_INLINE_BODY(VM_PushBody) {
    switch (VMInsn_TypeA(word)) {
        case VMT_DOUBLE:
        case VMT_INT64: sp -= 8; memcpy(sp, operands, 8); return sp;
        case VMT_INT32:
        case VMT_BOOL: sp -= 4; memcpy(sp, operands, 4); return sp;
        case VMT_STRING:
            VM_Sync(ctx);  // the record may be made now: an allocation
            sp -= 8;
            VM_Store(sp, Code_StringRecord(static_cast<int32_t>(operands[0])));
            return sp;
        case VMT_EXTENDED: sp -= 4; VM_Store(sp, VMInsn_Low16(word)); return sp;
        case VMT_VAR: return VM_Call(ctx, VM_PushVariable, word, sp, operands);
        default: return VM_Call(ctx, VM_UnsupportedInstruction, word, sp, operands);
    }
}

// ---- duplicates and swaps ------------------------------------------------------------------

// Specialised DoDup forms: n raw entries of w bytes, one or two variable
// entries, and swaps of entries of one width.
template <int bytes, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* VM_DupRaw(uint32_t, uint8_t* sp, const uint32_t*, P) {
    sp -= bytes;
    memcpy(sp, sp + bytes, bytes);
    return sp;
}

// A copy of the top `count` variable entries, as DoDup makes it: a value
// that holds a reference takes one more for its copy. A struct's copy
// passes the barrier of the current holder context, which does nothing
// without one (the common case, checked here before the call).
template <int count, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* VM_DupVars(uint32_t, uint8_t* sp, const uint32_t*, P) {
    uint8_t* copy = sp - count * 16;
    for (int k = 0; k < count; ++k) {
        RValue v = VM_Load<RValue>(sp + k * 16);
        if (RValue_Kind(&v) == RVK_STRUCT) {
            if (ScriptObject* holder = GC_TopContext(); holder && v.obj) GC_WriteBarrier(holder, v.obj);
        } else if (RValue_HoldsRef(&v)) {
            RValue c = v;
            RValue_CopyRef(&c, &v);
            v = c;
        }
        VM_Store(copy + k * 16, v);
    }
    return copy;
}

// A swap of entries that all have the same width, moved entry by entry:
// every load then reads what one earlier store wrote, which the processor
// forwards (a wider load over two stores stalls until they retire).
template <int width, int top, int below, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* VM_SwapEntries(uint32_t, uint8_t* sp, const uint32_t*, P) {
    using Word = std::conditional_t<width == 4, uint32_t, uint64_t>;
    constexpr int kWords = width == 16 ? 2 : 1;
    constexpr int kTop = top * kWords, kAll = (top + below) * kWords;
    Word w[kAll];
    for (int k = 0; k < kAll; ++k) {
        w[k] = VM_Load<Word>(sp + k * sizeof(Word));
        asm("" : "+r"(w[k]));  // keeps the loads apart
    }
    for (int k = 0; k < kAll; ++k) {
        Word v = w[(k + kTop) % kAll];
        asm("" : "+r"(v));  // and the stores apart: where the words were kept in memory, GCC
                            // stored two at once from a wide load over two narrow stores
        VM_Store(sp + k * sizeof(Word), v);
    }
    return sp;
}

// ---- direct variable access ----------------------------------------------------------------
//
// Reads and writes of a local slot, an argument, a member of self, of other
// or of a struct value whose reference carries its instance and no index (chosen by
// VM_SelectVariableHandler). The common case - a plain value in a cell at
// hand - is done here; anything else goes to the general form in
// handlers_variables.cpp, which looks again the full way.

// A cell the direct read copies as it stands: no array (its owner may
// change), no native property (read through its getter), not unset (an error).
// A number is tested first and alone (see VM_NumberKind), then a struct:
// the copy of a number takes one test, a struct's two.
inline bool VM_PlainCell(const RValue* cell) {
    uint32_t k = RValue_Kind(cell);
    if (__builtin_expect(k == RVK_NUMBER, 1)) return true;
    asm("" : "+r"(k));
    if (k == RVK_STRUCT) return !cell->obj || cell->obj->m_Kind != OBJKIND_PROPERTY;
    return k != RVK_ARRAY && k != RVK_UNSET;
}

// A value whose store needs nothing but the copy, into a cell whose old
// value needs nothing released.
inline bool VM_ScalarValue(const RValue* v) {
    uint32_t k = RValue_Kind(v);
    return k == RVK_NUMBER || k == RVK_INT32 || k == RVK_INT64 || k == RVK_BOOL || k == RVK_UNDEFINED;
}

// Pushes a copy of a plain cell. A struct is copied with no holder context,
// as the general read does it: the collector needs no barrier for the stack.
inline uint8_t* VM_PushPlain(uint8_t* sp, const RValue* cell) {
    RValue v = *cell;
    if (RValue_Kind(&v) == RVK_STRING && v.str) SharedString_AddRef(v.str);
    sp -= 16;
    VM_Store(sp, v);
    return sp;
}

// The object a -9 target value designates when it is a struct.
inline ScriptObject* VM_StructTarget(const uint8_t* p) {
    RValue target = VM_Load<RValue>(p);
    return RValue_Kind(&target) == RVK_STRUCT ? target.obj : nullptr;
}

// A value a store moves from the stack into a cell as it stands: a plain
// value, a string (the stack entry's reference goes with it) or a struct
// (it holds no count; the holder's write barrier follows it).
inline bool VM_MovableValue(const RValue* v) {
    uint32_t k = RValue_Kind(v);
    return k == RVK_STRING || k == RVK_STRUCT || VM_ScalarValue(v);
}

// A cell a store overwrites in place, as the general store would: nothing
// it holds needs more than a string released (no array, whose count and
// owner change; no native property, whose setter takes the store; no
// owned pointer).
inline bool VM_OverwritableCell(const RValue* cell) {
    if (VM_ScalarValue(cell)) return true;
    uint32_t k = RValue_Kind(cell);
    return k == RVK_STRING || (k == RVK_STRUCT && (!cell->obj || cell->obj->m_Kind != OBJKIND_PROPERTY));
}

// Moves a movable value into an overwritable cell of `holder` (null for a
// cell the collector finds as a root: a frame slot).
inline void VM_MoveIntoCell(RValue* cell, const RValue& value, ScriptObject* holder) {
    RValue old = *cell;
    *cell = value;
    if (holder && RValue_Kind(&value) == RVK_STRUCT) GC_WriteBarrier(holder, value.obj);
    if (RValue_Kind(&old) == RVK_STRING) VM_ReleaseString(old.str);
}

// Stores a plain value over a plain member in place; false to leave it to
// the general handler.
inline bool VM_StoreScalar(RValue* cell, const uint8_t* valueAt, uint32_t ref) {
    if (!cell || !VM_ScalarValue(cell)) return false;
    RValue value = VM_Load<RValue>(valueAt);
    if (!VM_ScalarValue(&value)) return false;
    if (ref & VMREF_FOR_WRITE) value.flags &= ~RVF_CONFIGURABLE;
    *cell = value;
    return true;
}

// Stores the value on top into the cell of local `slot` (null: none at
// hand) when the value moves and the cell is overwritten in place; false
// to leave it to the general store. A slot of the locals object is its
// cell, which a stored struct passes the barrier for; a frame slot is the
// collector's root, and one not made yet (it reads as unset) takes the
// value as a new member would.
inline bool VM_StoreLocalCell(const VMExecContext* ctx, RValue* cell, uint32_t slot, const uint8_t* valueAt) {
    if (!cell) return false;
    RValue value = VM_Load<RValue>(valueAt);
    // A number over a number first: the loops' common case, a copy.
    bool scalarCell = VM_ScalarValue(cell) || RValue_Kind(cell) == RVK_UNSET;
    if (scalarCell && VM_ScalarValue(&value)) {
        *cell = value;
        return true;
    }
    if (!(scalarCell || VM_OverwritableCell(cell)) || !VM_MovableValue(&value)) return false;
    VM_MoveIntoCell(cell, value, slot < ctx->locals.frameSlots ? nullptr : ctx->pLocals);
    return true;
}

// The existing cell of a local slot (in the frame, or in the locals object's
// slot array or member map), null when it has none yet.
template <class P>
inline RValue* VM_DirectLocalCell(P run, uint32_t slot) {
    VMExecContext* ctx = VM_Ctx(run);
    if (slot < ctx->locals.frameSlots) {
        RValue* cell = VM_FrameSlots(ctx->pFrame) + slot;
        return VM_SlotAbsent(cell) ? nullptr : cell;
    }
    // Making the locals object allocates: the collector reads the running entry.
    ScriptObject* locals = VM_Locals(ctx->locals.pending ? VM_Sync(run) : ctx);
    if (!locals || slot >= locals->m_SlotCount) return nullptr;
    if (locals->m_pSlots) return locals->m_pSlots + slot;
    return locals->m_pMembers ? locals->m_pMembers->Find(static_cast<int32_t>(slot)) : nullptr;
}

// ---- member caches -----------------------------------------------------------------------
//
// A member access keeps, per instruction, the stamp of the member map it
// last found its member in and the member's cell there (VMMemberCache).
// While the object it meets holds a map of that stamp - the same map, no
// cell removed, replaced or rehashed since (value/var_map.h) - the member's
// cell is the cached one, without a look-up. It also keeps where in a map it
// last found the member, and tries that position first in any other map it
// meets: an entry that holds the member's id holds its cell, so every map
// of the same layout hits (the instances of one object, the structs of one
// constructor) and refills the cache. Otherwise the map is searched. Members
// an object lacks are looked for along its prototype chain the same way.
// Only where the cell is is kept: every access still looks at the value in
// it.

// The cache of the instruction at `entry` of the running code (see
// VMPrepared::memberCacheBias).
inline VMMemberCache* VM_MemberCacheOf(const VMExecContext* ctx, const VMResolved* entry) {
    return reinterpret_cast<VMMemberCache*>(ctx->pPrepared->memberCacheBias + reinterpret_cast<intptr_t>(entry));
}
template <class P>
inline VMMemberCache* VM_RunningMemberCache(P ctx) {
    return VM_MemberCacheOf(VM_Ctx(ctx), VM_Running(ctx));
}

// Whether member `id` of an object without a slot array is read and written
// in its member map: an instance's built-in variables go through their
// getters and setters.
inline bool VM_MapMember(const ScriptObject* obj, int32_t id) {
    return id >= kBuiltinVariableIdLimit || obj->m_Kind != OBJKIND_INSTANCE;
}

// VM_CachedOwnCell's search of a map past the position its cache tried
// first (which then follows the id), the cache kept for the cell found.
// Out of line: a member that moved in its map is rare, and the search's
// registers are not the loop's.
[[gnu::noinline]] RValue* VM_SearchedOwnCell(VMMemberCache* cache, const VarMap* map, int32_t id);

// An object's own cell of member `id`, found inline but for a search: in its slot
// array, or in its member map through the cache; else null. A map with a
// cell of a built-in variable never enters the cache, a map stays with the
// object that made it, and only the map of an object without a slot array
// enters it (an object given one later has its map's stamp renewed:
// JS_Object_SetSlot), so a stamp's hit needs no more checks.
inline RValue* VM_CachedOwnCell(VMMemberCache* cache, ScriptObject* obj, int32_t id) {
    if (!obj) return nullptr;
    VarMap* map = obj->m_pMembers;
    if (map && map->stamp == cache->stamp) return cache->cell;
    if (obj->m_pSlots) {
        if (obj->m_Kind == OBJKIND_INSTANCE) return nullptr;
        return id >= 0 && static_cast<uint32_t>(id) < obj->m_SlotCount ? obj->m_pSlots + id : nullptr;
    }
    if (!map) return nullptr;
    if (!VM_MapMember(obj, id)) return nullptr;
    RValue* cell = map->CellAt(cache->own, id);
    if (!cell) return map->HomeIsEmpty(id) ? nullptr : VM_SearchedOwnCell(cache, map, id);
    cache->stamp = map->stamp;
    cache->cell = cell;
    return cell;
}

// The first cell of member `id` along a prototype chain, as the general read
// finds it for an object without one of its own; null, leaving it to the
// general read, past a few links or at a link with a slot array. A cell in
// the first link's map is kept as the cache's cell, under that map's stamp.
[[gnu::noinline]] RValue* VM_CachedInheritedCell(VMMemberCache* cache, ScriptObject* proto, int32_t id);

// The cell a read of member `id` copies: the object's own, or when it has
// none, an inherited one; else null. An object lacking the member whose
// prototype holds the map the cache names finds the cached cell there: the
// objects of one constructor share their prototype, so they all hit.
inline RValue* VM_CachedReadCell(VMMemberCache* cache, ScriptObject* obj, int32_t id) {
    if (RValue* cell = VM_CachedOwnCell(cache, obj, id)) return cell;
    if (!obj || obj->m_pSlots || !obj->m_pPrototype || !VM_MapMember(obj, id)) return nullptr;
    const ScriptObject* proto = obj->m_pPrototype;
    if (proto->m_pMembers && proto->m_pMembers->stamp == cache->stamp) return cache->cell;
    return VM_CachedInheritedCell(cache, obj->m_pPrototype, id);
}

// The own cell for a store. While the rollback code's mode is on, stores
// into instances go the general way, past its guard on managed objects.
inline RValue* VM_CachedStoreCell(VMMemberCache* cache, ScriptObject* obj, int32_t id) {
    if (obj && obj->m_Kind == OBJKIND_INSTANCE && g_VarRunner.rollbackMode && g_VarRunner.rollbackMode()) return nullptr;
    return VM_CachedOwnCell(cache, obj, id);
}

// The general forms (handlers_variables.cpp).
[[gnu::noinline]] VM_HANDLER(DoPushSelfMemberGeneral);
[[gnu::noinline]] VM_HANDLER(DoPushOtherMemberGeneral);
[[gnu::noinline]] VM_HANDLER(DoPushStackMemberGeneral);
[[gnu::noinline]] VM_HANDLER(DoPopSelfMemberGeneral);
[[gnu::noinline]] VM_HANDLER(DoPopOtherMemberGeneral);
[[gnu::noinline]] VM_HANDLER(DoPopStackMemberGeneral);
[[gnu::noinline]] VM_HANDLER(DoPushValueMemberGeneral);
[[gnu::noinline]] VM_HANDLER(DoPopValueMemberGeneral);
[[gnu::noinline]] VM_HANDLER(DoPushLocalSlotGeneral);
[[gnu::noinline]] VM_HANDLER(DoPopLocalSlotGeneral);

// Self's or other's member, by the instance in the word.
template <int32_t instance>
[[gnu::always_inline]] inline ScriptObject* VM_ScopeObject(const VMExecContext* ctx) {
    static_assert(instance == VM_INSTANCE_SELF || instance == VM_INSTANCE_OTHER);
    return instance == VM_INSTANCE_SELF ? ctx->pSelf : ctx->pOther;
}

template <int32_t instance, VMHandler general, class P>
[[gnu::always_inline]] inline uint8_t* VM_PushScopeMember(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    const RValue* cell = VM_CachedReadCell(VM_RunningMemberCache(ctx), VM_ScopeObject<instance>(VM_Ctx(ctx)),
                                           VM_EntryId(VM_Running(ctx)));
    if (cell && VM_PlainCell(cell)) return VM_PushPlain(sp, cell);
    return VM_Call(ctx, general, word, sp, operands);
}

template <int32_t instance, VMHandler general, class P>
[[gnu::always_inline]] inline uint8_t* VM_PopScopeMember(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    RValue* cell = VM_CachedStoreCell(VM_RunningMemberCache(ctx), VM_ScopeObject<instance>(VM_Ctx(ctx)),
                                      VM_EntryId(VM_Running(ctx)));
    if (VM_StoreScalar(cell, sp, operands[0])) return sp + 16;
    return VM_Call(ctx, general, word, sp, operands);
}

VM_INLINE_BODY(DoPushSelfMemberIn) {
    return VM_PushScopeMember<VM_INSTANCE_SELF, DoPushSelfMemberGeneral>(word, sp, operands, ctx);
}
VM_INLINE_BODY(DoPushOtherMemberIn) {
    return VM_PushScopeMember<VM_INSTANCE_OTHER, DoPushOtherMemberGeneral>(word, sp, operands, ctx);
}
VM_INLINE_BODY(DoPopSelfMemberIn) {
    return VM_PopScopeMember<VM_INSTANCE_SELF, DoPopSelfMemberGeneral>(word, sp, operands, ctx);
}
VM_INLINE_BODY(DoPopOtherMemberIn) {
    return VM_PopScopeMember<VM_INSTANCE_OTHER, DoPopOtherMemberGeneral>(word, sp, operands, ctx);
}
VM_HANDLER_OF_BODY(DoPushSelfMember)
VM_HANDLER_OF_BODY(DoPushOtherMember)
VM_HANDLER_OF_BODY(DoPopSelfMember)
VM_HANDLER_OF_BODY(DoPopOtherMember)

// Member `id` of the struct value at `target` read through `cache`: the
// copy takes the value's place (a struct value holds no count) and the new
// top is returned; null, changing nothing, unless the value is a struct
// whose member is a plain cell.
inline uint8_t* VM_PushTargetMember(VMMemberCache* cache, int32_t id, uint8_t* target) {
    const RValue* cell = VM_CachedReadCell(cache, VM_StructTarget(target), id);
    return cell && VM_PlainCell(cell) ? VM_PushPlain(target + 16, cell) : nullptr;
}
// The store into member `id` of the struct value at `target` of the value
// just below it, in place; false, changing nothing, for the general store.
inline bool VM_PopTargetMember(VMMemberCache* cache, int32_t id, const uint8_t* target, uint32_t ref) {
    return VM_StoreScalar(VM_CachedStoreCell(cache, VM_StructTarget(target), id), target + 16, ref);
}

// A member of the struct value under the -9 word popped as the instance.
VM_INLINE_BODY(DoPushStackMemberIn) {
    if (VM_Load<int32_t>(sp) == VM_INSTANCE_STACK_VALUE)
        if (uint8_t* top = VM_PushTargetMember(VM_RunningMemberCache(ctx), VM_EntryId(VM_Running(ctx)), sp + 4))
            return top;
    return VM_Call(ctx, DoPushStackMemberGeneral, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPushStackMember)

VM_INLINE_BODY(DoPopStackMemberIn) {
    if (VM_Load<int32_t>(sp) == VM_INSTANCE_STACK_VALUE &&
        VM_PopTargetMember(VM_RunningMemberCache(ctx), VM_EntryId(VM_Running(ctx)), sp + 4, operands[0]))
        return sp + 36;
    return VM_Call(ctx, DoPopStackMemberGeneral, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPopStackMember)

// A member of the struct value on top, the -9 in the instruction's word.
VM_INLINE_BODY(DoPushValueMemberIn) {
    if (uint8_t* top = VM_PushTargetMember(VM_RunningMemberCache(ctx), VM_EntryId(VM_Running(ctx)), sp)) return top;
    return VM_Call(ctx, DoPushValueMemberGeneral, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPushValueMember)

// The struct on top, the value below it.
VM_INLINE_BODY(DoPopValueMemberIn) {
    if (VM_PopTargetMember(VM_RunningMemberCache(ctx), VM_EntryId(VM_Running(ctx)), sp, operands[0])) return sp + 32;
    return VM_Call(ctx, DoPopValueMemberGeneral, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPopValueMember)

// ---- a constant stored into a member ----------------------------------------------------------
//
// `pushi n; pop.v.i member` and `push.d x; pop.v.d member`, as a compiler
// writes `member = 7` and `member = 2.5`, into self's or other's member or
// a struct value's, which lies under a popped -9 word or on top with the -9
// in the store's word. The number is stored as Pop stores it: as a real.

// Whose member a store reaches.
enum class VMMemberOf { kSelf, kOther, kBelowScope, kOnTop };

// The bytes of the struct value (and its -9 word) above the stored value.
template <VMMemberOf of>
inline constexpr int32_t kVMMemberTargetBytes = of == VMMemberOf::kBelowScope ? 20 : of == VMMemberOf::kOnTop ? 16 : 0;
// The stack entry of a pop.v.i's or pop.v.d's value.
template <uint32_t type>
inline constexpr int32_t kVMNumberBytes = type == VMT_INT32 ? 4 : 8;

// The object whose member the store reaches, or null.
template <VMMemberOf of>
[[gnu::always_inline]] inline ScriptObject* VM_MemberStoreObject(const VMExecContext* ctx, const uint8_t* sp) {
    if constexpr (of == VMMemberOf::kSelf) return ctx->pSelf;
    else if constexpr (of == VMMemberOf::kOther) return ctx->pOther;
    else if constexpr (of == VMMemberOf::kBelowScope)
        return VM_Load<int32_t>(sp) == VM_INSTANCE_STACK_VALUE ? VM_StructTarget(sp + 4) : nullptr;
    else return VM_StructTarget(sp);
}

// The int32 or double at `valueAt` stored as a real into a cell that holds
// a scalar (what a bit copy overwrites); false, changing nothing, for the
// general store.
template <uint32_t type>
[[gnu::always_inline]] inline bool VM_StoreNumber(RValue* cell, const uint8_t* valueAt, uint32_t ref) {
    static_assert(type == VMT_INT32 || type == VMT_DOUBLE);
    using Number = std::conditional_t<type == VMT_INT32, int32_t, double>;
    if (!cell || !VM_ScalarValue(cell)) return false;
    RValue value = RValue_MakeReal(static_cast<double>(VM_Load<Number>(valueAt)));
    if (ref & VMREF_FOR_WRITE) value.flags &= ~RVF_CONFIGURABLE;
    *cell = value;
    return true;
}

// The member found by a full look-up (handlers_variables.cpp), else Pop.
template <VMMemberOf of, uint32_t type>
[[gnu::noinline]] VM_HANDLER(DoPopMemberNumberGeneral);

template <VMMemberOf of, uint32_t type, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* VM_PopMemberNumber(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    constexpr int32_t skip = kVMMemberTargetBytes<of>;
    RValue* cell = VM_CachedStoreCell(VM_RunningMemberCache(ctx), VM_MemberStoreObject<of>(VM_Ctx(ctx), sp),
                                      VM_EntryId(VM_Running(ctx)));
    if (VM_StoreNumber<type>(cell, sp + skip, operands[0])) return sp + skip + kVMNumberBytes<type>;
    return VM_Call(ctx, (DoPopMemberNumberGeneral<of, type>), word, sp, operands);
}

// A local's push and store: its frame slot, or past the elsewhere mark its
// cell in the locals object.
VM_INLINE_BODY(DoPushLocalSlotIn) {
    auto slot = static_cast<uint32_t>(VM_EntryId(VM_Running(ctx)));
    const RValue* cell = VM_QuickLocalCell(VM_Ctx(ctx), slot);
    if (VM_PlainCell(cell)) return VM_PushPlain(sp, cell);
    if (cell->kind == VM_SLOT_ELSEWHERE_KIND) {
        cell = VM_LocalsObjectCell(VM_Ctx(ctx), slot);
        if (cell && VM_PlainCell(cell)) return VM_PushPlain(sp, cell);
    }
    return VM_Call(ctx, DoPushLocalSlotGeneral, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPushLocalSlot)

VM_INLINE_BODY(DoPopLocalSlotIn) {
    auto slot = static_cast<uint32_t>(VM_EntryId(VM_Running(ctx)));
    RValue* cell = VM_QuickLocalCell(VM_Ctx(ctx), slot);
    if (VM_StoreLocalCell(VM_Ctx(ctx), cell, slot, sp)) return sp + 16;
    if (cell->kind == VM_SLOT_ELSEWHERE_KIND &&
        VM_StoreLocalCell(VM_Ctx(ctx), VM_LocalsObjectCell(VM_Ctx(ctx), slot), slot, sp))
        return sp + 16;
    return VM_Call(ctx, DoPopLocalSlotGeneral, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPopLocalSlot)

VM_INLINE_BODY(DoPushArgumentSlotIn) {
    int64_t number = static_cast<int64_t>(VM_EntryId(VM_Running(ctx))) - g_BuiltinInstanceCount - 2;
    if (number >= 0) {
        if (number >= VM_Ctx(ctx)->argCount) {
            sp -= 16;
            VM_Store(sp, g_undefinedRV);
            return sp;
        }
        const RValue* cell = VM_Ctx(ctx)->pArgs + number;
        if (VM_PlainCell(cell)) return VM_PushPlain(sp, cell);
    }
    return VM_Call(ctx, VM_PushVariable, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPushArgumentSlot)

// argument<k> read in the built-in scope (-6) without an index, as the
// getter reads it: argument k of the running call, undefined past its
// arguments; a value that is not a plain one takes the general path. The
// getter counts no arguments outside an execution; a body always runs
// inside one.
VM_INLINE_BODY(DoPushBuiltinArgumentIn) {
    int64_t number = static_cast<int64_t>(VM_EntryId(VM_Running(ctx))) - g_BuiltinInstanceCount - 2;
    int32_t count = g_ArgCount;  // a body runs inside an execution (g_pCurrentExec)
    if (number >= count) {
        sp -= 16;
        VM_Store(sp, g_undefinedRV);
        return sp;
    }
    const RValue* cell = g_pArgs + number;
    if (VM_PlainCell(cell)) return VM_PushPlain(sp, cell);
    return VM_Call(ctx, VM_PushVariable, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPushBuiltinArgument)

// argument[i] read in the built-in scope (-6), the index (an int32) on top:
// argument i of the running call, copied as the getter copies it, takes the
// index's place. An index outside the call's arguments (an error), or a value
// that is not a plain one, takes the general path.
VM_INLINE_BODY(DoPushBuiltinArgumentIndexedIn) {
    int32_t number = VM_Load<int32_t>(sp);
    int32_t count = g_ArgCount;  // a body runs inside an execution (g_pCurrentExec)
    if (number >= 0 && number < count) {
        const RValue* cell = g_pArgs + number;
        if (VM_PlainCell(cell)) return VM_PushPlain(sp + 4, cell);
    }
    return VM_Call(ctx, VM_PushVariable, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPushBuiltinArgumentIndexed)

// ---- fused entries ---------------------------------------------------------------------------
//
// The entries below run two or more instructions as one. Preparation chooses
// them for the threaded loop only, which runs each for its own entry: a
// fallback reads the entry's word from the entry (`in->word`) rather than
// holding the `word` argument, or spilling it, through the fast path.

// ---- a struct value's member after its -9 word -------------------------------------------------
//
// `pushi -9; push.v member` and `pushi -9; pop.v.v member` over a struct
// value already on the stack run as one entry, with the member access's own
// cache, when the member is a plain cell; anything else runs the pushi alone
// and the loop goes on with the member access (which keeps its own handler,
// also for jumps to it).

VM_INLINE_BODY(DoPushStructMemberIn) {
    (void)word;
    const VMResolved* in = VM_Running(ctx);
    if (uint8_t* top = VM_PushTargetMember(VM_MemberCacheOf(VM_Ctx(ctx), in + 1), VM_EntryId(in + 1), sp)) {
        VM_SetNext(ctx, in + 2);
        return top;
    }
    return VM_PushImmediate16(in->word, sp, operands, ctx);
}
VM_HANDLER_OF_BODY(DoPushStructMember)

// The struct on top, the value below it.
VM_INLINE_BODY(DoPopStructMemberIn) {
    (void)word;
    const VMResolved* in = VM_Running(ctx);
    if (VM_PopTargetMember(VM_MemberCacheOf(VM_Ctx(ctx), in + 1), VM_EntryId(in + 1), sp, in[1].operands[0])) {
        VM_SetNext(ctx, in + 2);
        return sp + 32;
    }
    return VM_PushImmediate16(in->word, sp, operands, ctx);
}
VM_HANDLER_OF_BODY(DoPopStructMember)

// The body name##In of a fused entry that runs `fn` (its word is the
// entry's own, read there), and its handler.
#define VM_FUSED_BODY(name, ...)                       \
    VM_INLINE_BODY(name##In) {                         \
        (void)word;                                    \
        return __VA_ARGS__(sp, operands, ctx);         \
    }                                                  \
    VM_HANDLER_OF_BODY(name)

// ---- a local struct's member ------------------------------------------------------------------
//
// `push.v local; pushi -9; push.v member` and `push.v local; pushi -9;
// pop.v.v member` run as one entry when the local holds a struct whose
// member is a plain cell, and so do `push.v local; push.v member` and
// `push.v local; pop.v.v member` with the -9 in the member access's word;
// anything else runs the local's push alone and the loop goes on with the
// other entries (which keep their own handlers, also for jumps to them).
// kMember: the member access's entry after the local's push.

// The plain local cell of a struct value, or null.
inline const RValue* VM_LocalStructCell(VMExecContext* ctx, uint32_t ref) {
    const RValue* local = VM_QuickLocalCell(ctx, static_cast<uint32_t>(VMVarRef_Id(ref)));
    return local && RValue_Kind(local) == RVK_STRUCT && VM_PlainCell(local) ? local : nullptr;
}
// The struct object a plain local cell holds, or null.
inline ScriptObject* VM_LocalStruct(VMExecContext* ctx, uint32_t ref) {
    const RValue* local = VM_LocalStructCell(ctx, ref);
    return local ? local->obj : nullptr;
}

template <int32_t kMember, class P>
[[gnu::always_inline]] inline uint8_t* VM_PushLocalMemberAt(uint8_t* sp, const uint32_t* operands, P ctx) {
    const VMResolved* in = VM_Running(ctx);
    if (ScriptObject* obj = VM_LocalStruct(VM_Ctx(ctx), VM_EntryRef(in))) {
        // The member access's own cache.
        const RValue* cell =
            VM_CachedReadCell(VM_MemberCacheOf(VM_Ctx(ctx), in + kMember), obj, VM_EntryId(in + kMember));
        if (cell && VM_PlainCell(cell)) {
            VM_SetNext(ctx, in + kMember + 1);
            return VM_PushPlain(sp, cell);
        }
    }
    return DoPushLocalSlotIn(in->word, sp, operands, ctx);
}

template <int32_t kMember, class P>
[[gnu::always_inline]] inline uint8_t* VM_PopLocalMemberAt(uint8_t* sp, const uint32_t* operands, P ctx) {
    const VMResolved* in = VM_Running(ctx);
    if (ScriptObject* obj = VM_LocalStruct(VM_Ctx(ctx), VM_EntryRef(in))) {
        RValue* cell = VM_CachedStoreCell(VM_MemberCacheOf(VM_Ctx(ctx), in + kMember), obj, VM_EntryId(in + kMember));
        if (VM_StoreScalar(cell, sp, in[kMember].operands[0])) {
            VM_SetNext(ctx, in + kMember + 1);
            return sp + 16;
        }
    }
    return DoPushLocalSlotIn(in->word, sp, operands, ctx);
}

VM_FUSED_BODY(DoPushLocalMember, VM_PushLocalMemberAt<2>)
VM_FUSED_BODY(DoPopLocalMember, VM_PopLocalMemberAt<2>)
VM_FUSED_BODY(DoPushLocalValueMember, VM_PushLocalMemberAt<1>)
VM_FUSED_BODY(DoPopLocalValueMember, VM_PopLocalMemberAt<1>)

// ---- a compound assignment to a local struct's member ----------------------------------------
//
// `local.m op= v` as a compiler writes it: `push.v local; dup.v 0; pushi
// -9; push.v m` (or `push.v m` with the -9 in its word) reads the member
// with the struct kept under it, the operation follows, then `dup.v swap 1
// 1; pushi -9; pop.v.v m` (or `pop.v.v m` with the -9 in its word) moves
// the result under the struct and stores it. The read runs as one entry
// when the local holds a struct whose member is a plain cell, the store
// when the struct's member takes the result in place; anything else runs
// the first instruction alone (the local's push, the swap) and the loop
// goes on with the entries after it, which keep their handlers.
// kMember: the member access's entry after the first.

template <int32_t kMember, class P>
[[gnu::always_inline]] inline uint8_t* VM_PushLocalKeptMemberAt(uint8_t* sp, const uint32_t* operands, P ctx) {
    const VMResolved* in = VM_Running(ctx);
    if (const RValue* local = VM_LocalStructCell(VM_Ctx(ctx), VM_EntryRef(in))) {
        const RValue* cell =
            VM_CachedReadCell(VM_MemberCacheOf(VM_Ctx(ctx), in + kMember), local->obj, VM_EntryId(in + kMember));
        if (cell && VM_PlainCell(cell)) {
            // The struct's copy passes the holder context's barrier, as dup.v's does.
            if (ScriptObject* holder = GC_TopContext()) GC_WriteBarrier(holder, local->obj);
            VM_SetNext(ctx, in + kMember + 1);
            return VM_PushPlain(VM_PushPlain(sp, local), cell);
        }
    }
    return DoPushLocalSlotIn(in->word, sp, operands, ctx);
}

// The result on top, the struct under it.
template <int32_t kMember, class P>
[[gnu::always_inline]] inline uint8_t* VM_SwapPopMemberAt(uint8_t* sp, const uint32_t* operands, P ctx) {
    const VMResolved* in = VM_Running(ctx);
    if (VM_StoreScalar(VM_CachedStoreCell(VM_MemberCacheOf(VM_Ctx(ctx), in + kMember), VM_StructTarget(sp + 16),
                                          VM_EntryId(in + kMember)),
                       sp, in[kMember].operands[0])) {
        VM_SetNext(ctx, in + kMember + 1);
        return sp + 32;
    }
    return VM_SwapEntries<16, 1, 1>(in->word, sp, operands, ctx);
}

VM_FUSED_BODY(DoPushLocalKeptMember, VM_PushLocalKeptMemberAt<3>)
VM_FUSED_BODY(DoPushLocalKeptValueMember, VM_PushLocalKeptMemberAt<2>)
VM_FUSED_BODY(DoSwapPopStructMember, VM_SwapPopMemberAt<2>)
VM_FUSED_BODY(DoSwapPopValueMember, VM_SwapPopMemberAt<1>)

// ---- a local as an array index ---------------------------------------------------------------
//
// `push.v local; conv.v.i`, the index of `a[i]` a compiler writes before any
// element access, runs as one entry when the local holds a value the
// conversion takes as it stands (VM_IndexOfValue); anything else runs the
// local's push alone and the loop goes on with the conversion (which keeps
// its own handler, also for jumps to it).
VM_INLINE_BODY(DoPushLocalIndexIn) {
    (void)word;
    const VMResolved* in = VM_Running(ctx);
    const RValue* cell = VM_QuickLocalCell(VM_Ctx(ctx), static_cast<uint32_t>(VM_EntryId(VM_Running(ctx))));
    int32_t index;
    if (cell && VM_IndexOfValue(cell, &index)) {
        VM_SetNext(ctx, in + 2);
        sp -= 4;
        VM_Store(sp, index);
        return sp;
    }
    return DoPushLocalSlotIn(in->word, sp, operands, ctx);
}
VM_HANDLER_OF_BODY(DoPushLocalIndex)

// ---- an argument by a constant index ---------------------------------------------------------
//
// `pushi k; push.v argument[]` (argument[k] with a constant k) runs as one
// entry when argument k of the running call is a plain value; anything else
// runs the pushi alone and the loop goes on with the indexed read (which
// keeps its own handler, also for jumps to it).
VM_INLINE_BODY(DoPushArgumentAtIn) {
    (void)word;
    const VMResolved* in = VM_Running(ctx);
    int32_t number = VMInsn_Low16(in->word);
    int32_t count = g_ArgCount;  // a body runs inside an execution (g_pCurrentExec)
    if (number >= 0 && number < count) {
        const RValue* cell = g_pArgs + number;
        if (VM_PlainCell(cell)) {
            VM_SetNext(ctx, in + 2);
            return VM_PushPlain(sp, cell);
        }
    }
    return VM_PushImmediate16(in->word, sp, operands, ctx);
}
VM_HANDLER_OF_BODY(DoPushArgumentAt)

// ---- a method of a local struct called ------------------------------------------------------
//
// The receiver sequence a compiler writes for `local.method(...)` and the
// call: `push.v local; dup.v; pushi -9; push.v member; call.v n` (or the
// local pushed twice, the second push with `pushi -9; push.v member` as
// one entry), or the same with the -9 in the member access's word (`push.v
// local; dup.v; push.v member; call.v n`), over the call's arguments. When
// the local holds a struct whose member (read through the member access's
// cache) is a method the call's site was decided for, the call is entered
// in place from here: the callee and self entries are never pushed, the
// arguments already lie where the call takes them. Anything else runs the
// local's push alone and the loop goes on with the entries after it, which
// keep their handlers. kMember: the member access's entry after the push.
template <int32_t kMember>
[[gnu::always_inline]] inline uint8_t* VM_CallLocalMethodAt(uint8_t* sp, const uint32_t* operands, VMExecContext* ctx) {
    const VMResolved* in = ctx->pNext - 1;
    if (ScriptObject* obj = VM_LocalStruct(ctx, VM_EntryRef(in))) {
        const RValue* cell = VM_CachedReadCell(VM_MemberCacheOf(ctx, in + kMember), obj, VM_EntryId(in + kMember));
        if (cell && RValue_Kind(cell) == RVK_STRUCT && cell->obj) {
            ctx->pNext = in + kMember + 2;  // the caller goes on after the call
            if (uint8_t* frame = VM_EnterValueSite(ctx, VM_CallSiteOf(ctx, in + kMember + 1), cell->obj, obj, sp,
                                                   static_cast<int32_t>(in[kMember + 1].word & 0xFFFF)))
                return frame;
            ctx->pNext = in + 1;
        }
    }
    return DoPushLocalSlot(in->word, sp, operands, ctx);
}
VM_INLINE_HANDLER(DoCallLocalMethod) {
    (void)word;
    return VM_CallLocalMethodAt<3>(sp, operands, ctx);
}
VM_INLINE_HANDLER(DoCallLocalValueMethod) {
    (void)word;
    return VM_CallLocalMethodAt<2>(sp, operands, ctx);
}

// ---- array elements ------------------------------------------------------------------------
//
// An element of the array a local slot or a member of self or other holds,
// the index (an int32) on top, read or written in place when the general
// access would copy or overwrite it as it stands; anything else (no array,
// an index out of range, an element holding an array, an accessor or
// nothing, a store that would split, refuse or reallocate the array) goes
// the general way, which raises the errors.

// The element [index] of the array a cell holds that a read copies as it
// stands (the array takes the running owner when it has none), or null.
inline const RValue* VM_ReadElement(const RValue* cell, int32_t index) {
    if (!cell || RValue_Kind(cell) != RVK_ARRAY || !cell->array) return nullptr;
    SharedArray* a = cell->array;
    if (index < 0 || index >= a->length) return nullptr;
    const RValue* e = a->elements + index;
    if (!VM_PlainCell(e)) return nullptr;
    if (g_ArrayCopyOnWrite && a->owner == 0) a->owner = g_CurrentArrayOwner;
    g_LastWrittenArray = nullptr;
    return e;
}

// The cell of element `index` that a store moves a value into, as the
// general store would: none when it would split the array from another
// owner's, refuse it (immutable, a negative index) or grow its storage;
// an index one past the end within the spare room makes the element there
// (the number 0, as growth makes it).
inline RValue* VM_StoredElement(SharedArray* a, int32_t index) {
    if (g_ArrayCopyOnWrite && a->owner != 0 && a->owner != g_CurrentArrayOwner && SharedArray_RefCount(a) != 1) return nullptr;
    if ((a->flags & SHARED_ARRAY_IMMUTABLE) || index < 0) return nullptr;
    if (index < a->length) return VM_OverwritableCell(a->elements + index) ? a->elements + index : nullptr;
    if (index != a->length || index >= a->capacity) return nullptr;
    RValue* e = a->elements + index;
    *e = RValue_MakeReal(0.0);
    a->length = index + 1;
    return e;
}

// Stores a value into element [index] of the array a cell holds; false,
// with nothing changed, to leave it to the general store. `ref`'s bit 28
// clears the stored value's deletable flag, as Pop does.
inline bool VM_StoreElementValue(RValue* cell, int32_t index, RValue value, uint32_t ref) {
    if (!cell || RValue_Kind(cell) != RVK_ARRAY || !cell->array) return false;
    if (!VM_MovableValue(&value)) return false;
    SharedArray* a = cell->array;
    RValue* e = VM_StoredElement(a, index);
    if (!e) return false;
    if (g_ArrayCopyOnWrite && a->owner == 0) a->owner = g_CurrentArrayOwner;
    if (ref & VMREF_FOR_WRITE) value.flags &= ~RVF_CONFIGURABLE;
    VM_MoveIntoCell(e, value, a->object);
    return true;
}

// The same with the value variable at `valueAt`.
inline bool VM_StoreElement(RValue* cell, int32_t index, const uint8_t* valueAt, uint32_t ref) {
    return VM_StoreElementValue(cell, index, VM_Load<RValue>(valueAt), ref);
}

VM_INLINE_BODY(DoPushLocalElementIn) {
    const RValue* cell = VM_DirectLocalCell(ctx, static_cast<uint32_t>(VM_EntryId(VM_Running(ctx))));
    if (const RValue* e = VM_ReadElement(cell, VM_Load<int32_t>(sp))) return VM_PushPlain(sp + 4, e);
    return VM_Call(ctx, VM_PushVariable, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPushLocalElement)

// The value below the index. A local's store ignores bit 28 (DoPopLocal).
VM_INLINE_BODY(DoPopLocalElementIn) {
    RValue* cell = VM_DirectLocalCell(ctx, static_cast<uint32_t>(VM_EntryId(VM_Running(ctx))));
    if (VM_StoreElement(cell, VM_Load<int32_t>(sp), sp + 4, 0)) return sp + 20;
    return VM_Call(ctx, DoPopLocal, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPopLocalElement)

// `pop.v.i` and `pop.v.d` into an element of a local's array: the number
// below the index is stored as a real, as Pop stores it (which also keeps
// bit 28).
template <uint32_t type, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* VM_PopLocalElementNumber(uint32_t word, uint8_t* sp, const uint32_t* operands,
                                                                P ctx) {
    static_assert(type == VMT_INT32 || type == VMT_DOUBLE);
    using Number = std::conditional_t<type == VMT_INT32, int32_t, double>;
    RValue* cell = VM_DirectLocalCell(ctx, static_cast<uint32_t>(VM_EntryId(VM_Running(ctx))));
    RValue value = RValue_MakeReal(static_cast<double>(VM_Load<Number>(sp + 4)));
    if (VM_StoreElementValue(cell, VM_Load<int32_t>(sp), value, operands[0])) return sp + 4 + sizeof(Number);
    return VM_Call(ctx, Pop, word, sp, operands);
}

// Self's or other's member holding the array: its own cell through the
// instruction's member cache (an inherited one goes the general way).
template <int32_t instance, class P>
[[gnu::always_inline]] inline uint8_t* VM_PushScopeElement(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    const RValue* cell = VM_CachedOwnCell(VM_RunningMemberCache(ctx), VM_ScopeObject<instance>(VM_Ctx(ctx)),
                                          VM_EntryId(VM_Running(ctx)));
    if (const RValue* e = VM_ReadElement(cell, VM_Load<int32_t>(sp))) return VM_PushPlain(sp + 4, e);
    return VM_Call(ctx, VM_PushVariable, word, sp, operands);
}

template <int32_t instance, class P>
[[gnu::always_inline]] inline uint8_t* VM_PopScopeElement(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    RValue* cell = VM_CachedStoreCell(VM_RunningMemberCache(ctx), VM_ScopeObject<instance>(VM_Ctx(ctx)),
                                      VM_EntryId(VM_Running(ctx)));
    if (VM_StoreElement(cell, VM_Load<int32_t>(sp), sp + 4, operands[0])) return sp + 20;
    return VM_Call(ctx, Pop, word, sp, operands);
}

// A global variable's element: the variable's cell in the global object (in
// its slots, or in its member map through the instruction's member cache).
// A global object of no slots holds no globals for the general access
// either (Variable_GetGlobal and Variable_SetGlobal refuse them), so none
// is taken here.
template <class P>
inline RValue* VM_GlobalCell(P ctx, int32_t id) {
    ScriptObject* g = g_GlobalObject;
    if (!g || g->m_SlotCount == 0) return nullptr;
    return VM_CachedOwnCell(VM_RunningMemberCache(ctx), g, id);
}

VM_INLINE_BODY(DoPushGlobalElementIn) {
    if (const RValue* e = VM_ReadElement(VM_GlobalCell(ctx, VM_EntryId(VM_Running(ctx))), VM_Load<int32_t>(sp)))
        return VM_PushPlain(sp + 4, e);
    return VM_Call(ctx, VM_PushVariable, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPushGlobalElement)

VM_INLINE_BODY(DoPopGlobalElementIn) {
    if (VM_StoreElement(VM_GlobalCell(ctx, VM_EntryId(VM_Running(ctx))), VM_Load<int32_t>(sp), sp + 4, operands[0]))
        return sp + 20;
    return VM_Call(ctx, Pop, word, sp, operands);
}
VM_HANDLER_OF_BODY(DoPopGlobalElement)

VM_INLINE_BODY(DoPushSelfElementIn) { return VM_PushScopeElement<VM_INSTANCE_SELF>(word, sp, operands, ctx); }
VM_INLINE_BODY(DoPushOtherElementIn) { return VM_PushScopeElement<VM_INSTANCE_OTHER>(word, sp, operands, ctx); }
VM_INLINE_BODY(DoPopSelfElementIn) { return VM_PopScopeElement<VM_INSTANCE_SELF>(word, sp, operands, ctx); }
VM_INLINE_BODY(DoPopOtherElementIn) { return VM_PopScopeElement<VM_INSTANCE_OTHER>(word, sp, operands, ctx); }
VM_HANDLER_OF_BODY(DoPushSelfElement)
VM_HANDLER_OF_BODY(DoPushOtherElement)
VM_HANDLER_OF_BODY(DoPopSelfElement)
VM_HANDLER_OF_BODY(DoPopOtherElement)

// ---- a number form stored into a local -------------------------------------------------------
//
// `add.v.v` (or `sub.v.v`, `mul.v.v`) followed by the store into a local
// (`pop.v.v local`), as a compiler writes `s = s + f(x)`: when both inputs
// hold numbers (or bools), the result is computed as NumberVarArith does,
// and when the local's cell takes it as the store's own body would (a
// plain value over a plain cell or a slot not stored yet), it is stored
// there and the store's entry is passed over. Any other cell leaves the
// result on the stack and the store runs; any other input runs the general
// arithmetic handler alone. The operations raise nothing on numbers, so no
// error needs the store's entry.
template <vm_number::Op op, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* VM_NumberArithStore(uint32_t word, uint8_t* sp, const uint32_t* operands,
                                                           P ctx) {
    static_assert(op == vm_number::OP_ADD || op == vm_number::OP_SUB || op == vm_number::OP_MUL,
                  "an operation that may raise keeps its store apart");
    double l, r;
    if (!VM_ReadNumberInput<VMT_VAR>(sp, &r) || !VM_ReadNumberInput<VMT_VAR>(sp + 16, &l))
        return VM_Call(ctx, vm_number::kGeneralArith[op], word, sp, operands);
    const int64_t bits = VM_RealBits(vm_number::Numeric<op>(l, r, word, ctx));
    const VMResolved* in = VM_Running(ctx);
    RValue* cell = VM_QuickLocalCell(VM_Ctx(ctx), static_cast<uint32_t>(VM_EntryId(in + 1)));
    if (cell && (VM_ScalarValue(cell) || RValue_Kind(cell) == RVK_UNSET)) {
        VM_StoreValue(reinterpret_cast<uint8_t*>(cell), RVK_NUMBER, bits);
        VM_SetNext(ctx, in + 2);
        return sp + 32;
    }
    uint8_t* top = sp + 16;
    VM_StoreValue(top, RVK_NUMBER, bits);
    return top;
}
