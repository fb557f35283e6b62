/*
 * Keeps cameras in a table where a camera's id is its slot number, and sets up 2-D views through a
 * small cache of built transforms. Created, cloned and loaded cameras all end up in the table.
 * Removing one also clears the active, internal and view pointers that refer to it, so that none
 * of them dangles. Room start fills the view cameras and makes the script instance; room end drops
 * both and sweeps the room's own cameras. The transform cache is separate state, matched by
 * rectangle and angle and aged by the frame counter.
 */
#include "draw/camera_manager.h"

#include <cmath>
#include <memory>
#include <vector>

#include "data/buffer.h"
#include "data/math_builtins.h"
#include "draw/camera.h"
#include "draw/surfaces.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/object_container.h"
#include "world/object_table.h"
#include "world/room.h"

int32_t g_DefaultCameraId = -1;

namespace {
struct Manager {
    CCamera* active = nullptr;
    Instance* scriptInstance = nullptr;
    // Starts with one empty slot, because creation grows the table by doubling and a size of zero
    // would stay zero. The table owns its cameras; active, internal and viewCameras borrow them.
    std::vector<CCamera*> table = std::vector<CCamera*>(1, nullptr);
    CCamera* viewCameras[9] = {};
    int32_t searchStart = 0;
    // Slot of the camera last placed or found by Scan, or -1. It is a hint: users check that the
    // slot is in range, filled and carries the wanted id.
    int32_t lastIndex = -1;
    CCamera* internal = nullptr;
    // Holds on (CameraManager_Hold) and the cameras destroyed under them.
    int32_t holds = 0;
    std::vector<CCamera*> retired;
};
// Never destroyed: a process that ends inside a script (memory running out
// in one) leaves the game as it stands, and exit's destructors would
// otherwise drop the table that holds its cameras.
Manager& s_m = *new Manager;

// Deletes the camera, or keeps it until the last hold ends.
void Retire(CCamera* camera) {
    if (!camera) return;
    if (s_m.holds > 0) s_m.retired.push_back(camera);
    else delete camera;
}

int32_t Capacity() { return static_cast<int32_t>(s_m.table.size()); }

CCamera* Scan(int32_t id) {
    if (s_m.lastIndex >= 0 && s_m.lastIndex < Capacity()) {
        CCamera* c = s_m.table[size_t(s_m.lastIndex)];
        if (c && c->id == id) return c;
    }
    if (id < 0 || id >= Capacity()) return nullptr;
    CCamera* c = s_m.table[size_t(id)];
    if (c) s_m.lastIndex = id;
    return c;
}

// Keeps the rule that table[n]->id equals n. The slot must be empty and inside the table, since a
// camera already there would be overwritten without being deleted.
void Place(CCamera* camera, int32_t slot) {
    camera->id = slot;
    s_m.table[size_t(slot)] = camera;
    s_m.lastIndex = slot;
}

// Empties the slots but leaves the table's size, searchStart and g_DefaultCameraId alone;
// CameraManager_Clear resets the last two.
void DestroyAll() {
    for (CCamera*& c : s_m.table) {
        Retire(c);
        c = nullptr;
    }
    s_m.active = s_m.internal = nullptr;
    for (CCamera*& v : s_m.viewCameras) v = nullptr;
    s_m.lastIndex = -1;
}
}  // namespace

// Takes the first empty slot from searchStart up, else doubles the table and uses the first new
// slot. With two slots, both filled, the table grows to 4 and the camera gets id 2.
CCamera* CameraManager_CreateCamera() {
    // Held until placed: the table's growth may be refused.
    auto camera = std::make_unique<CCamera>();
    for (int32_t slot = std::max(s_m.searchStart, 0); slot < Capacity(); ++slot)
        if (!s_m.table[size_t(slot)]) {
            Place(camera.get(), slot);
            return camera.release();
        }
    const int32_t slot = Capacity();
    s_m.table.resize(size_t(slot) * 2, nullptr);
    Place(camera.get(), slot);
    return camera.release();
}

CCamera* CameraManager_GetCamera(int32_t id) {
    if (s_m.lastIndex >= 0 && s_m.lastIndex < Capacity()) {
        CCamera* c = s_m.table[size_t(s_m.lastIndex)];
        if (c && c->id == id) return c;
    }
    for (CCamera* v : s_m.viewCameras)
        if (v && v->id == id) return v;
    if (id == -1) return nullptr;
    return Scan(id);
}

CCamera* CameraManager_GetActiveCamera() { return s_m.active; }
void CameraManager_SetActiveCamera(int32_t id) { s_m.active = CameraManager_GetCamera(id); }

void CameraManager_DestroyCamera(int32_t id) {
    if (id == -1) return;
    CCamera* camera = Scan(id);
    if (!camera) return;
    if (camera == s_m.active) s_m.active = nullptr;
    if (camera == s_m.internal) s_m.internal = nullptr;
    GR_Surface_InvalidateInStack(id);
    // Cleared here as well as by the refresh below, which returns early when no room is running
    // and would leave a stale pointer.
    for (CCamera*& v : s_m.viewCameras)
        if (v == camera) v = nullptr;
    s_m.table[size_t(id)] = nullptr;
    Retire(camera);
    if (s_m.lastIndex == id) s_m.lastIndex = -1;
    CameraManager_RefreshViewCameras();
}

void CameraManager_Hold() { ++s_m.holds; }

void CameraManager_Release() {
    // A release without a hold does nothing. With two holds, the first release lowers the count to
    // 1 and returns, and the second reaches 0 and deletes the cameras.
    if (s_m.holds <= 0 || --s_m.holds > 0) return;
    std::vector<CCamera*> retired;
    // The list is moved out first, so that cameras retired while the destructors run cannot
    // disturb the loop.
    retired.swap(s_m.retired);
    for (CCamera* camera : retired) delete camera;
}

// Looks the ids up through Scan, not GetCamera, which would search the very entries being
// replaced. Without a running room the entries stay as they are.
void CameraManager_RefreshViewCameras() {
    if (!g_RunRoom) return;
    s_m.viewCameras[0] = g_DefaultCameraId == -1 ? nullptr : Scan(g_DefaultCameraId);
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t id = g_RunRoom->fields.views[i].cameraId;
        s_m.viewCameras[i + 1] = id == -1 ? nullptr : Scan(id);
    }
}

// The internal camera takes an ordinary slot and id. DestroyCamera clears the pointer, so a later
// call makes a new one.
CCamera* CameraManager_GetInternalCamera() {
    if (!s_m.internal) s_m.internal = CameraManager_CreateCamera();
    return s_m.internal;
}

CCamera* CameraManager_InternalCameraIfAny() { return s_m.internal; }

CCamera* CameraManager_GetDefaultOrInternal() {
    CCamera* camera = CameraManager_GetCamera(g_DefaultCameraId);
    return camera ? camera : CameraManager_GetInternalCamera();
}

int32_t CameraManager_CreateDefaultCamera() {
    g_DefaultCameraId = CameraManager_CreateCamera()->id;
    return g_DefaultCameraId;
}

CCamera* CameraManager_CreateFromRoomView(const CameraViewEntry& e) {
    CCamera* c = CameraManager_CreateCamera();
    c->viewX = e.x, c->viewY = e.y, c->viewWidth = e.width, c->viewHeight = e.height;
    c->borderX = e.borderX, c->borderY = e.borderY, c->speedX = e.speedX, c->speedY = e.speedY;
    c->angle = 0;
    c->target = e.target;
    // The matrices are built around the view's centre: x = 100 with a width of 640 gives 420.
    c->Build2DMatrices(e.x + e.width / 2, e.y + e.height / 2);
    return c;
}

CCamera* CameraManager_CloneCamera(int32_t id) {
    CCamera* source = CameraManager_GetCamera(id);
    if (!source) return nullptr;
    // Creation may reallocate the table, but source points to the camera itself and not into the
    // table, so it stays valid.
    CCamera* c = CameraManager_CreateCamera();
    c->viewX = source->viewX, c->viewY = source->viewY;
    c->viewWidth = source->viewWidth, c->viewHeight = source->viewHeight;
    c->speedX = source->speedX, c->speedY = source->speedY;
    c->borderX = source->borderX, c->borderY = source->borderY;
    c->angle = source->angle;
    c->target = source->target;
    c->SetBeginScript(source->beginScript, "camera clone");
    c->SetEndScript(source->endScript, "camera clone");
    c->SetUpdateScript(source->updateScript, "camera clone");
    c->SetViewMatrix(source->view);
    c->SetProjMatrix(source->projection);
    // Marks the clone for the sweep in EndRoom, unless the persistentRoom flag copied next spares
    // it.
    c->roomCamera = true;
    c->persistentRoom = source->persistentRoom;
    return c;
}

void CameraManager_MarkTemplatesLoaded() {
    // The search starts at the last template camera: it is taken, so the
    // next camera made goes just after it.
    int32_t last = 0;
    for (int32_t slot = 0; slot < Capacity(); ++slot)
        if (s_m.table[size_t(slot)]) last = slot;
    s_m.searchStart = last;
}

void CameraManager_BeginRoom() {
    // The instance lives in the object container (none before a game is loaded).
    if (!s_m.scriptInstance && g_ObjectCount > 0 && g_ObjectContainer) {
        s_m.scriptInstance = new Instance(0, g_ObjectCount - 1, false, 0, 0);
        ObjectContainer_Add(s_m.scriptInstance);
    }
    CameraManager_RefreshViewCameras();
}

void CameraManager_EndRoom() {
    if (s_m.scriptInstance) {
        // The container let go; the collector frees it.
        if (ObjectContainer_Contains(s_m.scriptInstance)) ObjectContainer_Remove(s_m.scriptInstance);
        s_m.scriptInstance = nullptr;
    }
    // DestroyCamera empties a slot without resizing the table, so the index stays valid. The slot
    // at searchStart is swept too, so a template there stays because of its flags, not its
    // position.
    for (int32_t slot = std::max(s_m.searchStart, 0); slot < Capacity(); ++slot) {
        CCamera* c = s_m.table[size_t(slot)];
        if (c && c->roomCamera && !c->persistentRoom) CameraManager_DestroyCamera(slot);
    }
    // Cleared after the sweep, because each DestroyCamera call fills these entries again from the
    // room.
    for (CCamera*& v : s_m.viewCameras) v = nullptr;
}

void CameraManager_Clear() {
    DestroyAll();
    if (s_m.scriptInstance && ObjectContainer_Contains(s_m.scriptInstance))
        ObjectContainer_Remove(s_m.scriptInstance);
    s_m.scriptInstance = nullptr;
    s_m.searchStart = 0;
    g_DefaultCameraId = -1;
}

Instance* CameraManager_ScriptInstance() { return s_m.scriptInstance; }
int32_t CameraManager_Capacity() { return Capacity(); }

// ---- saved games ----

void CameraManager_Serialise(IBuffer* b) {
    RValue v = RValue_MakeReal(Capacity());
    b->Write(6, &v);
    for (CCamera* c : s_m.table) {
        v = RValue_MakeReal(c ? 1 : 0);
        b->Write(6, &v);
        if (c) c->Serialise(b);
    }
}

namespace {
// One s32 of the saved table; false when the buffer has no more.
bool ReadS32(IBuffer* b, int32_t* out) {
    RValue v = RValue_MakeReal(0);
    const bool ok = b->Read(6, &v) == 0;
    *out = ok ? Arg_ReadInt32(&v, 0) : 0;
    RValue_Free(&v);
    return ok;
}
}  // namespace

// The present cameras are gone before the first read, so a failure does not bring them back;
// CheckSaved can test the data beforehand. The saved count limits the ids and is not set as the
// table's size.
bool CameraManager_Deserialise(IBuffer* b) {
    DestroyAll();
    int32_t count = 0;
    if (!ReadS32(b, &count) || count < 0) return false;
    for (int32_t slot = 0; slot < count; ++slot) {
        int32_t present = 0;
        if (!ReadS32(b, &present)) return false;
        if (present == 0) continue;
        auto* camera = new CCamera();
        camera->Deserialise(b);
        // A saved id names a slot of the saved table; anything else is refused.
        if (!CameraManager_InsertCamera(camera, camera->id, count)) return false;
    }
    return true;
}

// Moves the buffer's position and does not put it back, so a caller that goes on to read the table
// has to restore it.
bool CameraManager_CheckSaved(IBuffer* b) {
    // A camera record: the id, six matrices, nine view values, the target,
    // three scripts and two flags, four bytes each.
    constexpr int64_t kRecordBytes = 4 * (1 + 6 * 16 + 9 + 1 + 3 + 2);
    int32_t count = 0;
    // A slot takes at least its four-byte flag, so a count too large for the bytes left is refused
    // before the loop. The 64-bit product cannot overflow.
    if (!ReadS32(b, &count) || count < 0 || int64_t(count) * 4 > int64_t(b->m_Size) - b->m_Position) return false;
    for (int32_t slot = 0; slot < count; ++slot) {
        int32_t present = 0;
        if (!ReadS32(b, &present)) return false;
        if (present == 0) continue;
        int32_t id = 0;
        if (!ReadS32(b, &id) || id < -1 || id >= count) return false;
        // The record is 112 values or 448 bytes; the id has been read already, which leaves 444 to
        // skip.
        if (kRecordBytes - 4 > int64_t(b->m_Size) - b->m_Position) return false;
        b->m_Position += int32_t(kRecordBytes - 4);
    }
    return true;
}

// Takes ownership of the camera whatever the result, so the caller must not delete it after a
// false.
bool CameraManager_InsertCamera(CCamera* camera, int32_t id, int32_t limit) {
    if (id == -1) {
        delete camera;
        return CameraManager_CreateCamera() != nullptr;
    }
    if (id < 0 || id >= limit) {
        delete camera;
        return false;
    }
    if (id >= Capacity()) {
        const int32_t doubled = Capacity() * 2;
        // Doubles when that is enough, else goes sixteen past the id: with 4 slots, id 5 gives 8
        // slots and id 20 gives 36.
        s_m.table.resize(size_t(doubled > id ? doubled : id + 16), nullptr);
    }
    // The occupant goes through DestroyCamera, so that the other pointers to it are cleared as
    // well.
    if (s_m.table[size_t(id)]) CameraManager_DestroyCamera(id);
    Place(camera, id);
    return true;
}

// ---- 2-D cache ----

namespace {
struct CacheRecord {
    CCamera camera;
    int32_t stamp = -1;
};
CacheRecord* Cache() {
    static CacheRecord records[16];
    return records;
}
bool Near(float a, float b) { return std::fabs(double(a) - double(b)) <= g_MathEpsilon; }
}  // namespace

// A record matches when all five values lie within g_MathEpsilon. The new stamp keeps a record in
// use from being the oldest when CameraCache_Store needs room. The pointer leads into the cache,
// where a later store may overwrite the record.
const CCamera* CameraCache_Find(float x, float y, float w, float h, float angle) {
    for (int32_t i = 0; i < 16; ++i) {
        CacheRecord& r = Cache()[i];
        const CCamera& c = r.camera;
        if (r.stamp != -1 && Near(c.viewHeight, h) && Near(c.viewWidth, w) && Near(c.viewX, x) && Near(c.viewY, y) &&
            Near(c.angle, angle)) {
            r.stamp = g_Graphics.frameCounter;
            return &c;
        }
    }
    return nullptr;
}

void CameraCache_Store(const CCamera& camera) {
    CacheRecord* chosen = nullptr;
    for (int32_t i = 0; i < 16 && !chosen; ++i)
        if (Cache()[i].stamp == -1) chosen = &Cache()[i];
    if (!chosen) {
        chosen = &Cache()[0];
        for (int32_t i = 1; i < 16; ++i)
            if (Cache()[i].stamp < chosen->stamp) chosen = &Cache()[i];
        // Even the oldest stamp lies ahead of the frame counter, so the records are left alone and
        // nothing is stored.
        if (chosen->stamp > g_Graphics.frameCounter) return;
    }
    chosen->stamp = g_Graphics.frameCounter;
    chosen->camera.CopyTransforms(camera);
}

int32_t CameraCache_Stamp(int32_t record) { return record >= 0 && record < 16 ? Cache()[record].stamp : -1; }

void CameraCache_Reset() {
    for (int32_t i = 0; i < 16; ++i) Cache()[i].stamp = -1;
}

void Camera_SetupFor2DView(CCamera* camera, float x, float y, float w, float h, float angle) {
    if (!camera) return;
    if (camera->is2D) {
        if (const CCamera* hit = CameraCache_Find(x, y, w, h, angle)) {
            camera->CopyTransforms(*hit);
            // The copied transforms already fit the rectangle, so the flag that asks for a rebuild
            // is cleared.
            camera->dirty = false;
            camera->Apply();
            return;
        }
        camera->viewX = x, camera->viewY = y, camera->viewWidth = w, camera->viewHeight = h, camera->angle = angle;
        camera->Build2DMatrices(x + w / 2, y + h / 2);
        camera->Apply();
        CameraCache_Store(*camera);
        return;
    }
    // Degrees to radians with the sign turned: an angle of 0 gives the up vector (0, 1, 0), and 90
    // gives about (-1, 0, 0).
    const float radians = angle * -0.017453292f;
    Matrix44 view, projection;
    Matrix_BuildLookAt(&view, {x + w / 2, y + h / 2, -w}, {x + w / 2, y + h / 2, 0},
                       {std::sin(radians), std::cos(radians), 0});
    camera->SetViewMatrix(view);
    // A width of 0 would divide by zero, so the camera keeps its old projection. A 640 by 480 view
    // passes 1 and -0.75.
    if (w != 0) {
        Matrix_BuildPerspective(&projection, w / w, -h / w, 1, 32000);
        camera->SetProjMatrix(projection);
    }
    camera->Apply();
    GR_D3D_SetViewArea(x, y, w, h, angle);
    GR_D3D_SetViewAreaFromRect(x, y, w, h, angle);
}

CCamera* GR_SetupTargetCamera(float x, float y, float w, float h, float angle) {
    CCamera* previous = s_m.active;
    CCamera* camera = CameraManager_GetDefaultOrInternal();
    Camera_SetupFor2DView(camera, x, y, w, h, angle);
    s_m.active = camera;
    return previous;
}
