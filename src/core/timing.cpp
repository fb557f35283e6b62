// The monotonic microsecond clock (CLOCK_MONOTONIC), capped sleeping and the
// frame timer.
#include "core/timing.h"
#include "core/cpu_time.h"

#include <time.h>

#include <algorithm>

namespace {

// Marks an origin nobody has set yet; no reading of the clock comes near this value.
constexpr int64_t kUnset = INT64_MIN;
constexpr int64_t kMaxSleep = 3000000;
constexpr double kMaxFixedStep = 365.0 * 86400 * 1000000;

std::atomic<int64_t> s_origin{kUnset};

int64_t MonotonicMicroseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

void Timing_Init() { s_origin.store(MonotonicMicroseconds(), std::memory_order_release); }

int64_t Timing_Time() {
    int64_t origin = s_origin.load(std::memory_order_acquire);
    if (origin == kUnset) {
        // The first thread to get here sets the origin; racing threads take its value.
        int64_t now = MonotonicMicroseconds();
        // When another thread was first, the failed exchange loads that thread's origin into
        // `origin`, so both subtract the same value.
        if (s_origin.compare_exchange_strong(origin, now, std::memory_order_acq_rel)) origin = now;
    }
    // The clock is read again because the winning origin may be later than this thread's `now`:
    // 100 against an origin of 105 would give -5.
    return MonotonicMicroseconds() - origin;
}

int64_t Timing_ThreadCpuTime() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t Timing_SleepLength(int64_t microseconds) { return std::clamp<int64_t>(microseconds, 0, kMaxSleep); }

void Timing_Sleep(int64_t microseconds) {
    int64_t remaining = Timing_SleepLength(microseconds);
    // nanosleep returns early when a signal arrives, so the time that really passed is subtracted
    // and the rest is slept again.
    while (remaining > 0) {
        int64_t start = Timing_Time();
        // 2,500,000 microseconds become 2 seconds and 500,000,000 nanoseconds.
        timespec wait{static_cast<time_t>(remaining / 1000000), static_cast<long>(remaining % 1000000) * 1000};
        nanosleep(&wait, nullptr);
        remaining -= Timing_Time() - start;
    }
}

void Support_Sleep(int64_t microseconds) { Timing_Sleep(microseconds); }

void FrameTimer::Reset() {
    m_accumulated.store(0);
    // With a target rate the time value starts at 0 and moves only by Tick's steps; without one it
    // starts at the real clock.
    m_last.store(m_targetRate.load() > 0 ? Timing_Time() : 0);
    m_lastDelta.store(0);
    m_paused.store(false);
}

void FrameTimer::SetFPS(double rate) {
    m_targetRate.store(rate);
    Reset();
}

int64_t FrameTimer::Tick() {
    double rate = m_targetRate.load();
    int64_t last = m_last.load();
    // A vanishing rate would step past what an int64 holds; a year is plenty.
    int64_t now = rate > 0 ? last + static_cast<int64_t>(std::min(1.0 / rate * 1000000.0, kMaxFixedStep)) : Timing_Time();
    // At a rate of 60 the step is 16666, the fraction being cut off.
    int64_t delta = now - last;
    m_lastDelta.store(delta);
    // A pause holds back only the accumulated time; m_last still moves on, so the paused stretch
    // is not added later.
    if (!m_paused.load()) m_accumulated.fetch_add(delta);
    m_last.store(now);
    return now;
}

double FrameTimer::GetFPS() const {
    double rate = m_targetRate.load();
    if (rate > 0) return rate;
    int64_t delta = m_lastDelta.load();
    return delta > 0 ? 1000000.0 / static_cast<double>(delta) : 30.0;
}
