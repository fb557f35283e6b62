// Runtime errors kept for the return of the built-in that raised them.
#pragma once

#include "value/runtime_error.h"

// While one lives, a runtime error that VM_Error raises and that a script's
// try will take (Taken) is kept here instead of being thrown: VM_Error
// returns, the built-in that raised it returns, and whoever made the
// deferral hands the kept error to the script. The virtual machine makes
// one around a built-in declared to return at once after raising
// (BUILTIN_RAISES_LAST, value/builtin_registry.h), which saves the native
// unwinding. A second error while one is kept throws the kept one, as the
// first raise would have. VM_FatalError, Error_RaiseRuntime and the base
// layer's failures (core/fault.h) are always thrown.
class ErrorDeferral {
public:
    ErrorDeferral();
    virtual ~ErrorDeferral();
    ErrorDeferral(const ErrorDeferral&) = delete;
    ErrorDeferral& operator=(const ErrorDeferral&) = delete;

    bool Kept() const { return m_kept; }
    // Ends the keeping: errors raised from now on are thrown (or kept by an
    // outer deferral). The kept error stays readable until the deferral ends.
    void Close();
    // The kept error.
    const QBWFLException& Error() const;

    // Keeps the error of this message in the innermost deferral when it
    // may wait and a try takes it; false when it is not kept (the caller
    // throws it). Throws the error already kept, if there is one.
    static bool Keep(const char* message, bool mayWait);

    // The kept error's record: one of the thread's spare records, whose
    // strings keep their room from one error to the next, lent while a
    // deferral lives.
    struct Record;

protected:
    // Whether a script's try takes an error raised now.
    virtual bool Taken() const = 0;

private:
    ErrorDeferral* m_outer;
    bool m_open = true;
    bool m_kept = false;
    Record* m_record = nullptr;
};
