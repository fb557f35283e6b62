#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "gc_fixture.h"
#include "support/capture_console.h"
#include "value/gc_internal.h"
#include "value/object_set.h"
#include "value/shared_string.h"
#include "value/var_map.h"
#include "value/variable_slots.h"

namespace {

int s_gcCollectorDisposeCalls = 0;
ScriptObject* s_disposeSelf = nullptr;

void CountDispose(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    ++s_gcCollectorDisposeCalls;
    s_disposeSelf = self;
}

void GiveDispose(ScriptObject* obj, ScriptObject* method, const char* member = "@@Dispose@@") {
    RValue v = GCTest::StructValue(method);
    ScriptObject_AddMemberValue(obj, member, &v, 0);
}


// An array of the game data (generation 4) held by the global object, with
// too many elements for the barrier to enter it in the object sets in place
// of what it stores.
SharedArray* OldArrayOfManyReferences(const char* name) {
    GC_SetGeneration(4);
    SharedArray* a = GCTest::NewArray(100);
    GC_SetGeneration(0);
    GCTest::SetArray(g_GlobalObject, name, a);
    return a;
}

bool InCycleRange(const ScriptObject* obj) {
    return obj->m_TableSlot >= g_GC.rangeStart && obj->m_TableSlot < g_GC.rangeEnd;
}

}  // namespace

using Collector = GCTest;

TEST_F(Collector, FreesWhatNothingReachesAndKeepsTheRest) {
    LoadGame();
    ScriptObject* kept = NewStruct();
    Set(Global(), "kept", kept);
    ScriptObject* child = NewStruct();
    Set(kept, "child", child);
    SharedArray* list = NewArray(2);
    SetArray(kept, "list", list);
    ScriptObject* element = NewStruct();
    SetElement(list, 1, element);
    ScriptObject* a = NewStruct();  // a cycle nothing else holds
    ScriptObject* b = NewStruct();
    Set(a, "peer", b);
    Set(b, "peer", a);
    SharedArray* lostArray = NewArray(1);
    SetElement(lostArray, 0, a);

    WeakRef* watches[] = {Watch(kept), Watch(child), Watch(list->object), Watch(element),
                          Watch(a),    Watch(b),     Watch(lostArray->object)};
    int32_t before = GC_ObjectCount();
    GC_Collect(0);
    ASSERT_TRUE(g_GC.stepCompleted);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(Alive(watches[i])) << i;
    for (int i = 4; i < 7; ++i) EXPECT_FALSE(Alive(watches[i])) << i;
    EXPECT_EQ(g_GCGenerations[0].freed, 3);
    EXPECT_EQ(GC_ObjectCount(), before - 3);
    EXPECT_EQ(g_GC.collectionCounter, 1);
    ExpectTableConsistent();
}

TEST_F(Collector, AYoungObjectHeldOnlyByAnOldOneSurvivesItsGenerationsCollections) {
    LoadGame();
    // Unreachable themselves, but not collected by young cycles: a struct of
    // few members, which the sets name in place of what it stores, and an
    // array of many elements, which they do not.
    GC_SetGeneration(2);
    ScriptObject* old = NewStruct();
    SharedArray* oldList = NewArray(100);
    GC_SetGeneration(0);
    ScriptObject* young = NewStruct();
    ScriptObject* element = NewStruct();
    Set(old, "young", young);
    SetElement(oldList, 0, element);
    EXPECT_TRUE(InSet(0, old) && !InSet(0, young));
    EXPECT_TRUE(InSet(0, element));
    EXPECT_TRUE(InSet(1, old) && InSet(1, oldList->object));
    WeakRef* watchYoung = Watch(young);
    WeakRef* watchElement = Watch(element);
    WeakRef* watchOld = Watch(old);
    for (int i = 0; i < 3; ++i) GC_Collect(0);
    GC_Collect(1);
    EXPECT_TRUE(Alive(watchYoung));
    EXPECT_TRUE(Alive(watchElement));
    EXPECT_TRUE(Alive(watchOld));
    GC_Collect(2);
    EXPECT_FALSE(Alive(watchYoung));
    EXPECT_FALSE(Alive(watchElement));
    EXPECT_FALSE(Alive(watchOld));
    EXPECT_FALSE(InSet(0, element) || InSet(0, old) || InSet(1, old));  // a swept object leaves the sets
}

TEST_F(Collector, AnIncrementalCycleKeepsWhatIsStoredIntoMarkedObjectsMeanwhile) {
    LoadGame();
    constexpr int32_t kHolders = 600;
    SharedArray* holders = HoldParents(kHolders);
    GC_Collect(0);  // everything above is now promoted out of the way of nothing: still generation 0
    g_GC.timeBudget = kSpentBudget;
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING) << "the cycle must take several steps";

    // A marked holder and an unmarked one whose child is not marked yet.
    ScriptObject* marked = nullptr;
    ScriptObject* unmarked = nullptr;
    ScriptObject* otherUnmarked = nullptr;
    for (int32_t i = 0; i < kHolders; ++i) {
        ScriptObject* h = SharedArray_GetElement(holders, i)->obj;
        if (!marked && h->m_MarkCycle == g_GC.cycleCounter) marked = h;
        if (h->m_MarkCycle != g_GC.cycleCounter && Member(h, "child")->m_MarkCycle != g_GC.cycleCounter) {
            otherUnmarked = unmarked;
            unmarked = h;
        }
    }
    ASSERT_NE(marked, nullptr);
    ASSERT_NE(unmarked, nullptr);
    ASSERT_NE(otherUnmarked, nullptr);
    ScriptObject* moved = Member(unmarked, "child");
    ASSERT_TRUE(InCycleRange(moved));
    Set(marked, "moved", moved);
    Clear(unmarked, "child");
    ScriptObject* fresh = NewStruct();  // made during the cycle: outside its slot range
    EXPECT_FALSE(InCycleRange(fresh));
    Set(marked, "fresh", fresh);
    ScriptObject* freshGarbage = NewStruct();
    // Marking never traces what the cycle cannot free: an object of its range
    // moved into an object made meanwhile is kept by the store's barrier.
    ScriptObject* movedToFresh = Member(otherUnmarked, "child");
    Set(fresh, "moved", movedToFresh);
    Clear(otherUnmarked, "child");

    WeakRef* watchMoved = Watch(moved);
    WeakRef* watchMovedToFresh = Watch(movedToFresh);
    WeakRef* watchFresh = Watch(fresh);
    WeakRef* watchGarbage = Watch(freshGarbage);
    int32_t steps = 1;
    while (g_GC.state == GC_STATE_MARKING) {
        GC_Collect(-1);
        ++steps;
    }
    EXPECT_GT(steps, 1);
    EXPECT_TRUE(Alive(watchMoved));
    EXPECT_TRUE(Alive(watchMovedToFresh));
    EXPECT_TRUE(Alive(watchFresh));
    EXPECT_TRUE(Alive(watchGarbage));  // not in the slot range of the cycle it was made in
    g_GC.timeBudget = kGCDefaultTimeBudget;
    GC_Collect(0);
    EXPECT_FALSE(Alive(watchGarbage));
    EXPECT_TRUE(Alive(watchMoved));
    EXPECT_TRUE(Alive(watchMovedToFresh));
}

TEST_F(Collector, StepsThatTheMinimumWorkCarriesPastTheBudgetAreCounted) {
    LoadGame();
    HoldStructs(2000);
    GC_Collect(0);
    g_GC.timeBudget = kSpentBudget;
    const int64_t before = g_GC.forcedSteps;
    g_GC.minimumWork = 0.0;
    GC_Collect(-1);  // only the clock stops this step: not forced
    EXPECT_EQ(g_GC.forcedSteps, before);
    FinishCycle();
    g_GC.minimumWork = 1.0e6;  // far more than the cycle holds: the step runs to the end of it
    g_GC.previousObjectCount = GC_ObjectCount();
    GC_Collect(-1);
    EXPECT_EQ(g_GC.forcedSteps, before + 1);
    g_GC.minimumWork = 0.0;
    g_GC.timeBudget = kGCDefaultTimeBudget;
}

TEST_F(Collector, NewObjectsNeverLandInsideTheSlotRangeOfTheCycleInProgress) {
    LoadGame();
    HoldStructs(300);
    for (int32_t i = 0; i < 200; ++i) NewStruct();  // garbage leaves free slots inside the range
    g_GC.timeBudget = kSpentBudget;
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
    int32_t capacity = GC_Table().capacity;
    for (int32_t i = 0; i < 2 * capacity; ++i) {  // enough to make the table grow
        ScriptObject* obj = NewStruct();
        ASSERT_FALSE(InCycleRange(obj)) << i;
    }
    EXPECT_GT(GC_Table().capacity, capacity);
    FinishCycle();
    ExpectTableConsistent();
}

// The slots inside the cycle's range that the objects there hold are no
// reason to grow: the table grows, by half, only once no slot outside the
// range is free. (Counting every object against the slots outside the range
// grew a table of 840,000 objects to 27 million slots, seconds of a frame.)
TEST_F(Collector, TheTableGrowsOnlyWhenNoSlotOutsideTheCyclesRangeIsFree) {
    LoadGame();
    HoldStructs(2000);
    for (int32_t i = 0; i < 3000; ++i) NewStruct();
    Set(Global(), "top", NewStruct());
    GC_Collect(0);
    g_GC.timeBudget = kSpentBudget;
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
    const GCObjectTable& t = GC_Table();
    int32_t outside = 0;
    for (int32_t s = 0; s < t.capacity; ++s)
        if (!t.objects[s] && (s < g_GC.rangeStart || s >= g_GC.rangeEnd)) ++outside;
    ASSERT_GT(outside, 100);
    ASSERT_GT(g_GC.rangeEnd - g_GC.rangeStart, 2000);
    const int32_t capacity = t.capacity;
    for (int32_t i = 0; i < outside; ++i) NewStruct();
    EXPECT_EQ(t.capacity, capacity) << "with " << outside << " slots free outside the range";
    NewStruct();
    EXPECT_EQ(t.capacity, capacity + std::min(capacity / 2, kGCTableGrowthSlots));
    FinishCycle();
    ExpectTableConsistent();
}

// Freeing every object (a game's restart) leaves the table as a new one
// hands out its slots, from 0 upwards, whatever order the last game's
// frees and cycles left the free slots in.
TEST_F(Collector, AfterEveryObjectIsFreedSlotsAreHandedOutFromZeroAgain) {
    LoadGame();
    HoldStructs(3000);
    for (int32_t i = 0; i < 3000; ++i) NewStruct();  // garbage between them
    GC_Collect(0);
    Clear(Global(), "holders");
    GC_Collect(kGCGenerations - 1);
    g_ObjectContainer = nullptr;
    g_GlobalObject = nullptr;
    GC_FreeAllObjects();
    ASSERT_EQ(GC_ObjectCount(), 0);
    for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(NewStruct()->m_TableSlot, i);
}

// A growth's work is the slots it adds, whatever the table's size: the
// columns stay where they are (each growth once copied the whole table into
// new memory, several hundred milliseconds of one frame at ten million
// slots) and no growth adds more than kGCTableGrowthSlots.
TEST_F(Collector, TheTableGrowsInPlaceByBoundedSteps) {
    LoadGame();
    const GCObjectTable& t = GC_Table();
    ScriptObject** const objects = t.objects;
    const int32_t* const freeSlots = t.freeSlots;
    const uint8_t* const generations = t.generations;
    // Past 2 * kGCTableGrowthSlots a growth of half the table would be larger.
    const int32_t target = std::max(4 * kGCTableGrowthSlots, t.capacity + 3 * kGCTableGrowthSlots);
    int32_t growths = 0;
    while (t.capacity < target) {
        const int32_t before = t.capacity;
        NewStruct();  // kept: no frame step runs
        if (t.capacity == before) continue;
        ++growths;
        ASSERT_LE(t.capacity - before, kGCTableGrowthSlots) << "growth from " << before;
        ASSERT_EQ(t.objects, objects) << "growth from " << before;
        ASSERT_EQ(t.freeSlots, freeSlots);
        ASSERT_EQ(t.generations, generations);
    }
    EXPECT_GE(growths, 3);
    GC_Collect(0);
    ExpectTableConsistent();
}

// A cycle that begins over a range whose free slots are on top of the stack:
// each new object sets aside a bounded number of them (all 100,000 went in
// one allocation before), and lands outside the range all the same.
TEST_F(Collector, ANewObjectSetsAsideABoundedNumberOfFreeSlotsInsideTheRange) {
    LoadGame();
    constexpr int32_t kFreed = 100000;
    GC_SetGeneration(4);
    HoldStructs(kFreed);  // old objects keep the table dense: no compaction moves the young ones
    GC_SetGeneration(0);
    Set(Global(), "first", NewStruct());
    for (int32_t i = 0; i < kFreed; ++i) NewStruct();
    Set(Global(), "last", NewStruct());
    GC_Collect(0);
    GC_Collect(0);  // puts the freed slots back on the stack
    HoldStructs(2000);  // more to mark than one step does
    g_GC.timeBudget = kSpentBudget;
    g_GC.minimumWork = 0;
    g_GC.previousObjectCount = GC_ObjectCount();
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
    const GCObjectTable& t = GC_Table();
    ASSERT_GE(t.freeCount, kFreed / 2);
    ASSERT_LE(g_GC.rangeStart, Member(Global(), "first")->m_TableSlot);
    ASSERT_GT(g_GC.rangeEnd, Member(Global(), "last")->m_TableSlot);
    for (int32_t i = 0; i < 2000; ++i) {
        const int32_t before = t.freeCount;
        ScriptObject* obj = NewStruct();
        ASSERT_FALSE(InCycleRange(obj)) << i;
        ASSERT_LE(before - t.freeCount, kGCSlotsPoppedPerObject) << i;
    }
    FinishCycle();
    ExpectTableConsistent();
}

// A young cycle that ends without a compaction narrows its generation's
// slot range to the slots of what it left: a range that kept every slot its
// generation ever took kept the objects made during the next cycle out of
// all of them, and the table grew.
TEST_F(Collector, AYoungCycleNarrowsItsRangeToWhatItLeaves) {
    LoadGame();
    for (int32_t i = 0; i < 3000; ++i) NewStruct();
    ScriptObject* kept = NewStruct();
    Set(Global(), "kept", kept);
    for (int32_t i = 0; i < 100; ++i) NewStruct();
    ASSERT_LT(g_GCGenerations[0].rangeMin, kept->m_TableSlot);
    GC_Collect(0);
    EXPECT_EQ(g_GCGenerations[0].rangeMin, kept->m_TableSlot);
    EXPECT_EQ(g_GCGenerations[0].rangeMax, kept->m_TableSlot);
    // What is made next widens it again, and the next cycle frees it.
    ScriptObject* next = NewStruct();
    EXPECT_EQ(g_GCGenerations[0].rangeMin, std::min(next->m_TableSlot, kept->m_TableSlot));
    GC_Collect(0);
    EXPECT_EQ(g_GCGenerations[0].rangeMin, kept->m_TableSlot);
    ExpectTableConsistent();
}

TEST_F(Collector, SweepAndCompactionGoOnOverStepsAndAnExplicitCollectionFinishesThem) {
    LoadGame();
    constexpr int32_t kLive = 3000;
    SharedArray* holders = NewArray(kLive);
    SetArray(Global(), "holders", holders);
    std::vector<ScriptObject*> garbage;
    for (int32_t i = 0; i < kLive; ++i) {
        SetElement(holders, i, NewStruct());
        garbage.push_back(NewStruct());
    }
    WeakRef* watch = Watch(garbage[kLive / 2]);
    for (int round = 0; round < 2; ++round) {
        g_GC.timeBudget = kSpentBudget;
        g_GC.nextGeneration = 2;  // sweeps, then compacts
        std::vector<int32_t> phases;
        do {
            GC_Collect(-1);
            phases.push_back(g_GC.state == GC_STATE_IDLE ? -1 : g_GC.phase);
            if (g_GC.phase >= GC_PHASE_SWEEP && g_GC.state == GC_STATE_MARKING) {
                // Condemned objects' weak references are already cleared, and
                // new objects stay out of the slots being swept or compacted.
                EXPECT_FALSE(Alive(watch));
                EXPECT_FALSE(InCycleRange(NewStruct()));
                if (round == 1 && g_GC.phase == GC_PHASE_COMPACT) GC_Collect(0);
            }
        } while (g_GC.state == GC_STATE_MARKING);
        if (round == 0) {
            EXPECT_GT(std::count(phases.begin(), phases.end(), int32_t(GC_PHASE_SWEEP)), 1);
            EXPECT_GT(std::count(phases.begin(), phases.end(), int32_t(GC_PHASE_COMPACT)), 1);
        }
        ExpectTableConsistent();
        for (int32_t i = 0; i < kLive; ++i) {
            ScriptObject* obj = SharedArray_GetElement(holders, i)->obj;
            ASSERT_EQ(GC_ObjectAt(obj->m_TableSlot), obj);
        }
        for (int32_t i = 0; i < kLive; ++i) garbage.push_back(NewStruct());
    }
    EXPECT_EQ(g_GC.lastCollectedGeneration, 0);
}

// The sweep's range starts at its cursor: slots it has freed are taken again
// by new objects before it ends, and what lands there is not swept.
TEST_F(Collector, SlotsTheSweepFreedAreFreeAgainBeforeItEnds) {
    LoadGame();
    constexpr int32_t kLive = 2000;
    SharedArray* holders = NewArray(2 * kLive);
    SetArray(Global(), "holders", holders);
    for (int32_t i = 0; i < kLive; ++i) {
        SetElement(holders, i, NewStruct());
        NewStruct();  // garbage between the live objects
    }
    g_GC.timeBudget = kSpentBudget;
    g_GC.nextGeneration = 0;
    GC_Collect(-1);
    int32_t start = g_GC.rangeStart;
    do GC_Collect(-1);
    while (!(g_GC.state == GC_STATE_MARKING && g_GC.phase == GC_PHASE_SWEEP && g_GCGenerations[0].freed > 0));
    // The range now starts at the sweep's cursor, and what the sweep freed
    // behind it is on the free-slot stack, not kept back for the cycle's end.
    EXPECT_GT(g_GC.rangeStart, start);
    std::set<int32_t> swept;
    for (int32_t s = start; s < g_GC.rangeStart; ++s)
        if (!GC_ObjectAt(s)) swept.insert(s);
    ASSERT_EQ(static_cast<int32_t>(swept.size()), g_GCGenerations[0].freed);
    const GCObjectTable& t = GC_Table();
    std::set<int32_t> stacked(t.freeSlots + t.freeCount - static_cast<int32_t>(swept.size()), t.freeSlots + t.freeCount);
    EXPECT_EQ(stacked, swept);
    // New objects stay out of the rest of the range; everything held survives.
    for (int32_t i = 0; i < kLive; ++i) {
        ScriptObject* obj = NewStruct();
        ASSERT_FALSE(InCycleRange(obj));
        SetElement(holders, kLive + i, obj);
    }
    FinishCycle();
    ExpectTableConsistent();
    for (int32_t i = 0; i < 2 * kLive; ++i) {
        ScriptObject* obj = SharedArray_GetElement(holders, i)->obj;
        ASSERT_EQ(GC_ObjectAt(obj->m_TableSlot), obj) << i;
    }
    g_GC.timeBudget = kGCDefaultTimeBudget;
}

// While the collector thread sweeps or a compaction runs, what they have
// passed gives the slots of new objects: a game that makes objects faster
// than the sweep frees them waits for the sweep's next piece, and one that
// makes them during a compaction takes the slots behind its cursor, rather
// than growing the table (objects put above the range spread the next
// range over the whole table, which then grew and was compacted every
// cycle, without end). Both phases, each with as many new objects as the
// garbage they free; what is held survives, in the slot it names.
class CycleSlots : public GCTest {
protected:
    void RunPhase(int32_t phase) {
        LoadGame();
        GC_StartThread();
        g_GC.threadMode = g_GC.requestedThreadMode = true;
        constexpr int32_t kObjects = 20000;
        SharedArray* held = NewArray(2 * kObjects);
        SetArray(Global(), "held", held);
        // A compaction follows a sweep that leaves the range sparse: one
        // object in four is kept.
        for (int32_t i = 0; i < kObjects; ++i) {
            ScriptObject* obj = NewStruct();
            SetArray(obj, "inner", NewArray(1));
            if (phase == GC_PHASE_COMPACT && i % 4 == 0) SetElement(held, i, obj);
        }
        g_GC.timeBudget = kSpentBudget;
        g_GC.nextGeneration = 0;
        // Steps until the phase comes, however slowly the thread scans: it
        // comes in the first cycle that sweeps the garbage above.
        const uint32_t firstCycle = g_GC.cycleCounter;
        do {
            GC_Collect(-1);
            std::this_thread::yield();
        } while (!(g_GC.state == GC_STATE_MARKING && g_GC.phase == phase) && g_GC.cycleCounter < firstCycle + 3);
        ASSERT_EQ(g_GC.phase, phase);
        // The free slots outside the range go first, then those the cycle gives.
        const GCObjectTable& t = GC_Table();
        const int32_t capacity = t.capacity;
        int32_t outside = 0;
        for (int32_t s = 0; s < t.capacity; ++s)
            if (!t.objects[s] && (s < g_GC.rangeStart || s >= g_GC.rangeEnd)) ++outside;
        for (int32_t i = 0; i < outside + kObjects; ++i) {
            ScriptObject* obj = NewStruct();
            ASSERT_FALSE(InCycleRange(obj)) << i;
            if (i >= outside) SetElement(held, kObjects + i - outside, obj);
        }
        EXPECT_EQ(t.capacity, capacity) << outside << " free outside the range";
        FinishCycle();
        ExpectTableConsistent();
        for (int32_t i = 0; i < 2 * kObjects; ++i) {
            const RValue* v = SharedArray_GetElement(held, i);
            if (RValue_Kind(v) != RVK_STRUCT) continue;
            ASSERT_EQ(GC_ObjectAt(v->obj->m_TableSlot), v->obj) << i;
        }
        g_GC.timeBudget = kGCDefaultTimeBudget;
    }
};

TEST_F(CycleSlots, TheThreadsSweepGivesNewObjectsTheirSlots) { RunPhase(GC_PHASE_SWEEP); }
TEST_F(CycleSlots, ACompactionGivesNewObjectsTheSlotsBehindItsCursor) { RunPhase(GC_PHASE_COMPACT); }

TEST_F(Collector, DisposeRunsOnceAndItsObjectOutlivesThatCycle) {
    LoadGame();
    ScriptObject* method = NativeMethod(CountDispose);
    ScriptObject* doomed = NewStruct();
    GiveDispose(doomed, method);
    ScriptObject* held = NewStruct();  // held by the disposed object only
    Set(doomed, "held", held);
    ScriptObject* plain = NewStruct();
    WeakRef* watchDoomed = Watch(doomed);
    WeakRef* watchHeld = Watch(held);
    WeakRef* watchPlain = Watch(plain);
    s_gcCollectorDisposeCalls = 0;

    GC_Collect(0);
    EXPECT_EQ(s_gcCollectorDisposeCalls, 1);
    EXPECT_EQ(s_disposeSelf, doomed);
    EXPECT_TRUE(g_GC.stepCompleted);
    EXPECT_TRUE(Alive(watchDoomed));  // the method might have stored it anywhere
    EXPECT_TRUE(Alive(watchHeld));
    EXPECT_FALSE(Alive(watchPlain));  // the rest of the garbage goes at once

    GC_Collect(0);
    EXPECT_EQ(s_gcCollectorDisposeCalls, 1);
    EXPECT_FALSE(Alive(watchDoomed));
    EXPECT_FALSE(Alive(watchHeld));
}

// A store into an object that the compaction in progress has not reached
// yet is judged by the generation the object is about to have: the holder
// moves up to generation 1, so what a young object stores into it must be
// remembered, though both are generation 0 when the store happens.
TEST_F(Collector, AStoreIntoAnObjectTheCompactionWillPromoteKeepsWhatItStores) {
    LoadGame();
    constexpr int32_t kLive = 3000;
    SharedArray* holders = NewArray(kLive);
    SetArray(Global(), "holders", holders);
    for (int32_t i = 0; i < kLive; ++i) {
        SetElement(holders, i, NewStruct());
        NewStruct();  // garbage between the survivors
    }
    ScriptObject* last = SharedArray_GetElement(holders, kLive - 1)->obj;
    g_GC.timeBudget = kSpentBudget;
    g_GC.nextGeneration = 2;  // sweeps, then compacts and promotes generation 0
    do {
        GC_Collect(-1);
    } while (!(g_GC.state == GC_STATE_MARKING && g_GC.phase == GC_PHASE_COMPACT));
    ASSERT_TRUE(InCycleRange(last)) << "the compaction reached the holder in one step";
    ASSERT_EQ(last->m_Generation, 0);
    ScriptObject* young = NewStruct();
    ASSERT_FALSE(InCycleRange(young));
    Set(last, "young", young);
    WeakRef* watch = Watch(young);
    while (g_GC.state == GC_STATE_MARKING) GC_Collect(-1);
    ASSERT_EQ(last->m_Generation, 1);
    g_GC.timeBudget = kGCDefaultTimeBudget;
    GC_Collect(0);
    EXPECT_TRUE(Alive(watch));
    ExpectTableConsistent();
}

TEST_F(Collector, WhatADisposeMethodStoresSurvives) {
    LoadGame();
    static ScriptObject* s_global;
    s_global = Global();
    ScriptObject* method = NativeMethod([](RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
        ++s_gcCollectorDisposeCalls;
        ScriptObject_AddMemberObject(s_global, "rescued", Member(self, "held"), 0);
    });
    ScriptObject* doomed = NewStruct();
    GiveDispose(doomed, method);
    ScriptObject* held = NewStruct();
    Set(doomed, "held", held);
    WeakRef* watchHeld = Watch(held);
    WeakRef* watchDoomed = Watch(doomed);
    s_gcCollectorDisposeCalls = 0;
    for (int i = 0; i < 3; ++i) GC_Collect(0);
    EXPECT_EQ(s_gcCollectorDisposeCalls, 1);
    EXPECT_FALSE(Alive(watchDoomed));
    EXPECT_TRUE(Alive(watchHeld));
}

// Each frame ends one cycle, however many steps it takes (how far a step
// gets in its time depends on the machine and on the table's size).
TEST_F(Collector, GarbageWithDisposeMethodsMadeEveryFrameDoesNotStopSweeping) {
    LoadGame();
    ScriptObject* method = NativeMethod(CountDispose);
    s_gcCollectorDisposeCalls = 0;
    int32_t before = GC_ObjectCount();
    for (int frame = 0; frame < 20; ++frame) {
        for (int i = 0; i < 10; ++i) GiveDispose(NewStruct(), method);
        FinishCycle();
    }
    EXPECT_EQ(s_gcCollectorDisposeCalls, 200);
    EXPECT_LE(GC_ObjectCount(), before + 20);  // only the last frame's objects wait
}

TEST_F(Collector, DisposeRunsAgainAfterTheObjectWasReachableInBetween) {
    LoadGame();
    ScriptObject* method = NativeMethod(CountDispose);
    ScriptObject* obj = NewStruct();
    GiveDispose(obj, method);
    WeakRef* watch = Watch(obj);
    s_gcCollectorDisposeCalls = 0;
    GC_Collect(0);
    EXPECT_EQ(s_gcCollectorDisposeCalls, 1);
    Set(Global(), "back", obj);  // resurrected by its holder
    GC_Collect(0);
    Clear(Global(), "back");
    GC_Collect(4);  // the global object's set no longer names it: a deep collection finds it
    EXPECT_EQ(s_gcCollectorDisposeCalls, 2);
    GC_Collect(4);
    EXPECT_FALSE(Alive(watch));
    EXPECT_EQ(s_gcCollectorDisposeCalls, 2);
}

TEST_F(Collector, DisposeMethodsWaitForTheMainLoop) {
    LoadGame();
    ScriptObject* obj = NewStruct();
    GiveDispose(obj, NativeMethod(CountDispose));
    WeakRef* watch = Watch(obj);
    g_GameRunning = false;
    s_gcCollectorDisposeCalls = 0;
    GC_Collect(0);
    EXPECT_EQ(s_gcCollectorDisposeCalls, 0);
    EXPECT_FALSE(Alive(watch));
}

TEST_F(Collector, ThePlainDisposeMemberRunsOnlyWhenTheMainThreadFrees) {
    LoadGame();
    ScriptObject* method = NativeMethod(CountDispose);
    s_gcCollectorDisposeCalls = 0;
    GiveDispose(NewStruct(), method, "dispose");
    GC_Collect(0);  // thread mode off
    EXPECT_EQ(s_gcCollectorDisposeCalls, 1);

    GC_StartThread();
    g_GC.threadMode = g_GC.requestedThreadMode = true;
    ScriptObject* obj = NewStruct();
    GiveDispose(obj, method, "dispose");
    WeakRef* watch = Watch(obj);
    GC_Collect(0);
    EXPECT_FALSE(Alive(watch));  // weak references are cleared by the sweep itself
    GC_FinalCollect();
    EXPECT_EQ(s_gcCollectorDisposeCalls, 1);
}

TEST_F(Collector, WeakReferencesFollowTheirTargets) {
    LoadGame();
    ScriptObject* target = NewStruct();
    Set(Global(), "target", target);
    auto* weak = new WeakRef;  // held only by its target
    weak->SetTarget(target);
    ScriptObject_AddWeakRef(target, weak);
    WeakRef* watchWeak = Watch(weak);
    GC_Collect(0);
    EXPECT_TRUE(Alive(watchWeak));
    RValue ref = g_undefinedRV;
    RValue index = RValue_MakeInt64(static_cast<uint32_t>(kArrayIndexNone));
    RValue* args[] = {&index};
    WeakRef_GetRef(weak, weak, &ref, 1, args);
    EXPECT_EQ(ref.obj, target);

    auto* held = new WeakRef;  // a weak reference that lives on after its target
    held->SetTarget(target);
    ScriptObject_AddWeakRef(target, held);
    Set(Global(), "held", held);
    Clear(Global(), "target");
    GC_Collect(4);
    EXPECT_FALSE(Alive(watchWeak));
    EXPECT_EQ(held->m_pTarget, nullptr);
    WeakRef_GetRef(held, held, &ref, 1, args);
    EXPECT_EQ(RValue_Kind(&ref), RVK_UNDEFINED);
}

TEST_F(Collector, RootEnumeratorsKeepWhatTheyReport) {
    LoadGame();
    static ScriptObject* s_root;
    s_root = NewStruct();
    Set(s_root, "child", NewStruct());
    GCRootEnumerator enumerate = [](void*) {
        RValue v = GCTest::StructValue(s_root);
        GC_MarkRootValue(&v);
    };
    GC_AddRootEnumerator(enumerate, nullptr);
    WeakRef* watchRoot = Watch(s_root);
    WeakRef* watchChild = Watch(Member(s_root, "child"));
    GC_Collect(0);
    EXPECT_TRUE(Alive(watchRoot));
    EXPECT_TRUE(Alive(watchChild));
    EXPECT_EQ(g_GCGenerations[0].rootCount, 1);
    GC_RemoveRootEnumerator(enumerate, nullptr);
    GC_Collect(0);
    EXPECT_FALSE(Alive(watchRoot));
    EXPECT_FALSE(Alive(watchChild));
}

TEST_F(Collector, ObjectsFreedDirectlyLeaveTheSetsAndTheRememberedList) {
    LoadGame();
    SharedArray* holders = HoldStructs(300);
    SharedArray* scopes = OldArrayOfManyReferences("scopes");
    ScriptObject* scope = NewStruct();
    SetElement(scopes, 0, scope);  // in generation 0's set
    ASSERT_TRUE(InSet(0, scope));
    g_GC.timeBudget = kSpentBudget;
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
    // One of the holders' structs still waits on the remembered list.
    int32_t waiting = 0;
    while (waiting < 300 && !(SharedArray_GetElement(holders, waiting)->obj->m_Flags & OBJFLAG_REMEMBERED)) ++waiting;
    ASSERT_LT(waiting, 300);
    ScriptObject* remembered = SharedArray_GetElement(holders, waiting)->obj;
    // Freed by their owners while the cycle runs (as a call scope is).
    SetElement(scopes, 0, nullptr);
    ScriptObject_Free(scope, false);
    EXPECT_FALSE(InSet(0, scope));
    *SharedArray_GetElement(holders, waiting) = g_undefinedRV;
    auto* method = new ScriptMethod(0, kDefaultKindUnset);
    Set(Global(), "method", method);
    Clear(Global(), "method");
    ScriptObject_Free(method, false);  // deleted at once
    ScriptObject_Free(remembered, false);
    FinishCycle();
    ExpectTableConsistent();
}

TEST_F(Collector, DeepCollectionsCompactTheTableAndPromote) {
    LoadGame();
    SharedArray* keep = OldArrayOfManyReferences("keep");
    std::vector<ScriptObject*> survivors;
    for (int32_t i = 0; i < 40; ++i) {
        ScriptObject* obj = NewStruct();
        if (i % 3 == 0) {
            SetElement(keep, i, obj);
            survivors.push_back(obj);
        }
    }
    GC_Collect(3);
    int32_t lowest = 0x7FFFFFFF, highest = -1;
    for (ScriptObject* obj : survivors) {
        EXPECT_EQ(obj->m_Generation, 1);  // generation 0 < 3 - 1 moves up one
        lowest = std::min(lowest, obj->m_TableSlot);
        highest = std::max(highest, obj->m_TableSlot);
    }
    // Slid down together: no gap is left between them.
    for (int32_t s = lowest; s < highest; ++s) EXPECT_NE(GC_ObjectAt(s), nullptr) << s;
    EXPECT_LT(highest - lowest, 40);
    EXPECT_EQ(GC_Table().freeCount, 0);
    ExpectTableConsistent();
    // Sets move up with their objects.
    EXPECT_TRUE(InSet(1, survivors[0]));
    EXPECT_EQ(g_GCGenerations[0].objectSet->count, 0);
    // The generation ranges were rebuilt around the moved objects.
    EXPECT_LE(g_GCGenerations[1].rangeMin, lowest);
    EXPECT_GE(g_GCGenerations[1].rangeMax, highest);
}

TEST_F(Collector, WithAutomaticCollectionOffOnlyRequestsCollect) {
    LoadGame();
    WeakRef* watch = Watch(NewStruct());
    g_GC.automatic = false;
    GC_Collect(-1);
    EXPECT_EQ(g_GC.collectionCounter, 0);
    EXPECT_TRUE(Alive(watch));
    GC_SetGeneration(3);
    WeakRef* watchOld = Watch(NewStruct());  // generation 3: only a request reaches it
    GC_SetGeneration(0);
    g_GC.collectionRequested = true;
    g_GC.nextGeneration = 3;
    g_GC.timeBudget = kSpentBudget;  // a request is never time-limited
    GC_Collect(-1);
    EXPECT_TRUE(g_GC.stepCompleted);
    EXPECT_EQ(g_GC.lastCollectedGeneration, 3);
    EXPECT_FALSE(Alive(watch));
    EXPECT_FALSE(Alive(watchOld));
    EXPECT_FALSE(g_GC.collectionRequested);
}

TEST_F(Collector, TheThreadFreesBatchesAndTheMainThreadFinishesTheReleases) {
    LoadGame();
    GC_StartThread();
    g_GC.threadMode = g_GC.requestedThreadMode = true;
    ASSERT_TRUE(GC_ThreadRunning());

    RValue text = g_undefinedRV;
    RValue_CreateString(&text, "shared text");
    SharedArray* live = NewArray(1);  // kept by the global object, also held by garbage
    SetArray(Global(), "live", live);
    for (int32_t i = 0; i < 50; ++i) {
        ScriptObject* dead = NewStruct();
        ScriptObject_AddMemberValue(dead, "text", &text, 0);
        RValue liveValue = ArrayValue(live);
        ScriptObject_AddMemberValue(dead, "live", &liveValue, 0);
        SharedArray* inner = NewArray(2);  // dies in the same batch as its holder
        SetArray(dead, "inner", inner);
        RValue element = text;
        RValue_CopyRef(&element, &text);
        *SharedArray_GetElement(inner, 0) = element;
        RValue innerValue = ArrayValue(inner);
        RValue_CopyRef(&innerValue, &innerValue);
        *SharedArray_GetElement(inner, 1) = innerValue;  // an array holding itself
    }
    EXPECT_EQ(text.str->refCount, 101);
    EXPECT_EQ(SharedArray_RefCount(live), 51);
    GC_Collect(0);
    EXPECT_EQ(g_GCGenerations[0].freed, 100);
    EXPECT_EQ(text.str->refCount, 101);  // released on the main thread once the batch is done
    GC_FinalCollect();                    // waits for the thread and finishes the releases
    EXPECT_EQ(text.str->refCount, 1);
    EXPECT_EQ(SharedArray_RefCount(live), 1);
    EXPECT_EQ(g_GCDecrefList.valueCount, 0);
    EXPECT_EQ(g_GCDecrefList.arrayCount, 0);
    RValue_Free(&text);
}

// With copy-on-write on, the thread's batch needs nothing of the main thread
// for arrays: the array values that dead objects held drop their arrays'
// counts as the thread frees them (a live array's, and those of arrays dying
// with them, in either order), and the sweep's own arrays are deleted by the
// time the batch is done. Only the shared strings wait for the main thread.
TEST_F(Collector, TheThreadReleasesDeadObjectsArrayValuesWithoutTheMainThread) {
    LoadGame();
    GC_StartThread();
    g_GC.threadMode = g_GC.requestedThreadMode = true;
    ASSERT_TRUE(GC_ThreadRunning() && g_ArrayCopyOnWrite);

    RValue text = g_undefinedRV;
    RValue_CreateString(&text, "shared text");
    SharedArray* live = NewArray(1);  // kept by the global object, also held by garbage
    SetArray(Global(), "live", live);
    SharedArray* previous = nullptr;
    for (int32_t i = 0; i < 50; ++i) {
        ScriptObject* dead = NewStruct();
        RValue liveValue = ArrayValue(live);
        ScriptObject_AddMemberValue(dead, "live", &liveValue, 0);
        ScriptObject_AddMemberValue(dead, "text", &text, 0);
        SharedArray* inner = NewArray(2);  // dies with its holder: made after it, and held by the next one too
        SetArray(dead, "inner", inner);
        RValue innerValue = ArrayValue(inner);
        Array_SetElement(&innerValue, &liveValue, nullptr, 0);
        if (previous) {
            RValue previousValue = ArrayValue(previous);
            Array_SetElement(&innerValue, &previousValue, nullptr, 1);
        }
        previous = inner;
    }
    ASSERT_EQ(SharedArray_RefCount(live), 101);
    GC_Collect(0);
    GCBatch_Wait();  // the thread is done; the main thread has released nothing since
    EXPECT_EQ(g_GCGenerations[0].freed, 100);
    EXPECT_EQ(SharedArray_RefCount(live), 1);
    EXPECT_EQ(g_GCDecrefList.arrayCount, 0);
    EXPECT_LE(g_GCDecrefList.valueCount, 50);  // the texts at most
    GC_FinalCollect();
    EXPECT_EQ(text.str->refCount, 1);
    EXPECT_EQ(SharedArray_RefCount(live), 1);
    RValue_Free(&text);
}

// Rounds of dead structs, each holding an array or a string in its map's
// block, freed by the thread: the value cells the releases use come back to
// be used again, so the value-cell pool stops making pages. An array value
// needs no deferred release (with copy-on-write on, the thread counts it in
// the array's collector count); a shared string's moves to a pool cell that
// the main thread returns once it has released the value.
class CellReuse : public GCTest {
protected:
    void RunRounds(bool copyOnWrite, bool string) {
        LoadGame();
        GC_StartThread();
        g_GC.threadMode = g_GC.requestedThreadMode = true;
        g_ArrayCopyOnWrite = copyOnWrite;
        RValue text = g_undefinedRV;
        RValue_CreateString(&text, "held text");
        // A round holds more than the main thread's free cells keep.
        const int32_t perRound = static_cast<int32_t>(kFreeCellsKept) + 5000;
        int32_t pagesAfterTwo = 0;
        for (int32_t round = 0; round < 5; ++round) {
            for (int32_t i = 0; i < perRound; ++i) {
                ScriptObject* dead = NewStruct();
                if (string)
                    ScriptObject_AddMemberValue(dead, "text", &text, 0);
                else
                    SetArray(dead, "inner", NewArray(1));
            }
            GC_FinalCollect();  // the thread frees them and the main thread finishes the releases
            if (round == 1) pagesAfterTwo = RValuePool_Get().PageCount();
        }
        EXPECT_EQ(RValuePool_Get().PageCount(), pagesAfterTwo);
        EXPECT_LE(g_FreeCells.count, kFreeCellsKept + perRound);
        EXPECT_EQ(text.str->refCount, 1);
        RValue_Free(&text);
    }
};

TEST_F(CellReuse, ArraysWithCopyOnWriteOff) { RunRounds(false, false); }
TEST_F(CellReuse, ArraysWithCopyOnWriteOn) { RunRounds(true, false); }
TEST_F(CellReuse, Strings) { RunRounds(false, true); }

// While the thread frees a large batch, the objects it has freed so far are
// handed to the pools in pieces: what the program makes meanwhile may be one
// of them, clean, and stays its own once the thread has finished.
TEST_F(Collector, ObjectsFreedByTheThreadAreReusedWhileItsBatchRuns) {
    LoadGame();
    GC_StartThread();
    g_GC.threadMode = g_GC.requestedThreadMode = true;
    RValue text = g_undefinedRV;
    RValue_CreateString(&text, "dead text");
    std::vector<ScriptObject*> dead;
    for (int32_t i = 0; i < 20000; ++i) {
        dead.push_back(NewStruct());
        ScriptObject_AddMemberValue(dead.back(), "text", &text, 0);
    }
    std::sort(dead.begin(), dead.end());
    GC_Collect(0);
    ASSERT_EQ(g_GCGenerations[0].freed, 20000);
    // Made while the batch may still run (kept by the global object).
    SharedArray* made = HoldStructs(20000);
    for (int32_t i = 0; i < 20000; ++i) {
        ScriptObject* obj = SharedArray_GetElement(made, i)->obj;
        EXPECT_EQ(obj->m_pMembers == nullptr || obj->m_pMembers->count == 0, true) << i;
        RValue number = RValue_MakeReal(i);
        ScriptObject_AddMemberValue(obj, "n", &number, 0);
    }
    GC_FinalCollect();
    int32_t reused = 0;
    for (int32_t i = 0; i < 20000; ++i) {
        ScriptObject* obj = SharedArray_GetElement(made, i)->obj;
        reused += std::binary_search(dead.begin(), dead.end(), obj);
        ASSERT_TRUE(ScriptObject_HasMember(obj, "n")) << i;
        EXPECT_EQ(RValue_ToReal(ScriptObject_GetMemberByName(obj, "n")), i);
        EXPECT_GE(obj->m_TableSlot, 0);
    }
    EXPECT_EQ(text.str->refCount, 1);
    RecordProperty("reused", reused);
    RValue_Free(&text);
}

TEST_F(Collector, SweepsWithoutTheThreadReleaseArraysFreedTogether) {
    LoadGame();
    for (int32_t i = 0; i < 20; ++i) {
        SharedArray* outer = NewArray(1);
        SharedArray* inner = NewArray(1);
        RValue innerValue = ArrayValue(inner);
        ScriptObject* holder = NewStruct();
        ScriptObject_AddMemberValue(holder, "inner", &innerValue, 0);
        ScriptObject_AddMemberValue(holder, "again", &innerValue, 0);
        Array_SetElement(&innerValue, &innerValue, nullptr, 0);
        RValue outerValue = ArrayValue(outer);
        Array_SetElement(&outerValue, &innerValue, nullptr, 0);
        RValue_Free(&innerValue);
        RValue_Free(&outerValue);
    }
    int64_t cells = g_FreeCells.count;
    GC_Collect(0);  // every order of release touches only records that still exist
    EXPECT_EQ(g_GCGenerations[0].freed, 60);
    EXPECT_EQ(g_FreeCells.count, cells);  // the members lay in their maps' blocks: no cell taken, none given back
}

TEST_F(Collector, AnEntryInTheWrongSlotIsReportedAndKept) {
    LoadGame();
    ScriptObject* obj = NewStruct();
    int32_t slot = obj->m_TableSlot;
    obj->m_TableSlot = slot + 1000;
    CaptureConsole console;
    GC_Collect(0);
    EXPECT_TRUE(console.Contains("Entry in wrong slot - entry = " + std::to_string(slot + 1000) +
                                 ", actual = " + std::to_string(slot) + "\n"));
    EXPECT_EQ(GC_ObjectAt(slot), obj);
    obj->m_TableSlot = slot;
}

TEST_F(Collector, GenerationSelection) {
    struct Case {
        int32_t p, touched, freed, baselineTouched, baselineFreed;
        int64_t time, youngerTime;
        float ratio;
        int32_t next;
        const char* what;
    };
    const Case cases[] = {
        {0, 200, 0, 0, 0, 500, 0, 4096, 0, "little work: back to 0"},
        {0, 1000, 100, 300, 100, 100, 0, 4096, 1, "survivors grew more than twice the baseline"},
        {0, 1000, 900, 300, 100, 100, 0, 4096, 1, "few freed per survivor, far below the ratio"},
        {0, 1000, 5000, 300, 100, 100, 0, 4096, 0, "many freed per survivor"},
        {1, 1000, 900, 0, 0, 100, 0, 0.0f, 2, "a zero ratio goes deeper"},
        {1, 1000, 900, 0, 0, 900, 100, -1.0f, 2, "time rule: much slower than the younger generation"},
        {1, 1000, 900, 0, 0, 150, 100, -1.0f, 0, "time rule: about as fast"},
        {3, 1000, 0, 100, 0, 100, 0, 4096, 3, "deeper from 3 stays at 3"},
        {4, 1000, 0, 100, 0, 100, 0, 4096, 3, "deeper from 4 comes back to 3"},
        {4, 1000, 500, 1000, 0, 100, 0, 4096, 0, "older generations follow the time rule"},
        {0, 100, 0, 0, 0, 600, 0, 4096, 1, "a long cycle counts as work"},
    };
    for (const Case& c : cases) {
        GC_Reset();
        GCGeneration& gen = g_GCGenerations[c.p];
        gen.touched = c.touched;
        gen.freed = c.freed;
        gen.baselineTouched = c.baselineTouched;
        gen.baselineFreed = c.baselineFreed;
        gen.time = c.time;
        gen.ratio = c.ratio;
        if (c.p > 0) g_GCGenerations[c.p - 1].time = c.youngerTime;
        EXPECT_EQ(GC_SelectNextGeneration(c.p), c.next) << c.what;
    }
    GC_Reset();
    GCGeneration& young = g_GCGenerations[0];
    young.touched = 1000;
    young.freed = 5000;
    young.time = 100;
    GC_SelectNextGeneration(0);
    EXPECT_FLOAT_EQ(g_GCGenerations[0].ratio, 4096.0f * 1.1f);  // the ratio test raises the ratio either way
    for (GCGeneration& gen : g_GCGenerations) gen.time = 0;
}

TEST_F(Collector, ReleasingTheRootsLetsTheFinalCollectionFreeEverything) {
    LoadGame();
    static ScriptObject* s_shared = nullptr;
    s_shared = NewStruct();  // a shared prototype made on first use
    GC_ForgetOnFreeAll(&s_shared);
    Set(Global(), "a", NewStruct());
    ObjectContainer_Add(NewStruct());
    g_GC.timeBudget = kSpentBudget;
    GC_Collect(-1);
    GC_Collect(0);
    EXPECT_NE(s_shared, nullptr);
    EXPECT_GT(GC_ObjectCount(), 0);
    GC_ReleaseRoots();
    EXPECT_EQ(g_GlobalObject, nullptr);
    EXPECT_EQ(g_ObjectContainer, nullptr);
    EXPECT_EQ(s_shared, nullptr);
    GC_FinalCollect();
    EXPECT_EQ(GC_ObjectCount(), 0);
    GC_Reset();
    EXPECT_EQ(g_GC.collectionCounter, 0);
    EXPECT_EQ(g_GC.nextGeneration, 0);
    EXPECT_EQ(g_GCGenerations[0].lastCollection, -1);
}

#if WF_GC_VERIFY
TEST_F(Collector, VerificationReportsAMissingBarrierAndKeepsTheObject) {
    LoadGame();
    static std::string s_report;
    s_report.clear();
    GC_SetVerifyFailureHandler([](const char* report) { s_report = report; });
    ScriptObject* holder = NewStruct();
    Set(Global(), "holder", holder);
    GC_Collect(2);  // holder moves up to generation 1
    ASSERT_EQ(holder->m_Generation, 1);
    ScriptObject* young = NewStruct();
    // A store that skips the barrier: the young object is in no set.
    RValue* cell = ScriptObject_GetMemberByName(holder, "young");
    *cell = StructValue(young);
    WeakRef* watch = Watch(young);
    int64_t checked = GC_VerifiedSweeps();
    GC_Collect(0);
    GC_SetVerifyFailureHandler(nullptr);
    EXPECT_EQ(GC_VerifiedSweeps(), checked + 1);
    EXPECT_NE(s_report.find("would free 1 reachable object"), std::string::npos) << s_report;
    EXPECT_NE(s_report.find("<- a root"), std::string::npos) << s_report;
    EXPECT_TRUE(Alive(watch));
}
#endif
