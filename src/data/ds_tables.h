// The ds handle tables: one table of container pointers per container kind,
// indexed by the handles that scripts hold; the lock "DsMutex" that guards
// the map and list tables; and the routines through which the rest of the
// engine makes, fills and destroys ds_maps (the asynchronous events' maps).
#pragma once

#include <cstdint>

#include "core/memory_manager.h"
#include "value/ds_map_view.h"
#include "value/rvalue.h"

class CDS_List;
class CDS_Map;
class CDS_Grid;
class CDS_Stack;
class CDS_Queue;
class CDS_Priority;

extern DsTable<CDS_List> g_DsLists;
inline DsTable<CDS_Map>& g_DsMaps = g_DsLookup.maps;
extern DsTable<CDS_Grid> g_DsGrids;
extern DsTable<CDS_Stack> g_DsStacks;
extern DsTable<CDS_Queue> g_DsQueues;
extern DsTable<CDS_Priority> g_DsPriorities;

// ---- "DsMutex" ----------------------------------------------------------------------------

// The biased lock (core/biased_mutex.h), biased towards the game thread, which
// takes it around every ds_map and ds_list call, while other threads
// (networking, HTTP callbacks, asynchronous events) take it only now and then
// to build an event's map. The game thread biases it to itself as it
// registers the ds built-ins.
using DsMutex = BiasedMutex;

inline DsMutex& g_DsMutex = g_DsLookup.lock;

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
// On: what every container holds is a root of each collection in its own
// right until the container goes (the runner's release forgets the object
// container, which keeps the containers' proxies, before its last
// collections); off: the containers' proxies are roots only through the
// object container again, as while a game runs (their walk is no work of
// the collector's frame steps).
void Ds_HoldValuesAsRoots(bool on);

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
