// The monotonic microsecond clock, capped sleeping and the game's frame timer.
#pragma once

#include <atomic>
#include <cstdint>

// Sets the clock's origin to now; Timing_Time counts from there.
void Timing_Init();
// Microseconds of the monotonic clock since Timing_Init (made on first use).
int64_t Timing_Time();
// Sleeps the given microseconds, at most 3 seconds; nothing for 0 or less.
void Timing_Sleep(int64_t microseconds);
// How long Timing_Sleep sleeps when asked for the given microseconds.
int64_t Timing_SleepLength(int64_t microseconds);
void Support_Sleep(int64_t microseconds);

// The game clock: real time, or fixed steps of 1,000,000 / rate microseconds
// when a target rate is set. Other threads may read it while the main thread
// ticks it.
class FrameTimer {
public:
    FrameTimer() { Reset(); }

    void Reset();
    void SetFPS(double rate);
    // Advances the clock by one frame; returns the new time value.
    int64_t Tick();
    // The target rate, else the rate of the last tick, else 30.
    double GetFPS() const;
    // The target rate; 0 when none is set.
    double TargetFPS() const { return m_targetRate.load(); }

    void SetPaused(bool paused) { m_paused.store(paused); }
    bool IsPaused() const { return m_paused.load(); }
    int64_t Accumulated() const { return m_accumulated.load(); }
    int64_t Last() const { return m_last.load(); }
    int64_t LastDelta() const { return m_lastDelta.load(); }

private:
    std::atomic<int64_t> m_accumulated{0};
    std::atomic<int64_t> m_last{0};
    std::atomic<bool> m_paused{false};
    std::atomic<double> m_targetRate{0.0};
    std::atomic<int64_t> m_lastDelta{0};
};
