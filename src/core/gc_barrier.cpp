// The collector's side of object references as far as the object model needs
// it before the collector itself exists: the object table, the holder
// context stack, the remembered list that marking feeds and the decrement
// list. The write barrier records nothing yet: every object is in
// generation 0 and no cycle runs.
#include "core/gc_barrier.h"

#include <vector>

#include "core/memory_manager.h"
#include "core/script_object.h"
#include "core/shared_array.h"
#include "core/var_map.h"

// Values and arrays wait here in separate lists: GC_ProcessDecrefList drains the values,
// GCDecrefList_DeleteArrays the arrays.
GCDecrefList g_GCDecrefList = {};

namespace {

// The object table: slot 0 is handed out first; a freed slot is pushed on
// the free stack and lowers the lowest-free hint.
struct ObjectTable {
    std::vector<ScriptObject*> objects = std::vector<ScriptObject*>(128, nullptr);
    std::vector<int32_t> freeSlots;
    int32_t count = 0;
    int32_t hint = 0;

    ObjectTable() {
        // Pushed from 127 down to 0 because slots are taken from the back.
        for (int32_t s = 127; s >= 0; --s) freeSlots.push_back(s);
    }

    // Takes a slot from the free stack, or searches the table if the stack yields none. A full
    // table first grows by half: 128 slots become 192, and slot 128 is the next one handed out.
    int32_t Insert(ScriptObject* obj) {
        auto capacity = static_cast<int32_t>(objects.size());
        if (count >= capacity) {
            int32_t grown = capacity * 3 / 2;
            objects.resize(static_cast<size_t>(grown), nullptr);
            for (int32_t s = grown - 1; s >= capacity; --s) freeSlots.push_back(s);
        }
        int32_t slot = -1;
        while (!freeSlots.empty() && slot < 0) {
            int32_t s = freeSlots.back();
            freeSlots.pop_back();
            // A popped slot that turns out to be occupied is discarded and the next one tried.
            if (!objects[static_cast<size_t>(s)]) slot = s;
        }
        for (int32_t s = hint; slot < 0 && s < static_cast<int32_t>(objects.size()); ++s)
            if (!objects[static_cast<size_t>(s)]) slot = s;
        // Needs no upper bound: count is below the table size here, so an empty slot exists. The
        // hint is just the last slot handed out or a lower freed one, so empty slots may lie below
        // it.
        for (int32_t s = 0; slot < 0; ++s)
            if (!objects[static_cast<size_t>(s)]) slot = s;
        objects[static_cast<size_t>(slot)] = obj;
        ++count;
        hint = slot;
        return slot;
    }

    // The slot goes on top of the free stack and is the first one the next Insert tries. The
    // caller must have checked that it is occupied, or count would go wrong.
    void Release(int32_t slot) {
        objects[static_cast<size_t>(slot)] = nullptr;
        freeSlots.push_back(slot);
        --count;
        if (slot < hint) hint = slot;
    }
};

struct RememberedEntry {
    ScriptObject* object;
    uint8_t valueMarker;
    uint8_t force;
};

// Heap-held so that objects released during static destruction still find them.
ObjectTable& Table() {
    static auto* table = new ObjectTable;
    return *table;
}
std::vector<ScriptObject*>& ContextStack() {
    static auto* stack = new std::vector<ScriptObject*>;
    return *stack;
}
// Addresses of pointer variables that GC_FreeAllObjects sets to null.
std::vector<ScriptObject**>& SharedPointers() {
    static auto* vars = new std::vector<ScriptObject**>;
    return *vars;
}
std::vector<RememberedEntry>& Remembered() {
    static auto* list = new std::vector<RememberedEntry>;
    return *list;
}

// Compared with an object's m_MarkCycle; starting at 1 keeps a mark cycle of 0 from counting as
// already marked.
uint32_t s_cycleCounter = 1;
// The highest generation GC_Remember accepts without force: 5 passes, 6 is refused.
int32_t s_markingLimit = 5;
bool s_force = true;
int32_t s_touched = 0;

}  // namespace

// ---- write barrier and holder context -------------------------------------------

void GC_WriteBarrier(ScriptObject*, ScriptObject*) {}

ScriptObject* GC_TopContext() { return ContextStack().empty() ? nullptr : ContextStack().back(); }

void GC_PushContext(ScriptObject* obj) { ContextStack().push_back(obj); }

// Asking for more than the stack holds empties it: popping 5 of 3 leaves none. n must not be
// negative.
void GC_PopContext(int32_t n) {
    auto& stack = ContextStack();
    stack.resize(n >= static_cast<int32_t>(stack.size()) ? 0 : stack.size() - static_cast<size_t>(n));
}

// ---- object table --------------------------------------------------------------

int32_t GC_RegisterObject(ScriptObject* obj) {
    // The object keeps its slot number, so unregistering it needs no search.
    obj->m_TableSlot = Table().Insert(obj);
    return obj->m_TableSlot;
}

void GC_UnregisterObject(ScriptObject* obj) {
    ObjectTable& table = Table();
    int32_t slot = obj->m_TableSlot;
    // Acts only if the slot really holds this object. A second call finds slot -1 and does
    // nothing.
    if (slot < 0 || slot >= static_cast<int32_t>(table.objects.size()) || table.objects[static_cast<size_t>(slot)] != obj)
        return;
    table.Release(slot);
    obj->m_TableSlot = -1;
}

int32_t GC_ObjectCount() { return Table().count; }

ScriptObject* GC_ObjectAt(int32_t slot) {
    const ObjectTable& table = Table();
    return slot >= 0 && slot < static_cast<int32_t>(table.objects.size()) ? table.objects[static_cast<size_t>(slot)] : nullptr;
}

void GC_FreeAllObjects() {
    // Objects freed together may hold each other's arrays: with copy-on-write
    // off, releasing an array value does not touch the array's record, which
    // may already be gone.
    bool copyOnWrite = g_ArrayCopyOnWrite;
    g_ArrayCopyOnWrite = false;
    ObjectTable& table = Table();
    // Each slot is read when the loop reaches it, so one emptied by an earlier free is passed
    // over.
    for (size_t s = 0; s < table.objects.size(); ++s)
        if (ScriptObject* obj = table.objects[s]) ScriptObject_Free(obj, false);
    ScriptObject_DeletePools();
    g_ArrayCopyOnWrite = copyOnWrite;
    // The registered variables and the remembered list may still point at the freed objects, so
    // both are reset. The registrations themselves stay for the next call.
    for (ScriptObject** var : SharedPointers()) *var = nullptr;
    Remembered().clear();
}

// Registering the same address again has no effect. The variable must outlive every later
// GC_FreeAllObjects, which writes through the address.
void GC_ForgetOnFreeAll(ScriptObject** var) {
    auto& vars = SharedPointers();
    for (ScriptObject** known : vars)
        if (known == var) return;
    vars.push_back(var);
}

int32_t GC_GetGeneration() { return 0; }

uint32_t GC_CycleCounter() { return s_cycleCounter; }

// ---- marking -------------------------------------------------------------------------

void GC_Remember(ScriptObject* obj, bool force) {
    // The flag keeps an object from being listed twice, and the cycle test skips one already
    // marked in this cycle. Force lifts only the generation limit below, not these tests.
    if (!obj || (obj->m_Flags & OBJFLAG_REMEMBERED) || obj->m_MarkCycle == s_cycleCounter) return;
    if (!force && obj->m_Generation > s_markingLimit) return;
    obj->m_Flags |= OBJFLAG_REMEMBERED;
    Remembered().push_back({obj, 0, static_cast<uint8_t>(force)});
}

void GC_RememberValue(const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_ARRAY:
            // What is remembered for an array is the object its record names, not the array
            // itself.
            if (v->array) GC_Remember(v->array->object, false);
            break;
        case RVK_STRUCT:
        case RVK_ACCESSOR:
            GC_Remember(v->obj, false);
            break;
        default:
            break;
    }
}

// Reads and clears the flag: the first call returns true, later ones false.
bool GC_TakeForce() {
    bool force = s_force;
    s_force = false;
    return force;
}

int32_t GC_MarkingLimit() { return s_markingLimit; }

void GC_CountTouched() { ++s_touched; }

// ---- releases handed back by the collector thread --------------------------------

void GCDecrefList_AddValue(GCDecrefList* list, RValue* value, uint8_t cellMarker) {
    // Values and markers are parallel arrays sharing one index, so they grow together: 16 entries,
    // then 32, 64 and so on.
    if (list->valueCount >= list->valueCapacity) {
        list->valueCapacity = list->valueCapacity ? list->valueCapacity * 2 : 16;
        auto n = uint64_t(list->valueCapacity);
        list->values = static_cast<RValue**>(MEM_REALLOC(list->values, n * sizeof(RValue*)));
        list->cellMarkers = static_cast<uint8_t*>(MEM_REALLOC(list->cellMarkers, n));
    }
    list->values[list->valueCount] = value;
    list->cellMarkers[list->valueCount++] = cellMarker;
}

void GCDecrefList_AddArray(GCDecrefList* list, ArrayObject* array) {
    if (list->arrayCount >= list->arrayCapacity) {
        list->arrayCapacity = list->arrayCapacity ? list->arrayCapacity * 2 : 16;
        list->arrays = static_cast<ArrayObject**>(MEM_REALLOC(list->arrays, uint64_t(list->arrayCapacity) * sizeof(ArrayObject*)));
    }
    list->arrays[list->arrayCount++] = array;
}

// Deletes from the last entry to the first and keeps the list's storage for reuse.
void GCDecrefList_DeleteArrays(GCDecrefList* list) {
    for (int32_t i = list->arrayCount - 1; i >= 0; --i) delete list->arrays[i];
    list->arrayCount = 0;
}

void GC_ProcessDecrefList() {
    for (ObjectPool& pool : g_ObjectPools) {
        if (!pool.pendingHead || !pool.pendingTail) continue;
        // Puts the whole pending chain in front of the pool's list by relinking its two ends,
        // without walking it. The old head must be linked behind the pending tail before head is
        // overwritten, or the old list would be lost.
        pool.pendingTail->m_pPoolNext = pool.head;
        if (pool.head) pool.head->m_pPoolPrev = pool.pendingTail;
        pool.head = pool.pendingHead;
        pool.pendingHead = pool.pendingTail = nullptr;
    }
    GCDecrefList* list = &g_GCDecrefList;
    for (int32_t i = list->valueCount - 1; i >= 0; --i) {
        RValue* v = list->values[i];
        switch (RValue_Kind(v)) {
            case RVK_STRING:
                RValue_Free(v);
                break;
            case RVK_ARRAY:
                // Only the count drops here; an array that reaches zero is not deleted by this
                // loop.
                if (g_ArrayCopyOnWrite && v->array) --v->array->refCount;
                break;
            default:
                break;
        }
        // The value is reset to unset before its cell is given back, so it no longer refers to
        // what was just released.
        v->i64 = 0;
        v->flags = 0;
        v->kind = RVK_UNSET;
        // Marker 1 means the cell itself is to be freed as well; with other markers only its
        // content is released.
        if (list->cellMarkers[i] == 1) RValuePool_FreeCell(v, list);
    }
    // The list's chain of cells joins the front of the free cells in one step. This follows the
    // loop because RValuePool_FreeCell is handed the same list there.
    if (list->cellChainHead) {
        Cell_Next(list->cellChainTail) = g_FreeCells.head;
        g_FreeCells.head = list->cellChainHead;
    }
    list->cellChainHead = list->cellChainTail = nullptr;
    list->valueCount = 0;
}
