// STAND-IN until the layer system and the cameras are built: what rooms need
// of them now.
//
// Layers: each room keeps its layers in depth order with their id, name and
// depth (the header words of the file's layer records) and, from the
// instance layers, which layer each placed instance id belongs to. Instances
// are placed on their own layer, else on a managed layer of their depth,
// made when none exists. Nothing else of a layer record is read yet.
//
// Cameras: one made from each room view, keeping the view rectangle and its
// inverse view-projection (a 2D orthographic projection centred on the
// view). Cameras made while room definitions load belong to the definitions;
// later ones are run-time cameras, destroyed when their room is discarded
// unless kept. When the drawing layer's camera manager is installed
// (Camera_SetServices) every call below goes to it instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/game_data_reader.h"

class Instance;

struct RoomLayer {
    int32_t id = 0;
    std::string name;
    int32_t depth = 0;
    bool managed = false;              // made for a depth, not read from the file
    std::vector<int32_t> instanceIds;  // instance elements, in order
};

struct RoomLayers {
    std::vector<RoomLayer> layers;  // in depth order, highest depth first
};

// Reads the layer list at a file offset (0: none) into a room definition.
// Every count, offset and text is checked, and every layer and instance id
// read is taken from the load's work budget; false refuses the load.
bool Layers_ParseRoom(RoomLayers* out, DataReader& file, uint32_t listOffset, uint64_t* budget);
// A run-time room's layers, copied from its definition.
void Layers_BuildRoom(RoomLayers* dst, const RoomLayers& src);
void Layers_RemoveAll(RoomLayers* layers);

RoomLayer* Layers_FindById(RoomLayers* layers, int32_t id);
RoomLayer* Layers_FindByName(RoomLayers* layers, const char* name);
// A new layer with the next free id, kept in depth order.
RoomLayer* Layers_Create(RoomLayers* layers, int32_t depth, const char* name, bool managed);
// The id of the layer whose instance elements hold the instance id; -1 when none.
int32_t Layers_LayerIdOfInstance(const RoomLayers& layers, int32_t instanceId);

// Places the instance on its own layer id, else on a managed layer of its depth.
void Layers_AddInstance(RoomLayers* layers, Instance* inst);
// Places it on the given layer; false for none.
bool Layers_AddInstanceToLayer(RoomLayers* layers, RoomLayer* layer, Instance* inst);
void Layers_RemoveInstance(RoomLayers* layers, Instance* inst);

// ---- cameras ------------------------------------------------------------------------------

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
