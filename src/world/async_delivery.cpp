/*
 * Runs the frame's asynchronous phase and sends each resulting event to the instances that handle
 * it. Run_ProcessAsync passes Deliver to the request walk, Deliver publishes the map for the
 * length of one event, and Run_PerformAsyncEvent goes through the listed objects and their
 * instances. F_EventPerformAsync only queues, so its event comes back through the same walk.
 */
#include "world/async_delivery.h"

#include "data/async_request.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "vm/builtin_variables_services.h"
#include "world/event_dispatch.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/script_callbacks.h"
#include "world/update_phase.h"

namespace {
constexpr uint32_t kDeliveredMask = 0x10FFDF;
constexpr int32_t kFirstAsyncEvent = 60;
constexpr int32_t kLastAsyncEvent = 80;
constexpr uint32_t kSkippedByPasses = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;

void Deliver(int32_t eventNumber, int32_t mapIndex) {
    const int32_t previous = g_EngineDisplay.asyncLoadMap;
    g_EngineDisplay.asyncLoadMap = mapIndex;
    // Puts the previous map back even when an event leaves by an exception, and lets a delivery
    // nested in another return to the outer map.
    struct Restore {
        int32_t map;
        ~Restore() { g_EngineDisplay.asyncLoadMap = map; }
    } restore{previous};
    Run_PerformAsyncEvent(eventNumber);
}
}  // namespace

void Run_PerformAsyncEvent(int32_t n) {
    // The range test comes first so that the shift stays within 0 to 20. For 65 the shift is 5 and
    // the bit is clear, so the event is dropped; for 80 it is 20 and the bit is set.
    if (n < kFirstAsyncEvent || n > kLastAsyncEvent || !((kDeliveredMask >> (n - kFirstAsyncEvent)) & 1)) return;
    // The sequences' asynchronous hook runs first.
    if (auto hook = Run_GetUpdateServices().sequencesRoomEvent) hook(EV_OTHER, n);
    const int64_t pass = g_EventPassCounter++;
    int32_t count = 0;
    const int32_t* objects = ObjectLists_Get(EV_OTHER, n, &count);
    for (int32_t k = 0; k < count; ++k) {
        const CObject* object = Object_Get(objects[k]);
        if (!object) continue;
        for (ObjectInstanceNode* node = object->instances.first; node;) {
            // Read before the event runs, which may unlink this node.
            ObjectInstanceNode* next = node->next;
            Instance* inst = node->instance;
            if (!(inst->m_Instflags & kSkippedByPasses) && inst->m_PassStamp <= pass)
                PerformEvent(inst, inst, inst->i_objectindex, EV_OTHER, n);
            node = next;
        }
        // Events may have changed the list.
        objects = ObjectLists_Get(EV_OTHER, n, &count);
    }
}

void Run_ProcessAsync() {
    // Script callbacks come before any request of the frame.
    Run_RunScriptCallbacks();
    // What the platform's HTTP client finished since the last frame reaches the records first.
    if (g_HttpPlatform.poll) g_HttpPlatform.poll();
    LoadSave_ProcessRequests(Deliver);
}

void F_EventPerformAsync(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t type = Arg_ReadInt32(args, 0);
    const int32_t map = Arg_ReadInt32(args, 1);
    LoadSave_QueueAsyncEvent(map, type);
}
