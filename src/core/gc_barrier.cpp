// The collector's side of object references: the write barrier, the holder
// context stack and the table of every live script object.
#include "core/gc_barrier.h"

#include <vector>

#include "core/script_object.h"
#include "core/shared_array.h"

namespace {
std::vector<ScriptObject*>& ObjectTable() {
    static auto* table = new std::vector<ScriptObject*>;
    return *table;
}
std::vector<ScriptObject*>& ContextStack() {
    static auto* stack = new std::vector<ScriptObject*>;
    return *stack;
}
}  // namespace

// Objects are not grouped into generations yet, so no store needs recording.
void GC_WriteBarrier(ScriptObject*, ScriptObject*) {}

ScriptObject* GC_TopContext() { return ContextStack().empty() ? nullptr : ContextStack().back(); }

void GC_PushContext(ScriptObject* obj) { ContextStack().push_back(obj); }

void GC_PopContext(int32_t n) {
    auto& stack = ContextStack();
    stack.resize(n >= static_cast<int32_t>(stack.size()) ? 0 : stack.size() - n);
}

int32_t GC_RegisterObject(ScriptObject* obj) {
    auto& table = ObjectTable();
    obj->m_TableSlot = static_cast<int32_t>(table.size());
    table.push_back(obj);
    return obj->m_TableSlot;
}

void GC_UnregisterObject(ScriptObject* obj) {
    auto& table = ObjectTable();
    int32_t slot = obj->m_TableSlot;
    if (slot < 0 || slot >= static_cast<int32_t>(table.size()) || table[slot] != obj) return;
    table[slot] = table.back();
    table[slot]->m_TableSlot = slot;
    table.pop_back();
    obj->m_TableSlot = -1;
}

int32_t GC_ObjectCount() { return static_cast<int32_t>(ObjectTable().size()); }

void GC_FreeAllObjects() {
    // Arrays freed here may hold each other: with copy-on-write off, releasing
    // an array element leaves the (possibly already freed) array alone.
    bool copyOnWrite = g_ArrayCopyOnWrite;
    g_ArrayCopyOnWrite = false;
    auto& table = ObjectTable();
    while (!table.empty()) table.back()->Free(false);
    g_ArrayCopyOnWrite = copyOnWrite;
}
