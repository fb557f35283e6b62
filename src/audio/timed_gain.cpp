/*
 * Steps linear gain ramps against the audio clock. Set either stores a value at once or records
 * the start, difference and end time and pushes an entry on a linked list; a
 * TimedGain_UpdateRunning pass then calls Update through those entries and frees the finished
 * ones. Entries hold bare pointers to their gain, so the destructor unlinks them.
 */
#include "audio/timed_gain.h"

#include <cmath>

#include "audio/audio_clock.h"

namespace {
struct RunningRamp {
    RunningRamp* next;
    TimedGain* gain;
};

// Newest first; main thread only.
RunningRamp* g_running = nullptr;

constexpr int64_t kNanosecondsPerMillisecond = 1000000;
}  // namespace

TimedGain::TimedGain(float initial) : m_current(initial), m_start(initial), m_target(initial) {}

TimedGain::~TimedGain() { TimedGain_ForgetRunning(this); }

void TimedGain::Set(int64_t ms, float value) {
    const int64_t now = AudioClock_Now();
    if (ms <= 0) {
        m_current.store(value, std::memory_order_relaxed);
        m_target = value;
        // An entry from an earlier ramp may still be listed. With the target replaced and the end
        // time at now, the next pass stores this same value and drops it.
        m_endTime = now;
        return;
    }
    m_start = Get();
    m_target = value;
    m_delta = value - m_start;
    m_startTime = now;
    const int64_t duration = ms * kNanosecondsPerMillisecond;
    m_endTime = now + duration;
    m_rate = 1.0f / static_cast<float>(duration);
    g_running = new RunningRamp{g_running, this};
}

bool TimedGain::Update() {
    const int64_t now = AudioClock_Now();
    if (now >= m_endTime) {
        m_current.store(m_target, std::memory_order_relaxed);
        return false;
    }
    // From 1.0 to 0.5 over 200 ms, 50 ms in: t is 0.25 and the value 1.0 - 0.5 * 0.25 = 0.875.
    float t = m_rate * static_cast<float>(now - m_startTime);
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    m_current.store(std::fma(m_delta, t, m_start), std::memory_order_relaxed);
    return true;
}

void TimedGain_UpdateRunning() {
    RunningRamp** link = &g_running;
    while (RunningRamp* entry = *link) {
        if (entry->gain->Update()) {
            link = &entry->next;
        } else {
            *link = entry->next;
            delete entry;
        }
    }
}

int32_t TimedGain_RunningCount(const TimedGain* gain) {
    int32_t count = 0;
    for (RunningRamp* entry = g_running; entry; entry = entry->next)
        if (!gain || entry->gain == gain) ++count;
    return count;
}

void TimedGain_ForgetRunning(const TimedGain* gain) {
    RunningRamp** link = &g_running;
    while (RunningRamp* entry = *link) {
        if (entry->gain == gain) {
            *link = entry->next;
            delete entry;
        } else {
            link = &entry->next;
        }
    }
}
