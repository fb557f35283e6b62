// Try records, the unwinder, the resume step and the exception struct; see
// exceptions.h.
#include "vm/exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/fault.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/language_builtins.h"
#include "value/language_services.h"
#include "value/member_protocol.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/value_semantics.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/bytecode_verifier.h"
#include "vm/interpreter.h"
#include "vm/type_builtins.h"

namespace {

// Function indexes from here on can name scripts: 100005 stands for script 5.
constexpr int32_t kScriptFunctionBase = 100000;
// Room asked for beyond the code's own maxStack when a handler is entered.
constexpr int32_t kStackMargin = 1024;
// VM_IsExceptionStruct recognizes an exception by this class name, which VM_CreateException sets.
const char kExceptionClass[] = "QBWFLException";

// Where the pending exception is taken: the context, the call depth and
// position of the frame whose try record takes it, the record and the
// handler's byte offset.
struct UnwindTarget {
    VMExecContext* ctx = nullptr;
    int32_t depth = 0;
    int32_t frameDistance = 0;  // from the end of the context's stack block
    TryRecord* record = nullptr;
    int32_t pos = -1;
};
// Filled by JS_UnwindException and used by VM_ResumeAt. It points at the try record rather than
// copying it, so the record must still exist when the context resumes.
UnwindTarget s_target;

// The handler set by the game, undefined for none. A struct here is also registered in the object
// container for as long as it is set.
RValue s_unhandledHandler = {{0}, 0, RVK_UNDEFINED};

uint8_t* BlockEnd(const VMExecContext* ctx) { return ctx->pStackBase + ctx->stackSize; }
// Stack positions are kept as distances from the block's end and turned back into pointers through
// the context's current base and size. In a block of 4096 bytes, a pointer 4000 bytes above the
// base has distance 96.
int32_t Distance(const VMExecContext* ctx, const uint8_t* p) { return static_cast<int32_t>(BlockEnd(ctx) - p); }

// The frame that the built-in being run was called from, or null.
VMCallFrame* CurrentFrame() {
    VMExecContext* ctx = g_pCurrentExec;
    return ctx && ctx->pFrame ? VM_CheckedFrame(ctx->pFrame) : nullptr;
}

// The search of JS_UnwindException, without changing anything: in each
// context from the current one outwards, the first frame (newest first)
// that has try records decides; its newest record takes the exception when
// it has a catch or a finally position, else the search goes on with the
// calling context.
bool FindHandler(UnwindTarget* out) {
    for (VMExecContext* c = g_pCurrentExec; c; c = c->pCaller) {
        if (!c->pFrame) continue;
        uint8_t* fp = c->pFrame;
        VMCallFrame* f = VM_CheckedFrame(fp);
        int32_t depth = c->callDepth;
        // The walk stops at a frame with try records or at the outermost frame, so f is valid
        // afterwards and only its tryHead needs testing.
        while (depth >= 1 && !f->tryHead && VM_CallerFrame(c, f)) {
            fp = VM_CallerFrame(c, f);
            f = VM_CheckedFrame(fp);
            --depth;
        }
        TryRecord* r = f->tryHead;
        if (!r) continue;
        // A catch wins over a finally: positions 24 and 40 give 24, while -1 and 40 give 40.
        int32_t pos = r->catchPos >= 0 ? r->catchPos : r->finallyPos;
        if (pos < 0) continue;
        *out = {c, depth, Distance(c, fp), r, pos};
        return true;
    }
    return false;
}

const RValue* Member(const RValue* v, const char* name) {
    return RValue_Kind(v) == RVK_STRUCT && v->obj ? ScriptObject_FindMemberByName(v->obj, name) : nullptr;
}
const char* TextOf(const RValue* v) {
    // Accepts null, so the result of Member can be passed straight in, and a missing member ends
    // up as empty text in MemberText.
    return v && RValue_Kind(v) == RVK_STRING ? SharedString_Text(v->str) : nullptr;
}
std::string MemberText(const RValue* v, const char* name) {
    const char* text = TextOf(Member(v, name));
    return text ? text : "";
}

std::shared_ptr<RValue> HeldCopy(const RValue* value) {
    auto* copy = new RValue;
    ObjectModel_CopyValueRef(copy, value);
    // The deleter drops the value's reference when the last copy of the native exception goes, so
    // copies of that exception can share one holder.
    return std::shared_ptr<RValue>(copy, [](RValue* v) {
        RValue_Free(v);
        delete v;
    });
}

// The native "toString" of exception structs.
void ExceptionToString(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    JS_Object_ToString(result, self);
}

// A fresh "[[QBWFLException]]" prototype: kind 29, no prototype of its own,
// the default get hook and a native "toString".
ScriptObject* NewExceptionPrototype() {
    RValue holder = g_undefinedRV;
    ScriptObject* proto = RValue_NewStruct(&holder);
    GCContextScope hold(proto);
    proto->m_Kind = OBJKIND_PROTOTYPE;
    proto->m_pClassName = "[[QBWFLException]]";
    proto->m_pPrototype = nullptr;
    proto->m_Flags |= OBJFLAG_EXTENSIBLE;
    proto->m_GetHook = JS_Object_GetOwnProperty;
    proto->m_DeleteHook = nullptr;
    proto->m_DefineHook = nullptr;
    static VariableIdCache toString{"toString"};
    ScriptObject_AddMemberObject(proto, toString, JS_NewNativeFunction(ExceptionToString, 0, false),
                                 kMemberFlagsHidden);
    return proto;
}

// Checks a catch or finally position of a try: an instruction of the code
// whose paths, started with the stack the hook's call leaves (the exception
// in place of its result), pass the verifier.
bool CheckHandlerPosition(VMExecContext* ctx, int32_t pos, int32_t layout) {
    // A negative position means that the try has no such clause.
    if (pos < 0) return true;
    char error[256];
    if (VMPrepared_VerifyHandlerEntry(ctx->pCode->buffer->m_pPrepared, static_cast<uint32_t>(pos), layout, error,
                                      sizeof error))
        return true;
    VM_Error("Unable to run %s: invalid bytecode: %s", VM_ContextName(ctx) ? VM_ContextName(ctx) : "<unknown>", error);
    // Reporting may return, so the caller needs the false to stop before it creates a record.
    return false;
}

}  // namespace

// ---- try records ----------------------------------------------------------------------------

void F_JS_TryHook(RValue*, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    VMCallFrame* f = CurrentFrame();
    if (!f) return;
    VMExecContext* ctx = g_pCurrentExec;
    int32_t catchPos = argc > 0 ? Arg_ReadInt32(args, 0) : -1;
    int32_t finallyPos = argc > 1 ? Arg_ReadInt32(args, 1) : -1;

    // The catch and finally code start with the stack that the hook's call
    // leaves, the exception in place of the call's result.
    const VMPrepared* p = ctx->pPrepared;
    // The context already stands at the instruction after the hook's call, so the layout found
    // there describes the stack with the call's result on top.
    int32_t index = VM_ContextIndex(ctx);
    int32_t layout = p && index <= p->count ? p->layouts[index] : -1;
    if (layout <= 0 || p->shapes[layout].cls != VMC_VAR) {
        VM_Error("Unable to run %s: invalid bytecode: a try without a value left by its hook",
                 VM_ContextName(ctx) ? VM_ContextName(ctx) : "<unknown>");
        return;
    }
    // Both positions are checked before the record is linked, so unwinding never meets a handler
    // position that failed verification.
    if (!CheckHandlerPosition(ctx, catchPos, layout) || !CheckHandlerPosition(ctx, finallyPos, layout)) return;

    auto* r = new TryRecord;
    // Records form a list with the newest first; FindHandler looks only at the head, and
    // F_JS_TryUnhook removes the head.
    r->next = f->tryHead;
    r->self = self;
    r->other = other;
    // The stack grows downwards, so pFrame minus the height is its top. Adding 16 leaves out the
    // hook's result: with a height of 48, the try's own stack ends 32 bytes below the frame.
    r->stackPos = Distance(ctx, ctx->pFrame - p->shapes[layout].height + 16);
    r->catchPos = catchPos;
    r->finallyPos = finallyPos;
    r->argCount = ctx->argCount;
    r->args = Distance(ctx, reinterpret_cast<uint8_t*>(ctx->pArgs));
    r->gcDepth = -1;  // holder contexts are scoped: native unwinding pops them
    f->tryHead = r;
}

void F_JS_TryUnhook(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    VMCallFrame* f = CurrentFrame();
    TryRecord* r = f ? f->tryHead : nullptr;
    if (!r) return;
    // Self and other return to what they were when the try was entered, whatever the code inside
    // it switched them to.
    g_pCurrentExec->pSelf = r->self;
    g_pCurrentExec->pOther = r->other;
    f->tryHead = r->next;
    delete r;
}

void F_JS_FinishFinally(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    // A finally block that was reached without an exception has nothing to pass on.
    if (!g_ExceptionPending) return;
    // This either chooses the next handler, throws a native exception or reports the value as
    // unhandled; the result is written only if it returns.
    JS_UnwindException();
    // The result holds its own reference: the stack that receives it is
    // released like any other.
    RValue_Free(result);
    ObjectModel_CopyValueRef(result, &g_PendingException);
}

// ---- unwinding ------------------------------------------------------------------------------------

bool VM_HasHandler() {
    UnwindTarget target;
    return FindHandler(&target);
}

// Chooses where the pending exception goes, without touching any stack. With a handler, it
// publishes the target in the resume globals, and VM_ResumeAt later does the unwinding in that
// context. Without one, an exception struct leaves as a native QBWFLException, and any other value
// is reported as unhandled.
void JS_UnwindException() {
    UnwindTarget target;
    if (FindHandler(&target)) {
        s_target = target;
        g_pVMResumeContext = target.ctx;
        g_pVMResumeSp = BlockEnd(target.ctx) - target.record->stackPos;
        g_VMResumeArgCount = target.record->argCount;
        g_pVMResumeArgs = reinterpret_cast<RValue*>(BlockEnd(target.ctx) - target.record->args);
        g_VMResumeGCDepth = target.record->gcDepth;
        g_ExceptionUnwinding = 1;
        return;
    }
    // The resume state is cleared before the throw, so no context takes an old target for its own.
    g_ExceptionUnwinding = 0;
    g_pVMResumeContext = nullptr;
    if (VM_IsExceptionStruct(&g_PendingException)) throw VM_NativeException(&g_PendingException);
    Exception_ReportUnhandled();
}

bool VM_ResumeAt(VMExecContext* ctx, uint8_t** sp, int32_t index) {
    // Only the chosen context resumes; for any other, false leaves the target in place.
    if (g_pVMResumeContext != ctx) return false;
    const UnwindTarget t = s_target;
    // Both distances start at the block's end, so their difference is the height of the try's
    // stack below its frame: 232 - 200 = 32.
    int32_t tryHeight = t.record->stackPos - t.frameDistance;
    int32_t layout = VM_UnwindTo(ctx, index, t.depth, tryHeight);
    g_ExceptionUnwinding = 0;
    g_pVMResumeContext = nullptr;

    const VMPrepared* p = ctx->pPrepared;
    // The offset map has one entry per 32-bit word, so byte offset 12 is found at entry 3.
    int32_t handler = p->offsetMap[t.pos / 4];
    int32_t handlerLayout = p->layouts[handler];
    // The handler expects the try's stack with exactly one value more, the exception. Its layout
    // must therefore have the unwound layout as its parent.
    if (layout < 0 || handlerLayout < 0 || p->shapes[handlerLayout].parent != layout) {
        // Only bytecode that leaves the stack of its try before throwing
        // gets here; what the stack holds cannot be known, so the code ends.
        g_ReleaseConsole->Output("Unable to run %s: invalid bytecode: the value stack differs at a handler\n",
                                 VM_ContextName(ctx) ? VM_ContextName(ctx) : "<unknown>");
        VM_UnwindTo(ctx, -1, 0, 0);
        ctx->endIndex = -1;
        ctx->endKind = VM_END_NO_RESULT;
        // The entry after the last instruction is the trailing one with a null handler, so the
        // context has no further instruction to run.
        ctx->pNext = ctx->pHandlers + p->count;
        return true;
    }
    // The handler's height already includes the exception, so this is the slot it goes into.
    // Growing may move the stack; only the returned pointer is used from here on.
    uint8_t* top = VM_GrowStack(ctx->pFrame - p->shapes[handlerLayout].height, ctx, p->maxStack + kStackMargin);
    RValue exception;
    ObjectModel_CopyValueRef(&exception, &g_PendingException);
    // The copy made above carries its own reference, which passes to the stack with these bytes;
    // it must not be freed here as well.
    memcpy(top, &exception, sizeof exception);
    ctx->pNext = ctx->pHandlers + handler;
    g_ArgCount = t.record->argCount;
    // Computed after the stack has grown, from the block's present end, so a moved block gives the
    // right address.
    g_pArgs = reinterpret_cast<RValue*>(BlockEnd(ctx) - t.record->args);
    *sp = top;
    return true;
}

void VM_ThrowNativeException(const QBWFLException& exception) {
    HeldValue value;
    // Script code catches script values, so the native exception is first turned into one.
    VM_ExceptionValue(&value.v, exception);
    JS_Throw(&value.v);
}

// ---- the exception struct ---------------------------------------------------------------------

void VM_CreateException(RValue* result, const char* message, const char* longMessage, const char* script,
                        int32_t line, const std::string* lines, int32_t count) {
    HeldValue made;
    ScriptObject* obj = JS_NewObject(&made.v);
    // Several allocations follow before the caller receives the struct, so it is held against
    // collection until then.
    GCContextScope hold(obj);
    ScriptObject* proto = NewExceptionPrototype();
    obj->m_pPrototype = proto;
    // The prototype is assigned directly to the field, so the collector has to be told of the new
    // reference by hand.
    GC_WriteBarrier(obj, proto);
    obj->m_pClassName = kExceptionClass;
    ScriptObject_ReserveMembers(obj, 5);  // its map sized once for the five members
    // The calls below pick these by position, so the order of the names must stay in step with
    // them.
    static VariableIdCache names[] = {{"message"}, {"longMessage"}, {"script"}, {"line"}, {"stacktrace"}};
    ScriptObject_AddMemberString(obj, names[0], message ? message : "", 0);
    ScriptObject_AddMemberString(obj, names[1], longMessage ? longMessage : "", 0);
    ScriptObject_AddMemberString(obj, names[2], script ? script : "", 0);
    ScriptObject_AddMemberReal(obj, names[3], line, 0);

    HeldValue trace;
    trace.v.kind = RVK_ARRAY;
    trace.v.flags = 0;
    trace.v.array = Array_Create();
    Array_SetLength(trace.v.array, count);
    // The array already has its full length, so elements can be filled from the end. `lines` must
    // hold `count` texts and is not read when the count is 0.
    for (int32_t i = count - 1; i >= 0; --i)
        RValue_CreateString(SharedArray_GetElement(trace.v.array, i), lines[i].c_str());
    ScriptObject_AddMemberValue(obj, names[4], &trace.v, 0);

    RValue_Free(result);
    *result = made.v;
    // The reference has moved to the result; resetting the holder keeps it from being released
    // twice.
    made.v = g_undefinedRV;
}

void VM_ExceptionValue(RValue* result, const QBWFLException& e) {
    // An exception that began as a script value gives that value back, rather than a new struct
    // made from its texts.
    if (e.value) {
        RValue_Free(result);
        ObjectModel_CopyValueRef(result, e.value.get());
        return;
    }
    VM_CreateException(result, e.message.c_str(), e.longMessage.c_str(), e.script.c_str(), e.line,
                       e.stacktrace.data(), static_cast<int32_t>(e.stacktrace.size()));
}

bool VM_IsExceptionStruct(const RValue* value) {
    return RValue_Kind(value) == RVK_STRUCT && value->obj && value->obj->m_pClassName &&
           strcmp(value->obj->m_pClassName, kExceptionClass) == 0;
}

QBWFLException VM_NativeException(const RValue* value) {
    QBWFLException e;
    // Members that are missing or not strings become empty texts, and without a line member e.line
    // keeps its default. Scripts can change these members, so nothing here relies on their types.
    e.message = MemberText(value, "message");
    e.longMessage = MemberText(value, "longMessage");
    e.script = MemberText(value, "script");
    if (const RValue* line = Member(value, "line")) e.line = RValue_ToInt32(line);
    const RValue* trace = Member(value, "stacktrace");
    if (trace && RValue_Kind(trace) == RVK_ARRAY && trace->array) {
        for (int32_t i = 0; i < SharedArray_GetLength(trace->array); ++i) {
            const char* text = TextOf(SharedArray_GetElement(trace->array, i));
            // An element that is not a string still adds an empty text, so later entries keep
            // their positions.
            e.stacktrace.emplace_back(text ? text : "");
        }
    }
    // The value travels with the exception, which lets VM_ExceptionValue return it if script code
    // catches it again.
    e.value = HeldCopy(value);
    return e;
}

// ---- the game's handler -------------------------------------------------------------------------

void F_ExceptionUnhandledHandler(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc,
                                 RValue* args) {
    // Swaps the game's handler and returns the previous one. A number is wrapped into a method, a
    // struct must be callable, and undefined or no argument clears the handler. Every refusal
    // returns before the swap, so the handler in force stays.
    const RValue& arg = argc > 0 ? args[0] : g_undefinedRV;
    HeldValue handler(g_undefinedRV);
    switch (RValue_Kind(&arg)) {
        case RVK_NUMBER: case RVK_INT32: case RVK_INT64: case RVK_BOOL: case RVK_REF: {
            int32_t index = RValue_ToInt32(&arg);
            const LanguageServices& services = Language_GetServices();
            bool script = index >= kScriptFunctionBase && services.scriptGet &&
                          services.scriptGet(index - kScriptFunctionBase);
            // Either a built-in index below Function_Count() or an existing script is accepted:
            // 100005 passes when scriptGet(5) finds one.
            if (index < 0 || (index >= Function_Count() && !script)) {
                VM_Error("attempting to call invalid function with script index %d", index);
                return;
            }
            RValue methodArgs[2] = {g_undefinedRV, RValue_MakeReal(index)};
            F_Method(&handler.v, self, other, 2, methodArgs);
            break;
        }
        case RVK_UNDEFINED: break;
        case RVK_STRUCT:
            if (!JS_IsCallable(&arg)) {
                VM_Error("argument needs to be callable");
                return;
            }
            ObjectModel_CopyValueRef(&handler.v, &arg);
            break;
        case RVK_STRING: case RVK_NULL: case RVK_UNSET:
            VM_Error("argument needs to be callable");
            return;
        default:
            VM_Error("unhandled type for JS_IsCallable %d", static_cast<int>(RValue_Kind(&arg)));
            VM_Error("argument needs to be callable");
            return;
    }
    // Removing the old struct before adding the new one leaves it registered when the same struct
    // is set again.
    if (RValue_Kind(&s_unhandledHandler) == RVK_STRUCT) ObjectContainer_Remove(s_unhandledHandler.obj);
    if (RValue_Kind(&handler.v) == RVK_STRUCT) ObjectContainer_Add(handler.v.obj);
    RValue_Free(result);
    *result = s_unhandledHandler;  // the previous handler's reference passes to the result
    s_unhandledHandler = handler.v;
    // s_unhandledHandler now owns the reference, so the local holder must let go of it.
    handler.v = g_undefinedRV;
}

const RValue* VM_UnhandledExceptionHandler() { return &s_unhandledHandler; }

void VM_InitExceptions() {
    // The services are read, changed in one field and written back, so those installed by others
    // survive.
    LanguageServices services = Language_GetServices();
    services.unwind = JS_UnwindException;
    Language_SetServices(services);
    Function_Replace("@@try_hook@@", F_JS_TryHook);
    Function_Replace("@@try_unhook@@", F_JS_TryUnhook);
    Function_Replace("@@finish_finally@@", F_JS_FinishFinally);
    Function_Replace("exception_unhandled_handler", F_ExceptionUnhandledHandler);
}

void VM_ResetExceptions() {
    // The container entry goes while the object pointer is still readable; RValue_Free then drops
    // the reference.
    if (RValue_Kind(&s_unhandledHandler) == RVK_STRUCT) ObjectContainer_Remove(s_unhandledHandler.obj);
    RValue_Free(&s_unhandledHandler);
    s_unhandledHandler = g_undefinedRV;
    // The target holds raw pointers to a context and a try record, which must not be kept past a
    // reset.
    s_target = {};
    g_pVMResumeContext = nullptr;
}
