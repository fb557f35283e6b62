// The game thread's collector stops: each one reported with what forced it,
// the phases it went through and the units of work it did; the trace prints
// the long ones; and with the clock out of the way (every budget spent), no
// stop but a full collection does more than a step's cap of work, however
// far the collection has fallen behind.
#include <algorithm>
#include <string>
#include <vector>

#include "gc_fixture.h"
#include "value/object_set.h"

namespace {

// Units between two clock readings of a step: a step that must do its
// required work may pass it by one such batch.
constexpr int64_t kCheckInterval = 32;

void Record(const GCStopRecord& stop, void* user) { static_cast<std::vector<GCStopRecord>*>(user)->push_back(stop); }

class GCStops : public GCTest {
protected:
    void SetUp() override {
        GCTest::SetUp();
        GC_SetStopObserver(Record, &m_stops);
    }
    void TearDown() override {
        GC_SetStopObserver(nullptr, nullptr);
        GC_SetStopTrace(-1);
        GCTest::TearDown();
    }
    std::vector<GCStopRecord> m_stops;
};

void MakeGarbage(int32_t n) {
    for (int32_t i = 0; i < n; ++i) GCTest::NewStruct();
}

// Makes the next frame step's minimum work `units` beyond what allocation paid.
void OweFrameWork(double units) {
    g_GC.minimumWork = (units + static_cast<double>(GC_AllocationCredit())) / 0.98;
    g_GC.previousObjectCount = GC_ObjectCount();
}

TEST_F(GCStops, EachStopComesWithItsCausePhasesAndWork) {
    LoadGame();
    HoldParents(2000);
    MakeGarbage(3000);
    g_GC.timeBudget = kSpentBudget;
    g_GC.forcedStepTime = kSpentBudget;

    GC_Collect(-1);
    ASSERT_EQ(m_stops.size(), 1u);
    EXPECT_EQ(m_stops[0].cause, GC_STOP_FRAME);
    EXPECT_EQ(m_stops[0].phaseBefore, -1) << "the step started the cycle";
    EXPECT_EQ(m_stops[0].phaseAfter, GC_PHASE_MARK);
    EXPECT_EQ(m_stops[0].objects, GC_ObjectCount());
    EXPECT_GE(m_stops[0].cpuMicros, 0);

    m_stops.clear();
    const int64_t allocationSteps = g_GC.allocationSteps;
    MakeGarbage(2 * kGCAllocationStepInterval);
    ASSERT_EQ(static_cast<int64_t>(m_stops.size()), g_GC.allocationSteps - allocationSteps);
    ASSERT_FALSE(m_stops.empty());
    for (const GCStopRecord& stop : m_stops) {
        EXPECT_EQ(stop.cause, GC_STOP_ALLOCATION);
        EXPECT_EQ(stop.phaseBefore, GC_PHASE_MARK);
        EXPECT_GE(stop.requiredWork, kGCAllocationStepInterval * kGCAllocationRate) << "each new object pays its units";
        EXPECT_GE(stop.work, stop.requiredWork);
    }

    m_stops.clear();
    OweFrameWork(2.0 * kGCCarriedWorkLimit);
    GC_Collect(-1);
    ASSERT_EQ(m_stops.size(), 1u);
    EXPECT_EQ(m_stops[0].cause, GC_STOP_FORCED);

    m_stops.clear();
    GC_Collect(0);
    ASSERT_FALSE(m_stops.empty());
    EXPECT_EQ(m_stops.back().cause, GC_STOP_FULL);
    EXPECT_EQ(m_stops.back().phaseAfter, -1) << "a full collection ends its cycle";
    g_GC.minimumWork = 0.0;
}

TEST_F(GCStops, TheTracePrintsTheStopsOfAtLeastItsThreshold) {
    LoadGame();
    HoldParents(500);
    GC_SetStopTrace(0);
    capture().console.clear();
    GC_Collect(0);
    auto traced = [&] {
        return std::count_if(capture().console.begin(), capture().console.end(),
                             [](const std::string& line) { return line.find("GC stop: ") != std::string::npos; });
    };
    ASSERT_GE(traced(), 1) << "a threshold of 0 prints every stop";
    const std::string& line = capture().console.back();
    EXPECT_NE(line.find("full collection, generation 0, idle -> idle"), std::string::npos) << line;
    EXPECT_NE(line.find(" units ("), std::string::npos) << line;

    GC_SetStopTrace(60 * 1000 * 1000);  // a minute
    capture().console.clear();
    GC_Collect(0);
    EXPECT_EQ(traced(), 0);
}

// A level's worth of objects made at once and kept, then frames with no
// allocation: the frame steps' minimum work, which remembers the burst long
// after it, outgrows what the steps' time pays (the budgets are spent before
// every step begins, so the work is counted in units, not measured in time)
// until the handed-over work passes its hard limit. Past it a step does the
// excess (the cap gives way to the work it must do, never to more) and
// hands on only what lies below the hard limit.
TEST_F(GCStops, NoStopOfABurstThenIdleFramesGoesBeyondTheCapOrItsRequiredWork) {
    LoadGame();
    constexpr int32_t kBurst = 400 * 1000;
    constexpr int32_t kFrames = 60;
    g_GC.timeBudget = kSpentBudget;
    g_GC.forcedStepTime = kSpentBudget;
    GC_Collect(-1);
    SharedArray* level = NewArray(kBurst);
    SetArray(Global(), "level", level);
    for (int32_t i = 0; i < kBurst; ++i) SetElement(level, i, NewStruct());
    for (int32_t frame = 0; frame < kFrames; ++frame) GC_Collect(-1);

    int64_t mostRequired = 0;
    for (const GCStopRecord& stop : m_stops) {
        ASSERT_NE(stop.cause, GC_STOP_FULL);
        mostRequired = std::max(mostRequired, stop.requiredWork);
        EXPECT_LE(stop.work, std::max<int64_t>(kGCMaxStepWork, stop.requiredWork + kCheckInterval))
            << GC_StopCauseName(stop.cause) << " step from phase " << stop.phaseBefore;
    }
    ASSERT_GT(mostRequired, 0) << "the workload must reach the work done whatever the clock says";
    EXPECT_LE(GC_CarriedWork(), kGCCarriedWorkHardLimit) << "what lies beyond the hard limit is done, not handed over";
}

// Free slots inside a cycle's range wait until the cycle ends before they go
// back on the free-slot stack: 300,000 objects freed directly before a young
// cycle starts leave their slots on the stack, inside its range (as many
// objects held above them keep the range from counting as sparse, which
// would compact it), and the first new object of the cycle sets every one
// of them aside. The cycle's end hands them back (32 a unit); no stop may do
// more than the cap of it (or than the work it must do, when more).
TEST_F(GCStops, FreeSlotsSetAsideDuringACycleGoBackInPieces) {
    constexpr int32_t kLoose = 300000;
    LoadGame();
    std::vector<ScriptObject*> loose;
    loose.reserve(kLoose);
    for (int32_t i = 0; i < kLoose; ++i) loose.push_back(NewStruct());
    HoldStructs(kLoose + 10000);
    for (ScriptObject* obj : loose) ScriptObject_Free(obj, false);
    g_GC.timeBudget = kSpentBudget;
    g_GC.forcedStepTime = kSpentBudget;
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
    int32_t frame = 0;
    for (bool ended = false; !ended && frame < 4000; ++frame) {
        MakeGarbage(2000);
        GC_Collect(-1);
        ended = g_GC.stepCompleted;
    }
    ASSERT_LT(frame, 4000) << "the cycle must end";
    for (const GCStopRecord& stop : m_stops)
        EXPECT_LE(stop.work + stop.untimedWork, std::max<int64_t>(kGCMaxStepWork, stop.requiredWork + kCheckInterval))
            << GC_StopCauseName(stop.cause) << " step from phase " << stop.phaseBefore << " to " << stop.phaseAfter
            << ", " << stop.untimedWork << " untimed";
    // The slots handed back are taken again before the table grows.
    const int32_t capacity = GC_Table().capacity;
    MakeGarbage(kLoose / 2);
    EXPECT_EQ(GC_Table().capacity, capacity);
}

// Work proportional to the heap that one step could meet whole: the
// collected generation's object set, remembered when a cycle begins, the
// younger sets merged into older ones when a deep sweep ends, the
// weak references of the unreachable targets when the marking ends, and the
// references of a long array or of the object container when it is marked.
// Each workload holds 30,000 of them, far beyond a step's cap. With every budget spent the clock is out of
// the way and each step ends by its units: none but a full collection may
// count more than the cap, budgeted and untimed work together.
constexpr int32_t kPieces = 30000;

// A chain of old structs, each holding a young one, collected from
// generation 2: the holders fill its object set and generation 0's, which
// its sweep merges into generation 1's.
void OldHoldersOfYoungObjects(ScriptObject* global) {
    ScriptObject* link = global;
    for (int32_t i = 0; i < kPieces; ++i) {
        GC_SetGeneration(3);
        ScriptObject* holder = GCTest::NewStruct();
        GCTest::Set(link, "next", holder);
        GC_SetGeneration(0);
        GCTest::Set(holder, "young", GCTest::NewStruct());
        link = holder;
    }
    g_GC.nextGeneration = 2;
}

// A chain of weak references whose targets nothing holds.
void WeakReferencesToGarbage(ScriptObject* global) {
    ScriptObject* link = global;
    for (int32_t i = 0; i < kPieces; ++i) {
        ScriptObject* node = GCTest::NewStruct();
        GCTest::Set(link, "next", node);
        auto* weak = new WeakRef;
        ScriptObject* target = GCTest::NewStruct();
        weak->SetTarget(target);
        ScriptObject_AddWeakRef(target, weak);
        GCTest::Set(node, "weak", weak);
        link = node;
    }
}

// A long array and the object container holding many objects each, traced
// by a cycle of every generation.
void LargeObjects(ScriptObject* global) {
    SharedArray* list = GCTest::NewArray(kPieces);
    GCTest::SetArray(global, "list", list);
    for (int32_t i = 0; i < kPieces; ++i) {
        GCTest::SetElement(list, i, GCTest::NewStruct());
        ObjectContainer_Add(GCTest::NewStruct());
    }
    g_GC.nextGeneration = kGCGenerations - 1;
}

// Old arrays of 1,100 elements each (too many references for the barrier to
// enter an array in place of what it stores) holding 300,300 young structs:
// generation 0's object set names every one of them, far more entries than a
// step's cap, and every young cycle walks it.
void AHugeObjectSet(ScriptObject* global) {
    constexpr int32_t kLength = 1100;
    constexpr int32_t kArrays = 273;
    for (int32_t a = 0; a < kArrays; ++a) {
        GC_SetGeneration(3);
        SharedArray* list = GCTest::NewArray(kLength);
        GCTest::SetArray(global, ("a" + std::to_string(a)).c_str(), list);
        GC_SetGeneration(0);
        for (int32_t i = 0; i < kLength; ++i) GCTest::SetElement(list, i, GCTest::NewStruct());
    }
    ASSERT_EQ(g_GCGenerations[0].objectSet->count, kArrays * kLength);
}

// A long array of 270,000 objects and the object container of 100,000
// (262,144 positions), traced by a cycle of every generation: a copy of
// either as it was marked was 8,437 or 8,192 units of one step.
void AHugeArrayAndContainer(ScriptObject* global) {
    constexpr int32_t kLong = 270000;
    SharedArray* list = GCTest::NewArray(kLong);
    GCTest::SetArray(global, "huge", list);
    for (int32_t i = 0; i < kLong; ++i) {
        GCTest::SetElement(list, i, GCTest::NewStruct());
        if (i < 100000) ObjectContainer_Add(GCTest::NewStruct());
    }
    g_GC.nextGeneration = kGCGenerations - 1;
}

// Generation 0's object set grown past 300,000 entries and left with 10,000:
// it has grown sparse, and the collection of generation 1 that comes next
// shrinks it first (a rehash at once moved the 10,000 entries in one call).
void ASparseObjectSet(ScriptObject* global) {
    constexpr int32_t kEntries = 300000;
    constexpr int32_t kLeft = 10000;
    SharedArray* list = GCTest::NewArray(kEntries);
    GCTest::SetArray(global, "list", list);
    for (int32_t i = 0; i < kEntries; ++i) {
        ScriptObject* obj = GCTest::NewStruct();
        GCTest::SetElement(list, i, obj);
        GC_AddToGenerationSet(0, obj);
    }
    for (int32_t i = kLeft; i < kEntries; ++i) GC_ForgetObject(SharedArray_GetElement(list, i)->obj);
    const ObjectSet* set = g_GCGenerations[0].objectSet;
    EXPECT_EQ(set->count, kLeft + 1) << "and the global object, the array's holder";
    EXPECT_LT(set->count * 16, set->capacity);
    g_GC.nextGeneration = 1;
}

// A struct of 200,000 members, each a young struct, traced by a cycle of
// every generation.
void ALargeStruct(ScriptObject* global) {
    ScriptObject* big = GCTest::NewStruct();
    GCTest::Set(global, "big", big);
    for (int32_t id = 1; id <= 200000; ++id) {
        ScriptObject* member = GCTest::NewStruct();
        *ScriptObject_FindOrAllocVar(big, id) = GCTest::StructValue(member);
        GC_WriteBarrier(big, member);
    }
    g_GC.nextGeneration = kGCGenerations - 1;
}

class GCStepCap : public GCStops {
protected:
    // Frames making a little garbage each, until the cycles wanted (two
    // unless said) have ended. No frame's collection moves more set entries
    // between tables than the cap either (what it does before its step
    // included).
    void ExpectStepsWithinTheCap(void (*build)(ScriptObject* global), int32_t cyclesWanted = 2) {
        LoadGame();
        build(Global());
        g_GC.timeBudget = kSpentBudget;
        g_GC.forcedStepTime = kSpentBudget;
        int32_t cycles = 0;
        for (int32_t frame = 0; frame < 4000 && cycles < cyclesWanted; ++frame) {
            MakeGarbage(200);
            const int64_t moved = ObjectSet_EntriesMoved();
            GC_Collect(-1);
            EXPECT_LE(ObjectSet_EntriesMoved() - moved, kGCMaxStepWork) << "set entries moved by frame " << frame;
            if (g_GC.stepCompleted) ++cycles;
        }
        ASSERT_EQ(cycles, cyclesWanted) << "the workload's cycles must end";
        int64_t most = 0;
        for (const GCStopRecord& stop : m_stops) {
            ASSERT_NE(stop.cause, GC_STOP_FULL);
            const int64_t units = stop.work + stop.untimedWork;
            most = std::max(most, units);
            EXPECT_LE(units, kGCMaxStepWork) << GC_StopCauseName(stop.cause) << " step from phase "
                                             << stop.phaseBefore << " to " << stop.phaseAfter << ", "
                                             << stop.untimedWork << " untimed";
        }
        EXPECT_GE(most, int64_t{kGCAllocationStepInterval} * kGCAllocationRate)
            << "the steps must be busy: an allocation-paced step's work at least";
    }
};

TEST_F(GCStepCap, ObjectSetsAreRememberedAndMergedInPieces) {
    ExpectStepsWithinTheCap(OldHoldersOfYoungObjects);
}

TEST_F(GCStepCap, TheEndOfTheMarkingClearsNoWeakReferences) {
    ExpectStepsWithinTheCap(WeakReferencesToGarbage);
}

TEST_F(GCStepCap, LargeObjectsAreMarkedInPieces) {
    ExpectStepsWithinTheCap(LargeObjects);
}

// One cycle: with every budget spent the little garbage of each frame pays
// for one cycle over 600,000 objects in a few thousand frames.
TEST_F(GCStepCap, AHugeObjectSetIsWalkedInPieces) {
    ExpectStepsWithinTheCap(AHugeObjectSet, 1);
}

TEST_F(GCStepCap, AHugeArrayAndAHugeContainerAreTracedInPieces) {
    ExpectStepsWithinTheCap(AHugeArrayAndContainer, 1);
}

TEST_F(GCStepCap, ASparseObjectSetShrinksInPieces) {
    ExpectStepsWithinTheCap(ASparseObjectSet, 1);
    EXPECT_EQ(g_GCGenerations[0].objectSet->count, 10001);
    EXPECT_LE(g_GCGenerations[0].objectSet->capacity, 32768);
}

TEST_F(GCStepCap, ALargeStructIsTracedInPieces) {
    ExpectStepsWithinTheCap(ALargeStruct, 1);
}

// The huge set of generation 0 merged into generation 1's after a sweep of
// generation 2: the merge's inserts grow generation 1's set from a few
// hundred entries past 300,000, each growth moving entries a few at a time.
TEST_F(GCStepCap, ASetGrowingPastHundredsOfThousandsOfEntriesGrowsInPieces) {
    const int64_t movedBefore = ObjectSet_EntriesMoved();
    ExpectStepsWithinTheCap(
        [](ScriptObject* global) {
            AHugeObjectSet(global);
            g_GC.nextGeneration = 2;
        },
        1);
    EXPECT_GE(g_GCGenerations[1].objectSet->count, 273 * 1100) << "generation 0's set went to generation 1's";
    EXPECT_GT(ObjectSet_EntriesMoved() - movedBefore, 273 * 1100) << "the sets grew";
}

}  // namespace
