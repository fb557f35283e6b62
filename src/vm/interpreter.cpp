// The interpreter: VM_ExecScript, the two loops, stack growth and returns.
#include "vm/interpreter.h"

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "core/fault.h"
#include "core/memory_manager.h"
#include "core/profiler.h"
#include "value/garbage_collector.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value/variable_slots.h"
#include "vm/breakpoints.h"
#include "vm/bytecode.h"
#include "vm/bytecode_verifier.h"
#include "vm/call_frames.h"
#include "vm/calls.h"
#include "vm/exceptions.h"
#include "vm/scripts.h"
#include "vm/handler_support.h"
#include "vm/threaded_loop.h"
#include "vm/variable_access.h"
#include "vm/vm_handlers.h"
#include "vm/vm_stack.h"

VMExecContext* g_pCurrentExec = nullptr;
RValue* g_pArgs = nullptr;
int32_t g_ArgCount = 0;
int32_t g_ExecDepth = 0;
int32_t g_VMCallDepthTotal = 0;
int64_t g_VMLoopEntries = 0;
int64_t g_VMReturns = 0;
int64_t g_VMLightCalls = 0;
bool g_VMInstructionTrace = false;
bool g_VMDebuggerAttached = false;
bool g_VMProfilerEnabled = false;

VMExecContext* g_pVMResumeContext = nullptr;
uint8_t* g_pVMResumeSp = nullptr;
int32_t g_VMResumeArgCount = 0;
RValue* g_pVMResumeArgs = nullptr;
int32_t g_VMResumeGCDepth = 0;

namespace {

constexpr int32_t kStackMargin = VM_STACK_MARGIN;

uint8_t* BlockEnd(const VMExecContext* ctx) { return ctx->pStackBase + ctx->stackSize; }
int32_t Distance(const VMExecContext* ctx, const void* p) {
    return static_cast<int32_t>(BlockEnd(ctx) - static_cast<const uint8_t*>(p));
}

VMCallFrame* FrameAt(uint8_t* p) { return reinterpret_cast<VMCallFrame*>(p); }

[[gnu::noinline, gnu::cold]] void FrameCorrupted(const VMCallFrame* f) {
    g_ReleaseConsole->Output("Wrenforge: call frame corrupted (magic %08x)\n", f->magic);
    WF_FATAL("call frame corrupted");
}



// Releases what the value stack of the current code holds when it stands at
// instruction `index`: the verified shape there says where the stack
// pointer is (that far below the frame) and what each entry is.
void ReleaseStack(VMExecContext* ctx, int32_t index) {
    const VMPrepared* p = ctx->pPrepared;
    if (!p || !ctx->pFrame || index < 0 || index > p->count) return;
    int32_t layout = p->layouts[index];
    if (layout >= 0) VM_ReleaseStackEntries(p, layout, ctx->pFrame - p->shapes[layout].height, 0);
}

// Ends every script call of a context and the code under them, releasing
// what each one's stack holds (see VM_UnwindTo).
[[gnu::always_inline]] inline void UnwindAll(VMExecContext* ctx, int32_t index) {
    // Code that ends at its outermost level with nothing on its stack (an
    // exit, most often) has nothing to leave or release.
    const VMPrepared* p = ctx->pPrepared;
    if (ctx->callDepth > 0 || !p || static_cast<uint32_t>(index) > static_cast<uint32_t>(p->count) ||
        p->layouts[index] > 0)
        VM_UnwindTo(ctx, index, 0, 0);
    ctx->endIndex = -1;
}

// The end of the outermost code: what it leaves as the result, and the
// release of everything else on its stack.
void FinishCode(VMExecContext* ctx, uint8_t* sp, RValue* result) {
    const VMPrepared* p = ctx->pPrepared;
    if (ctx->endIndex < 0) return;
    int32_t layout = p->layouts[ctx->endIndex];
    if (layout < 0) return;
    bool value = false;
    uint8_t* below = sp;
    if (ctx->endKind == VM_END_RETURN) {
        value = true;
        below = sp + 16;
        if (VMInsn_TypeA(p->handlers[ctx->endIndex].word) != VMT_EXTENDED) layout = p->shapes[layout].parent;
    } else if (ctx->endKind == VM_END_RUN_OFF && layout > 0 && p->shapes[layout].cls == VMC_VAR) {
        value = true;
        below = sp + 16;
        layout = p->shapes[layout].parent;
    }
    VM_ReleaseStackEntries(p, layout, below, 0);
    if (!value) return;
    if (result) memcpy(result, sp, sizeof(RValue));
    else VM_FreeStackValue(sp);
}

// A called script ran off its end: the number 0 takes the place of its arguments.
uint8_t* RunOffCall(VMExecContext* ctx, uint8_t* sp) {
    (void)sp;
    ReleaseStack(ctx, ctx->pPrepared->count);
    uint8_t* top = VM_Return(ctx) - 16;
    VM_StoreValue(top, RVK_NUMBER, VM_RealBits(0.0));
    return top;
}

// After an instruction left the unwinding flag set: true to carry on at the
// handler that the unwinder chose in this context (sp updated), false to
// leave the loop, with everything the context held released.
bool ResumeAfterUnwind(VMExecContext* ctx, uint8_t** sp, int32_t index) {
    if (VM_ResumeAt(ctx, sp, index)) return true;
    UnwindAll(ctx, index);
    return false;
}

// The unwinding path of the normal loop: sp is updated in place; false to leave.
[[gnu::noinline]] bool ResumeInLoop(VMExecContext* ctx, uint8_t** sp) {
    return ResumeAfterUnwind(ctx, sp, VM_ContextIndex(ctx));
}

// The normal loop once the threaded loop has returned: it goes on while the
// unwinder chose a handler in this context or a called script ran off its
// end, and runs the code until it ends or an instruction leaves the unwinding
// flag set. Kept out of line: its own registers, not those of the try around it.
[[gnu::noinline]] uint8_t* ExecLoopResolvedAfterRun(VMExecContext* ctx, uint8_t* sp) {
    for (;;) {
        if (__builtin_expect(g_VMUnwinding != 0, 0)) {
            if (!ResumeInLoop(ctx, &sp)) return sp;
        } else {
            if (ctx->callDepth == 0) return sp;
            if (ctx->endKind == VM_END_NO_RESULT) return UnwindAll(ctx, ctx->endIndex), sp;
            sp = RunOffCall(ctx, sp);
        }
        sp = VM_RunThreaded(ctx, sp);
    }
}

// The loop used while a debugger is attached (or the collector's stress mode is on): it reads every word from the
// bytecode, so that break words written over instructions take effect, and
// calls the handler of the word's slot.
uint8_t* ExecLoopDebug(VMExecContext* ctx, uint8_t* sp) {
    for (;;) {
        for (;;) {
            const VMResolved* in = ctx->pNext;
            if (!in->handler) break;
            ctx->pNext = in + 1;
            // The collector's stress mode collects here, where the context
            // stands at the instruction with its inputs on the stack, in the
            // outermost execution only: native code that called into a
            // nested one may hold objects no root reports.
            if (__builtin_expect(GC_StressDue(), 0) && g_ExecDepth == 1) GC_StressCollect();
            // The debugger's step request, before the instruction runs
            // (the context stands at it, as at a breakpoint).
            if (__builtin_expect(g_VMStep.mode >= 0 || g_VMStep.breakPending, 0) &&
                VM_StepWantsStop(ctx, VM_EntryPc(in, ctx->pHandlers)))
                VM_StepStop(ctx);
            uint32_t word = in->operands[-1];
            // Only break words may stand in for the verified instruction.
            if (word != in->word && !VMInsn_IsExtended(word)) word = in->word;
            sp = g_VMSlotHandlers[VMInsn_Slot(word)](word, sp, in->operands, ctx);
            if (g_VMUnwinding != 0 && !ResumeAfterUnwind(ctx, &sp, VM_ContextIndex(ctx))) return sp;
        }
        if (ctx->callDepth == 0) return sp;
        if (ctx->endKind == VM_END_NO_RESULT) return UnwindAll(ctx, ctx->endIndex), sp;
        sp = RunOffCall(ctx, sp);
    }
}

// Runs the loop; a runtime error that some try can take becomes a script
// exception there (the instruction that raised it did not complete), any
// other goes on to the caller.
uint8_t* RunLoop(VMExecContext* ctx, uint8_t* sp) {
    for (;;) {
        try {
            // The collector's stress mode needs the instruction boundaries too.
            if (g_VMDebuggerAttached || GC_StressOn()) return ExecLoopDebug(ctx, sp);
            // Most code runs to its end in one go of the threaded loop.
            uint8_t* end = VM_RunThreaded(ctx, sp);
            if (__builtin_expect(g_VMUnwinding == 0 && ctx->callDepth == 0, 1)) return end;
            return ExecLoopResolvedAfterRun(ctx, end);
        } catch (const QBWFLException& e) {
            if (!VM_HasHandler()) throw;
            VM_ThrowNativeException(e);
            if (!ResumeAfterUnwind(ctx, &sp, VM_ContextIndex(ctx) - 1)) return sp;
        }
    }
}

// Everything that must happen however an execution ends: the context leaves
// the chain, the argument globals are restored, the stack block goes back.
class ExecGuard {
public:
    ExecGuard(VMExecContext* ctx, RValue* callerArgs, int32_t copyBack, RValue* stackArgs)
        : m_ctx(ctx), m_savedArgs(g_pArgs), m_savedCount(g_ArgCount), m_callerArgs(callerArgs),
          m_copyBack(copyBack), m_stackArgsDistance(Distance(ctx, stackArgs)) {
        ctx->pCaller = g_pCurrentExec;
        if (ctx->pCaller) ctx->pCaller->pCallee = ctx;
        g_pCurrentExec = ctx;
        ++g_ExecDepth;
        ++g_VMCallDepthTotal;
    }

    // An execution that ends normally leaves here; one that an error ends
    // leaves in the destructor.
    [[gnu::always_inline]] void Leave() {
        Release();
        m_left = true;
    }
    ~ExecGuard() {
        if (!m_left) LeaveAfterError();
    }

private:
    // An error leaves the code: release what the stacks hold by the verified
    // shape of the instruction that raised it.
    [[gnu::noinline]] void LeaveAfterError() {
        UnwindAll(m_ctx, VM_ContextIndex(m_ctx) - 1);
        Release();
    }

    [[gnu::always_inline]] void Release() {
        VMExecContext* ctx = m_ctx;
        if (ctx->pFrame) {
            VM_ReleaseTryRecords(FrameAt(ctx->pFrame));
            VM_ReleaseFrameSlots(VM_FrameSlots(ctx->pFrame), ctx->locals.frameSlots);
            ctx->locals.frameSlots = 0;
        }
        g_VMCallDepthTotal -= 1 + ctx->callDepth;
        --g_ExecDepth;
        if (ctx->pCaller) ctx->pCaller->pCallee = nullptr;
        g_pCurrentExec = ctx->pCaller;
        // The argument values as the code left them go back to the caller's
        // array (the block may have moved when the stack grew).
        if (m_copyBack > 0)
            memcpy(static_cast<void*>(m_callerArgs), BlockEnd(ctx) - m_stackArgsDistance,
                   sizeof(RValue) * static_cast<size_t>(m_copyBack));
        g_pArgs = m_savedArgs;
        g_ArgCount = m_savedCount;
        VMStackHold::GiveBlock(ctx->pStackBase, ctx->stackSize);
        if (!ctx->locals.ownedByCaller && ctx->pLocals) ScriptObject_Free(ctx->pLocals, false);
    }

private:
    VMExecContext* m_ctx;
    RValue* m_savedArgs;
    int32_t m_savedCount;
    RValue* m_callerArgs;
    int32_t m_copyBack;
    int32_t m_stackArgsDistance;
    bool m_left = false;
};

}  // namespace

namespace {
VMStackHold* s_stackHold = nullptr;  // the innermost

// In 16-byte moves: the compiler's copy of a record this size is a string
// instruction whose start-up costs more than the copy.
[[gnu::always_inline]] inline void CopyContext(VMExecContext* to, const VMExecContext& from) {
    static_assert(sizeof(VMExecContext) % 16 == 0);
#pragma GCC unroll 16
    for (size_t at = 0; at < sizeof(VMExecContext); at += 16)
        memcpy(reinterpret_cast<char*>(to) + at, reinterpret_cast<const char*>(&from) + at, 16);
}
}  // namespace

VMStackHold::VMStackHold() : m_outer(s_stackHold), m_level(g_ExecDepth) { s_stackHold = this; }

VMStackHold::~VMStackHold() {
    s_stackHold = m_outer;
    VMStack_Release(m_block);
}

uint8_t* VMStackHold::TakeBlock() {
    VMStackHold* hold = s_stackHold;
    if (hold && hold->m_block && hold->m_level == g_ExecDepth) {
        uint8_t* block = hold->m_block;
        hold->m_block = nullptr;
        return block;
    }
    return VMStack_Alloc(false);
}

void VMStackHold::GiveBlock(uint8_t* block, int32_t size) {
    VMStackHold* hold = s_stackHold;
    // Only a block of the VMStack is held: one that was grown is larger.
    if (hold && !hold->m_block && hold->m_level == g_ExecDepth && size == VM_STACK_INITIAL_SIZE) {
        hold->m_block = block;
        return;
    }
    VMStack_Release(block);
}

int32_t VM_ContextCurrentPc(const VMExecContext* ctx) {
    return ctx->pNext == ctx->pHandlers ? 0 : VM_EntryPc(ctx->pNext - 1, ctx->pHandlers);
}

[[gnu::always_inline]] inline bool VMStackHold::TakeSetUp(const CodeEntry* entry, VMExecContext* ctx) {
    VMStackHold* hold = s_stackHold;
    if (!hold || hold->m_level != g_ExecDepth || hold->m_setUpEpoch != g_VMCodeEpoch) return false;
    const VMExecContext& kept = hold->m_setUp;
    // The entry's prepared arrays are the ones the set-up names (a buffer
    // given anew moves the epoch as well; this costs one more load).
    if (kept.pCode != entry || !hold->m_block || kept.pStackBase != hold->m_block ||
        kept.pHandlers != entry->buffer->m_pHandlers)
        return false;
    CopyContext(ctx, kept);
    hold->m_block = nullptr;
    return true;
}

void VMStackHold::KeepSetUp(const VMExecContext& ctx) {
    VMStackHold* hold = s_stackHold;
    if (!hold || hold->m_level != g_ExecDepth || ctx.stackSize != VM_STACK_INITIAL_SIZE) return;
    CopyContext(&hold->m_setUp, ctx);
    hold->m_setUpEpoch = g_VMCodeEpoch;
}

namespace {

// The part of an execution's set-up that depends only on the code entry,
// the locals object given, the count of arguments and the stack block:
// everything in the context but self, other and the caller link. The
// arguments (argCount values at args) are copied below the block's end;
// those the code declares beyond them are left to the caller to fill. False
// when the code cannot run (the error was raised).
bool SetUpContext(VMExecContext* ctx, CodeEntry* entry, ScriptObject* locals, int32_t argCount, RValue* args) {
    VMBuffer* buffer = entry->buffer;
    if (!buffer->Prepare()) {
        VM_Error("Unable to run %s: invalid bytecode: %s", entry->name ? entry->name : "<unknown>", buffer->Error());
        return false;
    }
    int32_t m = std::max(argCount, entry->argumentCount);
    // Without a locals object given, the execution owes one with room for
    // the locals of any code in the game; the slots its code names live in
    // the frame until then.
    int32_t localSlots = std::max(g_VMMaxLocals, entry->localsCount);
    int32_t frameSlots = locals ? 0 : std::max(std::min(localSlots, buffer->m_pPrepared->frameSlots), 0);
    const int32_t span = buffer->m_pPrepared->slotSpan;  // laid in the frame whatever its own slots

    // A block big enough for the arguments, the frame slots, the frame and
    // the deepest stack the verified code can build.
    int64_t needed = 16 + int64_t{16} * (m + span) + int64_t{sizeof(VMCallFrame)} +
                     buffer->m_pPrepared->maxStack + kStackMargin;
    // Every field is written below, once: filling the record with zeros
    // first compiles to a block fill that costs more than the rest of the
    // set-up.
    static_assert(sizeof(VMExecContext) == 144, "a field added to VMExecContext must be set here too");
    ctx->pCallee = nullptr;
    ctx->pCaller = nullptr;  // linked by the guard
    ctx->pSelf = nullptr;    // self and other are the caller's to write
    ctx->pOther = nullptr;
    ctx->callDepth = 0;
    if (needed <= VM_STACK_INITIAL_SIZE) {
        ctx->pStackBase = VMStackHold::TakeBlock();
        ctx->stackSize = VM_STACK_INITIAL_SIZE;
    } else {
        int64_t size = (needed + VM_STACK_INITIAL_SIZE - 1) / VM_STACK_INITIAL_SIZE * VM_STACK_INITIAL_SIZE;
        ctx->pStackBase = static_cast<uint8_t*>(MEM_ALLOC(static_cast<uint64_t>(size)));
        ctx->stackSize = static_cast<int32_t>(size);
    }
    auto* stackArgs = reinterpret_cast<RValue*>(BlockEnd(ctx) - 16 - 16 * static_cast<int64_t>(m));
    if (argCount > 0) memcpy(static_cast<void*>(stackArgs), args, sizeof(RValue) * static_cast<size_t>(argCount));
    ctx->pArgs = stackArgs;
    ctx->argCount = m;
    ctx->pFrame = reinterpret_cast<uint8_t*>(stackArgs) - 16 * span - sizeof(VMCallFrame);
    VM_SetRunningCode(ctx, entry);
    ctx->endIndex = buffer->m_pPrepared->count;
    ctx->endKind = VM_END_RUN_OFF;
    VM_ContextJump(ctx, static_cast<int32_t>(entry->entryOffset));
    // The locals object given (the caller keeps it), else one of its own,
    // owed until something needs it.
    ctx->pLocals = locals;
    ctx->locals.ownedByCaller = locals != nullptr;
    ctx->locals.pending = locals ? 0 : localSlots + 1;
    ctx->locals.frameSlots = static_cast<uint16_t>(frameSlots);  // 0 with a locals object
    return true;
}

}  // namespace

bool VM_ExecScript(CodeEntry* entry, ScriptObject* self, ScriptObject* other, RValue* result, ScriptObject* locals,
                   int32_t argCount, RValue* args) {
    if (!entry || !entry->buffer) return true;
    if (g_VMTrace) g_DebugConsole->Output("script = %s\n", entry->name ? entry->name : "<unknown>");
    if (g_ExecDepth >= VM_MAX_NESTED_EXECUTIONS || g_VMCallDepthTotal >= VM_MAX_CALL_DEPTH) {
        VM_Error("Script call stack overflow: %s runs more than %d calls deep", entry->name ? entry->name : "<unknown>",
                 g_ExecDepth >= VM_MAX_NESTED_EXECUTIONS ? VM_MAX_NESTED_EXECUTIONS : VM_MAX_CALL_DEPTH);
        return false;
    }
    argCount = std::max(argCount, 0);
    VMExecContext ctx;
    // An event pass runs one code entry after another on the same block:
    // the set-up of the last one is kept by the pass's stack hold.
    const bool plain = argCount == 0 && !locals;
    if (!plain || !VMStackHold::TakeSetUp(entry, &ctx)) {
        if (!SetUpContext(&ctx, entry, locals, argCount, args)) return false;
        if (plain) VMStackHold::KeepSetUp(ctx);
    }
    RValue* stackArgs = ctx.pArgs;
    const int32_t m = ctx.argCount;
    for (int32_t k = argCount; k < m; ++k) stackArgs[k] = g_undefinedRV;

    uint8_t* frame = ctx.pFrame;
    VMCallFrame* f = FrameAt(frame);
    memset(static_cast<void*>(f), 0, sizeof *f);  // no caller code: the outermost frame
    f->magic = VM_FRAME_MAGIC;
    f->callerFrame = -1;
    f->callerArgCount = m;
    f->callerArgs = Distance(&ctx, stackArgs);
    f->callerTop = Distance(&ctx, stackArgs + m);
    VM_LayFrameSlots(VM_FrameSlots(frame), ctx.locals.frameSlots, static_cast<uint32_t>(ctx.pPrepared->slotSpan));
    ctx.pSelf = self;
    ctx.pOther = other;

    // Opened before the guard, closed after it: the guard's unwinding pops
    // the markers of the calls made inside.
    ProfilerScope profiled(kProfilerCode, entry->codeIndex);
    ExecGuard guard(&ctx, args, argCount, stackArgs);
    g_pArgs = stackArgs;
    g_ArgCount = m;
    g_CurrentArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
    ++g_VMLoopEntries;

    uint8_t* sp = frame;
    sp = RunLoop(&ctx, sp);
    if (ctx.endKind == VM_END_NO_RESULT && ctx.endIndex >= 0) UnwindAll(&ctx, ctx.endIndex);
    else if (g_VMUnwinding == 0) FinishCode(&ctx, sp, result);
    guard.Leave();
    return true;
}

uint8_t* VM_GrowStack(uint8_t* sp, VMExecContext* ctx, int32_t needed) {
    needed = std::max(needed, kStackMargin);
    if (sp - ctx->pStackBase >= needed) return sp;
    int64_t missing = needed - (sp - ctx->pStackBase);
    int64_t grow = std::max<int64_t>(VM_STACK_INITIAL_SIZE, (missing + VM_STACK_INITIAL_SIZE - 1) / VM_STACK_INITIAL_SIZE * VM_STACK_INITIAL_SIZE);
    int64_t size = ctx->stackSize + grow;
    auto* block = static_cast<uint8_t*>(MEM_ALLOC(static_cast<uint64_t>(size)));
    memcpy(block + grow, ctx->pStackBase, static_cast<size_t>(ctx->stackSize));
    ptrdiff_t delta = (block + grow) - ctx->pStackBase;
    uint8_t* oldBase = ctx->pStackBase;
    uint8_t* oldEnd = BlockEnd(ctx);
    auto moved = [&](auto* p) {
        auto* b = reinterpret_cast<uint8_t*>(p);
        return (b >= oldBase && b < oldEnd) ? reinterpret_cast<decltype(p)>(b + delta) : p;
    };
    ctx->pFrame = moved(ctx->pFrame);
    ctx->pArgs = moved(ctx->pArgs);
    g_pArgs = moved(g_pArgs);
    ctx->pStackBase = block;
    ctx->stackSize = static_cast<int32_t>(size);
    VMStack_Release(oldBase);
    return sp + delta;
}

uint8_t* VM_EnterCall(VMExecContext* ctx, uint8_t* sp, CodeEntry* callee, int32_t argCount, ScriptObject* locals,
                      ScriptObject* self, int32_t localSlots) {
    if (g_VMCallDepthTotal >= VM_MAX_CALL_DEPTH && !VM_CheckCallDepth(ctx)) return nullptr;
    VMBuffer* buffer = callee->buffer;
    if (!buffer || !buffer->Prepare()) {
        VM_Error("Unable to run %s: invalid bytecode: %s", callee->name ? callee->name : "<unknown>",
                 buffer ? buffer->Error() : "no bytecode");
        return nullptr;
    }
    if (!buffer->m_call.entry) VM_DecideCallShape(callee);
    if (g_VMTrace) {
        // The script's own name; its code entry's for code that no script names.
        const CScript* script = Script_FindByCodeIndex(callee->codeIndex);
        const char* name = script && script->name ? script->name : callee->name;
        g_DebugConsole->Output("script call = %s\n", name ? name : "<unknown>");
    }
    uint8_t* frame = VM_EnterPreparedCall(ctx, sp, callee, argCount, self, locals ? -1 : localSlots);
    VM_GiveCallLocals(ctx, callee, locals);
    return frame;
}

void VM_DecideCallShape(CodeEntry* entry) {
    VMBuffer* buffer = entry->buffer;
    VMCallShape shape;
    shape.locals = VM_OwedLocals(entry, std::max(entry->localsCount, 0));
    shape.args = entry->argumentCount;
    shape.room = 8 + static_cast<int32_t>(sizeof(VMCallFrame)) + buffer->m_pPrepared->maxStack + kStackMargin;
    shape.light = !(entry->flags & CODEFLAG_CONSTRUCTOR);
    shape.entry = buffer->m_pHandlers + buffer->m_pOffsetMap[entry->entryOffset >> 2];
    buffer->m_call = shape;
}

namespace {

// A site of argCount arguments calling `callee` with the locals state
// `locals` (of its shape, or of a function-value call); the site is left
// as it is while the callee's shape is not decided (its first call decides it).
void DecideSite(VMCallSite* site, CodeEntry* callee, int32_t argCount, VMLocalsState (*locals)(const CodeEntry*)) {
    const VMBuffer* buffer = callee ? callee->buffer : nullptr;
    if (!buffer || !buffer->m_call.entry) return;
    const VMCallShape& shape = buffer->m_call;
    if (!shape.light || argCount < shape.args) {
        *site = {g_VMCodeEpoch, INT32_MAX, callee, nullptr, {}};  // no room is ever enough: the general way
        return;
    }
    VMLocalsState state = locals(callee);
    // A light call's frame lays the call's own slots alone: they must be all
    // its code names.
    if (state.frameSlots != buffer->m_pPrepared->slotSpan) {
        *site = {g_VMCodeEpoch, INT32_MAX, callee, nullptr, {}};
        return;
    }
    *site = {g_VMCodeEpoch, 16 * state.frameSlots + shape.room, callee, shape.entry, state};
}

VMLocalsState ShapeLocals(const CodeEntry* callee) { return callee->buffer->m_call.locals; }

}  // namespace

void VM_DecideCallSite(VMCallSite* site, int32_t index, int32_t argCount) {
    CScript* script = Script_Get(index);
    DecideSite(site, script ? script->code : nullptr, argCount, ShapeLocals);
}

void VM_DecideValueCallSite(VMCallSite* site, CodeEntry* callee, int32_t argCount) {
    DecideSite(site, callee, argCount, VM_ValueCallLocals);
}

void VM_SetMaxLocals(int32_t count) {
    g_VMMaxLocals = count;
    VM_CodeChanged();
}

int32_t VM_UnwindTo(VMExecContext* ctx, int32_t index, int32_t depth, int32_t keepHeight) {
    const VMPrepared* p = ctx->pPrepared;
    int32_t layout = p && ctx->pFrame && index >= 0 && index <= p->count ? p->layouts[index] : -1;
    while (ctx->callDepth > depth) {
        if (layout >= 0) VM_ReleaseStackEntries(p, layout, ctx->pFrame - p->shapes[layout].height, 0);
        uint8_t* callerTop = VM_Return(ctx);
        p = ctx->pPrepared;
        int32_t height = static_cast<int32_t>(ctx->pFrame - callerTop);
        layout = p->layouts[VM_ContextIndex(ctx) - 1];
        while (layout > 0 && p->shapes[layout].height > height) layout = p->shapes[layout].parent;
        if (layout >= 0 && p->shapes[layout].height != height) layout = -1;
    }
    if (layout < 0) return -1;
    for (; layout > 0 && p->shapes[layout].height > keepHeight; layout = p->shapes[layout].parent)
        VM_ReleaseStackEntry(p->shapes[layout].cls, ctx->pFrame - p->shapes[layout].height);
    return p->shapes[layout].height == keepHeight ? layout : -1;
}

uint8_t* VM_Return(VMExecContext* ctx) { return VM_ReturnInline(ctx); }

void VM_EndContext(VMExecContext* ctx) {
    if (!ctx || !ctx->pPrepared) return;
    // The instruction being executed completes; the code ends after it, and
    // the loop then leaves every script call of the context.
    ctx->endIndex = VM_ContextIndex(ctx);
    ctx->endKind = VM_END_NO_RESULT;
    ctx->pNext = ctx->pHandlers + ctx->pPrepared->count;
}

bool VM_CheckCallDepth(const VMExecContext* ctx) {
    if (g_VMCallDepthTotal < VM_MAX_CALL_DEPTH) return true;
    const char* name = ctx ? VM_ContextName(ctx) : nullptr;
    VM_Error("Script call stack overflow: %s calls more than %d deep", name ? name : "<unknown>",
             VM_MAX_CALL_DEPTH);
    return false;
}

VMLocalsView VM_RunningLocals(const VMExecContext* ctx) {
    if (!ctx || !ctx->pFrame) return {nullptr, nullptr, 0};
    return {ctx->pLocals, VM_FrameSlots(ctx->pFrame), ctx->locals.frameSlots};
}

VMLocalsView VM_CallerLocals(const VMExecContext* c, const VMCallFrame* f) {
    const uint8_t* callerFrame = VM_CallerFrame(c, f);
    if (!callerFrame) return {f->callerLocals, nullptr, 0};
    return {f->callerLocals, VM_FrameSlots(callerFrame), f->callerLocalsState.frameSlots};
}

VMCallFrame* VM_CheckedFrame(uint8_t* p) {
    VMCallFrame* f = FrameAt(p);
    if (__builtin_expect(f->magic != VM_FRAME_MAGIC, 0)) FrameCorrupted(f);
    return f;
}

void VM_ReleaseTryRecords(VMCallFrame* f) {
    while (TryRecord* t = f->tryHead) {
        f->tryHead = t->next;
        delete t;
    }
}
