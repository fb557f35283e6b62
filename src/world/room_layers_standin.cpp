// STAND-IN: see room_layers_standin.h.
#include "world/room_layers_standin.h"

#include <algorithm>
#include <cstring>

#include "runner/game_file.h"
#include "vm/builtin_variables_services.h"
#include "value/instance.h"

namespace {

constexpr int32_t kInstanceLayerKind = 2;
constexpr uint64_t kLayerHeaderBytes = 48;
constexpr uint64_t kEffectParameterBytes = 12;
constexpr char kManagedLayerName[] = "_managed_";

// Keeps the list in falling depth order. The new layer goes before the first one with a smaller
// depth, so equal depths stay in order of arrival: 0 added to 100, 0, -5 lands between the old 0
// and -5.
void InsertByDepth(RoomLayers* layers, RoomLayer layer) {
    auto at = std::find_if(layers->layers.begin(), layers->layers.end(),
                           [&](const RoomLayer& l) { return l.depth < layer.depth; });
    layers->layers.insert(at, std::move(layer));
}

// One above the highest id in the list, and 0 for an empty list: ids 3 and 7 give 8.
int32_t NextLayerId(const RoomLayers& layers) {
    int32_t id = 0;
    for (const RoomLayer& l : layers.layers) id = std::max(id, l.id + 1);
    return id;
}

void Forget(RoomLayer& layer, int32_t id) {
    auto at = std::find(layer.instanceIds.begin(), layer.instanceIds.end(), id);
    if (at != layer.instanceIds.end()) layer.instanceIds.erase(at);
}

}  // namespace

// A zero offset or a count below one means a room without layers and succeeds. On false, out may
// already hold layers read before the bad one. The caller's budget drops by one per layer and one
// per instance id, and what was spent stays spent for later calls.
bool Layers_ParseRoom(RoomLayers* out, DataReader& file, uint32_t listOffset, uint64_t* budget) {
    auto spend = [budget](uint64_t items) {
        if (items > *budget) return false;
        *budget -= items;
        return true;
    };
    if (listOffset == 0) return true;
    const int32_t count = file.I32(listOffset);
    if (!file.ok) return false;
    if (count < 1) return true;
    if (!file.Table(uint64_t{listOffset} + 4, static_cast<uint64_t>(count), 4) || !spend(uint64_t(count)))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t at = file.U32(uint64_t{listOffset} + 4 + uint64_t(i) * 4);
        if (!file.Has(at, kLayerHeaderBytes)) return false;
        RoomLayer layer;
        bool ok = true;
        const char* name = GameFile_Text(file.U32(at), &ok);
        if (!ok) return false;
        layer.name = name ? name : "";
        layer.id = file.I32(at + 4);
        const int32_t kind = file.I32(at + 8);
        layer.depth = file.I32(at + 12);
        const int32_t parameters = file.I32(at + 44);
        if (parameters < 0 || !file.Table(at + kLayerHeaderBytes, uint64_t(parameters), kEffectParameterBytes))
            return false;
        // The kind's own data starts after the header and the effect parameters. With at = 1000
        // and two parameters that is 1000 + 48 + 24 = 1072, so an instance layer has its id count
        // at 1072 and its ids from 1076.
        const uint64_t kindData = at + kLayerHeaderBytes + uint64_t(parameters) * kEffectParameterBytes;
        if (kind == kInstanceLayerKind) {
            const int32_t ids = file.I32(kindData);
            if (!file.ok || ids < 0 || !file.Table(kindData + 4, uint64_t(ids), 4) || !spend(uint64_t(ids)))
                return false;
            for (int32_t k = 0; k < ids; ++k) layer.instanceIds.push_back(file.I32(kindData + 4 + uint64_t(k) * 4));
        }
        if (!file.ok) return false;
        InsertByDepth(out, std::move(layer));
    }
    return true;
}

void Layers_BuildRoom(RoomLayers* dst, const RoomLayers& src) { dst->layers = src.layers; }

void Layers_RemoveAll(RoomLayers* layers) { layers->layers.clear(); }

RoomLayer* Layers_FindById(RoomLayers* layers, int32_t id) {
    for (RoomLayer& l : layers->layers)
        if (l.id == id) return &l;
    return nullptr;
}

RoomLayer* Layers_FindByName(RoomLayers* layers, const char* name) {
    for (RoomLayer& l : layers->layers)
        if (name && l.name == name) return &l;
    return nullptr;
}

// The layer is moved to its place by depth, so its id is kept aside and used to find the stored
// one, which the caller gets.
RoomLayer* Layers_Create(RoomLayers* layers, int32_t depth, const char* name, bool managed) {
    RoomLayer layer;
    layer.id = NextLayerId(*layers);
    layer.name = name ? name : "";
    layer.depth = depth;
    layer.managed = managed;
    const int32_t id = layer.id;
    InsertByDepth(layers, std::move(layer));
    return Layers_FindById(layers, id);
}

int32_t Layers_LayerIdOfInstance(const RoomLayers& layers, int32_t instanceId) {
    for (const RoomLayer& l : layers.layers)
        if (std::find(l.instanceIds.begin(), l.instanceIds.end(), instanceId) != l.instanceIds.end()) return l.id;
    return -1;
}

// Removal comes first because it resets m_LayerID and the flag, which are then set for the new
// layer. It edits only id lists, so the layer pointer stays good.
bool Layers_AddInstanceToLayer(RoomLayers* layers, RoomLayer* layer, Instance* inst) {
    if (!layer) return false;
    Layers_RemoveInstance(layers, inst);
    layer->instanceIds.push_back(inst->m_ID);
    inst->m_LayerID = layer->id;
    inst->m_Instflags |= INSTFLAG_ON_LAYER;
    return true;
}

// The instance's own layer id wins if the room has that layer. Otherwise a managed layer of its
// depth is used, the last one if several match, and one is created if there is none.
void Layers_AddInstance(RoomLayers* layers, Instance* inst) {
    RoomLayer* layer = inst->m_LayerID >= 0 ? Layers_FindById(layers, inst->m_LayerID) : nullptr;
    if (!layer) {
        const int32_t depth = static_cast<int32_t>(inst->i_depth);
        for (RoomLayer& l : layers->layers)
            if (l.managed && l.depth == depth) layer = &l;
        if (!layer) layer = Layers_Create(layers, depth, kManagedLayerName, true);
    }
    Layers_AddInstanceToLayer(layers, layer, inst);
}

void Layers_RemoveInstance(RoomLayers* layers, Instance* inst) {
    // m_LayerID may be set before the instance is on a layer, as Layers_AddInstance allows; only
    // with the flag is that layer's list searched.
    if (inst->m_Instflags & INSTFLAG_ON_LAYER) {
        if (RoomLayer* layer = Layers_FindById(layers, inst->m_LayerID)) Forget(*layer, inst->m_ID);
    }
    inst->m_LayerID = -1;
    inst->m_Instflags &= ~INSTFLAG_ON_LAYER;
}

// ---- cameras ------------------------------------------------------------------------------

namespace {
const RoomCameraServices* s_cameraServices = nullptr;
// The index is the camera's id. A destroyed camera leaves a null slot, so later ids do not shift.
std::vector<RoomCamera*> s_cameras;
size_t s_firstRunTimeCamera = 0;

int32_t AddCamera(RoomCamera* camera) {
    s_cameras.push_back(camera);
    return static_cast<int32_t>(s_cameras.size() - 1);
}
}  // namespace

// Only the pointer is kept, so the services must outlive their use here. Null sends the calls back
// to s_cameras.
void Camera_SetServices(const RoomCameraServices* services) { s_cameraServices = services; }

void Camera_BeginDefinitions() {
    if (s_cameraServices) s_cameraServices->beginDefinitions();
}

int32_t Camera_CreateFromRoomView(const RoomViewSlot& view) {
    if (s_cameraServices) return s_cameraServices->createFromView(view);
    return Camera_CreateFromView(view.xview, view.yview, view.wview, view.hview);
}

void Camera_KeepWithDefinition(int32_t id) {
    if (s_cameraServices) return s_cameraServices->keepWithDefinition(id);
    if (RoomCamera* camera = Camera_Get(id)) camera->destroyAtRoomEnd = false;
}

void Camera_BeginRoom() {
    if (s_cameraServices) s_cameraServices->beginRoom();
}

void Camera_EndRoom(const int32_t* viewCameraIds, int32_t count, bool persistent) {
    if (s_cameraServices) s_cameraServices->endRoom(viewCameraIds, count, persistent);
}

int32_t Camera_CreateFromView(float x, float y, float width, float height) {
    if (s_cameraServices) {
        RoomViewSlot view{};
        view.xview = x, view.yview = y, view.wview = width, view.hview = height;
        view.object = -1;
        return s_cameraServices->createFromView(view);
    }
    auto* camera = new RoomCamera{x, y, width, height, {}, true};
    // Room space to clip space is a scale by 2/size about the view's centre,
    // y pointing down; its inverse maps clip space back.
    float* m = camera->inverseViewProjection;
    // For x 100, y 50, width 640 and height 480 the scales are 320 and -240 and the centre is 420,
    // 290; clip point (1, 1) then maps to 740, 50, the view's top right corner.
    m[0] = width / 2;
    m[5] = -height / 2;
    m[10] = 1;
    m[12] = x + width / 2;
    m[13] = y + height / 2;
    m[15] = 1;
    return AddCamera(camera);
}

int32_t Camera_Clone(int32_t id) {
    if (s_cameraServices) return s_cameraServices->clone(id);
    const RoomCamera* source = Camera_Get(id);
    if (!source) return -1;
    auto* copy = new RoomCamera(*source);
    // A copy may be destroyed at room end even when its source was marked to stay.
    copy->destroyAtRoomEnd = true;
    return AddCamera(copy);
}

bool Camera_Describe(int32_t id, RoomCamera* out) {
    if (s_cameraServices) return s_cameraServices->describe(id, out);
    const RoomCamera* camera = Camera_Get(id);
    if (camera) *out = *camera;
    return camera != nullptr;
}

RoomCamera* Camera_Get(int32_t id) {
    return id >= 0 && static_cast<size_t>(id) < s_cameras.size() ? s_cameras[static_cast<size_t>(id)] : nullptr;
}

void Camera_MarkDefinitionsLoaded() {
    if (s_cameraServices) return s_cameraServices->markDefinitionsLoaded();
    s_firstRunTimeCamera = s_cameras.size();
}

void Camera_DestroyAtRoomEnd(int32_t id) {
    if (s_cameraServices) return s_cameraServices->destroyAtRoomEnd(id);
    RoomCamera* camera = Camera_Get(id);
    // Cameras made before Camera_MarkDefinitionsLoaded are kept. With two of them the mark is 2:
    // id 1 is refused here, while id 3 may go if its own flag allows it.
    if (!camera || static_cast<size_t>(id) < s_firstRunTimeCamera || !camera->destroyAtRoomEnd) return;
    delete camera;
    s_cameras[static_cast<size_t>(id)] = nullptr;
}

// There is no return after the services' call: s_cameras is emptied either way, and its ids then
// start again at 0.
void Camera_FreeAll() {
    if (s_cameraServices) s_cameraServices->freeAll();
    for (RoomCamera* camera : s_cameras) delete camera;
    s_cameras.clear();
    s_firstRunTimeCamera = 0;
}

// Counts slots, those of destroyed cameras included, so it is one above the highest id in
// s_cameras.
int32_t Camera_Count() { return static_cast<int32_t>(s_cameras.size()); }
