/*
 * Connects the camera manager and the surfaces to the runner and to the rooms. The runner calls in
 * through a plugin record for registering built-ins and ending the game, while the rooms use a
 * table of service functions that pass cameras by id, with -1 for none. Cameras_Install hands over
 * that table and two graphics hooks.
 */
#include "draw/camera_plugin.h"

#include <cstring>

#include "draw/camera.h"
#include "draw/camera_builtins.h"
#include "draw/camera_manager.h"
#include "draw/surface_builtins.h"
#include "draw/surfaces.h"
#include "graphics/texture_emitters.h"
#include "graphics/texture_table.h"
#include "vm/builtin_variables_services.h"
#include "world/room_camera_services.h"

namespace {
void RegisterAt(const char* point) {
    if (std::strcmp(point, "draw.cameras") == 0) Camera_RegisterFunctions();
    if (std::strcmp(point, "draw.surfaces") == 0) SurfaceBuiltins_Register();
}

void EndGame() {
    GR_Surface_FreeAll();
    CameraManager_Clear();
}

void BeginDefinitions() {
    CameraManager_Clear();
    // The clear has emptied the slots and put the search start back to 0, so the default camera
    // gets id 0.
    CameraManager_CreateDefaultCamera();
}

int32_t CreateFromView(const RoomViewSlot& v) {
    const CameraViewEntry entry{v.xview,          v.yview,          v.wview,          v.hview,
                                float(v.hborder), float(v.vborder), float(v.hspeed), float(v.vspeed),
                                v.object};
    return CameraManager_CreateFromRoomView(entry)->id;
}

int32_t Clone(int32_t id) {
    const CCamera* c = CameraManager_CloneCamera(id);
    return c ? c->id : -1;
}

void KeepWithDefinition(int32_t id) {
    // With roomCamera off, the room-end sweep passes the camera over.
    if (CCamera* c = CameraManager_GetCamera(id)) c->roomCamera = false;
}

void DestroyAtRoomEnd(int32_t id) {
    const CCamera* c = CameraManager_GetCamera(id);
    // The same condition as the sweep in CameraManager_EndRoom, applied to one id.
    if (c && c->roomCamera && !c->persistentRoom) CameraManager_DestroyCamera(id);
}

bool Describe(int32_t id, RoomCamera* out) {
    CCamera* c = CameraManager_GetCamera(id);
    if (!c) return false;
    // The inverse matrix is read below, so pending changes have to be worked into it first.
    if (c->dirty) c->RebuildMatrices();
    out->x = c->viewX, out->y = c->viewY, out->width = c->viewWidth, out->height = c->viewHeight;
    for (int k = 0; k < 16; ++k) out->inverseViewProjection[k] = c->inverseViewProjection.m[k];
    out->destroyAtRoomEnd = c->roomCamera && !c->persistentRoom;
    return true;
}

void EndRoom(const int32_t* ids, int32_t count, bool persistent) {
    // The flags are set before the sweep, which reads them to decide which cameras stay.
    for (int32_t i = 0; i < count; ++i)
        if (CCamera* c = CameraManager_GetCamera(ids[i])) c->persistentRoom = persistent;
    CameraManager_EndRoom();
}

// Filled by position, so the order must match the members of RoomCameraServices.
const RoomCameraServices kServices{BeginDefinitions,   CreateFromView,   Clone,
                                   CameraManager_MarkTemplatesLoaded,
                                   KeepWithDefinition, DestroyAtRoomEnd, CameraManager_Clear,
                                   Describe,           CameraManager_BeginRoom, EndRoom};
}  // namespace

RunnerPlugin Cameras_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "draw.cameras";
    plugin.registerBuiltins = RegisterAt;
    plugin.endGame = EndGame;
    return plugin;
}

namespace {
// Tiled page-entry drawing tiles only under a 2-D camera.
bool PerspectiveCameraActive() {
    const CCamera* camera = CameraManager_GetActiveCamera();
    // No active camera counts as not perspective.
    return camera && !camera->is2D;
}
}  // namespace

void Cameras_Install() {
    Camera_SetServices(&kServices);
    GR_TPE_SetPerspectiveCameraQuery(PerspectiveCameraActive);
    GR_Texture_SetFreeAllHook(GR_Surface_FreeAll);
}
