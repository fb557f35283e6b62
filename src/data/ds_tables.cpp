#include "data/ds_tables.h"

#include <cstdarg>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "core/fault.h"
#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_stack_queue_priority.h"
#include "value/runtime_error.h"

DsTable<CDS_List> g_DsLists;
DsTable<CDS_Map> g_DsMaps;
DsTable<CDS_Grid> g_DsGrids;
DsTable<CDS_Stack> g_DsStacks;
DsTable<CDS_Queue> g_DsQueues;
DsTable<CDS_Priority> g_DsPriorities;

// ---- "DsMutex" ----------------------------------------------------------------------------------

constinit DsMutex g_DsMutex;

namespace {

void (*g_FreeAllHook)() = nullptr;

// Makes every running thread of the process pass a full memory barrier:
// when it returns, each has either published all it stored before or will
// see all this thread stored before.
bool ProcessBarrier() {
    return syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

bool RegisterProcessBarrier() {
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 && ProcessBarrier();
}

}  // namespace

// The other threads take the classic three-state futex lock among
// themselves (whoever has to wait marks it as waited on, so that the holder
// wakes one sleeper when it gives it back), then wait for the biased thread
// to be outside.
void DsMutex::LockShared() {
    const void* me = ThreadToken();
    // Only this thread ever stores its own token, so seeing it means this
    // thread holds the lock.
    if (m_owner.load(std::memory_order_relaxed) == me) {
        ++m_depth;
        return;
    }
    AnnotateLock(true);
    uint32_t seen = kFree;
    if (!m_state.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
        if (seen != kWaited) seen = m_state.exchange(kWaited, std::memory_order_acquire);
        while (seen != kFree) {
            m_state.wait(kWaited, std::memory_order_relaxed);
            seen = m_state.exchange(kWaited, std::memory_order_acquire);
        }
    }
    if (m_biased) {
        // The mark and the looks below are sequentially consistent, so the
        // mark is ordered before them; after the barrier the biased thread's
        // mark, if it made one, is visible from here on, or it will see this
        // thread's.
        m_othersWant.store(1, std::memory_order_seq_cst);
        if (!ProcessBarrier()) WF_FATAL("\"DsMutex\": the process barrier failed");
    } else {
        m_othersWant.store(1, std::memory_order_relaxed);
    }
    for (uint32_t inside; (inside = m_biasedInside.load(std::memory_order_seq_cst)) != 0;)
        m_biasedInside.wait(inside, std::memory_order_relaxed);
    AnnotateLock(false);
    m_owner.store(me, std::memory_order_relaxed);
    m_depth = 1;
}

void DsMutex::UnlockShared() {
    if (--m_depth) return;
    m_owner.store(nullptr, std::memory_order_relaxed);
    AnnotateUnlock(true);
    m_othersWant.store(0, std::memory_order_release);
    if (m_biased) m_othersWant.notify_all();  // the biased thread may be stepping back
    if (m_state.exchange(kFree, std::memory_order_release) == kWaited) m_state.notify_one();
    AnnotateUnlock(false);
}

// The biased thread found another thread wanting the lock: it takes its
// mark back, waits until no other thread wants the lock, and tries again.
void DsMutex::StepBack() {
    for (;;) {
        m_biasedInside.store(0, std::memory_order_release);
        m_biasedInside.notify_all();
        for (uint32_t want; (want = m_othersWant.load(std::memory_order_acquire)) != 0;)
            m_othersWant.wait(want, std::memory_order_relaxed);
        m_biasedInside.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (!m_othersWant.load(std::memory_order_acquire)) return;
    }
}

void DsMutex::WakeWaitingForBiased() { m_biasedInside.notify_all(); }

void DsMutex::BiasToThisThread() {
    if (BiasedFor() || m_owner.load(std::memory_order_relaxed) == ThreadToken()) return;
    // Taken the other threads' way, so that no thread is inside while the
    // bias comes in and every later taker of that way sees it.
    LockShared();
    bool mine = !m_biased && RegisterProcessBarrier();
    if (mine) m_biased = true;
    UnlockShared();
    if (mine) BiasedFor() = this;
}

#if defined(__SANITIZE_THREAD__)
// The checker keeps one clock per address for a lock and for an atomic
// alike, and an atomic's release store replaces that clock: the lock is
// named by a byte of its own that nothing reads or writes (at the first
// field, the biased count, the biased thread's giving way wiped out what
// the last holder had released).
void DsMutex::AnnotateLock(bool before) {
    if (before) __tsan_mutex_pre_lock(&m_checkerName, 0);
    else __tsan_mutex_post_lock(&m_checkerName, 0, 0);
}
void DsMutex::AnnotateUnlock(bool before) {
    if (before) __tsan_mutex_pre_unlock(&m_checkerName, 0);
    else __tsan_mutex_post_unlock(&m_checkerName, 0);
}
#endif

// ---- tables for other subsystems ----------------------------------------------------------------

CDS_Stack** DsStack_GetTable(int32_t* used) { *used = g_DsStacks.used; return g_DsStacks.slots; }
CDS_Queue** DsQueue_GetTable(int32_t* used) { *used = g_DsQueues.used; return g_DsQueues.slots; }
CDS_Grid** DsGrid_GetTable(int32_t* used) { *used = g_DsGrids.used; return g_DsGrids.slots; }
CDS_Priority** DsPriority_GetTable(int32_t* used) { *used = g_DsPriorities.used; return g_DsPriorities.slots; }

namespace {
template <class T>
int32_t DebugCount(const DsTable<T>& table, int32_t* lastUsed, int32_t* used) {
    int32_t live = 0;
    *lastUsed = -1;
    for (int32_t i = 0; i < table.used; ++i)
        if (table.slots[i]) {
            ++live;
            *lastUsed = i;
        }
    *used = table.used;
    return live;
}
}  // namespace

int32_t DsStack_DebugCount(int32_t* lastUsed, int32_t* used) { return DebugCount(g_DsStacks, lastUsed, used); }
int32_t DsQueue_DebugCount(int32_t* lastUsed, int32_t* used) { return DebugCount(g_DsQueues, lastUsed, used); }
int32_t DsPriority_DebugCount(int32_t* lastUsed, int32_t* used) { return DebugCount(g_DsPriorities, lastUsed, used); }
int32_t DsGrid_DebugCount(int32_t* lastUsed, int32_t* used) { return DebugCount(g_DsGrids, lastUsed, used); }
int32_t DsList_DebugCount(int32_t* lastUsed, int32_t* used) {
    DsLockGuard lock;
    return DebugCount(g_DsLists, lastUsed, used);
}
int32_t DsMap_DebugCount(int32_t* lastUsed, int32_t* used) {
    DsLockGuard lock;
    return DebugCount(g_DsMaps, lastUsed, used);
}

// ---- lists and maps by index --------------------------------------------------------------------

int32_t DsList_AllocIndex() { return g_DsLists.Alloc(); }

CDS_List* DsList_Get(int32_t index) {
    DsLockGuard lock;
    CDS_List* list = g_DsLists.Get(index);
    if (!list) VM_Error("Data structure with index does not exist.");
    return list;
}

int32_t DsMap_AllocIndex() {
    DsLockGuard lock;
    return g_DsMaps.Alloc();
}

CDS_Map* DsMap_GetByIndex(int32_t index) {
    DsLockGuard lock;
    return index >= 0 && index < g_DsMaps.capacity ? g_DsMaps.Get(index) : nullptr;
}

int32_t DsMap_CreateWithEntries(int32_t count, ...) {
    DsLockGuard lock;
    auto* map = new CDS_Map(256);
    va_list args;
    va_start(args, count);
    for (int32_t i = 0; i < count; ++i) {
        const char* key = va_arg(args, const char*);
        double real = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        map->AddStringOrReal(key, text, real);
    }
    va_end(args);
    return g_DsMaps.Add(map);
}

int32_t DsMap_AddRealByIndex(int32_t index, const char* key, double value) {
    if (!key) return 0;
    DsLockGuard lock;
    CDS_Map* map = g_DsMaps.Get(index);
    if (!map) return 0;
    map->AddStringOrReal(key, nullptr, value);
    return 1;
}

int32_t DsMap_AddReal(int32_t index, const char* key, double value) {
    DsLockGuard lock;
    CDS_Map* map = g_DsMaps.Get(index);
    return map ? map->AddStringOrReal(key, nullptr, value) : 0;
}

int32_t DsMap_AddString(int32_t index, const char* key, const char* text) {
    DsLockGuard lock;
    CDS_Map* map = g_DsMaps.Get(index);
    return map ? map->AddStringOrReal(key, text ? text : "", 0.0) : 0;
}

namespace {
template <class T>
void DestroyAt(DsTable<T>& table, int32_t index) {
    DsLockGuard lock;
    T* c = table.Get(index);
    if (!c) return;
    delete c;
    table.slots[index] = nullptr;
}
}  // namespace

void DsMap_DestroyByIndex(int32_t index) { DestroyAt(g_DsMaps, index); }

void DsList_DestroyByIndex(int32_t index) { DestroyAt(g_DsLists, index); }

// ---- cascading destruction ------------------------------------------------------------------------

namespace {
// The container of a table that a marked value names, when it is the one the
// mark was made for and the running cascade has not reached it yet; its slot
// is emptied and it is marked with the cascade's generation.
template <class T>
T* Named(const DsTable<T>& table, const RValue* v) {
    T* c = table.Get(Ds_MarkedIndex(v));
    if (!c) return nullptr;
    uint32_t identity = Ds_MarkIdentity(v);
    return identity == 0 || identity == c->Identity() ? c : nullptr;
}

template <class T>
T* TakeMarked(DsTable<T>& table, const RValue* v) {
    T* c = Named(table, v);
    if (!c || c->m_ClearGeneration == Ds_CascadeGeneration()) return nullptr;
    c->m_ClearGeneration = Ds_CascadeGeneration();
    table.slots[Ds_MarkedIndex(v)] = nullptr;
    return c;
}
}  // namespace

CDS_Map* Ds_MarkedMap(const RValue* v) { return v->kind & DS_MARK_MAP ? Named(g_DsMaps, v) : nullptr; }

CDS_List* Ds_MarkedList(const RValue* v) { return v->kind & DS_MARK_LIST ? Named(g_DsLists, v) : nullptr; }

void Ds_DestroyMarked(const RValue* v) {
    if (v->kind & DS_MARK_MAP) delete TakeMarked(g_DsMaps, v);
    if (v->kind & DS_MARK_LIST) delete TakeMarked(g_DsLists, v);
}

uint32_t Ds_IdentityAt(uint32_t mark, int32_t index) {
    if (mark == DS_MARK_MAP) {
        CDS_Map* m = g_DsMaps.Get(index);
        return m ? m->Identity() : DS_IDENTITY_NONE;
    }
    CDS_List* l = g_DsLists.Get(index);
    return l ? l->Identity() : DS_IDENTITY_NONE;
}

// ---- game end -------------------------------------------------------------------------------------

namespace {
template <class T>
void DeleteAll(DsTable<T>& table) {
    for (int32_t i = 0; i < table.used; ++i) {
        T* c = table.slots[i];
        table.slots[i] = nullptr;
        delete c;
    }
}

// Every table starts again empty, as at start-up.
template <class T>
void Reset(DsTable<T>& table) {
    MEM_FREE(table.slots);
    table = DsTable<T>{};
}
}  // namespace

void Ds_SetFreeAllHook(void (*hook)()) { g_FreeAllHook = hook; }

void Ds_FreeAllMaps() {
    DsLockGuard lock;
    DeleteAll(g_DsMaps);
    DeleteAll(g_DsLists);
    DeleteAll(g_DsStacks);
    DeleteAll(g_DsQueues);
    DeleteAll(g_DsGrids);
    DeleteAll(g_DsPriorities);
    Reset(g_DsMaps);
    Reset(g_DsLists);
    Reset(g_DsStacks);
    Reset(g_DsQueues);
    Reset(g_DsGrids);
    Reset(g_DsPriorities);
    if (g_FreeAllHook) g_FreeAllHook();
}
