// What the language layer (conversions, the member protocol and the hidden
// built-ins) needs from the virtual machine, lent through hooks, and the
// pending script exception that both sides share.
//
// The interpreter installs the hooks at start-up. Until it does, script
// methods cannot run (calling one does nothing), script records are unknown,
// and a thrown value finds no handler: JS_Throw then reports it as an
// unhandled exception through VM_Error.
#pragma once

#include <cstdint>
#include <string>

#include "value/rvalue.h"

class ScriptObject;
struct CodeEntry;
struct CScript;

// Each may be left null; the language layer then does without it.
struct LanguageServices {
    // Runs a script's code on the interpreter (VM_ExecScript) with the call's
    // locals object, its arguments and, when the code asks for one (code flag
    // bit 0), its "Arguments" object, inside the code's profiler section when
    // profiling. The argument values are left as the code left them.
    void (*execScript)(CodeEntry* entry, ScriptObject* self, ScriptObject* other, RValue* result,
                       ScriptObject* locals, int32_t argc, RValue* args, ScriptObject* arguments);
    // The script record of a script index (Script_Get), or null.
    CScript* (*scriptGet)(int32_t scriptIndex);
    // A script record's code entry and its name as the record stores it.
    CodeEntry* (*scriptCode)(CScript* script);
    const char* (*scriptName)(CScript* script);
    // A script record's static struct, made on demand as a new "[[Method]]"
    // prototype and kept with the record.
    ScriptObject* (*scriptStaticStruct)(CScript* script);
    // The built-in "method" with an undefined target (F_Method): result
    // becomes an unbound method for a function number.
    void (*makeMethod)(RValue* result, ScriptObject* self, ScriptObject* other, int32_t functionNumber);
    // The first live instance an id designates, as the instance iteration
    // finds it (self -1, other -2, an instance id, an object index), or null.
    ScriptObject* (*findFirstInstance)(ScriptObject* self, ScriptObject* other, int32_t id);
    // The script call stack text of the running contexts (VM_GetCallStack).
    void (*callStack)(std::string* out);
    // Searches the running code for a handler of the pending exception and
    // sets the unwind target (JS_UnwindException); reports the exception when
    // no handler exists.
    void (*unwind)();
};
void Language_SetServices(const LanguageServices& services);
const LanguageServices& Language_GetServices();

// ---- the pending script exception ----------------------------------------------------
//
// The thrown value (with its own reference), the flag that a throw sets and
// "@@finish_catch@@" clears, and the unwinding flag: set between the
// unwinder and the interpreter loop's resume step. Native code that called a
// script stops its own work while the unwinding flag is set (conversion
// status 2).

extern RValue g_PendingException;
extern bool g_ExceptionPending;
extern int32_t g_ExceptionUnwinding;

inline bool Exception_IsUnwinding() { return g_ExceptionUnwinding != 0; }

// Makes a value the pending exception and unwinds (the unwind hook, else the
// report of an exception that nothing handles).
void JS_Throw(const RValue* value);
// Releases the pending value and clears both flags (game restart).
void Exception_Reset();
// What the unwinder does when nothing can handle the exception: the value's
// text (an Error's message when it has no text of its own) becomes the
// runtime error "Unable to find a handler for exception ...".
void Exception_ReportUnhandled();
