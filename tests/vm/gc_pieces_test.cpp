// Work that the collector spreads over steps, and the rules it keeps while
// the program runs between them: the collected generation's object set is
// walked and the references of large objects (long arrays, the object
// container, structs of many members) are traced a piece at a time (an
// object freed directly meanwhile is never read, an element moved meanwhile
// is still traced), and the weak references of what the sweep will free read
// as cleared from the moment the marking ends, before the sweep reaches
// their targets.
#include <algorithm>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gc_fixture.h"
#include "value/var_map.h"
#include "value/variable_slots.h"

namespace {

bool GcPiecesMarkedNow(const ScriptObject* obj) { return obj->m_MarkCycle == g_GC.cycleCounter; }

// A method object: freed directly, its memory goes back to the system, so
// that the address sanitizer sees any later read.
ScriptObject* NewMethod() {
    RValue v;
    return RValue_NewMethod(&v);
}

class GCPieces : public GCTest {
protected:
    void SetUp() override {
        GCTest::SetUp();
        LoadGame();
        g_GC.timeBudget = kSpentBudget;  // every step stops at its first clock reading
    }
    void TearDown() override {
        g_GC.timeBudget = kGCDefaultTimeBudget;
        GCTest::TearDown();
    }

    // Steps until the condition holds, at most a thousand.
    template <typename Condition>
    static bool StepUntil(Condition condition) {
        for (int32_t i = 0; i < 1000; ++i) {
            if (condition()) return true;
            GC_Collect(-1);
        }
        return condition();
    }
};

constexpr int32_t kLong = 3000;  // far more elements than a large object's threshold and a step's work

// An old struct held by the global object, holding young methods as members
// "m0", "m1", ...: they fill generation 0's object set.
ScriptObject* OldHolderOfYoungMethods(std::vector<ScriptObject*>* young) {
    GC_SetGeneration(3);
    ScriptObject* holder = GCTest::NewStruct();
    GCTest::Set(g_GlobalObject, "holder", holder);
    GC_SetGeneration(0);
    for (int32_t i = 0; i < kLong; ++i) {
        young->push_back(NewMethod());
        GCTest::Set(holder, ("m" + std::to_string(i)).c_str(), young->back());
    }
    return holder;
}

TEST_F(GCPieces, AnElementTakenOutAndFreedBeforeItsTurnIsNeverRead) {
    SharedArray* list = NewArray(kLong);
    SetArray(Global(), "list", list);
    std::vector<ScriptObject*> methods;
    for (int32_t i = 0; i < kLong; ++i) {
        methods.push_back(NewMethod());
        SetElement(list, i, methods.back());
    }
    ScriptObject* last = methods.back();
    methods.pop_back();
    GC_Collect(-1);
    ASSERT_TRUE(StepUntil([&] { return GcPiecesMarkedNow(list->object); }));
    ASSERT_FALSE(GcPiecesMarkedNow(last)) << "the trace must not have reached it";
    // The program takes the element out and frees it directly.
    SetElement(list, kLong - 1, nullptr);
    ScriptObject_Free(last, false);
    FinishCycle();
    GC_Collect(0);
    for (ScriptObject* obj : methods) ASSERT_EQ(GC_ObjectAt(obj->m_TableSlot), obj);
}

TEST_F(GCPieces, ElementsMovedWhileTheirArrayIsHalfTracedAreStillTraced) {
    SharedArray* list = NewArray(kLong);
    SetArray(Global(), "list", list);
    std::vector<WeakRef*> watches;
    for (int32_t i = 0; i < kLong; ++i) {
        ScriptObject* obj = NewStruct();
        SetElement(list, i, obj);
        watches.push_back(Watch(obj));
    }
    GC_Collect(-1);
    ASSERT_TRUE(StepUntil([&] { return GcPiecesMarkedNow(list->object); }));
    // Moves as the array built-ins make them, announced, then bitwise and
    // without the barrier: the elements not traced yet go to the front, then
    // the array loses its second half.
    GC_BeforeMove(list->object, 0, list->length, 0);
    std::reverse(list->elements, list->elements + list->length);
    std::vector<ScriptObject*> kept;
    for (int32_t i = 0; i < kLong / 2; ++i) kept.push_back(SharedArray_GetElement(list, i)->obj);
    Array_SetLength(list, kLong / 2);
    FinishCycle();
    for (ScriptObject* obj : kept) {
        ASSERT_NE(GC_ObjectAt(obj->m_TableSlot), nullptr);
        ASSERT_EQ(GC_ObjectAt(obj->m_TableSlot), obj);
    }
    GC_Collect(0);
    int32_t alive = 0;
    for (WeakRef* w : watches) alive += Alive(w) ? 1 : 0;
    EXPECT_EQ(alive, kLong / 2);
}

TEST_F(GCPieces, AnObjectSetEntryFreedBeforeItsTurnIsSkipped) {
    std::vector<ScriptObject*> young;
    ScriptObject* holder = OldHolderOfYoungMethods(&young);
    GC_Collect(-1);  // copies generation 0's object set and remembers a first piece of it
    ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
    const auto untouched = std::find_if(young.rbegin(), young.rend(), [](ScriptObject* obj) {
        return !(obj->m_Flags & OBJFLAG_REMEMBERED) && !GcPiecesMarkedNow(obj);
    });
    ASSERT_NE(untouched, young.rend()) << "the set must take more than a step";
    ScriptObject* gone = *untouched;
    for (int32_t i = 0; i < kLong; ++i) {
        if (young[size_t(i)] == gone) Clear(holder, ("m" + std::to_string(i)).c_str());
    }
    ScriptObject_Free(gone, false);
    FinishCycle();
    for (ScriptObject* obj : young) {
        if (obj != gone) {
            ASSERT_EQ(GC_ObjectAt(obj->m_TableSlot), obj);
        }
    }
}

TEST_F(GCPieces, ObjectsFreedWhileTheSetsMergeLeaveThemAndTheRestStayRoots) {
    std::vector<ScriptObject*> young;
    ScriptObject* holder = OldHolderOfYoungMethods(&young);
    g_GC.nextGeneration = 2;  // its sweep merges generation 0's set into generation 1's
    GC_Collect(-1);
    ASSERT_TRUE(StepUntil([] { return g_GC.phase == GC_PHASE_COMPACT; }));
    std::vector<ScriptObject*> kept;
    for (int32_t i = 0; i < kLong; ++i) {
        if (i % 20 == 0) {
            Clear(holder, ("m" + std::to_string(i)).c_str());
            ScriptObject_Free(young[size_t(i)], false);
        } else {
            kept.push_back(young[size_t(i)]);
        }
    }
    FinishCycle();
    g_GC.timeBudget = kGCDefaultTimeBudget;
    // Promoted to generation 1 and held only by the old holder: generation
    // 1's set must name every one of them, and no freed one.
    GC_Collect(1);
    for (ScriptObject* obj : kept) {
        ASSERT_EQ(obj->m_Generation, 1);
        ASSERT_EQ(GC_ObjectAt(obj->m_TableSlot), obj);
    }
}

TEST_F(GCPieces, WeakReferencesReadAsClearedOnceTheMarkingHasEnded) {
    for (int32_t i = 0; i < kLong; ++i) NewStruct();  // garbage the sweep meets first
    ScriptObject* target = NewStruct();
    WeakRef* watch = Watch(target);
    GC_Collect(-1);
    ASSERT_TRUE(StepUntil([] { return g_GC.phase == GC_PHASE_SWEEP; }));
    ASSERT_EQ(GC_ObjectAt(target->m_TableSlot), target) << "the sweep must not have reached the target";
    EXPECT_FALSE(Alive(watch));
    EXPECT_EQ(target->m_WeakRefCount, 0u) << "the read left the target's list";
    RValue ref = g_undefinedRV;
    WeakRef_GetRef(watch, watch, &ref, 0, nullptr);
    EXPECT_EQ(RValue_Kind(&ref), uint32_t{RVK_UNDEFINED});
    FinishCycle();
    EXPECT_FALSE(Alive(watch));
}

// The object container is traced a piece at a time over the sets it holds
// still: what is added meanwhile goes to a fresh set through the barrier, an
// object removed meanwhile only has its entry emptied (and is never read
// once freed), removals shrink nothing while the sets are held, and the held
// sets drain into the current one once the trace has ended.
TEST_F(GCPieces, AHalfTracedContainerKeepsWhatIsAddedAndNeverReadsWhatIsRemoved) {
    std::vector<ScriptObject*> held;
    std::vector<WeakRef*> watches;
    for (int32_t i = 0; i < kLong; ++i) {
        held.push_back(NewStruct());
        ObjectContainer_Add(held.back());
        watches.push_back(Watch(held.back()));
    }
    std::vector<ScriptObject*> removed;
    for (int32_t i = 0; i < kLong; ++i) {
        removed.push_back(NewMethod());
        ObjectContainer_Add(removed.back());
    }
    ScriptObject* loose = NewStruct();
    Set(Global(), "loose", loose);
    WeakRef* looseWatch = Watch(loose);
    GC_Collect(-1);
    ASSERT_TRUE(StepUntil([&] { return GcPiecesMarkedNow(g_ObjectContainer); }));
    ASSERT_FALSE(g_ObjectContainer->m_Held.empty()) << "the trace holds the container's set";
    ASSERT_TRUE(std::any_of(removed.begin(), removed.end(), [](ScriptObject* m) { return !GcPiecesMarkedNow(m); }))
        << "the trace must not have reached every entry";
    for (ScriptObject* method : removed) {
        ObjectContainer_Remove(method);
        ScriptObject_Free(method, false);
    }
    ObjectContainer_Add(loose);
    Clear(Global(), "loose");
    FinishCycle();
    EXPECT_TRUE(Alive(looseWatch));
    for (size_t i = 0; i < held.size(); ++i) ASSERT_TRUE(Alive(watches[i])) << i;

    // The held sets drain as the container changes.
    for (int32_t i = 0; i < 4 * kLong && !g_ObjectContainer->m_Held.empty(); ++i) {
        ObjectContainer_Remove(loose);
        ObjectContainer_Add(loose);
    }
    EXPECT_TRUE(g_ObjectContainer->m_Held.empty());
    for (ScriptObject* obj : held) ASSERT_TRUE(ObjectContainer_Contains(obj));
    EXPECT_TRUE(ObjectContainer_Contains(loose));
    EXPECT_EQ(ObjectContainer_Count(), 2 * kLong + 2) << "the structs, their watches, the loose one and its watch";
}

// A large container that loses most of its objects is drained into a smaller
// set a few entries at each change; a rehash at once moved tens of thousands
// in one removal.
TEST_F(GCPieces, ALargeContainerShrinksAFewEntriesAtATime) {
    g_GC.automatic = false;
    constexpr int32_t kMany = 100000;
    constexpr int32_t kLeft = 1000;
    std::vector<ScriptObject*> objs;
    for (int32_t i = 0; i < kMany; ++i) {
        objs.push_back(NewStruct());
        ObjectContainer_Add(objs.back());
    }
    // Frames pass: the room the set keeps for its recent peak decays, so
    // that the removals below may shrink it.
    for (int i = 0; i < 70; ++i) MemoryManager::NextFrame();
    int64_t most = 0;
    for (int32_t i = kLeft; i < kMany; ++i) {
        const int64_t moved = ObjectSet_EntriesMoved();
        ObjectContainer_Remove(objs[size_t(i)]);
        most = std::max(most, ObjectSet_EntriesMoved() - moved);
    }
    EXPECT_LE(most, kObjectSetWholeGrowthCapacity / 4) << "entries moved by one removal";
    EXPECT_LE(g_ObjectContainer->m_pSet->capacity, 4096);
    for (int32_t i = 0; i < kMany; ++i) ASSERT_EQ(ObjectContainer_Contains(objs[size_t(i)]), i < kLeft) << i;
    g_GC.automatic = true;
}

// A struct of many members is traced by position, a piece at a time. Its
// member ids share one home position in its member map while the map holds
// 8,192 entries, so they sit in one run in the order they came: a removal at
// the run's start moves every entry after it one position down, and the
// rehash that doubles the map moves every other one of them down to half its
// offset, both past the trace's cursor into the part already traced. What
// moves so, and an old struct stored into a member already traced (whose
// only other holder lets it go), survive the cycle; the verification mode
// finds nothing reachable swept.
TEST_F(GCPieces, AHalfTracedStructKeepsWhatItsMembersMapMovesAndWhatIsStoredIntoIt) {
    constexpr int32_t kHome = 7;
    constexpr int32_t kApart = 8192;  // the map's capacity for kLong members: every id lands at kHome's position
    auto idOf = [](int32_t n) { return kHome + n * kApart; };
    ScriptObject* big = NewStruct();
    Set(Global(), "big", big);
    ScriptObject* loose = NewStruct();
    Set(Global(), "loose", loose);
    WeakRef* looseWatch = Watch(loose);
    std::vector<ScriptObject*> members;
    std::vector<WeakRef*> watches;
    auto add = [&](int32_t n) {
        ScriptObject* member = NewStruct();
        *ScriptObject_FindOrAllocVar(big, idOf(n)) = StructValue(member);
        GC_WriteBarrier(big, member);
        members.push_back(member);
        watches.push_back(Watch(member));
    };
    for (int32_t n = 0; n < kLong; ++n) add(n);
    ASSERT_EQ(big->m_pMembers->Capacity(), kApart);
    GC_Collect(-1);
    // Until the cursor has passed the middle of the run.
    ASSERT_TRUE(StepUntil([&] { return GcPiecesMarkedNow(members[kLong / 2]); }));
    ASSERT_GT(g_GCPieceTraces, 0);
    ASSERT_FALSE(GcPiecesMarkedNow(members[kLong - 1])) << "the struct must be half traced";
    constexpr int32_t kRemoved = 100;
    for (int32_t n = 0; n < kRemoved; ++n) ASSERT_TRUE(ScriptObject_RemoveMember(big, idOf(n)));
    *ScriptObject_FindOrAllocVar(big, idOf(kRemoved)) = StructValue(loose);
    GC_WriteBarrier(big, loose);
    Clear(Global(), "loose");
    for (int32_t n = kLong; big->m_pMembers->Capacity() == kApart; ++n) add(n);
    FinishCycle();
    EXPECT_TRUE(Alive(looseWatch));
    for (int32_t n = kRemoved + 1; n < kLong; ++n) EXPECT_TRUE(Alive(watches[n])) << "member " << n << " was freed";
}

}  // namespace
