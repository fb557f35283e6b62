/*
 * Keeps one growable array of native function records and turns callable names into numeric ids.
 * Registration appends, so a record's position is its id, and replacing a function or setting
 * flags edits the record in place without moving it. Name look-up asks the installed script and
 * extension finders first and scans the array last. Asset names go through a finder of their own
 * and don't touch the array.
 */
#include "value/builtin_registry.h"

#include <cstring>

#include "core/memory_manager.h"
#include "value/rvalue.h"

const BuiltinFunction* g_CurrentBuiltin = nullptr;
BuiltinFunction* g_BuiltinTable = nullptr;
int32_t g_BuiltinCount = 0;

namespace {

constexpr int32_t kGrowBy = 500;
constexpr int32_t kFirstScriptId = 100000;
constexpr int32_t kFirstExtensionId = 500000;

// References to the public variables, not copies, so a table moved or extended here is at once
// what the inline readers in the header see.
BuiltinFunction*& s_table = g_BuiltinTable;
int32_t& s_count = g_BuiltinCount;
int32_t s_capacity = 0;

FunctionNameFindFn s_scriptFind = nullptr;
FunctionNameFindFn s_extensionFind = nullptr;
AssetFindFn s_assetFind = nullptr;

// A linear scan in registration order. The name goes straight to strcmp, so callers rule out null
// first.
BuiltinFunction* FindRecord(const char* name) {
    for (int32_t i = 0; i < s_count; ++i)
        if (strcmp(s_table[i].name, name) == 0) return &s_table[i];
    return nullptr;
}

}  // namespace

void Function_Register(const char* name, BuiltinFn function, int32_t argCount, int32_t) {
    // The first registration finds 0 == 0 and makes room for 500 records, the 501st for 1000.
    // Growing may move the table, so a record pointer must not be held across a registration.
    if (s_count == s_capacity) {
        s_capacity += kGrowBy;
        MemoryManager::ReAllocRef(reinterpret_cast<void**>(&s_table),
                                  sizeof(BuiltinFunction) * static_cast<uint64_t>(s_capacity), __FILE__, __LINE__);
    }
    s_table[s_count++] = BuiltinFunction{name, function, argCount, 0};
}

void Function_GetInfo(int32_t index, const char** name, BuiltinFn* function, int32_t* argCount) {
    if (index < 0 || index >= s_count) return;
    *name = s_table[index].name;
    *function = s_table[index].function;
    *argCount = s_table[index].argCount;
}

void Function_Replace(const char* name, BuiltinFn function) {
    if (BuiltinFunction* record = name ? FindRecord(name) : nullptr) {
        record->function = function;
        record->flags = 0;
    }
}

void Function_SetFlags(const char* name, uint32_t flags) {
    if (BuiltinFunction* record = name ? FindRecord(name) : nullptr) record->flags = record->function ? flags : 0;
}

bool Function_Lookup(const char* name, int32_t* id) {
    *id = -1;
    if (!name || !*name) return false;
    // A script hides an extension function or built-in of the same name. Script index 7, for
    // example, gives id 100007.
    int32_t found = s_scriptFind ? s_scriptFind(name) : -1;
    if (found >= 0) {
        *id = kFirstScriptId + found;
        return true;
    }
    found = s_extensionFind ? s_extensionFind(name) : -1;
    if (found >= 0) {
        *id = kFirstExtensionId + found;
        return true;
    }
    if (const BuiltinFunction* record = FindRecord(name)) {
        *id = static_cast<int32_t>(record - s_table);
        return true;
    }
    return false;
}

void Function_FreeTable() {
    MemoryManager::Free(s_table);
    s_table = nullptr;
    s_count = 0;
    s_capacity = 0;
}

const char* Function_CurrentName(const BuiltinFunction* record) { return record ? record->name : "Unknown Function"; }

int32_t Function_Capacity() { return s_capacity; }

void Function_SetCallableFinders(FunctionNameFindFn scriptFind, FunctionNameFindFn extensionFind) {
    s_scriptFind = scriptFind;
    s_extensionFind = extensionFind;
}

void Asset_SetFinder(AssetFindFn find) { s_assetFind = find; }

bool Asset_MakeRefFromName(const char* name, RValue* value) {
    int32_t kind = 0;
    // A missing name or finder takes the same path as an unknown asset.
    int32_t index = name && s_assetFind ? s_assetFind(name, &kind) : -1;
    if (index < 0) {
        *value = RValue_MakeReal(-1.0);
        return false;
    }
    *value = RValue_MakeRef(REFGROUP_ASSET | static_cast<uint32_t>(kind), index);
    return true;
}
