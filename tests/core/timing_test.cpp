/*
 * Checks the microsecond clock, the limits on sleeping and the frame timer built on them. The
 * timer has two modes: with a target rate each tick adds a fixed step, without one it adds the
 * real time since the last tick.
 */
#include "core/timing.h"

#include <gtest/gtest.h>

#include <climits>
#include <utility>

namespace {

// Only lower bounds on the clock: a busy machine makes a sleep last longer, never shorter.
TEST(Timing, ClockIsMonotonicAndSleepLastsAtLeastItsTime) {
    int64_t start = Timing_Time();
    EXPECT_GE(start, 0);
    Timing_Sleep(20000);
    int64_t slept = Timing_Time() - start;
    EXPECT_GE(slept, 20000);
    // start + slept is the second clock reading, so this third one must not lie before it.
    EXPECT_GE(Timing_Time(), start + slept);
}

TEST(Timing, SleepsAreCappedAtThreeSecondsAndNothingForZeroOrLess) {
    const std::pair<int64_t, int64_t> cases[] = {
        {-5, 0}, {0, 0}, {1, 1}, {20000, 20000}, {3000000, 3000000}, {3000001, 3000000}, {INT64_MAX, 3000000},
        {INT64_MIN, 0},
    };
    for (const auto& [asked, slept] : cases) EXPECT_EQ(Timing_SleepLength(asked), slept) << asked;
}

TEST(FrameTimer, WithoutATargetRateAndNoTickReportsThirty) {
    FrameTimer timer;
    EXPECT_EQ(timer.GetFPS(), 30.0);
    EXPECT_EQ(timer.Last(), 0);
}

TEST(FrameTimer, FixedStepsIgnoreRealTime) {
    FrameTimer timer;
    // The step is 1000000 / 30, cut to 33333, so two ticks give 66666 whatever the sleep between
    // them takes.
    timer.SetFPS(30);
    int64_t start = timer.Last();
    timer.Tick();
    Timing_Sleep(5000);
    EXPECT_EQ(timer.Tick(), start + 66666);
    EXPECT_EQ(timer.Accumulated(), 66666);
    EXPECT_EQ(timer.LastDelta(), 33333);
    EXPECT_EQ(timer.GetFPS(), 30.0);

    timer.SetFPS(60);
    // A new rate clears the accumulated time but leaves the time value, so start is read again.
    EXPECT_EQ(timer.Accumulated(), 0);
    start = timer.Last();
    EXPECT_EQ(timer.Tick(), start + 16666);

    // Paused ticks move the time value but add no game time.
    timer.SetPaused(true);
    timer.Tick();
    EXPECT_EQ(timer.Accumulated(), 16666);
    EXPECT_EQ(timer.Last(), start + 2 * 16666);
    timer.Reset();
    EXPECT_FALSE(timer.IsPaused());
    EXPECT_EQ(timer.Accumulated(), 0);
}

TEST(FrameTimer, RealTimeTicksFollowTheClock) {
    FrameTimer timer;
    timer.Tick();
    Timing_Sleep(10000);
    timer.Tick();
    EXPECT_GE(timer.LastDelta(), 10000);
    EXPECT_EQ(timer.Accumulated(), timer.Last());  // counted from 0
    EXPECT_DOUBLE_EQ(timer.GetFPS(), 1000000.0 / timer.LastDelta());
}

}  // namespace
