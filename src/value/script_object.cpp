#include "value/script_object.h"

#include <cstring>

#include "core/memory_manager.h"
#include "core/prefetch.h"
#include "value/gc_barrier.h"
#include "value/gc_internal.h"
#include "value/object_container.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "value/weak_ref.h"

ObjectPool g_ObjectPools[kObjectKindCount];
bool g_ObjectPoolsPending = false;
bool g_GameRunning = false;
int32_t g_DisposeVariableId = -1;

namespace {

ObjectModelServices s_services{};

// Prototype chains are made by scripts; a walk gives up after this many links
// rather than loop forever on a chain that closes on itself.
constexpr int32_t kMaxChainLength = 1 << 16;

void ReleaseToUndefined(RValue* v) {
    RValue_Free(v);
    *v = g_undefinedRV;
}
}  // namespace

void ScriptObject_ReleaseDeadValue(RValue* v, GCDecrefList* list) {
    const uint32_t kind = RValue_Kind(v);
    if (list && kind == RVK_STRING) {
        // A string nothing else holds is freed here; another string's count
        // drops later on the main thread, from the list's copy.
        if (v->str && !SharedString_ReleaseIfSole(v->str)) GCDecrefList_AddValue(list, v);
    } else if (list && kind == RVK_ARRAY) {
        // The array is live or freed by the same sweep (deleted only after
        // every object of the sweep is freed): its record is there to count
        // in. With copy-on-write off an array value holds no count.
        if (g_ArrayCopyOnWrite && v->array) SharedArray_ReleaseFromCollector(v->array);
    } else {
        RValue_Free(v);
    }
    *v = g_undefinedRV;
}

namespace {

// A member's cell goes back where it came from: its map's block, or the free
// cells (through the decrement list's chain on the collector thread).
void ReturnCell(VarMap* map, RValue* cell, GCDecrefList* list) {
    if (!map->ReleaseBlockCell(cell)) RValuePool_FreeCell(cell, list);
}

void SetSlotKinds(ScriptObject* obj, uint32_t kind) {
    if (kind == kDefaultKindUndefined || !obj->m_pSlots) return;
    for (uint32_t i = 0; i < obj->m_SlotCount; ++i) obj->m_pSlots[i].kind = kind;
}

void ReleaseSlots(ScriptObject* obj) {
    for (uint32_t i = 0; i < obj->m_SlotCount && obj->m_pSlots; ++i) ReleaseToUndefined(&obj->m_pSlots[i]);
    MEM_FREE(obj->m_pSlots);
    obj->m_pSlots = nullptr;
    obj->m_SlotCount = 0;
    obj->m_SlotCapacity = 0;
}

// The object's own cell for an id whose slot array holds it, or null when
// the id lies outside that array.
RValue* SlotOrNull(ScriptObject* obj, int32_t id) {
    return id >= 0 && static_cast<uint32_t>(id) < obj->m_SlotCount ? &obj->m_pSlots[id] : nullptr;
}

RValue* CellForId(ScriptObject* obj, int32_t id) {
    if (id < 0) return nullptr;
    if (obj->m_pSlots) return SlotOrNull(obj, id);
    return ScriptObject_FindOrAllocVar(obj, id);
}

// A pooled object's prototype field (null in a live object freed since)
// holds the object that the pool will hand out some allocations after it,
// or null: a hint only, fetched ahead and never dereferenced.
ScriptObject*& PoolAhead(ScriptObject* obj) { return obj->m_pPrototype; }

// Starts fetching the lines of a pooled object that its allocation writes.
void PrefetchPooled(const ScriptObject* obj) {
    const auto* at = reinterpret_cast<const char*>(obj);
    for (size_t line = 0; line < sizeof(ScriptObject); line += 64) Prefetch_ForWrite(at + line);
}

// The collector thread's most recent objects of each kind put on a pending
// list, kPoolAhead of them in a ring: each object pushed names the one
// pushed kPoolAhead before it, which lies that far down the list.
constexpr uint32_t kPoolAhead = 8;
struct PendingRing {
    ScriptObject* pushed[kPoolAhead];
    uint32_t count;
};
thread_local PendingRing t_pendingRing[kObjectKindCount];

void PushOnPool(ScriptObject* obj) {
    ObjectPool& pool = g_ObjectPools[obj->m_Kind];
    obj->m_pPoolNext = pool.head;
    PoolAhead(obj) = nullptr;
    pool.head = obj;
}

template <typename Fn>
void ForEachValue(ScriptObject* obj, Fn&& fn) {
    if (obj->m_pMembers)
        obj->m_pMembers->ForEach([&](int32_t, RValue* cell) {
            if (cell) fn(cell);
        });
    for (uint32_t i = 0; i < obj->m_SlotCount && obj->m_pSlots; ++i) fn(&obj->m_pSlots[i]);
}

// Takes the cell of a member that a setter is about to overwrite, with its
// old value released; null on a non-extensible object or a bad name.
RValue* PrepareMember(ScriptObject* obj, MemberName name) {
    if (!obj->IsExtensible()) return nullptr;
    RValue* cell = CellForId(obj, name.cache ? Variable_CachedOrAddedId(name.cache) : Variable_FindOrAdd(0, name.text));
    if (cell && RValue_HoldsRef(cell)) RValue_Free(cell);
    return cell;
}

void StoreMember(ScriptObject* obj, MemberName name, const RValue& v, uint32_t flags) {
    RValue* cell = PrepareMember(obj, name);
    if (!cell) return;
    *cell = v;
    cell->flags = flags;
}

}  // namespace

// ---- the record ---------------------------------------------------------------------

// A plain record comes from the 128-byte class, whose blocks are aligned to
// their size: the fields declared first share one line.
static_assert(sizeof(ScriptObject) <= 128, "a record is two lines at most");

ScriptObject::ScriptObject(uint32_t slotCount, uint32_t defaultKind)
    : m_SlotCount(slotCount), m_SlotCapacity(slotCount), m_DefaultKind(defaultKind) {
    RValuePool_Get();
    m_CreationCycle = GC_CycleCounter();
}

ScriptObject::ScriptObject(int32_t kind) : ScriptObject(0, kDefaultKindUnset) {
    m_Kind = kind;
    RegisterWithCollector();
}

ScriptObject::~ScriptObject() {
    if (m_pMembers) {
        m_pMembers->ForEach([this](int32_t, RValue* cell) {
            if (!cell) return;
            ReleaseToUndefined(cell);
            ReturnCell(m_pMembers, cell, nullptr);
        });
        VarMap::Destroy(m_pMembers);
        m_pMembers = nullptr;
    }
    ReleaseSlots(this);
    // A weak reference never outlives its target's pointer to it.
    for (uint32_t i = 0; i < m_WeakRefCount; ++i) m_pWeakRefs[i]->m_pTarget = nullptr;
    MEM_FREE(m_pWeakRefs);
    m_pWeakRefs = nullptr;
    m_WeakRefCount = 0;
    m_pPrototype = nullptr;
    if (m_TableSlot >= 0) GC_UnregisterObject(this);
}

void ScriptObject::RegisterWithCollector() {
    // Registration stores the slot, the generation and the creation cycle.
    GC_RegisterObject(this);
    m_Flags = OBJFLAG_EXTENSIBLE;
}

RValue* ScriptObject::LookupVar(int32_t id) {
    if (!m_pMembers) m_pMembers = VarMap::Create();
    RValue* cell = ScriptObject_FindVarOnChain(this, id);
    if (!cell) cell = GetOwnVar(id);
    if (cell && Value_IsNativeProperty(cell)) {
        RValue* scratch = Nursery_AllocValue();
        *scratch = g_undefinedRV;
        Variable_IndexArray(scratch, cell, this, kArrayIndexNone, false, false);
        return scratch;
    }
    return cell;
}

RValue* ScriptObject::GetOwnVar(int32_t id) { return ScriptObject_FindOrAllocVar(this, id); }

bool ScriptObject::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!GC_MarkObject(this, bitmap, bitCount)) return false;
    GC_Remember(m_pPrototype, false);
    ForEachValue(this, [](RValue* v) { GC_RememberValue(v); });
    for (uint32_t i = 0; i < m_WeakRefCount; ++i) GC_Remember(m_pWeakRefs[i], false);
    return true;
}

bool ScriptObject::MarkThis(uint32_t* bitmap, int32_t bitCount) { return GC_MarkObject(this, bitmap, bitCount); }

int64_t ScriptObject::TracePositions() { return -1; }

void ScriptObject::TracePiece(int64_t, int64_t) {}

bool ScriptObject::TouchChildren(uint32_t* bitmap, int32_t bitCount) {
    if (m_pPrototype) m_pPrototype->MarkThis(bitmap, bitCount);
    ForEachValue(this, [&](RValue* v) {
        uint32_t kind = RValue_Kind(v);
        if ((kind == RVK_STRUCT || kind == RVK_ACCESSOR) && v->obj) v->obj->MarkThis(bitmap, bitCount);
    });
    return true;
}

void ScriptObject::Free(bool keep) {
    ClearWeakRefs();
    ScriptObject_FreeContents(this, keep, nullptr);
    if (!ObjectKind_IsPooled(m_Kind)) delete this;
}

void ScriptObject::FreeDeferred(bool keep, GCDecrefList* list) {
    ScriptObject_FreeContents(this, keep, list);
    if (!ObjectKind_IsPooled(m_Kind)) delete this;
}

void ScriptObject::ClearWeakRefs() {
    if (!m_pWeakRefs) return;  // most objects never had one
    for (uint32_t i = 0; i < m_WeakRefCount; ++i) m_pWeakRefs[i]->m_pTarget = nullptr;
    MEM_FREE(m_pWeakRefs);
    m_pWeakRefs = nullptr;
    m_WeakRefCount = 0;
}

RValue* ScriptObject::GetDisposeMethod() {
    if (!g_GameRunning || g_DisposeVariableId < 0) return nullptr;
    RValue* cell = m_pSlots ? SlotOrNull(this, g_DisposeVariableId) : ScriptObject_FindOwnVar(this, g_DisposeVariableId);
    return cell && RValue_Kind(cell) == RVK_STRUCT ? cell : nullptr;
}

// ---- allocation and release ---------------------------------------------------------

ScriptObject* ScriptObject_Alloc(uint32_t slotCount, uint32_t defaultKind, int32_t kind, bool withSlots) {
    ScriptObject* obj = nullptr;
    ObjectPool* pool = kind >= 0 && kind < kObjectKindCount ? &g_ObjectPools[kind] : nullptr;
    if (pool && !pool->head) GC_TakeFreedObjects();
    if (pool && pool->head) {
        obj = pool->head;
        pool->head = obj->m_pPoolNext;
        // The pool's objects are most likely ones the collector thread freed
        // long ago: the one some allocations ahead (or, without a hint, the
        // next) is fetched now, for writing, so that its allocation does not
        // wait for it.
        if (ScriptObject* ahead = PoolAhead(obj))
            PrefetchPooled(ahead);
        else if (pool->head)
            PrefetchPooled(pool->head);
        obj->m_pPoolNext = nullptr;
        PoolAhead(obj) = nullptr;
    } else {
        obj = new ScriptObject(slotCount, defaultKind);
        obj->m_Kind = kind;
    }
    try {
        if (obj->m_SlotCapacity < slotCount) {
            if (withSlots && obj->m_pSlots)
                obj->m_pSlots = static_cast<RValue*>(MEM_REALLOC(obj->m_pSlots, uint64_t{slotCount} * sizeof(RValue)));
            obj->m_SlotCapacity = slotCount;
        }
        obj->m_SlotCount = slotCount;
        obj->m_Kind = kind;
        obj->m_DefaultKind = defaultKind;
        // Freeing left a pooled object's prototype null.
        SetSlotKinds(obj, defaultKind);
        if (withSlots && !obj->m_pSlots && slotCount > 0) {
            obj->m_pSlots = static_cast<RValue*>(MEM_ALLOC(uint64_t{slotCount} * sizeof(RValue)));
            obj->m_SlotCapacity = slotCount;
            SetSlotKinds(obj, defaultKind);
        }
        // Registration stores the slot, the generation and the creation cycle.
        GC_RegisterObject(obj);
    } catch (...) {
        // Refused memory: the object is no one's yet, so it goes with what it holds.
        delete obj;
        throw;
    }
    obj->m_Flags = OBJFLAG_EXTENSIBLE;
    return obj;
}

void ScriptObject_Free(ScriptObject* obj, bool keep) {
    if (!obj) return;
    if (obj->m_Kind == OBJKIND_METHOD) {
        GC_UnregisterObject(obj);
        obj->ClearWeakRefs();
        obj->DeleteThis();
        return;
    }
    if (obj->m_TableSlot != -1) {
        GC_UnregisterObject(obj);
        obj->m_Generation = 0;
    }
    ScriptObject_CallDisposeMember(obj);
    obj->m_pPrototype = nullptr;
    obj->m_pClassName = nullptr;
    obj->m_Flags = OBJFLAG_EXTENSIBLE;
    bool pooled = ObjectKind_IsPooled(obj->m_Kind);
    obj->Free(keep);
    if (pooled) PushOnPool(obj);
}

namespace {
bool g_freeingEveryObject = false;
}  // namespace

void ScriptObject_SetFreeingEveryObject(bool on) { g_freeingEveryObject = on; }

void ScriptObject_CallDisposeMember(ScriptObject* obj) {
    // When every object goes at once, members may already be freed: no dispose.
    if (g_freeingEveryObject) return;
    if (obj->m_Kind != OBJKIND_STRUCT || obj->m_pSlots) return;
    static VariableIdCache disposeId{"dispose"};
    int32_t id = Variable_CachedId(&disposeId);
    RValue* dispose = id >= 0 ? ScriptObject_FindVarOnChain(obj, id) : nullptr;
    if (!dispose || !ObjectModel_IsCallable(dispose)) return;
    RValue result = g_undefinedRV;
    ObjectModel_CallValue(obj, &result, dispose, 0, nullptr);
    RValue_Free(&result);
}

void ScriptObject_FreeToPendingPool(ScriptObject* obj, bool keep, GCDecrefList* list) {
    bool pooled = ObjectKind_IsPooled(obj->m_Kind);
    int32_t kind = obj->m_Kind;
    obj->FreeDeferred(keep, list);
    if (!pooled) return;
    ObjectPool& pool = g_ObjectPools[kind];
    PendingRing& ring = t_pendingRing[kind];
    ScriptObject*& oldest = ring.pushed[ring.count++ % kPoolAhead];
    PoolAhead(obj) = oldest;
    oldest = obj;
    obj->m_pPoolNext = pool.pendingHead;
    if (!pool.pendingHead) pool.pendingTail = obj;
    pool.pendingHead = obj;
    // Written once a batch, not once an object: the main thread reads the
    // flag's line.
    if (!g_ObjectPoolsPending) g_ObjectPoolsPending = true;
}

void ScriptObject_FreeContents(ScriptObject* obj, bool keep, GCDecrefList* list) {
    ReleaseSlots(obj);
    if (VarMap* map = obj->m_pMembers) {
        for (int32_t i = 0; i < map->Capacity(); ++i) {
            VarMapEntry& e = map->entries[i];
            if (e.hash <= 0) continue;
            RValue* cell = e.cell;
            if (keep) {
                --map->count;
                e.hash = 0;
            }
            if (!cell) continue;
            // A deferred release takes a copy of the value: the cell goes
            // back now like any other, so that freeing the map needs no
            // memory.
            ScriptObject_ReleaseDeadValue(cell, list);
            ReturnCell(map, cell, list);
        }
        if (keep && map->EntriesInBlock()) {
            map->Clear();
        } else {
            VarMap::Destroy(map);
            obj->m_pMembers = nullptr;
        }
    }
    obj->m_pPrototype = nullptr;
}

void ScriptObject_DeletePools() {
    for (ObjectPool& pool : g_ObjectPools) {
        while (ScriptObject* obj = pool.head) {
            pool.head = obj->m_pPoolNext;
            delete obj;
        }
    }
}

int64_t ScriptObject_ShrinkPools(int64_t budget, int64_t (*now)()) {
    if (budget <= 0) return 0;
    constexpr int32_t kClockEvery = 8;  // objects deleted between two readings of the clock
    const int64_t start = now();
    bool spent = false;
    for (ObjectPool& pool : g_ObjectPools) {
        for (int32_t deleted = 1; ScriptObject* obj = pool.head; ++deleted) {
            pool.head = obj->m_pPoolNext;
            delete obj;
            if (deleted % kClockEvery == 0 && now() - start > budget) {
                spent = true;
                break;
            }
        }
        if (spent) break;
    }
    const int64_t left = start + budget - now();
    return left < 1 ? 0 : left;
}

int64_t ScriptObject_PooledCount() {
    int64_t count = 0;
    for (const ObjectPool& pool : g_ObjectPools)
        for (const ScriptObject* obj = pool.head; obj; obj = obj->m_pPoolNext) ++count;
    return count;
}

void ScriptObject_CallClearWeakRefs(ScriptObject* obj) { obj->ClearWeakRefs(); }
RValue* ScriptObject_CallGetDisposeMethod(ScriptObject* obj) { return obj->GetDisposeMethod(); }

// ---- member access ----------------------------------------------------------------------

RValue* ScriptObject_FindOwnVar(ScriptObject* obj, int32_t id) {
    return obj->m_pMembers ? obj->m_pMembers->Find(id) : nullptr;
}

RValue* ScriptObject_FindOrAllocVar(ScriptObject* obj, int32_t id) {
    VarMap* map = obj->m_pMembers;
    if (!map) {
        map = obj->m_pMembers = VarMap::Create();  // empty: nothing to find
    } else if (!map->HomeIsEmpty(id)) {  // an empty home proves the id absent
        if (RValue* cell = map->Find(id)) return cell;
    }
    if (VarMap::HashOf(id) == 0) return nullptr;
    GC_BeforeMembersMove(obj, id, true);
    map->MakeRoom();
    RValue* cell = map->TakeCell();
    cell->i64 = 0;
    cell->flags = 0;
    cell->kind = obj->m_DefaultKind;
    if (!map->InsertAtEmptyHome(id, cell)) map->Insert(id, cell);
    return cell;
}

void ScriptObject_ReserveMembers(ScriptObject* obj, int32_t members) {
    if (!obj->m_pSlots && !obj->m_pMembers) obj->m_pMembers = VarMap::Create(members);
}

RValue* ScriptObject_FindVarOnChain(ScriptObject* obj, int32_t id) {
    int32_t links = 0;
    for (ScriptObject* o = obj; o && links < kMaxChainLength; o = o->m_pPrototype, ++links)
        if (RValue* cell = ScriptObject_FindOwnVar(o, id)) return cell;
    return nullptr;
}

RValue* ScriptObject_FindMemberByName(ScriptObject* obj, const char* name) {
    return CellForId(obj, Variable_FindSlot(0, name));
}

RValue* ScriptObject_GetMemberByName(ScriptObject* obj, const char* name) {
    return CellForId(obj, Variable_FindOrAdd(0, name));
}

bool ScriptObject_HasMember(ScriptObject* obj, const char* name) {
    if (!obj->m_pMembers) return false;
    int32_t id = Variable_FindSlot(0, name);
    if (id < 0) return false;
    RValue* cell = obj->m_pMembers->Find(id);
    return cell && RValue_Kind(cell) != RVK_UNSET;
}

bool ScriptObject_IsExtensible(const ScriptObject* obj) { return obj->IsExtensible(); }

bool ScriptObject_RemoveMember(ScriptObject* obj, int32_t id) {
    if (!obj->m_pMembers) return false;
    GC_BeforeMembersMove(obj, id, false);
    RValue* cell = obj->m_pMembers->Remove(id);
    if (!cell) return false;
    ReleaseToUndefined(cell);
    ReturnCell(obj->m_pMembers, cell, nullptr);
    return true;
}

RValue* ScriptObject_SlotCell(ScriptObject* obj, int32_t i) { return CellForId(obj, i); }

// ---- member setters ---------------------------------------------------------------------

MemberName::MemberName(VariableIdCache& name) : text(name.name), cache(&name) {}

void ScriptObject_AddMemberObject(ScriptObject* obj, MemberName name, ScriptObject* value, uint32_t flags) {
    RValue v;
    v.obj = value;
    v.kind = RVK_STRUCT;
    v.flags = 0;
    RValue* cell = PrepareMember(obj, name);
    if (!cell) return;
    *cell = v;
    cell->flags = flags;
    GC_WriteBarrier(obj, value);
}

void ScriptObject_AddMemberBool(ScriptObject* obj, MemberName name, uint32_t value, uint32_t flags) {
    RValue v;
    v.real = static_cast<double>(value);
    v.kind = RVK_BOOL;
    StoreMember(obj, name, v, flags);
}

void ScriptObject_AddMemberInt(ScriptObject* obj, MemberName name, int32_t value, uint32_t flags) {
    StoreMember(obj, name, RValue_MakeReal(value), flags);
}

void ScriptObject_AddMemberReal(ScriptObject* obj, MemberName name, double value, uint32_t flags) {
    StoreMember(obj, name, RValue_MakeReal(value), flags);
}

void ScriptObject_AddMemberInt64(ScriptObject* obj, MemberName name, int64_t value, uint32_t flags) {
    StoreMember(obj, name, RValue_MakeInt64(value), flags);
}

void ScriptObject_AddMemberPtr(ScriptObject* obj, MemberName name, void* value, uint32_t flags) {
    StoreMember(obj, name, RValue_MakePtr(value), flags);
}

void ScriptObject_AddMemberString(ScriptObject* obj, MemberName name, const char* value, uint32_t flags) {
    RValue* cell = PrepareMember(obj, name);
    if (!cell) return;
    *cell = g_undefinedRV;
    RValue_CreateString(cell, value);
    cell->flags = flags;
}

void ObjectModel_CopyValueRef(RValue* dst, const RValue* src) {
    dst->kind = src->kind;
    dst->flags = src->flags;
    dst->i64 = src->i64;
    RValue_CopyRef(dst, src);
}

void ScriptObject_AddMemberValue(ScriptObject* obj, MemberName name, const RValue* value, uint32_t flags) {
    if (!obj->IsExtensible()) return;
    RValue copy;
    {
        GCContextScope holder(obj);
        ObjectModel_CopyValueRef(&copy, value);
    }
    RValue* cell = PrepareMember(obj, name);
    if (!cell) {
        RValue_Free(&copy);
        return;
    }
    *cell = copy;
    cell->flags = flags;
}

void ScriptObject_AddNativeProperty(ScriptObject* obj, const char* name, bool shared, PropertyFn getter,
                                    PropertyFn setter, uint32_t flags) {
    // Scope kind 3 names no script scope, so only a built-in variable answers.
    int32_t id = Variable_FindForScope(name, 3);
    if (id < 0) id = Variable_FindOrAdd(0, name);
    RValue* cell = CellForId(obj, id);
    if (!cell) return;
    ReleaseToUndefined(cell);
    ScriptObject* property = Property_Create(shared ? nullptr : obj, getter, setter);
    if (!property) return;
    cell->obj = property;
    cell->kind = RVK_STRUCT;
    cell->flags = flags;
    GC_WriteBarrier(obj, property);
}

void ScriptObject_AddWeakRef(ScriptObject* obj, WeakRef* weakRef) {
    obj->m_pWeakRefs = static_cast<WeakRef**>(
        MEM_REALLOC(obj->m_pWeakRefs, (uint64_t{obj->m_WeakRefCount} + 1) * sizeof(WeakRef*)));
    obj->m_pWeakRefs[obj->m_WeakRefCount++] = weakRef;
    GC_WriteBarrier(obj, weakRef);
}

void ScriptObject_SetupNativeClass(ScriptObject* obj, ScriptObject** prototypeVar, const char* className,
                                   const char* prototypeName, const NativeClassProperty* table, int32_t rows) {
    obj->m_Flags |= OBJFLAG_EXTENSIBLE;
    obj->m_pClassName = className;
    obj->m_GetHook = s_services.getOwnProperty;
    obj->m_DeleteHook = s_services.deleteHook;
    obj->m_DefineHook = s_services.defineOwnProperty;
    if (!prototypeVar) return;
    if (!*prototypeVar) {
        RValue holder;
        ScriptObject* proto = RValue_NewStruct(&holder);
        proto->m_pPrototype = s_services.objectPrototype ? s_services.objectPrototype() : nullptr;
        GC_WriteBarrier(proto, proto->m_pPrototype);
        proto->m_pClassName = prototypeName;
        proto->m_Flags |= OBJFLAG_EXTENSIBLE;
        proto->m_Kind = OBJKIND_PROTOTYPE;
        proto->m_GetHook = s_services.getOwnProperty;
        for (int32_t i = 0; i < rows; ++i)
            ScriptObject_AddNativeProperty(proto, table[i].name, true, table[i].getter, table[i].setter, 0);
        ObjectContainer_Add(proto);
        *prototypeVar = proto;
        GC_ForgetOnFreeAll(prototypeVar);
    }
    obj->m_pPrototype = *prototypeVar;
    GC_WriteBarrier(obj, *prototypeVar);
}

// ---- the language layer's services ------------------------------------------------------

void ObjectModel_SetServices(const ObjectModelServices& services) { s_services = services; }
const ObjectModelServices& ObjectModel_GetServices() { return s_services; }

void ObjectModel_InitPlainStruct(ScriptObject* obj) {
    if (s_services.initPlainStruct) {
        s_services.initPlainStruct(obj);
        return;
    }
    obj->m_Flags |= OBJFLAG_EXTENSIBLE;
    obj->m_pClassName = "Object";
    obj->m_GetHook = s_services.getOwnProperty;
    obj->m_DeleteHook = s_services.deleteHook;
    obj->m_DefineHook = s_services.defineOwnProperty;
}

bool ObjectModel_IsCallable(const RValue* v) {
    return RValue_Kind(v) == RVK_STRUCT && v->obj && v->obj->m_Kind == OBJKIND_METHOD;
}

int ObjectModel_CallValue(ScriptObject* self, RValue* result, const RValue* callable, int32_t argc, RValue* args) {
    if (!s_services.callValue || !ObjectModel_IsCallable(callable)) return 1;
    return s_services.callValue(self, result, callable, argc, args);
}

bool Struct_CallToString(ScriptObject* obj, RValue* result) {
    static VariableIdCache toStringId{"toString"};
    int32_t id = Variable_CachedId(&toStringId);
    RValue* member = id >= 0 && obj ? ScriptObject_FindVarOnChain(obj, id) : nullptr;
    if (!member || !ObjectModel_IsCallable(member) || !s_services.callValue) return false;
    return ObjectModel_CallValue(obj, result, member, 0, nullptr) == 0;
}
