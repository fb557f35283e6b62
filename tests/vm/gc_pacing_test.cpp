// How much collector work a game pays for: an automatic cycle starts as soon
// as the last one has ended while the game makes objects, and a frame step
// does what the allocation since the last one owes (and a small floor), so
// the same program run at two frame rates keeps the same bounded heap for
// about the same work a new object; a game that makes nothing still finishes
// its cycle and starts no other.
#include <algorithm>
#include <vector>

#include "gc_fixture.h"

namespace {

int32_t s_pacingDisposeCalls = 0;

void CountPacingDispose(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { ++s_pacingDisposeCalls; }

class Pacing : public GCTest {
protected:
    void SetUp() override {
        GCTest::SetUp();
        g_GC.cycleStartObjects = kGCCycleStartObjects;
        g_GC.cycleStartInterval = kNever;  // the tests' pace is the objects they make, not the clock
        GC_SetStopObserver(CountUnits, &m_units);
    }
    void TearDown() override {
        GC_SetStopObserver(nullptr, nullptr);
        g_GC.cycleStartInterval = kGCCycleStartInterval;
        g_GC.frameStepFloorPerMs = kGCFrameStepFloorPerMs;
        GCTest::TearDown();
    }

    static void CountUnits(const GCStopRecord& stop, void* user) {
        if (stop.cause != GC_STOP_FULL) *static_cast<int64_t*>(user) += stop.work + stop.untimedWork;
    }

    static int64_t StandingClock() { return 1000; }

    static constexpr int64_t kNever = INT64_MAX / 2;
    int64_t m_units = 0;
};

struct PacedRun {
    int32_t cycles = 0;
    int64_t units = 0;
    int32_t mostObjects = 0;
};

// A game that keeps a few thousand structs and makes `garbage` more that it
// drops at once, with a frame step after every `perFrame` of them.
PacedRun MakePacedGarbage(int32_t garbage, int32_t perFrame, const int64_t& units) {
    PacedRun run;
    const int32_t cyclesBefore = g_GC.collectionCounter;
    const int64_t unitsBefore = units;
    for (int32_t made = 0; made < garbage;) {
        for (int32_t i = 0; i < perFrame && made < garbage; ++i, ++made) GCTest::NewStruct();
        run.mostObjects = std::max(run.mostObjects, GC_ObjectCount());
        GC_Collect(-1);
    }
    run.cycles = g_GC.collectionCounter - cyclesBefore;
    run.units = units - unitsBefore;
    return run;
}

TEST_F(Pacing, TheSameProgramAtTwoFrameRatesKeepsItsHeapBounded) {
    LoadGame();
    HoldParents(2000);
    constexpr int32_t kGarbage = 512 * 1024;
    // Counted work alone: no step stops at its clock (a clock that stands
    // still, so an allocation-paced step's own time limit never cuts its
    // handed-over work short on a loaded machine), and the floor that
    // follows the time between frame steps is left out.
    g_GC.timeBudget = kNever;
    g_GC.frameStepFloorPerMs = 0;
    GC_SetStepClock(StandingClock);
    // Many short frames, then few long ones, over the same allocation.
    const PacedRun fast = MakePacedGarbage(kGarbage, 64, m_units);
    const PacedRun slow = MakePacedGarbage(kGarbage, 4096, m_units);
    // A cycle follows the last one at once while objects are made: the
    // fast run's cycles each take a few frames, the slow run's one or two.
    EXPECT_GT(fast.cycles, slow.cycles);
    EXPECT_GE(slow.cycles, 8);
    // The work a new object costs stays within a small factor at both
    // rates (the fast run's cycles mark what the game keeps more often).
    EXPECT_LT(fast.units, 4 * slow.units) << fast.units << " / " << slow.units;
    EXPECT_LT(slow.units, 2 * fast.units) << fast.units << " / " << slow.units;
    EXPECT_LT(fast.units, 16 * int64_t{kGarbage}) << fast.units;
    // The heap stays within a dozen frames' allocation of what is kept
    // (4,000 structs), or the collector thread's bound when that is more
    // (64 K new objects in a cycle), whatever the frame rate.
    EXPECT_LT(fast.mostObjects, 4000 + 64 * 1024) << fast.mostObjects;
    EXPECT_LT(slow.mostObjects, 4000 + 16 * 4096) << slow.mostObjects;
}

TEST_F(Pacing, AGameThatMakesNothingFinishesItsCycleAndStartsNoOther) {
    LoadGame();
    HoldParents(20000);
    GC_Collect(-1);  // the first frame step of a game starts a cycle
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
    int32_t frames = 0;
    while (g_GC.state == GC_STATE_MARKING && frames < 100000) {
        GC_Collect(-1);
        ++frames;
    }
    EXPECT_EQ(g_GC.state, GC_STATE_IDLE) << "the floor finishes the cycle";
    EXPECT_GT(frames, 1) << "the cycle's work was spread over frames";
    const int32_t cycles = g_GC.collectionCounter;
    EXPECT_EQ(Steps(200), 0);
    EXPECT_EQ(g_GC.collectionCounter, cycles);
    EXPECT_EQ(g_GC.state, GC_STATE_IDLE);

    // A new object makes the next frame step start one.
    NewStruct();
    GC_Collect(-1);
    EXPECT_TRUE(g_GC.state == GC_STATE_MARKING || g_GC.stepCompleted);
}

// A heap that a cycle left with 64 K live objects or more (the game keeps
// 80,000 structs) waits for twice as many new ones before its next cycle
// starts: its cycles cost what it holds. (A smaller heap's next cycle starts
// with the next new object, as above.)
TEST_F(Pacing, ALargeHeapsNextCycleWaitsForTwiceWhatTheLastOneLeftAlive) {
    LoadGame();
    HoldParents(40000);
    FinishCycle();
    const int32_t kept = GC_ObjectCount();
    ASSERT_GT(kept, 80000);
    for (int32_t i = 0; i < kept; ++i) NewStruct();
    EXPECT_EQ(Steps(10), 0);
    EXPECT_EQ(g_GC.state, GC_STATE_IDLE);
    for (int32_t i = 0; i <= kept; ++i) NewStruct();
    GC_Collect(-1);
    EXPECT_TRUE(g_GC.state == GC_STATE_MARKING || g_GC.stepCompleted);
}

TEST_F(Pacing, AGameThatMakesNothingStillStartsACycleOnceTheIntervalHasPassed) {
    LoadGame();
    ScriptObject* dropped = NewStruct();
    Set(Global(), "kept", dropped);
    WeakRef* watch = Watch(dropped);
    FinishCycle();
    ASSERT_TRUE(Alive(watch));
    Clear(Global(), "kept");  // dropped, and nothing made since the cycle ended
    ASSERT_EQ(Steps(10), 0);
    ASSERT_TRUE(Alive(watch));
    g_GC.cycleStartInterval = 1;  // a microsecond: due at the next frame step
    for (int32_t frame = 0; frame < 1000 && Alive(watch); ++frame) GC_Collect(-1);
    EXPECT_FALSE(Alive(watch));
}

TEST_F(Pacing, ADisposeMethodsObjectIsFreedByTheNextFramesCycle) {
    LoadGame();
    ScriptObject* method = NativeMethod(CountPacingDispose);
    ScriptObject* doomed = NewStruct();
    RValue v = StructValue(method);
    ScriptObject_AddMemberValue(doomed, "@@Dispose@@", &v, 0);
    WeakRef* watch = Watch(doomed);
    s_pacingDisposeCalls = 0;
    FinishCycle();
    ASSERT_EQ(s_pacingDisposeCalls, 1);
    ASSERT_TRUE(Alive(watch));
    // Nothing is made, yet the cycle that frees it starts at once.
    for (int32_t frame = 0; frame < 100 && Alive(watch); ++frame) GC_Collect(-1);
    EXPECT_FALSE(Alive(watch));
    EXPECT_EQ(s_pacingDisposeCalls, 1);
}

TEST_F(Pacing, ARequestedOrExplicitCollectionIsNeverHeldBack) {
    LoadGame();
    FinishCycle();  // the next automatic cycle now waits for a new object
    ASSERT_EQ(Steps(10), 0);
    WeakRef* watch = Watch(NewStruct());
    g_GC.collectionRequested = true;
    GC_Collect(-1);
    EXPECT_TRUE(g_GC.stepCompleted);
    EXPECT_FALSE(Alive(watch));
    watch = Watch(NewStruct());
    GC_Collect(0);
    EXPECT_FALSE(Alive(watch));
}

}  // namespace
