#include "data/global_save.h"

#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "data/buffer.h"
#include "data/value_serialise.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "vm/builtin_variables.h"

namespace {

int32_t GlobalSlotCount() { return g_GlobalObject ? int32_t(g_GlobalObject->m_SlotCount) : 0; }

bool WriteInt(IBuffer* buffer, int32_t n) {
    RValue v = RValue_MakeReal(n);
    return buffer->Write(BUFFER_S32, &v) == 0;
}

bool ReadInt(IBuffer* buffer, int32_t* n) {
    RValue v = RValue_MakeReal(0);
    if (buffer->Read(BUFFER_S32, &v) != 0) return false;
    *n = RValue_Kind(&v) == RVK_NUMBER ? int32_t(v.real) : v.i32;
    return true;
}

// Values read from a saved game, released unless they were handed over.
struct ReadValues {
    std::vector<RValue> values;
    ~ReadValues() {
        for (RValue& v : values) RValue_Free(&v);
    }
};

}  // namespace

bool Variable_SaveGlobals(IBuffer* buffer) {
    int32_t slots = GlobalSlotCount();
    if (!WriteInt(buffer, slots)) return false;
    for (int32_t i = 0; i < slots; ++i) {
        RValue* cell = ScriptObject_SlotCell(g_GlobalObject, i);
        if (!RValue_Serialise(cell ? cell : &g_undefinedRV, buffer)) return false;
    }
    int32_t flagCount = 0;
    const uint8_t* flags = Variable_FlagTable(&flagCount);
    if (!WriteInt(buffer, flagCount)) return false;
    for (int32_t i = 0; i < flagCount; ++i)
        if (!WriteInt(buffer, flags[i] ? 1 : 0)) return false;
    return true;
}

bool Variable_LoadGlobals(IBuffer* buffer) {
    int32_t slots = 0;
    if (!ReadInt(buffer, &slots) || slots != GlobalSlotCount()) {
        VM_Error("Save game format has changed");
        return false;
    }
    // Everything is read before anything changes: a damaged record leaves
    // the running game's globals and flags as they are.
    ReadValues read;
    read.values.reserve(size_t(slots));
    for (int32_t i = 0; i < slots; ++i) {
        read.values.push_back(g_undefinedRV);
        if (!RValue_Deserialise(&read.values.back(), buffer)) return false;
    }
    int32_t flagCount = 0;
    if (!ReadInt(buffer, &flagCount) || flagCount < 0) {
        VM_Error("Save game format has changed");
        return false;
    }
    int32_t kept = flagCount < kVariableFlagCount ? flagCount : kVariableFlagCount;
    std::vector<uint8_t> flags(size_t(kept), 0);
    for (int32_t i = 0; i < flagCount; ++i) {
        int32_t entry = 0;
        if (!ReadInt(buffer, &entry)) {
            VM_Error("Save game format has changed");
            return false;
        }
        if (i < kept) flags[size_t(i)] = entry > 0 ? 1 : 0;
    }

    for (int32_t i = 0; i < slots; ++i) {
        RValue* cell = ScriptObject_SlotCell(g_GlobalObject, i);
        if (!cell) continue;
        RValue_Free(cell);
        *cell = read.values[size_t(i)];
        read.values[size_t(i)] = g_undefinedRV;
        if (RValue_Kind(cell) == RVK_ARRAY && cell->array) GC_WriteBarrier(g_GlobalObject, cell->array->object);
        if (RValue_Kind(cell) == RVK_STRUCT) GC_WriteBarrier(g_GlobalObject, cell->obj);
    }
    uint8_t* table = nullptr;
    if (kept > 0) {
        table = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(kept), __FILE__, __LINE__, true));
        memcpy(table, flags.data(), size_t(kept));
    }
    Variable_SetFlagTable(table, kept);
    return true;
}
