// How the base layer reports what went wrong. The base knows no script
// errors: a failure it meets (an allocation that cannot be made, a buffer too
// small for its text) is formatted and handed to the error hook, which the
// value layer points at its runtime-error path when it starts. Without a hook
// the text goes to standard error and the caller carries on.
//
// WF_ASSERT(cond, msg) states an invariant: checked in the test build
// (WF_ASSERTIONS, set by the sanitiser build), compiled out elsewhere.
// WF_FATAL(msg) is a fault the process cannot survive in any build: it
// prints "FATAL: <msg> (file:line)" to standard error and aborts.
#pragma once

// ---- failure reports ---------------------------------------------------------------

// The hook receives the formatted text; it may throw (a script error does).
using CoreErrorHook = void (*)(const char* text);
// Installs the hook (null: back to standard error); returns the previous one.
CoreErrorHook Core_SetErrorHook(CoreErrorHook hook);
// Formats at most 1024 characters and hands them to the hook.
void Core_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- the end of the process ---------------------------------------------------------

// How the process ends after a fatal error (the host tears the game down
// first); exit() until the host installs its own. Kept here so that the base's
// last resort, an allocation failure whose report finds no memory, ends the
// process the same way.
using CoreExitFn = void (*)(int status);
// Installs the hook (null: exit); returns the previous one.
CoreExitFn Core_SetExitHook(CoreExitFn hook);
CoreExitFn Core_GetExitHook();

// ---- invariants and fatal faults ----------------------------------------------------

[[noreturn]] void Core_Fatal(const char* message, const char* file, int line);

#define WF_FATAL(msg) Core_Fatal((msg), __FILE__, __LINE__)

#if defined(WF_ASSERTIONS)
#define WF_ASSERT(cond, msg)                                  \
    do {                                                      \
        if (!(cond)) Core_Fatal("assertion failed: " #cond ": " msg, __FILE__, __LINE__); \
    } while (0)
#else
#define WF_ASSERT(cond, msg) \
    do {                     \
        (void)sizeof(cond);  \
    } while (0)
#endif
