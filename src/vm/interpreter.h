// The interpreter: execution contexts, call frames on the value stack, the
// two interpreter loops, returns and stack growth.
//
// VM_ExecScript is the one entry into the bytecode interpreter. It takes a
// value-stack block, lays the arguments and an outermost frame on it, links a
// new context into the chain of running contexts and runs the code. Script
// calls inside that execution push a VMCallFrame on the same stack and switch
// the same context to the callee; VM_Return undoes that.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/profiler.h"
#include "value/language_services.h"
#include "value/rvalue.h"
#include "vm/vm_buffer.h"

class ScriptObject;
struct VMPrepared;

constexpr uint32_t VM_FRAME_MAGIC = 0xAABBCCDDu;

// Script calls deeper than this (over all running contexts) raise a runtime
// error instead of exhausting memory.
constexpr int32_t VM_MAX_CALL_DEPTH = 16384;
// Native re-entries into the interpreter (a built-in or accessor running a
// script that runs another...) deeper than this raise a runtime error while
// the native stack still has room.
constexpr int32_t VM_MAX_NESTED_EXECUTIONS = 200;

// How the code of a context ended, which decides what it leaves as result.
enum VMEndKind : int32_t {
    VM_END_RUN_OFF = 0,  // ran off the end: a value on top is the result
    VM_END_RETURN = 1,   // DoRet at depth 0: its value is the result
    VM_END_NO_RESULT = 2,  // DoExit, or ended by an error
};

struct VMExecContext {
    VMExecContext* pCallee;  // context started from within this one
    VMExecContext* pCaller;  // calling context, null for the outermost
    uint8_t* pStackBase;
    ScriptObject* pLocals;
    // Where the locals are beside pLocals (vm/vm_buffer.h): one word, which
    // a call saves and its return restores in one move.
    VMLocalsState locals;
    ScriptObject* pSelf;
    ScriptObject* pOther;
    CodeEntry* pCode;  // the running code: its name, line table and buffer
    RValue* pArgs;
    int32_t argCount;
    uint8_t* pFrame;  // the current VMCallFrame
    int32_t stackSize;
    const VMResolved* pNext;  // next handler to run; the pc is that instruction's offset
    int32_t callDepth;
    const VMResolved* pHandlers;
    const int32_t* pOffsetMap;
    const VMPrepared* pPrepared;
    int32_t endIndex;  // instruction whose verified stack shape is left at the end
    VMEndKind endKind;
};

// The running code's name, line table and source text (null for none).
inline const char* VM_ContextName(const VMExecContext* ctx) { return ctx->pCode ? ctx->pCode->name : nullptr; }
inline const VMBuffer* VM_ContextLineTable(const VMExecContext* ctx) {
    return ctx->pCode ? ctx->pCode->lineTable : nullptr;
}
inline const char* VM_ContextSource(const VMExecContext* ctx) {
    return ctx->pCode ? ctx->pCode->lineSourceText : nullptr;
}

// Byte offset of the next instruction.
inline int32_t VM_ContextPc(const VMExecContext* ctx) { return VM_EntryPc(ctx->pNext, ctx->pHandlers); }
// Index of the next instruction.
inline int32_t VM_ContextIndex(const VMExecContext* ctx) { return static_cast<int32_t>(ctx->pNext - ctx->pHandlers); }
// Byte offset of the instruction being executed.
int32_t VM_ContextCurrentPc(const VMExecContext* ctx);
// Continues a context at a byte offset (a verified instruction start or the end).
inline void VM_ContextJump(VMExecContext* ctx, int32_t pc) { ctx->pNext = ctx->pHandlers + ctx->pOffsetMap[pc >> 2]; }

// The record a script call leaves on the value stack below its arguments;
// the frame pointer addresses the magic word. Distances are measured from
// the end of the stack block, because growing the stack moves the content to
// the end of a larger block.
// A try statement's record, pushed by its hook on the current frame.
struct TryRecord {
    TryRecord* next;  // the record pushed before it in the same frame
    ScriptObject* self;
    ScriptObject* other;
    int32_t stackPos;     // distance of the value stack from the block end
    int32_t catchPos;     // byte offset of the catch code, -1 for none
    int32_t finallyPos;   // byte offset of the finally code, -1 for none
    int32_t argCount;
    int32_t args;         // distance of the arguments from the block end
    int32_t gcDepth;      // collector context depth minus 1
};
static_assert(sizeof(TryRecord) == 48, "a try record is 48 bytes");

// The frame holds only what the callee may change: the name, line table
// and buffer of the caller come from its code entry. Its readers (returns,
// the unwinder, the collector's root walk, the call-stack reports) walk the
// frames of a context with VM_CheckedFrame and VM_CallerFrame.
struct VMCallFrame {
    uint32_t magic;
    int32_t callerIndex;  // the caller's next instruction (the one after its call)
    int32_t callerArgCount;
    int32_t callerFrame;  // distance, -1 when there is none
    int32_t callerArgs;   // distance
    int32_t callerTop;    // distance of the caller's stack top, without the call's arguments
    VMLocalsState callerLocalsState;
    CodeEntry* callerCode;  // null marks the outermost frame
    ScriptObject* callerSelf;
    ScriptObject* callerOther;
    ScriptObject* callerLocals;
    TryRecord* tryHead;
    ScriptObject* savedPrototype;  // a constructor's self's prototype before the call, else null
};
static_assert(sizeof(VMCallFrame) == 80, "a call frame is 80 bytes");

// A code's local slots that live in its frame lie directly above the frame
// record, below the call's arguments: slot k at VM_FrameSlots(frame) + k.
// A slot that no store has made yet holds the absent mark (a local the code
// never assigned reads as its locals object's missing member would).
constexpr uint32_t VM_SLOT_ABSENT_KIND = 0x1000000u | 0xFFFFFFu;  // reads as unset
// Frame slots are given to code whose local slots all lie below this.
constexpr int32_t VM_MAX_FRAME_SLOTS = 4096;
inline RValue* VM_FrameSlots(const uint8_t* frame) {
    return reinterpret_cast<RValue*>(const_cast<uint8_t*>(frame) + sizeof(VMCallFrame));
}
inline bool VM_SlotAbsent(const RValue* cell) { return cell->kind == VM_SLOT_ABSENT_KIND; }
// Marks n slots absent.
inline void VM_ClearFrameSlots(RValue* slots, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        slots[k].i64 = 0;
        slots[k].flags = 0;
        slots[k].kind = VM_SLOT_ABSENT_KIND;
    }
}
// The elsewhere mark: a slot the frame lays past the call's own slots, or
// one whose local now lives in the locals object. It reads as an array
// with none, which no direct local form takes: they go to the locals
// object or the general handlers, which look by the slot's number.
constexpr uint32_t VM_SLOT_ELSEWHERE_KIND = 0x2000000u | RVK_ARRAY;
inline void VM_MarkFrameSlotsElsewhere(RValue* slots, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        slots[k].i64 = 0;
        slots[k].flags = 0;
        slots[k].kind = VM_SLOT_ELSEWHERE_KIND;
    }
}
// Lays a frame's slot array: the call's own `live` slots absent, the rest
// of the code's span marked elsewhere.
inline void VM_LayFrameSlots(RValue* slots, uint32_t live, uint32_t span) {
    VM_ClearFrameSlots(slots, live);
    if (span > live) VM_MarkFrameSlotsElsewhere(slots + live, span - live);
}
// Releases what n slots hold (they are free stack afterwards).
inline void VM_ReleaseFrameSlots(RValue* slots, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k)
        if (RValue_HoldsRef(&slots[k])) RValue_Free(&slots[k]);
}

// Where a running code's locals are: its locals object (made or given), or
// its frame's slot array, or neither. The debugger's views read them
// through this.
struct VMLocalsView {
    ScriptObject* object;
    const RValue* slots;  // slot k at slots[k]; absent slots are skipped
    uint32_t slotCount;
};
// The running code's locals in a context, and those of the caller that
// frame f (of context c) saved.
VMLocalsView VM_RunningLocals(const VMExecContext* ctx);
VMLocalsView VM_CallerLocals(const VMExecContext* c, const VMCallFrame* f);

// The byte offset of the caller's next instruction that frame f saved (0
// at the outermost frame).
inline int32_t VM_FrameCallerPc(const VMCallFrame* f) {
    const VMBuffer* b = f->callerCode ? f->callerCode->buffer : nullptr;
    return b && b->m_pHandlers ? VM_EntryPc(b->m_pHandlers + f->callerIndex, b->m_pHandlers) : 0;
}

// The frame at p, after checking its magic word (a corrupted frame is fatal).
VMCallFrame* VM_CheckedFrame(uint8_t* p);
inline const VMCallFrame* VM_CheckedFrame(const uint8_t* p) { return VM_CheckedFrame(const_cast<uint8_t*>(p)); }
// The frame of the caller that f saved in context c, or null at the outermost code.
inline uint8_t* VM_CallerFrame(const VMExecContext* c, const VMCallFrame* f) {
    return f->callerCode && f->callerFrame >= 0 ? c->pStackBase + c->stackSize - f->callerFrame : nullptr;
}

// ---- interpreter globals (script thread only) --------------------------------

extern VMExecContext* g_pCurrentExec;
extern RValue* g_pArgs;  // the running call's arguments
extern int32_t g_ArgCount;
extern int32_t g_ExecDepth;       // running VM_ExecScript calls
extern int32_t g_VMCallDepthTotal;  // running script calls over all contexts
extern int64_t g_VMLoopEntries;
extern int64_t g_VMReturns;
extern int64_t g_VMLightCalls;  // script calls entered in place (vm/call_frames.h)
// The script-call trace ("-trace", the options file's "Trace"): every
// execution prints "script = %s" and every script call "script call = %s".
inline bool& g_VMTrace = g_CallWatchers.trace;
// The instruction trace switch ("-vmtrace", debug_event's "VMTraceOn" and
// "VMTraceOff"). It has no effect of its own: no instruction is traced.
extern bool g_VMInstructionTrace;
// Whether anything watches script calls (the trace or the profiler): one
// test of one word for the call entries that leave them to the general way.
inline bool VM_CallsWatched() {
    uint16_t any;
    static_assert(sizeof(CallWatchers) == sizeof any);
    memcpy(&any, &g_CallWatchers, sizeof any);
    return any != 0;
}
extern bool g_VMDebuggerAttached;
extern bool g_VMProfilerEnabled;

// Exception state: the unwinding flag and the pending exception value are
// the language layer's (one state for both sides); the unwind target is
// written by the unwinder (vm/exceptions.h) and consumed by the loops.
inline int32_t& g_VMUnwinding = g_ExceptionUnwinding;
inline RValue& g_VMException = g_PendingException;
extern VMExecContext* g_pVMResumeContext;
extern uint8_t* g_pVMResumeSp;
extern int32_t g_VMResumeArgCount;
extern RValue* g_pVMResumeArgs;
extern int32_t g_VMResumeGCDepth;

// ---- a stack block kept between executions --------------------------------------

// While a hold lives, the executions started at the nesting level it was made
// at (an event pass runs one event after another there) share one stack
// block: each takes it from the hold and gives it back there, so the VMStack
// and its "BucketMutex" are used once for the whole run instead of twice per
// execution. Executions started inside those take blocks of their own as
// always; a block that an execution outgrew (VM_GrowStack) is given back as
// usual and the next execution takes a new one. Holds nest, and only the
// innermost one is used. Script thread only.
//
// The hold also keeps the set-up of the last execution at its level that was
// given no arguments and no locals object (the context as it stood before
// its code ran, on the held block): the next such execution of the same code
// entry starts from a copy of it instead of working the set-up out again,
// while the code epoch is the one it was made in and the held block is the
// one it describes.
class VMStackHold {
public:
    VMStackHold();
    ~VMStackHold();
    VMStackHold(const VMStackHold&) = delete;
    VMStackHold& operator=(const VMStackHold&) = delete;

    // The block for an execution starting now: the held one when this
    // execution is at the hold's level, else one from the VMStack.
    static uint8_t* TakeBlock();
    // Gives an execution's block back (the execution has ended; size is its
    // stack size): kept by the hold of this level when it has none, else
    // given back to the VMStack or the memory manager.
    static void GiveBlock(uint8_t* block, int32_t size);
    // For an execution of entry starting now without arguments or a locals
    // object: true, with the kept set-up in *ctx and the held block taken,
    // when the hold of this level keeps one for entry that is still good.
    static bool TakeSetUp(const CodeEntry* entry, VMExecContext* ctx);
    // Keeps ctx (set up for such an execution, before its code runs) for the
    // next one, when the hold of this level can hold its block.
    static void KeepSetUp(const VMExecContext& ctx);

private:
    VMStackHold* m_outer;
    int32_t m_level;  // g_ExecDepth when it was made
    uint8_t* m_block = nullptr;
    uint32_t m_setUpEpoch = 0;  // 0: none kept
    VMExecContext m_setUp;
};

// ---- entry points --------------------------------------------------------------

// Runs a code entry with self and other, the given arguments (n values) and
// an optional locals object (the caller keeps it). When result is not null it
// receives the value the code left. On return the argument values are copied
// back over the caller's array. False when the code could not run (its
// bytecode refused, or too deep a re-entry); the error was raised.
bool VM_ExecScript(CodeEntry* entry, ScriptObject* self, ScriptObject* other, RValue* result, ScriptObject* locals,
                   int32_t argCount, RValue* args);

// Starts a script call inside the current context: the argCount values at
// sp are the callee's arguments (padded with undefined up to the count it
// declares); a frame goes below them and the context switches to the
// callee, running with self. Returns the new stack pointer, or null when the
// call could not be made (too deep, or its bytecode refused; the error was
// raised).
// Without a locals object, localSlots >= 0 gives the call that many local
// slots (its locals object owed, see VMLocalsState::pending), and
// VM_OWN_LOCALS (vm/call_frames.h) the code's own locals count.
uint8_t* VM_EnterCall(VMExecContext* ctx, uint8_t* sp, CodeEntry* callee, int32_t argCount, ScriptObject* locals,
                      ScriptObject* self, int32_t localSlots = -1);
// The running code's locals object, made now when the call is still owed
// one (what its frame slots hold moves into it, and the code goes on with
// the object); null when the code has none.
void VM_MakePendingLocals(VMExecContext* ctx);
inline ScriptObject* VM_Locals(VMExecContext* ctx) {
    if (ctx->locals.pending) VM_MakePendingLocals(ctx);
    return ctx->pLocals;
}
// Moves the stack into a larger block when fewer than `needed` (at least
// 1024) bytes remain below sp; returns the stack pointer.
uint8_t* VM_GrowStack(uint8_t* sp, VMExecContext* ctx, int32_t needed = 1024);
// Pops the current call frame (releasing the call's arguments); returns the
// position just past them, where the caller's stack stood before it pushed
// them.
uint8_t* VM_Return(VMExecContext* ctx);
// Leaves the script calls of a context down to call depth `depth`,
// releasing what each one's stack holds: the innermost code stands at
// instruction `index` (its verified shape says what the stack holds), each
// caller at its call without the call's arguments. In the code left
// standing, the entries above `keepHeight` bytes are released too. Returns
// the verified shape that remains there, or -1 when the shapes do not meet
// at that height (nothing more released).
int32_t VM_UnwindTo(VMExecContext* ctx, int32_t index, int32_t depth, int32_t keepHeight);
// True when a script exception raised now would find a try record with a
// catch or finally position.
bool VM_HasHandler();
// Ends the code of a context where it stands: call depth 0, no result. The
// runtime-error path calls it while errors are only noted.
void VM_EndContext(VMExecContext* ctx);
// Raises the runtime error for a call that would go deeper than
// VM_MAX_CALL_DEPTH; true when the depth is fine.
bool VM_CheckCallDepth(const VMExecContext* ctx);
