// STAND-IN: see room_draw_standin.h.
#include "layers/room_draw_standin.h"

#include <algorithm>
#include <vector>

#include "draw/view_cameras.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "vm/builtin_variables_services.h"
#include "world/draw_phase.h"
#include "world/event_dispatch.h"
#include "world/room.h"
#include "world/room_switch.h"

namespace {
constexpr uint32_t kSkipped = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;
constexpr int32_t kDraw = 0, kDrawGui = 64, kDrawBegin = 72, kDrawEnd = 73, kGuiBegin = 74, kGuiEnd = 75,
                  kPreDraw = 76, kPostDraw = 77;

// Works on a snapshot: each depth and id pair is collected and sorted before the first event runs,
// and each id is looked up again just before its own event. An instance removed by an earlier
// event is thus skipped, and one added meanwhile waits for the next call.
void PerformOnLayers(int32_t subtype) {
    CRoom* room = g_RunRoom;
    if (!room) return;
    // Instances on a layer are drawn in the layers' order (greatest depth
    // first), the rest by their own depth among them. The ids are taken
    // first, as events may add or remove instances and layers.
    struct Entry {
        float depth;
        int32_t id;
    };
    std::vector<Entry> entries;
    for (const RoomLayer& layer : room->layers.layers)
        for (int32_t id : layer.instanceIds) entries.push_back({static_cast<float>(layer.depth), id});
    for (Instance* inst = room->active.head; inst; inst = Room_NextInList(inst))
        if (!(inst->m_Instflags & INSTFLAG_ON_LAYER)) entries.push_back({inst->i_depth, inst->m_ID});
    // The sort must be stable: entries of equal depth keep the order they were collected in, layer
    // instances ahead of those on no layer. Layers at 0 and 100 with a loose instance at 100 run
    // as layer 100, loose, layer 0.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.depth > b.depth; });
    for (const Entry& e : entries) {
        Instance* inst = InstanceMap_Find(e.id);
        // The flags are read here and not at collection, so hiding an instance in one event
        // already counts for the entries after it.
        if (!inst || (inst->m_Instflags & kSkipped) || !(inst->m_Instflags & INSTFLAG_VISIBLE)) continue;
        Event_Perform(inst, inst, EV_DRAW, subtype);
    }
}

void DrawView() {
    PerformOnLayers(kDrawBegin);
    Run_FlushDeferred();
    PerformOnLayers(kDraw);
    Run_FlushDeferred();
    PerformOnLayers(kDrawEnd);
    Run_FlushDeferred();
}
}  // namespace

void Room_DrawViews() {
    CRoom* room = g_RunRoom;
    if (!room) return;
    ViewCameras_UpdateAll();
    PerformOnLayers(kPreDraw);
    if (room->fields.viewsEnabled) {
        for (int32_t v = 0; v < kRoomSlotCount; ++v) {
            g_EngineDisplay.viewCurrent = v;
            // The room is read again for each view, because events run for the view before may
            // have changed it.
            if (!g_RunRoom || !g_RunRoom->fields.views[v].visible) continue;
            // A view that does not begin gets no events and no matching ViewCameras_End.
            if (!ViewCameras_Begin(v)) continue;
            DrawView();
            ViewCameras_End();
        }
    } else {
        g_EngineDisplay.viewCurrent = 0;
        ViewCameras_BeginWholeRoom();
        DrawView();
        ViewCameras_End();
    }
    g_EngineDisplay.viewCurrent = 0;
    PerformOnLayers(kPostDraw);
    Run_FlushDeferred();
    for (int32_t subtype : {kGuiBegin, kDrawGui, kGuiEnd}) {
        PerformOnLayers(subtype);
        Run_FlushDeferred();
    }
}

void RoomDraw_Install() { Run_SetDrawServices({Room_DrawViews}); }
