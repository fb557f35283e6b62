/*
 * Writes the script globals to a buffer and reads them back in two stages. Saving emits three runs
 * in a fixed order: slot count and slot values, flag count and flags, then a count of named
 * globals with their id and value pairs. Nothing in the stream labels the runs, so reading must
 * take them in that same order. Loading fills a StagedGlobals first, and only when the whole block
 * has been read are the values moved into g_GlobalObject and a new flag table set.
 */
#include "data/global_save.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/memory_manager.h"
#include "data/buffer.h"
#include "data/value_serialise.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/var_map.h"
#include "vm/builtin_variables.h"

namespace {

int32_t GlobalSlotCount() { return g_GlobalObject ? int32_t(g_GlobalObject->m_SlotCount) : 0; }

// A Write result of 0 means success. Callers stop at the first false, and what was written before
// it stays in the buffer.
bool WriteInt(IBuffer* buffer, int32_t n) {
    RValue v = RValue_MakeReal(n);
    return buffer->Write(BUFFER_S32, &v) == 0;
}

// The number can arrive as a real or in the integer member, so the value's kind picks the field.
// On a failed read *n keeps what the caller put there.
bool ReadInt(IBuffer* buffer, int32_t* n) {
    RValue v = RValue_MakeReal(0);
    if (buffer->Read(BUFFER_S32, &v) != 0) return false;
    *n = RValue_Kind(&v) == RVK_NUMBER ? int32_t(v.real) : v.i32;
    return true;
}

// The globals past the slots: the global object's members by id (sorted, so
// that one world always saves alike), without the object container.
void NamedGlobals(std::vector<std::pair<int32_t, RValue*>>* out) {
    if (!g_GlobalObject || !g_GlobalObject->m_pMembers) return;
    const auto slots = int32_t(g_GlobalObject->m_SlotCount);
    g_GlobalObject->m_pMembers->ForEach([&](int32_t id, RValue* cell) {
        // Ids below the slot count are already saved by the slot run.
        if (id < slots || !cell) return;
        if (RValue_Kind(cell) == RVK_STRUCT && cell->obj == static_cast<ScriptObject*>(g_ObjectContainer)) return;
        // The list borrows the live cells and owns nothing, so its values must not be freed
        // through it.
        out->emplace_back(id, cell);
    });
    std::sort(out->begin(), out->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

bool Variable_SaveGlobals(IBuffer* buffer) {
    int32_t slots = GlobalSlotCount();
    if (!WriteInt(buffer, slots)) return false;
    for (int32_t i = 0; i < slots; ++i) {
        RValue* cell = ScriptObject_SlotCell(g_GlobalObject, i);
        // A slot without a cell is written as undefined, so that the run holds exactly the
        // announced number of records.
        if (!RValue_Serialise(cell ? cell : &g_undefinedRV, buffer)) return false;
    }
    int32_t flagCount = 0;
    const uint8_t* flags = Variable_FlagTable(&flagCount);
    if (!WriteInt(buffer, flagCount)) return false;
    // Each flag takes a whole 32-bit integer, which the reader's size check of 4 bytes a flag
    // counts on.
    for (int32_t i = 0; i < flagCount; ++i)
        if (!WriteInt(buffer, flags[i] ? 1 : 0)) return false;
    std::vector<std::pair<int32_t, RValue*>> named;
    NamedGlobals(&named);
    if (!WriteInt(buffer, int32_t(named.size()))) return false;
    for (auto& [id, cell] : named)
        if (!WriteInt(buffer, id) || !RValue_Serialise(cell, buffer)) return false;
    return true;
}

StagedGlobals::~StagedGlobals() {
    // Applied entries were set to undefined, so this releases just the values that were not taken.
    for (RValue& v : values) RValue_Free(&v);
    for (auto& item : named) RValue_Free(&item.second);
}

bool Variable_ReadGlobals(IBuffer* buffer, StagedGlobals* staged, const char** why) {
    const char* const kChanged = "Save game format has changed";
    *why = kChanged;
    int32_t slots = 0;
    if (!ReadInt(buffer, &slots) || slots != GlobalSlotCount()) return false;
    staged->values.reserve(size_t(slots));
    for (int32_t i = 0; i < slots; ++i) {
        // The entry is a valid undefined value before the read starts, so the destructor can free
        // it when the read fails halfway.
        staged->values.push_back(g_undefinedRV);
        if (!RValue_Deserialise(&staged->values.back(), buffer)) {
            *why = nullptr;  // the value record raised its own error
            return false;
        }
    }
    int32_t flagCount = 0;
    if (!ReadInt(buffer, &flagCount) || flagCount < 0) return false;
    const int32_t left = buffer->m_Size - buffer->m_Position;
    // Compares in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
    if (int64_t(flagCount) * 4 > left) return false;
    // Flags past kVariableFlagCount are still read, so that the position ends at the named count,
    // but they are dropped.
    int32_t kept = flagCount < kVariableFlagCount ? flagCount : kVariableFlagCount;
    staged->flags.assign(size_t(kept), 0);
    for (int32_t i = 0; i < flagCount; ++i) {
        int32_t entry = 0;
        if (!ReadInt(buffer, &entry)) return false;
        if (i < kept) staged->flags[size_t(i)] = entry > 0 ? 1 : 0;
    }
    int32_t namedCount = 0;
    if (!ReadInt(buffer, &namedCount) || namedCount < 0 || int64_t(namedCount) * 8 > buffer->m_Size - buffer->m_Position)
        return false;
    staged->named.reserve(size_t(namedCount));
    for (int32_t i = 0; i < namedCount; ++i) {
        int32_t id = 0;
        // Named ids must lie past the slots, as NamedGlobals writes them: with 10 slots, id 9
        // fails here and id 10 goes on to the hash test.
        if (!ReadInt(buffer, &id) || id < int32_t(g_GlobalObject ? g_GlobalObject->m_SlotCount : 0) ||
            VarMap::HashOf(id) == 0)
            return false;
        staged->named.emplace_back(id, g_undefinedRV);
        if (!RValue_Deserialise(&staged->named.back().second, buffer)) {
            *why = nullptr;
            return false;
        }
    }
    *why = nullptr;
    return true;
}

void Variable_ApplyGlobals(StagedGlobals* staged) {
    const int32_t slots = int32_t(staged->values.size());
    for (int32_t i = 0; i < slots; ++i) {
        RValue* cell = ScriptObject_SlotCell(g_GlobalObject, i);
        if (!cell) continue;
        RValue_Free(cell);
        *cell = staged->values[size_t(i)];
        // The plain assignment moved ownership into the cell. Without this reset the staging
        // destructor would free the same value again.
        staged->values[size_t(i)] = g_undefinedRV;
        // The assignment alone does not tell the collector that the global object now refers to
        // this array or struct.
        if (RValue_Kind(cell) == RVK_ARRAY && cell->array) GC_WriteBarrier(g_GlobalObject, cell->array->object);
        if (RValue_Kind(cell) == RVK_STRUCT) GC_WriteBarrier(g_GlobalObject, cell->obj);
    }
    for (auto& [id, value] : staged->named) {
        RValue* cell = ScriptObject_FindOrAllocVar(g_GlobalObject, id);
        if (!cell) continue;
        RValue_Free(cell);
        *cell = value;
        value = g_undefinedRV;
        if (RValue_Kind(cell) == RVK_ARRAY && cell->array) GC_WriteBarrier(g_GlobalObject, cell->array->object);
        if (RValue_Kind(cell) == RVK_STRUCT) GC_WriteBarrier(g_GlobalObject, cell->obj);
    }
    const int32_t kept = int32_t(staged->flags.size());
    uint8_t* table = nullptr;
    if (kept > 0) {
        // The flags are copied because the staged vector goes away with the staging. With no flags
        // the table stays null and its count is 0.
        table = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(kept), __FILE__, __LINE__, true));
        memcpy(table, staged->flags.data(), size_t(kept));
    }
    Variable_SetFlagTable(table, kept);
}

bool Variable_LoadGlobals(IBuffer* buffer) {
    // Everything is read before anything changes: a damaged record leaves
    // the running game's globals and flags as they are.
    StagedGlobals staged;
    const char* why = nullptr;
    if (!Variable_ReadGlobals(buffer, &staged, &why)) {
        // A null reason means the value record has raised its own error, so no second one is
        // raised here.
        if (why) VM_ErrorText(why);
        return false;
    }
    Variable_ApplyGlobals(&staged);
    return true;
}
