#include "value/object_container.h"

#include <algorithm>

#include "core/robin_hood.h"
#include "value/garbage_collector.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/object_set.h"

ObjectContainer* g_ObjectContainer = nullptr;
ScriptObject* g_GlobalObject = nullptr;

namespace {

// Positions of the held sets each add or removal drains: a held set of n
// positions is gone after n / 16 of them, long before a shrink could hold
// the next one (a quarter of the entries must go first).
constexpr int32_t kDrainPerOperation = 16;

}  // namespace

ObjectContainer::ObjectContainer(uint32_t slotCount) : ScriptObject(slotCount, kDefaultKindUnset) {
    m_Kind = OBJKIND_CONTAINER;
    m_pSet = ObjectSet_Create(8, nullptr);
    RegisterWithCollector();
}

ObjectContainer::~ObjectContainer() {
    ObjectSet_Destroy(m_pSet);
    for (ObjectSet* set : m_Held) ObjectSet_Destroy(set);
    if (g_ObjectContainer == this) g_ObjectContainer = nullptr;
}

bool ObjectContainer::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    auto remember = [](ScriptObject* obj) { GC_Remember(obj, false); };
    ObjectSet_ForEach(m_pSet, remember);
    for (const ObjectSet* set : m_Held) ObjectSet_ForEach(set, remember);
    return true;
}

void ObjectContainer::Free(bool keep) {
    FreeContentsAndDelete(keep, nullptr);
}

void ObjectContainer::FreeDeferred(bool keep, GCDecrefList* list) {
    FreeContentsAndDelete(keep, list);
}

int64_t ObjectContainer::TracePositions() {
    int64_t positions = 0;
    for (const ObjectSet* set : m_Held) positions += ObjectSet_Positions(set);
    return positions;
}

void ObjectContainer::TracePiece(int64_t from, int64_t to) {
    int64_t base = 0;
    for (const ObjectSet* set : m_Held) {
        const int64_t positions = ObjectSet_Positions(set);
        for (int64_t p = std::max(from, base); p < std::min(to, base + positions); ++p) {
            const ObjectSetEntry& e = ObjectSet_EntryAt(set, static_cast<int32_t>(p - base));
            if (e.hash > 0 && e.object) GC_Remember(e.object, false);
        }
        base += positions;
        if (base >= to) return;
    }
}

void ObjectContainer::BeginTrace() {
    m_Traced = true;
    if (m_pSet->count == 0) return;
    // The fresh set starts small and grows (in pieces once large) as the
    // drain moves the entries back.
    m_Held.push_back(m_pSet);
    m_pSet = ObjectSet_Create(8, nullptr);
}

void ObjectContainer::EndTrace() { m_Traced = false; }

int32_t ObjectContainer::Drain(int32_t positions) {
    int32_t passed = 0;
    while (!m_Traced && !m_Held.empty() && passed < positions) {
        ObjectSet* held = m_Held.front();
        if (m_DrainCursor >= ObjectSet_Positions(held)) {
            ObjectSet_Destroy(held);
            m_Held.erase(m_Held.begin());
            m_DrainCursor = 0;
            continue;
        }
        ++passed;
        const ObjectSetEntry e = ObjectSet_EntryAt(held, m_DrainCursor);
        if (e.hash <= 0) {
            ++m_DrainCursor;
            continue;
        }
        if (e.object) {
            ObjectSet_Insert(m_pSet, e.key, e.object);
            ++g_ObjectSetEntriesMoved;
        }
        // The rest of its run moves back to the cursor: the positions behind
        // the cursor stay empty.
        ObjectSet_RemoveAt(held, m_DrainCursor);
    }
    return passed;
}

ObjectContainer* ObjectContainer_Create(ScriptObject* globalObject, uint32_t slotCount) {
    // The global object's member before it is the container: one whose
    // member a refused block left unmade is garbage, not a root the
    // collection cannot reach.
    auto* container = new ObjectContainer(slotCount);
    if (globalObject) ScriptObject_AddMemberObject(globalObject, "@@ObjectContainer@@", container, 0);
    g_ObjectContainer = container;
    return g_ObjectContainer;
}

void ObjectContainer_Add(ScriptObject* obj) {
    if (!g_ObjectContainer || !obj) return;
    ObjectSet* set = g_ObjectContainer->m_pSet;
    ObjectSet_Insert(set, reinterpret_cast<uint64_t>(obj), obj);
    g_ObjectContainer->m_Peak.Note(set->count);
    GC_WriteBarrier(g_ObjectContainer, obj);
    g_ObjectContainer->Drain(kDrainPerOperation);
}

void ObjectContainer_PrefetchAdd(const ScriptObject* obj) {
    // The prefetches stay in this body: GCC drops a call to a function whose
    // only effect is a prefetch, as it would a call without effects.
    if (!g_ObjectContainer) return;
    __builtin_prefetch(ObjectSet_HomeEntry(g_ObjectContainer->m_pSet, obj));
    const int32_t generation = obj->m_Generation;
    const ObjectSet* set = generation >= 0 && generation < kGCGenerations ? g_GCGenerations[generation].objectSet : nullptr;
    if (set) __builtin_prefetch(ObjectSet_HomeEntry(set, obj));
}

void ObjectContainer_Remove(ScriptObject* obj) {
    if (!obj) return;
    if (obj->m_Kind == OBJKIND_INSTANCE) static_cast<Instance*>(obj)->DestroyPhysicsBody();
    ObjectContainer* c = g_ObjectContainer;
    if (!c) return;
    const auto key = reinterpret_cast<uint64_t>(obj);
    for (ObjectSet* held : c->m_Held) ObjectSet_Detach(held, key);
    ObjectSet* set = c->m_pSet;
    ObjectSet_Remove(set, key);
    GC_ForgetContainerEntry(obj);
    // While sets are held the current one fills again as they drain. The set
    // shrinks once a quarter of it holds both its count and its recent peak.
    const int64_t peak = c->m_Peak.Value();
    if (c->m_Held.empty() && set->count * 4 < set->capacity && peak * 4 < set->capacity) {
        if (set->capacity <= kObjectSetWholeGrowthCapacity) {
            ObjectSet_ShrinkToHold(set, static_cast<int32_t>(peak));
        } else {
            // A large set is held and drained into a smaller one a few
            // entries at a time rather than rehashed at once.
            c->m_Held.push_back(set);
            const auto hold = static_cast<int32_t>(std::max<int64_t>(set->count, peak));
            c->m_pSet = ObjectSet_Create(robin_hood::ShrinkCapacity(hold, 9.0f, 7), nullptr);
        }
    }
    c->Drain(kDrainPerOperation);
}

bool ObjectContainer_Contains(const ScriptObject* obj) {
    const ObjectContainer* c = g_ObjectContainer;
    if (!c) return false;
    const auto key = reinterpret_cast<uint64_t>(obj);
    if (ObjectSet_Contains(c->m_pSet, key)) return true;
    for (const ObjectSet* held : c->m_Held)
        if (ObjectSet_Contains(held, key)) return true;
    return false;
}

int32_t ObjectContainer_Count() {
    const ObjectContainer* c = g_ObjectContainer;
    if (!c) return 0;
    int32_t count = c->m_pSet->count;
    for (const ObjectSet* held : c->m_Held) count += held->count;
    return count;
}
