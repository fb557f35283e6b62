/*
 * Collects script objects by generation with mark and sweep, in steps that can be spread over many
 * calls. Registration gives an object a table slot; GC_Collect starts a cycle or continues the one
 * in progress, whose work list is the remembered list. Roots, generation sets and the write
 * barrier feed that list, and once it is used up, one step runs dispose methods, sweeps the
 * unmarked slots and may promote and compact. The slot range of a running cycle is closed to new
 * objects, so the sweep never meets one that marking could not know. g_GC, g_GCGenerations and
 * CollectorData carry the state between calls.
 */
#include "vm/garbage_collector.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/gc_barrier.h"
#include "core/memory_manager.h"
#include "core/object_container.h"
#include "core/object_set.h"
#include "core/rvalue.h"
#include "core/script_object.h"
#include "core/shared_array.h"
#include "core/timing.h"
#include "core/variable_names.h"
#include "vm/gc_internal.h"

GCCollector g_GC;
GCGeneration g_GCGenerations[kGCGenerations];

namespace {

// With a maximum of -1 this stands for an empty slot range: the first std::min and std::max with a
// real slot replace both ends.
constexpr int32_t kNoRangeMin = 0x7FFFFFFF;
constexpr int32_t kInitialTableCapacity = 128;
constexpr int32_t kSetInitialCapacity = 16;
constexpr int32_t kTimeCheckInterval = 32;
constexpr double kMinimumWorkGrowth = 3.0 * 0.02;
constexpr double kMinimumWorkDecay = 0.98;
constexpr int32_t kDeeperTouched = 200;
constexpr int64_t kDeeperTime = 500;
constexpr double kGrowthFactor = 2.0;
constexpr double kFreedRatioLimit = 4.0;
constexpr double kRatioDrop = 0.5;
constexpr float kRatioStep = 1.1f;
constexpr double kTimeFactor = 2.0;
constexpr double kSparseRangeFactor = 2.0;
// A final collection whose dispose methods keep making garbage with dispose
// methods gives up after this many cycles.
constexpr int32_t kFinalCollectCycles = 8;

struct RememberedEntry {
    ScriptObject* object;
    int32_t slot;  // the object's table slot when it was remembered
    uint8_t valueMarker;
    uint8_t force;
};

struct RootEnumerator {
    GCRootEnumerator fn;
    void* user;
};

// Heap-held so that objects released during static destruction still find
// everything.
struct CollectorData {
    std::vector<RememberedEntry> remembered;
    // Index of the next entry to process. Processed entries stay in the vector until the next
    // cycle clears it, so marking can pause between steps and resume here.
    size_t processed = 0;
    std::vector<ScriptObject*> contexts;
    // One bit for each table slot, set when the object in that slot is marked in the current
    // cycle.
    std::vector<uint32_t> bitmap;
    // Addresses of variables, not objects: each step reads the current value as a root, and
    // freeing all objects sets the variables to null.
    std::vector<ScriptObject**> pinned;
    std::vector<RootEnumerator> enumerators;
    std::vector<void (*)()> releaseHooks;
    std::atomic<const FrameTimer*> frameTimer{nullptr};  // read by the collector thread
    int64_t stepStart = 0;
    int32_t stepTableCount = 0;
    size_t lastDisposed = 0;  // dispose methods run by the last cycle
};

// Empties the set and the range and forgets the statistics; lastCollection = -1 makes the next
// UpdateStatistics take new baselines. The root array keeps its memory.
void ResetGeneration(GCGeneration& gen) {
    ObjectSet_Clear(gen.objectSet);
    gen.rootCount = 0;
    gen.rangeMin = kNoRangeMin;
    gen.rangeMax = -1;
    gen.lastCollection = -1;
    gen.baselineTouched = gen.baselineFreed = 0;
    gen.touched = gen.freed = 0;
    gen.ratio = kGCDefaultRatio;
}

GCObjectTable* NewTable() {
    auto* t = new GCObjectTable{};
    t->capacity = kInitialTableCapacity;
    t->objects = static_cast<ScriptObject**>(MEM_ALLOC(kInitialTableCapacity * sizeof(ScriptObject*)));
    t->freeSlots = static_cast<int32_t*>(MEM_ALLOC(kInitialTableCapacity * sizeof(int32_t)));
    // Stored in descending order because slots are taken from the end: freeSlots[0] is 127 and
    // freeSlots[127] is 0, so slot 0 is handed out first.
    for (int32_t i = 0; i < kInitialTableCapacity; ++i) t->freeSlots[i] = kInitialTableCapacity - 1 - i;
    t->freeCount = kInitialTableCapacity;
    for (int32_t g = 0; g < kGCGenerations; ++g) {
        GCGeneration& gen = g_GCGenerations[g];
        gen.objectSet = ObjectSet_Create(kSetInitialCapacity, nullptr);
        gen.number = g;
        gen.time = 0;
        ResetGeneration(gen);
    }
    return t;
}

CollectorData& Data() {
    static auto* data = new CollectorData;
    return *data;
}

GCObjectTable& Table() { return GC_Table(); }

// The end is exclusive, so the idle range 0 to 0 contains no slot.
bool InRange(int32_t slot) { return slot >= g_GC.rangeStart && slot < g_GC.rangeEnd; }
bool Marking() { return g_GC.state == GC_STATE_MARKING; }
// Marks are cycle numbers: raising cycleCounter at the start of a cycle makes the marks of earlier
// cycles stale without visiting the objects.
bool MarkedNow(const ScriptObject* obj) { return obj->m_MarkCycle >= g_GC.cycleCounter; }
// Slot 70, for example, is bit 6 of word 2.
bool Marked(const std::vector<uint32_t>& bitmap, int32_t slot) { return (bitmap[size_t(slot) >> 5] >> (slot & 31)) & 1u; }

// ---- object table --------------------------------------------------------------

void PushFreeSlot(GCObjectTable& t, int32_t slot) {
    // A slot that finds the list full is dropped, which loses nothing: FindSlot scans the table
    // itself when the list gives no usable slot.
    if (t.freeCount < t.capacity) t.freeSlots[t.freeCount++] = slot;
}

// Grows by half of the old capacity plus the closed range: 128 slots with a span of 20 become 148
// * 3 / 2 = 222. The sum is made in 64 bits so that it cannot overflow before the division.
void GrowTable(GCObjectTable& t, int32_t span) {
    int32_t old = t.capacity;
    auto capacity = static_cast<int32_t>((int64_t{old} + span) * 3 / 2);
    t.objects = static_cast<ScriptObject**>(MEM_REALLOC(t.objects, uint64_t(capacity) * sizeof(ScriptObject*)));
    memset(static_cast<void*>(t.objects + old), 0, size_t(capacity - old) * sizeof(ScriptObject*));
    t.freeSlots = static_cast<int32_t*>(MEM_REALLOC(t.freeSlots, uint64_t(capacity) * sizeof(int32_t)));
    // Pushed from the top down, so the lowest new slot is taken first. The list held at most the
    // old capacity, so the new slots fit.
    for (int32_t s = capacity - 1; s >= old; --s) t.freeSlots[t.freeCount++] = s;
    // Keeps the writes of the new arrays and of the cleared slots ahead of the store of the larger
    // capacity.
    std::atomic_thread_fence(std::memory_order_release);
    t.capacity = capacity;
}

int32_t ScanFree(const GCObjectTable& t, int32_t from, int32_t to) {
    for (int32_t s = std::max(from, 0); s < to; ++s)
        if (!t.objects[s]) return s;
    return -1;
}

// A free slot outside the slot range of the cycle in progress.
int32_t FindSlot(GCObjectTable& t) {
    // New objects must stay out of this range: their slots have no mark bit, so the sweep would
    // take them for garbage.
    int32_t start = g_GC.rangeStart, end = g_GC.rangeEnd;
    while (t.freeCount > 0) {
        // An entry may be out of date or lie inside the range. It is discarded either way, and the
        // scans below can still find its slot later.
        int32_t s = t.freeSlots[--t.freeCount];
        if ((s < start || s >= end) && s < t.capacity && !t.objects[s]) return s;
    }
    // lowestFree is only a starting point. The scans go from it to the range, then on behind the
    // range, and after that over the parts skipped below it; -1 means the caller must grow the
    // table.
    int32_t hint = t.lowestFree;
    int32_t slot = ScanFree(t, hint, std::min(t.capacity, start));
    if (slot < 0) slot = ScanFree(t, std::max(hint, end), t.capacity);
    if (slot < 0) slot = ScanFree(t, 0, start);
    if (slot < 0) slot = ScanFree(t, end, std::min(hint, t.capacity));
    return slot;
}

// Leaves the object's own m_TableSlot alone; both callers set it to -1 afterwards.
void ReleaseSlot(GCObjectTable& t, int32_t slot) {
    t.objects[slot] = nullptr;
    PushFreeSlot(t, slot);
    --t.count;
    t.lowestFree = std::min(t.lowestFree, slot);
    ++g_GC.totalReleased;
}

// Ranges only widen here, even when the object at an end goes away; compaction and ResetGeneration
// are what narrow them.
void ExtendRange(int32_t generation, int32_t slot) {
    if (generation < 0 || generation >= kGCGenerations) return;
    GCGeneration& gen = g_GCGenerations[generation];
    gen.rangeMin = std::min(gen.rangeMin, slot);
    gen.rangeMax = std::max(gen.rangeMax, slot);
}

// The write barrier can put one object into several sets, so all of them are searched.
void RemoveFromSets(ScriptObject* obj) {
    for (GCGeneration& gen : g_GCGenerations) ObjectSet_RemoveObject(gen.objectSet, obj);
}

// ---- remembered list -------------------------------------------------------------

// An entry still names its object when the object holds the slot it was
// remembered in; an object freed meanwhile is never touched again.
bool EntryLive(const RememberedEntry& e) {
    const GCObjectTable& t = Table();
    // Compares pointers only and never reads through e.object, which may already be freed memory.
    return e.slot >= 0 && e.slot < t.capacity && t.objects[e.slot] == e.object;
}

// The flag keeps an object from waiting in the list twice, and the slot is recorded for EntryLive.
void AppendRemembered(ScriptObject* obj, bool force) {
    obj->m_Flags |= OBJFLAG_REMEMBERED;
    Data().remembered.push_back({obj, obj->m_TableSlot, 0, static_cast<uint8_t>(force)});
}

// The flag is taken off only where EntryLive still vouches for the object; the other pointers must
// not be followed.
void ClearRemembered() {
    CollectorData& d = Data();
    for (const RememberedEntry& e : d.remembered)
        if (EntryLive(e)) e.object->m_Flags &= ~OBJFLAG_REMEMBERED;
    d.remembered.clear();
    d.processed = 0;
}

// ---- a cycle ---------------------------------------------------------------------------

void ResizeBitmap() {
    // Rounded up to whole words: 222 slots need 7 words, which is 224 bits.
    auto words = size_t(Table().capacity + 31) / 32;
    Data().bitmap.resize(words, 0);  // new words start clear
}

int32_t BitmapBits() { return static_cast<int32_t>(Data().bitmap.size() * 32); }

// Joins the inclusive ranges of generations 0 to g into one range with an exclusive end: slots 10
// to 20 and 5 to 12 give rangeStart 5 and rangeEnd 21. Slots of older objects can lie inside it,
// so the sweep checks the generation as well.
void ComputeRange(int32_t g) {
    int32_t lo = kNoRangeMin, hi = -1;
    for (int32_t k = 0; k <= g; ++k) {
        lo = std::min(lo, g_GCGenerations[k].rangeMin);
        hi = std::max(hi, g_GCGenerations[k].rangeMax);
    }
    hi = std::min(hi, Table().capacity - 1);
    if (lo > hi) {
        g_GC.rangeStart = g_GC.rangeEnd = 0;
    } else {
        g_GC.rangeStart = lo;
        g_GC.rangeEnd = hi + 1;
    }
}

// The order matters: the counter is raised and the old list cleared before the set is remembered,
// because GC_Remember refuses objects that count as marked or still carry the remembered flag.
void StartCycle(int32_t g) {
    CollectorData& d = Data();
    std::fill(d.bitmap.begin(), d.bitmap.end(), 0u);
    ++g_GC.cycleCounter;
    g_GC.collectedGeneration = g;
    // Time adds up over all steps of one cycle, so it restarts only here.
    g_GCGenerations[g].time = 0;
    ComputeRange(g);
    ClearRemembered();
    g_GC.state = GC_STATE_MARKING;
    g_GC.touchedCounter = 0;
    g_GC.markingLimit = g;
    // The set holds what references from older generations need as starting points, since marking
    // does not otherwise go into those generations.
    ObjectSet_ForEach(g_GCGenerations[g].objectSet, [](ScriptObject* obj) { GC_Remember(obj, true); });
}

// Sets how many entries a step processes before it may stop for time: 1000 new objects since the
// last step add about 60, and without growth the figure falls by 2 percent a step. The first call
// has no earlier count and only records one.
void UpdateMinimumWork() {
    int32_t count = Table().count;
    if (g_GC.previousObjectCount >= 0) {
        double growth = std::max(0, count - g_GC.previousObjectCount);
        g_GC.minimumWork = kMinimumWorkGrowth * growth + kMinimumWorkDecay * g_GC.minimumWork;
    }
    g_GC.previousObjectCount = count;
}

// Processes the remembered list; false when the step ran out of time.
bool ProcessRemembered(bool full, int64_t deadline, int32_t minimumWork) {
    CollectorData& d = Data();
    int32_t bits = BitmapBits();
    int32_t n = 0;
    while (d.processed < d.remembered.size()) {
        // Copied, because marking may append entries and move the vector's storage; the loop also
        // reads the size again each turn for that reason.
        RememberedEntry e = d.remembered[d.processed++];
        if (EntryLive(e)) {
            // Lets the next GC_MarkObject call pass the generation limit once, so that a root or
            // set member older than the collected generation still gets marked.
            if (e.force) g_GC.force = true;
            e.object->Mark(d.bitmap.data(), bits);
            e.object->m_Flags &= ~OBJFLAG_REMEMBERED;
        }
        ++n;
        // The clock is read only at every 32nd entry and not before the minimum is reached: with a
        // minimum of 60 the first look comes at entry 64. A full step never stops here.
        if (!full && n >= minimumWork && n % kTimeCheckInterval == 0 && Timing_Time() > deadline) return false;
    }
    return true;
}

// Calls the "@@Dispose@@" method of every unreachable object in the cycle's
// range that has one and has not run it yet; gives those objects with their
// slots.
std::vector<std::pair<ScriptObject*, int32_t>> DisposePass(int32_t g) {
    std::vector<std::pair<ScriptObject*, int32_t>> disposed;
    if (g_DisposeVariableId < 0) g_DisposeVariableId = Variable_FindId("@@Dispose@@");
    // While the name has no id, no object can have such a method, and the lookup is tried again
    // next cycle.
    if (g_DisposeVariableId < 0) return disposed;
    CollectorData& d = Data();
    for (int32_t s = g_GC.rangeStart; s < g_GC.rangeEnd; ++s) {
        if (Marked(d.bitmap, s)) continue;
        // Read from the table on each turn, because a dispose method can create objects and so
        // move the array.
        ScriptObject* obj = Table().objects[s];
        if (!obj || obj->m_Generation > g || (obj->m_Flags & OBJFLAG_DISPOSE_RAN)) continue;
        RValue* method = obj->GetDisposeMethod();
        if (!method || RValue_Kind(method) == RVK_UNSET) continue;
        // Flagged first: the method may run anything, even a collection request.
        obj->m_Flags |= OBJFLAG_DISPOSE_RAN;
        // The call gets a copy, so the pointer into the object model is not needed while the
        // method runs.
        RValue callable = *method;
        RValue result = g_undefinedRV;
        // An object whose call returns 1 is left out of the list: it stays flagged, but nothing
        // keeps it from being swept in this same cycle.
        if (ObjectModel_CallValue(obj, &result, &callable, 0, nullptr) != 1) disposed.emplace_back(obj, s);
        RValue_Free(&result);
    }
    return disposed;
}

// The objects whose dispose method just ran survive this cycle with all they
// hold: the methods may have stored them anywhere. Marking goes on from them,
// from the roots and from whatever the methods stored (the write barrier
// remembered it), so that the rest of the garbage can still be swept now;
// they keep their dispose-ran flag, so a later cycle frees them without
// running the method again unless they are reachable by then.
void KeepDisposed(const std::vector<std::pair<ScriptObject*, int32_t>>& disposed) {
    CollectorData& d = Data();
    // A method may have freed one of the listed objects, so the pointer is used only while its
    // slot still holds it.
    auto registered = [](ScriptObject* obj, int32_t slot) { return Table().objects[slot] == obj; };
    for (auto [obj, slot] : disposed)
        if (registered(obj, slot)) GC_Remember(obj, true);
    // Reported again because the methods may have changed what the roots refer to.
    GC_ReportRoots(false);
    // A full pass, so the deadline and the minimum are not looked at.
    ProcessRemembered(true, 0, 0);
    d.processed = d.remembered.size();
    // Must come after marking: GC_MarkObject clears this flag on every object it marks, and
    // without it the method would run again next cycle.
    for (auto [obj, slot] : disposed)
        if (registered(obj, slot)) obj->m_Flags |= OBJFLAG_DISPOSE_RAN;
}

// Releases the string and array values of an object's slot array on the main
// thread: the collector thread frees the slot array itself but must not touch
// reference counts that the main thread uses.
void ReleaseSlotReferences(ScriptObject* obj) {
    for (uint32_t i = 0; i < obj->m_SlotCount && obj->m_pSlots; ++i) {
        RValue* v = &obj->m_pSlots[i];
        uint32_t kind = RValue_Kind(v);
        if (kind != RVK_STRING && kind != RVK_ARRAY) continue;
        // The slot is set to undefined right afterwards, so that freeing the slot array later
        // finds no reference to release a second time.
        RValue_Free(v);
        *v = g_undefinedRV;
    }
}

// Takes an unreachable object out of the table and hands it to the batch.
void SweepObject(ScriptObject* obj, int32_t slot) {
    obj->ClearWeakRefs();
    ReleaseSlot(Table(), slot);
    // With no slot, a later GC_UnregisterObject for this object returns at once and does not
    // release the slot twice.
    obj->m_TableSlot = -1;
    ReleaseSlotReferences(obj);
    if (obj->m_Kind == OBJKIND_INSTANCE) {
        // An instance's destructor leaves the room's lists: main thread only.
        obj->FreeDeferred(false, &g_GCDecrefList);
    } else {
        GCBatch_Add(obj);
    }
}

bool UseThread() { return g_GC.threadMode && GC_ThreadRunning(); }

void Sweep(int32_t g) {
    CollectorData& d = Data();
    GCObjectTable& t = Table();
    GCGeneration& gen = g_GCGenerations[g];
    gen.freed = 0;
    int32_t start = g_GC.rangeStart, end = g_GC.rangeEnd;
    bool thread = UseThread();
    // Garbage is first gathered and only then released, so that dispose members can still run
    // while the dead objects are in the table.
    std::vector<std::pair<ScriptObject*, int32_t>> dead;
    int32_t met = 0;
    // The scan can end once it has met as many objects as the table held when the step began.
    int32_t limit = d.stepTableCount;
    for (int32_t s = start; s < end && met < limit;) {
        // A full word means 32 marked slots, which hold nothing to free, so the whole group is
        // passed over.
        if ((s & 31) == 0 && s + 32 <= end && d.bitmap[size_t(s) >> 5] == 0xFFFFFFFFu) {
            s += 32;
            met += 32;
            continue;
        }
        ScriptObject* obj = t.objects[s];
        if (obj) {
            ++met;
            // An unmarked object of an older generation is no garbage: this cycle did not trace
            // that generation, so its missing mark says nothing.
            if (!Marked(d.bitmap, s) && obj->m_Generation <= g) {
                if (obj->m_TableSlot != s) {
                    g_DebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", obj->m_TableSlot, s);
                } else {
                    // Sets hold plain pointers, so the object must leave them before it is freed.
                    if (obj->m_Flags & OBJFLAG_IN_SET) RemoveFromSets(obj);
                    dead.emplace_back(obj, s);
                    ++gen.freed;
                }
            }
        }
        ++s;
    }
    if (!thread) {
        // Freed on this thread: plain structs' "dispose" members run first,
        // while everything they may touch is still whole.
        for (auto& [obj, slot] : dead) ScriptObject_CallDisposeMember(obj);
    }
    for (auto& [obj, slot] : dead) SweepObject(obj, slot);
    g_GC.totalSwept += gen.freed;
    if (thread) {
        if (GCBatch_Count() == 0)
            GCBatch_SetLastTime(0);
        else
            GCBatch_Post();
    } else {
        GCBatch_FreeNow();
    }
}

void MergeSets(int32_t g) {
    // Goes downwards so that each set moves up one step only. For g = 3, set 1 goes into set 2 and
    // then set 0 into the emptied set 1, matching the promotion in CompactAndPromote.
    for (int32_t k = g - 2; k >= 0; --k) {
        ObjectSet* from = g_GCGenerations[k].objectSet;
        ObjectSet* to = g_GCGenerations[k + 1].objectSet;
        ObjectSet_ForEach(from, [to](ScriptObject* obj) { ObjectSet_AddObject(to, obj); });
        ObjectSet_Clear(from);
    }
}

bool RangeIsSparse(int32_t g) {
    const GCGeneration& gen = g_GCGenerations[g];
    int32_t count = Table().count;
    if (count <= 0 || gen.rangeMax < gen.rangeMin) return false;
    // With 100 objects, a range from slot 0 to 250 gives 2.5, which is above the limit of 2 and
    // leads to compaction.
    return double(gen.rangeMax - gen.rangeMin) / count > kSparseRangeFactor;
}

// Slides the objects of the collected generations down to the lowest free
// slots and promotes the generations below g - 1.
void CompactAndPromote(int32_t g) {
    GCObjectTable& t = Table();
    int32_t lo = kNoRangeMin, hi = -1;
    // The ranges are emptied here and built again from the slots where the objects end up.
    for (int32_t k = 0; k <= g; ++k) {
        GCGeneration& gen = g_GCGenerations[k];
        lo = std::min(lo, gen.rangeMin);
        hi = std::max(hi, gen.rangeMax);
        gen.rangeMin = kNoRangeMin;
        gen.rangeMax = -1;
    }
    hi = std::min(hi, t.capacity - 1);
    int32_t lastPlaced = lo - 1;
    // Objects in slots 5, 8 and 9 end up in 5, 6 and 7. An older object inside the span slides as
    // well. Slots change here, so this must follow the sweep, whose mark bits are indexed by slot.
    for (int32_t s = lo; s <= hi; ++s) {
        ScriptObject* obj = t.objects[s];
        if (!obj) continue;
        // For g = 3, generation 0 becomes 1 and 1 becomes 2, while 2 and 3 stay. For g below 2
        // nothing is promoted.
        if (obj->m_Generation < g - 1) ++obj->m_Generation;
        int32_t target = lastPlaced + 1;
        if (target < s) {
            // Every slot between the last placed object and this one is free.
            t.objects[target] = obj;
            t.objects[s] = nullptr;
            obj->m_TableSlot = target;
        } else {
            target = s;
        }
        lastPlaced = target;
        ExtendRange(obj->m_Generation, target);
    }
    // The listed slots may have been filled by the slide; FindSlot goes back to scanning from
    // lowestFree.
    t.freeCount = 0;
    if (lo <= hi) t.lowestFree = std::min(t.lowestFree, lastPlaced + 1);
}

void UpdateStatistics(int32_t g, int32_t collectionNumber, int64_t now) {
    GCGeneration& gen = g_GCGenerations[g];
    int32_t touched = g_GC.touchedCounter;
    // The first collection since a reset provides the baselines that later growth is measured
    // against.
    if (gen.lastCollection == -1) {
        gen.baselineTouched = touched;
        gen.baselineFreed = gen.freed;
    } else if (gen.lastCollection + 1 < collectionNumber && g < kGCGenerations - 1) {
        bool olderSince = false;
        for (int32_t k = g + 1; k < kGCGenerations; ++k)
            olderSince = olderSince || g_GCGenerations[k].lastCollection > gen.lastCollection;
        // When an older generation was collected in between, old figures no longer compare, so
        // they start afresh: 400 touched and 100 freed give a ratio of 0.25.
        if (olderSince) {
            gen.baselineTouched = touched;
            gen.ratio = touched > 0 ? float(gen.freed) / float(touched) : kGCDefaultRatio;
        }
    }
    gen.lastCollection = collectionNumber;
    gen.touched = touched;
    gen.time += now - Data().stepStart;
}

// One step of the cycle of generation g (see GC_Collect).
void CollectStep(int32_t g, int32_t collectionNumber, bool full) {
    CollectorData& d = Data();
    // The table may have grown since the last step, and the bitmap must cover its slots before
    // anything is marked.
    ResizeBitmap();
    if (g_GC.state == GC_STATE_IDLE) {
        if (g < 0 || g >= kGCGenerations) return;
        d.stepStart = Timing_Time();
        StartCycle(g);
    } else {
        // A cycle in progress keeps its own generation, whatever was asked for.
        g = g_GC.collectedGeneration;
        d.stepStart = Timing_Time();
    }
    d.stepTableCount = Table().count;
    int64_t deadline = d.stepStart + g_GC.timeBudget;
    GCGeneration& gen = g_GCGenerations[g];

    // Roots are gathered anew in each step, since the program runs between steps and may have
    // changed them.
    gen.rootCount = 0;
    GC_ReportRoots(false);

    UpdateMinimumWork();
    auto minimumWork = static_cast<int32_t>(g_GC.minimumWork);
    if (!ProcessRemembered(full, deadline, minimumWork)) {
        gen.time += Timing_Time() - d.stepStart;
        return;
    }
    d.processed = d.remembered.size();

    if (UseThread()) {
        // The previous batch is still being freed. An incremental step leaves the sweep to a later
        // call, while a full one waits.
        if (!full && GCBatch_Pending()) {
            gen.time += Timing_Time() - d.stepStart;
            return;
        }
        GCBatch_Wait();
        GC_ProcessDecrefList();
    }
    // A requested change of mode takes effect only here, when no earlier batch is outstanding and
    // the sweep has not begun.
    g_GC.threadMode = g_GC.requestedThreadMode;

    auto disposed = DisposePass(g);
    d.lastDisposed = disposed.size();
    if (!disposed.empty()) KeepDisposed(disposed);
    // Marking is over; the next StartCycle sets the limit for its own generation again.
    g_GC.markingLimit = 5;
#if WF_GC_VERIFY
    GCVerify_CheckSweep(d.bitmap.data(), g_GC.rangeStart, g_GC.rangeEnd, g);
#endif
    Sweep(g);
    if (g > 1) MergeSets(g);
    if (g > 1 || RangeIsSparse(g)) CompactAndPromote(g);
    UpdateStatistics(g, collectionNumber, Timing_Time());
    // Opens all slots to new objects again and makes the barrier's range test fail until the next
    // cycle.
    g_GC.rangeStart = g_GC.rangeEnd = 0;
    g_GC.state = GC_STATE_IDLE;
    g_GC.stepCompleted = true;
}

// Shrinks a set filled to less than one sixteenth: at capacity 128, 7 members qualify (112 < 128)
// but 8 do not.
void ShrinkSetsBelow(int32_t g) {
    for (int32_t k = 0; k < g && k < kGCGenerations; ++k) {
        ObjectSet* set = g_GCGenerations[k].objectSet;
        if (set->capacity > kSetInitialCapacity && set->count * 16 < set->capacity) GCGeneration_ShrinkSet(set);
    }
}

// Moves on to the next generation when this one took more than twice the time of the one below: 50
// against 20 gives 2.5. The test for at least 1 keeps the division from meeting zero; 0 means back
// to the youngest.
int32_t TimeRule(int32_t p) {
    const GCGeneration& gen = g_GCGenerations[p];
    if ((p == 1 || p == 2) && g_GCGenerations[p - 1].time >= 1 &&
        double(gen.time) / double(g_GCGenerations[p - 1].time) > kTimeFactor)
        return p + 1;
    return 0;
}

// There is nothing deeper than generation 3, so it is repeated, and its baseline moves up to the
// present size so that the same growth does not count again.
int32_t GoDeeper(int32_t p) {
    if (p > 2) {
        g_GCGenerations[3].baselineTouched = g_GCGenerations[3].touched;
        return 3;
    }
    return p + 1;
}

}  // namespace

// Picks the next cycle's generation from the statistics of generation p, with 0 as the answer for
// cheap cycles. Growth is tested first: 900 touched and 100 freed against baselines of 300 and 50
// give 800 / 250 = 3.2, above 2, so it goes deeper. After that come the share of freed objects and
// the time.
int32_t GC_SelectNextGeneration(int32_t p) {
    GCGeneration& gen = g_GCGenerations[p];
    if (!(gen.touched > kDeeperTouched || gen.time > kDeeperTime)) return 0;
    int32_t divisor = gen.baselineTouched - gen.baselineFreed;
    // A baseline without survivors gives no measure, so growth then counts as none.
    double growth = divisor >= 1 ? double(gen.touched - gen.freed) / divisor : 0.0;
    if (growth > kGrowthFactor) return GoDeeper(p);
    if (p > 2) return TimeRule(p);
    if (gen.touched < 1 || gen.ratio < 0) return TimeRule(p);
    // Decided here, before the division by the ratio below.
    if (gen.ratio == 0) return p + 1;
    double r = double(gen.freed) / gen.touched;
    // Goes deeper when the freed share fell below half of the reference: 80 of 400 is 0.2, and 0.2
    // / 0.5 = 0.4.
    bool deeper = r < kFreedRatioLimit && r / gen.ratio < kRatioDrop;
    // The reference rises by a tenth each time, so the same freed share leads deeper sooner or
    // later, until UpdateStatistics sets the ratio anew.
    gen.ratio *= kRatioStep;
    return deeper ? GoDeeper(p) : TimeRule(p);
}

// ---- object table --------------------------------------------------------------

GCObjectTable& GC_Table() {
    // The first call also creates the generation sets, which is why some functions below call
    // Table() and ignore the result.
    static GCObjectTable* table = NewTable();
    return *table;
}

int32_t GC_RegisterObject(ScriptObject* obj) {
    GCObjectTable& t = Table();
    // Slots in the running cycle's range cannot be handed out, so they count as taken: with 128
    // slots and a span of 28, the table grows once it holds 100 objects.
    int32_t span = g_GC.rangeEnd - g_GC.rangeStart;
    if (t.count >= t.capacity - span) GrowTable(t, span);
    int32_t slot = FindSlot(t);
    while (slot < 0) {
        GrowTable(t, span);
        slot = FindSlot(t);
    }
    t.objects[slot] = obj;
    std::atomic_thread_fence(std::memory_order_release);
    ++t.count;
    t.lowestFree = slot;
    obj->m_TableSlot = slot;
    obj->m_Generation = g_GC.newObjectGeneration;
    obj->m_CreationCycle = g_GC.cycleCounter;
    // Always widened: an object made while automatic collection is off must
    // still be collectable once it is back on.
    ExtendRange(obj->m_Generation, slot);
    ++g_GC.totalRegistered;
    return slot;
}

void GC_UnregisterObject(ScriptObject* obj) {
    GCObjectTable& t = Table();
    int32_t slot = obj->m_TableSlot;
    // An object that was swept or never registered does not own its slot, so a second call does
    // nothing.
    if (slot < 0 || slot >= t.capacity || t.objects[slot] != obj) return;
    if (obj->m_Flags & OBJFLAG_IN_SET) RemoveFromSets(obj);
    obj->m_Flags &= ~(OBJFLAG_IN_SET | OBJFLAG_REMEMBERED);
    ReleaseSlot(t, slot);
    obj->m_TableSlot = -1;
}

int32_t GC_ObjectCount() { return Table().count; }

ScriptObject* GC_ObjectAt(int32_t slot) {
    const GCObjectTable& t = Table();
    return slot >= 0 && slot < t.capacity ? t.objects[slot] : nullptr;
}

void GC_FreeAllObjects() {
    Table();
    // The batch must be finished first, since it holds objects that have already left the table.
    GCBatch_Drain();
    g_GC.state = GC_STATE_IDLE;
    g_GC.rangeStart = g_GC.rangeEnd = 0;
    // Done while the objects still exist, because it writes to their flags.
    ClearRemembered();
    for (GCGeneration& gen : g_GCGenerations) ResetGeneration(gen);
    // Objects freed together may hold each other's arrays: with copy-on-write
    // off, releasing an array value does not touch the array's record, which
    // may already be gone.
    bool copyOnWrite = g_ArrayCopyOnWrite;
    g_ArrayCopyOnWrite = false;
    GCObjectTable& t = Table();
    for (int32_t s = 0; s < t.capacity; ++s)
        if (ScriptObject* obj = t.objects[s]) ScriptObject_Free(obj, false);
    ScriptObject_DeletePools();
    g_ArrayCopyOnWrite = copyOnWrite;
    // The objects these variables pointed to are gone.
    for (ScriptObject** var : Data().pinned) *var = nullptr;
    g_GC.nextGeneration = 0;
    g_GC.previousObjectCount = -1;
    g_GC.minimumWork = 0.0;
    g_DisposeVariableId = -1;
}

// The address is kept for good, so the variable must outlive the collector's use of it; until then
// its object is also a root. Adding it twice has no further effect.
void GC_ForgetOnFreeAll(ScriptObject** var) {
    auto& pinned = Data().pinned;
    if (std::find(pinned.begin(), pinned.end(), var) == pinned.end()) pinned.push_back(var);
}

int32_t GC_GetGeneration() { return g_GC.newObjectGeneration; }

uint32_t GC_CycleCounter() { return g_GC.cycleCounter; }

// ---- write barrier and holder context -------------------------------------------

void GC_WriteBarrier(ScriptObject* holder, ScriptObject* stored) {
    if (!holder || !stored) return;
    bool remembered = false;
    bool candidate = false;
    if (Marking()) {
        candidate = InRange(stored->m_TableSlot) && !MarkedNow(stored) &&
                    stored->m_Generation <= g_GC.collectedGeneration;
        // A marked holder, or one outside the range such as a newly made object, may not be
        // scanned again in this cycle, so the stored object has to be remembered now or it could
        // be swept while in use.
        if (candidate && (MarkedNow(holder) || !InRange(holder->m_TableSlot))) {
            GC_Remember(stored, true);
            remembered = true;
        }
    }
    int32_t a = holder->m_Generation, b = stored->m_Generation;
    // Only a reference from an older to a younger generation needs an entry in the sets.
    if (a <= b || b < 0 || a >= kGCGenerations) return;
    ObjectSet_AddObject(g_GCGenerations[b].objectSet, stored);
    if (!remembered && candidate) GC_Remember(stored, true);
    // For a holder of generation 3 and a stored object of 0, the stored object enters set 0 and
    // the holder sets 1 and 2. A cycle of 0 then starts from the object itself, one of 1 or 2 from
    // its holder, and one of 3 traces both.
    for (int32_t k = b + 1; k < a; ++k) ObjectSet_AddObject(g_GCGenerations[k].objectSet, holder);
}

ScriptObject* GC_TopContext() {
    auto& stack = Data().contexts;
    return stack.empty() ? nullptr : stack.back();
}

void GC_PushContext(ScriptObject* obj) { Data().contexts.push_back(obj); }

void GC_PopContext(int32_t n) {
    auto& stack = Data().contexts;
    // A count beyond the depth empties the stack, and a negative one removes nothing.
    stack.resize(n >= static_cast<int32_t>(stack.size()) ? 0 : stack.size() - static_cast<size_t>(std::max(n, 0)));
}

int32_t GC_ContextDepth() { return static_cast<int32_t>(Data().contexts.size()); }

// ---- marking -------------------------------------------------------------------------

bool GC_MarkObject(ScriptObject* obj, uint32_t* bitmap, int32_t bitCount) {
#if WF_GC_VERIFY
    if (GCVerify_Active()) return GCVerify_Visit(obj);
#endif
    // Used up by the first object that asks, so the exemption does not pass on to what that object
    // holds.
    bool force = g_GC.force;
    g_GC.force = false;
    if (!force && obj->m_Generation > g_GC.markingLimit) return false;
    if (MarkedNow(obj)) return false;
    obj->m_MarkCycle = g_GC.cycleCounter;
    ++g_GC.touchedCounter;
    // The object is reachable again, so its dispose method may run once more when it next becomes
    // garbage.
    obj->m_Flags &= ~OBJFLAG_DISPOSE_RAN;
    int32_t slot = obj->m_TableSlot;
    if (bitmap && slot >= 0 && slot < bitCount) bitmap[slot >> 5] |= 1u << (slot & 31);
    return true;
}

void GC_Remember(ScriptObject* obj, bool force) {
    if (!obj) return;
#if WF_GC_VERIFY
    if (GCVerify_Active()) {
        GCVerify_Push(obj);
        return;
    }
#endif
    // Waiting or already marked objects are refused, which is what lets marking end on cyclic
    // references.
    if ((obj->m_Flags & OBJFLAG_REMEMBERED) || MarkedNow(obj)) return;
    if (!force && obj->m_Generation > g_GC.markingLimit) return;
    AppendRemembered(obj, force);
}

void GC_RememberValue(const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_ARRAY:
            // An array is kept alive through the script object that belongs to it, when it has
            // one.
            if (v->array) GC_Remember(v->array->object, false);
            break;
        case RVK_STRUCT:
        case RVK_ACCESSOR:
            GC_Remember(v->obj, false);
            break;
        default:
            break;
    }
}

void GC_MarkValue(const RValue* v) { GC_RememberValue(v); }

// ---- roots outside the object graph ------------------------------------------------

void GC_AddRootEnumerator(GCRootEnumerator fn, void* user) { Data().enumerators.push_back({fn, user}); }

void GC_RemoveRootEnumerator(GCRootEnumerator fn, void* user) {
    auto& list = Data().enumerators;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const RootEnumerator& e) { return e.fn == fn && e.user == user; }),
               list.end());
}

void GC_MarkRoot(ScriptObject* obj) {
    if (!obj) return;
#if WF_GC_VERIFY
    if (GCVerify_Active()) {
        GCVerify_Push(obj);
        return;
    }
#endif
    // Outside a marking phase there is no cycle to report to.
    if (!Marking()) return;
    GCGeneration& gen = g_GCGenerations[g_GC.collectedGeneration];
    if (gen.rootCount >= gen.rootCapacity) {
        gen.rootCapacity = gen.rootCapacity ? gen.rootCapacity * 2 : 1;
        gen.rootItems = static_cast<ScriptObject**>(
            MEM_REALLOC(gen.rootItems, uint64_t(gen.rootCapacity) * sizeof(ScriptObject*)));
    }
    gen.rootItems[gen.rootCount++] = obj;
    // Forced, since a root may be older than the generation being collected and must still be
    // scanned.
    GC_Remember(obj, true);
}

void GC_MarkRootValue(const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_ARRAY:
            if (v->array) GC_MarkRoot(v->array->object);
            break;
        case RVK_STRUCT:
        case RVK_ACCESSOR:
            GC_MarkRoot(v->obj);
            break;
        default:
            break;
    }
}

void GC_ReportRoots(bool withGlobals) {
    CollectorData& d = Data();
    if (withGlobals) {
        GC_MarkRoot(g_GlobalObject);
        GC_MarkRoot(g_ObjectContainer);
    }
    for (ScriptObject** var : d.pinned) GC_MarkRoot(*var);
    for (ScriptObject* holder : d.contexts) GC_MarkRoot(holder);
    // An enumerator may add or remove enumerators while it runs.
    std::vector<RootEnumerator> enumerators = d.enumerators;
    for (const RootEnumerator& e : enumerators) e.fn(e.user);
}

// ---- collection ------------------------------------------------------------------------

void GC_Collect(int32_t generation) {
    // A negative generation asks for one incremental step; any other, or a pending request, runs a
    // whole cycle at once.
    Table();
    g_GC.stepCompleted = false;
    if (!g_GC.automatic && !g_GC.collectionRequested) return;
    if (generation >= kGCGenerations) return;
    bool full = false;
    if (generation >= 0 || g_GC.collectionRequested) {
        // Drops a cycle in progress; its marks become stale when StartCycle raises the counter.
        g_GC.state = GC_STATE_IDLE;
        g_GC.rangeStart = g_GC.rangeEnd = 0;
        g_GC.collectionRequested = false;
        if (generation >= 0) g_GC.nextGeneration = generation;
        full = true;
    }
    if (g_GC.state == GC_STATE_IDLE) ShrinkSetsBelow(g_GC.nextGeneration);
    CollectStep(g_GC.nextGeneration, g_GC.collectionCounter, full);
    // The cycle is still marking, so the choice of the next generation waits.
    if (!g_GC.stepCompleted) return;
    int32_t p = g_GC.collectedGeneration;
    g_GC.lastCollectedGeneration = p;
    // Objects whose dispose method ran are freed by the next cycle of the
    // same generation, in which nothing that the last one found unreachable
    // has become a root.
    g_GC.nextGeneration = Data().lastDisposed > 0 ? p : GC_SelectNextGeneration(p);
    ++g_GC.collectionCounter;
}

void GC_FinalCollect() {
    if (g_GC.headless) return;
    bool automatic = g_GC.automatic;
    // GC_Collect refuses to work while automatic collection is off, so it is switched on for the
    // loop and restored afterwards.
    g_GC.automatic = true;
    // Objects whose dispose method runs in one cycle are freed by the next.
    for (int32_t i = 0; i < kFinalCollectCycles; ++i) {
        GC_Collect(kGCGenerations - 1);
        if (Data().lastDisposed == 0) break;
    }
    g_GC.automatic = automatic;
    GCBatch_Drain();
}

void GC_ReleaseRoots() {
    Table();
    if (UseThread()) GCBatch_Drain();
    if (ScriptObject* global = g_GlobalObject) {
        // Sets above the object's own generation are not searched, as the barrier adds an object
        // only up to that generation.
        for (int32_t k = 0; k <= global->m_Generation && k < kGCGenerations; ++k)
            ObjectSet_RemoveObject(g_GCGenerations[k].objectSet, global);
    }
    g_GlobalObject = nullptr;
    g_ObjectContainer = nullptr;
    for (ScriptObject** var : Data().pinned) *var = nullptr;
    for (void (*hook)() : Data().releaseHooks) hook();
}

void GC_Reset() {
    Table();
    if (UseThread()) GCBatch_Drain();
    g_GC.nextGeneration = 0;
    g_GC.collectionCounter = 0;
    for (GCGeneration& gen : g_GCGenerations) ResetGeneration(gen);
    g_DisposeVariableId = -1;
}

void GC_SetGeneration(int32_t generation) {
    g_GC.newObjectGeneration = std::clamp(generation, 0, kGCGenerations - 1);
}

void GC_AddToGenerationSet(int32_t generation, ScriptObject* obj) {
    Table();
    if (obj && generation >= 0 && generation < kGCGenerations)
        ObjectSet_AddObject(g_GCGenerations[generation].objectSet, obj);
}

void GC_ForgetObject(ScriptObject* obj) {
    if (!obj) return;
    for (int32_t k = 0; k <= obj->m_Generation && k < kGCGenerations; ++k)
        ObjectSet_RemoveObject(g_GCGenerations[k].objectSet, obj);
}

void GC_SetFrameTimer(const FrameTimer* timer) { Data().frameTimer = timer; }
const FrameTimer* GC_FrameTimer() { return Data().frameTimer; }

void GC_SetHeadless(bool headless) {
    g_GC.headless = headless;
    // Leaving headless mode does not switch automatic collection back on.
    if (headless) g_GC.automatic = false;
}

void GC_AddReleaseRootsHook(void (*hook)()) { Data().releaseHooks.push_back(hook); }

void GC_CountObjectsPerGeneration(int32_t counts[kGCGenerations]) {
    std::fill(counts, counts + kGCGenerations, 0);
    const GCObjectTable& t = Table();
    int32_t met = 0;
    // Stops as soon as all registered objects were met, without reading the empty tail of the
    // table.
    for (int32_t s = 0; s < t.capacity && met < t.count; ++s) {
        const ScriptObject* obj = t.objects[s];
        if (!obj) continue;
        ++met;
        if (obj->m_Generation >= 0 && obj->m_Generation < kGCGenerations) ++counts[obj->m_Generation];
    }
}
