// The collector work that allocation pays for between frame steps: marking
// advanced by allocation keeps what the program moves meanwhile, sweeping
// advanced by allocation frees only what the last marking condemned and
// clears weak references first, and dispose methods still run once, from
// frame steps only.
#include <vector>

#include "gc_fixture.h"
#include "value/gc_internal.h"
#include "value/variable_slots.h"

namespace {

constexpr int32_t kManyObjects = 4000;  // far more than the allocation steps' interval

bool MarkedNow(const ScriptObject* obj) { return obj->m_MarkCycle == g_GC.cycleCounter; }

std::vector<ScriptObject*> MakeStructs(int32_t n) {
    std::vector<ScriptObject*> made;
    for (int32_t i = 0; i < n; ++i) made.push_back(GCTest::NewStruct());
    return made;
}

using AllocationSteps = GCTest;

TEST_F(AllocationSteps, MarkingAdvancedByAllocationKeepsWhatIsMovedMeanwhile) {
    LoadGame();
    constexpr int32_t kHolders = 600;
    SharedArray* holders = HoldParents(kHolders);
    GC_Collect(0);
    g_GC.timeBudget = kSpentBudget;
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
    ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);

    std::vector<ScriptObject*> unmarkedBefore;
    for (int32_t i = 0; i < kHolders; ++i) {
        ScriptObject* h = SharedArray_GetElement(holders, i)->obj;
        if (!MarkedNow(h) && !MarkedNow(Member(h, "child"))) unmarkedBefore.push_back(h);
    }
    ASSERT_GE(unmarkedBefore.size(), 2u);
    // A native caller takes a child out of its (unmarked) holder and keeps it
    // in a local while it makes objects.
    ScriptObject* source = unmarkedBefore.front();
    ScriptObject* moved = Member(source, "child");
    Clear(source, "child");
    const int64_t stepsBefore = g_GC.allocationSteps;
    MakeStructs(kManyObjects);
    EXPECT_GT(g_GC.allocationSteps, stepsBefore);
    EXPECT_EQ(g_GC.phase, GC_PHASE_MARK) << "only a frame step ends the marking";
    // The allocation marked holders that were unmarked before; the child goes
    // into one of them.
    ScriptObject* markedMeanwhile = nullptr;
    for (ScriptObject* h : unmarkedBefore)
        if (h != source && MarkedNow(h)) markedMeanwhile = h;
    ASSERT_NE(markedMeanwhile, nullptr);
    EXPECT_FALSE(MarkedNow(moved));
    Set(markedMeanwhile, "moved", moved);
    WeakRef* watchMoved = Watch(moved);

    FinishCycle();
    EXPECT_TRUE(Alive(watchMoved));
    g_GC.timeBudget = kGCDefaultTimeBudget;
    GC_Collect(0);
    EXPECT_TRUE(Alive(watchMoved));
    EXPECT_EQ(Member(markedMeanwhile, "moved"), moved);
}

TEST_F(AllocationSteps, NoneRunWhileAutomaticCollectionIsOff) {
    LoadGame();
    HoldStructs(600);
    g_GC.timeBudget = kSpentBudget;
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
    g_GC.automatic = false;
    const int64_t stepsBefore = g_GC.allocationSteps;
    MakeStructs(kManyObjects);
    EXPECT_EQ(g_GC.allocationSteps, stepsBefore);
    g_GC.automatic = true;
}

TEST_F(AllocationSteps, SweepingAdvancedByAllocationFreesOnlyTheCondemned) {
    LoadGame();
    GC_StartThread();
    g_GC.threadMode = g_GC.requestedThreadMode = true;
    SharedArray* kept = HoldStructs(300);
    std::vector<WeakRef*> keptWatches, garbageWatches;
    for (int32_t i = 0; i < 300; ++i) keptWatches.push_back(Watch(SharedArray_GetElement(kept, i)->obj));
    for (ScriptObject* obj : MakeStructs(3000)) garbageWatches.push_back(Watch(obj));
    g_GC.timeBudget = kSpentBudget;
    GC_Collect(-1);
    while (g_GC.state == GC_STATE_MARKING && g_GC.phase != GC_PHASE_SWEEP) GC_Collect(-1);
    ASSERT_EQ(g_GC.phase, GC_PHASE_SWEEP) << "the cycle must still be sweeping";
    const int32_t freedByFrameSteps = g_GCGenerations[0].freed;
    // Weak references to what the sweep frees are cleared before anything runs.
    for (WeakRef* w : garbageWatches) ASSERT_FALSE(Alive(w));

    // The collector thread scans the range for what the sweep frees; the
    // allocation's steps take what it has found, so the test lets it finish
    // (on a loaded machine it may not have published anything yet).
    GCBatch_Wait();
    // Objects made while the allocation sweeps, held only natively.
    std::vector<ScriptObject*> fresh = MakeStructs(kManyObjects);
    EXPECT_GT(g_GCGenerations[0].freed, freedByFrameSteps);
    SharedArray* freshHolder = NewArray(kManyObjects);
    SetArray(Global(), "fresh", freshHolder);
    for (int32_t i = 0; i < kManyObjects; ++i) SetElement(freshHolder, i, fresh[size_t(i)]);
    std::vector<WeakRef*> freshWatches;
    for (ScriptObject* obj : fresh) freshWatches.push_back(Watch(obj));

    FinishCycle();
    g_GC.timeBudget = kGCDefaultTimeBudget;
    GC_Collect(0);
    GC_FinalCollect();
    for (WeakRef* w : keptWatches) EXPECT_TRUE(Alive(w));
    for (WeakRef* w : freshWatches) EXPECT_TRUE(Alive(w));
    const GCObjectTable& t = GC_Table();
    for (int32_t s = 0; s < t.capacity; ++s) {
        if (t.objects[s]) {
            ASSERT_EQ(t.objects[s]->m_TableSlot, s);
        }
    }
}

TEST_F(AllocationSteps, TheMinimumWorkThatAFrameStepsTimeLeavesIsPaidByTheNextAllocation) {
    LoadGame();
    HoldParents(20000);  // far more marking than the handed-over work and a capped step
    GC_Collect(0);
    g_GC.timeBudget = kSpentBudget;
    const int64_t forcedBefore = g_GC.forcedSteps;
    // Below the hand-over limit, beyond the allocation's earlier credit,
    // before the step's decay.
    constexpr double kOwed = 6000.0;
    g_GC.minimumWork = (kOwed + static_cast<double>(GC_AllocationCredit())) / 0.98;
    g_GC.previousObjectCount = GC_ObjectCount();
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
    ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
    EXPECT_EQ(g_GC.forcedSteps, forcedBefore) << "the clock, not the minimum work, ends the step";
    const int64_t handedOver = GC_CarriedWork();
    EXPECT_GT(handedOver, static_cast<int64_t>(kOwed) / 2);
    const int64_t stepsBefore = g_GC.allocationSteps;
    MakeStructs(2 * kGCAllocationStepInterval);  // two allocation-paced steps
    // Each step pays its own work and at least as much of the handed-over work.
    EXPECT_LE(GC_CarriedWork(), handedOver - 2 * kGCAllocationStepInterval * kGCAllocationRate);
    EXPECT_EQ(g_GC.allocationSteps - stepsBefore, 2);

    // Past the limit the step is forced and counted, but sized by its own
    // time: with that spent too, what it leaves is handed on beyond the
    // limit, up to the hard limit. (On a fast machine the allocation steps
    // may have paid all the handed-over work within their time: the minimum
    // alone must pass the limit.)
    g_GC.forcedStepTime = kSpentBudget;
    const int64_t carried = GC_CarriedWork();
    g_GC.minimumWork = static_cast<double>(kGCCarriedWorkLimit + GC_AllocationCredit() + 1024) / 0.98;
    g_GC.previousObjectCount = GC_ObjectCount();
    GC_Collect(-1);
    EXPECT_EQ(g_GC.forcedSteps, forcedBefore + 1);
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING) << "the time, not the units, ends a forced step";
    EXPECT_GT(GC_CarriedWork(), kGCCarriedWorkLimit);
    EXPECT_GT(GC_CarriedWork(), carried + kGCCarriedWorkLimit / 2);

    // A minimum beyond the hard limit: the frame step does the excess
    // whatever its budget says, past the step's cap (no cap undercuts the
    // work it must do); what lies below the hard limit stays handed over.
    g_GC.minimumWork = static_cast<double>(kGCCarriedWorkHardLimit + GC_AllocationCredit() + 3 * kGCMaxStepWork) / 0.98;
    g_GC.previousObjectCount = GC_ObjectCount();
    GCStopRecord stop{};
    GC_SetStopObserver([](const GCStopRecord& s, void* user) { *static_cast<GCStopRecord*>(user) = s; }, &stop);
    GC_Collect(-1);
    GC_SetStopObserver(nullptr, nullptr);
    EXPECT_EQ(g_GC.forcedSteps, forcedBefore + 2);
    EXPECT_EQ(stop.cause, GC_STOP_FORCED);
    EXPECT_GT(stop.requiredWork, kGCMaxStepWork);
    // (It stops short of its required work only where the cycle has no more
    // to offer it.)
    EXPECT_GT(stop.work, kGCMaxStepWork) << "the cap gives way to the work the step must do";
    EXPECT_LE(GC_CarriedWork(), kGCCarriedWorkHardLimit);
    g_GC.minimumWork = 0.0;
    FinishCycle();
    g_GC.timeBudget = kGCDefaultTimeBudget;
    g_GC.forcedStepTime = kGCForcedStepTime;
}

std::vector<int32_t> s_disposeCalls;  // per object id
int s_disposeOutsideFrameSteps = 0;
bool s_inFrameStep = false;

// Counts its calls per object and makes garbage of its own.
void DisposeMakingGarbage(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    if (!s_inFrameStep) ++s_disposeOutsideFrameSteps;
    RValue* id = ScriptObject_FindMemberByName(self, "id");
    if (id && RValue_Kind(id) == RVK_NUMBER) ++s_disposeCalls[static_cast<size_t>(id->real)];
    MakeStructs(300);
}

TEST_F(AllocationSteps, DisposeMethodsRunOnceAndOnlyFromFrameSteps) {
    LoadGame();
    RValue method = MethodValue(NativeMethod(DisposeMakingGarbage));
    constexpr int32_t kDoomed = 200;
    s_disposeCalls.assign(kDoomed, 0);
    s_disposeOutsideFrameSteps = 0;
    for (int32_t i = 0; i < kDoomed; ++i) {
        ScriptObject* obj = NewStruct();
        ScriptObject_AddMemberValue(obj, "@@Dispose@@", &method, 0);
        RValue id = RValue_MakeReal(i);
        ScriptObject_AddMemberValue(obj, "id", &id, 0);
    }
    auto frameStep = [](int32_t generation) {
        MakeStructs(500);
        s_inFrameStep = true;
        GC_Collect(generation);
        s_inFrameStep = false;
    };
    g_GC.timeBudget = kSpentBudget;
    for (int32_t frame = 0; frame < 100; ++frame) frameStep(-1);
    g_GC.timeBudget = kGCDefaultTimeBudget;
    for (int32_t i = 0; i < 3; ++i) frameStep(0);
    EXPECT_EQ(s_disposeOutsideFrameSteps, 0);
    for (int32_t i = 0; i < kDoomed; ++i) EXPECT_EQ(s_disposeCalls[size_t(i)], 1) << i;
}

}  // namespace
