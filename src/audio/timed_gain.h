// TimedGain: the gain held by every voice, sound and audio group. It is set at
// once or ramped linearly over a number of milliseconds on the audio clock
// (audio_clock.h); a running ramp sits on the process-wide running-ramp list
// and moves on each pass of TimedGain_UpdateRunning (once per audio tick).
//
// Set, Update and the running list belong to the main thread; Get may be
// called from any thread. A TimedGain leaves the running list when it is
// destroyed, so an owner never leaves a dangling entry behind.
#pragma once

#include <atomic>
#include <cstdint>

class TimedGain {
public:
    explicit TimedGain(float initial);
    ~TimedGain();
    TimedGain(const TimedGain&) = delete;
    TimedGain& operator=(const TimedGain&) = delete;

    // ms <= 0: the value at once. ms > 0: a ramp from the current value to
    // `value`, entered on the running list (a ramp set twice has two entries;
    // each leaves when an update finds the ramp finished).
    void Set(int64_t ms, float value);
    // Moves the value along the ramp; true while the ramp still runs.
    bool Update();
    float Get() const { return m_current.load(std::memory_order_relaxed); }
    float Target() const { return m_target; }

private:
    std::atomic<float> m_current;
    float m_start;
    float m_target;
    float m_delta = 0.0f;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    float m_rate = 0.0f;  // 1 / duration, per nanosecond
};

// The running-ramp pass: every entry, newest first, gets Update; entries whose
// ramp finished are unlinked and freed.
void TimedGain_UpdateRunning();
// Entries on the running list (all of them, or those of one gain).
int32_t TimedGain_RunningCount(const TimedGain* gain = nullptr);
// Removes every entry of one gain (done by ~TimedGain).
void TimedGain_ForgetRunning(const TimedGain* gain);
