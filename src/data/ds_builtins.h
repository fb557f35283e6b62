// The ds built-ins: registration of all 137 in their fixed order, and what
// the family files share (handle reading, result setters).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "data/ds_tables.h"
#include "data/ds_value.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"

// Registers ds_set_precision, ds_exists and the stack, queue, list, map,
// priority and grid families, in that order.
void Ds_InitFunctions();

// Checks on: ds_grid_set and ds_grid_get test the bounds (and grid queries
// warn about mixed cells); off: the unchecked pair.
void DsGrid_SetReleaseMode(bool checks);
// Makes result the ref of a new width x height grid; a negative or too large
// size raises "ds_grid_create :: invalid ds_grid size (%d, %d)" and gives the
// ref with index -1. Gives the index.
int32_t DsGrid_Create(RValue* result, int32_t width, int32_t height);
// The motion-planning copy behind ds_grid_to_mp_grid, installed by the
// motion-planning code: (motion grid, ds grid, function value or null).
using DsGridToMpGridFn = void (*)(int32_t motionGrid, int32_t dsGrid, RValue* function);
void DsGrid_SetToMpGridHook(DsGridToMpGridFn hook);

// Map helpers for other subsystems (see ds_tables.h for the by-index ones).
int32_t DsMap_CreateEmpty();
// Build the arguments and call ds_map_add, so the handle is checked there.
void DsMap_AddRealChecked(int32_t index, const char* key, int32_t value);
void DsMap_AddStringChecked(int32_t index, const char* key, const char* text);
void DsMap_AddValueChecked(int32_t index, const char* key, const RValue* value);

// ---- shared by the family files ------------------------------------------------------------

struct DsBuiltin {
    const char* name;
    BuiltinFn function;
    int32_t argCount;  // -1: variadic
    uint32_t flags = 0;  // the record's flags (BUILTIN_LIGHT)
};

std::span<const DsBuiltin> Ds_StackBuiltins();
std::span<const DsBuiltin> Ds_QueueBuiltins();
std::span<const DsBuiltin> Ds_ListBuiltins();
std::span<const DsBuiltin> Ds_MapBuiltins();
// Names the map look-ups to the interpreter, whose forms run their common case (vm/threaded_builtin_forms.h).
void Ds_MapSetBuiltinForms();
std::span<const DsBuiltin> Ds_PriorityBuiltins();
std::span<const DsBuiltin> Ds_GridBuiltins();

// The container named by handle argument position, checked against the
// table (a wrong type, a bad index or an empty slot raise the reader's
// errors); null when an error returned. *index receives the index.
template <class T>
[[gnu::noinline]] T* Ds_ReadHandleChecked(RValue* args, int32_t position, uint32_t typeId, const DsTable<T>& table,
                                          int32_t* index) {
    int32_t i = Arg_ReadRefBounded(args, position, typeId, table.used, table.Live(), 0, 0);
    if (index) *index = i;
    return table.Get(i);
}
// The plain case first (Ds_PlainHandle, value/ds_map_view.h), any other
// handle checked the general way.
template <class T>
[[gnu::always_inline]] inline T* Ds_ReadHandle(RValue* args, int32_t position, uint32_t typeId, const DsTable<T>& table,
                                              int32_t* index = nullptr) {
    if (T* c = Ds_PlainHandle(&args[position], typeId, table, index)) return c;
    return Ds_ReadHandleChecked(args, position, typeId, table, index);
}

inline void Ds_SetReal(RValue* result, double d) { Ds_ClearSlot(result, RValue_MakeReal(d)); }
inline void Ds_SetBool(RValue* result, bool b) { Ds_ClearSlot(result, RValue_MakeBool(b)); }
inline void Ds_SetUndefined(RValue* result) { Ds_ClearSlot(result, g_undefinedRV); }
inline void Ds_SetRef(RValue* result, uint32_t typeId, int32_t index) {
    Ds_ClearSlot(result, RValue_MakeRef(typeId, index));
}
// A copy of stored (marks cut), or undefined for null.
inline void Ds_SetCopyOrUndefined(RValue* result, const RValue* stored) {
    if (stored) Ds_CopyOut(result, stored);
    else Ds_SetUndefined(result);
}
// The container's text form as a new string.
template <class T>
void Ds_SetWritten(RValue* result, const T* container) {
    MemoryStream stream;
    container->Write(&stream);
    Ds_SetTextResult(result, stream);
}
// The legacy flag of the read built-ins: a third argument above 0.
inline bool Ds_LegacyArg(int32_t argc, RValue* args) { return argc > 2 && Arg_ReadInt32(args, 2) > 0; }

// ---- the built-ins every family shares -------------------------------------------------------

// What the shared built-ins need to know of a family: its type id, its table
// and whether its built-ins hold "DsMutex" (lists and maps).
template <class T>
struct DsFamily;

template <>
struct DsFamily<CDS_Stack> {
    static constexpr uint32_t kType = REFID_DS_STACK;
    static constexpr bool kLocked = false;
    static DsTable<CDS_Stack>& Table() { return g_DsStacks; }
};
template <>
struct DsFamily<CDS_Queue> {
    static constexpr uint32_t kType = REFID_DS_QUEUE;
    static constexpr bool kLocked = false;
    static DsTable<CDS_Queue>& Table() { return g_DsQueues; }
};
template <>
struct DsFamily<CDS_List> {
    static constexpr uint32_t kType = REFID_DS_LIST;
    static constexpr bool kLocked = true;
    static DsTable<CDS_List>& Table() { return g_DsLists; }
};
template <>
struct DsFamily<CDS_Map> {
    static constexpr uint32_t kType = REFID_DS_MAP;
    static constexpr bool kLocked = true;
    static DsTable<CDS_Map>& Table() { return g_DsMaps; }
};
template <>
struct DsFamily<CDS_Priority> {
    static constexpr uint32_t kType = REFID_DS_PRIORITY;
    static constexpr bool kLocked = false;
    static DsTable<CDS_Priority>& Table() { return g_DsPriorities; }
};
template <>
struct DsFamily<CDS_Grid> {
    static constexpr uint32_t kType = REFID_DS_GRID;
    static constexpr bool kLocked = false;
    static DsTable<CDS_Grid>& Table() { return g_DsGrids; }
};

// Holds "DsMutex" for a scope when the family asks for it.
template <class T>
class DsFamilyLock {
public:
    DsFamilyLock() {
        if (DsFamily<T>::kLocked) Ds_Lock();
    }
    ~DsFamilyLock() {
        if (DsFamily<T>::kLocked) Ds_Unlock();
    }
    DsFamilyLock(const DsFamilyLock&) = delete;
    DsFamilyLock& operator=(const DsFamilyLock&) = delete;
};

template <class T>
T* Ds_ReadFamilyHandle(RValue* args, int32_t position, int32_t* index = nullptr) {
    return Ds_ReadHandle(args, position, DsFamily<T>::kType, DsFamily<T>::Table(), index);
}

template <class T>
WF_BUILTIN(F_DsCreate) {
    DsFamilyLock<T> lock;
    Ds_SetRef(result, DsFamily<T>::kType, DsFamily<T>::Table().Add(new T));
}

// Deletes the container and empties its slot; with a slot check (stack,
// queue, priority, grid) a destroyed handle raises the invalid-reference
// error, without one (list, map) it is ignored.
template <class T, bool kCheckSlot>
WF_BUILTIN(F_DsDestroy) {
    DsFamilyLock<T> lock;
    auto& table = DsFamily<T>::Table();
    int32_t index = Arg_ReadRefBounded(args, 0, DsFamily<T>::kType, table.used, kCheckSlot ? table.Live() : nullptr, 0, 0);
    T* c = table.Get(index);
    if (!c) return;
    table.slots[index] = nullptr;
    delete c;
}

template <class T>
WF_BUILTIN(F_DsClear) {
    DsFamilyLock<T> lock;
    if (T* c = Ds_ReadFamilyHandle<T>(args, 0)) c->Clear();
}

template <class T>
WF_BUILTIN(F_DsCopy) {
    DsFamilyLock<T> lock;
    T* destination = Ds_ReadFamilyHandle<T>(args, 0);
    T* source = Ds_ReadFamilyHandle<T>(args, 1);
    if (destination && source) destination->Copy(source);
}

template <class T>
WF_BUILTIN(F_DsSize) {
    DsFamilyLock<T> lock;
    if (T* c = Ds_ReadFamilyHandle<T>(args, 0)) Ds_SetReal(result, c->Size());
}

template <class T>
WF_BUILTIN(F_DsEmpty) {
    DsFamilyLock<T> lock;
    if (T* c = Ds_ReadFamilyHandle<T>(args, 0)) Ds_SetReal(result, c->Empty() ? 1.0 : 0.0);
}

template <class T>
WF_BUILTIN(F_DsWrite) {
    DsFamilyLock<T> lock;
    if (T* c = Ds_ReadFamilyHandle<T>(args, 0)) Ds_SetWritten(result, c);
}

// The four secure map built-ins (their own file).
WF_BUILTIN(F_DsMapSecureSave);
WF_BUILTIN(F_DsMapSecureLoad);
WF_BUILTIN(F_DsMapSecureLoadBuffer);
WF_BUILTIN(F_DsMapSecureSaveBuffer);
