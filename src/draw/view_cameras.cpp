/*
 * Looks up the cameras of the current room's visible views and brackets the drawing of each view
 * with its camera's begin and end scripts. Begin and end must come in pairs, because ending acts
 * on whichever camera is active at that moment. The view-port table is reached through two
 * replaceable callbacks, and without them recording and resetting do nothing.
 */
#include "draw/view_cameras.h"

#include "draw/camera.h"
#include "draw/camera_manager.h"
#include "world/room.h"

namespace {
ViewPortRecordServices s_ports{};

const RoomViewSlot* VisibleView(int32_t view) {
    if (!g_RunRoom || view < 0 || view >= kRoomSlotCount) return nullptr;
    const RoomViewSlot& v = g_RunRoom->fields.views[view];
    return v.visible ? &v : nullptr;
}

// The camera is made active before its script runs, and applied after it, so changes the script
// makes to the camera still count.
void Begin(CCamera* camera) {
    CameraManager_SetActiveCamera(camera->id);
    camera->RunBeginScript();
    camera->Apply();
}
}  // namespace

void ViewCameras_SetViewPortServices(const ViewPortRecordServices& services) { s_ports = services; }

void ViewPort_ResetAllTables() {
    if (s_ports.resetAll) s_ports.resetAll();
}

void ViewCameras_UpdateAll() {
    for (int32_t view = 0; view < kRoomSlotCount; ++view)
        if (const RoomViewSlot* v = VisibleView(view))
            if (CCamera* camera = CameraManager_GetCamera(v->cameraId)) camera->Update();
}

bool ViewCameras_Begin(int32_t view) {
    const RoomViewSlot* v = VisibleView(view);
    CCamera* camera = v ? CameraManager_GetCamera(v->cameraId) : nullptr;
    if (!camera) return false;
    Begin(camera);
    if (s_ports.record)
        s_ports.record(view, v->surfaceId, camera->id, float(v->xport), float(v->yport), float(v->wport),
                       float(v->hport), camera->viewX, camera->viewY, camera->viewWidth, camera->viewHeight,
                       camera->angle);
    return true;
}

void ViewCameras_BeginWholeRoom() {
    CCamera* camera = CameraManager_GetDefaultOrInternal();
    // Without a room the camera gets a size of zero.
    const float w = g_RunRoom ? float(g_RunRoom->fields.width) : 0, h = g_RunRoom ? float(g_RunRoom->fields.height) : 0;
    Camera_SetupFor2DView(camera, 0, 0, w, h, 0);
    Begin(camera);
}

void ViewCameras_End() {
    if (CCamera* camera = CameraManager_GetActiveCamera()) camera->RunEndScript();
    CameraManager_SetActiveCamera(-1);
}
