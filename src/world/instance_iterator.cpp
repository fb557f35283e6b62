/*
 * Turns a target into a sequence of instances through a small state machine. Begin picks the
 * starting phase, Current finds the entry to give and moves to a later phase when one runs out,
 * and Next steps past that entry. For an object the phases run upwards from 0 to 3; the other
 * targets stay in one phase. The walk reads the room's lists and the shared change lists directly,
 * so changes made in the loop body can show up in it.
 */
#include "world/instance_iterator.h"

#include "value/instance.h"
#include "value/instance_map.h"
#include "world/object_table.h"
#include "world/room.h"

namespace {

constexpr uint32_t kOutOfPlay = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;

// Only instances are iterated: a struct self (or the global object) gives none.
Instance* AsInstance(ScriptObject* obj) {
    return obj && obj->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(obj) : nullptr;
}

}  // namespace

// Matches the object itself or an ancestor: if object 7 has parent 3, an instance of 7 matches
// both 7 and 3.
bool Instance_IsOf(const Instance* inst, int32_t objectIndex) {
    return inst->i_objectindex == objectIndex || Object_InheritsFrom(Object_Get(inst->i_objectindex), objectIndex);
}

bool Instance_InPlay(const Instance* inst) { return (inst->m_Instflags & kOutOfPlay) == 0; }

bool InstanceIterator::Descends(const Instance* inst) const { return Instance_IsOf(inst, target); }

void InstanceIterator::Begin(int32_t t, ScriptObject* self, ScriptObject* other, bool withDeactivated) {
    *this = InstanceIterator{};
    target = t;
    includeDeactivated = withDeactivated;
    // Phase -1 with no single instance is the empty walk, which is what a struct caller, the
    // global target or a missing room ends up with.
    phase = -1;
    index = 0;
    switch (t) {
        case VM_INSTANCE_SELF: single = AsInstance(self); return;
        case VM_INSTANCE_OTHER: single = AsInstance(other); return;
        case VM_INSTANCE_GLOBAL: return;  // the global object is no instance
        // The deactivated list is not walked for this target, whatever withDeactivated says.
        case VM_INSTANCE_ALL:
            if (g_RunRoom) {
                allCursor = g_RunRoom->active.head;
                phase = -2;
            }
            return;
        default: break;
    }
    if (t >= kFirstInstanceId) {
        single = InstanceMap_Find(t);
        return;
    }
    phase = 0;
    object = Object_Get(t);
    if (!object) {
        // Names no object: nothing, not even the pending lists.
        phase = 3;
        includeDeactivated = false;
        return;
    }
    objectCursor = object->instancesRecursive.first;
    // A node without an instance marks the end of the list just as a null node does.
    if (!objectCursor || !objectCursor->instance) phase = 1;
}

// Calling this again without Next gives the same entry, as a match does not move the cursor. Each
// continue goes round the outer loop into the new phase.
Instance* InstanceIterator::Current() {
    for (;;) {
        switch (phase) {
            case -2: return allCursor;
            case -1: return single;
            case 0: return objectCursor ? objectCursor->instance : nullptr;
            case 1:
                // An index checked against the current size stays usable when the loop body adds
                // to the list, where a vector iterator could be invalidated.
                for (; index < static_cast<int32_t>(g_ObjectChangedInstances.size()); ++index)
                    if (Descends(g_ObjectChangedInstances[static_cast<size_t>(index)]))
                        return g_ObjectChangedInstances[static_cast<size_t>(index)];
                phase = 2;
                index = 0;
                continue;
            case 2:
                for (; index < static_cast<int32_t>(g_ActivationChangedInstances.size()); ++index) {
                    Instance* inst = g_ActivationChangedInstances[static_cast<size_t>(index)];
                    // Without the tracked bit the instance is still in its object's lists, so
                    // phase 0 has already covered it.
                    if ((inst->m_Instflags & INSTFLAG_ACTIVATION_TRACKED) && Descends(inst)) return inst;
                }
                phase = 3;
                index = 0;
                if (!includeDeactivated || !g_RunRoom) return nullptr;
                deactivatedCursor = g_RunRoom->deactivated.head;
                continue;
            case 3:
                if (!includeDeactivated) return nullptr;
                // Instances given in phase 2 still sit in this list, so a walk that includes
                // deactivated ones meets them again here.
                while (deactivatedCursor && !Descends(deactivatedCursor))
                    deactivatedCursor = Room_NextInList(deactivatedCursor);
                return deactivatedCursor;
            default: return nullptr;
        }
    }
}

void InstanceIterator::Next() {
    switch (phase) {
        case -2:
            if (allCursor) allCursor = Room_NextInList(allCursor);
            return;
        // Dropping the pointer ends the walk after its one instance.
        case -1: single = nullptr; return;
        case 0:
            // The link is read after the loop body has run, so the current node must outlive the
            // body.
            objectCursor = objectCursor ? objectCursor->next : nullptr;
            if (!objectCursor || !objectCursor->instance) {
                phase = 1;
                index = 0;
            }
            return;
        case 1:
            if (index < static_cast<int32_t>(g_ObjectChangedInstances.size())) ++index;
            else phase = 2, index = 0;
            return;
        case 2:
            if (index < static_cast<int32_t>(g_ActivationChangedInstances.size())) {
                ++index;
                return;
            }
            // Reached only when the index is already past the end; it makes the same move to phase
            // 3 as Current does.
            phase = 3;
            index = 0;
            deactivatedCursor = includeDeactivated && g_RunRoom ? g_RunRoom->deactivated.head : nullptr;
            return;
        case 3:
            if (deactivatedCursor) deactivatedCursor = Room_NextInList(deactivatedCursor);
            return;
        default: return;
    }
}
