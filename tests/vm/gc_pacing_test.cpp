// How much collector work a game pays for: automatic cycles start after a
// share of new objects, not at every frame, and a frame step does what the
// allocation since the last one owes (and a small floor), so the same
// program run at two frame rates starts about as many cycles and does about
// as much work; a game that makes nothing still finishes its cycle.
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

TEST_F(Pacing, TheSameProgramAtTwoFrameRatesDoesAboutTheSameWork) {
    LoadGame();
    HoldParents(2000);
    constexpr int32_t kGarbage = 8 * kGCCycleStartObjects;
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
    // One cycle per start share of new objects, whatever the frame count:
    // a cycle at every frame step would make the fast run start hundreds.
    EXPECT_GE(fast.cycles, 4);
    EXPECT_LE(fast.cycles, 9);
    EXPECT_LE(std::abs(fast.cycles - slow.cycles), 2) << fast.cycles << " / " << slow.cycles;
    EXPECT_LT(fast.units, slow.units * 2) << fast.units << " / " << slow.units;
    EXPECT_LT(slow.units, fast.units * 2) << fast.units << " / " << slow.units;
    // The heap stays within a few cycles' allocation of what is kept.
    EXPECT_LT(fast.mostObjects, 4 * kGCCycleStartObjects);
    EXPECT_LT(slow.mostObjects, 4 * kGCCycleStartObjects);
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

    // Enough new objects make the next frame step start one.
    const int64_t due = std::max<int64_t>(kGCCycleStartObjects, GC_ObjectCount());
    for (int64_t i = 0; i < due; ++i) NewStruct();
    GC_Collect(-1);
    EXPECT_TRUE(g_GC.state == GC_STATE_MARKING || g_GC.stepCompleted);
}

TEST_F(Pacing, AGameThatMakesLittleStillStartsACycleOnceTheIntervalHasPassed) {
    LoadGame();
    FinishCycle();
    WeakRef* watch = Watch(NewStruct());  // dropped at once, one object made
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
    FinishCycle();  // the next automatic cycle now waits for new objects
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
