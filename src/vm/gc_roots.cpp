#include "vm/gc_roots.h"

#include "value/code_table.h"
#include "value/gc_barrier.h"
#include "value/language_services.h"
#include "value/script_object.h"
#include "value/variable_slots.h"
#include "vm/bytecode_verifier.h"
#include "vm/exceptions.h"
#include "vm/handler_support.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "vm/variable_access.h"
#include "vm/vm_buffer.h"

namespace {

uint8_t* BlockEnd(const VMExecContext* ctx) { return ctx->pStackBase + ctx->stackSize; }

void MarkObject(ScriptObject* obj, void*) { GC_MarkRoot(obj); }

// A value of the stack, the frame or the arguments: an element reference
// that a write chain holds there keeps the array it names.
void MarkValue(const RValue* v) {
    if (ElementRef_Is(v)) GC_MarkRoot(ElementRef_Array(v));
    else GC_MarkRootValue(v);
}

void MarkValues(const RValue* values, int32_t count) {
    if (!values) return;
    for (int32_t k = 0; k < count; ++k) MarkValue(&values[k]);
}

// The entries of a stack of shape `layout` that grows down from the frame:
// values, and the objects with-records hold.
void MarkStack(const VMPrepared* p, int32_t layout, const uint8_t* frame) {
    for (; layout > 0; layout = p->shapes[layout].parent) {
        const VMLayouts::Node& node = p->shapes[layout];
        const uint8_t* entry = frame - node.height;
        if (node.cls == VMC_VAR) {
            RValue v = VM_Load<RValue>(entry);
            MarkValue(&v);
        } else if (node.cls == VMC_WITH) {
            VM_VisitWithRecord(entry, MarkObject, nullptr);
        }
    }
}

// The shape of code standing at instruction `index`, cut down to the entries
// that lie within `height` bytes of the frame (a caller's stack without the
// values its call took); -1 when no verified shape reaches the instruction.
int32_t ShapeAt(const VMPrepared* p, int32_t index, int32_t height) {
    if (!p || index < 0 || index > p->count) return -1;
    int32_t layout = p->layouts[index];
    if (height >= 0)
        while (layout > 0 && p->shapes[layout].height > height) layout = p->shapes[layout].parent;
    return layout;
}

void MarkFrameRecords(const VMCallFrame* f) {
    GC_MarkRoot(f->savedPrototype);
    for (const TryRecord* t = f->tryHead; t; t = t->next) {
        GC_MarkRoot(t->self);
        GC_MarkRoot(t->other);
    }
}

// One context: the running code (standing at the instruction being executed,
// whose inputs are still on the stack), then every caller down to the
// outermost frame, each standing at its call without the call's arguments.
void MarkContext(const VMExecContext* ctx) {
    GC_MarkRoot(ctx->pSelf);
    GC_MarkRoot(ctx->pOther);
    GC_MarkRoot(ctx->pLocals);
    MarkValues(ctx->pArgs, ctx->argCount);
    if (!ctx->pFrame || !ctx->pStackBase) return;
    MarkValues(VM_FrameSlots(ctx->pFrame), ctx->locals.frameSlots);
    uint8_t* end = BlockEnd(ctx);
    const uint8_t* frame = ctx->pFrame;
    const VMPrepared* p = ctx->pPrepared;
    int32_t index = ctx->pNext && ctx->pHandlers ? VM_ContextIndex(ctx) - 1 : -1;
    int32_t layout = ShapeAt(p, index, -1);
    for (;;) {
        if (layout >= 0) MarkStack(p, layout, frame);
        const auto* f = reinterpret_cast<const VMCallFrame*>(frame);
        if (f->magic != VM_FRAME_MAGIC) return;
        MarkFrameRecords(f);
        const uint8_t* callerFrame = VM_CallerFrame(ctx, f);
        if (!callerFrame) return;
        GC_MarkRoot(f->callerSelf);
        GC_MarkRoot(f->callerOther);
        GC_MarkRoot(f->callerLocals);
        MarkValues(VM_FrameSlots(callerFrame), f->callerLocalsState.frameSlots);
        MarkValues(reinterpret_cast<const RValue*>(end - f->callerArgs), f->callerArgCount);
        const uint8_t* callerTop = end - f->callerTop;
        const VMBuffer* buffer = f->callerCode->buffer;
        p = buffer ? buffer->m_pPrepared : nullptr;
        index = p && f->callerIndex > 0 && f->callerIndex <= p->count ? f->callerIndex - 1 : -1;
        layout = ShapeAt(p, index, static_cast<int32_t>(callerFrame - callerTop));
        frame = callerFrame;
    }
}

void MarkCodeEntry(const CodeEntry* e) {
    GC_MarkRoot(e->staticStruct);
    GC_MarkRootValue(&e->constant);
}

}  // namespace

void VM_ReportGCRoots(void*) {
    for (const VMExecContext* ctx = g_pCurrentExec; ctx; ctx = ctx->pCaller) MarkContext(ctx);
    GC_MarkRootValue(&g_PendingException);
    if (const RValue* handler = VM_UnhandledExceptionHandler()) GC_MarkRootValue(handler);
    for (int32_t i = 0; i < Script_Count(); ++i) {
        const CScript* s = Script_Get(i);
        if (!s) continue;
        GC_MarkRoot(s->staticStruct);
        if (s->code) MarkCodeEntry(s->code);
    }
    CodeEntry_ForEachLive([](const CodeEntry* e) { MarkCodeEntry(e); });
}

void VM_RegisterGCRoots() {
    GC_RemoveRootEnumerator(VM_ReportGCRoots, nullptr);
    GC_AddRootEnumerator(VM_ReportGCRoots, nullptr);
}
