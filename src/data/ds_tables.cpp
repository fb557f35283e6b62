/*
 * Turns the integer handles held by scripts into container pointers, and creates, fills, counts
 * and destroys containers through one table per kind. DsList_Get, DsMap_GetByIndex and the
 * routines that fill maps hold DsMutex while they touch a table, because other threads may build
 * maps; the cascade helpers take no lock themselves. When one container's destruction spreads to
 * others, a marked value is matched by slot index and identity, and the container found leaves its
 * slot before it is deleted. At game end Ds_FreeAllMaps deletes what is left and starts the tables
 * afresh.
 */
#include "data/ds_tables.h"

#include <cstdarg>
#include <memory>

#include "core/fault.h"
#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_stack_queue_priority.h"
#include "value/gc_barrier.h"
#include "value/runtime_error.h"

DsTable<CDS_List> g_DsLists;
DsTable<CDS_Grid> g_DsGrids;
DsTable<CDS_Stack> g_DsStacks;
DsTable<CDS_Queue> g_DsQueues;
DsTable<CDS_Priority> g_DsPriorities;

namespace {

void (*g_FreeAllHook)() = nullptr;

}  // namespace

// ---- tables for other subsystems ----------------------------------------------------------------

CDS_Stack** DsStack_GetTable(int32_t* used) { *used = g_DsStacks.used; return g_DsStacks.slots; }
CDS_Queue** DsQueue_GetTable(int32_t* used) { *used = g_DsQueues.used; return g_DsQueues.slots; }
CDS_Grid** DsGrid_GetTable(int32_t* used) { *used = g_DsGrids.used; return g_DsGrids.slots; }
CDS_Priority** DsPriority_GetTable(int32_t* used) { *used = g_DsPriorities.used; return g_DsPriorities.slots; }

namespace {
// Walks the slots below used, where a null slot is a free one. For slots {A, null, B, null} with
// used 4 it returns 2 and sets *lastUsed to 2 and *used to 4.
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
    // Lists and maps are counted under DsMutex, so the walk cannot meet a slot array that another
    // thread is changing under the same lock.
    DsLockGuard lock;
    return DebugCount(g_DsLists, lastUsed, used);
}
int32_t DsMap_DebugCount(int32_t* lastUsed, int32_t* used) {
    DsLockGuard lock;
    return DebugCount(g_DsMaps, lastUsed, used);
}

// ---- lists and maps by index --------------------------------------------------------------------

int32_t DsList_AllocIndex() { return g_DsLists.Alloc(); }

// The lock covers the lookup only: it is released on return, before the caller uses the pointer.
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
    // The bounds test comes before Get, so a negative or too large index gives null without an
    // error, unlike DsList_Get.
    return index >= 0 && index < g_DsMaps.capacity ? g_DsMaps.Get(index) : nullptr;
}

// A call such as (2, "id", 5.0, nullptr, "state", 0.0, "ok") stores the real 5 and the string
// "ok". Reals must be passed as doubles, since va_arg reads them as such and an int literal would
// be undefined behaviour.
int32_t DsMap_CreateWithEntries(int32_t count, ...) {
    DsLockGuard lock;
    // Held until the table holds it: an entry's block may be refused.
    auto map = std::make_unique<CDS_Map>(256);
    va_list args;
    va_start(args, count);
    try {
        for (int32_t i = 0; i < count; ++i) {
            const char* key = va_arg(args, const char*);
            double real = va_arg(args, double);
            const char* text = va_arg(args, const char*);
            map->AddStringOrReal(key, text, real);
        }
    } catch (...) {
        // va_end has to run on the error path too; the rethrow then lets unique_ptr delete the
        // half-filled map and the guard release the lock.
        va_end(args);
        throw;
    }
    va_end(args);
    const int32_t index = g_DsMaps.Add(map.get());
    // Ownership is given up only after Add has returned, so a throw from Add still deletes the
    // map.
    map.release();
    return index;
}

int32_t DsMap_AddRealByIndex(int32_t index, const char* key, double value) {
    if (!key) return 0;
    DsLockGuard lock;
    CDS_Map* map = g_DsMaps.Get(index);
    if (!map) return 0;
    map->AddStringOrReal(key, nullptr, value);
    // 1 says that the map was found, even if the key was already there; DsMap_AddReal passes on
    // the map's own result instead.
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
    // A null text would select the real, so it is replaced by an empty string to keep the entry a
    // string.
    return map ? map->AddStringOrReal(key, text ? text : "", 0.0) : 0;
}

namespace {
template <class T>
void DestroyAt(DsTable<T>& table, int32_t index) {
    // Held through the delete as well, so nested containers are destroyed under the same hold of
    // the lock.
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
    // Slots are reused, so the index alone is not enough: a mark made for identity 17 at slot 3
    // finds nothing once a container with identity 18 stands there. Identity 0 in a mark accepts
    // whatever the slot holds.
    uint32_t identity = Ds_MarkIdentity(v);
    return identity == 0 || identity == c->Identity() ? c : nullptr;
}

template <class T>
T* TakeMarked(DsTable<T>& table, const RValue* v) {
    T* c = Named(table, v);
    // Containers may hold each other in a ring; one already stamped by the running cascade is
    // being destroyed and must not be deleted a second time.
    if (!c || c->m_ClearGeneration == Ds_CascadeGeneration()) return nullptr;
    c->m_ClearGeneration = Ds_CascadeGeneration();
    table.slots[Ds_MarkedIndex(v)] = nullptr;
    return c;
}
}  // namespace

CDS_Map* Ds_MarkedMap(const RValue* v) { return v->kind & DS_MARK_MAP ? Named(g_DsMaps, v) : nullptr; }

CDS_List* Ds_MarkedList(const RValue* v) { return v->kind & DS_MARK_LIST ? Named(g_DsLists, v) : nullptr; }

void Ds_DestroyMarked(const RValue* v) {
    // The slot is already empty when the destructor runs, and deleting the null of a refused mark
    // does nothing.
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
    // Emptying the slot first keeps a cascade out of the container being deleted. Containers
    // destroyed by such a cascade have left their slots null, so the loop passes over them.
    for (int32_t i = 0; i < table.used; ++i) {
        T* c = table.slots[i];
        table.slots[i] = nullptr;
        delete c;
    }
}

// Every table starts again empty, as at start-up.
template <class T>
void Reset(DsTable<T>& table) {
    // Frees only the slot array, so the containers must have been deleted before.
    MEM_FREE(table.slots);
    table = DsTable<T>{};
}

// What the containers of a table hold, through their proxies.
template <class T>
void ReportProxies(const DsTable<T>& table) {
    for (int32_t i = 0; i < table.used; ++i)
        if (const T* c = table.slots[i]; c && c->Proxy()) GC_MarkRoot(const_cast<CDS_GCProxy*>(c->Proxy()));
}

void ReportHeldValues(void*) {
    DsLockGuard lock;
    ReportProxies(g_DsMaps);
    ReportProxies(g_DsLists);
    ReportProxies(g_DsStacks);
    ReportProxies(g_DsQueues);
    ReportProxies(g_DsGrids);
    ReportProxies(g_DsPriorities);
}
}  // namespace

void Ds_SetFreeAllHook(void (*hook)()) { g_FreeAllHook = hook; }

void Ds_HoldValuesAsRoots(bool on) {
    // Removing first keeps a repeated call with on set from registering the walk twice.
    GC_RemoveRootEnumerator(ReportHeldValues, nullptr);
    if (on) GC_AddRootEnumerator(ReportHeldValues, nullptr);
}

void Ds_FreeAllMaps() {
    // All deletions come before the first reset, because a container in a later table may cascade
    // into maps and lists and look them up in their tables. The hook runs last, with the tables
    // empty and the lock still held.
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
