/*
 * Keeps the current clock function in one atomic pointer that is never null, so it can be swapped
 * while other threads read the time.
 */
#include "audio/audio_clock.h"

#include <atomic>
#include <chrono>

namespace {
int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<AudioClockFn> g_clock{SteadyNow};
}  // namespace

int64_t AudioClock_Now() { return g_clock.load(std::memory_order_acquire)(); }

void AudioClock_Set(AudioClockFn clock) { g_clock.store(clock ? clock : SteadyNow, std::memory_order_release); }
