/*
 * Routes error texts and process exit through replaceable hooks, held in atomics so that they can
 * be swapped while other threads read them.
 */
#include "core/fault.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<CoreErrorHook> s_hook{nullptr};
std::atomic<CoreExitFn> s_exitHook{exit};
}  // namespace

// Null is stored as exit, so the pointer can be called without a test.
CoreExitFn Core_SetExitHook(CoreExitFn hook) { return s_exitHook.exchange(hook ? hook : exit); }
CoreExitFn Core_GetExitHook() { return s_exitHook.load(); }

CoreErrorHook Core_SetErrorHook(CoreErrorHook hook) { return s_hook.exchange(hook); }

void Core_Error(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (CoreErrorHook hook = s_hook.load()) hook(text);
    else fputs(text, stderr);
}

void Core_Fatal(const char* message, const char* file, int line) {
    fprintf(stderr, "FATAL: %s (%s:%d)\n", message, file, line);
    // abort() need not flush streams, so the message is pushed out first.
    fflush(stderr);
    abort();
}
