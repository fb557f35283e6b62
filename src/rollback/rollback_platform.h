// The session library's platform layer and log: a millisecond clock, the
// process id, switches read from the environment, standard-error output, a
// debug break, and the library log.
//
// The log is off unless the environment variable "ggpo_log" is "true" (any
// letter case); with "ggpo_log_file" also on it goes to "log-<pid>.log" in
// the current folder, else to standard output. Each line is prefixed with the
// seconds and milliseconds since the first line. The switches are read once
// per process.
#pragma once

#include <cstdint>

// Milliseconds since the first reading of the monotonic clock (0 the first time).
int32_t RollbackPlatform_GetCurrentTimeMS();
int32_t RollbackPlatform_GetProcessID();
// True when the environment variable exists and equals "true" in any letter case.
bool RollbackPlatform_GetConfigBool(const char* name);
// The text and a newline on standard error, flushed.
void RollbackPlatform_WriteError(const char* text);
// Raises SIGTRAP only when a debugger traces the process; never ends it.
void RollbackPlatform_DebugBreak();
// Seeds rand(), which feeds the sync test's random input. Done once at
// program load from the clock and the process id; tests seed it themselves.
void RollbackPlatform_SeedRandom(uint32_t seed);

void Rollback_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Forgets the log's switches, start time and file, so that the next line
// reads the environment again (tests).
void Rollback_LogReset();

// A broken invariant of the library: "Assertion: <check> @ <file>:<line>
// (pid:<pid>)" goes to the log and to standard error, and the process takes
// the engine's fatal exit (status 1).
[[noreturn]] void Rollback_AssertFailed(const char* check, const char* file, int line);
// `text` is the check as the report names it.
#define ROLLBACK_CHECK(cond, text)                                        \
    do {                                                                  \
        if (!(cond)) Rollback_AssertFailed((text), __FILE__, __LINE__);   \
    } while (0)
