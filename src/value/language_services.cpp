/*
 * Holds the hook table that the interpreter lends to the language layer and the one pending script
 * exception. A throw stores its own copy of the value, raises the pending flag and passes control
 * to the unwind hook, or straight to the report when no such hook is set. The report turns the
 * value into text and raises a runtime error with it.
 */
#include "value/language_services.h"

#include "value/member_protocol.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_string.h"
#include "value/value_semantics.h"
#include "value/variable_names.h"

RValue g_PendingException = {{0}, 0, RVK_UNDEFINED};
bool g_ExceptionPending = false;
int32_t g_ExceptionUnwinding = 0;

namespace {

LanguageServices s_services{};

// A text member of a struct, or null.
const char* TextMember(const RValue* v, const char* name) {
    int32_t id = Variable_FindSlot(0, name);
    // A negative id means the name has no slot, so the chain is not searched.
    if (RValue_Kind(v) != RVK_STRUCT || !v->obj || id < 0) return nullptr;
    RValue* cell = ScriptObject_FindVarOnChain(v->obj, id);
    return cell && RValue_Kind(cell) == RVK_STRING ? SharedString_Text(cell->str) : nullptr;
}

}  // namespace

void Exception_ReportUnhandled() {
    g_ExceptionUnwinding = 0;
    HeldValue text;
    const char* shown = nullptr;
    if (JS_ToString(&text.v, &g_PendingException) == kConvertDone && RValue_Kind(&text.v) == RVK_STRING)
        shown = SharedString_Text(text.v.str);
    if (!shown) shown = TextMember(&g_PendingException, "message");
    if (!shown) return;
    if (const char* callStack = TextMember(&g_PendingException, "callstack"))
        VM_Error("Unable to find a handler for exception %s\n%s\n", shown, callStack);
    else
        VM_Error("Unable to find a handler for exception %s\n", shown);
}

void Language_SetServices(const LanguageServices& services) { s_services = services; }
const LanguageServices& Language_GetServices() { return s_services; }

void JS_Throw(const RValue* value) {
    RValue copy;
    // Copy first: the value may be the pending exception itself or live inside it, and releasing
    // that first would leave nothing valid to copy.
    ObjectModel_CopyValueRef(&copy, value);
    RValue_Free(&g_PendingException);
    g_PendingException = copy;
    g_ExceptionPending = true;
    if (s_services.unwind) s_services.unwind();
    else Exception_ReportUnhandled();
}

void Exception_Reset() {
    RValue_Free(&g_PendingException);
    g_PendingException = g_undefinedRV;
    g_ExceptionPending = false;
    g_ExceptionUnwinding = 0;
}
