// What the rest of the engine tells the garbage collector: stores of object
// references (the write barrier), the current holder context, the
// registration of new objects in the object table, the marking calls that
// objects make for what they hold, the roots that live outside the object
// graph, and the list of releases that the collector thread hands back to the
// main thread. The collector itself is value/garbage_collector.h.
#pragma once

#include <cstdint>

#include "value/garbage_collector.h"
#include "value/script_object.h"

class ArrayObject;
struct RValue;

// ---- write barrier and holder context -------------------------------------------

// The barrier's work for a store that the quick test below does not settle.
void GC_WriteBarrierSlow(ScriptObject* holder, ScriptObject* stored);

// Follows every store of an object reference into another object. Nothing
// happens when either is null. A store into an older object enters the stored
// object in its generation's object set, or the holder itself when it is a
// plain struct, instance, method or short array of few references: the
// holder must be the object that holds the reference.
// Inline for the common store: neither object lies in the slot range of a
// cycle in progress (what a cycle marks, sweeps or compacts; no slot while
// idle) and the holder is no older than what it stores. Such a store is
// nothing to the marking (the stored object is not the cycle's), nor to the
// compaction (neither is promoted), nor to the sets (no old-to-young
// reference).
inline void GC_WriteBarrier(ScriptObject* holder, ScriptObject* stored) {
    if (!holder || !stored) return;
    const auto span = static_cast<uint32_t>(g_GC.rangeEnd - g_GC.rangeStart);
    if (static_cast<uint32_t>(holder->m_TableSlot - g_GC.rangeStart) >= span &&
        static_cast<uint32_t>(stored->m_TableSlot - g_GC.rangeStart) >= span &&
        holder->m_Generation <= stored->m_Generation)
        return;
    GC_WriteBarrierSlow(holder, stored);
}
// The holder contexts: a plain array, inline, because every member store
// and every built-in call pushes and pops one, and the common case must be a
// store and an increment (the growth is out of line). Script thread only.
struct GCContextStack {
    ScriptObject** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
extern GCContextStack g_GCContexts;
void GC_GrowContexts();

// The current holder context (the owner of slots that are not objects), or null.
inline ScriptObject* GC_TopContext() {
    return g_GCContexts.count > 0 ? g_GCContexts.items[g_GCContexts.count - 1] : nullptr;
}
inline void GC_PushContext(ScriptObject* obj) {
    if (__builtin_expect(g_GCContexts.count == g_GCContexts.capacity, 0)) GC_GrowContexts();
    g_GCContexts.items[g_GCContexts.count++] = obj;
}
// Drops n entries, never below empty.
inline void GC_PopContext(int32_t n) {
    g_GCContexts.count = n >= g_GCContexts.count ? 0 : g_GCContexts.count - (n > 0 ? n : 0);
}
// Entries on the context stack.
inline int32_t GC_ContextDepth() { return g_GCContexts.count; }

// Pushes an object as the holder context for the life of the scope.
class GCContextScope {
public:
    explicit GCContextScope(ScriptObject* obj) { GC_PushContext(obj); }
    ~GCContextScope() { GC_PopContext(1); }
    GCContextScope(const GCContextScope&) = delete;
    GCContextScope& operator=(const GCContextScope&) = delete;
};

// ---- object table --------------------------------------------------------------

// Enters a new object in a free slot outside the range of the cycle in
// progress: the table's entries, the object's slot, generation and creation
// cycle, its generation's slot range and, while a cycle runs, the slots of
// what it made.
inline void GC_PlaceNewObject(GCObjectTable& t, ScriptObject* obj, int32_t slot) {
    const int32_t generation = g_GC.newObjectGeneration;
    t.objects[slot] = obj;
    t.generations[slot] = static_cast<uint8_t>(generation);
    ++t.count;
    t.lowestFree = slot;
    obj->m_TableSlot = slot;
    obj->m_Generation = generation;
    obj->m_CreationCycle = g_GC.cycleCounter;
    ++g_GC.totalRegistered;
    if (static_cast<uint32_t>(generation) >= static_cast<uint32_t>(kGCGenerations)) return;
    // Always widened: an object made while automatic collection is off must
    // still be collectable once it is back on.
    GC_ExtendRange(generation, slot);
    if (g_GC.state == GC_STATE_MARKING) {
        if (slot < g_GCNew.newMin[generation]) g_GCNew.newMin[generation] = slot;
        if (slot > g_GCNew.newMax[generation]) g_GCNew.newMax[generation] = slot;
    }
}

// The registration when the inline one does not settle it: an
// allocation-paced step is due (the countdown has been counted down already)
// or the first slot it would try is not one the new object may take.
int32_t GC_RegisterObjectSlow(ScriptObject* obj);

// Every script object is entered in the collector's object table when it is
// made and leaves it when it is freed. GC_RegisterObject stores the slot, the
// new-object generation and the creation cycle in the object and returns the
// slot; a new object never lands inside the slot range of a cycle in progress.
// Every so many registrations it first runs an allocation-paced step of the
// cycle in progress (value/garbage_collector.h), which may trace, sweep and
// compact but never frees an object that was reachable when the marking
// ended nor one made during the cycle.
// Inline for the common case, no step due and the first slot the search
// would try free and outside the cycle's range (no slot while idle): the
// free-slot stack's top or, with the stack empty, the slot where the table's
// scan goes on (the slots a sweep frees inside a cycle's range come back
// that way while the stack fills again).
inline int32_t GC_RegisterObject(ScriptObject* obj) {
    GCObjectTable& t = GC_Table();
    if (__builtin_expect(--g_GCNew.countdown > 0, 1)) {
        const bool stacked = t.freeCount > 0;
        const int32_t slot =
            stacked ? t.freeSlots[t.freeCount - 1] : (t.lowestFree > t.scanFrom ? t.lowestFree : t.scanFrom);
        const auto span = static_cast<uint32_t>(g_GC.rangeEnd - g_GC.rangeStart);
        if (__builtin_expect(static_cast<uint32_t>(slot) < static_cast<uint32_t>(t.capacity) && !t.objects[slot] &&
                                 static_cast<uint32_t>(slot - g_GC.rangeStart) >= span,
                             1)) {
            if (stacked)
                --t.freeCount;
            else
                t.scanFrom = slot + 1;
            GC_PlaceNewObject(t, obj, slot);
            return slot;
        }
    }
    return GC_RegisterObjectSlow(obj);
}

// Releases the object's table slot (nothing when it has none) and takes it
// out of the generation object sets and the remembered list, so that nothing
// in the collector refers to it once it is freed.
void GC_UnregisterObject(ScriptObject* obj);
int32_t GC_ObjectCount();
// True while the sweep in progress is about to free the object: its cycle
// found it unreachable. Its weak references read as cleared from then on
// (WeakRef_Target) and are cleared as the sweep frees it, so that no weak
// reference hands out an object the sweep will free and the end of a marking
// does no work per weak reference.
bool GC_Condemned(const ScriptObject* obj);
ScriptObject* GC_ObjectAt(int32_t slot);  // null for a free or out-of-range slot
// Frees every registered object at once (process teardown and test teardown):
// the pending exception is dropped, any cycle in progress is dropped, the
// collector thread's batch finished, every object freed, the per-kind pools
// deleted, the generation records reset and every pointer registered with
// GC_ForgetOnFreeAll cleared.
void GC_FreeAllObjects();
// Registers a process-wide pointer to a shared object made on first use (a
// class prototype): the object it points to is a root of every collection
// while it is set, and the pointer is cleared by GC_ReleaseRoots and
// GC_FreeAllObjects so that the object is made anew afterwards.
void GC_ForgetOnFreeAll(ScriptObject** var);

// The generation given to new objects (4 while the game data loads).
int32_t GC_GetGeneration();
// The cycle counter: an object whose mark cycle equals it is marked in the
// current cycle.
uint32_t GC_CycleCounter();

// ---- marking -------------------------------------------------------------------------

// The base of ScriptObject::Mark: marks the object in the current cycle;
// false when it is left alone (already marked, or older than the generation
// being traced and not forced).
bool GC_MarkObject(ScriptObject* obj, uint32_t* bitmap, int32_t bitCount);
// Puts an object on the remembered list; objects call it from Mark for every
// object they hold.
void GC_Remember(ScriptObject* obj, bool force);
// The same, not forced, for the object a value holds: an array's collector
// object, a struct's or accessor's object; nothing for other kinds.
void GC_RememberValue(const RValue* v);
void GC_MarkValue(const RValue* v);

// ---- objects traced a piece at a time ------------------------------------------------
//
// An object holding more references than the collector traces in one go (a
// struct with many members, a long array, the object container, a
// data-structure container) is traced by
// position, a piece at a time (ScriptObject::TracePositions). A store into it
// once its tracing has begun goes through the write barrier, which remembers
// the stored object; a value moved from one position to another without the
// barrier (a shift, a sort, a rehash) could pass from the part not traced yet
// into the part traced already and be missed, so the holder announces the
// move first and the collector remembers what could pass.

// Objects whose tracing in pieces is in progress (0 almost always).
extern int32_t g_GCPieceTraces;
void GC_NoteMove(ScriptObject* holder, int64_t from, int64_t to, int64_t shift);
void GC_NoteMembersMove(ScriptObject* obj, int32_t id, bool inserting);
// The values at positions [from, to) of holder are about to move by shift
// positions each (0: to positions not known, as a sort or shuffle moves them).
inline void GC_BeforeMove(ScriptObject* holder, int64_t from, int64_t to, int64_t shift) {
    if (__builtin_expect(g_GCPieceTraces > 0, 0) && holder) GC_NoteMove(holder, from, to, shift);
}
// A plain struct's member map is about to insert or remove the id, which
// moves the entries of the id's run (or, for an insertion that grows the
// map, every entry).
inline void GC_BeforeMembersMove(ScriptObject* obj, int32_t id, bool inserting) {
    if (__builtin_expect(g_GCPieceTraces > 0, 0)) GC_NoteMembersMove(obj, id, inserting);
}

// ---- roots outside the object graph ------------------------------------------------

// A root enumerator reports what it keeps alive outside the object graph (the
// virtual machine's value stacks, execution contexts and call frames; the
// dummy instances of layers, cameras and the debugger while a room runs)
// through GC_MarkRoot and GC_MarkRootValue. Every collection step calls every
// enumerator, so what they report may change between steps.
using GCRootEnumerator = void (*)(void* user);
void GC_AddRootEnumerator(GCRootEnumerator fn, void* user);
void GC_RemoveRootEnumerator(GCRootEnumerator fn, void* user);
void GC_MarkRoot(ScriptObject* obj);
void GC_MarkRootValue(const RValue* v);

// ---- releases handed back by the collector thread --------------------------------

// Filled only by the collector thread while it frees objects; the main thread
// finishes the releases in GC_ProcessDecrefList.
struct GCDecrefList {
    RValue* cellChainHead;    // cells to return to the free cells
    RValue* cellChainTail;
    // Copies of the values whose release was deferred: the thread frees the
    // cells (a member map's block goes whole), so that freeing needs no cell.
    RValue* values;
    int32_t valueCapacity;
    int32_t valueCount;
    ArrayObject** arrays;     // arrays whose deletion was deferred
    int32_t arrayCapacity;
    int32_t arrayCount;
    int64_t cellChainCount;   // cells on the chain, added to the free-cell count when spliced
};
extern GCDecrefList g_GCDecrefList;

// Defers the release of a value: the list takes it over (the caller's cell
// no longer holds it). Where the list cannot grow (memory ran out on the
// collector thread, which hands the failure to the main thread) the value is
// never released: the game is ending.
void GCDecrefList_AddValue(GCDecrefList* list, const RValue* value);
void GCDecrefList_AddArray(GCDecrefList* list, ArrayObject* array);
// Deletes the arrays whose deletion was deferred (the collector thread's, once
// its sweep's last object is freed, or the main thread's while the thread is
// idle).
void GCDecrefList_DeleteArrays(GCDecrefList* list);
// Main thread, while the collector thread is idle: splices the per-kind
// pending pools into the pools, releases the deferred values and returns the
// chained cells to the free cells.
void GC_ProcessDecrefList();
// Main thread: once the collector thread has finished its batch, the objects
// it freed go to their pools at once (GC_ProcessDecrefList would put them
// there later), so that allocation reuses them rather than making new ones.
void GC_TakeFreedObjects();
