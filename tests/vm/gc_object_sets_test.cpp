// The object sets under stores into old objects. A holder of few references
// stands in its sets for what it stores, so that old holders overwritten
// frame after frame keep the sets as small as the holders and what they
// dropped is freed; a holder that holds nothing young any more leaves the
// set when a cycle walks it; and the walk, spread over steps, still meets
// every entry it has not reached while entries before it are dropped, objects
// are freed and holders store again. Every sweep here is checked against a
// full mark (verification builds), so nothing reachable is freed.
#include <algorithm>
#include <string>
#include <vector>

#include "gc_fixture.h"
#include "value/object_set.h"

namespace {


bool Registered(const ScriptObject* obj) { return GC_ObjectAt(obj->m_TableSlot) == obj; }

class GCObjectSets : public GCTest {
protected:
    void SetUp() override {
        GCTest::SetUp();
        LoadGame();
    }
    void TearDown() override {
        g_GC.timeBudget = kGCDefaultTimeBudget;
        g_GC.forcedStepTime = kGCForcedStepTime;
        GCTest::TearDown();
    }

    // n structs of generation 3 held by an array of generation 3 that the
    // global object holds.
    static std::vector<ScriptObject*> OldHolders(int32_t n) {
        GC_SetGeneration(3);
        SharedArray* list = NewArray(n);
        SetArray(g_GlobalObject, "holders", list);
        std::vector<ScriptObject*> holders;
        for (int32_t i = 0; i < n; ++i) {
            holders.push_back(NewStruct());
            SetElement(list, i, holders.back());
        }
        GC_SetGeneration(0);
        return holders;
    }
    static int32_t SetCount(int32_t generation) { return g_GCGenerations[generation].objectSet->count; }
    // A generation's set in the order a cycle's walk meets its entries.
    static std::vector<ScriptObject*> WalkOrder(int32_t generation) {
        std::vector<ScriptObject*> order;
        ObjectSet_ForEach(g_GCGenerations[generation].objectSet, [&](ScriptObject* obj) { order.push_back(obj); });
        return order;
    }
};

// The game-shaped load: every frame each old holder gets a new struct (with
// a child of its own) in place of the last one, and a little garbage is made.
// With the stored objects in the set, the set would gain a holder's worth of
// entries every frame and keep every struct ever stored alive.
TEST_F(GCObjectSets, OverwritingTheSameOldHoldersEveryFrameKeepsTheSetsAndTheHeapBounded) {
    constexpr int32_t kHolders = 500;
    constexpr int32_t kFrames = 300;
    const std::vector<ScriptObject*> holders = OldHolders(kHolders);
    // A young collection every tenth frame (whole, so that the heap shows
    // what the cycles keep rather than how fast they go).
    int32_t largestSet = 0, mostObjects = 0;
    for (int32_t frame = 0; frame < kFrames; ++frame) {
        for (ScriptObject* holder : holders) {
            ScriptObject* kept = NewStruct();
            Set(kept, "child", NewStruct());
            Set(holder, "kept", kept);
            NewStruct();
        }
        largestSet = std::max(largestSet, SetCount(0));
        mostObjects = std::max(mostObjects, GC_ObjectCount());
        if (frame % 10 == 9) GC_Collect(0);
    }
    EXPECT_LE(largestSet, kHolders + 16) << "the holders, not every struct they were given";
    // Ten frames' objects and what lives: what the holders dropped is freed
    // by the next young collection.
    EXPECT_LT(mostObjects, 12 * 3 * kHolders) << "what the holders dropped is freed";
    for (ScriptObject* holder : holders) {
        ScriptObject* kept = Member(holder, "kept");
        ASSERT_TRUE(kept && Registered(kept) && Registered(Member(kept, "child")));
    }
}

// Half the holders drop what they hold; a cycle walked a few entries a step
// removes them from the set while the rest stay, with the program running
// between the steps: a holder stores again, a held object is freed directly.
TEST_F(GCObjectSets, HoldersThatHoldNothingYoungLeaveTheSetAsTheWalkMeetsThem) {
    constexpr int32_t kHolders = 3000;
    const std::vector<ScriptObject*> holders = OldHolders(kHolders);
    for (ScriptObject* holder : holders) Set(holder, "kept", NewStruct());
    ASSERT_EQ(SetCount(0), kHolders);
    // Two holders store again during the cycle, one that the walk has met
    // already (the first it meets) and one it meets later (the last): which
    // holders those are depends on their addresses.
    const std::vector<ScriptObject*> order = WalkOrder(0);
    ScriptObject* const met = order.front();
    ScriptObject* const unmet = order.back();
    // The odd holders keep their struct but one, whose struct is freed
    // directly before the walk meets it; the even ones and the two that
    // store again drop theirs.
    size_t freedAt = kHolders - 1;
    while (holders[freedAt] == met || holders[freedAt] == unmet) freedAt -= 2;
    std::vector<bool> holds(kHolders);
    for (size_t i = 0; i < holders.size(); ++i) {
        holds[i] = (i % 2 == 1 && i != freedAt) || holders[i] == met || holders[i] == unmet;
        if (i % 2 == 0 || holders[i] == met || holders[i] == unmet) Clear(holders[i], "kept");
    }

    g_GC.timeBudget = kSpentBudget;
    g_GC.forcedStepTime = kSpentBudget;
    GC_Collect(-1);
    ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
    GC_Collect(-1);
    ASSERT_EQ(g_GC.phase, GC_PHASE_MARK) << "the walk must take more than two steps";
    ScriptObject* late = NewStruct();
    ScriptObject* lateToo = NewStruct();
    Set(met, "kept", late);
    Set(unmet, "kept", lateToo);
    ScriptObject* freed = Member(holders[freedAt], "kept");
    Clear(holders[freedAt], "kept");
    ScriptObject_Free(freed, false);
    FinishCycle();

    // The holder that stored after the walk dropped it is entered in the
    // set by the next cycle, before its walk. (The holder whose struct was
    // freed stays or goes by whether the walk had met it before.)
    for (size_t i = 0; i < holders.size(); ++i) {
        if (i == freedAt || holders[i] == met) continue;
        ASSERT_EQ(InSet(0, holders[i]), holds[i]) << i;
        if (holds[i]) {
            ASSERT_TRUE(Registered(Member(holders[i], "kept"))) << i;
        }
    }
    // The next cycle finds what the holders stored from the set alone.
    GC_Collect(0);
    EXPECT_TRUE(Registered(late) && Registered(lateToo));
    EXPECT_TRUE(InSet(0, met) && InSet(0, unmet));
    EXPECT_FALSE(InSet(0, holders[freedAt])) << "it held nothing young when this cycle walked it";
    EXPECT_EQ(SetCount(0), std::count(holds.begin(), holds.end(), true));
}

// A young object stored into an old holder that the walk of the cycle in
// progress has already dropped (it held nothing young then), with nothing
// else referring to it: it and what it holds live through the next cycles of
// each generation, run a step at a time with garbage made between the steps,
// and through a young cycle after those.
class GCDroppedHolders : public GCObjectSets, public ::testing::WithParamInterface<int32_t> {};

TEST_P(GCDroppedHolders, AYoungObjectStoredAfterTheWalkDroppedItsHolderLives) {
    constexpr int32_t kHolders = 2000;
    const std::vector<ScriptObject*> holders = OldHolders(kHolders);
    for (ScriptObject* holder : holders) Set(holder, "kept", NewStruct());
    for (ScriptObject* holder : holders) Clear(holder, "kept");
    ScriptObject* const holder = WalkOrder(0).front();

    g_GC.timeBudget = kSpentBudget;
    g_GC.forcedStepTime = kSpentBudget;
    GC_Collect(-1);  // the cycle's first step: the walk meets the holder first
    ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
    ScriptObject* young = NewStruct();
    Set(young, "child", NewStruct());
    Set(holder, "kept", young);
    WeakRef* const watchYoung = Watch(young);
    WeakRef* const watchChild = Watch(Member(young, "child"));
    const auto runCycle = [](int32_t generation) {
        g_GC.nextGeneration = generation;
        do {
            for (int32_t i = 0; i < 50; ++i) NewStruct();
            GC_Collect(-1);
        } while (g_GC.state == GC_STATE_MARKING);
    };
    FinishCycle();
    runCycle(GetParam());
    runCycle(0);
    EXPECT_TRUE(Alive(watchYoung));
    EXPECT_TRUE(Alive(watchChild));
    ASSERT_EQ(Member(holder, "kept"), young);
    EXPECT_TRUE(Registered(young) && Registered(Member(young, "child")));
}

INSTANTIATE_TEST_SUITE_P(NextGeneration, GCDroppedHolders, ::testing::Values(0, 1, 2));

// Frames of the same work: 10,000 young structs stored into an old long
// array (too many references for the array to stand in for them, so each
// enters generation 0's set), dropped again, and a deep collection, as a
// game creating and destroying instances does. The sets that take the young
// sets' places after the deep sweep keep their size, so after the first
// frames no set grows again: no entry is moved between tables.
TEST_F(GCObjectSets, FramesOfTheSameStoresMoveNoSetEntriesOnceTheSetsHaveGrown) {
    constexpr int32_t kStores = 10000;
    GC_SetGeneration(3);
    SharedArray* list = NewArray(kStores);
    SetArray(Global(), "list", list);
    GC_SetGeneration(0);
    std::vector<int64_t> moved;
    for (int32_t frame = 0; frame < 6; ++frame) {
        const int64_t before = ObjectSet_EntriesMoved();
        for (int32_t i = 0; i < kStores; ++i) SetElement(list, i, NewStruct());
        ASSERT_EQ(SetCount(0), kStores);
        for (int32_t i = 0; i < kStores; ++i) SetElement(list, i, nullptr);
        GC_Collect(kGCGenerations - 1);
        moved.push_back(ObjectSet_EntriesMoved() - before);
    }
    EXPECT_GT(moved[0], kStores) << "the first frame grows the set";
    for (size_t frame = 2; frame < moved.size(); ++frame) EXPECT_EQ(moved[frame], 0) << "frame " << frame;
}

// The sets grown by one game are given back when every object goes, so that
// the next game's sets start as small (and grow the same way) as the first's.
TEST_F(GCObjectSets, FreeingEveryObjectGivesTheSetsBackAtTheirFirstSize) {
    int32_t first[kGCGenerations];
    for (int32_t g = 0; g < kGCGenerations; ++g) first[g] = g_GCGenerations[g].objectSet->capacity;
    constexpr int32_t kStores = 5000;
    GC_SetGeneration(3);
    SharedArray* list = NewArray(kStores);
    SetArray(Global(), "list", list);
    GC_SetGeneration(0);
    for (int32_t i = 0; i < kStores; ++i) SetElement(list, i, NewStruct());
    GC_Collect(kGCGenerations - 1);  // the young set goes to the next generation's
    for (int32_t i = 0; i < kStores; ++i) SetElement(list, i, NewStruct());
    ASSERT_GT(g_GCGenerations[0].objectSet->capacity, first[0]);

    g_ObjectContainer = nullptr;
    g_GlobalObject = nullptr;
    GC_FreeAllObjects();
    for (int32_t g = 0; g < kGCGenerations; ++g) {
        EXPECT_EQ(g_GCGenerations[g].objectSet->count, 0) << g;
        EXPECT_EQ(g_GCGenerations[g].objectSet->capacity, first[g]) << "generation " << g;
    }
}

// An object that leaves the object container while something still holds it
// keeps what the barrier entered it in the sets for: an old struct, entered
// once for the container, stores a young array (as a holder of few and of
// many references), leaves the container and is held by the global object
// alone; the young cycles that follow keep the array.
TEST_F(GCObjectSets, AnObjectLeavingTheContainerStillHoldsTheYoungObjectsItStored) {
    for (int32_t members : {1, 80}) {
        SCOPED_TRACE(testing::Message() << members << " members");
        ScriptObject* keeper = NewStruct();
        for (int32_t m = 1; m < members; ++m) ScriptObject_AddMemberReal(keeper, ("m" + std::to_string(m)).c_str(), m, 0);
        ObjectContainer_Add(keeper);
        for (int32_t i = 0; i < 2; ++i) GC_Collect(3);  // each promotes generations 0 and 1 by one
        ASSERT_EQ(keeper->m_Generation, 2);
        Set(Global(), "keeper", keeper);
        SharedArray* young = NewArray(6);
        SetArray(keeper, "arr", young);
        WeakRef* watch = Watch(young->object);
        ObjectContainer_Remove(keeper);
        for (int32_t g : {0, 0, 1, 0}) {
            GC_Collect(g);
            ASSERT_TRUE(Alive(watch)) << "after a collection of generation " << g;
        }
        ASSERT_TRUE(Registered(keeper));
        Clear(Global(), "keeper");
        GC_Collect(kGCGenerations - 1);
        EXPECT_FALSE(Alive(watch));
    }
}

}  // namespace
