// The compaction: what one of its steps may cost, and its scan on the
// collector thread. A step's table reads stay within its units (the objects
// made during a compaction fill the slots it has emptied behind it, and a
// later step walks past them); with the thread listing the range's objects,
// the game thread goes on meanwhile (stores through the write barrier, new
// objects, weak reference reads, objects freed directly inside the range)
// and the compaction leaves the generations, the slots and the weak
// references as the game thread's own walk does. Under ThreadSanitizer the
// scan must not race with any of it.
#include <vector>

#include "core/timing.h"
#include "gc_thread_fixture.h"

namespace {

void RecordCompactionStop(const GCStopRecord& stop, void* user) {
    static_cast<std::vector<GCStopRecord>*>(user)->push_back(stop);
}

class GCCompaction : public GCThreadTest {
protected:
    void TearDown() override {
        GC_SetStopObserver(nullptr, nullptr);
        g_GC.automatic = true;
        GCThreadTest::TearDown();
    }
    static bool Compacting() { return g_GC.state == GC_STATE_MARKING && g_GC.phase == GC_PHASE_COMPACT; }
};

// Objects made between two compaction steps, with allocation-paced steps
// off, land in the slots the compaction emptied behind its cursor: the next
// step walks past all of them to find a free slot. Every step, the thread's
// or not, reads at most one walk unit's slots per unit it counts.
TEST_F(GCCompaction, AStepReadsNoMoreSlotsThanItsUnitsAllow) {
    constexpr int32_t kGarbage = 60000, kKept = 3000, kMadeMeanwhile = 40000;
    constexpr int64_t kSlotsPerUnit = 32;
    for (bool thread : {false, true}) {
        SCOPED_TRACE(thread ? "with the collector thread" : "on the game thread");
        LoadGame();
        if (thread) StartThread();
        // A young range far sparser than the table: the cycle compacts it.
        for (int32_t i = 0; i < kGarbage; ++i) NewStruct();
        SharedArray* kept = HoldStructs(kKept);
        ASSERT_TRUE(StepInto(GC_PHASE_COMPACT));
        g_GC.timeBudget = kSpentBudget;
        g_GC.forcedStepTime = kSpentBudget;
        std::vector<GCStopRecord> stops;
        GC_SetStopObserver(RecordCompactionStop, &stops);
        // The first objects have moved down, leaving their old slots behind.
        for (int32_t i = 0; i < 100000 && Compacting() && g_GC.rangeStart < kGarbage; ++i) GC_Collect(-1);
        ASSERT_TRUE(Compacting());
        g_GC.automatic = false;
        int32_t made = 0, behind = 0;
        auto make = [&] {
            ++made;
            behind += NewStruct()->m_TableSlot < g_GC.rangeStart;
        };
        while (GC_Table().freeCount > 0) make();  // the sweep's free slots behind the cursor, on the stack
        for (int32_t i = 0; i < kMadeMeanwhile; ++i) make();
        g_GC.automatic = true;
        ASSERT_GT(behind, kGarbage / 2) << "the new objects fill the emptied slots of " << made;
        for (int32_t i = 0; i < 100000 && Compacting(); ++i) {
            const int64_t readBefore = g_GC.compactionSlotsRead;
            const size_t stopsBefore = stops.size();
            GC_Collect(-1);
            const int64_t read = g_GC.compactionSlotsRead - readBefore;
            int64_t units = 0;
            for (size_t k = stopsBefore; k < stops.size(); ++k) units += stops[k].work + stops[k].untimedWork;
            ASSERT_LE(read, kSlotsPerUnit * (units + 2)) << "step " << i << ": " << units << " units";
        }
        ASSERT_EQ(g_GC.state, GC_STATE_IDLE);
        for (int32_t i = 0; i < kKept; ++i) ASSERT_TRUE(GC_ObjectAt(SharedArray_GetElement(kept, i)->obj->m_TableSlot));
        GC_SetStopObserver(nullptr, nullptr);
        ExpectTableConsistent();
        g_GC.timeBudget = kGCDefaultTimeBudget;
        g_GC.forcedStepTime = kGCForcedStepTime;
        GC_StopThread();
        GC_FreeAllObjects();
    }
}

// What a deep cycle's compaction leaves, by the game thread's walk and with
// the thread's scan: the objects per generation (the generations below g - 1
// promoted), the slots (every object where the table says), the weak
// references (those to what went cleared, the others kept).
struct CompactionOutcome {
    int32_t perGeneration[kGCGenerations] = {};
    int32_t objects = 0;
    int32_t highestSlot = -1;
    int32_t aliveWatches = 0;
    bool operator==(const CompactionOutcome&) const = default;
};

class GCCompactionOutcome : public GCCompaction {
protected:
    CompactionOutcome Run(bool thread) {
        LoadGame();
        if (thread) StartThread();
        std::vector<WeakRef*> watches;
        ScriptObject* link = Global();
        for (int32_t i = 0; i < 4000; ++i) {
            GC_SetGeneration(i % 3);
            ScriptObject* garbage = NewStruct();
            if (i % 10 == 0) watches.push_back(Watch(garbage));
            if (i % 4 != 0) continue;
            ScriptObject* node = NewStruct();
            Set(link, "next", node);
            if (i % 40 == 0) watches.push_back(Watch(node));
            link = node;
        }
        GC_SetGeneration(0);
        GC_Collect(2);
        CompactionOutcome out;
        GC_CountObjectsPerGeneration(out.perGeneration);
        out.objects = GC_ObjectCount();
        const GCObjectTable& t = GC_Table();
        for (int32_t s = 0; s < t.capacity; ++s)
            if (t.objects[s]) out.highestSlot = s;
        for (WeakRef* w : watches) out.aliveWatches += Alive(w);
        ExpectTableConsistent();
        return out;
    }
};

TEST_F(GCCompactionOutcome, TheThreadsScanLeavesWhatTheGameThreadsWalkDoes) {
    const CompactionOutcome without = Run(false);
    GC_FreeAllObjects();
    const CompactionOutcome with = Run(true);
    EXPECT_EQ(without.aliveWatches, 100) << "the chain's watches";
    EXPECT_EQ(without.highestSlot, without.objects - 1) << "the compaction leaves no gap";
    EXPECT_GT(without.perGeneration[1], 0) << "generation 0 promoted";
    EXPECT_EQ(without.perGeneration[0], 0);
    EXPECT_TRUE(with == without) << "objects " << with.objects << "/" << without.objects << ", highest slot "
                                 << with.highestSlot << "/" << without.highestSlot << ", generation 1 "
                                 << with.perGeneration[1] << "/" << without.perGeneration[1];
}

#if defined(__SANITIZE_THREAD__)
constexpr int32_t kCompactionFrames = 300;
#else
constexpr int32_t kCompactionFrames = 1000;
#endif
constexpr int32_t kCompactionPlaces = 32;
constexpr int32_t kCompactionNatives = 64;

// Young cycles over sparse ranges compact them with the thread's scan while
// the game thread stores through the barrier into an old holder, makes
// objects, reads weak references and frees objects directly (inside the
// compaction's range too).
TEST_F(GCCompaction, TheGameThreadMutatesWhileTheThreadListsTheRange) {
    LoadGame();
    FrameTimer timer;
    timer.SetFPS(2000);
    GC_SetFrameTimer(&timer);
    StartThread();
    GC_SetGeneration(3);
    SharedArray* holder = NewArray(kCompactionPlaces);
    SetArray(Global(), "holder", holder);
    GC_SetGeneration(0);
    std::vector<double> expected(kCompactionPlaces, -1);
    std::vector<ScriptObject*> natives;
    GC_AddRootEnumerator(ReportHeldObjects, &natives);
    std::vector<WeakRef*> garbageWatches, keptWatches;
    int32_t compactingFrames = 0, directFrees = 0, freedInRange = 0;
    for (int32_t frame = 0; frame < kCompactionFrames; ++frame) {
        for (int32_t i = 0; i < 300; ++i) {
            ScriptObject* obj = NewStruct();
            if (i % 16 == 0 && garbageWatches.size() < 4096) garbageWatches.push_back(Watch(obj));
        }
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t place = (frame * 4 + k) % kCompactionPlaces;
            SetElement(holder, place, Stamped(frame * 4 + k));
            expected[size_t(place)] = frame * 4 + k;
        }
        if (frame % 8 == 0) {
            ScriptObject* kept = Stamped(-1);
            Set(Global(), "kept", kept);
            keptWatches.push_back(Watch(kept));
        }
        natives.push_back(Stamped(-frame));
        if (natives.size() > size_t(kCompactionNatives)) {
            ScriptObject* gone = natives.front();
            natives.erase(natives.begin());
            if (frame % 2 == 0) {
                const int32_t slot = gone->m_TableSlot;
                freedInRange += Compacting() && slot >= g_GC.rangeStart && slot < g_GC.rangeEnd;
                ScriptObject_Free(gone, false);
                ++directFrees;
            }
        }
        for (size_t w = size_t(frame) % 5; w < garbageWatches.size(); w += 5) WeakRef_Target(garbageWatches[w]);
        ASSERT_TRUE(Alive(keptWatches.back()));
        compactingFrames += Compacting();
        GC_Collect(-1);
        if (frame % 64 == 63) {
            for (int32_t p = 0; p < kCompactionPlaces; ++p) ASSERT_EQ(StampOf(holder, p), expected[size_t(p)]) << p;
        }
    }
    GC_RemoveRootEnumerator(ReportHeldObjects, &natives);
    natives.clear();
    GC_FinalCollect();
    ExpectMutatorOutcome(holder, expected, keptWatches, garbageWatches);
    EXPECT_GT(compactingFrames, 0);
    EXPECT_GT(directFrees, 0);
    ExpectTableConsistent();
    GC_SetFrameTimer(nullptr);
    RecordProperty("freedInRange", freedInRange);
}

}  // namespace
