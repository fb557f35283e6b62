#include "value/garbage_collector.h"

#include <algorithm>
#include <new>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/address_reservation.h"
#include "core/console.h"
#include "core/cpu_time.h"
#include "core/fault.h"
#include "core/memory_manager.h"
#include "core/owning_list.h"
#include "core/prefetch.h"
#include "core/robin_hood.h"
#include "core/timing.h"
#include "value/gc_barrier.h"
#include "value/gc_internal.h"
#include "value/instance.h"
#include "value/language_services.h"
#include "value/object_container.h"
#include "value/object_set.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/script_method.h"
#include "value/shared_array.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "value/weak_ref.h"

GCCollector g_GC;
GCGeneration g_GCGenerations[kGCGenerations];
static_assert(kGCGenerations == 5, "g_GCNew's first ranges name every generation");
GCNewObjects g_GCNew = {kGCAllocationStepInterval,
                        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
                        {-1, -1, -1, -1, -1}};

namespace {

// Tuning of the collector. Each line says what the number does and what
// moves when it changes; the generation rules (kDeeper*, kGrowthFactor,
// kFreedRatioLimit, kRatioDrop, kRatioStep, kTimeFactor) are the pacing the
// games expect, so a change there changes when objects are freed.
constexpr int32_t kNoRangeMin = 0x7FFFFFFF;    // "no slot yet" for a generation's slot range (above every slot)
constexpr int32_t kInitialTableCapacity = 128;  // first object-table size: small games never grow it; larger only costs memory
constexpr int32_t kSetInitialCapacity = 16;     // first size of a generation's object set, and the size below which it never shrinks
constexpr int32_t kTimeCheckInterval = 32;      // units of work between clock reads in a timed step: lower reads the clock more, higher overruns the budget more
constexpr double kMinimumWorkGrowth = 3.0 * 0.02;  // share of each cycle's object growth added to the minimum work of a step
constexpr double kMinimumWorkDecay = 0.98;      // how slowly the minimum work forgets earlier growth (a 34-step half-life; steady state: 3 units per new object)
constexpr int32_t kDeeperTouched = 200;         // objects a generation must have touched before an older one is considered
constexpr int64_t kDeeperTime = 500;            // ... or microseconds it must have spent
constexpr double kGrowthFactor = 2.0;           // survivors grown past twice the baseline: collect the next older generation
constexpr double kFreedRatioLimit = 4.0;        // a freed/touched ratio at or above this never sends the cycle deeper
constexpr double kRatioDrop = 0.5;              // ... below it, halving against the remembered ratio does
constexpr float kRatioStep = 1.1f;              // the remembered ratio grows 10% per cycle, so a steady generation is rechecked
constexpr double kTimeFactor = 2.0;             // a young generation taking twice its younger neighbour's time: go one deeper
constexpr double kSparseRangeFactor = 2.0;      // a young generation whose slot range spans over twice the object count is compacted
constexpr int32_t kAllocationStepInterval = kGCAllocationStepInterval;
constexpr int32_t kAllocationDebtLimit = 16 * kAllocationStepInterval * kGCAllocationMaxRate;  // unpaid work carried to later allocation steps at most; the rest is the frame step's minimum work
constexpr int64_t kCarriedWorkLimit = kGCCarriedWorkLimit;  // minimum work frame steps hand to the allocation steps before they are forced: higher makes fewer forced frame steps and longer runs of allocation steps
constexpr int64_t kCarriedWorkHardLimit = kGCCarriedWorkHardLimit;  // ... beyond it a forced step does the excess whatever its budget says (until its time limit)
constexpr int32_t kSweepLookAhead = 8;          // slots between the sweep and the object it fetches ahead: enough to hide a cache miss behind the frees before it
constexpr int32_t kLargeObjectReferences = 1024;  // references beyond which an object is traced by position in pieces: lower makes more small pieces, higher makes longer untimed traces
// The floor of a frame step's work (see CollectStep) at most.
constexpr int64_t kFloorWorkCap = kGCMaxStepWork - kTimeCheckInterval;
// Handed-over work kept at least as far as this, and as far as a few units
// for every object of the table: past the hard limit it stays handed over to
// the allocation, which pays it at a higher rate (kAllocationPressureRate
// times its own work) until it falls back under the hard limit. Work owed is
// never dropped below what collecting the whole table costs: a step's work
// must grow with the garbage, or the garbage outgrows the collector.
constexpr int64_t kCarriedWorkCeiling = 4 * kCarriedWorkHardLimit;
constexpr int64_t kCarriedWorkPerObject = 4;
constexpr int64_t kAllocationPressureRate = 3;
// While the allocation-paced steps owe what the hard time limit left unpaid,
// or wait for a collector thread that is behind, they come this many times
// as often (each paying for fewer objects).
constexpr int32_t kBehindStepDivisor = 4;
constexpr int32_t kCycleSlotsWork = 1024;  // units of sweep or compaction done at once for an allocation that found no free slot
constexpr int32_t kCycleSlotsPieces = 8;   // ... and the compaction's pieces it may do before the table grows instead
constexpr int64_t kAllocationStepTime = 100;  // microseconds an allocation-paced step spends on handed-over work after paying its own: longer pays a frame's leftover sooner, shorter keeps the program's stops shorter
// Objects promoted into a young generation since its last collection beyond
// which it is collected next whatever the statistics say (when more than it
// held alive then): lower frees what dies after its promotion sooner, at the
// cost of more cycles that trace the older generations' young objects. The
// statistics' choice follows the cycles' times, so this count is what bounds
// the garbage waiting there on any machine: a generation of few live objects
// that dead instances are promoted into every frame holds this many of them
// at most, and a cycle's promotions beyond.
constexpr int64_t kPromotedCollectLimit = 1024;
// Live objects from which a heap counts as large: its next automatic cycle
// starts once the game has made kLargeHeapGrowth times as many objects as the
// last cycle left alive (not as soon as the last one ended), and a young
// generation that promotions fill is collected next once they are that many
// times what it held alive (not as many). A cycle costs what the heap holds
// (its marking, its slot range's sweep and compaction), so a large heap whose
// cycles ran back to back spent most of the game's time on them: the binary
// trees (a live tree of 131,071 nodes beside trees made and dropped) ran ten
// times as many young cycles and took twice as long. A smaller heap keeps the
// tight rules: its garbage stays a few thousand objects.
constexpr int64_t kLargeHeapLive = 64 * 1024;
constexpr int64_t kLargeHeapGrowth = 2;
int64_t LargeHeapAllowance(int64_t live) { return live >= kLargeHeapLive ? kLargeHeapGrowth * live : 0; }
// A final collection whose dispose methods keep making garbage with dispose
// methods gives up after this many cycles.
constexpr int32_t kFinalCollectCycles = 8;

struct RememberedEntry {
    ScriptObject* object;
    int32_t slot;  // the object's table slot when it was remembered
    uint8_t valueMarker;
    uint8_t force;
};

// The remembered list: a stack in fixed chunks, the entry added last taken
// first. The marking thus goes depth first: the object taken next is most
// often the one just remembered, whose record the remembering read a moment
// before, and its trace finds that line in the cache (taken in the order they
// were added, the entries of a wide structure waited behind a frontier of up
// to millions, and every record was fetched again for its trace). Chunks are
// kept until the list is released, so the list never moves an entry: a
// contiguous list copied itself whole inside one step whenever it grew, and
// the marking then wrote its entries into fresh pages, a page fault every 256
// entries. A chunk more comes made and written ahead by the collector thread
// (GCReady_Take).
class RememberedStack {
public:
    RememberedStack() = default;
    RememberedStack(const RememberedStack&) = delete;
    RememberedStack& operator=(const RememberedStack&) = delete;
    ~RememberedStack() { Release(); }

    // Entries waiting.
    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }

    void Push(const RememberedEntry& e) {
        if (m_size == m_chunks.size() * kChunk) {
            OwningList_MakeRoom(m_chunks);  // a refused place loses no chunk
            m_chunks.push_back(static_cast<Chunk*>(GCReady_Take(sizeof(Chunk))));
        }
        At(m_size++) = e;
    }

    RememberedEntry Take() { return At(--m_size); }

    template <typename Visit>
    void ForEachWaiting(Visit visit) {
        for (size_t i = 0; i < m_size; ++i) visit(At(i));
    }

    // Empties the list; its chunks are kept for reuse.
    void Clear() { m_size = 0; }

    // Empties the list and gives its memory back.
    void Release() {
        Clear();
        for (Chunk* chunk : m_chunks) ::operator delete(chunk);
        m_chunks.clear();
        m_chunks.shrink_to_fit();
    }

private:
    static constexpr size_t kChunk = 4096;  // entries per chunk (64 KB)
    struct Chunk {
        RememberedEntry entries[kChunk];
    };

    RememberedEntry& At(size_t i) { return m_chunks[i / kChunk]->entries[i % kChunk]; }

    std::vector<Chunk*> m_chunks;
    size_t m_size = 0;
};

// The mark bitmap, a bit per table slot, in address space reserved for the
// table's most slots: it grows with the table without moving, and the words
// added read as clear (a contiguous array regrown inside a step copied
// itself into fresh pages, every one a page fault). It is reserved with the
// table's columns (NewTable), so that its growth never lacks address space.
class MarkBitmap {
public:
    uint32_t* data() const { return static_cast<uint32_t*>(m_span.Data()); }
    size_t size() const { return m_words; }
    uint32_t& operator[](size_t i) const { return data()[i]; }

    // `maxWords` is what the table's largest size needs.
    bool Reserve(size_t maxWords) {
        m_words = 0;
        return m_span.Reserve(maxWords * sizeof(uint32_t));
    }
    void Grow(size_t words) {
        if (words <= m_words) return;
        if (!m_span.Commit(words * sizeof(uint32_t))) WF_FATAL("unable to grow the collector's mark bitmap");
        m_words = words;
    }

private:
    AddressReservation m_span;
    size_t m_words = 0;
};

// A list of table slots in address space reserved for as many slots as the
// table can reach: it grows by committing pages after its end, a few at a
// time, never by copying itself (a vector of the million slots a young cycle
// sets aside doubled into megabytes of fresh pages inside one step). Should
// it ever be full, a slot pushed is dropped: the slots set aside are also
// found by the scan, which starts again at the lowest of them.
class SlotList {
public:
    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    int32_t* end() const { return Data() + m_size; }
    void clear() { m_size = 0; }
    void resize(size_t n) { m_size = std::min(n, m_size); }
    void swap(SlotList& other) {
        std::swap(m_span, other.m_span);
        std::swap(m_size, other.m_size);
    }
    void push_back(int32_t slot) {
        if (__builtin_expect((m_size + 1) * sizeof(int32_t) > m_span->Committed(), 0) && !Grow()) return;
        Data()[m_size++] = slot;
    }

private:
    static constexpr uint64_t kCommitBytes = 16384;  // slots committed at a time: 4,096

    int32_t* Data() const { return static_cast<int32_t*>(m_span->Data()); }
    bool Grow();

    std::unique_ptr<AddressReservation> m_span = std::make_unique<AddressReservation>();
    size_t m_size = 0;
};

struct RootEnumerator {
    GCRootEnumerator fn;
    void* user;
};

// An object traced by position, a piece at a time: a plain struct with many
// members, or an object whose class traces it so (ScriptObject::TracePiece:
// a long array, the object container, a data-structure container). The
// positions below the cursor are traced.
struct PieceTrace {
    ScriptObject* object;
    int64_t cursor;
    bool plainStruct;
};

// Heap-held so that objects released during static destruction still find
// everything.
struct CollectorData {
    RememberedStack remembered;
    // The collected generation's object set, taken out when the marking
    // first reaches it and walked in place a budgeted piece at a time, while
    // a fresh set takes what the write barrier enters meanwhile (merged into
    // the walked one when the walk ends). Nothing is inserted into the walked
    // set, and an object freed meanwhile only has its entry emptied
    // (ObjectSet_Detach), so that no entry moves past the walk unseen.
    ObjectSet* walkSet = nullptr;
    int32_t walkCursor = 0;
    int32_t walkGeneration = 0;
    bool walkDone = true;
    // The objects traced by position (the last one first); an object freed
    // directly leaves the list at once. g_GCPieceTraces is its size.
    std::vector<PieceTrace> pieceTraces;
    // Sets taken out of the generations and merged into a generation's set
    // a piece at a time, walked in place as the walk set is (an object freed
    // meanwhile has its entry emptied): the sets of the generations below
    // g - 1 at the end of a sweep of generation g (fresh sets take their
    // place; each goes to the next older generation's), and what the barrier
    // entered into the collected generation's set while it was walked.
    // Each entry leaves its set as it is merged, so a merged set is empty and
    // is kept as the spare of the generation it came from.
    // A set taken out because it had grown sparse is merged into its
    // smaller replacement and then freed.
    struct MergingSet {
        ObjectSet* set;
        int32_t into;  // generation whose set receives the entries
        int32_t from;  // generation it was taken from
        bool shrink;   // freed once merged, not kept as a spare
    };
    std::vector<MergingSet> mergingSets;
    size_t mergeSet = 0;     // the one being merged
    int32_t mergeCursor = 0;  // its next position
    // An empty set per generation that takes the place of the next set taken
    // out of it: a game that fills the young sets every frame fills them
    // again, and a set regrown from the smallest size would move its entries
    // a dozen times over and allocate as often.
    ObjectSet* spareSets[kGCGenerations] = {};
    MarkBitmap bitmap;
    std::vector<ScriptObject**> pinned;
    std::vector<RootEnumerator> enumerators;
    std::vector<void (*)()> releaseHooks;
    std::atomic<const FrameTimer*> frameTimer{nullptr};  // read by the collector thread
    int64_t stepStart = 0;
    int32_t cursor = 0;          // next slot of the dispose pass, sweep or compaction
    int32_t sweepMet = 0;        // objects met by the sweep
    int32_t sweepLimit = 0;      // the table's count when the sweep began
    bool sweepThread = false;    // the sweep's objects go to the collector thread
    // The collector thread's scan of the sweep's range (sweepThread only):
    // its entries, of which the sweep has taken scanTaken. While scanning is
    // set the thread reads the bitmap, which therefore does not grow.
    GCSweepScan scan;
    std::unique_ptr<uint32_t[]> scanEntries;
    size_t scanCapacity = 0;
    int32_t scanTaken = 0;
    bool scanning = false;
    bool scanWaiting = false;    // the last sweep step stopped because the scan had found nothing more yet
    int32_t compactEnd = 0;
    int32_t lastPlaced = -1;
    // The collector thread's scan of the compaction's range for the slots
    // that hold an object (in scanEntries, of which compactTaken are taken),
    // posted with the sweep's batch; compactScanning while it may run.
    int32_t compactTaken = 0;
    bool compactScanning = false;
    int32_t compactFreeFrom = 0;  // where the search for a free slot behind the compaction's cursor goes on
    bool compactWaiting = false;  // the last compaction step stopped because the scan had found nothing more yet
    // What a young cycle that ends without a compaction narrows its
    // generations' slot ranges to: each range as the cycle began, cut to the
    // slots of what the sweep left (survivorMin..survivorMax, of every
    // generation collected), widened by the slots of what was made since.
    int32_t startMin[kGCGenerations] = {};
    int32_t startMax[kGCGenerations] = {};
    int32_t survivorMin = kNoRangeMin;
    int32_t survivorMax = -1;
    SlotList deferredSlots;   // free slots inside the range of the cycle in progress
    SlotList returningSlots;  // set aside by the last cycle, going back to the free-slot stack
    int32_t deferredLowest = kNoRangeMin;
    std::vector<std::pair<ScriptObject*, int32_t>> disposed;  // dispose methods run this cycle, with slots
    size_t lastDisposed = 0;     // dispose methods run by the last cycle
    int64_t allocationDebt = 0;  // units the allocation-paced steps still owe
    int32_t allocationInterval = kGCAllocationStepInterval;  // new objects the next allocation-paced step pays for
    int64_t cycleObjects = 0;     // registered objects when the cycle in progress began
    int64_t lastFreed = 0;        // objects the last cycle freed
    int64_t cycleRegistered = 0;  // g_GC.totalRegistered then
    int64_t frameOwed = 0;        // units the allocation owed that its steps found no work for: the next frame step's
    // Of frameOwed, what allocation-paced steps left because the sweep's next
    // object was an unreachable instance: the next frame step does it
    // whatever its time budget says (up to its time limit, past it as much
    // as the game made objects since the last frame step), since handed back
    // to the allocation it would come back unpaid, and the dead instances
    // would wait for the frame steps' time budget, not for the game's counts.
    int64_t instanceOwed = 0;
    // What the last frame step's time limit left of its instance work: the
    // next frame step's, on top of what the allocation owes it since, so
    // that the dead instances wait for counts, not for the clock.
    int64_t instanceCarried = 0;
    int64_t registeredAtFrameStep = 0;  // g_GC.totalRegistered when the last timed frame step began
    int64_t lastFrameStep = -1;   // when the last timed frame step began (-1: none yet)
    int64_t startDue = 0;         // g_GC.totalRegistered at which the next automatic cycle may start
    int64_t lastCycleEnd = 0;     // when the last cycle ended (Timing_Time)
    bool cycleAutomatic = false;  // the cycle in progress was started by a timed frame step
    // Objects the compactions promoted into each generation since a cycle of
    // it last began (those of that cycle's own compaction included): what
    // may have died there since (see AfterCycle).
    int64_t promotedInto[kGCGenerations] = {};
    int64_t allocationWork = 0;  // units they did and the frame steps' minimum work has not taken off yet
    int64_t carriedWork = 0;     // minimum work that frame steps left to the allocation-paced steps (see kCarriedWorkCeiling)
};

// Objects of these classes mark what they hold through GC_Remember alone
// (see GC_Remember's count of held objects), and hold at most this many
// references when a store into them is recorded: the object sets name such
// a holder rather than what it stores, and a cycle traces it again from the
// set, which finds only what it holds now.
constexpr uint32_t kFewReferences = 64;

bool MarksThroughRemember(const ScriptObject* obj) {
    const std::type_info* type = &typeid(*obj);
    return type == &typeid(ScriptObject) || type == &typeid(Instance) || type == &typeid(ScriptMethod) ||
           type == &typeid(ArrayObject);
}

bool HoldsFewReferences(const ScriptObject* obj) {
    if (!MarksThroughRemember(obj)) return false;
    if (obj->m_Kind == OBJKIND_ARRAY) {
        const SharedArray* a = static_cast<const ArrayObject*>(obj)->m_pArray;
        return !a || a->length <= int32_t{kFewReferences};
    }
    const uint32_t members = obj->m_pMembers ? static_cast<uint32_t>(obj->m_pMembers->Capacity()) : 0;
    return obj->m_SlotCount + members <= kFewReferences;
}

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

// The object table's columns, each in address space reserved for the most
// slots the table may reach: the table grows by committing pages after its
// end, so its columns never move and a growth writes only the free-slot
// entries of the slots it adds (a copy of the whole table on each growth was a
// frame of several hundred milliseconds once the table held millions of slots).
struct TableColumns {
    AddressReservation objects;
    AddressReservation freeSlots;
    AddressReservation generations;
    int32_t limit = 0;  // slots reserved

    bool Reserve(int32_t slots) {
        return objects.Reserve(uint64_t(slots) * sizeof(ScriptObject*)) &&
               freeSlots.Reserve(uint64_t(slots) * sizeof(int32_t)) && generations.Reserve(uint64_t(slots));
    }
    bool Commit(int32_t slots) {
        return objects.Commit(uint64_t(slots) * sizeof(ScriptObject*)) &&
               freeSlots.Commit(uint64_t(slots) * sizeof(int32_t)) && generations.Commit(uint64_t(slots));
    }
};

TableColumns& Columns() {
    static auto* columns = new TableColumns;
    return *columns;
}

bool SlotList::Grow() {
    if (!m_span->Data() && !m_span->Reserve(uint64_t(Columns().limit) * sizeof(int32_t))) return false;
    return m_span->Commit(m_span->Committed() + kCommitBytes);
}

size_t BitmapWords(int32_t slots) { return size_t(slots + 31) / 32; }

// Address space reserved for each of the table's most slots: its columns
// (8 + 4 + 1 bytes), the mark bitmap's bit and the two slot lists' 4 bytes.
constexpr uint64_t kReservedEighthsPerSlot = (8 + 4 + 1 + 4 + 4) * 8 + 1;

// The table's most slots: kGCMaxTableSlots, and under an address-space limit
// so many that what is reserved for them takes a quarter of it at most, so
// that the heap, the threads' stacks and the libraries keep the rest (the
// largest span the system granted took nearly all of a 4 GB limit, and a
// game's threads or its heap then found none).
int32_t MostTableSlots() {
    const uint64_t limit = AddressSpace_Limit();
    int32_t slots = kGCMaxTableSlots;
    while (limit && slots > kInitialTableCapacity && uint64_t(slots) * kReservedEighthsPerSlot / 8 > limit / 4)
        slots /= 2;
    return slots;
}

inline CollectorData& Data();

GCObjectTable* NewTable() {
    TableColumns& c = Columns();
    // The columns and the mark bitmap, halved until the system grants them.
    auto reserve = [&c](int32_t slots) { return c.Reserve(slots) && Data().bitmap.Reserve(BitmapWords(slots)); };
    for (c.limit = MostTableSlots(); !reserve(c.limit); c.limit /= 2)
        if (c.limit <= kInitialTableCapacity) WF_FATAL("unable to reserve the collector's object table");
    if (!c.Commit(kInitialTableCapacity)) WF_FATAL("unable to reserve the collector's object table");
    auto t = std::make_unique<GCObjectTable>();
    t->capacity = kInitialTableCapacity;
    t->objects = static_cast<ScriptObject**>(c.objects.Data());
    t->freeSlots = static_cast<int32_t*>(c.freeSlots.Data());
    t->generations = static_cast<uint8_t*>(c.generations.Data());
    for (int32_t i = 0; i < kInitialTableCapacity; ++i) t->freeSlots[i] = kInitialTableCapacity - 1 - i;
    t->freeCount = kInitialTableCapacity;
    // The generations' sets: a refused one takes the table and the sets
    // made before it with it, and the next use makes them all again.
    ObjectSet* sets[kGCGenerations] = {};
    try {
        for (ObjectSet*& set : sets) set = ObjectSet_Create(kSetInitialCapacity, nullptr);
    } catch (...) {
        for (ObjectSet* set : sets) ObjectSet_Destroy(set);
        throw;
    }
    for (int32_t g = 0; g < kGCGenerations; ++g) {
        GCGeneration& gen = g_GCGenerations[g];
        gen.objectSet = sets[g];
        gen.number = g;
        gen.time = 0;
        ResetGeneration(gen);
    }
    return t.release();
}

// Made on first use, which is on the main thread before the collector
// thread starts. A plain pointer, not a function-local static: its guard
// would be checked on every barrier and context push.
CollectorData* s_data = nullptr;
// A collection step (frame or allocation-paced) is running: the objects that
// its dispose methods make pay for nothing.
bool s_inStep = false;

CollectorData& MakeData() {
    s_data = new CollectorData;
    return *s_data;
}

inline CollectorData& Data() { return __builtin_expect(s_data != nullptr, 1) ? *s_data : MakeData(); }

GCObjectTable& Table() { return GC_Table(); }

bool InRange(int32_t slot) { return slot >= g_GC.rangeStart && slot < g_GC.rangeEnd; }
// Marking is in progress (the write barrier's incremental rule applies).
bool Marking() { return g_GC.state == GC_STATE_MARKING && g_GC.phase <= GC_PHASE_REMARK; }
bool MarkedNow(const ScriptObject* obj) { return obj->m_MarkCycle >= g_GC.cycleCounter; }

// While the verification mark runs, what objects remember and the roots go
// to it instead.
bool VerificationTakes([[maybe_unused]] ScriptObject* obj) {
#if WF_GC_VERIFY
    if (GCVerify_Active()) {
        GCVerify_Push(obj);
        return true;
    }
#endif
    return false;
}

// The collector object a value holds: an array's, a struct's or an
// accessor's; null for other kinds.
ScriptObject* HeldObject(const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_ARRAY:
            return v->array ? v->array->object : nullptr;
        case RVK_STRUCT:
        case RVK_ACCESSOR:
            return v->obj;
        default:
            return nullptr;
    }
}

// ---- object table --------------------------------------------------------------

void PushFreeSlot(GCObjectTable& t, int32_t slot) {
    if (t.freeCount < t.capacity)
        t.freeSlots[t.freeCount++] = slot;
    else
        t.scanFrom = std::min(t.scanFrom, slot);  // left for the scan to find
}

// Half as many slots again, kGCTableGrowthSlots at most, all above the
// cycle's range: the pages after the table's end are committed (they read as
// free slots already) and the new slots go on the free-slot stack, so a
// growth costs the slots it adds whatever the table's size.
void GrowTable(GCObjectTable& t) {
    const int32_t old = t.capacity;
    const int32_t capacity = std::min(old + std::min(old / 2, kGCTableGrowthSlots), Columns().limit);
    if (capacity <= old || !Columns().Commit(capacity)) {
        // Reported as a failed allocation is: a runtime error the game ends with.
        Core_Error("Memory allocation failed: the collector's object table is full (%d objects)\n", old);
        WF_FATAL("the collector's object table is full");
    }
    for (int32_t s = capacity - 1; s >= old; --s) t.freeSlots[t.freeCount++] = s;
    t.capacity = capacity;
}

int32_t ScanFree(const GCObjectTable& t, int32_t from, int32_t to) {
    for (int32_t s = std::max(from, 0); s < to; ++s)
        if (!t.objects[s]) return s;
    return -1;
}

// The first free slot in [from, to) outside the slot range of the cycle in progress.
int32_t ScanOutsideRange(const GCObjectTable& t, int32_t from, int32_t to) {
    int32_t slot = ScanFree(t, from, std::min(to, g_GC.rangeStart));
    return slot >= 0 ? slot : ScanFree(t, std::max(from, g_GC.rangeEnd), std::min(to, t.capacity));
}

// Free slots inside the range of the cycle in progress wait until its end
// instead of being dropped; the lowest-free hint leaves them alone meanwhile,
// so that the scans for slots outside the range do not start inside it.
void DeferSlot(int32_t slot) {
    CollectorData& d = Data();
    d.deferredSlots.push_back(slot);
    d.deferredLowest = std::min(d.deferredLowest, slot);
}

// Hands the slots set aside during the cycle that ended to ReturnSlots, which
// puts them back on the free-slot stack a piece at a time: a cycle over a
// large young range sets aside hundreds of thousands. Until then the scan
// finds them. Slots set aside while an earlier hand-back is still under way
// are left to the scan alone.
void HandBackDeferredSlots() {
    CollectorData& d = Data();
    GCObjectTable& t = Table();
    if (d.deferredLowest == kNoRangeMin) return;  // none set aside (a slot dropped by a full list counts)
    t.scanFrom = std::min(t.scanFrom, d.deferredLowest);
    t.lowestFree = std::min(t.lowestFree, d.deferredLowest);
    if (d.returningSlots.empty())
        d.returningSlots.swap(d.deferredSlots);
    else
        d.deferredSlots.clear();
    d.deferredLowest = kNoRangeMin;
}

// A free slot outside the slot range of the cycle in progress. The slots
// popped inside the range are set aside, kSlotsPoppedPerObject at most for
// one new object: a cycle that begins over a range holding a million free
// slots on top of the stack would otherwise set them all aside inside one
// allocation (tens of milliseconds); the rest wait on the stack, where the
// next objects' pops, or the end of the cycle, find them.
int32_t FindSlot(GCObjectTable& t) {
    int32_t start = g_GC.rangeStart, end = g_GC.rangeEnd;
    int32_t popped = 0;
    while (t.freeCount > 0 && popped < kGCSlotsPoppedPerObject) {
        int32_t s = t.freeSlots[--t.freeCount];
        ++popped;
        if (s >= t.capacity || t.objects[s]) continue;
        if (s < start || s >= end) return s;
        DeferSlot(s);
    }
    // Every free slot below the scan start is on the stack (or deferred), so
    // the scan goes on from where the last one ended instead of walking the
    // live objects above the lowest-free hint again on every allocation; only
    // when nothing lies above it and the stack is empty is the rest of the
    // table searched, once, before the table grows. While slots set aside in
    // pieces still wait on the stack, a bounded growth costs less than that
    // search.
    int32_t from = std::max(t.lowestFree, t.scanFrom);
    int32_t slot = ScanOutsideRange(t, from, t.capacity);
    if (slot < 0 && t.freeCount == 0) slot = ScanOutsideRange(t, 0, from);
    if (slot >= 0) t.scanFrom = slot + 1;
    return slot;
}

void ReleaseSlot(GCObjectTable& t, int32_t slot) {
    if (InRange(slot)) {
        // The compaction's scan may be reading the slot on the collector
        // thread (see CompactTaken).
        __atomic_store_n(&t.objects[slot], nullptr, __ATOMIC_RELAXED);
        DeferSlot(slot);
    } else {
        t.objects[slot] = nullptr;
        PushFreeSlot(t, slot);
        t.lowestFree = std::min(t.lowestFree, slot);
    }
    --t.count;
    ++g_GC.totalReleased;
}

// Out of the sets taken out for a merge in progress and of the set being
// walked too.
// Out of the sets taken out of their generations whose entries go to the
// set of generation `from` or above (a merge's target, the walk's own).
void RemoveFromTakenSets(ScriptObject* obj, int32_t from = 0) {
    CollectorData& d = Data();
    for (const CollectorData::MergingSet& m : d.mergingSets)
        if (m.into >= from) ObjectSet_Detach(m.set, reinterpret_cast<uint64_t>(obj));
    if (d.walkSet && d.walkGeneration >= from) ObjectSet_Detach(d.walkSet, reinterpret_cast<uint64_t>(obj));
}

// Out of the generation sets its flags name (only those can hold it), from
// generation `from`'s up.
void RemoveFromSets(ScriptObject* obj, int32_t from = 0) {
    static_assert(kGCGenerations <= kObjectSetGenerationFlags);
    for (int32_t k = std::max(from, 0); k < kGCGenerations; ++k)
        if (obj->m_Flags & ObjectSet_GenerationFlag(k)) ObjectSet_RemoveObject(g_GCGenerations[k].objectSet, obj);
    RemoveFromTakenSets(obj, from);
}

// ---- remembered list -------------------------------------------------------------

// An entry still names its object when the object holds the slot it was
// remembered in; an object freed meanwhile is never touched again.
bool EntryLive(const RememberedEntry& e) {
    const GCObjectTable& t = Table();
    return e.slot >= 0 && e.slot < t.capacity && t.objects[e.slot] == e.object;
}

void AppendRemembered(ScriptObject* obj, bool force) {
    // Its trace comes soon, most often next: the first two lines of its
    // member map's block (the map's own record, its cells and a small map's
    // entries) start on their way now.
    if (const VarMap* members = obj->m_pMembers) {
        __builtin_prefetch(members);
        __builtin_prefetch(reinterpret_cast<const char*>(members) + 64);
    }
    Data().remembered.Push({obj, obj->m_TableSlot, 0, static_cast<uint8_t>(force)});
    // Marked once it waits: a refused chunk must not leave an object marked
    // as waiting that no trace will reach (nothing would remember it again).
    obj->m_Flags |= OBJFLAG_REMEMBERED;
}

// The object container holds its sets still while it is traced.
void EndPieceTrace(const ScriptObject* obj) {
    if (obj == g_ObjectContainer) g_ObjectContainer->EndTrace();
}

void ForgetPieceTraces() {
    for (const PieceTrace& t : Data().pieceTraces) EndPieceTrace(t.object);
    Data().pieceTraces.clear();
    g_GCPieceTraces = 0;
}

void ClearRemembered() {
    CollectorData& d = Data();
    ForgetPieceTraces();
    // Processed entries have lost their flag already.
    d.remembered.ForEachWaiting([](const RememberedEntry& e) {
        if (EntryLive(e)) e.object->m_Flags &= ~OBJFLAG_REMEMBERED;
    });
    d.remembered.Clear();
}

// The remembered list and the root lists grow with the deepest cycle run so
// far; with every object gone they are given back, so that the next game
// starts from the same memory as the first.
void ReleaseScratchLists() {
    for (ObjectSet*& spare : Data().spareSets) {
        ObjectSet_Destroy(spare);
        spare = nullptr;
    }
    Data().remembered.Release();
    Data().scanEntries.reset();
    Data().scanCapacity = 0;
    decltype(Data().pieceTraces)().swap(Data().pieceTraces);
    decltype(Data().mergingSets)().swap(Data().mergingSets);
    for (GCGeneration& gen : g_GCGenerations) {
        MEM_FREE(gen.rootItems);
        gen.rootItems = nullptr;
        gen.rootCapacity = 0;
    }
}

// ---- a cycle ---------------------------------------------------------------------------

void ResizeBitmap() {
    if (Data().scanning) return;  // read by the collector thread; only the sweep's range is read until the next cycle
    Data().bitmap.Grow(BitmapWords(Table().capacity));
}

int32_t BitmapBits() { return static_cast<int32_t>(Data().bitmap.size() * 32); }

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

void StartCycle(int32_t g) {
    CollectorData& d = Data();
    ++g_GC.cycleCounter;
    g_GC.collectedGeneration = g;
    g_GCGenerations[g].time = 0;
    ComputeRange(g);
    // Only the bits of the cycle's range are ever read (the dispose pass, the
    // sweep, the verification): the rest may keep what older cycles left.
    if (g_GC.rangeEnd > g_GC.rangeStart)
        std::fill(d.bitmap.data() + (g_GC.rangeStart >> 5), d.bitmap.data() + ((g_GC.rangeEnd + 31) >> 5), 0u);
    for (int32_t k = 0; k < kGCGenerations; ++k) {
        d.startMin[k] = g_GCGenerations[k].rangeMin;
        d.startMax[k] = g_GCGenerations[k].rangeMax;
        g_GCNew.newMin[k] = kNoRangeMin;
        g_GCNew.newMax[k] = -1;
    }
    ClearRemembered();
    g_GC.state = GC_STATE_MARKING;
    g_GC.phase = GC_PHASE_MARK;
    g_GC.touchedCounter = 0;
    g_GC.markingLimit = g;
    d.disposed.clear();
    d.cycleObjects = Table().count;
    d.cycleRegistered = g_GC.totalRegistered;
    for (int32_t k = 0; k <= g; ++k) d.promotedInto[k] = 0;
    // The generation's object set is walked in place as the marking reaches
    // it, over as many steps as its size needs.
    d.walkDone = false;
}

// The untimed units done so far: the collector's own and every entry the
// object sets moved between their tables (a merge or a store may make a set
// grow, a piece at a time).
int64_t UntimedUnits() { return g_GCUntimedWork + ObjectSet_EntriesMoved(); }

void UpdateMinimumWork() {
    int32_t count = Table().count;
    if (g_GC.previousObjectCount >= 0) {
        double growth = std::max(0, count - g_GC.previousObjectCount);
        g_GC.minimumWork = kMinimumWorkGrowth * growth + kMinimumWorkDecay * g_GC.minimumWork;
    }
    g_GC.previousObjectCount = count;
}

// The clock the steps are timed by (GC_SetStepClock).
int64_t (*s_stepClock)() = Timing_Time;

// The time limit of one step: after the minimum amount of work, the clock is
// read every kTimeCheckInterval units of work; a full step has no limit. The
// minimum holds in every phase, so that sweeping keeps pace with the
// allocation as marking does, but only until the step's hard limit: during
// the minimum work the clock is read every kGCStepLimitCheck units, and
// past the limit the step stops with the rest owed.
struct StepBudget {
    bool full;
    int64_t deadline;
    int32_t minimumWork;
    int32_t done = 0;
    int64_t maximumWork = INT64_MAX;  // an allocation-paced step stops once it has paid its debt
    int64_t untimedStart = UntimedUnits();
    bool outOfTime = false;           // the clock or the cap stopped the step
    bool limited = false;             // the hard limit stopped it with minimum work undone
    int64_t limit = INT64_MAX;        // the clock reading past which even the minimum work stops
    int32_t nextCheck = kTimeCheckInterval;  // `done` at which the clock is read next
    int64_t untimedWork = 0;          // units of the minimum work that even the hard limit does not stop
    // While the stops are traced: every batch reads the clock, and the
    // longest stretch between two readings is kept.
    int32_t limitInterval = kGCStepLimitCheck;
    bool traced = false;
    int64_t lastReading = 0;
    int64_t longestGap = 0;
    int32_t gapStart = 0;  // `done` when the longest gap began
    int32_t doneAtReading = 0;

    // Starts the trace of the batches' gaps at the step's start.
    void Trace(int64_t start) {
        traced = true;
        limitInterval = kTimeCheckInterval;
        lastReading = start;
    }
    // The step's units so far: what the budget counted and the untimed work.
    int64_t Units() const { return done + (UntimedUnits() - untimedStart); }
    // Units past which a step that is not full stops even before its
    // deadline: kGCMaxStepWork, or its minimum work and a check interval
    // when that is more (no cap undercuts the minimum work; the time limit
    // still bounds the stop).
    int64_t Cap() const { return std::max<int64_t>(kGCMaxStepWork, int64_t{minimumWork} + kTimeCheckInterval); }
    // True when a step that is not full has reached its cap.
    bool Capped() const { return !full && Units() >= Cap(); }
    // True when a piece of up to `units` fits under the cap; otherwise the
    // step stops before it.
    bool RoomFor(int64_t units) {
        if (full || Units() + units <= Cap()) return true;
        outOfTime = true;
        return false;
    }

    // Counts one unit of work; true when the step must stop.
    bool Spend() {
        ++done;
        if (done >= maximumWork) return true;
        if (Capped()) {
            outOfTime = true;
            return true;
        }
        if (full || done < nextCheck) return false;
        return ClockStops();
    }
    // Units that Spend may count before any of them could stop the step.
    int32_t Unchecked() const {
        int64_t k = maximumWork - done - 1;
        if (!full) k = std::min({k, Cap() - Units() - 1, int64_t{nextCheck} - done - 1});
        return static_cast<int32_t>(std::clamp<int64_t>(k, 0, INT32_MAX));
    }
    // Counts a piece of units done together, with one look at the clock.
    bool SpendPiece(int32_t units) {
        done += units;
        if (done >= maximumWork) return true;
        if (Capped()) {
            outOfTime = true;
            return true;
        }
        return !full && ClockStops();
    }
    // The clock's say after a batch of units: the deadline once the minimum
    // work is done, the hard limit every limitInterval units before that (and
    // the deadline again once the minimum is reached).
    bool ClockStops() {
        const bool owed = done < minimumWork;
        if (owed && done < nextCheck) return false;
        nextCheck = owed ? std::min(done + limitInterval, minimumWork) : done + kTimeCheckInterval;
        const int64_t now = Reading();
        if (owed) {
            if (now <= limit || done < untimedWork) return false;
            limited = true;
        } else if (now <= deadline) {
            return false;
        }
        outOfTime = true;
        return true;
    }
    int64_t Reading() {
        const int64_t now = s_stepClock();
        if (traced) {
            if (now - lastReading > longestGap) {
                longestGap = now - lastReading;
                gapStart = doneAtReading;
            }
            lastReading = now;
            doneAtReading = done;
        }
        return now;
    }
};

// Slots put back on the free-slot stack per unit of work.
constexpr int32_t kSlotsPerUnit = 32;

// Puts slots handed back on the free-slot stack as they are (a slot taken
// meanwhile is skipped when it is popped; one inside the range of a cycle
// begun since is set aside again), a piece at a time; once the stack is
// full the scan finds the rest. False when the step must stop first.
bool ReturnSlots(StepBudget& budget) {
    CollectorData& d = Data();
    GCObjectTable& t = Table();
    constexpr int32_t kPieceUnits = kTimeCheckInterval;
    while (!d.returningSlots.empty()) {
        if (!budget.RoomFor(kPieceUnits)) return false;
        const size_t n = std::min({d.returningSlots.size(), size_t{kPieceUnits} * kSlotsPerUnit,
                                   size_t(t.capacity - t.freeCount)});
        if (n == 0) {
            d.returningSlots.clear();
            break;
        }
        std::copy_n(d.returningSlots.end() - std::ptrdiff_t(n), n, t.freeSlots + t.freeCount);
        t.freeCount += static_cast<int32_t>(n);
        d.returningSlots.resize(d.returningSlots.size() - n);
        if (budget.SpendPiece(static_cast<int32_t>((n + kSlotsPerUnit - 1) / kSlotsPerUnit))) return false;
    }
    return true;
}

bool IsPlainStruct(const ScriptObject* obj) { return typeid(*obj) == typeid(ScriptObject); }

// A plain struct's positions: its slots, then its member map's entries.
int64_t StructPositions(const ScriptObject* obj) {
    return int64_t{obj->m_SlotCount} + (obj->m_pMembers ? obj->m_pMembers->Capacity() : 0);
}

void TraceStructPiece(ScriptObject* obj, int64_t from, int64_t to) {
    const int64_t slots = obj->m_SlotCount;
    if (obj->m_pSlots)
        for (int64_t p = from; p < std::min(to, slots); ++p) GC_RememberValue(&obj->m_pSlots[p]);
    const VarMap* members = obj->m_pMembers;
    if (!members) return;
    const int64_t end = std::min(to - slots, int64_t{members->Capacity()});
    for (int64_t i = std::max<int64_t>(from - slots, 0); i < end; ++i) {
        const VarMapEntry& e = members->entries[i];
        if (e.hash > 0 && e.cell) GC_RememberValue(e.cell);
    }
}

int64_t PositionsOf(const PieceTrace& t) {
    return t.plainStruct ? StructPositions(t.object) : t.object->TracePositions();
}

void TracePieceOf(const PieceTrace& t, int64_t from, int64_t to) {
    if (t.plainStruct)
        TraceStructPiece(t.object, from, to);
    else
        t.object->TracePiece(from, to);
}

// Marks an object that holds more references than kLargeObjectReferences
// and can be traced by position: the object itself and what its record names
// at once, what it holds a piece at a time (TraceNextPiece). False for any
// other object, which marks itself.
bool BeginPieceTrace(ScriptObject* obj, uint32_t* bitmap, int32_t bits) {
    const int64_t members = obj->m_pMembers ? obj->m_pMembers->Capacity() : 0;
    bool plain = false;
    if (obj->m_Kind == OBJKIND_ARRAY) {
        const SharedArray* a = static_cast<ArrayObject*>(obj)->m_pArray;
        if (!a || a->length <= kLargeObjectReferences) return false;
    } else if (obj == g_ObjectContainer) {
        if (ObjectContainer_Count() <= kLargeObjectReferences) return false;
    } else if (members + obj->m_SlotCount > kLargeObjectReferences && IsPlainStruct(obj)) {
        plain = true;
    } else if (obj->m_Kind != OBJKIND_CONTAINER || obj->TracePositions() <= kLargeObjectReferences) {
        return false;
    }
    if (plain) {
        // ScriptObject::Mark but for the members and slots.
        if (!GC_MarkObject(obj, bitmap, bits)) return true;
        GC_Remember(obj->m_pPrototype, false);
        for (uint32_t i = 0; i < obj->m_WeakRefCount; ++i) GC_Remember(obj->m_pWeakRefs[i], false);
    } else if (!obj->ScriptObject::Mark(bitmap, bits)) {
        return true;
    }
    if (obj == g_ObjectContainer) g_ObjectContainer->BeginTrace();
    CollectorData& d = Data();
    d.pieceTraces.push_back({obj, 0, plain});
    g_GCPieceTraces = static_cast<int32_t>(d.pieceTraces.size());
    return true;
}

PieceTrace* FindPieceTrace(const ScriptObject* obj) {
    for (PieceTrace& t : Data().pieceTraces)
        if (t.object == obj) return &t;
    return nullptr;
}

void PopPieceTrace() {
    EndPieceTrace(Data().pieceTraces.back().object);
    Data().pieceTraces.pop_back();
    g_GCPieceTraces = static_cast<int32_t>(Data().pieceTraces.size());
}

void DropPieceTrace(const ScriptObject* obj) {
    EndPieceTrace(obj);
    auto& traces = Data().pieceTraces;
    traces.erase(std::remove_if(traces.begin(), traces.end(), [obj](const PieceTrace& t) { return t.object == obj; }),
                 traces.end());
    g_GCPieceTraces = static_cast<int32_t>(traces.size());
}

// Traces the next piece of the last object on the list (a check interval's
// positions, fewer where the step's cap is nearer); true when the step must
// stop.
bool TraceNextPiece(StepBudget& budget) {
    CollectorData& d = Data();
    PieceTrace& t = d.pieceTraces.back();
    const int64_t room = budget.full ? kTimeCheckInterval : std::max<int64_t>(budget.Cap() - budget.Units(), 1);
    const int64_t n = std::min({int64_t{kTimeCheckInterval}, PositionsOf(t) - t.cursor, room});
    if (n <= 0) {
        PopPieceTrace();
        return false;
    }
    const PieceTrace piece = t;
    t.cursor += n;
    TracePieceOf(piece, piece.cursor, piece.cursor + n);
    // The end reached ends the trace at once: what is added from then on goes
    // through the barrier, so that a container that grows every frame is not
    // traced for ever.
    if (t.cursor >= PositionsOf(t)) PopPieceTrace();
    return budget.SpendPiece(static_cast<int32_t>(n));
}

// While the set walk traces a holder, GC_Remember counts the objects of the
// collected generations it is handed: what the holder holds of them.
bool s_countingHeld = false;
int64_t s_collectedHeld = 0;

// Marks an object taken off the remembered list or the object set walk;
// true when it is one of the large objects traced by position.
bool TraceObject(ScriptObject* obj, int32_t bits) {
    CollectorData& d = Data();
    const size_t before = d.remembered.Size();
    const bool large = BeginPieceTrace(obj, d.bitmap.data(), bits);
    if (!large) obj->Mark(d.bitmap.data(), bits);
    obj->m_Flags &= ~OBJFLAG_REMEMBERED;
    // An object holding more references than a check interval but too few
    // to be marked in pieces is traced in one go: what it remembers beyond
    // the interval is work the clock could not stop.
    const size_t held = d.remembered.Size() - before;
    if (held > size_t{kTimeCheckInterval}) g_GCUntimedWork += int64_t(held) - kTimeCheckInterval;
    return large;
}

// Processes the remembered list and the objects traced by position; false
// when the step ran out of time.
bool ProcessRemembered(StepBudget& budget) {
    CollectorData& d = Data();
    int32_t bits = BitmapBits();
    for (;;) {
        if (d.remembered.Empty()) {
            if (d.pieceTraces.empty()) return true;
            if (TraceNextPiece(budget)) return false;
            continue;
        }
        const RememberedEntry e = d.remembered.Take();
        if (EntryLive(e)) {
            if (e.force) g_GC.force = true;
            TraceObject(e.object, bits);
        }
        if (budget.Spend()) return false;
    }
}

// Releases what the collector thread's last batch left to this thread (its
// string and array values), a clock-checked piece at a time; false when the
// step must stop first.
bool ReleaseDeferredValues(StepBudget& budget) {
    for (;;) {
        int32_t released = 0;
        if (GC_ProcessDecrefListPiece(kTimeCheckInterval, &released)) return true;
        if (budget.SpendPiece(released)) return false;
    }
}

// During the marking, once the collector thread has finished the last
// sweep's batch: its deferred releases, paid for as units by whichever step
// comes first, the allocation-paced ones included, so that they are made at
// the rate the game makes them (left to the marking's end alone, a frame
// step's time limit released fewer a frame than a game making 20,000
// structs holding a string or, with copy-on-write on, an array deferred).
// False when the step must stop first.
bool ReleaseDeferredWhileMarking(StepBudget& budget) {
    if (GCBatch_Pending() || !GC_DeferredReleasesLeft()) return true;
    return ReleaseDeferredValues(budget);
}

// Unmarked and of a generation the cycle collects; read from the table, so
// that the objects of older generations are not touched.
[[gnu::always_inline]] inline bool Condemned(int32_t slot) {
    return GC_SlotCondemned(Data().bitmap.data(), Table().generations, slot, g_GC.collectedGeneration);
}

// The dispose pass and the sweep read only the objects that go (the bitmap
// and the table's generations say which): each is fetched a few slots ahead.
[[gnu::always_inline]] inline void PrefetchCondemned(const GCObjectTable& t, int32_t slot) {
    if (slot >= g_GC.rangeEnd) return;
    ScriptObject* obj = t.objects[slot];
    if (obj && Condemned(slot)) __builtin_prefetch(obj, 1);
}

// Calls the "@@Dispose@@" method of every unreachable object in the cycle's
// range that has one and has not run it yet, from the cursor on; false when
// the step ran out of time.
bool DisposeScan(StepBudget& budget) {
    CollectorData& d = Data();
    if (g_DisposeVariableId < 0) g_DisposeVariableId = Variable_FindId("@@Dispose@@");
    if (g_DisposeVariableId < 0) d.cursor = g_GC.rangeEnd;
    const GCObjectTable& t = Table();
    while (d.cursor < g_GC.rangeEnd) {
        int32_t s = d.cursor++;
        ScriptObject* obj = t.objects[s];
        PrefetchCondemned(t, s + kSweepLookAhead);
        if (obj && Condemned(s) && !(obj->m_Flags & OBJFLAG_DISPOSE_RAN)) {
            if (RValue* method = obj->GetDisposeMethod(); method && RValue_Kind(method) != RVK_UNSET) {
                // Flagged first: the method may run anything, even a collection request.
                obj->m_Flags |= OBJFLAG_DISPOSE_RAN;
                RValue callable = *method;
                RValue result = g_undefinedRV;
                if (ObjectModel_CallValue(obj, &result, &callable, 0, nullptr) != 1) d.disposed.emplace_back(obj, s);
                RValue_Free(&result);
                if (budget.Spend()) return false;
                continue;
            }
        }
        if ((s & 31) == 31 && budget.Spend()) return false;
    }
    return true;
}

bool StillRegistered(ScriptObject* obj, int32_t slot) { return Table().objects[slot] == obj; }

// The objects whose dispose method ran keep their dispose-ran flag through
// the marking that follows (marking clears it).
void FlagDisposed() {
    for (auto [obj, slot] : Data().disposed)
        if (StillRegistered(obj, slot)) obj->m_Flags |= OBJFLAG_DISPOSE_RAN;
}

bool UseThread() { return g_GC.threadMode && GC_ThreadRunning(); }

// New objects since the cycle in progress began beyond which (or beyond half
// what the last cycle freed, when more) the game waits for the collector thread
// rather than leave its work to a later step: the marking's end for the last
// sweep's batch, the sweep for the scan, which frees the sweep's objects as
// it goes. A thread that frees more slowly than the game allocates (a loaded
// machine, a game that makes garbage faster than one processor frees it)
// would otherwise make each cycle longer than the last, and the heap grow
// with it; with the wait, each cycle's garbage is at most half the last
// one's beyond this bound.
constexpr int64_t kThreadBehindObjects = 64 * 1024;

bool ThreadBehind() {
    const CollectorData& d = Data();
    return g_GC.totalRegistered - d.cycleRegistered > std::max<int64_t>(kThreadBehindObjects, d.lastFreed / 2);
}

// An allocation-paced step while the collector thread is behind (busy with
// the last sweep's batch or this sweep's scan, and the game has made more
// than ThreadBehind allows): the game sleeps until the thread reports one
// more piece (1,024 objects freed or 4,096 slots scanned) or has finished,
// and the next allocation-paced step comes after 128 new objects (an
// ordinary step's 512 over kBehindStepDivisor), so that the game makes 128
// objects for every 1,024 objects the thread frees or 4,096 slots it scans,
// however slow the thread runs against it: what a cycle makes beyond
// ThreadBehind's bound is then a fraction of what the thread does meanwhile,
// and each cycle's garbage stays below the last one's. One piece a wait keeps
// each stop as short as one piece of the thread's work (waiting for four at
// once made stops of several milliseconds in a game making garbage at full
// speed); the ratio of objects made to pieces waited for is what bounds the
// garbage, and it is the same. A game whose thread keeps up never gets here.
// The sleep is on the thread's progress note (a futex), never a spin. True
// when the game waited.
bool WaitWhileThreadBehind() {
    if (!UseThread() || !GCBatch_Pending() || !ThreadBehind()) return false;
    bool noted = false;
    GCBatch_WaitForProgress([&noted] { return std::exchange(noted, true); });
    return true;
}

// ---- the sweep ---------------------------------------------------------------------------
//
// With the collector thread on, the thread scans the cycle's slot range for
// the objects the sweep frees, and this thread takes what it has found in
// slot order. What makes that sound:
//
// - The range is closed: new objects never take a slot inside it, and after
//   the marking has ended (the remark included) nothing sets a bit of the
//   bitmap or writes the generation column inside it, so the slots the scan
//   reads the object of (unmarked, of a collected generation) hold a dead
//   object or nothing until the sweep passes them. The program cannot reach
//   a dead object; a weak reference to one reads as cleared (GC_Condemned),
//   which touches its weak reference list and count, never read by the scan.
// - The scan reads nothing else of the table: a live object freed directly
//   meanwhile empties its slot, which the scan does not read (a marked slot
//   counts among the survivors, whatever it holds now).
// - The bitmap's words are read by the thread while scanning is set, and
//   the bitmap does not grow meanwhile (ResizeBitmap).
// - The scan fills its entries in slot order and publishes them a piece at a
//   time: entryCount and then scannedTo with release order. This thread
//   reads them with acquire order and takes only entries below entryCount,
//   and moves the range's start (which lets new objects take the slots
//   behind it) to scannedTo at most: the thread never reads a slot again
//   once it is below scannedTo.
// - An entry flagged kGameThread gets the full path here (its object leaves
//   the generation sets, its weak references are cleared, its string and
//   array values are released, its slot is set to -1): an instance, an object
//   of a class other than the plain struct's and the array's (it may clear
//   weak references its own way), one in a set, one with weak references or
//   such values, or one naming another slot. An array's elements need
//   nothing here: its own release hands their string and array values to
//   the decrement list. Any other entry only has its table slot released and its
//   object handed to the batch: nothing on this thread reads the object
//   again, and the collector thread sets its slot to -1 as it frees it.
// - The thread does one job at a time: the scan is posted once the last
//   batch is done, and the sweep's batch once the scan has finished and
//   every entry is taken.
// - This thread never reads an object again once it is in the batch, and
//   the batch is published (GCBatch_Publish) only after its objects are in:
//   the thread frees what is published between the pieces of its scan and,
//   once the scan is done, in jobs of their own while the sweep goes on, so
//   that new objects reuse the sweep's rather than fresh memory. Those
//   objects' deferred releases wait in a list of the thread's own until the
//   sweep's batch, since this thread adds its instances' to the decrement
//   list meanwhile.
//
// Whatever thread frees the objects, dispose methods (the marking's dispose
// pass) ran before the sweep on this thread, and weak references are cleared
// here before the object goes to the batch.

// The scan's piece: slots between two publications of its results.
constexpr int32_t kScanPiece = 4096;
// Objects between the one the scan reads and the one it fetches.
constexpr int32_t kScanAhead = 16;

// True when freeing the object needs this thread beyond its slot and the
// batch (see above).
bool NeedsGameThread(const ScriptObject* obj, int32_t slot) {
    if (obj->m_TableSlot != slot || obj->m_Kind == OBJKIND_INSTANCE ||
        (!IsPlainStruct(obj) && typeid(*obj) != typeid(ArrayObject)) ||
        (obj->m_Flags & OBJFLAG_IN_SET) || obj->m_pWeakRefs)
        return true;
    for (uint32_t i = 0; i < obj->m_SlotCount && obj->m_pSlots; ++i) {
        const uint32_t kind = RValue_Kind(&obj->m_pSlots[i]);
        if (kind == RVK_STRING || kind == RVK_ARRAY) return true;
    }
    return false;
}

// A compaction's scan: the slots of the range that hold an object, in slot
// order, published a piece at a time. A slot that the game thread empties
// meanwhile (an object freed directly) is written and read atomically.
void RunCompactionScan(GCSweepScan& scan) {
    int32_t count = 0;
    for (int32_t from = scan.start; from < scan.end;) {
        const int32_t to = std::min(scan.end, from + kScanPiece);
        for (int32_t s = from; s < to; ++s)
            if (__atomic_load_n(&scan.objects[s], __ATOMIC_RELAXED)) scan.entries[count++] = uint32_t(s);
        scan.entryCount.store(count, std::memory_order_release);
        scan.scannedTo.store(to, std::memory_order_release);
        from = to;
        GCBatch_FreeDuringScan();
    }
    scan.finished.store(true, std::memory_order_release);
}

}  // namespace

void GCSweepScan_Run(GCSweepScan& scan) {
    if (scan.compaction) {
        RunCompactionScan(scan);
        return;
    }
    const int32_t g = scan.generation;
    int32_t count = scan.entryCount.load(std::memory_order_relaxed);
    int32_t survivorMin = kNoRangeMin, survivorMax = -1;
    for (int32_t from = scan.start; from < scan.end;) {
        const int32_t to = std::min(scan.end, from + kScanPiece);
        // The piece's dead objects, a bitmap word at a time: their slots go
        // to the entries first, and are completed from their objects below.
        int32_t found = count;
        for (int32_t s = from; s < to;) {
            const int32_t base = s & ~31;
            const int32_t last = std::min(to, base + 32);  // past the word's last slot in the piece
            const uint32_t inPiece = (last - base == 32 ? ~0u : (1u << (last - base)) - 1) & ~((1u << (s - base)) - 1);
            const uint32_t bits = scan.bitmap[size_t(base) >> 5];
            // Survivors (marked, of a collected generation): only the lowest
            // and the highest slot matter.
            for (uint32_t marked = bits & inPiece; marked;) {
                const int32_t bit = 31 - __builtin_clz(marked);
                marked &= ~(1u << bit);
                if (scan.generations[base + bit] > g) continue;
                survivorMin = std::min(survivorMin, base + bit);
                survivorMax = std::max(survivorMax, base + bit);
                if (survivorMin < base) break;
            }
            for (uint32_t unmarked = ~bits & inPiece; unmarked; unmarked &= unmarked - 1) {
                const int32_t slot = base + __builtin_ctz(unmarked);
                if (scan.generations[slot] <= g && scan.objects[slot]) scan.entries[found++] = uint32_t(slot);
            }
            s = last;
        }
        for (int32_t i = count; i < found; ++i) {
            // What the scan reads of an object spans both lines of its
            // record (its slot array at the start, its kind, flags and slot
            // at the end): both are fetched a few objects ahead.
            if (i + kScanAhead < found) {
                const ScriptObject* next = scan.objects[scan.entries[i + kScanAhead]];
                __builtin_prefetch(next);
                __builtin_prefetch(&next->m_TableSlot);
            }
            const auto slot = int32_t(scan.entries[i]);
            const ScriptObject* obj = scan.objects[slot];
            uint32_t entry = uint32_t(slot);
            if (NeedsGameThread(obj, slot)) entry |= GCSweepScan::kGameThread;
            if (obj->m_Kind == OBJKIND_INSTANCE) entry |= GCSweepScan::kInstance;
            scan.entries[i] = entry;
        }
        count = found;
        scan.entryCount.store(count, std::memory_order_release);
        scan.scannedTo.store(to, std::memory_order_release);
        from = to;
        GCBatch_FreeDuringScan();
    }
    scan.survivorMin = survivorMin;
    scan.survivorMax = survivorMax;
    scan.finished.store(true, std::memory_order_release);
}

namespace {

// Room for a scan's entries over `slots` slots: 4 bytes a slot, kept from
// scan to scan. It grows by half again at least (the table's capacity at
// most), so that ranges a little wider each cycle do not each take (and
// fault in) a new block. The old block (tens of megabytes, every page
// written by the collector thread) goes back to the system on that thread:
// giving it back here took milliseconds of the step that began the sweep or
// the compaction. Only while no scan runs.
uint32_t* ScanEntries(size_t slots) {
    CollectorData& d = Data();
    if (slots > d.scanCapacity) {
        const size_t grown = std::min(d.scanCapacity + d.scanCapacity / 2, size_t(std::max(0, Table().capacity)));
        const size_t capacity = std::max(slots, grown);
        GCBatch_Retire(d.scanEntries.release(), d.scanCapacity);
        d.scanEntries.reset(new uint32_t[capacity]);
        d.scanCapacity = capacity;
    }
    return d.scanEntries.get();
}

void BeginSweep() {
    CollectorData& d = Data();
    g_GC.phase = GC_PHASE_SWEEP;
    g_GC.markingLimit = 5;
#if WF_GC_VERIFY
    GCVerify_CheckSweep(d.bitmap.data(), g_GC.rangeStart, g_GC.rangeEnd, g_GC.collectedGeneration);
#endif
    d.cursor = g_GC.rangeStart;
    d.sweepMet = 0;
    d.sweepLimit = Table().count;
    d.sweepThread = UseThread() && g_GC.rangeEnd - g_GC.rangeStart >= g_GC.threadSweepMinSlots;
    d.survivorMin = kNoRangeMin;
    d.survivorMax = -1;
    d.compactScanning = false;  // until this sweep's end begins a compaction
    g_GCGenerations[g_GC.collectedGeneration].freed = 0;
    if (!d.sweepThread) return;
    // The thread is idle here (the marking waited for its last batch).
    if (GCBatch_Pending()) GCBatch_Wait();
    uint32_t* entries = ScanEntries(size_t(std::max(0, g_GC.rangeEnd - g_GC.rangeStart)));
    GCSweepScan& scan = d.scan;
    const GCObjectTable& t = Table();
    scan.bitmap = d.bitmap.data();
    scan.objects = t.objects;
    scan.generations = t.generations;
    scan.start = g_GC.rangeStart;
    scan.end = g_GC.rangeEnd;
    scan.generation = g_GC.collectedGeneration;
    scan.compaction = false;
    scan.entries = entries;
    scan.entryCount.store(0, std::memory_order_relaxed);
    scan.scannedTo.store(g_GC.rangeStart, std::memory_order_relaxed);
    scan.finished.store(false, std::memory_order_relaxed);
    d.scanTaken = 0;
    d.scanning = true;
    d.scanWaiting = false;
    GCSweepScan_Post(&scan);
}

// Releases the string and array values of an object's slot array on the main
// thread: the collector thread frees the slot array itself but must not touch
// reference counts that the main thread uses.
void ReleaseSlotReferences(ScriptObject* obj) {
    for (uint32_t i = 0; i < obj->m_SlotCount && obj->m_pSlots; ++i) {
        RValue* v = &obj->m_pSlots[i];
        uint32_t kind = RValue_Kind(v);
        if (kind != RVK_STRING && kind != RVK_ARRAY) continue;
        RValue_Free(v);
        *v = g_undefinedRV;
    }
}

// Takes an unreachable object out of the table and the sets and hands it to
// the batch.
void SweepObject(ScriptObject* obj, int32_t slot, bool thread) {
    if (!thread) ScriptObject_CallDisposeMember(obj);  // freed on this thread
    if (obj->m_Flags & OBJFLAG_IN_SET) RemoveFromSets(obj);
    obj->ClearWeakRefs();
    ReleaseSlot(Table(), slot);
    obj->m_TableSlot = -1;
    ReleaseSlotReferences(obj);
    ++g_GCGenerations[g_GC.collectedGeneration].freed;
    if (obj->m_Kind == OBJKIND_INSTANCE) {
        // An instance's destructor leaves the room's lists: main thread only.
        obj->FreeDeferred(false, &g_GCDecrefList);
    } else {
        GCBatch_Add(obj);
    }
}

void NoteSurvivor(int32_t slot) {
    CollectorData& d = Data();
    d.survivorMin = std::min(d.survivorMin, slot);
    d.survivorMax = std::max(d.survivorMax, slot);
}

// An unreachable object in slot s: freed, unless it names another slot
// (then it is reported and kept).
void SweepCondemned(ScriptObject* obj, int32_t s, bool thread) {
    if (obj->m_TableSlot == s) {
        SweepObject(obj, s, thread);
        return;
    }
    g_DebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", obj->m_TableSlot, s);
    NoteSurvivor(s);
}

// Entries between the one the sweep takes and the line of entries it fetches:
// the collector thread wrote them, so their lines come from its cache.
constexpr int32_t kEntriesAhead = 64;

// Frees the scan's entries from d.scanTaken up to `to` at most, while they
// need nothing of this thread beyond their slots and the batch (no
// kGameThread flag), and returns how many. They lie behind the range's start
// once taken, so their slots go straight back on the free-slot stack; the
// counts are settled once for the run. Entries below `published` may be
// fetched ahead.
int32_t TakePlainRun(GCSweepScan& scan, int32_t to, int32_t published) {
    CollectorData& d = Data();
    GCObjectTable& t = Table();
    ScriptObject** const objects = t.objects;
    int32_t* const freeSlots = t.freeSlots;
    const int32_t capacity = t.capacity;
    int32_t freeCount = t.freeCount;
    const int32_t from = d.scanTaken;
    int32_t i = from;
    for (; i < to; ++i) {
        const uint32_t entry = scan.entries[i];
        if (entry & GCSweepScan::kGameThread) break;
        if ((i & 15) == 0 && i + kEntriesAhead < published) __builtin_prefetch(&scan.entries[i + kEntriesAhead]);
        if (i + kSweepLookAhead < published)
            Prefetch_ForWrite(&objects[scan.entries[i + kSweepLookAhead] & GCSweepScan::kSlotMask]);
        const auto s = int32_t(entry);
        GCBatch_Add(objects[s]);
        objects[s] = nullptr;
        if (freeCount < capacity)
            freeSlots[freeCount++] = s;
        else
            t.scanFrom = std::min(t.scanFrom, s);  // left for the scan to find
    }
    const int32_t n = i - from;
    if (n == 0) return 0;
    t.freeCount = freeCount;
    t.lowestFree = std::min(t.lowestFree, int32_t(scan.entries[from]));  // the entries are in slot order
    t.count -= n;
    g_GC.totalReleased += n;
    g_GCGenerations[g_GC.collectedGeneration].freed += n;
    d.scanTaken = i;
    d.cursor = int32_t(scan.entries[i - 1]) + 1;
    g_GC.rangeStart = d.cursor;
    return n;
}

// Takes what the collector thread's scan has found so far, in slot order;
// false when the step ran out of time or (not a full step) the scan has
// found nothing more yet (scanWaiting). A full step waits for the scan.
bool SweepScanTaken(StepBudget& budget, bool allocationPaced) {
    CollectorData& d = Data();
    GCSweepScan& scan = d.scan;
    GCObjectTable& t = Table();
    d.scanWaiting = false;
    for (;;) {
        const bool finished = scan.finished.load(std::memory_order_acquire);
        const int32_t scanned = scan.scannedTo.load(std::memory_order_acquire);
        const int32_t count = scan.entryCount.load(std::memory_order_acquire);
        while (d.scanTaken < count) {
            const int32_t room = budget.Unchecked();
            if (room > 0) {
                const int32_t n = TakePlainRun(scan, d.scanTaken + std::min(room, count - d.scanTaken), count);
                budget.done += n;
                if (d.scanTaken == count) break;
            }
            const uint32_t entry = scan.entries[d.scanTaken];
            if (allocationPaced && (entry & GCSweepScan::kInstance)) return false;
            if (d.scanTaken + kSweepLookAhead < count)
                __builtin_prefetch(&t.objects[scan.entries[d.scanTaken + kSweepLookAhead] & GCSweepScan::kSlotMask], 1);
            ++d.scanTaken;
            const auto s = int32_t(entry & GCSweepScan::kSlotMask);
            // The slots behind the sweep are out of the cycle: what it frees
            // there is free at once.
            d.cursor = s + 1;
            g_GC.rangeStart = d.cursor;
            ScriptObject* obj = t.objects[s];
            if (entry & GCSweepScan::kGameThread) {
                SweepCondemned(obj, s, true);
            } else {
                ReleaseSlot(t, s);
                ++g_GCGenerations[g_GC.collectedGeneration].freed;
                GCBatch_Add(obj);
            }
            if (budget.Spend()) return false;
        }
        if (scanned > d.cursor) {
            d.cursor = scanned;
            g_GC.rangeStart = scanned;
        }
        if (finished) {
            if (scan.survivorMax >= 0) {
                NoteSurvivor(scan.survivorMin);
                NoteSurvivor(scan.survivorMax);
            }
            d.cursor = g_GC.rangeEnd;
            d.scanning = false;
            return true;
        }
        // The scan frees the objects taken so far as it goes: a step waits
        // for its next piece when the collector thread has fallen behind the
        // game (a full step until it has finished).
        if (!budget.full && !ThreadBehind()) {
            d.scanWaiting = true;
            return false;
        }
        GCBatch_Publish();
        GCBatch_WaitForProgress([&scan, count] {
            return count != scan.entryCount.load(std::memory_order_acquire) ||
                   scan.finished.load(std::memory_order_acquire);
        });
    }
}

// The thread's sweep has an unreachable instance next, which only a frame
// step frees.
bool SweepStopsAtInstance() {
    const CollectorData& d = Data();
    return d.sweepThread && d.scanning && d.scanTaken < d.scan.entryCount.load(std::memory_order_acquire) &&
           (d.scan.entries[d.scanTaken] & GCSweepScan::kInstance);
}

// Sweeps from the cursor; false when the step ran out of time. The walk stops
// early once it has met as many objects as the table held when it began. The
// cycle's range starts at the cursor, so new objects may take the slots
// behind it. An allocation-paced step stops before an unreachable instance,
// whose release leaves the room's lists: the frame step frees it.
bool SweepScan(StepBudget& budget, bool allocationPaced = false) {
    CollectorData& d = Data();
    if (d.sweepThread) {
        const bool done = SweepScanTaken(budget, allocationPaced);
        GCBatch_Publish();
        return done;
    }
    const GCObjectTable& t = Table();
    while (d.cursor < g_GC.rangeEnd && d.sweepMet < d.sweepLimit) {
        int32_t s = d.cursor;
        if ((s & 31) == 0 && s + 32 <= g_GC.rangeEnd && d.bitmap[size_t(s) >> 5] == 0xFFFFFFFFu) {
            d.survivorMin = std::min(d.survivorMin, s);
            d.survivorMax = s + 31;
            d.cursor += 32;
            d.sweepMet += 32;
            if (budget.Spend()) return false;
            continue;
        }
        ScriptObject* obj = t.objects[s];
        const bool condemned = obj && Condemned(s);
        PrefetchCondemned(t, s + kSweepLookAhead);
        if (allocationPaced && condemned && obj->m_Kind == OBJKIND_INSTANCE) return false;
        ++d.cursor;
        // The slots behind the sweep are out of the cycle: what it frees
        // there is free at once.
        g_GC.rangeStart = d.cursor;
        if (obj) {
            ++d.sweepMet;
            if (condemned) {
                SweepCondemned(obj, s, false);
                if (budget.Spend()) return false;
            } else if (t.generations[s] <= g_GC.collectedGeneration) {
                NoteSurvivor(s);
            }
        }
        if ((s & 31) == 31 && budget.Spend()) return false;
    }
    return true;
}

// Hands the sweep's objects to the collector thread, with the scan of the
// compaction that follows when there is one (BeginCompaction).
void EndSweep() {
    int32_t g = g_GC.collectedGeneration;
    g_GC.totalSwept += g_GCGenerations[g].freed;
    if (Data().sweepThread) {
        GCSweepScan* compactionScan = Data().compactScanning ? &Data().scan : nullptr;
        if (GCBatch_Count() == 0) GCBatch_SetLastTime(0);
        if (GCBatch_Count() > 0 || compactionScan) GCBatch_Post(compactionScan);
    } else {
        GCBatch_FreeNow();
    }
}

// Hands a set taken out of generation `from` to MergeTakenSets, which moves
// its entries into generation `into`'s set.
void QueueMerge(ObjectSet* taken, int32_t into, int32_t from, bool shrink = false) {
    Data().mergingSets.push_back({taken, into, from, shrink});
}

// Makes room for one more queued merge, so that the queueing that follows
// cannot be refused.
void ReserveMerge() { OwningList_MakeRoom(Data().mergingSets); }

// Keeps an empty set as its generation's spare (the larger of two).
void KeepSpare(int32_t generation, ObjectSet* set) {
    ObjectSet*& spare = Data().spareSets[generation];
    if (set->count != 0 || (spare && spare->capacity >= set->capacity)) {
        ObjectSet_Destroy(set);
        return;
    }
    ObjectSet_Destroy(spare);
    spare = set;
}

// The empty set that takes the place of one taken out of a generation.
ObjectSet* ReplacementSet(int32_t generation) {
    ObjectSet*& spare = Data().spareSets[generation];
    ObjectSet* set = spare ? spare : ObjectSet_Create(kSetInitialCapacity, nullptr);
    spare = nullptr;
    return set;
}

// After a sweep of generation g > 1 every set of a generation k below g - 1
// goes to generation k + 1's set (its objects are about to be promoted):
// the sets are taken out at once and merged by MergeTakenSets. An empty set
// has nothing to give and stays.
void TakeSetsForMerge(int32_t g) {
    for (int32_t k = g - 2; k >= 0; --k) {
        ObjectSet* taken = g_GCGenerations[k].objectSet;
        if (taken->count == 0) continue;
        ReserveMerge();  // a refused place leaves the set where it was
        g_GCGenerations[k].objectSet = ReplacementSet(k);
        QueueMerge(taken, k + 1, k);
    }
}

void EndMerges(bool merged) {
    CollectorData& d = Data();
    for (const CollectorData::MergingSet& m : d.mergingSets) {
        if (merged && !m.shrink)
            KeepSpare(m.from, m.set);
        else
            ObjectSet_Destroy(m.set);
    }
    d.mergingSets.clear();
    d.mergeSet = 0;
    d.mergeCursor = 0;
}

void ForgetTakenSets() { EndMerges(false); }

// Moves the taken sets' entries into their new sets from where the last step
// stopped, taking each out of its taken set; false when the step must stop
// first.
bool MergeTakenSets(StepBudget& budget) {
    CollectorData& d = Data();
    while (d.mergeSet < d.mergingSets.size()) {
        const CollectorData::MergingSet m = d.mergingSets[d.mergeSet];
        while (d.mergeCursor < ObjectSet_Positions(m.set)) {
            const ObjectSetEntry& e = ObjectSet_EntryAt(m.set, d.mergeCursor);
            if (e.hash <= 0) {
                ++d.mergeCursor;
                if ((d.mergeCursor & 31) == 0 && budget.Spend()) return false;
                continue;
            }
            // An insert may move entries of its set too.
            ObjectSet* into = g_GCGenerations[m.into].objectSet;
            if (!budget.RoomFor(1 + ObjectSet_MostMovedByNextInsert(into))) return false;
            if (e.object) ObjectSet_AddObject(into, m.into, e.object);
            // The rest of its run moves back to the cursor: the positions
            // behind the cursor stay empty, so the set ends empty.
            ObjectSet_RemoveAt(m.set, d.mergeCursor);
            if (budget.Spend()) return false;
        }
        ++d.mergeSet;
        d.mergeCursor = 0;
    }
    if (!d.mergingSets.empty()) EndMerges(true);
    return true;
}

// Ends the walk of the collected generation's set: the walked set, less the
// entries it dropped, is the generation's set again, and what the barrier
// entered meanwhile is merged into it in pieces.
void EndWalk() {
    CollectorData& d = Data();
    d.walkDone = true;
    if (!d.walkSet) return;
    ReserveMerge();
    GCGeneration& gen = g_GCGenerations[d.walkGeneration];
    ObjectSet* entered = gen.objectSet;
    gen.objectSet = d.walkSet;
    d.walkSet = nullptr;
    if (entered->count == 0)
        KeepSpare(d.walkGeneration, entered);
    else
        QueueMerge(entered, d.walkGeneration, d.walkGeneration);
}

// Forgets the walk with the sets' entries (every set is being emptied).
void DropWalk() {
    CollectorData& d = Data();
    ObjectSet_Destroy(d.walkSet);
    d.walkSet = nullptr;
    d.walkDone = true;
}

// Whether an entry of the collected generation's set stays there. An object
// of the collected generations is a root of the cycle and stays. An older
// one is there for what it holds: a frame step, which runs where no store is
// half done, traces it at once and drops it when it holds nothing of the
// collected generations any more (the barrier enters it again when it next
// stores such an object); the steps paid by allocation, and objects traced
// or remembered already, keep it.
bool KeepSetEntry(ScriptObject* obj, bool prune, int32_t bits) {
    const bool holderOnly = obj->m_Generation > g_GC.collectedGeneration;
    if (!holderOnly || !prune || (obj->m_Flags & OBJFLAG_REMEMBERED) || MarkedNow(obj) ||
        obj->m_CreationCycle == g_GC.cycleCounter || !MarksThroughRemember(obj)) {
        GC_Remember(obj, true);
        return true;
    }
    s_collectedHeld = 0;
    s_countingHeld = true;
    g_GC.force = true;
    const bool large = TraceObject(obj, bits);
    s_countingHeld = false;
    return large || s_collectedHeld > 0;
}

// Walks the collected generation's object set from where the last step
// stopped, taking it out first (once the merges of earlier sets into it are
// done); false when the step must stop first.
bool WalkObjectSet(StepBudget& budget, bool prune) {
    CollectorData& d = Data();
    if (d.walkDone) return true;
    if (!d.walkSet) {
        if (!MergeTakenSets(budget)) return false;
        GCGeneration& gen = g_GCGenerations[g_GC.collectedGeneration];
        ObjectSet* replacement = ReplacementSet(g_GC.collectedGeneration);  // before the set is taken
        d.walkSet = gen.objectSet;
        d.walkCursor = 0;
        d.walkGeneration = g_GC.collectedGeneration;
        gen.objectSet = replacement;
    }
    ObjectSet* set = d.walkSet;
    const int32_t bits = BitmapBits();
    while (d.walkCursor < ObjectSet_Positions(set)) {
        const int32_t i = d.walkCursor;
        const ObjectSetEntry& e = ObjectSet_EntryAt(set, i);
        if (e.hash <= 0) {
            ++d.walkCursor;
            if ((i & 31) == 31 && budget.Spend()) return false;
            continue;
        }
        ScriptObject* obj = e.object;
        if (obj && KeepSetEntry(obj, prune, bits))
            ++d.walkCursor;
        else
            ObjectSet_RemoveAt(set, i);  // the entry after it may move into its place
        if (budget.Spend()) return false;
    }
    EndWalk();
    return true;
}

bool RangeIsSparse(int32_t g) {
    const GCGeneration& gen = g_GCGenerations[g];
    int32_t count = Table().count;
    if (count <= 0 || gen.rangeMax < gen.rangeMin) return false;
    return double(gen.rangeMax - gen.rangeMin) / count > kSparseRangeFactor;
}

// Compaction slides the objects of the collected generations' ranges down to
// the lowest free slots and promotes the generations below g - 1. While it
// runs, its slots are the cycle's range, so new objects land outside them.
void BeginCompaction(int32_t g) {
    CollectorData& d = Data();
    int32_t lo = kNoRangeMin, hi = -1;
    for (int32_t k = 0; k <= g; ++k) {
        GCGeneration& gen = g_GCGenerations[k];
        lo = std::min(lo, gen.rangeMin);
        hi = std::max(hi, gen.rangeMax);
        gen.rangeMin = kNoRangeMin;
        gen.rangeMax = -1;
    }
    hi = std::min(hi, Table().capacity - 1);
    g_GC.phase = GC_PHASE_COMPACT;
    // The slots deferred so far lie inside the compaction's range, which
    // spans the cycle's: they stay deferred until its end hands every free
    // slot to the scan.
    if (lo > hi) {
        d.cursor = d.compactEnd = 0;
        d.lastPlaced = -1;
    } else {
        d.cursor = lo;
        d.compactEnd = hi + 1;
        d.lastPlaced = lo - 1;
    }
    g_GC.rangeStart = d.cursor;
    g_GC.rangeEnd = d.compactEnd;
    d.compactTaken = 0;
    d.compactFreeFrom = d.cursor;
    d.compactWaiting = false;
    // With the collector thread, it lists the range's objects: this thread
    // then reads no empty slot, and fetches the objects it moves ahead.
    d.compactScanning = d.sweepThread && UseThread() && d.compactEnd > d.cursor;
    if (!d.compactScanning) return;
    GCSweepScan& scan = d.scan;
    scan.entries = ScanEntries(size_t(d.compactEnd - d.cursor));
    scan.objects = Table().objects;
    scan.start = d.cursor;
    scan.end = d.compactEnd;
    scan.compaction = true;
    scan.entryCount.store(0, std::memory_order_relaxed);
    scan.scannedTo.store(d.cursor, std::memory_order_relaxed);
    scan.finished.store(false, std::memory_order_relaxed);
}

// Slots the compaction reads past the last placed object, looking for a free
// one among the objects made meanwhile, for one unit of work.
constexpr int32_t kCompactWalkPerUnit = 32;

// Whether the running compaction promotes an object of this generation.
bool CompactionPromotes(int32_t generation) { return generation < g_GC.collectedGeneration - 1; }

// Whether the compaction writes into the object in slot s: when it moves
// (as far as the caller can tell) or is promoted. In a range without gaps,
// which a full collection of a heap that frees little meets, it reads no
// object at all.
bool CompactionWrites(const GCObjectTable& t, bool moves, int32_t s) { return moves || CompactionPromotes(t.generations[s]); }

// Moves the object in slot s to the lowest free slot above the last one
// placed (objects made since the compaction began may have filled some of
// them; they stay where they are), promoting it first when its generation is
// below g - 1. The walk over those objects counts a unit per
// kCompactWalkPerUnit slots: a step that must stop during it leaves
// lastPlaced where the walk got to and the object in its slot (false), and
// the next step goes on from there.
bool CompactObject(GCObjectTable& t, ScriptObject* obj, int32_t s, StepBudget& budget) {
    CollectorData& d = Data();
    int32_t target = d.lastPlaced + 1;
    for (int32_t walked = 0; target < s && t.objects[target]; ++target) {
        ++g_GC.compactionSlotsRead;
        if (++walked < kCompactWalkPerUnit) continue;
        walked = 0;
        d.lastPlaced = target;
        if (budget.Spend()) return false;
    }
    // The table's copy of the generation decides, so that an object that is
    // neither promoted nor moved is never read (in a large heap every read is
    // a cache miss).
    if (CompactionPromotes(t.generations[s])) {
        t.generations[s] = static_cast<uint8_t>(++obj->m_Generation);
        ++d.promotedInto[obj->m_Generation];
    }
    if (target < s) {
        t.objects[target] = obj;
        t.generations[target] = t.generations[s];
        t.objects[s] = nullptr;
        obj->m_TableSlot = target;
    } else {
        target = s;
    }
    d.lastPlaced = target;
    GC_ExtendRange(t.generations[target], target);
    return true;
}

// Objects not visited yet by the compaction lie at or above its cursor; the
// range keeps new objects out of there, since what lies there is promoted.
// This thread walks the range itself: an empty slot costs a read, a unit per
// 32 of them.
bool CompactWalk(StepBudget& budget) {
    CollectorData& d = Data();
    GCObjectTable& t = Table();
    while (d.cursor < d.compactEnd) {
        const int32_t s = d.cursor;
        ++g_GC.compactionSlotsRead;
        // Nearly every object past the first gap moves, and its new slot is
        // written into it: fetched a few slots ahead, as the sweep does.
        // Before the first gap nothing moves.
        if (s + kSweepLookAhead < d.compactEnd) {
            const int32_t sAhead = s + kSweepLookAhead;
            if (ScriptObject* ahead = t.objects[sAhead]; ahead && CompactionWrites(t, d.lastPlaced + 1 < s, sAhead))
                __builtin_prefetch(&ahead->m_TableSlot, 1);
        }
        if (ScriptObject* obj = t.objects[s]) {
            if (!CompactObject(t, obj, s, budget)) return false;
            d.cursor = g_GC.rangeStart = s + 1;
            if (budget.Spend()) return d.cursor >= d.compactEnd;
            continue;
        }
        d.cursor = g_GC.rangeStart = s + 1;
        if ((s & 31) == 31 && budget.Spend()) return d.cursor >= d.compactEnd;
    }
    return true;
}

// ---- the compaction's scan on the collector thread ----------------------------------------
//
// With the collector thread on, the thread lists the slots of the
// compaction's range that hold an object (posted with the sweep's batch,
// ahead of it), and this thread takes them in slot order. What makes that
// sound:
//
// - The range is closed from BeginCompaction on: new objects never take a
//   slot at or above the cursor, and nothing but the compaction and a direct
//   free writes the object column there. A direct free empties its slot with
//   an atomic store (ReleaseSlot), which the scan reads with an atomic load:
//   an entry may name a slot emptied since, so this thread reads the slot
//   again before moving what it holds; an object never appears in a slot
//   the scan found empty.
// - The scan publishes its entries a piece at a time: entryCount and then
//   scannedTo with release order. This thread reads them with acquire order
//   and moves the cursor, and with it the range's start (which lets new
//   objects take the slots behind it), past an entry it has taken or to
//   scannedTo at most; the compaction writes the object column only below
//   the cursor (an object's old slot, and the slot it moves to). The thread
//   never reads a slot again once its piece is published.
// - The scan reads nothing but the object column: this thread writes the
//   generation column, the objects and the generations' ranges as the walk
//   does.
// - The thread does one job at a time: the scan runs before the sweep's
//   batch is freed, and the next cycle waits for that job as it waits for
//   the batch. A full step waits for the scan; a frame or allocation-paced
//   step that has taken everything published returns (compactWaiting),
//   unless the thread has stopped: GCBatch_Wait then runs the scan here.
bool CompactTaken(StepBudget& budget) {
    CollectorData& d = Data();
    GCSweepScan& scan = d.scan;
    GCObjectTable& t = Table();
    const uint32_t* entries = scan.entries;
    d.compactWaiting = false;
    for (;;) {
        const bool finished = scan.finished.load(std::memory_order_acquire);
        const int32_t scanned = scan.scannedTo.load(std::memory_order_acquire);
        const int32_t count = scan.entryCount.load(std::memory_order_acquire);
        while (d.compactTaken < count) {
            // A moved object's new slot is written into it: fetched ahead.
            // The objects between take a slot each above the last one placed,
            // so the one ahead moves only when its slot lies beyond them.
            if (d.compactTaken + kScanAhead < count) {
                const auto sAhead = int32_t(entries[d.compactTaken + kScanAhead]);
                if (ScriptObject* ahead = t.objects[sAhead];
                    ahead && CompactionWrites(t, d.lastPlaced + 1 + kScanAhead < sAhead, sAhead))
                    __builtin_prefetch(&ahead->m_TableSlot, 1);
            }
            const auto s = int32_t(entries[d.compactTaken]);
            ++g_GC.compactionSlotsRead;
            if (ScriptObject* obj = t.objects[s]) {
                if (!CompactObject(t, obj, s, budget)) return false;
            }
            ++d.compactTaken;
            d.cursor = g_GC.rangeStart = s + 1;
            if (budget.Spend()) return false;
        }
        if (scanned > d.cursor) d.cursor = g_GC.rangeStart = scanned;
        if (finished) {
            d.cursor = g_GC.rangeStart = d.compactEnd;
            d.compactScanning = false;
            return true;
        }
        // A thread stopped since leaves the scan to this thread's wait.
        if (!budget.full && GC_ThreadRunning()) {
            d.compactWaiting = true;
            return false;
        }
        GCBatch_Wait();
    }
}

bool CompactScan(StepBudget& budget) {
    return Data().compactScanning ? CompactTaken(budget) : CompactWalk(budget);
}

void EndCompaction() {
    CollectorData& d = Data();
    GCObjectTable& t = Table();
    t.freeCount = 0;
    t.scanFrom = 0;  // the free slots were on the stack just emptied, set aside or on their way back
    if (d.compactEnd > 0) t.lowestFree = std::min(t.lowestFree, d.lastPlaced + 1);
    t.lowestFree = std::min(t.lowestFree, d.deferredLowest);
    d.deferredSlots.clear();
    d.returningSlots.clear();
    d.deferredLowest = kNoRangeMin;
}

// A cycle that ends without a compaction narrows the slot ranges of the
// generations it collected: each to the slots where the sweep left objects of
// them, and those of the objects made during the cycle. A young range that
// is never narrowed keeps every slot its generation ever took, so that the
// objects made while the next cycle runs need slots above it and the table
// grows.
void NarrowRanges(int32_t g) {
    const CollectorData& d = Data();
    for (int32_t k = 0; k <= g; ++k) {
        GCGeneration& gen = g_GCGenerations[k];
        int32_t lo = std::max(d.survivorMin, d.startMin[k]);
        int32_t hi = std::min(d.survivorMax, d.startMax[k]);
        if (lo > hi) {
            lo = kNoRangeMin;
            hi = -1;
        }
        gen.rangeMin = std::min(lo, g_GCNew.newMin[k]);
        gen.rangeMax = std::max(hi, g_GCNew.newMax[k]);
    }
}

void UpdateStatistics(int32_t g, int32_t collectionNumber) {
    GCGeneration& gen = g_GCGenerations[g];
    int32_t touched = g_GC.touchedCounter;
    if (gen.lastCollection == -1) {
        gen.baselineTouched = touched;
        gen.baselineFreed = gen.freed;
    } else if (gen.lastCollection + 1 < collectionNumber && g < kGCGenerations - 1) {
        bool olderSince = false;
        for (int32_t k = g + 1; k < kGCGenerations; ++k)
            olderSince = olderSince || g_GCGenerations[k].lastCollection > gen.lastCollection;
        if (olderSince) {
            gen.baselineTouched = touched;
            gen.ratio = touched > 0 ? float(gen.freed) / float(touched) : kGCDefaultRatio;
        }
    }
    gen.lastCollection = collectionNumber;
    gen.touched = touched;
}

void EndCycle(int32_t collectionNumber) {
    UpdateStatistics(g_GC.collectedGeneration, collectionNumber);
    // The next automatic cycle starts at once while objects are made (the
    // cycleStartObjects made since this one began, which lie outside its
    // range, so that what was made during the last cycle of a burst is
    // collected too): a cycle that waited for as many new objects as the
    // table held let the garbage double with the heap, and a game that makes
    // its garbage faster than a cycle ends never caught up.
    // A large heap waits for more: its cycles cost what it holds, however
    // little of it is garbage (see kLargeHeapLive).
    CollectorData& d = Data();
    d.lastFreed = g_GCGenerations[g_GC.collectedGeneration].freed;
    const int64_t survivors = std::max<int64_t>(0, d.cycleObjects - d.lastFreed);
    d.startDue = d.cycleRegistered + std::max(g_GC.cycleStartObjects, LargeHeapAllowance(survivors));
    d.frameOwed = d.instanceOwed = 0;
    d.lastCycleEnd = Timing_Time();
    d.lastDisposed = d.disposed.size();
    d.disposed.clear();
    g_GC.rangeStart = g_GC.rangeEnd = 0;
    HandBackDeferredSlots();
    g_GC.state = GC_STATE_IDLE;
    g_GC.phase = GC_PHASE_MARK;
    g_GC.stepCompleted = true;
}

// An automatic cycle may start: the objects made since the last one began
// have reached its due point, or it ran dispose methods (the next cycle of
// the same generation frees their objects at once), or the last one ended
// cycleStartInterval ago (a game that makes little still sees its dropped
// objects disposed of and its weak references cleared).
bool CycleDue() {
    const CollectorData& d = Data();
    return d.lastDisposed > 0 || g_GC.cycleStartObjects <= 0 || g_GC.totalRegistered >= d.startDue ||
           Timing_Time() - d.lastCycleEnd >= g_GC.cycleStartInterval;
}

int32_t CurrentPhase() { return g_GC.state == GC_STATE_IDLE ? -1 : g_GC.phase; }

// Handed-over work kept at most (see kCarriedWorkCeiling).
int64_t CarriedWorkCeiling() { return std::max(kCarriedWorkCeiling, kCarriedWorkPerObject * Table().count); }

// Reports one game-thread stop to whoever watches: what forced it, the
// phases it went through, the units it did and its processor time; while
// the trace is on, also what the thread met meanwhile (read before the
// stop's clocks start and after they end, so the reading is not counted).
struct StopWatch {
    int32_t cause;
    int32_t phaseBefore;
    int32_t objects;
    int64_t required = 0;
    int64_t untimedBefore = UntimedUnits();
    int64_t wallStart = 0;
    int64_t cpuStart = -1;  // -1: nobody watches
    GCStopProbe probe{};
    int64_t waitBefore = 0;
    bool traced = false;

    StopWatch(int32_t stopCause, int32_t phase, int32_t objectCount)
        : cause(stopCause), phaseBefore(phase), objects(objectCount) {
        if (!GCStop_Watched()) return;
        traced = GCStop_Traced();
        if (traced) {
            probe = GCStop_Probe();
            waitBefore = g_GCWaitMicros;
        }
        wallStart = Timing_Time();
        cpuStart = Timing_ThreadCpuTime();
    }
    // A traced step's budget keeps the gaps between its batches from here.
    void Watch(StepBudget& budget, int64_t stepStart) const {
        if (traced) budget.Trace(stepStart);
    }

    // After the step's last clock reading (budget.Reading()).
    void Report(const StepBudget& budget) const {
        if (cpuStart < 0) return;
        const int64_t wall = Timing_Time() - wallStart;
        const int64_t cpu = Timing_ThreadCpuTime() - cpuStart;
        GCStopRecord stop{cause, g_GC.collectedGeneration, phaseBefore, CurrentPhase(), budget.done,
                          UntimedUnits() - untimedBefore, required, wall, cpu, objects};
        if (traced) {
            const GCStopProbe after = GCStop_Probe();
            stop.minorFaults = after.minorFaults - probe.minorFaults;
            stop.majorFaults = after.majorFaults - probe.majorFaults;
            stop.voluntarySwitches = after.voluntarySwitches - probe.voluntarySwitches;
            stop.involuntarySwitches = after.involuntarySwitches - probe.involuntarySwitches;
            stop.systemMicros = after.systemMicros - probe.systemMicros;
            stop.stealMicros = probe.stealMicros < 0 || after.stealMicros < 0 ? -1 : after.stealMicros - probe.stealMicros;
            stop.longestGapMicros = budget.traced ? budget.longestGap : -1;
            stop.longestGapAfter = budget.traced ? budget.gapStart : -1;
            stop.waitMicros = g_GCWaitMicros - waitBefore;
        }
        GCStop_Report(stop);
    }
};

// One step of the cycle of generation g: marking (time-limited), the wait for
// the collector thread's previous batch, the dispose pass, the marking from
// what the dispose methods may have kept, the sweep, the set merge, the
// compaction. Each phase but the set merge stops when the step's time is up
// and goes on at the next step; a full step runs the cycle to its end.
void CollectStep(int32_t g, int32_t collectionNumber, bool full) {
    CollectorData& d = Data();
    struct InStep {
        bool outer = s_inStep;
        InStep() { s_inStep = true; }
        ~InStep() { s_inStep = outer; }
    } inStep;
    StopWatch watch{full ? GC_STOP_FULL : GC_STOP_FRAME, CurrentPhase(), Table().count};
    const int64_t untimedBefore = watch.untimedBefore;
    ResizeBitmap();
    if (g_GC.state == GC_STATE_IDLE) {
        if (g < 0 || g >= kGCGenerations) return;
        d.stepStart = s_stepClock();
        StartCycle(g);
        d.cycleAutomatic = !full;
    } else {
        g = g_GC.collectedGeneration;
        d.stepStart = s_stepClock();
    }
    UpdateMinimumWork();
    // What the allocation-paced steps did counts toward the minimum work. A
    // surplus pays for later frame steps (the minimum work remembers a burst
    // of new objects long after the allocation paid for it), up to what a
    // cycle over every object would cost.
    auto minimumWork = static_cast<int64_t>(g_GC.minimumWork);
    const int64_t paid = std::min(minimumWork, d.allocationWork);
    minimumWork -= paid;
    d.allocationWork = std::min(d.allocationWork - paid, int64_t{Table().count});
    // A timed step does what the allocation owes it, not all its time
    // allows: the same program at a higher frame rate would otherwise do
    // more work per object made and run more cycles. What the allocation
    // steps found no work for (the marking's end, the dispose pass, a sweep
    // on this thread) is this step's; a floor that follows the time since
    // the last frame step finishes a cycle in a game that makes nothing.
    int64_t floorWork = 0;
    int64_t instanceWork = 0;
    int64_t madeSinceFrameStep = 0;
    if (!full) {
        minimumWork += d.frameOwed;
        instanceWork = std::min(d.instanceOwed, d.frameOwed) + d.instanceCarried;
        d.frameOwed = d.instanceOwed = d.instanceCarried = 0;
        madeSinceFrameStep = g_GC.totalRegistered - d.registeredAtFrameStep;
        d.registeredAtFrameStep = g_GC.totalRegistered;
        const int64_t elapsed = d.lastFrameStep >= 0 ? d.stepStart - d.lastFrameStep : 0;
        d.lastFrameStep = d.stepStart;
        floorWork = std::clamp<int64_t>(elapsed * g_GC.frameStepFloorPerMs / 1000, kTimeCheckInterval, kFloorWorkCap);
    }
    // What the step's time leaves of its minimum work goes to the allocation
    // steps until the next frame step, up to kCarriedWorkLimit in all. Beyond
    // it the step is forced: it runs for forcedStepTime rather than its
    // budget and hands on what that leaves too, up to the hard limit; the
    // work beyond the hard limit keeps it going whatever the clock says, but
    // until the step's time limit: the rest stays handed over and the
    // allocation pays it faster, so that no stop is long.
    const bool forced = !full && minimumWork > std::max<int64_t>(0, kCarriedWorkLimit - d.carriedWork);
    const int64_t hardWork = std::max<int64_t>(
        instanceWork, minimumWork - std::max<int64_t>(0, kCarriedWorkHardLimit - d.carriedWork));
    const int64_t stepTime = forced ? std::max(g_GC.timeBudget, g_GC.forcedStepTime) : g_GC.timeBudget;
    StepBudget budget{full, d.stepStart + stepTime, static_cast<int32_t>(std::min<int64_t>(hardWork, INT32_MAX))};
    budget.untimedStart = untimedBefore;  // starting the cycle counts too
    if (!full) {
        budget.maximumWork = std::max(minimumWork, floorWork);
        budget.limit = d.stepStart + std::max(stepTime, g_GC.stepTimeLimit);
        // Of the instance work, as many units as the game made objects since
        // the last frame step are done whatever the clock says: the dead
        // instances are freed at least as fast as new objects come, however
        // slowly this thread frees them against its time limit.
        budget.untimedWork = std::min(instanceWork, madeSinceFrameStep);
    }
    if (forced) watch.cause = GC_STOP_FORCED;
    watch.required = hardWork;
    watch.Watch(budget, d.stepStart);
    GCGeneration& gen = g_GCGenerations[g];
    // Adds the step's time to the generation's, counts a step that the
    // minimum work carried past its time budget, hands what the clock left
    // undone to the allocation steps and reports the stop.
    struct TimeKeeper {
        GCGeneration& gen;
        StepBudget& budget;
        int64_t start;
        int64_t minimumWork;
        int64_t& carried;
        bool forced;
        StopWatch watch;
        int64_t instanceWork;
        int64_t& instanceCarried;
        ~TimeKeeper() {
            int64_t now = budget.Reading();
            gen.time += now - start;
            if (forced && now > start + g_GC.timeBudget) ++g_GC.forcedSteps;
            if (budget.outOfTime && minimumWork > budget.done)
                carried = std::min(CarriedWorkCeiling(), carried + minimumWork - budget.done);
            // The time limit stopped the instance work: the rest is the next
            // frame step's (a step that ran out of instances drops it).
            if (budget.limited && instanceWork > budget.done)
                instanceCarried = std::min(CarriedWorkCeiling(), instanceWork - budget.done);
            watch.Report(budget);
        }
    } timeKeeper{gen, budget, d.stepStart, full ? 0 : minimumWork, d.carriedWork, forced, watch,
                 instanceWork, d.instanceCarried};

    if (!ReturnSlots(budget)) return;
    for (;;) {
        // Each phase goes on at the next step from where this one stopped.
        if (budget.Capped()) return;
        switch (g_GC.phase) {
            case GC_PHASE_MARK:
            case GC_PHASE_REMARK:
                // What is known is traced first; the roots are reported only
                // by a step that has traced all of it, and the marking ends
                // when what they add is traced in the same step, with no
                // program run in between.
                if (!ReleaseDeferredWhileMarking(budget) || !WalkObjectSet(budget, true) ||
                    !ProcessRemembered(budget) || budget.Capped())
                    return;
                gen.rootCount = 0;
                GC_ReportRoots(false);
                if (!ProcessRemembered(budget)) return;
                if (g_GC.phase == GC_PHASE_REMARK) {
                    FlagDisposed();
                    BeginSweep();
                    break;
                }
                if (UseThread()) {
                    // The collector thread still frees the last sweep's
                    // objects: a timed step leaves the marking's end to the
                    // next one (a thread that falls behind the game makes
                    // the allocation wait for it, a piece at a time: see
                    // WaitWhileThreadBehind).
                    if (!full && GCBatch_Pending()) return;
                    GCBatch_Wait();
                    if (!ReleaseDeferredValues(budget)) return;
                }
                g_GC.threadMode = g_GC.requestedThreadMode;
                g_GC.phase = GC_PHASE_DISPOSE;
                d.cursor = g_GC.rangeStart;
                break;
            case GC_PHASE_DISPOSE:
                if (!DisposeScan(budget)) return;
                if (d.disposed.empty()) {
                    BeginSweep();
                } else {
                    // The methods may have stored their objects anywhere: they
                    // and all they hold survive this cycle.
                    for (auto [obj, slot] : d.disposed)
                        if (StillRegistered(obj, slot)) GC_Remember(obj, true);
                    g_GC.phase = GC_PHASE_REMARK;
                }
                break;
            case GC_PHASE_SWEEP: {
                // A small sweep kept on this thread (kGCThreadSweepMinSlots)
                // is done whole, whatever the step's budget, up to its time
                // limit (thousands of dead instances may take longer: the
                // next frame step goes on).
                if (!d.sweepThread && UseThread() && !budget.full) {
                    StepBudget whole{false, budget.limit, 0};
                    const bool swept = SweepScan(whole);
                    budget.done += whole.done;
                    if (!swept) return;
                } else if (!SweepScan(budget)) {
                    return;
                }
                // The compaction's scan goes to the collector thread with
                // the sweep's batch, ahead of it.
                const bool compact = g > 1 || RangeIsSparse(g);
                if (compact) BeginCompaction(g);
                EndSweep();
                if (g > 1) TakeSetsForMerge(g);
                if (compact) break;
                NarrowRanges(g);
                EndCycle(collectionNumber);
                return;
            }
            case GC_PHASE_COMPACT:
                if (!MergeTakenSets(budget) || !CompactScan(budget)) return;
                EndCompaction();
                EndCycle(collectionNumber);
                return;
        }
    }
}

// A step paid for by allocation: every kAllocationStepInterval new objects,
// the cycle in progress advances by the work they owe (a bounded amount, so
// the step is short), so that the frame step finds little left. It runs inside whatever
// made the object, where references may sit in native locals that no root
// enumerator reports, so it does only the work that needs no complete view
// of the roots: tracing what is already remembered (the write barrier keeps
// that sound), sweeping what the last complete marking condemned, and
// compacting. Starting a cycle, ending the marking, running dispose methods
// and freeing instances stay with the frame step.
void AllocationStep() {
    CollectorData& d = Data();
    const int32_t made = d.allocationInterval;
    d.allocationInterval = kAllocationStepInterval;
    g_GCNew.countdown = kAllocationStepInterval;
    if (s_inStep || !g_GC.automatic) return;
    const int64_t owed = int64_t{made} * GC_AllocationRate();
    if (g_GC.state != GC_STATE_MARKING) {
        // Nothing to do until the frame step starts a cycle: the allocation
        // owes nothing for it.
        d.allocationWork += owed;
        return;
    }
    d.allocationDebt += owed;
    // The work owed and a share of what frame steps handed over are done
    // whatever the budget says (a step that the budget cut short would leave
    // the rest to the frame step), up to the step's hard time limit; more of
    // the handed-over work as long as kAllocationStepTime allows.
    StopWatch watch{GC_STOP_ALLOCATION, CurrentPhase(), Table().count};
    const bool waited = WaitWhileThreadBehind();
    const int64_t start = s_stepClock();
    const int64_t share = d.carriedWork > kCarriedWorkHardLimit ? kAllocationPressureRate * owed : owed;
    const int64_t required = d.allocationDebt + std::min<int64_t>(d.carriedWork, share);
    StepBudget budget{false, start + kAllocationStepTime, static_cast<int32_t>(std::min<int64_t>(required, INT32_MAX))};
    budget.maximumWork = d.allocationDebt + d.carriedWork;
    budget.limit = start + std::max(kAllocationStepTime, g_GC.stepTimeLimit);
    watch.required = required;
    watch.Watch(budget, start);
    s_inStep = true;
    ResizeBitmap();
    // The phase has nothing left that this step may do (the frame step's next
    // move is short); the dispose pass is the frame step's work, which the
    // allocation does not pay for.
    bool exhausted = false;
    bool atInstance = false;
    switch (g_GC.phase) {
        case GC_PHASE_MARK:
        case GC_PHASE_REMARK:
            exhausted = ReleaseDeferredWhileMarking(budget) && WalkObjectSet(budget, false) &&
                        ProcessRemembered(budget);
            break;
        case GC_PHASE_SWEEP:
            // Objects freed on this thread would run their native dispose
            // member here: only the collector thread's sweep is paced, and
            // without that thread the sweep is the frame step's, owed to it.
            // Nothing found yet by the collector thread's scan is nothing owed.
            // An unreachable instance next is the frame step's to free: the
            // debt goes to it (left with the allocation, which can never pay
            // it there, a game that makes and destroys instances each frame
            // swept them no faster than the table's growth asked).
            exhausted = !d.sweepThread || SweepScan(budget, true) || d.scanWaiting;
            if (!exhausted && SweepStopsAtInstance()) exhausted = atInstance = true;
            break;
        case GC_PHASE_COMPACT:
            // Nothing found yet by the collector thread's scan is nothing owed.
            exhausted = MergeTakenSets(budget) && (CompactScan(budget) || d.compactWaiting);
            break;
        default:
            break;
    }
    s_inStep = false;
    // Work paid for counts as done; work the phase did not offer (the
    // frame step's own: the marking's end, the dispose pass, a sweep on this
    // thread) is owed by the next frame step; what the clock left unpaid is
    // carried up to a limit, beyond which the frame step's minimum work does
    // it. Handed-over work that the phase does not offer waits for later steps.
    // Work the hard limit left unpaid brings the next step sooner: the
    // allocation pays in more steps of the same bounded length.
    if (budget.done > d.allocationDebt) d.carriedWork -= std::min(d.carriedWork, budget.done - d.allocationDebt);
    if (exhausted || budget.done >= d.allocationDebt) {
        d.allocationWork += std::min<int64_t>(budget.done, d.allocationDebt);
        d.frameOwed += std::max<int64_t>(0, d.allocationDebt - budget.done);
        if (atInstance) d.instanceOwed += std::max<int64_t>(0, d.allocationDebt - budget.done);
        d.allocationDebt = 0;
    } else {
        const int64_t unpaid = d.allocationDebt - budget.done;
        d.allocationWork += budget.done;
        d.allocationDebt = std::min<int64_t>(unpaid, kAllocationDebtLimit);
        d.frameOwed += unpaid - d.allocationDebt;
    }
    if (waited || budget.limited) {
        d.allocationInterval = kAllocationStepInterval / kBehindStepDivisor;
        g_GCNew.countdown = d.allocationInterval;
    }
    if (budget.done == 0) return;
    const int64_t elapsed = budget.Reading() - start;
    g_GCGenerations[g_GC.collectedGeneration].time += elapsed;
    ++g_GC.allocationSteps;
    watch.Report(budget);
}

// While a compaction runs, the objects it has not reached yet are about to be
// promoted: the write barrier judges a store by the generations that will be.
int32_t GenerationAfterCompaction(const ScriptObject* obj) {
    bool ahead = obj->m_TableSlot >= Data().cursor && obj->m_TableSlot < Data().compactEnd;
    return ahead && CompactionPromotes(obj->m_Generation) ? obj->m_Generation + 1 : obj->m_Generation;
}

// A small sparse set is rehashed at once; a large one is taken out, and a
// smaller one takes its place and its entries, merged in pieces.
void ShrinkSetsBelow(int32_t g) {
    for (int32_t k = 0; k < g && k < kGCGenerations; ++k) {
        ObjectSet* set = g_GCGenerations[k].objectSet;
        if (set->capacity > kSetInitialCapacity && set->count * 16 < set->capacity) {
            if (set->capacity <= kObjectSetWholeGrowthCapacity) {
                GCGeneration_ShrinkSet(set);
            } else {
                ReserveMerge();
                g_GCGenerations[k].objectSet =
                    ObjectSet_Create(robin_hood::ShrinkCapacity(set->count, 17.0f, 15), nullptr);
                QueueMerge(set, k, k, true);
            }
            // The generation's stores have fallen off: so does its spare.
            ObjectSet_Destroy(Data().spareSets[k]);
            Data().spareSets[k] = nullptr;
        }
    }
}

// What follows a completed cycle: the next generation and the counter.
void AfterCycle() {
    int32_t p = g_GC.collectedGeneration;
    g_GC.lastCollectedGeneration = p;
    // Objects whose dispose method ran are freed by the next cycle of the
    // same generation, in which nothing that the last one found unreachable
    // has become a root.
    CollectorData& d = Data();
    g_GC.nextGeneration = d.lastDisposed > 0 ? p : GC_SelectNextGeneration(p);
    // A young generation that the compactions filled with more objects than
    // it held alive at its last collection (twice as many in a large heap:
    // see kLargeHeapLive) is collected next: what dies
    // there after its promotion (an instance destroyed a frame after a deep
    // cycle moved it up) is freed only by a cycle of that generation, which
    // the statistics of the younger ones may never call for.
    if (d.lastDisposed == 0)
        for (int32_t k = kGCGenerations - 2; k > g_GC.nextGeneration; --k)
            if (d.promotedInto[k] > std::max({kPromotedCollectLimit, int64_t{g_GCGenerations[k].touched},
                                              LargeHeapAllowance(g_GCGenerations[k].touched)})) {
                g_GC.nextGeneration = k;
                break;
            }
    ++g_GC.collectionCounter;
}

// Stops the cycle in progress: one that is sweeping or compacting is first
// finished (its work cannot be undone), one that is still marking is dropped.
void AbandonCycle() {
    if (g_GC.state != GC_STATE_MARKING) return;
    if (g_GC.phase == GC_PHASE_SWEEP || g_GC.phase == GC_PHASE_COMPACT) {
        CollectStep(g_GC.collectedGeneration, g_GC.collectionCounter, true);
        AfterCycle();
        return;
    }
    FlagDisposed();
    Data().disposed.clear();
    EndWalk();
    ForgetPieceTraces();
    g_GC.state = GC_STATE_IDLE;
    g_GC.phase = GC_PHASE_MARK;
    g_GC.rangeStart = g_GC.rangeEnd = 0;
    HandBackDeferredSlots();
}

int32_t TimeRule(int32_t p) {

    const GCGeneration& gen = g_GCGenerations[p];
    if ((p == 1 || p == 2) && g_GCGenerations[p - 1].time >= 1 &&
        double(gen.time) / double(g_GCGenerations[p - 1].time) > kTimeFactor)
        return p + 1;
    return 0;
}

int32_t GoDeeper(int32_t p) {
    if (p > 2) {
        g_GCGenerations[3].baselineTouched = g_GCGenerations[3].touched;
        return 3;
    }
    return p + 1;
}

}  // namespace

int32_t GC_SelectNextGeneration(int32_t p) {
    GCGeneration& gen = g_GCGenerations[p];
    if (!(gen.touched > kDeeperTouched || gen.time > kDeeperTime)) return 0;
    int32_t divisor = gen.baselineTouched - gen.baselineFreed;
    double growth = divisor >= 1 ? double(gen.touched - gen.freed) / divisor : 0.0;
    if (growth > kGrowthFactor) return GoDeeper(p);
    if (p > 2) return TimeRule(p);
    if (gen.touched < 1 || gen.ratio < 0) return TimeRule(p);
    if (gen.ratio == 0) return p + 1;
    double r = double(gen.freed) / gen.touched;
    bool deeper = r < kFreedRatioLimit && r / gen.ratio < kRatioDrop;
    gen.ratio *= kRatioStep;
    return deeper ? GoDeeper(p) : TimeRule(p);
}

// ---- object table --------------------------------------------------------------

GCObjectTable* g_GCTable = nullptr;

namespace {
void StressFromEnvironment();
}  // namespace

GCObjectTable& GC_MakeTable() {
    if (!g_GCTable) {
        g_GCTable = NewTable();
        StressFromEnvironment();
    }
    return *g_GCTable;
}

namespace {

// A free slot between the last object the running compaction placed and its
// cursor, or -1. The search goes on from where the last one stopped: the
// slots there that new objects took stay taken.
int32_t SlotBehindCompaction() {
    CollectorData& d = Data();
    const int32_t slot = ScanFree(Table(), std::max(d.lastPlaced + 1, d.compactFreeFrom), g_GC.rangeStart);
    d.compactFreeFrom = slot >= 0 ? slot + 1 : std::max(d.compactFreeFrom, g_GC.rangeStart);
    return slot;
}

// A cycle's range is closed to new objects, but what the sweep or the
// compaction has passed is not: the slots of the objects the sweep has
// taken go straight to the free-slot stack, and a compaction leaves free
// slots between the last object it placed and its cursor. When a new object
// finds no free slot outside the range, the cycle supplies one: the sweep's
// entries found so far are taken, or the compaction moves on, waiting for
// the collector thread's scan when it has published nothing new, rather
// than growing the table. Objects put above the range widened the next
// cycle's range to the whole table, which then grew by a growth step and
// was compacted every cycle. False when the cycle cannot supply a slot (not
// sweeping or compacting, a scan finished, or the sweep's next entry an
// instance, which the frame step frees): the table grows.
bool CycleFreesSlots() {
    CollectorData& d = Data();
    if (s_inStep || !g_GC.automatic || g_GC.state != GC_STATE_MARKING) return false;
    const bool sweeping = g_GC.phase == GC_PHASE_SWEEP && d.sweepThread && d.scanning;
    const bool compacting = g_GC.phase == GC_PHASE_COMPACT;
    if (!sweeping && !compacting) return false;
    GCObjectTable& t = Table();
    GCSweepScan& scan = d.scan;
    const int32_t takenBefore = sweeping ? d.scanTaken : d.compactTaken;
    const int32_t cursorBefore = d.cursor;
    // The whole wait is one stop of the game, reported as an allocation's.
    StopWatch watch{GC_STOP_ALLOCATION, CurrentPhase(), t.count};
    StepBudget spent{false, 0, 0};
    auto finish = [&](bool supplied) {
        watch.Report(spent);
        return supplied;
    };
    for (int32_t pieces = 0;; ++pieces) {
        if (compacting) {
            if (const int32_t slot = SlotBehindCompaction(); slot >= 0) {
                PushFreeSlot(t, slot);
                return finish(true);
            }
        }
        const int64_t start = s_stepClock();
        StepBudget budget{false, start + kAllocationStepTime, kCycleSlotsWork};
        budget.maximumWork = kCycleSlotsWork;
        budget.limit = start + std::max(kAllocationStepTime, g_GC.stepTimeLimit);
        s_inStep = true;
        const bool done = sweeping ? SweepScan(budget, true) : MergeTakenSets(budget) && CompactScan(budget);
        s_inStep = false;
        d.allocationWork += budget.done;
        spent.done += budget.done;
        if (sweeping && d.scanTaken > takenBefore) return finish(true);
        if (done || !GC_ThreadRunning() || (sweeping ? !d.scanning : !d.compactScanning))
            return finish(compacting && d.cursor > cursorBefore);
        // A compaction over objects with no gaps between them frees no slot:
        // the table grows rather than the allocation compacting on and on.
        if (compacting && d.cursor > cursorBefore) {
            if (pieces >= kCycleSlotsPieces) return finish(false);
            continue;
        }
        const int32_t taken = sweeping ? d.scanTaken : d.compactTaken;
        // The sweep stopped short of what the scan found (an instance, the clock).
        if (taken < scan.entryCount.load(std::memory_order_acquire)) return finish(false);
        GCBatch_WaitForProgress([&scan, taken] {
            return taken != scan.entryCount.load(std::memory_order_acquire) ||
                   scan.finished.load(std::memory_order_acquire);
        });
    }
}

}  // namespace

// ---- stress mode ------------------------------------------------------------------------

GCStress g_GCStress;

namespace {

// The registrations left until the next forced collection and until the next
// allocation-paced step, and the countdown last given to the registration
// (the smaller of the two): the allocation-paced steps keep their pace.
struct StressCounts {
    bool environmentRead = false;
    int32_t untilDue = 0;
    int32_t untilPaced = 0;
    int32_t chunk = 0;
    int64_t started = 0;
    int64_t collections = 0;
    int64_t finished = 0;
};
StressCounts s_stress;

void StressFromEnvironment() {
    if (s_stress.environmentRead) return;
    s_stress.environmentRead = true;
    if (const char* text = getenv("WF_GC_STRESS"); text && *text) {
        char* end = nullptr;
        const long value = strtol(text, &end, 10);
        if (!*end && value > 0) GC_SetStressInterval(static_cast<int32_t>(std::min<long>(value, INT32_MAX)));
    }
}

// The countdown ran out with the mode on: a forced collection becomes due,
// or the allocation-paced step runs, or both.
void StressCountdown() {
    s_stress.untilDue -= s_stress.chunk;
    s_stress.untilPaced -= s_stress.chunk;
    if (s_stress.untilPaced <= 0) {
        g_GCNew.countdown = 0;
        AllocationStep();
        s_stress.untilPaced = std::max(1, g_GCNew.countdown);
    }
    if (s_stress.untilDue <= 0) {
        g_GCStress.due = true;
        s_stress.untilDue = g_GCStress.interval;
    }
    s_stress.chunk = std::min(s_stress.untilDue, s_stress.untilPaced);
    g_GCNew.countdown = s_stress.chunk;
}

// The generation of the n-th cycle the mode starts: 0 every other time, 1
// every fourth, ... 4 every 32nd.
int32_t StressGeneration(int64_t n) {
    return std::min<int32_t>(__builtin_ctzll(static_cast<uint64_t>(n)), kGCGenerations - 1);
}

}  // namespace

void GC_SetStressInterval(int32_t interval) {
    s_stress.environmentRead = true;
    g_GCStress.interval = std::max(0, interval);
    g_GCStress.due = false;
    if (interval <= 0) return;
    s_stress.untilDue = interval;
    s_stress.untilPaced = std::max(1, g_GCNew.countdown);
    s_stress.chunk = std::min(s_stress.untilDue, s_stress.untilPaced);
    g_GCNew.countdown = s_stress.chunk;
}

void GC_StressCollect() {
    g_GCStress.due = false;
    if (s_inStep || !g_GC.automatic || g_GC.headless) return;
    Table();
    ++s_stress.collections;
    g_GC.stepCompleted = false;
    if (g_GC.state == GC_STATE_IDLE) {
        const int32_t g = std::max(g_GC.nextGeneration, StressGeneration(++s_stress.started));
        ShrinkSetsBelow(g);
        CollectStep(g, g_GC.collectionCounter, false);
    } else {
        CollectStep(g_GC.collectedGeneration, g_GC.collectionCounter, true);
    }
    if (!g_GC.stepCompleted) return;
    ++s_stress.finished;
    AfterCycle();
}

int64_t GC_StressCollections() { return s_stress.collections; }
int64_t GC_StressCyclesFinished() { return s_stress.finished; }

int32_t GC_RegisterObjectSlow(ScriptObject* obj) {
    if (g_GCNew.countdown <= 0) {
        if (__builtin_expect(g_GCStress.interval > 0, 0))
            StressCountdown();
        else
            AllocationStep();
    }
    GCObjectTable& t = Table();
    // A compaction packs the young objects at the bottom of its range: what
    // is made meanwhile joins them behind its cursor (the compaction moving
    // on to free some when none is; CycleFreesSlots leaves the slot it finds
    // on the free-slot stack) rather than above the range, which the next
    // cycle's range would then reach up to, a little higher every cycle.
    int32_t slot = -1;
    if (g_GC.state == GC_STATE_MARKING && g_GC.phase == GC_PHASE_COMPACT) {
        slot = SlotBehindCompaction();
        if (slot < 0) CycleFreesSlots();
    }
    // The table grows only when no slot outside the cycle's range is free:
    // the objects inside the range do not use the slots outside it, and a
    // deep cycle's range spans nearly the whole table.
    if (slot < 0) slot = FindSlot(t);
    while (slot < 0) {
        if (!CycleFreesSlots()) GrowTable(t);
        slot = FindSlot(t);
    }
    GC_PlaceNewObject(t, obj, slot);
    return slot;
}

void GC_UnregisterObject(ScriptObject* obj) {
    GCObjectTable& t = Table();
    int32_t slot = obj->m_TableSlot;
    if (slot < 0 || slot >= t.capacity || t.objects[slot] != obj) return;
    if (obj->m_Flags & OBJFLAG_IN_SET) RemoveFromSets(obj);
    obj->m_Flags &= ~(OBJFLAG_IN_SET | OBJFLAG_REMEMBERED);
    if (g_GCPieceTraces > 0) DropPieceTrace(obj);
    ReleaseSlot(t, slot);
    obj->m_TableSlot = -1;
}

int32_t GC_ObjectCount() { return Table().count; }

int64_t GC_CarriedWork() { return Data().carriedWork; }

int64_t GC_AllocationCredit() { return Data().allocationWork; }

int32_t GC_AllocationRate() {
    if (g_GC.state != GC_STATE_MARKING) return kGCAllocationRate;
    const CollectorData& d = Data();
    const int64_t made = g_GC.totalRegistered - d.cycleRegistered;
    // A span is what the table held when the cycle began, or what the game
    // may make before it waits for the collector thread when that is less
    // (see ThreadBehind): a cycle that the garbage outruns pays more sooner.
    const int64_t span = std::min(d.cycleObjects, std::max<int64_t>(kThreadBehindObjects, d.lastFreed / 2));
    const int64_t extra = made > 0 ? (made - 1) / std::max<int64_t>(span, 1) : 0;
    return static_cast<int32_t>(std::min<int64_t>(kGCAllocationRate + extra, kGCAllocationMaxRate));
}

bool GC_Condemned(const ScriptObject* obj) {
    if (g_GC.state != GC_STATE_MARKING || g_GC.phase != GC_PHASE_SWEEP) return false;
    const int32_t slot = obj->m_TableSlot;
    return InRange(slot) && Table().objects[slot] == obj && Condemned(slot);
}

ScriptObject* GC_ObjectAt(int32_t slot) {
    const GCObjectTable& t = Table();
    return slot >= 0 && slot < t.capacity ? t.objects[slot] : nullptr;
}

void GC_FreeAllObjects() {
    Table();
    // The exception last thrown stays pending after its catch, a root of
    // every collection: it goes first, while what it holds is still there,
    // so that the next game's first collection does not read a freed object.
    Exception_Reset();
    GCBatch_Drain();
    Data().scanning = false;  // a sweep's scan has finished with the drain
    Data().compactScanning = false;  // ... and so has a compaction's
    // A sweep in progress: the rest of its batch, and the arrays its freed
    // pieces left for the batch (the batch may hold nothing more).
    GCBatch_FreeNow();
    g_GC.state = GC_STATE_IDLE;
    g_GC.phase = GC_PHASE_MARK;
    g_GC.rangeStart = g_GC.rangeEnd = 0;
    HandBackDeferredSlots();
    StepBudget whole{true, 0, 0};
    ReturnSlots(whole);
    Data().disposed.clear();
    ClearRemembered();
    DropWalk();
    ForgetTakenSets();
    // The sets start again at their first size too, as for the first game.
    // (Each new set is made before the old one goes: a refused block leaves
    // the old set whole for the end that follows.)
    for (GCGeneration& gen : g_GCGenerations) {
        ObjectSet* fresh = ObjectSet_Create(kSetInitialCapacity, nullptr);
        ObjectSet_Destroy(gen.objectSet);
        gen.objectSet = fresh;
        ResetGeneration(gen);
    }
    ReleaseScratchLists();
    // Objects freed together may hold each other's arrays: with copy-on-write
    // off, releasing an array value does not touch the array's record, which
    // may already be gone.
    bool copyOnWrite = g_ArrayCopyOnWrite;
    g_ArrayCopyOnWrite = false;
    GCObjectTable& t = Table();
    // Nor may a release walk a prototype chain (a plain struct's "dispose"
    // lookup) into a prototype that was deleted before it.
    for (int32_t s = 0; s < t.capacity; ++s)
        if (ScriptObject* obj = t.objects[s]) obj->m_pPrototype = nullptr;
    ScriptObject_SetFreeingEveryObject(true);
    for (int32_t s = 0; s < t.capacity; ++s)
        if (ScriptObject* obj = t.objects[s]) ScriptObject_Free(obj, false);
    ScriptObject_SetFreeingEveryObject(false);
    // The next game hands out slots as the first did, from slot 0 upwards,
    // whatever order the last one left its free slots in.
    if (t.count == 0) {
        for (int32_t i = 0; i < t.capacity; ++i) t.freeSlots[i] = t.capacity - 1 - i;
        t.freeCount = t.capacity;
        t.lowestFree = t.scanFrom = 0;
        Data().returningSlots.clear();
    }
    ScriptObject_DeletePools();
    g_ArrayCopyOnWrite = copyOnWrite;
    for (ScriptObject** var : Data().pinned) *var = nullptr;
    g_GC.nextGeneration = 0;
    g_GC.previousObjectCount = -1;
    g_GC.minimumWork = 0.0;
    Data().allocationDebt = Data().allocationWork = Data().carriedWork = 0;
    g_GCNew.countdown = kAllocationStepInterval;
    g_DisposeVariableId = -1;
}

void GC_ForgetOnFreeAll(ScriptObject** var) {
    auto& pinned = Data().pinned;
    if (std::find(pinned.begin(), pinned.end(), var) == pinned.end()) pinned.push_back(var);
}

int32_t GC_GetGeneration() { return g_GC.newObjectGeneration; }

uint32_t GC_CycleCounter() { return g_GC.cycleCounter; }

// ---- write barrier and holder context -------------------------------------------

void GC_WriteBarrierSlow(ScriptObject* holder, ScriptObject* stored) {
    bool remembered = false;
    bool candidate = false;
    if (Marking()) {
        candidate = InRange(stored->m_TableSlot) && !MarkedNow(stored) &&
                    stored->m_Generation <= g_GC.collectedGeneration;
        if (candidate && (MarkedNow(holder) || !InRange(holder->m_TableSlot))) {
            GC_Remember(stored, true);
            remembered = true;
        }
    }
    int32_t a = holder->m_Generation, b = stored->m_Generation;
    if (g_GC.phase == GC_PHASE_COMPACT && g_GC.state == GC_STATE_MARKING) {
        a = GenerationAfterCompaction(holder);
        b = GenerationAfterCompaction(stored);
    }
    if (a <= b || b < 0 || a >= kGCGenerations) return;
    // A holder of few references stands for what it stores in generation
    // b's set too: a cycle traces it again and finds what it holds then, so
    // what it held once and dropped is no root.
    int32_t k = b;
    if (!HoldsFewReferences(holder)) {
        // Entered for the object container alone, it may leave the sets
        // with it (GC_ForgetContainerEntry); any other holder's entry stays.
        if (holder != g_ObjectContainer)
            stored->m_Flags &= ~OBJFLAG_CONTAINER_ENTRY;
        else if (!(stored->m_Flags & OBJFLAG_IN_SET))
            stored->m_Flags |= OBJFLAG_CONTAINER_ENTRY;
        ObjectSet_AddObject(g_GCGenerations[k].objectSet, k, stored);
        ++k;
    }
    if (!remembered && candidate) GC_Remember(stored, true);
    for (; k < a; ++k) ObjectSet_AddObject(g_GCGenerations[k].objectSet, k, holder);
}

GCContextStack g_GCContexts;

int32_t g_GCPieceTraces = 0;

void GC_NoteMove(ScriptObject* holder, int64_t from, int64_t to, int64_t shift) {
    const PieceTrace* t = FindPieceTrace(holder);
    if (!t) return;
    // Only a value not traced yet that lands below the cursor could be
    // missed: moved up, nothing passes it.
    const int64_t lo = std::max(from, t->cursor);
    const int64_t hi = shift == 0 ? to : shift < 0 ? std::min(to, t->cursor - shift) : lo;
    if (lo >= hi) return;
    TracePieceOf(*t, lo, hi);
    g_GCUntimedWork += (hi - lo) / kTimeCheckInterval;
}

void GC_NoteMembersMove(ScriptObject* obj, int32_t id, bool inserting) {
    const PieceTrace* t = FindPieceTrace(obj);
    const VarMap* members = obj->m_pMembers;
    if (!t || !t->plainStruct || !members) return;
    if (inserting && members->count > members->growThreshold) {
        // The insertion rehashes: every entry moves.
        const int64_t slots = obj->m_SlotCount;
        GC_NoteMove(obj, slots, slots + members->Capacity(), 0);
        return;
    }
    // Entries move only inside the run of used entries that starts at the
    // id's home position (wrapping at the end); the id's cell itself stays.
    int32_t i = VarMap::HashOf(id) & members->mask;
    for (int32_t n = 0; n < members->Capacity() && members->entries[i].hash > 0; ++n, i = (i + 1) & members->mask)
        if (members->entries[i].cell) GC_RememberValue(members->entries[i].cell);
}

namespace {
GCContextStack& s_contexts = g_GCContexts;
}  // namespace

// The stack changes only once its new block is there: a refused block (which
// raises) leaves it whole for the error's own report to push onto.
[[gnu::noinline]] void GC_GrowContexts() {
    const int32_t capacity = s_contexts.capacity ? s_contexts.capacity * 2 : 64;
    void* items = MEM_REALLOC(s_contexts.items, uint64_t(capacity) * sizeof(ScriptObject*));
    if (!items) throw std::bad_alloc();
    s_contexts.items = static_cast<ScriptObject**>(items);
    s_contexts.capacity = capacity;
}

// ---- marking -------------------------------------------------------------------------

bool GC_MarkObject(ScriptObject* obj, uint32_t* bitmap, int32_t bitCount) {
#if WF_GC_VERIFY
    if (GCVerify_Active()) return GCVerify_Visit(obj);
#endif
    bool force = g_GC.force;
    g_GC.force = false;
    if (!force && obj->m_Generation > g_GC.markingLimit) return false;
    if (MarkedNow(obj)) return false;
    obj->m_MarkCycle = g_GC.cycleCounter;
    ++g_GC.touchedCounter;
    obj->m_Flags &= ~OBJFLAG_DISPOSE_RAN;
    int32_t slot = obj->m_TableSlot;
    if (bitmap && slot >= 0 && slot < bitCount) bitmap[slot >> 5] |= 1u << (slot & 31);
    return true;
}

void GC_Remember(ScriptObject* obj, bool force) {
    if (!obj || VerificationTakes(obj)) return;
    if (__builtin_expect(s_countingHeld, 0) && obj->m_Generation <= g_GC.collectedGeneration) ++s_collectedHeld;
    // An object made during the cycle in progress lies outside its slot
    // range, so the cycle never frees it; and every reference stored into it
    // went through the write barrier with a holder outside the range, which
    // remembered the stored object. Tracing it would only repeat that work.
    if (Marking() && obj->m_CreationCycle == g_GC.cycleCounter) return;
    if ((obj->m_Flags & OBJFLAG_REMEMBERED) || MarkedNow(obj)) return;
    if (!force && obj->m_Generation > g_GC.markingLimit) return;
    AppendRemembered(obj, force);
}

void GC_RememberValue(const RValue* v) { GC_Remember(HeldObject(v), false); }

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
    if (!obj || VerificationTakes(obj)) return;
    if (!Marking()) return;
    ++g_GCUntimedWork;
    GCGeneration& gen = g_GCGenerations[g_GC.collectedGeneration];
    if (gen.rootCount >= gen.rootCapacity) {
        gen.rootCapacity = gen.rootCapacity ? gen.rootCapacity * 2 : 1;
        gen.rootItems = static_cast<ScriptObject**>(
            MEM_REALLOC(gen.rootItems, uint64_t(gen.rootCapacity) * sizeof(ScriptObject*)));
    }
    gen.rootItems[gen.rootCount++] = obj;
    GC_Remember(obj, true);
}

void GC_MarkRootValue(const RValue* v) { GC_MarkRoot(HeldObject(v)); }

void GC_ReportRoots(bool withGlobals) {
    CollectorData& d = Data();
    if (withGlobals) {
        GC_MarkRoot(g_GlobalObject);
        GC_MarkRoot(g_ObjectContainer);
    }
    for (ScriptObject** var : d.pinned) GC_MarkRoot(*var);
    for (int32_t i = 0; i < s_contexts.count; ++i) GC_MarkRoot(s_contexts.items[i]);
    // An enumerator may add or remove enumerators while it runs.
    std::vector<RootEnumerator> enumerators = d.enumerators;
    for (const RootEnumerator& e : enumerators) e.fn(e.user);
}

// ---- collection ------------------------------------------------------------------------

void GC_Collect(int32_t generation) {
    Table();
    g_GC.stepCompleted = false;
    if (!g_GC.automatic && !g_GC.collectionRequested) return;
    if (generation >= kGCGenerations) return;
    bool full = false;
    if (generation >= 0 || g_GC.collectionRequested) {
        int32_t next = generation >= 0 ? generation : g_GC.nextGeneration;
        AbandonCycle();
        g_GC.collectionRequested = false;
        g_GC.nextGeneration = next;
        full = true;
    }
    // A forced collection that no instruction took waits for the frame step.
    if (!full && __builtin_expect(g_GCStress.due, 0)) return GC_StressCollect();
    // Automatic cycles follow what the game makes, not the frames.
    if (!full && g_GC.state == GC_STATE_IDLE && !CycleDue()) return;
    if (g_GC.state == GC_STATE_IDLE) ShrinkSetsBelow(g_GC.nextGeneration);
    CollectStep(g_GC.nextGeneration, g_GC.collectionCounter, full);
    if (g_GC.stepCompleted) AfterCycle();
}

void GC_FinalCollect() {
    if (g_GC.headless) return;
    bool automatic = g_GC.automatic;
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
        for (int32_t k = 0; k <= global->m_Generation && k < kGCGenerations; ++k)
            ObjectSet_RemoveObject(g_GCGenerations[k].objectSet, global);
        RemoveFromTakenSets(global);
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
    DropWalk();
    ForgetTakenSets();
    for (GCGeneration& gen : g_GCGenerations) ResetGeneration(gen);
    g_DisposeVariableId = -1;
    CollectorData& d = Data();
    d.startDue = 0;  // the next game's first frame step starts a cycle
    d.lastCycleEnd = 0;
    d.frameOwed = d.instanceOwed = d.instanceCarried = 0;
    d.registeredAtFrameStep = g_GC.totalRegistered;
    d.lastFrameStep = -1;
}

void GC_SetGeneration(int32_t generation) {
    g_GC.newObjectGeneration = std::clamp(generation, 0, kGCGenerations - 1);
}

void GC_AddToGenerationSet(int32_t generation, ScriptObject* obj) {
    Table();
    if (obj && generation >= 0 && generation < kGCGenerations)
        ObjectSet_AddObject(g_GCGenerations[generation].objectSet, generation, obj);
}

void GC_ForgetObject(ScriptObject* obj) {
    if (!obj) return;
    for (int32_t k = 0; k <= obj->m_Generation && k < kGCGenerations; ++k)
        ObjectSet_RemoveObject(g_GCGenerations[k].objectSet, obj);
    RemoveFromTakenSets(obj);
}

void GC_ForgetContainerEntry(ScriptObject* obj) {
    if (!(obj->m_Flags & OBJFLAG_CONTAINER_ENTRY)) return;
    obj->m_Flags &= ~OBJFLAG_CONTAINER_ENTRY;
    // The container's store entered the object in its own generation's set
    // (the entry moves up with it when it is promoted). The entries below
    // that generation are the barrier's for the younger objects the object
    // holds itself, which may have no other way in: they stay, whatever
    // holds the object now. Judged by the generation it will have, as the
    // barrier judges a store while a compaction runs.
    const bool compacting = g_GC.phase == GC_PHASE_COMPACT && g_GC.state == GC_STATE_MARKING;
    RemoveFromSets(obj, compacting ? GenerationAfterCompaction(obj) : obj->m_Generation);
}

void GC_SetFrameTimer(const FrameTimer* timer) { Data().frameTimer = timer; }
void GC_SetStepClock(int64_t (*clock)()) { s_stepClock = clock ? clock : Timing_Time; }
const FrameTimer* GC_FrameTimer() { return Data().frameTimer; }

void GC_SetHeadless(bool headless) {
    g_GC.headless = headless;
    if (headless) g_GC.automatic = false;
}

void GC_AddReleaseRootsHook(void (*hook)()) { Data().releaseHooks.push_back(hook); }


void GC_CountObjectsPerGeneration(int32_t counts[kGCGenerations]) {
    std::fill(counts, counts + kGCGenerations, 0);
    const GCObjectTable& t = Table();
    int32_t met = 0;
    for (int32_t s = 0; s < t.capacity && met < t.count; ++s) {
        const ScriptObject* obj = t.objects[s];
        if (!obj) continue;
        ++met;
        if (obj->m_Generation >= 0 && obj->m_Generation < kGCGenerations) ++counts[obj->m_Generation];
    }
}
