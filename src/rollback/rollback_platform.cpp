/*
 * Three pieces of process-wide state drive this code: a clock origin fixed once, a log state held
 * through a replaceable pointer, and a load-time initialiser that takes the first clock reading
 * and seeds the generator. Log lines take their time stamps from that clock and read their
 * switches on the first call. The assertion path formats its report once, sends it through the log
 * and to standard error, then leaves through the exit hook.
 */
#include "rollback/rollback_platform.h"

#include <signal.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/fault.h"

namespace {
struct Clock {
    std::once_flag once;
    timespec origin{};
};
Clock& TheClock() {
    static Clock clock;
    return clock;
}

struct LogState {
    std::once_flag switches;
    bool enabled = false;
    bool toFile = false;
    FILE* file = nullptr;
    bool started = false;
    int32_t startMs = 0;
};
// Lives to the end of the process: the log may write from static teardown.
LogState*& LogPointer() {
    static LogState* state = new LogState();
    return state;
}
LogState& Log() { return *LogPointer(); }

bool TracerAttached() {
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return false;
    char line[256];
    bool traced = false;
    // The kernel writes the pid of the tracing process after this label, and 0 when there is none,
    // so a nonzero number means a debugger is attached.
    while (fgets(line, sizeof line, status))
        if (!strncmp(line, "TracerPid:", 10)) {
            traced = atoi(line + 10) != 0;
            break;
        }
    fclose(status);
    return traced;
}

// Runs once when the program is loaded: the clock's origin, and rand() seeded
// from it and the process id.
const bool s_initialised = [] {
    RollbackPlatform_SeedRandom(static_cast<uint32_t>(RollbackPlatform_GetCurrentTimeMS()) +
                                static_cast<uint32_t>(RollbackPlatform_GetProcessID()));
    return true;
}();
}  // namespace

int32_t RollbackPlatform_GetCurrentTimeMS() {
    Clock& clock = TheClock();
    bool first = false;
    // Whichever caller gets here first sets the origin and returns exactly 0; callers that arrive
    // meanwhile wait, so none reads an unset origin.
    std::call_once(clock.once, [&] {
        clock_gettime(CLOCK_MONOTONIC, &clock.origin);
        first = true;
    });
    if (first) return 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still sums correctly: from 1.9 s to 3.1 s gives 2000
    // - 800 = 1200 ms.
    const int64_t ms = (int64_t(now.tv_sec) - clock.origin.tv_sec) * 1000 + (now.tv_nsec - clock.origin.tv_nsec) / 1000000;
    return static_cast<int32_t>(ms);
}

int32_t RollbackPlatform_GetProcessID() { return static_cast<int32_t>(getpid()); }

bool RollbackPlatform_GetConfigBool(const char* name) {
    const char* value = getenv(name);
    return value && !strcasecmp(value, "true");
}

void RollbackPlatform_WriteError(const char* text) {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

void RollbackPlatform_DebugBreak() {
    // Untraced, SIGTRAP would by default kill the process, hence the test first.
    if (TracerAttached()) raise(SIGTRAP);
}

void RollbackPlatform_SeedRandom(uint32_t seed) { srand(seed); }

void Rollback_Log(const char* format, ...) {
    LogState& log = Log();
    std::call_once(log.switches, [&] {
        log.enabled = RollbackPlatform_GetConfigBool("ggpo_log");
        if (log.enabled) log.toFile = RollbackPlatform_GetConfigBool("ggpo_log_file");
    });
    if (!log.enabled) return;
    if (log.toFile && !log.file) {
        char name[128];
        snprintf(name, sizeof name, "log-%d.log", RollbackPlatform_GetProcessID());
        log.file = fopen(name, "w");
        if (!log.file) log.toFile = false;  // the log stays on standard output
    }
    if (!log.started) {
        log.started = true;
        log.startMs = RollbackPlatform_GetCurrentTimeMS();
    }
    const int32_t since = RollbackPlatform_GetCurrentTimeMS() - log.startMs;
    FILE* out = log.file ? log.file : stdout;
    // 1234 ms prints as "1.234 : ".
    fprintf(out, "%d.%03d : ", since / 1000, since % 1000);
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
    fflush(out);
}

void Rollback_LogReset() {
    LogState*& log = LogPointer();
    if (log->file) fclose(log->file);
    // A once_flag cannot be rearmed, so the whole state is replaced to make the switches readable
    // again.
    delete log;
    log = new LogState();
}

void Rollback_AssertFailed(const char* check, const char* file, int line) {
    char text[1024];
    snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", check, file, line, RollbackPlatform_GetProcessID());
    Rollback_Log("%s\n\n\n\n", text);
    RollbackPlatform_WriteError(text);
    Core_GetExitHook()(1);
    _exit(1);  // an exit hook that returns must not let the library go on
}
