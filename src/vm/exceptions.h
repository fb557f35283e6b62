// Script exceptions: try records on the call frames, the unwinder that finds
// the try that takes a thrown value, the interpreter's resume step, the
// "QBWFLException" struct of a runtime error, and the game's handler of
// exceptions that nothing catches.
//
// A throw makes the value pending (JS_Throw, value/language_services.h) and
// runs the unwinder. When some try record can take it, the unwinder writes
// the unwind target and sets the unwinding flag: every loop between the
// throw and the handler's context leaves (releasing what its context held),
// native code that called a script returns at once (status 2), and the
// handler's loop pops the frames above the try and goes on at the catch or
// finally code with the exception on top of the stack. When none can, a
// "QBWFLException" struct leaves as the native exception QBWFLException and
// any other value becomes the runtime error "Unable to find a handler for
// exception ...".
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "value/rvalue.h"

class QBWFLException;
class ScriptObject;
struct VMExecContext;

// Puts the unwinder into the language layer and the try, finally and
// unhandled-exception built-ins into the function table (after the hidden
// built-ins are registered).
void VM_InitExceptions();
// Forgets the game's unhandled-exception handler and the unwind target
// (game restart).
void VM_ResetExceptions();

// The built-ins.
void F_JS_TryHook(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_JS_TryUnhook(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_JS_FinishFinally(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);

// Searches the running code for the try that takes the pending exception
// and sets the unwind target; see the file comment for when none does.
void JS_UnwindException();

// The interpreter's resume step, after an instruction (at `index` the
// verified stack shape of the context) left the unwinding flag set: when
// this context is the one to resume, the frames above the try are left,
// what the stack holds above the try is released, the exception is pushed
// and the context goes on at the handler; true, with sp updated. False for
// any other context (the loop leaves).
bool VM_ResumeAt(VMExecContext* ctx, uint8_t** sp, int32_t index);
// A runtime error that reached a loop which some try can take: its struct
// is thrown as a script exception.
void VM_ThrowNativeException(const QBWFLException& exception);

// ---- the exception struct ------------------------------------------------------------------

// Makes result a struct of class "QBWFLException" (its prototype a fresh
// "[[QBWFLException]]" with a native "toString") with the members "message",
// "longMessage", "script", "line" and "stacktrace" (an array of the lines).
void VM_CreateException(RValue* result, const char* message, const char* longMessage, const char* script,
                        int32_t line, const std::string* lines, int32_t count);
// The struct of a native exception: the one it carries, else a new one from
// its record.
void VM_ExceptionValue(RValue* result, const QBWFLException& exception);
// True for a struct whose class name is "QBWFLException".
bool VM_IsExceptionStruct(const RValue* value);
// The native exception carrying a struct (its record filled from the
// struct's members).
QBWFLException VM_NativeException(const RValue* value);

// ---- native frames that must not be crossed ---------------------------------------------------

// Native exceptions must not pass through code compiled without unwind
// information (the C library's qsort, callbacks of C libraries). A callback
// runs its work through Call, which keeps an exception instead of letting
// it leave; once the C routine has returned, Rethrow raises it again.
class CFrameGuard {
public:
    template <typename F>
    void Call(F&& work) noexcept {
        if (m_pending) return;  // the rest of the C routine's calls do nothing
        try {
            work();
        } catch (...) {
            m_pending = std::current_exception();
        }
    }
    bool Failed() const { return m_pending != nullptr; }
    void Rethrow() {
        if (m_pending) std::rethrow_exception(std::exchange(m_pending, nullptr));
    }

private:
    std::exception_ptr m_pending;
};

// ---- the unhandled exception --------------------------------------------------------------------

// The game's handler (undefined when none is set).
const RValue* VM_UnhandledExceptionHandler();
// What ending the process for an uncaught exception value gives as status:
// the handler's result as an integer, or 1 after the report (see
// VM_ReportUnhandledException in vm/script_prepare.h).
int32_t VM_UnhandledExceptionStatus(const RValue* exception);
