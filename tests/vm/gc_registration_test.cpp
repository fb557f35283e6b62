#include <algorithm>
#include <vector>

#include "gc_fixture.h"
#include "value/gc_barrier.h"

namespace {

// A young cycle left in its marking, with free slots inside its range.
void StartYoungCycle() {
    for (int32_t i = 0; i < 300; ++i) GCTest::NewStruct();
    g_GC.timeBudget = kSpentBudget;
    GC_Collect(-1);
}

}  // namespace

using Registration = GCTest;

// What a registration writes, whichever way its slot comes: the slot at the
// top of the free-slot stack (the common case), or the slow way after an
// allocation-paced step or past an entry it may not take.
TEST_F(Registration, ANewObjectIsEnteredInFullWhicheverWayItsSlotComes) {
    LoadGame();
    HoldStructs(400);  // more to mark than a spent step does
    struct Case {
        const char* name;
        int32_t generation;
        bool duringCycle;
        bool stepDue;
    };
    const Case cases[] = {
        {"idle", 0, false, false},
        {"idle, step due", 0, false, true},
        {"loading", 4, false, false},
        {"loading, step due", 4, false, true},
        {"marking", 0, true, false},
        {"marking, step due", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.duringCycle && g_GC.state != GC_STATE_MARKING) StartYoungCycle();
        if (c.duringCycle) {
            ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
        }
        GC_SetGeneration(c.generation);
        if (c.stepDue) g_GCNew.countdown = 1;
        const int64_t registered = g_GC.totalRegistered;
        const int32_t count = GC_ObjectCount();
        ScriptObject* obj = NewStruct();
        GC_SetGeneration(0);
        const int32_t slot = obj->m_TableSlot;
        const GCObjectTable& t = GC_Table();
        ASSERT_GE(slot, 0);
        EXPECT_EQ(t.objects[slot], obj);
        EXPECT_EQ(t.generations[slot], c.generation);
        EXPECT_EQ(obj->m_Generation, c.generation);
        EXPECT_EQ(obj->m_CreationCycle, g_GC.cycleCounter);
        EXPECT_EQ(obj->m_Flags, uint32_t{OBJFLAG_EXTENSIBLE});
        EXPECT_EQ(g_GC.totalRegistered, registered + 1);
        EXPECT_EQ(GC_ObjectCount(), count + 1);
        const GCGeneration& gen = g_GCGenerations[c.generation];
        EXPECT_LE(gen.rangeMin, slot);
        EXPECT_GE(gen.rangeMax, slot);
        EXPECT_FALSE(slot >= g_GC.rangeStart && slot < g_GC.rangeEnd);
        if (c.duringCycle) {
            EXPECT_LE(g_GCNew.newMin[c.generation], slot);
            EXPECT_GE(g_GCNew.newMax[c.generation], slot);
        }
        if (c.stepDue) {
            EXPECT_EQ(g_GCNew.countdown, kGCAllocationStepInterval);
        }
    }
    FinishCycle();
    ExpectTableConsistent();
}

// The free-slot stack may name a slot that the table's scan has handed out
// since: the new object passes over it and leaves its holder in place.
TEST_F(Registration, AFreeSlotEntryOfAnOccupiedSlotIsPassedOver) {
    LoadGame();
    ScriptObject* held = NewStruct();
    Set(Global(), "held", held);
    GCObjectTable& t = GC_Table();
    ASSERT_LT(t.freeCount, t.capacity);
    t.freeSlots[t.freeCount++] = held->m_TableSlot;
    ScriptObject* made = NewStruct();
    EXPECT_NE(made->m_TableSlot, held->m_TableSlot);
    EXPECT_EQ(t.objects[held->m_TableSlot], held);
    EXPECT_EQ(t.objects[made->m_TableSlot], made);
    GC_Collect(0);
    EXPECT_EQ(Member(Global(), "held"), held);
    ExpectTableConsistent();
}

// With the free-slot stack empty, new objects take the free slots from
// where the table's scan goes on, upward, passing the slots held.
TEST_F(Registration, WithTheStackEmptyNewObjectsTakeTheFreeSlotsUpwardFromTheScan) {
    LoadGame();
    std::vector<ScriptObject*> made;
    for (int32_t i = 0; i < 12; ++i) made.push_back(NewStruct());
    std::vector<int32_t> freed;
    for (size_t i = 1; i < made.size(); i += 3) {
        freed.push_back(made[i]->m_TableSlot);
        freed.push_back(made[i + 1]->m_TableSlot);
    }
    std::sort(freed.begin(), freed.end());
    for (size_t i = 1; i < made.size(); i += 3) {
        ScriptObject_Free(made[i], false);
        ScriptObject_Free(made[i + 1], false);
    }
    GCObjectTable& t = GC_Table();
    t.freeCount = 0;  // every free slot is left to the scan
    t.lowestFree = t.scanFrom = made[0]->m_TableSlot;
    for (int32_t slot : freed) {
        ScriptObject* obj = NewStruct();
        ASSERT_EQ(obj->m_TableSlot, slot);
        ASSERT_EQ(t.objects[slot], obj);
    }
    for (size_t i = 0; i < made.size(); i += 3) EXPECT_EQ(t.objects[made[i]->m_TableSlot], made[i]);
    ExpectTableConsistent();
}

// Structs freed one by one go back to their pool and come out again last
// first, each whole and unlinked, before any new one is made.
TEST_F(Registration, PooledStructsComeBackLastFirstAndUnlinked) {
    LoadGame();
    std::vector<ScriptObject*> freed;
    for (int32_t i = 0; i < 3; ++i) freed.push_back(NewStruct());
    for (ScriptObject* obj : freed) ScriptObject_Free(obj, false);
    for (int32_t i = 2; i >= 0; --i) {
        ScriptObject* obj = NewStruct();
        ASSERT_EQ(obj, freed[static_cast<size_t>(i)]);
        EXPECT_EQ(obj->m_pPoolNext, nullptr);
        EXPECT_EQ(obj->m_pPrototype, nullptr);
        EXPECT_EQ(obj->m_Kind, OBJKIND_STRUCT);
        EXPECT_EQ(GC_Table().objects[obj->m_TableSlot], obj);
    }
    EXPECT_EQ(g_ObjectPools[OBJKIND_STRUCT].head, nullptr);
    ScriptObject* fresh = NewStruct();
    for (ScriptObject* obj : freed) EXPECT_NE(fresh, obj);
    ExpectTableConsistent();
}
