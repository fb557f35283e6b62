// The recogniser's default world: the game's objects, instances and event
// passes.
#include <algorithm>

#include "input/gestures.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "world/collision_tests.h"
#include "world/event_dispatch.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/update_phase.h"

namespace {

// Instances with one of these flags are passed over both when they are collected and when events
// are delivered.
constexpr uint32_t kSkippedByPasses = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;

bool AnyGestureEvents() {
    // Counts the objects listed for each gesture event, in the plain range and in the global one.
    // A game with only global gesture events still gives true.
    int32_t sum = 0;
    for (int32_t base : {0, kGestureGlobalOffset}) {
        for (int32_t s = GESTURE_TAP; s <= GESTURE_ROTATE_END; ++s) {
            int32_t count = 0;
            ObjectLists_Get(EV_GESTURE, base + s, &count);
            sum += count;
        }
    }
    return sum > 0;
}

bool UnderPoint(Instance* inst, float x, float y) {
    const UpdateServices& u = Run_GetUpdateServices();
    // An installed service replaces the engine's own point test.
    return u.collidesWithPoint ? u.collidesWithPoint(inst, x, y) : Instance_CollidesWithPoint(inst, true, x, y);
}

void Collect(int32_t subtype, float x, float y, int64_t pass, std::vector<int32_t>* ids) {
    int32_t count = 0;
    const int32_t* objects = ObjectLists_Get(EV_GESTURE, subtype, &count);
    for (int32_t k = 0; k < count; ++k) {
        const CObject* object = Object_Get(objects[k]);
        if (!object) continue;
        for (ObjectInstanceNode* node = object->instances.first; node; node = node->next) {
            Instance* inst = node->instance;
            // BeginPass gives the counter's old value. With the counter at 7 the pass is 7, and an
            // instance stamped 8 is left out.
            if ((inst->m_Instflags & kSkippedByPasses) || inst->m_PassStamp > pass) continue;
            // The list may already hold ids from another subtype or object. Without this search an
            // instance would get the event twice.
            if (std::find(ids->begin(), ids->end(), inst->m_ID) != ids->end()) continue;
            if (UnderPoint(inst, x, y)) ids->push_back(inst->m_ID);
        }
    }
}

int64_t BeginPass() { return g_EventPassCounter++; }

void Deliver(int32_t subtype, const std::vector<int32_t>& ids) {
    for (int32_t id : ids) {
        // Looked up again by id, since an earlier event may have destroyed the instance.
        Instance* inst = InstanceMap_Find(id);
        if (!inst || (inst->m_Instflags & kSkippedByPasses)) continue;
        const CObject* object = Object_Get(inst->i_objectindex);
        if (!object || !Object_HasEvent(object, EV_GESTURE, subtype)) continue;
        Event_Perform(inst, inst, EV_GESTURE, subtype);
    }
    // Runs once per event, even when ids is empty.
    Run_EventPass(EV_GESTURE, subtype + kGestureGlobalOffset);
}

}  // namespace

GestureWorld Gesture_DefaultWorld() { return GestureWorld{AnyGestureEvents, Collect, BeginPass, Deliver}; }
