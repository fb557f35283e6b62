// The time-source tree on a fake clock: counting and firing, expiry at the
// nearest frame, the state changes on sources and on the game root,
// destruction from inside callbacks, validation, call_later, the callback
// holder under the collector, and teardown.
#include <cmath>
#include <limits>
#include <string>

#include "runner/frame_loop.h"
#include "runner/game_flow.h"
#include "runner/runner_startup.h"
#include "time_source_fixture.h"
#include "value/garbage_collector.h"
#include "value/object_container.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"
#include "value/weak_ref.h"

namespace {

// The clock and the frame lengths are in microseconds, periods of second-based sources in seconds:
// 500 * kMs is 0.5.
constexpr int64_t kMs = 1000;

class TimeSources : public TimeSourceTest {};

TEST_F(TimeSources, IndicesCountOnAndNothingExistsBeforeCreation) {
    EXPECT_EQ(TimeSource_Count(), 0);
    int32_t a = Create(kTimeSourceGameIndex, 1, TIMESOURCE_SECONDS, 0);
    int32_t b = Create(a, 1, TIMESOURCE_SECONDS, 0);
    // Only a lower bound can be checked, because the counter isn't set back between tests in one
    // process. The exact step is checked on the next source instead.
    EXPECT_GE(a, 3);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(TimeSource_Count(), 2);
    EXPECT_EQ(TimeSource_GetParent(b), a);
    EXPECT_EQ(TimeSource_GetState(a), TIMESOURCE_INITIAL) << "a new source counts nothing until started";
    // The parent has a child, so only the tree form removes it. Both indices are then free, yet
    // the next source gets b + 1.
    TimeSource_DestroyTree(a);
    EXPECT_EQ(Create(kTimeSourceGameIndex, 1, TIMESOURCE_SECONDS, 0), b + 1) << "indices are never reused";
}

TEST_F(TimeSources, AOneShotHalfSecondSourceFiresOnceItsTimeHasPassed) {
    int32_t s = Create(kTimeSourceGameIndex, 0.5, TIMESOURCE_SECONDS, 0);
    // The queries are made inside the callback and checked after it, to show that state and
    // counters are updated before the callback runs, not once it returns.
    struct Seen {
        int32_t state;
        double remaining;
        int64_t completed, left;
    } inside{};
    OnFire(0, [&] {
        inside = {TimeSource_GetState(s), TimeSource_GetTimeRemaining(s), TimeSource_GetRepsCompleted(s),
                  TimeSource_GetRepsRemaining(s)};
    });
    // These 300 ms come before the start and must not count: the source still needs its whole half
    // second.
    Frames(3, 100 * kMs);
    EXPECT_EQ(FiredCount(0), 0) << "not started";
    TimeSource_Start(s);
    // Four frames make 400 ms of the 500, so 0.1 s is left; the fifth frame reaches the due time
    // exactly, and that is enough to fire.
    Frames(4, 100 * kMs);
    EXPECT_EQ(FiredCount(0), 0);
    EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(s), 0.1);
    Frames(1, 100 * kMs);
    ASSERT_EQ(FiredCount(0), 1);
    EXPECT_TRUE(m_fired[0].globalSelfAndOther) << "the global object is self and other";
    EXPECT_EQ(inside.state, TIMESOURCE_STOPPED) << "the callback sees the updated counters";
    EXPECT_EQ(inside.remaining, 0);
    EXPECT_EQ(inside.completed, 1);
    EXPECT_EQ(inside.left, 0);
    Frames(10, 100 * kMs);
    EXPECT_EQ(FiredCount(0), 1);
    EXPECT_EQ(TimeSource_GetState(s), TIMESOURCE_STOPPED);
    EXPECT_EQ(TimeSource_GetTimeRemaining(s), 0);
    EXPECT_EQ(TimeSource_GetRepsCompleted(s), 1);
    EXPECT_EQ(TimeSource_GetRepsRemaining(s), 0);
    EXPECT_EQ(TimeSource_GetPeriod(s), 0.5);
}

TEST_F(TimeSources, AFrameSourceRepeatsEveryPeriodForEver) {
    int32_t s = Create(kTimeSourceGameIndex, 3, TIMESOURCE_FRAMES, 0, -1);
    TimeSource_Start(s);
    Frames(2);
    EXPECT_EQ(FiredCount(0), 0);
    Frames(1);
    EXPECT_EQ(FiredCount(0), 1);
    // With the 3 frames before them these make 32: ten full periods of 3, and 2 frames of the
    // eleventh, which leaves 1.
    Frames(29, 1);  // frame units count frames, whatever their length
    EXPECT_EQ(FiredCount(0), 10);
    EXPECT_EQ(TimeSource_GetRepsCompleted(s), 10);
    EXPECT_EQ(TimeSource_GetRepsRemaining(s), -1);
    EXPECT_EQ(TimeSource_GetState(s), TIMESOURCE_ACTIVE);
    EXPECT_EQ(TimeSource_GetTimeRemaining(s), 1);
}

TEST_F(TimeSources, ExpiryAtTheNearestFrameFiresWhenTheDueTimeIsNearerThanTheFrameEnd) {
    // Period 100 ms: the frames leave 10 ms to go after a 16 ms frame (20 is
    // not below 16), or 7 ms (14 is): the second fires early and owes 7 ms.
    struct Case {
        int64_t first;
        bool fires;
        double remainingAfter;  // seconds
    };
    // 58 + 16 + 16 is 90 ms, which leaves 10; 61 + 16 + 16 is 93, which leaves 7. Firing 7 ms
    // early lengthens the next wait to 107 ms, so the average rate holds. The long first frames
    // don't fire either: after 61 ms, 39 are left, and twice that is 78, not below 61.
    const Case cases[] = {{58, false, 0.010}, {61, true, 0.107}};
    for (const Case& c : cases) {
        // Two repetitions keep the source active after its first call, so that the time remaining
        // shows the 7 ms still owed; a finished source would report 0.
        int32_t s = Create(kTimeSourceGameIndex, 0.1, TIMESOURCE_SECONDS, 0, 2, TIMESOURCE_EXPIRE_NEAREST);
        TimeSource_Start(s);
        m_fired.clear();
        Frames(1, c.first * kMs);
        Frames(2, 16 * kMs);
        EXPECT_EQ(FiredCount(0), c.fires ? 1 : 0) << c.first;
        EXPECT_NEAR(TimeSource_GetTimeRemaining(s), c.remainingAfter, 1e-12) << c.first;
        // The first case leaves a source with 10 ms to go, which would fire during the frames of
        // the second and spoil its count.
        TimeSource_Destroy(s);
    }
    // Expiry type 1 waits for the full period.
    int32_t late = Create(kTimeSourceGameIndex, 0.1, TIMESOURCE_SECONDS, 0, 2, TIMESOURCE_EXPIRE_AFTER);
    // The same 93 ms that fired early above stay silent here, since 7 ms are missing.
    TimeSource_Start(late);
    m_fired.clear();
    Frames(1, 61 * kMs);
    Frames(2, 16 * kMs);
    EXPECT_EQ(FiredCount(0), 0);
}

TEST_F(TimeSources, AFrameWithSeveralPeriodsFiresOnceAndKeepsTheSurplus) {
    int32_t s = Create(kTimeSourceGameIndex, 0.01, TIMESOURCE_SECONDS, 0, -1);
    TimeSource_Start(s);
    // 35 ms hold three periods of 10 ms and 5 ms more. The source fires once, not three times, and
    // only the 5 ms carry over, so 5 ms are left to the next call.
    Frames(1, 35 * kMs);
    EXPECT_EQ(FiredCount(0), 1);
    EXPECT_NEAR(TimeSource_GetTimeRemaining(s), 0.005, 1e-12);
    Frames(1, 5 * kMs);
    EXPECT_EQ(FiredCount(0), 2);
}

TEST_F(TimeSources, PausingTheGameRootPausesOnlyWhatWasActive) {
    int32_t active = Create(kTimeSourceGameIndex, 2, TIMESOURCE_FRAMES, 0, -1);
    // Never started, so neither the pause nor the resume of the root may change its state.
    int32_t idle = Create(kTimeSourceGameIndex, 2, TIMESOURCE_FRAMES, 1, -1);
    int32_t child = Create(active, 2, TIMESOURCE_FRAMES, 2, -1);
    TimeSource_Start(active);  // and its child
    TimeSource_Pause(kTimeSourceGameIndex);
    EXPECT_EQ(TimeSource_GetState(kTimeSourceGameIndex), TIMESOURCE_PAUSED);
    EXPECT_EQ(TimeSource_GetState(active), TIMESOURCE_PAUSED);
    EXPECT_EQ(TimeSource_GetState(child), TIMESOURCE_PAUSED);
    EXPECT_EQ(TimeSource_GetState(idle), TIMESOURCE_INITIAL);
    // Four frames would be two full periods for the running sources, had the pause not reached
    // them.
    Frames(4);
    EXPECT_EQ(m_fired.size(), 0u);

    // Started under the paused root, a source counts: the parent gates nothing.
    int32_t late = Create(kTimeSourceGameIndex, 2, TIMESOURCE_FRAMES, 3, -1);
    TimeSource_Start(late);
    Frames(2);
    EXPECT_EQ(FiredCount(3), 1);
    EXPECT_EQ(TimeSource_GetState(kTimeSourceGameIndex), TIMESOURCE_PAUSED);

    // Resuming goes down the tree like pausing and wakes the sources that were paused, not the one
    // still in its initial state.
    TimeSource_Resume(kTimeSourceGameIndex);
    EXPECT_EQ(TimeSource_GetState(kTimeSourceGameIndex), TIMESOURCE_ACTIVE);
    EXPECT_EQ(TimeSource_GetState(active), TIMESOURCE_ACTIVE);
    EXPECT_EQ(TimeSource_GetState(child), TIMESOURCE_ACTIVE);
    EXPECT_EQ(TimeSource_GetState(idle), TIMESOURCE_INITIAL);
    // The frames spent paused added nothing, so the active source and its child need two whole
    // frames from here and fire once each. The source started under the paused root has been
    // running all along, which is why each callback is counted separately.
    Frames(2);
    EXPECT_EQ(FiredCount(0), 1);
    EXPECT_EQ(FiredCount(2), 1);
    EXPECT_EQ(FiredCount(1), 0);
}

TEST_F(TimeSources, StopAndStartOfRunningAndFinishedSources) {
    int32_t s = Create(kTimeSourceGameIndex, 2, TIMESOURCE_FRAMES, 0, 2);
    TimeSource_Start(s);
    // One of the two frames has passed when the source is stopped, so the full period reported
    // afterwards shows that this frame was dropped.
    Frames(1);
    TimeSource_Stop(s);
    EXPECT_EQ(TimeSource_GetState(s), TIMESOURCE_STOPPED);
    EXPECT_EQ(TimeSource_GetTimeRemaining(s), 2) << "stopping drops the elapsed time";
    TimeSource_Start(s);
    // Four frames are two periods, which uses up both repetitions and finishes the source.
    Frames(4);
    EXPECT_EQ(FiredCount(0), 2);
    EXPECT_EQ(TimeSource_GetRepsRemaining(s), 0);

    // Stopping a running source gave back its full period; here the time remaining stays 0, which
    // is how a finished source differs from one stopped early.
    TimeSource_Stop(s);  // finished: nothing changes
    EXPECT_EQ(TimeSource_GetState(s), TIMESOURCE_STOPPED);
    EXPECT_EQ(TimeSource_GetTimeRemaining(s), 0);
    EXPECT_EQ(TimeSource_GetRepsCompleted(s), 2);

    // Starting a finished source restores its repetitions, so the next four frames bring two more
    // calls. Only a reset takes the completed count back to 0.
    TimeSource_Start(s);  // all repetitions again
    EXPECT_EQ(TimeSource_GetRepsRemaining(s), 2);
    Frames(4);
    EXPECT_EQ(FiredCount(0), 4);
    EXPECT_EQ(TimeSource_GetRepsCompleted(s), 4) << "start keeps the completed count";

    TimeSource_Reset(s);
    EXPECT_EQ(TimeSource_GetState(s), TIMESOURCE_INITIAL);
    EXPECT_EQ(TimeSource_GetRepsCompleted(s), 0);
    EXPECT_EQ(TimeSource_GetRepsRemaining(s), 2);
}

TEST_F(TimeSources, ACallbackThatDestroysItsOwnSourceRemovesItAfterTheCallback) {
    int32_t s = Create(kTimeSourceGameIndex, 1, TIMESOURCE_FRAMES, 0, -1);
    int32_t sibling = Create(kTimeSourceGameIndex, 1, TIMESOURCE_FRAMES, 1, -1);
    TimeSource_Start(s);
    TimeSource_Start(sibling);
    bool existsInside = true;
    size_t childrenInside = 0;
    // A source can't be deleted while its own callback runs, because the pass still uses it.
    // Destroying it takes its index out of the map at once and marks it; the children list of the
    // root still holds both sources until the callback returns.
    OnFire(0, [&] {
        TimeSource_Destroy(s);
        existsInside = TimeSource_Exists(s);
        childrenInside = TimeSource_GetChildren(kTimeSourceGameIndex)->size();
    });
    Frames(1);
    EXPECT_FALSE(existsInside) << "the index leaves the map at once";
    EXPECT_EQ(childrenInside, 2u) << "the source itself stays until its callback returns";
    EXPECT_EQ(TimeSource_GetChildren(kTimeSourceGameIndex)->size(), 1u);
    EXPECT_EQ(TimeSource_Count(), 1);
    EXPECT_EQ(FiredCount(1), 1) << "the sibling after it still fires";
    // The sibling fires in these two frames as well, three calls in all, while the destroyed
    // source stays at one.
    Frames(2);
    EXPECT_EQ(FiredCount(0), 1);
    EXPECT_EQ(FiredCount(1), 3);
}

TEST_F(TimeSources, ACallbackMayDestroyItsAncestorsTreeAndASiblingStillDue) {
    int32_t parent = Create(kTimeSourceGameIndex, 1, TIMESOURCE_FRAMES, 0, -1);
    int32_t child = Create(parent, 1, TIMESOURCE_FRAMES, 1, -1);
    int32_t later = Create(kTimeSourceGameIndex, 1, TIMESOURCE_FRAMES, 2, -1);
    // Starting the parent starts the child too, so all three sources are due in the next frame.
    TimeSource_Start(parent);
    TimeSource_Start(later);
    // The child's callback removes the source above it and one the pass hasn't reached yet. The
    // pass must neither return into a deleted parent nor call the deleted sibling.
    OnFire(1, [&] {
        TimeSource_DestroyTree(parent);  // marked: the child is inside its callback
        TimeSource_Destroy(later);       // not running: deleted at once, skipped by the pass
    });
    Frames(1);
    // The parent did fire, because a source runs before its children and the hook belongs to the
    // child.
    EXPECT_EQ(FiredCount(0), 1);
    EXPECT_EQ(FiredCount(1), 1);
    EXPECT_EQ(FiredCount(2), 0);
    EXPECT_FALSE(TimeSource_Exists(parent));
    EXPECT_FALSE(TimeSource_Exists(child));
    EXPECT_TRUE(TimeSource_GetChildren(kTimeSourceGameIndex)->empty());
    EXPECT_EQ(TimeSource_Count(), 0);
}

TEST_F(TimeSources, DestroyingAParentNeedsTheTreeFlag) {
    int32_t parent = Create(kTimeSourceGameIndex, 1, TIMESOURCE_SECONDS, 0);
    int32_t child = Create(parent, 1, TIMESOURCE_SECONDS, 0);
    int32_t grandchild = Create(child, 1, TIMESOURCE_SECONDS, 0);
    // A refusal is a console message and not a runtime error, so the script goes on and the whole
    // tree is still there for the next call.
    TimeSource_Destroy(parent);
    EXPECT_TRUE(m_console.Contains("Error: Cannot destroy the time source (index " + std::to_string(parent) +
                                   ") until its children have been destroyed\n"));
    EXPECT_TRUE(TimeSource_Exists(parent));
    TimeSource_DestroyTree(parent);
    for (int32_t i : {parent, child, grandchild}) EXPECT_FALSE(TimeSource_Exists(i)) << i;
    EXPECT_EQ(TimeSource_Count(), 0);
    m_console.Clear();
    // A second destroy of the same index is reported as an unknown source and does nothing else.
    TimeSource_Destroy(parent);
    EXPECT_EQ(m_console.Text(),
              "Error: Index " + std::to_string(parent) + " does not correspond to an existing time source\n");
}

TEST_F(TimeSources, BuiltInSourcesRefuseWhatOnlyScriptSourcesDo) {
    // The listed operations all take just an index, so plain function pointers can cover them.
    // Reconfiguring needs a config as well and is tested after the loop.
    struct Case {
        void (*operation)(int32_t);
        int32_t index;
        const char* message;
    };
    const Case cases[] = {
        {TimeSource_Destroy, kTimeSourceGameIndex, "Error: Cannot destroy a built-in time source\n"},
        {TimeSource_Start, kTimeSourceGlobalIndex, "Error: Cannot change the state of a stateless built-in time source\n"},
        {TimeSource_Pause, kTimeSourceGlobalIndex, "Error: Cannot change the state of a stateless built-in time source\n"},
        {TimeSource_Resume, kTimeSourceGlobalIndex, "Error: Cannot change the state of a stateless built-in time source\n"},
        {TimeSource_Stop, kTimeSourceGameIndex, "Error: Cannot stop a built-in time source\n"},
        {TimeSource_Reset, kTimeSourceGameIndex, "Error: Cannot reset a built-in time source\n"},
    };
    for (const Case& c : cases) {
        m_console.Clear();
        c.operation(c.index);
        EXPECT_EQ(m_console.Text(), c.message);
    }
    EXPECT_EQ(TimeSource_GetState(kTimeSourceGameIndex), TIMESOURCE_ACTIVE);
    m_console.Clear();
    // The callback is a valid one, so the refusal can only come from the source being built in.
    // The message is the same as for a reset.
    RValue callback = Callback(0);
    TimeSourceConfig config;
    config.callback = &callback;
    TimeSource_Reconfigure(kTimeSourceGlobalIndex, config);
    EXPECT_EQ(m_console.Text(), "Error: Cannot reset a built-in time source\n");

    // Queries of built-ins give -1; the game root has a state.
    EXPECT_EQ(TimeSource_GetPeriod(kTimeSourceGameIndex), -1);
    // A script gets this -1 as it is, while for the period and the parent of a built-in source it
    // gets undefined.
    EXPECT_EQ(TimeSource_GetUnits(kTimeSourceGameIndex), -1);
    EXPECT_EQ(TimeSource_GetParent(kTimeSourceGameIndex), -1);
    EXPECT_EQ(TimeSource_GetState(kTimeSourceGlobalIndex), -1);
    EXPECT_FALSE(TimeSource_Exists(kTimeSourceCallLaterIndex)) << "the call_later root has no index";
}

TEST_F(TimeSources, DestroyingTheTreeOfABuiltInKeepsItsIndex) {
    int32_t a = Create(kTimeSourceGameIndex, 1, TIMESOURCE_FRAMES, 0, -1);
    int32_t b = Create(a, 1, TIMESOURCE_FRAMES, 1, -1);
    // For a built-in source the tree form removes all descendants but leaves the source itself,
    // which must go on taking new children.
    TimeSource_DestroyTree(kTimeSourceGameIndex);
    EXPECT_FALSE(TimeSource_Exists(a));
    EXPECT_FALSE(TimeSource_Exists(b));
    EXPECT_TRUE(TimeSource_Exists(kTimeSourceGameIndex));
    EXPECT_TRUE(TimeSource_GetChildren(kTimeSourceGameIndex)->empty());
    EXPECT_GT(Create(kTimeSourceGameIndex, 1, TIMESOURCE_FRAMES, 0), b) << "still a parent";

    // From inside a callback: the running source is marked, its sibling goes at once.
    TimeSource_DestroyTree(kTimeSourceGameIndex);
    int32_t running = Create(kTimeSourceGameIndex, 1, TIMESOURCE_FRAMES, 2, -1);
    int32_t sibling = Create(kTimeSourceGameIndex, 1, TIMESOURCE_FRAMES, 3, -1);
    // The game source may be started although it is built in; only the global source has no state
    // to change.
    TimeSource_Start(kTimeSourceGameIndex);  // starts every descendant
    // The first source destroys the tree it runs in. It is only marked until its callback ends,
    // whereas the sibling is deleted before its turn and never fires, though both were due in this
    // frame.
    OnFire(2, [] { TimeSource_DestroyTree(kTimeSourceGameIndex); });
    Frames(2);
    EXPECT_EQ(FiredCount(2), 1);
    EXPECT_EQ(FiredCount(3), 0);
    EXPECT_FALSE(TimeSource_Exists(running));
    EXPECT_FALSE(TimeSource_Exists(sibling));
    EXPECT_TRUE(TimeSource_GetChildren(kTimeSourceGameIndex)->empty());
    // The count reaches zero only when the marked source has been deleted after its callback.
    EXPECT_EQ(TimeSource_Count(), 0);
}

TEST_F(TimeSources, PeriodsAreClippedAndTruncatedWithTheirWarnings) {
    const char* kFrameLow = "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n";
    const char* kFraction = "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n";
    const char* kSecondLow = "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double period;
        int32_t units;
        double stored;
        std::string warnings;
    };
    // Frame periods lose their fraction and aren't rounded: 2.7 becomes 2. A period of 0.5 is both
    // too low and not whole, so both warnings appear, the low one first; -3 is whole and gives
    // just one. NaN takes the minimum without a warning. The huge period ends at 2^63 - 1024
    // microseconds, the largest double that still fits a signed 64-bit count.
    const Case cases[] = {
        {1e-9, TIMESOURCE_SECONDS, 1e-6, kSecondLow},
        {0.25, TIMESOURCE_SECONDS, 0.25, ""},
        {nan, TIMESOURCE_SECONDS, 1e-6, ""},
        {1e300, TIMESOURCE_SECONDS, 9223372036854.774784, ""},
        {2.7, TIMESOURCE_FRAMES, 2, kFraction},
        {0.5, TIMESOURCE_FRAMES, 1, std::string(kFrameLow) + kFraction},
        {-3, TIMESOURCE_FRAMES, 1, kFrameLow},
        {nan, TIMESOURCE_FRAMES, 1, ""},
    };
    for (const Case& c : cases) {
        m_console.Clear();
        int32_t s = Create(kTimeSourceGameIndex, c.period, c.units, 0);
        EXPECT_EQ(m_console.Text(), c.warnings) << c.period;
        EXPECT_DOUBLE_EQ(TimeSource_GetPeriod(s), c.stored) << c.period;
    }
}

TEST_F(TimeSources, ValidationRefusesBeforeAnyChange) {
    RValue good = Callback(0);
    RValue notCallable = N(-3);
    RValue undefined = g_undefinedRV;
    RValue number = N(1);
    // Arguments have three cases: a null pointer means none were given and is accepted, a pointer
    // to an undefined value is refused, and so is a value that isn't an array.
    struct Case {
        int32_t units;
        const RValue* callback;
        const RValue* arguments;
        int64_t repetitions;
        int32_t expiry;
        const char* message;
    };
    // Each row but the last is wrong in several fields, and the message shows which check comes
    // first: unit, callback, arguments, repetitions, expiry. In the third row, for example, the
    // arguments are reported although the repetitions 0 and the expiry 5 are wrong too. The -1 in
    // the last row is valid and lets the expiry be reached.
    const Case cases[] = {
        {2, &notCallable, &undefined, 0, 5, "Illegal time source unit type: 2"},
        {0, &notCallable, &undefined, 0, 5, "Time source callback must be a method or function"},
        {0, &good, &undefined, 0, 5, "Time source callback arguments must be an array"},
        {0, &good, &number, 0, 5, "Time source callback arguments must be an array"},
        {0, &good, nullptr, 0, 5, "Illegal time source repetition value: 0"},
        {0, &good, nullptr, -2, 5, "Illegal time source repetition value: -2"},
        {0, &good, nullptr, -1, 5, "Illegal time source expiry type: 5"},
    };
    // A source in the middle of its period, with 1 of 2 frames gone, shows any trace a refused
    // reconfiguration might leave.
    int32_t kept = Create(kTimeSourceGameIndex, 2, TIMESOURCE_FRAMES, 0, 3, TIMESOURCE_EXPIRE_AFTER);
    TimeSource_Start(kept);
    Frames(1);
    for (const Case& c : cases) {
        TimeSourceConfig config;
        config.units = c.units;
        config.callback = c.callback;
        config.arguments = c.arguments;
        config.repetitions = c.repetitions;
        config.expiry = c.expiry;
        config.period = 5;
        EXPECT_EQ(ThrownMessage([&] { TimeSource_Create(kTimeSourceGameIndex, config); }), c.message);
        // Each bad config is tried on a new source and on the running one, since both ways must
        // make the same checks.
        EXPECT_EQ(ThrownMessage([&] { TimeSource_Reconfigure(kept, config); }), c.message);
    }
    EXPECT_EQ(TimeSource_Count(), 1) << "no refused source is left behind";
    // The parent's list is checked besides the count, so a half-made source can't stay attached to
    // the root.
    EXPECT_EQ(TimeSource_GetChildren(kTimeSourceGameIndex)->size(), 1u);
    EXPECT_EQ(TimeSource_GetState(kept), TIMESOURCE_ACTIVE) << "a refused reconfiguration changes nothing";
    EXPECT_EQ(TimeSource_GetPeriod(kept), 2);
    EXPECT_EQ(TimeSource_GetTimeRemaining(kept), 1);
    EXPECT_EQ(TimeSource_GetRepsRemaining(kept), 3);
}

TEST_F(TimeSources, ReconfigurationResetsTheSourceAndItsDescendants) {
    int32_t s = Create(kTimeSourceGameIndex, 2, TIMESOURCE_FRAMES, 0, -1);
    int32_t child = Create(s, 2, TIMESOURCE_FRAMES, 1, -1);
    TimeSource_Start(s);
    // Three frames give both sources one completed call and one frame of the next period, so the
    // reset has something to clear in each.
    Frames(3);
    RValue callback = Callback(2);
    TimeSourceConfig config;
    config.units = TIMESOURCE_SECONDS;
    config.callback = &callback;
    config.repetitions = 4;
    config.period = 0.5;
    // The child is reset along with its parent although the config names only the parent. Both
    // must be started again before they count.
    TimeSource_Reconfigure(s, config);
    EXPECT_EQ(TimeSource_GetState(s), TIMESOURCE_INITIAL);
    EXPECT_EQ(TimeSource_GetState(child), TIMESOURCE_INITIAL);
    EXPECT_EQ(TimeSource_GetUnits(s), TIMESOURCE_SECONDS);
    EXPECT_EQ(TimeSource_GetRepsCompleted(s), 0);
    EXPECT_EQ(TimeSource_GetRepsRemaining(s), 4);
    EXPECT_EQ(TimeSource_GetTimeRemaining(s), 0.5);
    TimeSource_Start(s);
    // One frame of 500 ms is one whole period in the new unit. The restarted child also counts
    // this frame, so only the new callback is checked.
    Frames(1, 500 * kMs);
    EXPECT_EQ(FiredCount(2), 1) << "the new callback runs";
}

TEST_F(TimeSources, CallbacksGetAPrivateCopyOfTheirArguments) {
    RValue args = g_undefinedRV;
    args.kind = RVK_ARRAY;
    args.array = Array_Create();
    Array_SetLength(args.array, 2);
    args.array->elements[0] = N(7);
    // The second element is a string, so the copy is also tried with a value that owns storage,
    // not just with a number.
    RValue_CreateString(&args.array->elements[1], "x");
    RValue callback = Callback(0);
    TimeSourceConfig config;
    config.units = TIMESOURCE_FRAMES;
    config.callback = &callback;
    config.arguments = &args;
    config.repetitions = -1;
    // An unchanged reference count shows that the source took copies of the elements and doesn't
    // share the array.
    const int32_t refsBefore = SharedArray_RefCount(args.array);
    int32_t s = TimeSource_Create(kTimeSourceGameIndex, config);
    EXPECT_EQ(SharedArray_RefCount(args.array), refsBefore) << "the copy takes no reference to the script's array";
    // The script's array changes after the creation, yet the callback must still get 7. The old
    // element is freed before it is overwritten, as a plain assignment wouldn't release it.
    RValue_Free(&args.array->elements[0]);
    args.array->elements[0] = N(8);
    TimeSource_Start(s);
    Frames(1);
    ASSERT_EQ(m_fired.size(), 1u);
    EXPECT_EQ(m_fired[0].args, "7,\"x\"");

    // An empty array: no arguments.
    Array_SetLength(args.array, 0);
    // The config still points to the same array, now empty, and is read again here. Reconfiguring
    // also puts the source back to its initial state, so it has to be started again.
    TimeSource_Reconfigure(s, config);
    TimeSource_Start(s);
    Frames(1);
    ASSERT_EQ(m_fired.size(), 2u);
    EXPECT_EQ(m_fired[1].args, "");
    RValue_Free(&args);
}

TEST_F(TimeSources, AMethodCallbackStaysReachableThroughItsHolder) {
    RValue method = CallbackMethod(0);
    // The weak reference tells whether the method has been collected without keeping it alive: its
    // target becomes null once the method is gone. It is made known to the method, and it is put
    // into the object container so that it survives the collections itself.
    auto* watch = new WeakRef;
    watch->SetTarget(method.obj);
    ScriptObject_AddWeakRef(method.obj, watch);
    ObjectContainer_Add(watch);
    TimeSourceConfig config;
    config.units = TIMESOURCE_FRAMES;
    config.callback = &method;
    config.repetitions = -1;
    // From here on only the sources keep the method alive; the local variable is nothing the
    // collector knows of.
    int32_t a = TimeSource_Create(kTimeSourceGameIndex, config);
    int32_t b = TimeSource_Create(kTimeSourceGameIndex, config);  // its own holder of the same method
    TimeSource_Start(a);
    TimeSource_Start(b);
    // The highest generation is collected each time, so that a method which has outlived an
    // earlier collection is still looked at.
    GC_Collect(kGCGenerations - 1);
    ASSERT_NE(watch->m_pTarget, nullptr) << "held by the sources";
    Frames(1);
    // Both sources run the same method, one call each.
    EXPECT_EQ(FiredCount(0), 2);
    // Each source has its own holder, so destroying one must not release the method for the other.
    TimeSource_Destroy(a);
    GC_Collect(kGCGenerations - 1);
    ASSERT_NE(watch->m_pTarget, nullptr) << "the other holder keeps it";
    TimeSource_Destroy(b);
    GC_Collect(kGCGenerations - 1);
    EXPECT_EQ(watch->m_pTarget, nullptr) << "no holder is left";
}

TEST_F(TimeSources, CallLaterRunsOnRealTimeOnceAndIsGone) {
    RValue callback = Callback(0);
    TimeSource_Pause(kTimeSourceGameIndex);  // real time, not the game clock
    // A call_later source counts from its creation and needs no start.
    int32_t once = TimeSource_CreateCallLater(TIMESOURCE_SECONDS, &callback, false, 1);
    EXPECT_FALSE(TimeSource_Exists(once)) << "call_later sources are not in the index map";
    EXPECT_EQ(TimeSource_Count(), 1);
    // Nine frames make 900 ms, just short of the one second asked for.
    Frames(9, 100 * kMs);
    EXPECT_EQ(FiredCount(0), 0);
    // Real time reaches the sources in the next time-source phase.
    TimeSource_FeedRealTime(100 * kMs);
    EXPECT_EQ(FiredCount(0), 0);
    // The phase gets 0 ms of game time, so the call can only come from the real time fed before
    // it. The source then removes itself, which brings the count to zero.
    TimeSource_UpdatePhase(0);
    EXPECT_EQ(FiredCount(0), 1);
    EXPECT_EQ(TimeSource_Count(), 0);
    Frames(20, 100 * kMs);
    EXPECT_EQ(FiredCount(0), 1);
    m_console.Clear();
    // Cancelling after the call has been made finds no source and only prints an error.
    TimeSource_CancelCallLater(once);
    EXPECT_EQ(m_console.Text(),
              "Error: Index " + std::to_string(once) + " does not correspond to an existing time source\n");
    m_console.Clear();
    // The root of the call_laters is recognised as built in and is refused with a message of its
    // own, not as an unknown index.
    TimeSource_CancelCallLater(kTimeSourceCallLaterIndex);
    EXPECT_EQ(m_console.Text(), "Error: Cannot destroy a built-in time source\n");

    // Cancelled before it is due: never called.
    RValue other = Callback(1);
    TimeSource_CancelCallLater(TimeSource_CreateCallLater(TIMESOURCE_FRAMES, &other, false, 1));
    Frames(3);
    EXPECT_EQ(FiredCount(1), 0);
    TimeSource_Resume(kTimeSourceGameIndex);
}

TEST_F(TimeSources, ALoopingCallLaterCancelledInItsCallbackEndsAfterIt) {
    RValue callback = Callback(0);
    int32_t loop = TimeSource_CreateCallLater(TIMESOURCE_FRAMES, &callback, true, 2);
    OnFire(0, [&] {
        // With a delay of 2 frames the second call comes in frame 4, and the cancelling ends the
        // loop there; the 8 frames would otherwise bring four calls.
        if (FiredCount(0) == 2) TimeSource_CancelCallLater(loop);
    });
    Frames(8);
    EXPECT_EQ(FiredCount(0), 2);
    EXPECT_EQ(TimeSource_Count(), 0);

    // A one-shot cancelling itself: accepted, nothing more happens.
    int32_t once = TimeSource_CreateCallLater(TIMESOURCE_FRAMES, &callback, false, 1);
    m_console.Clear();
    // The source is still known while its callback runs, so cancelling it there prints no error,
    // unlike the same call made after it has gone.
    OnFire(0, [&] { TimeSource_CancelCallLater(once); });
    Frames(3);
    // The two calls of the loop are still in the list, so three means one from the one-shot.
    EXPECT_EQ(FiredCount(0), 3);
    EXPECT_EQ(m_console.Text(), "");
    EXPECT_EQ(TimeSource_Count(), 0);
}

TEST_F(TimeSources, RealTimeCallbacksRunBeforeCallLatersBeforeTheGameTree) {
    // The sources are made in the order game, real time, call_later, which differs from the order
    // expected below. The result therefore comes from the order of the three roots and not from
    // that of creation.
    int32_t game = Create(kTimeSourceGameIndex, 1, TIMESOURCE_FRAMES, 0);
    int32_t real = Create(kTimeSourceGlobalIndex, 1, TIMESOURCE_FRAMES, 2);
    RValue callback = Callback(1);
    TimeSource_CreateCallLater(TIMESOURCE_FRAMES, &callback, false, 1);
    TimeSource_Start(game);
    TimeSource_Start(real);
    Frames(1);
    ASSERT_EQ(m_fired.size(), 3u);
    EXPECT_EQ(m_fired[0].callback, 2);
    EXPECT_EQ(m_fired[1].callback, 1);
    EXPECT_EQ(m_fired[2].callback, 0);
}

TEST_F(TimeSources, TeardownRemovesWhatScriptsMadeAndKeepsCounting) {
    RValue method = CallbackMethod(0);
    int32_t s = Create(kTimeSourceGameIndex, 1, TIMESOURCE_FRAMES, 0, -1);
    // The sources cover each place where one can hang: below the game source, below another
    // source, below the global source and among the call_laters. They take the indices s to s + 3.
    Create(s, 1, TIMESOURCE_FRAMES, 0, -1);
    Create(kTimeSourceGlobalIndex, 1, TIMESOURCE_FRAMES, 0, -1);
    TimeSource_CreateCallLater(TIMESOURCE_SECONDS, &method, true, 1);
    TimeSource_Pause(kTimeSourceGameIndex);
    // This time is fed but never passed on by an update phase, so it is still pending at the
    // teardown. If it stayed, the sources of the next game would begin with 5 ms they never
    // waited.
    TimeSource_FeedRealTime(5 * kMs);
    TimeSource_DestroyScriptSources();
    EXPECT_EQ(TimeSource_Count(), 0);
    EXPECT_FALSE(TimeSource_Exists(s));
    // The game source was paused above; teardown has to make it active again, or the next game
    // would start with a paused root.
    EXPECT_EQ(TimeSource_GetState(kTimeSourceGameIndex), TIMESOURCE_ACTIVE);
    EXPECT_EQ(TimeSource_GlobalRoot()->m_Pending, 0);
    EXPECT_TRUE(TimeSource_Exists(kTimeSourceGlobalIndex));
    // The four indices used here aren't given out again, so a reference kept from before the
    // teardown can't name a new source.
    EXPECT_GT(Create(kTimeSourceGameIndex, 1, TIMESOURCE_FRAMES, 0), s + 3);
}

// The clock is a plain function without data, so the time it returns has to live outside the test.
int64_t s_fakeNow = 0;
int64_t TimeSourceFakeClock() { return s_fakeNow; }

TEST_F(TimeSources, TheFrameFeedsRealTimeAndTheGameFrameDelta) {
    s_fakeNow = 7000000;
    Run_SetClock(TimeSourceFakeClock);
    // Run_Start comes after the clock is set, so that the first frame measures 250 ms from 7000000
    // and not from some other time.
    Run_Start();
    RValue callback = Callback(0);
    TimeSource_CreateCallLater(TIMESOURCE_SECONDS, &callback, false, 1);  // real time
    int32_t game = Create(kTimeSourceGameIndex, 0.5, TIMESOURCE_SECONDS, 1, -1);
    TimeSource_Start(game);
    auto frame = [] {
        s_fakeNow += 250 * kMs;
        Run_FrameLoop();
    };
    frame();
    EXPECT_EQ(m_fired.size(), 0u);
    // The game source needs 500 ms and has them after the second frame; the call_later has waited
    // only half of its second.
    frame();
    EXPECT_EQ(FiredCount(1), 1) << "the game root got two frame deltas of 250 ms";
    // Two more frames complete one second of real time. The call_later fires, while the game
    // source, paused with its root, gains nothing.
    TimeSource_Pause(kTimeSourceGameIndex);
    frame();
    frame();
    EXPECT_EQ(FiredCount(0), 1) << "one second of real time, whatever the game root's state";
    EXPECT_EQ(FiredCount(1), 1);
    g_DebuggerPaused = true;  // no game frame: real time still accumulates
    // The root is resumed while the debugger holds the game, so this frame brings the game source
    // no time and its count stays at 1.
    TimeSource_Resume(kTimeSourceGameIndex);
    frame();
    EXPECT_EQ(FiredCount(1), 1);
    g_DebuggerPaused = false;
    // The last game frame was 500 ms ago, and all of it arrives in one delta: enough for a whole
    // period, where 250 ms alone would not fire.
    frame();
    EXPECT_EQ(FiredCount(1), 2) << "the delta since the last game frame: 500 ms";
    // The clock and the loop flag belong to the whole process, so they are put back for the tests
    // that follow.
    Run_SetClock(nullptr);
    g_MainLoopActive = false;
}

TEST_F(TimeSources, TempoConversions) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Time_SecondsToBpm(0.5), 120);
    EXPECT_EQ(Time_BpmToSeconds(120), 0.5);
    // NaN is treated like zero and negative values and gives infinity, so the result is never NaN.
    for (double x : {0.0, -1.0, std::nan("")}) {
        EXPECT_EQ(Time_SecondsToBpm(x), inf) << x;
        EXPECT_EQ(Time_BpmToSeconds(x), inf) << x;
    }
}

}  // namespace
