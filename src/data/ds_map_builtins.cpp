// The ds_map built-ins and the map helpers that other subsystems build their
// event maps with. Every map built-in but the four secure ones holds "DsMutex".
#include <cstring>

#include "data/ds_builtins.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "value/array_values.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "vm/threaded_builtin_forms.h"

namespace {

// Inline in each map built-in: the handle a script normally holds costs a
// few compares.
[[gnu::always_inline]] inline CDS_Map* MapArg(RValue* args, int32_t* index = nullptr) {
    return Ds_ReadHandle(args, 0, REFID_DS_MAP, g_DsMaps, index);
}

WF_BUILTIN(F_DsMapCreate) {
    auto* map = argc > 0 ? new CDS_Map(Arg_ReadInt32(args, 0)) : new CDS_Map();
    DsLockGuard lock;
    int32_t index = DsMap_AllocIndex();
    g_DsMaps.slots[index] = map;
    Ds_SetRef(result, REFID_DS_MAP, index);
}

WF_BUILTIN(F_DsMapAdd) {
    DsLockGuard lock;
    Ds_SetReal(result, 0);
    CDS_Map* map = MapArg(args);
    if (map && map->Add(&args[1], &args[2])) Ds_SetReal(result, 1);
}

// A number stored over a number key's number found at once is stored in
// place; anything else (a new key too) goes Set's way.
WF_BUILTIN(F_DsMapSet) {
    DsLockGuard lock;
    CDS_Map* map = MapArg(args);
    if (map && !map->SetNumber(&args[1], &args[2])) map->Set(&args[1], &args[2], nullptr);
}

WF_BUILTIN(F_DsMapSetPre) {
    DsLockGuard lock;
    CDS_Map* map = MapArg(args);
    if (!map) return;
    Ds_CopyOut(result, &args[2]);
    map->Set(&args[1], &args[2], nullptr);
}

WF_BUILTIN(F_DsMapSetPost) {
    DsLockGuard lock;
    if (CDS_Map* map = MapArg(args)) map->Set(&args[1], &args[2], result);
}

// Argument 2 as a nested-container value: its kind word keeps its low 28
// bits and gets the mark, and it remembers which container it names.
RValue Nested(const RValue* handle, uint32_t mark, int32_t index) {
    RValue v = *handle;
    v.kind &= 0x0FFFFFFFu;
    Ds_SetMark(&v, mark, Ds_IdentityAt(mark, index));
    return v;
}

template <class T, uint32_t kMark>
WF_BUILTIN(F_DsMapAddNested) {
    DsLockGuard lock;
    Ds_SetReal(result, 0);
    CDS_Map* map = MapArg(args);
    if (!map) return;
    int32_t index;
    if (!Ds_ReadFamilyHandle<T>(args, 2, &index)) return;
    RValue nested = Nested(&args[2], kMark, index);
    if (map->Add(&args[1], &nested)) Ds_SetReal(result, 1);
}

WF_BUILTIN(F_DsMapReplace) {
    DsLockGuard lock;
    if (CDS_Map* map = MapArg(args)) Ds_SetReal(result, map->Replace(&args[1], &args[2]));
}

WF_BUILTIN(F_DsMapReplaceList) {
    DsLockGuard lock;
    CDS_Map* map = MapArg(args);
    if (!map) return;
    int32_t index = Arg_ReadInt32(args, 2);
    if (!g_DsLists.Get(index)) {
        VM_Error("Invalid list index for value");
        return;
    }
    RValue nested = Nested(&args[2], DS_MARK_LIST, index);
    Ds_SetReal(result, map->Replace(&args[1], &nested));
}

WF_BUILTIN(F_DsMapReplaceMap) {
    DsLockGuard lock;
    int32_t own;
    CDS_Map* map = MapArg(args, &own);
    if (!map) return;
    int32_t index = Arg_ReadInt32(args, 2);
    if (index == own) {
        VM_Error("Unable to use same map for replace");
        return;
    }
    if (!g_DsMaps.Get(index)) {
        VM_Error("Invalid map index for value");
        return;
    }
    RValue nested = Nested(&args[2], DS_MARK_MAP, index);
    Ds_SetReal(result, map->Replace(&args[1], &nested));
}

WF_BUILTIN(F_DsMapDelete) {
    DsLockGuard lock;
    if (CDS_Map* map = MapArg(args)) map->Delete(&args[1]);
}

WF_BUILTIN(F_DsMapExists) {
    DsLockGuard lock;
    if (CDS_Map* map = MapArg(args)) Ds_SetReal(result, map->Exists(&args[1]) ? 1 : 0);
}

// Keys (or values) appended to the array given as argument 1, or to a new
// array made for the first of them.
template <bool kKeys>
WF_BUILTIN(F_DsMapToArray) {
    DsLockGuard lock;
    Ds_SetUndefined(result);
    if (argc > 1 && RValue_Kind(&args[1]) != RVK_ARRAY) {
        VM_Error("expected array got %s\n", RValue_KindName(&args[1]));
        return;
    }
    CDS_Map* map = MapArg(args);
    if (!map) return;
    if (argc > 1) Ds_CopyOut(result, &args[1]);
    map->ForEach([result](DsMapEntry* e) {
        if (RValue_Kind(result) != RVK_ARRAY) {
            result->array = Array_Create();
            result->flags = 0;
            result->kind = RVK_ARRAY;
        }
        RValue item = kKeys ? e->key : e->value;
        Ds_StripMarks(&item);
        RValue_ArrayPush(result, &item);
    });
}

[[gnu::noinline]] void FindValue(RValue* result, RValue* args) {
    DsLockGuard lock;
    CDS_Map* map = MapArg(args);
    if (!map) return;
    DsMapEntry* e = map->Find(&args[1]);
    // A number stored without marks (its whole kind word is the number's)
    // copied over a result that releases nothing: what the copy-out does.
    // The call instruction's result is plain undefined, seen by one compare.
    if (e && e->value.kind == RVK_NUMBER && (result->kind == RVK_UNDEFINED || Ds_BitCopyKind(result))) {
        *result = e->value;
        return;
    }
    Ds_SetCopyOrUndefined(result, e ? &e->value : nullptr);
}

// After the common case missed: the lock given back, the general way.
[[gnu::noinline]] void FindValueAfterMiss(RValue* result, RValue* args) {
    g_DsMutex.UnlockBiased();
    FindValue(result, args);
}
[[gnu::noinline, gnu::cold]] void FindValueGivingWay(RValue* result, RValue* args) {
    g_DsMutex.GiveWay();
    FindValue(result, args);
}

// The common case on the game thread first, with no call on its way (each
// other way is a tail call): the lock uncontended, a plain handle, a
// number key found at once, a number stored without marks
// (DsMap_PlainFoundNumber) and the call's plain undefined result. Anything
// else (also a key not found at once) is looked up again the general way,
// once the lock is given back.
WF_BUILTIN(F_DsMapFindValue) {
    const DsMutex::Entry entry = g_DsMutex.TryLockBiased();
    if (entry != DsMutex::kEntered)
        return entry == DsMutex::kNotBiased ? FindValue(result, args) : FindValueGivingWay(result, args);
    const RValue* found = DsMap_PlainFoundNumber(args);
    if (!found || result->kind != RVK_UNDEFINED) return FindValueAfterMiss(result, args);
    *result = *found;
    g_DsMutex.UnlockBiased();
}

template <uint32_t kMark>
WF_BUILTIN(F_DsMapIsMarked) {
    DsLockGuard lock;
    CDS_Map* map = MapArg(args);
    if (!map) return;
    DsMapEntry* e = map->Find(&args[1]);
    if (e) Ds_SetBool(result, (e->value.kind & kMark) != 0);
    else Ds_SetUndefined(result);
}

void SetKeyOrUndefined(RValue* result, const DsMapEntry* e) { Ds_SetCopyOrUndefined(result, e ? &e->key : nullptr); }

WF_BUILTIN(F_DsMapFindPrevious) {
    DsLockGuard lock;
    if (CDS_Map* map = MapArg(args)) SetKeyOrUndefined(result, map->FindPrevious(&args[1]));
}

WF_BUILTIN(F_DsMapFindNext) {
    DsLockGuard lock;
    if (CDS_Map* map = MapArg(args)) SetKeyOrUndefined(result, map->FindNext(&args[1]));
}

WF_BUILTIN(F_DsMapFindFirst) {
    DsLockGuard lock;
    if (CDS_Map* map = MapArg(args)) SetKeyOrUndefined(result, map->FindFirst());
}

WF_BUILTIN(F_DsMapFindLast) {
    DsLockGuard lock;
    if (CDS_Map* map = MapArg(args)) SetKeyOrUndefined(result, map->FindLast());
}

WF_BUILTIN(F_DsMapRead) {
    DsLockGuard lock;
    CDS_Map* map = MapArg(args);
    if (!map) return;
    const char* text = Arg_ReadString(args, 1);
    if (argc > 2) Arg_ReadInt32(args, 2);  // read, and of no effect
    map->Read(text);
}

// BUILTIN_LIGHT: look-ups that make nothing and run no script code; the call
// instruction runs them without a holder context of their own.
// BUILTIN_LIGHT_PLAIN: stores that are light when the key and value hold no
// reference (a struct value would make the map's collector proxy).
const DsBuiltin kMap[] = {
    {"ds_map_create", F_DsMapCreate, 0},
    {"ds_map_destroy", F_DsDestroy<CDS_Map, false>, 1},
    {"ds_map_clear", F_DsClear<CDS_Map>, 1},
    {"ds_map_copy", F_DsCopy<CDS_Map>, 2},
    {"ds_map_size", F_DsSize<CDS_Map>, 1, BUILTIN_LIGHT},
    {"ds_map_empty", F_DsEmpty<CDS_Map>, 1},
    {"ds_map_add", F_DsMapAdd, 3, BUILTIN_LIGHT_PLAIN},
    {"ds_map_set", F_DsMapSet, 3, BUILTIN_LIGHT_PLAIN},
    {"ds_map_set_pre", F_DsMapSetPre, 3},
    {"ds_map_set_post", F_DsMapSetPost, 3},
    {"ds_map_add_list", F_DsMapAddNested<CDS_List, DS_MARK_LIST>, 3},
    {"ds_map_add_map", F_DsMapAddNested<CDS_Map, DS_MARK_MAP>, 3},
    {"ds_map_replace", F_DsMapReplace, 3, BUILTIN_LIGHT_PLAIN},
    {"ds_map_replace_list", F_DsMapReplaceList, 3},
    {"ds_map_replace_map", F_DsMapReplaceMap, 3},
    {"ds_map_delete", F_DsMapDelete, 2},
    {"ds_map_exists", F_DsMapExists, 2, BUILTIN_LIGHT},
    {"ds_map_keys_to_array", F_DsMapToArray<true>, -1},
    {"ds_map_values_to_array", F_DsMapToArray<false>, -1},
    {"ds_map_find_value", F_DsMapFindValue, 2, BUILTIN_LIGHT},
    {"ds_map_is_map", F_DsMapIsMarked<DS_MARK_MAP>, 2, BUILTIN_LIGHT},
    {"ds_map_is_list", F_DsMapIsMarked<DS_MARK_LIST>, 2, BUILTIN_LIGHT},
    {"ds_map_find_previous", F_DsMapFindPrevious, 2},
    {"ds_map_find_next", F_DsMapFindNext, 2},
    {"ds_map_find_first", F_DsMapFindFirst, 1},
    {"ds_map_find_last", F_DsMapFindLast, 1},
    {"ds_map_write", F_DsWrite<CDS_Map>, 1},
    {"ds_map_read", F_DsMapRead, 2},
    {"ds_map_secure_save", F_DsMapSecureSave, 2},
    {"ds_map_secure_load", F_DsMapSecureLoad, 1},
    {"ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1},
    {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2},
};

// Calls ds_map_add with the map index as a real, the key as a string and the
// value (the key string is released also when the add raises).
void AddChecked(int32_t index, const char* key, const RValue* value) {
    struct Args {
        RValue v[3];
        RValue result = g_undefinedRV;
        ~Args() {
            RValue_Free(&v[1]);
            RValue_Free(&result);
        }
    } call;
    call.v[0] = RValue_MakeReal(index);
    call.v[1].flags = 0;
    RValue_CreateString(&call.v[1], key);
    call.v[2] = *value;
    F_DsMapAdd(&call.result, nullptr, nullptr, 3, call.v);
}

}  // namespace

std::span<const DsBuiltin> Ds_MapBuiltins() { return kMap; }

void Ds_MapSetBuiltinForms() {
    VM_SetBuiltinForm(VM_FORM_DS_MAP_FIND_VALUE, F_DsMapFindValue);
    VM_SetBuiltinForm(VM_FORM_DS_MAP_EXISTS, F_DsMapExists);
}

int32_t DsMap_CreateEmpty() {
    RValue result = g_undefinedRV;
    F_DsMapCreate(&result, nullptr, nullptr, 0, nullptr);
    return Ref_PayloadIndex(result.i64);
}

void DsMap_AddRealChecked(int32_t index, const char* key, int32_t value) {
    RValue v = RValue_MakeReal(value);
    AddChecked(index, key, &v);
}

void DsMap_AddStringChecked(int32_t index, const char* key, const char* text) {
    RValue v;
    v.flags = 0;
    RValue_CreateString(&v, text);
    AddChecked(index, key, &v);
    RValue_Free(&v);
}

void DsMap_AddValueChecked(int32_t index, const char* key, const RValue* value) { AddChecked(index, key, value); }
