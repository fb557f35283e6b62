// The ds handle tables: one table of container pointers per container kind,
// indexed by the handles that scripts hold; the lock "DsMutex" that guards
// the map and list tables; and the routines through which the rest of the
// engine makes, fills and destroys ds_maps (the asynchronous events' maps).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/memory_manager.h"
#include "value/rvalue.h"

class CDS_List;
class CDS_Map;
class CDS_Grid;
class CDS_Stack;
class CDS_Queue;
class CDS_Priority;

// Slots handed out so far (used) and room (capacity); a free slot is null.
// A new slot is the lowest free one below used, else the next one, the array
// growing by 16 zero-filled slots when used reaches capacity.
template <class T>
struct DsTable {
    T** slots = nullptr;
    int32_t used = 0;
    int32_t capacity = 0;

    int32_t Alloc() {
        for (int32_t i = 0; i < used; ++i)
            if (!slots[i]) return i;
        if (used >= capacity) {
            int32_t grown = used + 16;
            slots = static_cast<T**>(MEM_REALLOC(slots, sizeof(T*) * static_cast<uint64_t>(grown)));
            for (int32_t i = capacity; i < grown; ++i) slots[i] = nullptr;
            capacity = grown;
        }
        return used++;
    }
    // The container at index, or null (free slot, or outside the used slots).
    T* Get(int32_t index) const {
        // A negative index is above every count as unsigned.
        const auto at = static_cast<uint32_t>(index);
        return at < static_cast<uint32_t>(used) ? slots[at] : nullptr;
    }
    // Takes a slot and stores c in it; gives the index.
    int32_t Add(T* c) {
        int32_t index = Alloc();
        slots[index] = c;
        return index;
    }
    void* const* Live() const { return reinterpret_cast<void* const*>(slots); }
};

extern DsTable<CDS_List> g_DsLists;
extern DsTable<CDS_Map> g_DsMaps;
extern DsTable<CDS_Grid> g_DsGrids;
extern DsTable<CDS_Stack> g_DsStacks;
extern DsTable<CDS_Queue> g_DsQueues;
extern DsTable<CDS_Priority> g_DsPriorities;

// ---- "DsMutex" ----------------------------------------------------------------------------

// Recursive, and biased towards one thread: the game thread, which takes it
// around every ds_map and ds_list call, while other threads (networking, HTTP
// callbacks, asynchronous events) take it only now and then to build an
// event's map.
//
// The biased thread takes and gives back the lock with plain stores and loads,
// no atomic read-modify-write and no fence: it counts itself one deeper inside,
// then looks whether another thread wants the lock. Another thread first queues on a
// futex lock among the other threads, marks that it wants the lock, and then
// makes every thread of the process pass a full memory barrier (membarrier)
// before it looks whether the biased thread is inside. So of two threads that
// both mark and look, at least one sees the other's mark: the biased thread
// then steps back until the other has given the lock back, the other sleeps
// until the biased thread leaves. Without membarrier no thread is biased and
// every thread takes the futex lock.
//
// Constant-initialised and never destroyed, so it is usable from any static
// initialiser or destructor.
class DsMutex {
public:
    constexpr DsMutex() = default;
    DsMutex(const DsMutex&) = delete;
    DsMutex& operator=(const DsMutex&) = delete;

    void Lock() {
        if (!BiasedHere()) return LockShared();
        // Only this thread writes its count, so a plain read of it is exact.
        const uint32_t depth = m_biasedInside.load(std::memory_order_relaxed);
        if (kAnnotated && depth == 0) AnnotateLock(true);
        m_biasedInside.store(depth + 1, std::memory_order_relaxed);
        // The look must not move above the mark; the other side's membarrier
        // orders the two for the processor. A thread that wants the lock while
        // this one already holds it waits for the count to reach 0.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(m_othersWant.load(std::memory_order_acquire) != 0, 0) && depth == 0) StepBack();
        if (kAnnotated && depth == 0) AnnotateLock(false);
    }
    void Unlock() {
        if (!BiasedHere()) return UnlockShared();
        UnlockBiased();
    }

    // The biased thread's way in when it need not wait, with no call on it:
    // kEntered when the calling thread is the biased one and now holds the
    // lock (it gives it back with UnlockBiased); kNotBiased, holding
    // nothing, on any other thread; kGiveWay when another thread wants the
    // lock: the caller takes its mark back with GiveWay before it takes
    // Lock's way. Lets a caller keep its common path free of calls.
    enum Entry { kNotBiased, kEntered, kGiveWay };
    Entry TryLockBiased() {
        if (!BiasedHere()) return kNotBiased;
        const uint32_t depth = m_biasedInside.load(std::memory_order_relaxed);
        m_biasedInside.store(depth + 1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(m_othersWant.load(std::memory_order_acquire) != 0, 0) && depth == 0) return kGiveWay;
        if (kAnnotated && depth == 0) {
            AnnotateLock(true);
            AnnotateLock(false);
        }
        return kEntered;
    }
    // After kGiveWay: the mark taken back as Unlock takes it (a thread that
    // saw it is woken); the lock is not held.
    [[gnu::cold]] void GiveWay() { Leave<false>(0); }
    // Unlock on the biased thread (after Lock, or TryLockBiased's kEntered).
    void UnlockBiased() { Leave<true>(m_biasedInside.load(std::memory_order_relaxed) - 1); }

    // Makes the calling thread the biased one, when no thread is yet and the
    // system has the process-wide barrier. Called by the game thread as it
    // registers the ds built-ins; a thread that holds the lock is left as it is.
    void BiasToThisThread();
    // Whether the calling thread is the biased one.
    bool BiasedHere() const { return BiasedFor() == this; }

private:
    static constexpr uint32_t kFree = 0, kHeld = 1, kWaited = 2;  // kWaited: held, a thread may sleep on it
#if defined(__SANITIZE_THREAD__)
    static constexpr bool kAnnotated = true;
#else
    static constexpr bool kAnnotated = false;
#endif

    // The mutex the calling thread is biased for (one at most).
    static const DsMutex*& BiasedFor() {
        static thread_local const DsMutex* mutex = nullptr;
        return mutex;
    }
    static const void* ThreadToken() {
        static thread_local char token;
        return &token;
    }
    void LockShared();
    void UnlockShared();
    // The biased thread's count set back to depth (one less than it is).
    template <bool kAnnotate>
    void Leave(uint32_t depth) {
        if (kAnnotated && kAnnotate && depth == 0) AnnotateUnlock(true);
        m_biasedInside.store(depth, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(m_othersWant.load(std::memory_order_relaxed) != 0, 0) && depth == 0)
            WakeWaitingForBiased();
        if (kAnnotated && kAnnotate && depth == 0) AnnotateUnlock(false);
    }
    void StepBack();
    void WakeWaitingForBiased();
    // Tells the thread checker that this is a lock (it cannot see through the
    // atomics to lock order); nothing in other builds.
    void AnnotateLock(bool before);
    void AnnotateUnlock(bool before);

    // The biased thread's side: how deep it is inside (0: outside); only the
    // biased thread writes it.
    std::atomic<uint32_t> m_biasedInside{0};
    // The other threads' side: the futex lock they queue on, whether the one
    // holding it wants or holds the lock, its token and depth.
    std::atomic<uint32_t> m_state{kFree};
    std::atomic<uint32_t> m_othersWant{0};
    std::atomic<const void*> m_owner{nullptr};
    uint32_t m_depth = 0;  // read and written by the holder only
    bool m_biased = false;  // a thread is biased; written and read under m_state
    char m_checkerName = 0;  // the address the thread checker knows the lock by; never read or written
};

#if !defined(__SANITIZE_THREAD__)
inline void DsMutex::AnnotateLock(bool) {}
inline void DsMutex::AnnotateUnlock(bool) {}
#endif

extern DsMutex g_DsMutex;

inline void Ds_Lock() { g_DsMutex.Lock(); }
inline void Ds_Unlock() { g_DsMutex.Unlock(); }
// Holds "DsMutex" for a scope (also when an error is thrown through it).
class DsLockGuard {
public:
    DsLockGuard() { Ds_Lock(); }
    ~DsLockGuard() { Ds_Unlock(); }
    DsLockGuard(const DsLockGuard&) = delete;
    DsLockGuard& operator=(const DsLockGuard&) = delete;
};

// ---- tables for other subsystems ------------------------------------------------------------

CDS_Stack** DsStack_GetTable(int32_t* used);
CDS_Queue** DsQueue_GetTable(int32_t* used);
CDS_Grid** DsGrid_GetTable(int32_t* used);
CDS_Priority** DsPriority_GetTable(int32_t* used);

// Live containers of a kind; *lastUsed is the highest live index, -1 when none.
int32_t DsStack_DebugCount(int32_t* lastUsed, int32_t* used);
int32_t DsQueue_DebugCount(int32_t* lastUsed, int32_t* used);
int32_t DsList_DebugCount(int32_t* lastUsed, int32_t* used);
int32_t DsMap_DebugCount(int32_t* lastUsed, int32_t* used);
int32_t DsPriority_DebugCount(int32_t* lastUsed, int32_t* used);
int32_t DsGrid_DebugCount(int32_t* lastUsed, int32_t* used);

// A free list slot (the caller holds "DsMutex" and stores a new list in it).
int32_t DsList_AllocIndex();
// The list at an index; for a bad index raises "Data structure with index
// does not exist." and gives null.
CDS_List* DsList_Get(int32_t index);

// Under "DsMutex", a free ds_map slot; the caller stores a new map in it.
int32_t DsMap_AllocIndex();
// The map at an index, or null; the slot is read under "DsMutex".
CDS_Map* DsMap_GetByIndex(int32_t index);
// A new map of 256 buckets holding count entries given as triples (key
// text, real, string text or null): the string when it is given, else the
// real; a repeated key keeps its first value. Gives the map's index. Any thread.
int32_t DsMap_CreateWithEntries(int32_t count, ...);
// Adds key -> real when the key is absent; 0 for a null key or a map that
// does not exist, else 1. Any thread.
int32_t DsMap_AddRealByIndex(int32_t index, const char* key, double value);
// Adds key -> value when the key is absent (the index is not checked beyond
// naming a live map); CDS_Map::Add's result. Any thread.
int32_t DsMap_AddReal(int32_t index, const char* key, double value);
int32_t DsMap_AddString(int32_t index, const char* key, const char* text);
// Destroys the map at index (with its nested containers) when there is one.
void DsMap_DestroyByIndex(int32_t index);
// Destroys the list at index (with its nested containers) when there is one.
void DsList_DestroyByIndex(int32_t index);

// Destroys every container of every table and empties the tables (runner
// teardown); async_load goes back to -1 through the hook below.
void Ds_FreeAllMaps();
// Called by Ds_FreeAllMaps so that the owner of async_load can reset it.
void Ds_SetFreeAllHook(void (*hook)());

// ---- cascading destruction ---------------------------------------------------------------------

// The container a marked value names, when it is still the one the mark was
// made for; null otherwise (or when the value carries no such mark).
CDS_Map* Ds_MarkedMap(const RValue* v);
CDS_List* Ds_MarkedList(const RValue* v);
// Destroys the container a marked value names, when it is still the one the
// mark was made for and the running cascade has not reached it yet.
void Ds_DestroyMarked(const RValue* v);
// The identity of the container a mark for (mark, index) would name now, or
// DS_IDENTITY_NONE when nothing stands there.
uint32_t Ds_IdentityAt(uint32_t mark, int32_t index);

// The largest size a script may ask a container for (list positions, grid
// cells, map buckets): sizes beyond it are refused with an error.
constexpr int64_t DS_MAX_ELEMENTS = int64_t{1} << 24;
