// The collector thread scans each sweep's slot range while the game thread
// takes what it has found. The game thread goes on meanwhile: stores through
// the write barrier, new objects, weak reference reads, objects freed
// directly, dispose methods. Whatever is reachable survives, every dispose
// method runs once, weak references to what goes read as cleared, and the
// sweep frees the same objects, and releases the same values, as a sweep
// without the thread. Under ThreadSanitizer the scan must not race with any
// of it.
#include <algorithm>
#include <thread>
#include <vector>

#include "core/timing.h"
#include "gc_thread_fixture.h"
#include "value/gc_internal.h"
#include "value/shared_string.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int32_t kScanFrames = 300;
#else
constexpr int32_t kScanFrames = 1200;
#endif
constexpr int32_t kScanGarbagePerFrame = 400;
constexpr int32_t kScanPlaces = 32;
constexpr int32_t kScanNatives = 64;

std::vector<int32_t>* s_scanDisposed;  // dispose calls per object id

void CountScanDispose(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    RValue* id = ScriptObject_FindMemberByName(self, "id");
    if (id && RValue_Kind(id) == RVK_NUMBER) ++(*s_scanDisposed)[static_cast<size_t>(id->real)];
}

using GCSweepScanTest = GCThreadTest;

TEST_F(GCSweepScanTest, TheGameThreadMutatesWhileTheThreadScans) {
    LoadGame();
    FrameTimer timer;
    timer.SetFPS(2000);
    GC_SetFrameTimer(&timer);
    StartThread();

    std::vector<int32_t> disposed;
    s_scanDisposed = &disposed;
    RValue disposeValue = MethodValue(NativeMethod(CountScanDispose));
    RValue text = g_undefinedRV;
    RValue_CreateString(&text, "scanned text");

    // Old holders: what is stored into them later is younger (the barrier's
    // paths into old objects).
    GC_SetGeneration(3);
    SharedArray* holder = NewArray(kScanPlaces);
    SetArray(Global(), "holder", holder);
    ScriptObject* weakHolder = NewStruct();
    Set(Global(), "weakHolder", weakHolder);
    GC_SetGeneration(0);
    std::vector<double> expected(kScanPlaces, -1);

    std::vector<ScriptObject*> natives;
    GC_AddRootEnumerator(ReportHeldObjects, &natives);
    std::vector<WeakRef*> garbageWatches, keptWatches;
    int32_t phases = 0, directFrees = 0;
    for (int32_t frame = 0; frame < kScanFrames; ++frame) {
        for (int32_t i = 0; i < kScanGarbagePerFrame; ++i) {
            ScriptObject* obj = NewStruct();
            switch (i % 8) {
                case 0: {  // a dispose method, counted by id
                    ScriptObject_AddMemberReal(obj, "id", static_cast<double>(disposed.size()), 0);
                    disposed.push_back(0);
                    ScriptObject_AddMemberValue(obj, "@@Dispose@@", &disposeValue, 0);
                    break;
                }
                case 1:
                    ScriptObject_AddMemberValue(obj, "text", &text, 0);
                    break;
                case 2:
                    if (garbageWatches.size() < 4096) garbageWatches.push_back(Watch(obj));
                    break;
                case 3:
                    Set(obj, "child", NewStruct());
                    break;
                default:
                    break;
            }
        }
        // Stores through the barrier: a young struct into the old holder, the
        // one it replaces left to the sweep.
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t place = (frame * 8 + k) % kScanPlaces;
            const int32_t n = frame * 8 + k;
            SetElement(holder, place, Stamped(n));
            expected[size_t(place)] = n;
        }
        if (frame % 16 == 0) {
            ScriptObject* kept = NewStruct();
            Set(weakHolder, "kept", kept);  // replaces the last one, which becomes garbage
            keptWatches.push_back(Watch(kept));
        }
        // Objects held natively come and go; some are freed directly,
        // inside the range of the cycle that marked them.
        natives.push_back(Stamped(-frame));
        if (natives.size() > size_t(kScanNatives)) {
            ScriptObject* gone = natives.front();
            natives.erase(natives.begin());
            if (frame % 2 == 0) {
                ScriptObject_Free(gone, false);
                ++directFrees;
            }
        }
        // Weak reference reads while the sweep runs: a condemned target
        // reads as cleared, a held one as itself.
        for (size_t w = size_t(frame) % 7; w < garbageWatches.size(); w += 7) WeakRef_Target(garbageWatches[w]);
        ASSERT_TRUE(Alive(keptWatches.back()));

        if (g_GC.state == GC_STATE_MARKING) phases |= 1 << g_GC.phase;
        GC_Collect(-1);
        if (frame % 64 == 63) {
            for (int32_t p = 0; p < kScanPlaces; ++p) ASSERT_EQ(StampOf(holder, p), expected[size_t(p)]) << p;
        }
    }
    GC_RemoveRootEnumerator(ReportHeldObjects, &natives);
    natives.clear();
    GC_FinalCollect();
    GC_FinalCollect();  // the objects whose dispose methods ran in the first

    ExpectMutatorOutcome(holder, expected, keptWatches, garbageWatches);
    for (size_t id = 0; id < disposed.size(); ++id) ASSERT_EQ(disposed[id], 1) << "object " << id;
    EXPECT_NE(phases & (1 << GC_PHASE_SWEEP), 0);
    EXPECT_GT(directFrees, 0);
    EXPECT_EQ(text.str->refCount, 1);
    ExpectTableConsistent();
    RValue_Free(&text);
    GC_SetFrameTimer(nullptr);
}

// What one cycle frees and releases, by kind of object: the objects the game
// thread frees itself (weak references on either side, string and array
// values in slots, objects in a generation set, a weak reference dying with
// its target) and those
// it only hands to the batch.
struct SweepOutcome {
    int32_t freed = 0;
    int32_t objectsLeft = 0;
    bool deadTargetCleared = false;   // a held weak reference to a dead object
    int32_t textRefs = 0;             // a string held by dead objects' slots and members
    int32_t arrayRefs = 0;            // an array held by a dead object's slot
    bool setEntryGone = false;        // a dead object that a generation set named
    bool operator==(const SweepOutcome&) const = default;
};

class GCSweepScanKinds : public GCSweepScanTest {
protected:
    SweepOutcome Run(bool thread) {
        SweepOutcome out;
        LoadGame();
        if (thread) StartThread();
        RValue text = g_undefinedRV;
        RValue_CreateString(&text, "slot text");
        SharedArray* liveArray = NewArray(1);
        SetArray(Global(), "liveArray", liveArray);

        for (int32_t i = 0; i < 200; ++i) NewStruct();  // plain garbage
        for (int32_t i = 0; i < 20; ++i) {
            ScriptObject* obj = ScriptObject_Alloc(4, kDefaultKindUnset, OBJKIND_STRUCT, true);
            EXPECT_TRUE(obj->m_pSlots && obj->m_SlotCount >= 2);
            obj->m_pSlots[0] = text;
            RValue_CopyRef(&obj->m_pSlots[0], &text);
            obj->m_pSlots[1] = ArrayValue(liveArray);
            RValue_CopyRef(&obj->m_pSlots[1], &obj->m_pSlots[1]);
            ScriptObject_AddMemberValue(obj, "text", &text, 0);
        }
        for (int32_t i = 0; i < 20; ++i) {  // garbage arrays holding the text and the live array
            SharedArray* dead = NewArray(2);
            RValue* first = SharedArray_GetElement(dead, 0);
            *first = text;
            RValue_CopyRef(first, &text);
            RValue* second = SharedArray_GetElement(dead, 1);
            *second = ArrayValue(liveArray);
            RValue_CopyRef(second, second);
        }
        ScriptObject* deadTarget = NewStruct();
        auto* held = new WeakRef;
        held->SetTarget(deadTarget);
        ScriptObject_AddWeakRef(deadTarget, held);
        Set(Global(), "held", held);
        auto* deadWeak = new WeakRef;  // garbage with its target
        deadWeak->SetTarget(deadTarget);
        ScriptObject_AddWeakRef(deadTarget, deadWeak);
        ScriptObject* inSet = NewStruct();
        GC_AddToGenerationSet(1, inSet);  // a set entry that is no root of a young cycle
        EXPECT_TRUE(InSet(1, inSet));

        const int32_t before = GC_ObjectCount();
        GC_Collect(0);
        GC_FinalCollect();
        out.freed = before - GC_ObjectCount();
        out.objectsLeft = GC_ObjectCount();
        out.deadTargetCleared = WeakRef_Target(held) == nullptr && held->m_pTarget == nullptr;
        out.textRefs = text.str->refCount;
        out.arrayRefs = SharedArray_RefCount(liveArray);
        out.setEntryGone = !InSet(1, inSet);
        RValue_Free(&text);
        return out;
    }
};

TEST_F(GCSweepScanKinds, TheThreadsScanFreesAndReleasesWhatTheGameThreadsSweepDoes) {
    const SweepOutcome without = Run(false);
    GC_StopThread();
    GC_FreeAllObjects();
    const SweepOutcome with = Run(true);
    EXPECT_GE(without.freed, 200 + 20 + 20 + 3);
    EXPECT_TRUE(without.deadTargetCleared);
    EXPECT_EQ(without.textRefs, 1);
    EXPECT_EQ(without.arrayRefs, 1);
    EXPECT_EQ(with, without) << "freed " << with.freed << "/" << without.freed << ", text " << with.textRefs << "/"
                             << without.textRefs << ", array " << with.arrayRefs << "/" << without.arrayRefs;
    ExpectTableConsistent();
}

// The game thread takes the scan's entries a few at a time, in runs that a
// watched (weak-referenced) object breaks, while new objects come in between
// the steps: each slot it frees goes on the free-slot stack once and stays
// free until popped, new objects stay out of the rest of the range, and every
// garbage object is freed once.
TEST_F(GCSweepScanTest, EachSlotTheThreadsSweepFreesIsStackedOnceWhileNewObjectsComeIn) {
    constexpr int32_t kLive = 3000;
    LoadGame();
    StartThread();
    SharedArray* holders = NewArray(2 * kLive);
    SetArray(Global(), "holders", holders);
    std::vector<WeakRef*> garbageWatches;
    int32_t garbage = 0;
    for (int32_t i = 0; i < kLive; ++i) {
        SetElement(holders, i, NewStruct());
        for (int32_t k = 0; k < 3; ++k, ++garbage) {
            ScriptObject* obj = NewStruct();
            if ((i + k) % 7 == 0) garbageWatches.push_back(Watch(obj));
        }
    }
    g_GC.nextGeneration = 0;
    ASSERT_TRUE(StepInto(GC_PHASE_SWEEP));
    const int32_t start = g_GC.rangeStart;
    const GCObjectTable& t = GC_Table();
    int32_t low = t.freeCount;  // the stack above it was pushed by the sweep
    int32_t made = 0;
    g_GC.timeBudget = kSpentBudget;
    while (g_GC.state == GC_STATE_MARKING && g_GC.phase == GC_PHASE_SWEEP) {
        g_GC.minimumWork = 0;
        g_GC.previousObjectCount = GC_ObjectCount();
        GC_Collect(-1);
        while (!GC_ThreadIdle()) std::this_thread::yield();
        if (g_GC.state != GC_STATE_MARKING || g_GC.phase != GC_PHASE_SWEEP) break;
        std::vector<int32_t> stacked(t.freeSlots + low, t.freeSlots + t.freeCount);
        std::sort(stacked.begin(), stacked.end());
        ASSERT_EQ(std::adjacent_find(stacked.begin(), stacked.end()), stacked.end()) << "a slot stacked twice";
        for (int32_t s : stacked) {
            ASSERT_EQ(GC_ObjectAt(s), nullptr) << s;
            ASSERT_TRUE(s >= start && s < g_GC.rangeStart) << s;
        }
        for (int32_t k = 0; k < 8 && made < kLive; ++k, ++made) {
            ScriptObject* obj = NewStruct();
            ASSERT_FALSE(obj->m_TableSlot >= g_GC.rangeStart && obj->m_TableSlot < g_GC.rangeEnd);
            SetElement(holders, kLive + made, obj);
            low = std::min(low, t.freeCount);
        }
    }
    g_GC.timeBudget = kGCDefaultTimeBudget;
    FinishCycle();
    EXPECT_GT(made, 64) << "the sweep must take many steps";
    EXPECT_EQ(g_GCGenerations[0].freed, garbage);
    for (WeakRef* w : garbageWatches) EXPECT_FALSE(Alive(w));
    for (int32_t i = 0; i < kLive + made; ++i) {
        ScriptObject* obj = SharedArray_GetElement(holders, i)->obj;
        ASSERT_EQ(GC_ObjectAt(obj->m_TableSlot), obj) << i;
    }
    ExpectTableConsistent();
}

// A sweep whose scan is in flight, or the compaction after it with its own
// scan, interrupted: the thread stopped, a full collection requested,
// everything freed at once. The cycle ends with the same objects freed, or
// (everything freed) leaves nothing behind.
TEST_F(GCSweepScanTest, ASweepOrCompactionInFlightEndsWhateverInterruptsIt) {
    enum Interruption { kStopThread, kFullCollection, kFreeEverything };
    for (int32_t phase : {GC_PHASE_SWEEP, GC_PHASE_COMPACT})
    for (Interruption how : {kStopThread, kFullCollection, kFreeEverything}) {
        SCOPED_TRACE(testing::Message() << "phase " << phase << ", interruption " << how);
        LoadGame();
        StartThread();
        SharedArray* kept = HoldStructs(500);
        std::vector<WeakRef*> keptWatches;
        for (int32_t i = 0; i < 500; i += 50) keptWatches.push_back(Watch(SharedArray_GetElement(kept, i)->obj));
        for (int32_t i = 0; i < 30000; ++i) NewStruct();
        const int64_t sweptBefore = g_GC.totalSwept;
        ASSERT_TRUE(StepInto(phase));
        switch (how) {
            case kStopThread:
                GC_StopThread();
                FinishCycle();
                break;
            case kFullCollection:
                GC_Collect(0);
                break;
            case kFreeEverything:
                GC_FreeAllObjects();
                EXPECT_EQ(GC_ObjectCount(), 0);
                EXPECT_EQ(g_GC.state, GC_STATE_IDLE);
                LoadGame();  // the next game collects as the first did
                for (int32_t i = 0; i < 1000; ++i) NewStruct();
                GC_Collect(0);
                EXPECT_EQ(g_GCGenerations[0].freed, 1000);
                break;
        }
        if (how != kFreeEverything) {
            EXPECT_GE(g_GC.totalSwept - sweptBefore, 30000);
            for (WeakRef* w : keptWatches) EXPECT_TRUE(Alive(w));
        }
        ExpectTableConsistent();
        GC_StopThread();
        GC_FreeAllObjects();
        GC_Reset();
    }
}

// A game thread that waits for the thread's progress (an allocation-paced
// step while the thread is behind) wakes at each piece a compaction's scan
// publishes, as at each piece of a sweep's scan: woken only at the scan's
// end, it slept through the scan of the whole range.
TEST(GCSweepScanProgress, ACompactionsScanReportsEachPieceItPublishes) {
    constexpr int32_t kPieces = 5;
    std::vector<ScriptObject*> objects(size_t(kPieces) * 4096 + 100, nullptr);
    ScriptObject* const occupied = reinterpret_cast<ScriptObject*>(uintptr_t{64});  // never read, only tested
    int32_t held = 0;
    for (size_t s = 0; s < objects.size(); s += 3, ++held) objects[s] = occupied;
    std::vector<uint32_t> entries(objects.size());
    GCSweepScan scan;
    scan.objects = objects.data();
    scan.start = 0;
    scan.end = static_cast<int32_t>(objects.size());
    scan.compaction = true;
    scan.entries = entries.data();
    const uint32_t before = GCBatch_Progress();
    GCSweepScan_Run(scan);
    EXPECT_GE(GCBatch_Progress() - before, uint32_t{kPieces + 1});
    EXPECT_EQ(scan.entryCount.load(), held);
    EXPECT_EQ(entries[1], 3u);
    EXPECT_TRUE(scan.finished.load());
}

}  // namespace
