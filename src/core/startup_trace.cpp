#include "core/startup_trace.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
double ClockMs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// The process's start on the boot clock, in milliseconds; a negative value
// when /proc cannot say.
double ProcessStartMs() {
    FILE* f = fopen("/proc/self/stat", "r");
    if (!f) return -1;
    char text[1024] = {};
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    // The name in parentheses may hold spaces: fields are counted after it.
    const char* at = strrchr(text, ')');
    if (!at) return -1;
    unsigned long long start = 0;
    // Field 22 (starttime) is the 20th after the name.
    if (sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &start) != 1)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? double(start) * 1000.0 / double(ticks) : -1;
}

bool Enabled() {
    static const bool on = [] {
        const char* value = getenv("WF_STARTUP_TRACE");
        return value && *value && strcmp(value, "0") != 0;
    }();
    return on;
}
}  // namespace

void StartupTrace_Mark(const char* step) {
    if (!Enabled()) return;
    static const double start = ProcessStartMs();
    const double wall = start < 0 ? -1 : ClockMs(CLOCK_BOOTTIME) - start;
    fprintf(stderr, "startup: %s: wall %.1f ms, processor %.1f ms\n", step, wall, ClockMs(CLOCK_PROCESS_CPUTIME_ID));
}
