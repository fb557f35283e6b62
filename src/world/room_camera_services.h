// The rooms' cameras as the world sees them: one made from each room view,
// keeping the view rectangle and its inverse view-projection (a 2D
// orthographic projection centred on the view). Cameras made while room
// definitions load belong to the definitions; later ones are run-time
// cameras, destroyed when their room is discarded unless kept. When the
// drawing layer's camera manager is installed (Camera_SetServices) every
// call below goes to it; without it a small table here stands in.
#pragma once

#include <cstdint>


struct RoomViewSlot;

struct RoomCamera {
    float x, y, width, height;
    float inverseViewProjection[16];  // clip space to room space
    bool destroyAtRoomEnd;
};

// The camera manager above the world. Every member must be set.
struct RoomCameraServices {
    void (*beginDefinitions)();  // the ROOM chunk starts: cameras cleared, the default one made
    int32_t (*createFromView)(const RoomViewSlot& view);
    int32_t (*clone)(int32_t id);
    void (*markDefinitionsLoaded)();
    void (*keepWithDefinition)(int32_t id);  // a clone stays with a room made at run time
    void (*destroyAtRoomEnd)(int32_t id);
    void (*freeAll)();
    bool (*describe)(int32_t id, RoomCamera* out);
    void (*beginRoom)();  // the current room has started: the view cameras are looked up
    // The current room ends: its view cameras take its persistent setting,
    // then the room cameras of rooms that are not kept are destroyed.
    void (*endRoom)(const int32_t* viewCameraIds, int32_t count, bool persistent);
};
// Null goes back to the stand-in cameras.
void Camera_SetServices(const RoomCameraServices* services);

void Camera_BeginDefinitions();
int32_t Camera_CreateFromRoomView(const RoomViewSlot& view);
void Camera_KeepWithDefinition(int32_t id);
void Camera_BeginRoom();
void Camera_EndRoom(const int32_t* viewCameraIds, int32_t count, bool persistent);
int32_t Camera_CreateFromView(float x, float y, float width, float height);
// A copy of a camera marked for destruction at room end; -1 for none.
int32_t Camera_Clone(int32_t id);
// The stand-in's own camera (null under the camera manager).
RoomCamera* Camera_Get(int32_t id);
// A copy of the camera's rectangle and inverse view-projection; false when
// no camera has the id.
bool Camera_Describe(int32_t id, RoomCamera* out);
// Cameras made so far belong to room definitions.
void Camera_MarkDefinitionsLoaded();
// A run-time camera marked for it is destroyed when its room is discarded.
void Camera_DestroyAtRoomEnd(int32_t id);
void Camera_FreeAll();
int32_t Camera_Count();
