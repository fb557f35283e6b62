// Every timed step is bounded by time as well as by units: even the work a
// step owes whatever its budget says stops at the step's time limit, the
// rest stays owed and the allocation pays it in more frequent steps. The
// clock here is the test's own, moved a fixed amount at every reading, so
// the steps are counted in readings and units, never measured.
#include <algorithm>
#include <vector>

#include "gc_fixture.h"

namespace {

int64_t s_stepTimeNow = 0;
int64_t s_stepTimeTick = 0;  // microseconds each reading moves the clock on

int64_t TickingClock() { return s_stepTimeNow += s_stepTimeTick; }

void RecordStepTimeStop(const GCStopRecord& stop, void* user) {
    static_cast<std::vector<GCStopRecord>*>(user)->push_back(stop);
}

constexpr int64_t kLimit = 1000;
constexpr int64_t kTick = 100;
// Units a step can count before a reading past its limit: one batch per
// reading that passes the limit (the step's start is one reading), and one
// batch more for a piece begun in the last.
constexpr int64_t kUnitsWithinLimit = (kLimit / kTick + 2) * kGCStepLimitCheck;

class GCStepTime : public GCTest {
protected:
    void SetUp() override {
        GCTest::SetUp();
        s_stepTimeNow = 0;
        s_stepTimeTick = 0;
        GC_SetStepClock(TickingClock);
        GC_SetStopObserver(RecordStepTimeStop, &m_stops);
    }
    void TearDown() override {
        GC_SetStopObserver(nullptr, nullptr);
        GCTest::TearDown();
    }

    // A young cycle begun over a graph that takes many steps to trace, with
    // as much handed-over work as the frame steps may leave (the hard
    // limit; beyond it a frame step does the excess): the next
    // allocation-paced step owes its own units and as many of the
    // handed-over work, whatever its budget says.
    void OweAnAllocationStep() {
        LoadGame();
        HoldParents(20000);
        g_GC.timeBudget = kSpentBudget;
        g_GC.forcedStepTime = kSpentBudget;
        g_GC.minimumWork = (1.0 * kGCCarriedWorkHardLimit + static_cast<double>(GC_AllocationCredit())) / 0.98;
        g_GC.previousObjectCount = GC_ObjectCount();
        GC_Collect(-1);
        g_GC.minimumWork = 0.0;
        ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
        ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
        ASSERT_GT(GC_CarriedWork(), kGCCarriedWorkHardLimit - kGCMaxStepWork);
        m_stops.clear();
    }
    // Makes n objects, kept; returns the allocation-paced stops they brought.
    std::vector<GCStopRecord> Make(int32_t n) {
        m_stops.clear();
        SharedArray* keep = NewArray(n);
        SetArray(Global(), "kept", keep);
        for (int32_t i = 0; i < n; ++i) SetElement(keep, i, NewStruct());
        std::vector<GCStopRecord> steps;
        for (const GCStopRecord& stop : m_stops)
            if (stop.cause == GC_STOP_ALLOCATION) steps.push_back(stop);
        return steps;
    }

    std::vector<GCStopRecord> m_stops;
};

TEST_F(GCStepTime, WithAStoppedClockAnAllocationStepDoesAllItOwes) {
    OweAnAllocationStep();
    g_GC.stepTimeLimit = kLimit;
    const std::vector<GCStopRecord> steps = Make(kGCAllocationStepInterval);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_GT(steps[0].requiredWork, kUnitsWithinLimit) << "the workload must owe more than the limit lets a step do";
    EXPECT_GE(steps[0].work, steps[0].requiredWork);
}

TEST_F(GCStepTime, AnAllocationStepStopsAtItsTimeLimitAndTheNextComesSooner) {
    OweAnAllocationStep();
    g_GC.stepTimeLimit = kLimit;
    s_stepTimeTick = kTick;
    std::vector<GCStopRecord> steps = Make(kGCAllocationStepInterval);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_GT(steps[0].requiredWork, kUnitsWithinLimit);
    EXPECT_LE(steps[0].work, kUnitsWithinLimit) << "the step must stop at its limit";
    EXPECT_GT(steps[0].work, kUnitsWithinLimit - 2 * kGCStepLimitCheck) << "... and not before it";

    // What it left is owed by a step after a quarter of the usual objects,
    // which (owing for fewer objects) pays it within the limit...
    steps = Make(kGCAllocationStepInterval / 4);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_GE(steps[0].work, steps[0].requiredWork);
    // ... and the steps come at the usual interval again.
    EXPECT_TRUE(Make(kGCAllocationStepInterval / 2).empty());
}

// A level's worth of objects made at once and kept, then frames that make
// garbage: the frame steps are forced and the allocation owes the most it
// can, in every phase of the cycles that follow. With the clock moving, no
// timed step may pass its limit by more than a batch, and the cycles still
// end: what the limit leaves is paid by later steps.
TEST_F(GCStepTime, NoTimedStepOfABurstPassesItsLimitAndTheCyclesStillEnd) {
    LoadGame();
    constexpr int32_t kBurst = 200 * 1000;
    g_GC.stepTimeLimit = kLimit;
    s_stepTimeTick = kTick;
    SharedArray* level = NewArray(kBurst);
    SetArray(Global(), "level", level);
    for (int32_t i = 0; i < kBurst; ++i) SetElement(level, i, NewStruct());
    int32_t cycles = 0;
    for (int32_t frame = 0; frame < 3000 && cycles < 3; ++frame) {
        for (int32_t i = 0; i < 1000; ++i) NewStruct();
        GC_Collect(-1);
        if (g_GC.stepCompleted) ++cycles;
    }
    EXPECT_EQ(cycles, 3) << "the cycles must end";

    int32_t cut = 0;
    bool phases[5] = {};
    for (const GCStopRecord& stop : m_stops) {
        ASSERT_NE(stop.cause, GC_STOP_FULL);
        EXPECT_LE(stop.work, kUnitsWithinLimit) << GC_StopCauseName(stop.cause) << " step from phase " << stop.phaseBefore;
        if (stop.work < stop.requiredWork) {
            ++cut;
            if (stop.phaseBefore >= 0) phases[stop.phaseBefore] = true;
        }
    }
    EXPECT_GT(cut, 0) << "the workload must owe steps more than the limit lets them do";
    EXPECT_TRUE(phases[GC_PHASE_MARK]);
    EXPECT_TRUE(phases[GC_PHASE_SWEEP]);
}

// While the trace is on, a stop comes with what the thread met during it,
// and the longest stretch between two clock readings of its batches.
TEST_F(GCStepTime, ATracedStopCarriesItsProbe) {
    OweAnAllocationStep();
    g_GC.stepTimeLimit = kLimit;
    s_stepTimeTick = kTick;
    GC_SetStopTrace(60 * 1000 * 1000);
    std::vector<GCStopRecord> steps = Make(kGCAllocationStepInterval);
    GC_SetStopTrace(-1);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].longestGapMicros, kTick);
    EXPECT_GE(steps[0].minorFaults, 0);
    EXPECT_GE(steps[0].involuntarySwitches, 0);
    char line[512];
    GC_FormatStop(steps[0], line, sizeof line);
    EXPECT_NE(std::string(line).find(", longest gap 100 us"), std::string::npos) << line;

    steps = Make(kGCAllocationStepInterval);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].minorFaults, -1) << "only a traced stop is probed";
    GC_FormatStop(steps[0], line, sizeof line);
    EXPECT_EQ(std::string(line).find("page faults"), std::string::npos) << line;
}

}  // namespace
