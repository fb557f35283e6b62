// See room_camera_services.h.
#include "world/room_camera_services.h"

#include <cstring>
#include <vector>

#include "vm/builtin_variables_services.h"

namespace {
// Routes each camera call to the installed service table or, when none is set, to a local table of
// owned heap cameras. An id in that table is the camera's index, so slots are nulled rather than
// erased and ids are not reused until Camera_FreeAll empties it. Definition cameras are told from
// run-time ones by position: Camera_MarkDefinitionsLoaded has to run after the former are added
// and before the latter.
const RoomCameraServices* s_cameraServices = nullptr;
std::vector<RoomCamera*> s_cameras;
size_t s_firstRunTimeCamera = 0;

int32_t AddCamera(RoomCamera* camera) {
    s_cameras.push_back(camera);
    return static_cast<int32_t>(s_cameras.size() - 1);
}
}  // namespace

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
    // The unset elements are already zero from the initialiser. For a view at (100, 50) sized 640
    // by 480, the scales are 320 and -240 and the centre is (420, 290), so clip (-1, 1) maps to
    // (100, 50), the top left corner.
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
    // The copy may come from a camera whose flag Camera_KeepWithDefinition cleared, so it is set
    // again here.
    copy->destroyAtRoomEnd = true;
    return AddCamera(copy);
}

bool Camera_Describe(int32_t id, RoomCamera* out) {
    if (s_cameraServices) return s_cameraServices->describe(id, out);
    const RoomCamera* camera = Camera_Get(id);
    if (camera) *out = *camera;
    // On false, out is left untouched.
    return camera != nullptr;
}

RoomCamera* Camera_Get(int32_t id) {
    return id >= 0 && static_cast<size_t>(id) < s_cameras.size() ? s_cameras[static_cast<size_t>(id)] : nullptr;
}

void Camera_MarkDefinitionsLoaded() {
    if (s_cameraServices) return s_cameraServices->markDefinitionsLoaded();
    // With three slots filled, ids 0 to 2 survive Camera_DestroyAtRoomEnd even though their flag
    // is set.
    s_firstRunTimeCamera = s_cameras.size();
}

void Camera_DestroyAtRoomEnd(int32_t id) {
    if (s_cameraServices) return s_cameraServices->destroyAtRoomEnd(id);
    RoomCamera* camera = Camera_Get(id);
    if (!camera || static_cast<size_t>(id) < s_firstRunTimeCamera || !camera->destroyAtRoomEnd) return;
    delete camera;
    s_cameras[static_cast<size_t>(id)] = nullptr;
}

void Camera_FreeAll() {
    // No return here, unlike the other calls: the local table may hold cameras made before the
    // services were installed.
    if (s_cameraServices) s_cameraServices->freeAll();
    for (RoomCamera* camera : s_cameras) delete camera;
    s_cameras.clear();
    s_firstRunTimeCamera = 0;
}

// Counts destroyed slots too.
int32_t Camera_Count() { return static_cast<int32_t>(s_cameras.size()); }
