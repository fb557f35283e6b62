// Placeholder clock over std::chrono.
#include "core/timing.h"

#include <chrono>
#include <thread>

static std::chrono::steady_clock::time_point g_origin = std::chrono::steady_clock::now();

void Timing_Init() { g_origin = std::chrono::steady_clock::now(); }
int64_t Timing_Time() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - g_origin).count();
}
void Timing_Sleep(int64_t us) {
    if (us <= 0) return;
    if (us > 3000000) us = 3000000;
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}
void Support_Sleep(int64_t us) { Timing_Sleep(us); }
