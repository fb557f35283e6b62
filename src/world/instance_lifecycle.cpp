#include "world/instance_lifecycle.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/console.h"
#include "runner/frame_loop.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables_services.h"
#include "world/event_dispatch.h"
#include "world/instance_activation.h"
#include "world/instance_iterator.h"
#include "world/instance_queries.h"
#include "world/object_table.h"
#include "world/room.h"

namespace {

constexpr uint32_t kOwnedFlags = 0x10000 | 0x20000 | 0x800000;

Instance* AsInstance(ScriptObject* obj) {
    return obj && obj->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(obj) : nullptr;
}

// The rollback session: whether it defers the destruction of managed
// instances (a sync test), and whether it refuses changes to managed objects
// now. Without the session, neither.
bool RollbackActive() { return Run_RollbackActive(); }
bool RollbackRefuses() {
    const char* reason = nullptr;
    return g_VarRunner.rollbackGuard && g_VarRunner.rollbackGuard(&reason) > 0;
}

bool ObjectManaged(const Instance* inst) { return inst->m_pObject && (inst->m_pObject->flags & OBJECT_MANAGED); }

// Event_Perform(inst, inst, type, 0): an object without the event (most, for
// the events of creation and destruction) is answered here by its event
// map's note of types.
void PerformOwn(Instance* inst, int32_t type) {
    if (CEvent* event = Object_GetEvent(Object_Get(inst->i_objectindex), type, 0))
        Event_PerformLookedUp(inst, inst, event, type, 0);
}

// Pre-Create, the variables, Create, then the created bit.
Instance* Finish(Instance* inst, ScriptObject* owner, ScriptObject* vars) {
    if (!inst) return nullptr;  // the creation was refused
    if (owner) {
        inst->m_Instflags |= kOwnedFlags;
        inst->m_pAttached = owner;
        GC_WriteBarrier(inst, owner);
    }
    PerformOwn(inst, EV_PRECREATE);
    Instance_ApplyStructVars(inst, vars);
    PerformOwn(inst, EV_CREATE);
    inst->m_Instflags |= INSTFLAG_CREATED;
    return inst;
}

bool ObjectMissing(int32_t objectIndex) {
    if (Object_Exists(objectIndex)) return false;
    VM_Error("Creating instance for non-existing object: %d", objectIndex);
    return true;
}

// The destroyed bit, counted for the destruction pass; the snapshot of the
// instance's list goes out of date.
void MarkDestroyed(Instance* inst) {
    inst->m_Instflags |= INSTFLAG_DESTROYED;
    ++g_PendingRemovals;
    const bool deactivated = (inst->m_Instflags & INSTFLAG_DEACTIVATED) != 0;
    Instance_MarkSnapshotsOutOfDate(!deactivated, deactivated);
}

}  // namespace

// ---- creation ---------------------------------------------------------------------------------

Instance* Instance_Create(int32_t objectIndex, float depth, ScriptObject* owner, ScriptObject* vars, float x, float y) {
    if (!g_RunRoom || ObjectMissing(objectIndex)) return nullptr;
    return Finish(Room_CreateInstanceDepth(g_RunRoom, depth, objectIndex, x, y), owner, vars);
}

Instance* Instance_CreateLayer(int32_t objectIndex, int32_t layerId, ScriptObject* owner, ScriptObject* vars, float x,
                               float y) {
    if (!g_RunRoom || ObjectMissing(objectIndex)) return nullptr;
    RoomLayer* layer = Layers_FindById(&g_RunRoom->layers, layerId);
    if (!layer) {
        g_DebugConsole->Output("Specified layer does not exist\n");
        return nullptr;
    }
    return Finish(Room_CreateInstanceLayer(g_RunRoom, layer, objectIndex, x, y), owner, vars);
}

Instance* Instance_CreateLayerByName(int32_t objectIndex, const char* layerName, ScriptObject* owner,
                                     ScriptObject* vars, float x, float y) {
    if (!g_RunRoom || ObjectMissing(objectIndex)) return nullptr;
    RoomLayer* layer = Layers_FindByName(&g_RunRoom->layers, layerName);
    if (!layer) {
        VM_Error("instance_create_layer :: specified layer \"%s\" does not exist", layerName);
        return nullptr;
    }
    return Finish(Room_CreateInstanceLayer(g_RunRoom, layer, objectIndex, x, y), owner, vars);
}

Instance* Instance_Copy(ScriptObject* self, bool performEvents) {
    if (!g_RunRoom) return nullptr;
    Instance* source = AsInstance(self);
    if (!source) {
        VM_Error("instance_copy : source is not an instance");
        return nullptr;
    }
    const int32_t id = ++g_RoomLastInstanceId;
    auto* copy = new Instance(id, source->i_objectindex, false, source->i_x, source->i_y);
    copy->CopyFrom(source, true);
    // The copy is on no layer yet; nor is it in the deactivated list or the
    // object-change list that the source's bits may name (it joined its
    // object's lists above).
    copy->m_Instflags &= ~(INSTFLAG_ON_LAYER | INSTFLAG_ACTIVATION_TRACKED | INSTFLAG_OBJECT_CHANGED);
    copy->m_ID = id;
    Room_AddExistingInstance(g_RunRoom, copy);
    // A copy of a deactivated or destroyed source carries its bits: the flush
    // must move it and the destruction pass must count it.
    if (copy->m_Instflags & INSTFLAG_DEACTIVATED) Instance_RecordActivationChange(copy);
    if (copy->m_Instflags & INSTFLAG_DESTROYED) ++g_PendingRemovals;
    if (performEvents) {
        Event_Perform(copy, copy, EV_PRECREATE, 0);
        Event_Perform(copy, copy, EV_CREATE, 0);
        copy->m_Instflags |= INSTFLAG_CREATED;
    }
    return copy;
}

// ---- destruction -----------------------------------------------------------------------------

void Instance_Destroy(ScriptObject* obj) {
    Instance* inst = AsInstance(obj);
    if (!inst) {
        VM_Error("not an instance");
        return;
    }
    if (inst->m_Instflags & INSTFLAG_DESTROY_STARTED) return;
    inst->m_Instflags |= INSTFLAG_DESTROY_STARTED;
    PerformOwn(inst, EV_DESTROY);
    PerformOwn(inst, EV_CLEANUP);
    MarkDestroyed(inst);
}

void Instance_DestroyOne(Instance* inst, bool runDestroyEvent, bool force) {
    if (!inst) return;
    if (ObjectManaged(inst) && RollbackRefuses())
        VM_Error("Unable to destroy managed object during draw or destroy event and before the rollback start event.");
    if (inst->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED)) return;
    if (!force && (inst->m_Instflags & INSTFLAG_MANAGED) && RollbackActive()) {
        if (!(inst->m_Instflags & INSTFLAG_AWAITING_DESTROY))
            Room_ScheduleDestruction(inst, g_RollbackCurrentFrame, runDestroyEvent);
        return;
    }
    if (runDestroyEvent) return Instance_Destroy(inst);
    PerformOwn(inst, EV_CLEANUP);
    MarkDestroyed(inst);
}

void Instance_DestroyTarget(ScriptObject* self, ScriptObject* other, int32_t target, bool runDestroyEvent, bool force) {
    if (target == VM_INSTANCE_SELF || target == VM_INSTANCE_OTHER) {
        ScriptObject* named = target == VM_INSTANCE_SELF ? self : other;
        if (named && !AsInstance(named)) return VM_Error("not an instance");
    }
    InstanceIterator it;
    for (it.Begin(target, self, other, false); Instance* inst = it.Current(); it.Next()) {
        // An object's instances: the next one's record loads meanwhile.
        if (it.phase == 0 && it.objectCursor->next) Instance_Prefetch(it.objectCursor->next->instance);
        Instance_DestroyOne(inst, runDestroyEvent, force);
    }
}

// ---- change -----------------------------------------------------------------------------------

void Instance_Change(ScriptObject* obj, int32_t objectIndex, bool performEvents) {
    if (!Object_Exists(objectIndex)) return VM_Error("Asking to change into non-existing object: %d", objectIndex);
    Instance* inst = AsInstance(obj);
    if (inst && inst->i_objectindex == objectIndex) return;
    if (!inst) return VM_Error("not an instance");
    if (!performEvents) return inst->ChangeObject(objectIndex);
    if (!(inst->m_Instflags & INSTFLAG_DESTROY_STARTED)) {
        Event_Perform(inst, inst, EV_DESTROY, 0);
        Event_Perform(inst, inst, EV_CLEANUP, 0);
    }
    inst->ChangeObject(objectIndex);
    Event_Perform(inst, inst, EV_PRECREATE, 0);
    Event_Perform(inst, inst, EV_CREATE, 0);
}

// ---- the deferred-work lists -------------------------------------------------------------------

void Instance_RecordObjectChange(Instance* inst) {
    // The object-changed bit is set right after this call and cleared by the
    // flush: while it is set the instance is in the list.
    if (!(inst->m_Instflags & INSTFLAG_OBJECT_CHANGED)) g_ObjectChangedInstances.push_back(inst);
}

// The activation-change list's members, so that a whole room deactivated at
// once is noted in linear time. The set may hold more than the list (a list
// emptied elsewhere, a freed instance's address): a hit is checked against
// the list.
namespace {
std::unordered_set<Instance*> s_activationNoted;
}  // namespace

void Instance_RecordActivationChange(Instance* inst) {
    std::vector<Instance*>& list = g_ActivationChangedInstances;
    if (list.empty()) s_activationNoted.clear();
    if (s_activationNoted.insert(inst).second || std::find(list.begin(), list.end(), inst) == list.end())
        list.push_back(inst);
}

void Instance_RemoveFromRoomLists(Instance* inst) {
    if (!s_activationNoted.empty()) s_activationNoted.erase(inst);
    Room_ForgetDeferred(inst);
    Instance_DropSnapshots();
}

void Instance_FlushDeferred() {
    // Object changes first: an instance that sits in the deactivated list
    // stays out of its object's lists until it is moved back.
    std::vector<Instance*> changed;
    changed.swap(g_ObjectChangedInstances);
    for (Instance* inst : changed) {
        inst->RelinkObject();
        inst->m_Instflags &= ~INSTFLAG_OBJECT_CHANGED;
        if (inst->m_Instflags & INSTFLAG_ACTIVATION_TRACKED) inst->LeaveObjectLists();
    }
    if (!g_ActivationChangedInstances.empty()) {
        if (g_RunRoom) Room_ReactivateInstances(g_RunRoom);
        g_ActivationChangedInstances.clear();
        s_activationNoted.clear();
    }
}
