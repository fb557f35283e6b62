// The end of the process for an exception that no script caught.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/fault.h"
#include "value/member_protocol.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/value_semantics.h"
#include "vm/exceptions.h"
#include "vm/script_prepare.h"

namespace {

const char* TextOf(const RValue* v) { return v && RValue_Kind(v) == RVK_STRING ? SharedString_Text(v->str) : ""; }

// The report of an exception struct: its long message between two rows of
// 92 '#', then every line of its stack trace; of any other value, its text.
std::string Report(const RValue* exception) {
    std::string report;
    if (VM_IsExceptionStruct(exception)) {
        const std::string rule(92, '#');
        report = rule + "\n" + TextOf(ScriptObject_FindMemberByName(exception->obj, "longMessage")) + rule + "\n";
        const RValue* trace = ScriptObject_FindMemberByName(exception->obj, "stacktrace");
        if (trace && RValue_Kind(trace) == RVK_ARRAY && trace->array) {
            for (int32_t i = 0; i < SharedArray_GetLength(trace->array); ++i)
                (report += TextOf(SharedArray_GetElement(trace->array, i))) += "\n";
        }
        return report;
    }
    HeldValue text;
    if (JS_ToString(&text.v, exception) == kConvertDone) report = TextOf(&text.v);
    return report + "\n";
}

}  // namespace

int32_t VM_UnhandledExceptionStatus(const RValue* exception) {
    const RValue* handler = VM_UnhandledExceptionHandler();
    if (JS_IsCallable(handler)) {
        HeldValue result(RValue_MakeReal(1));
        HeldValue argument;
        ObjectModel_CopyValueRef(&argument.v, exception);
        bool failed = false;
        try {
            failed = JS_CallMethod(g_GlobalObject, g_GlobalObject, &result.v, handler->obj, 1, &argument.v) != 0;
        } catch (const QBWFLException&) {
            failed = true;
        }
        if (!failed) {
            g_ErrorNoteOnly = true;  // the process is ending: errors are only noted
            return RValue_ToInt32(&result.v);
        }
        // The handler failed too: the exception is reported as if there were none.
    }
    Error_Report(Report(exception).c_str(), true);
    return 1;
}

void VM_ReportUnhandledException(const QBWFLException& exception) {
    int32_t status;
    try {
        HeldValue value;
        VM_ExceptionValue(&value.v, exception);
        status = VM_UnhandledExceptionStatus(&value.v);
    } catch (const QBWFLException&) {
        // The report needed what had run out (memory): the error's own text
        // is printed as it stands.
        printf("ERROR!!! :: %s\n", exception.longMessage.c_str());
        status = 1;
    } catch (const std::bad_alloc&) {
        printf("ERROR!!! :: %s\n", exception.longMessage.c_str());
        status = 1;
    }
    g_ExitStatus = status;
    ErrorExitFn exitProcess = Error_SetExitHook(nullptr);
    Error_SetExitHook(exitProcess);
    exitProcess(status);
    WF_FATAL("the exit hook returned");
}
