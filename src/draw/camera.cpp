/*
 * Keeps a camera's view and projection matrices, with their product and inverses, in step with its
 * view rectangle and angle, and hands them to the graphics layer. BuildAround derives all six
 * matrices from the rectangle, while SetViewMatrix and SetProjMatrix take one matrix from outside
 * and refresh what depends on it. The dirty flag marks matrices that lag behind the rectangle;
 * Apply and Update rebuild when they see it. Update offers the step to the update script first and
 * follows the target only when no script took it. The save record is a fixed sequence that writer
 * and reader walk alike.
 */
#include "draw/camera.h"

#include <cmath>

#include "data/buffer.h"
#include "draw/camera_manager.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/member_protocol.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/value_semantics.h"
#include "vm/scripts.h"
#include "world/event_dispatch.h"
#include "world/object_table.h"
#include "world/room.h"

namespace {
// Negative, so an angle of 90 gives about -1.5708 radians and an up vector of about (-1, 0) in
// BuildAround.
constexpr float kDegreesToRadians = -0.017453292f;  // applied to the angle, which turns the up vector

Matrix44 Identity() {
    Matrix44 m;
    Matrix_Identity(&m);
    return m;
}

Matrix44 Inverse(const Matrix44& m) {
    Matrix44 copy = m;
    Matrix_Invert(&copy);  // a singular matrix stays as copied
    return copy;
}

bool IsStruct(const RValue& v) { return RValue_Kind(&v) == RVK_STRUCT; }

// A method struct stored by a camera is kept alive by the object container.
void Retain(const RValue& v) {
    if (IsStruct(v) && v.obj) ObjectContainer_Add(v.obj);
}
void Release(const RValue& v) {
    // The Contains test keeps Release from removing a struct that the container does not hold.
    if (IsStruct(v) && v.obj && ObjectContainer_Contains(v.obj)) ObjectContainer_Remove(v.obj);
}
}  // namespace

bool CameraScript_IsNone(const RValue& v) {
    switch (RValue_Kind(&v)) {
        case RVK_NUMBER:
        case RVK_BOOL: return v.real == -1.0;
        case RVK_INT32: return v.i32 == -1;
        case RVK_INT64: return v.i64 == -1;
        default: return false;
    }
}

bool Script_ValidateReference(const RValue& v, const char* builtin) {
    const uint32_t kind = RValue_Kind(&v);
    // Only the kind is tested: a number passes whether or not a script has that index, which also
    // lets -1 through to clear a slot.
    const bool ok = kind == RVK_NUMBER || kind == RVK_INT32 || kind == RVK_INT64 || kind == RVK_BOOL ||
                    (kind == RVK_STRUCT && v.obj && ScriptObject_IsMethod(v.obj)) ||
                    (kind == RVK_REF && Ref_PayloadType(v.i64) == REFID_SCRIPT);
    if (!ok) VM_Error("%s :: invalid script reference", builtin);
    return ok;
}

CCamera::CCamera()
    : projection(Identity()),
      view(Identity()),
      viewProjection(Identity()),
      inverseProjection(Identity()),
      inverseView(Identity()),
      inverseViewProjection(Identity()),
      beginScript(RValue_MakeReal(-1)),
      endScript(RValue_MakeReal(-1)),
      updateScript(RValue_MakeReal(-1)) {}

CCamera::~CCamera() {
    // The container entry goes before the value is freed, because Release still reads the object
    // pointer from it.
    for (RValue* script : {&beginScript, &endScript, &updateScript}) {
        Release(*script);
        RValue_Free(script);
        *script = RValue_MakeUndefined();
    }
}

void CCamera::Recompute() {
    // True while x and y do not feed depth or w, depth feeds neither x, y nor w, and the
    // projection does not mix x with y. A turned camera stays 2D, since the view's x and y
    // elements are not tested.
    is2D = projection.m[1] == 0 && projection.m[2] == 0 && projection.m[4] == 0 && projection.m[6] == 0 &&
           projection.m[8] == 0 && projection.m[9] == 0 && projection.m[11] == 0 && view.m[2] == 0 &&
           view.m[6] == 0;
}

void CCamera::BuildAround(float cx, float cy, bool perspective) {
    // A perspective camera of width 0 has no eye distance: it keeps its matrices.
    if (perspective && viewWidth == 0) {
        // Cleared although nothing was built, or Apply and Update would come back here on each
        // call. Leaving early also avoids the division by viewWidth below.
        dirty = false;
        return;
    }
    const float radians = angle * kDegreesToRadians;
    // The orthographic eye stands 16000 in front of the z = 0 plane, half of the 32000 depth
    // range. The perspective eye distance equals the view width, so the view scales with it.
    const Vec3f eye{cx, cy, perspective ? -viewWidth : -16000.0f};
    const Vec3f at{cx, cy, 0};
    const Vec3f up{std::sin(radians), std::cos(radians), 0};
    Matrix_BuildLookAt(&view, eye, at, up);
    if (perspective)
        Matrix_BuildPerspective(&projection, 1, -viewHeight / viewWidth, 1, 32000);
    else
        Matrix_BuildOrtho(&projection, viewWidth, viewHeight, 0, 32000);
    // The inverses and the product are taken only after both matrices are final; Recompute then
    // reads the finished pair.
    inverseView = Inverse(view);
    inverseProjection = Inverse(projection);
    Matrix_Multiply(&viewProjection, view, projection);
    inverseViewProjection = Inverse(viewProjection);
    Recompute();
    dirty = false;
}

void CCamera::Build2DMatrices(float cx, float cy) { BuildAround(cx, cy, false); }
void CCamera::BuildPerspectiveMatrices(float cx, float cy) { BuildAround(cx, cy, true); }

void CCamera::RebuildMatrices() {
    // Reads the old projection before BuildAround replaces it, so a perspective matrix set through
    // SetProjMatrix keeps later rebuilds perspective.
    BuildAround(viewX + viewWidth * 0.5f, viewY + viewHeight * 0.5f, projection.m[11] != 0);
}

void CCamera::Apply() {
    if (dirty) RebuildMatrices();
    GR_D3D_UpdateViewArea(view, projection, &inverseView, &inverseViewProjection);
    // The flip is made on a copy: the stored projection, its inverse and viewProjection must go on
    // matching each other. Elements 1, 5, 9 and 13 are the column that yields y for row vectors.
    Matrix44 handed = projection;
    if (GR_YFlipSign() != -1)
        for (int row = 0; row < 4; ++row) handed.m[row * 4 + 1] = -handed.m[row * 4 + 1];
    GR_D3D_SetMatrices(nullptr, &view, &handed);
}

namespace {
constexpr uint32_t kNotFollowable = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | 0x100000;

// Targets from 100000 up are instance ids; lower ones are object indices, for which the first
// instance in the object's list without a blocking flag is taken. Null means that the camera stays
// where it is.
Instance* FollowedInstance(int32_t target) {
    if (target >= 100000) {
        Instance* inst = InstanceMap_Find(target);
        return inst && (inst->m_Instflags & kNotFollowable) == 0 ? inst : nullptr;
    }
    CObject* object = Object_Get(target);
    if (!object) return nullptr;
    for (ObjectInstanceNode* node = object->instances.first; node; node = node->next)
        if (node->instance && (node->instance->m_Instflags & kNotFollowable) == 0) return node->instance;
    return nullptr;
}

// The new position along one axis: the border rule, the room clamp and the speed.
float Follow(float at, float position, float size, float border, float speed, int32_t roomSize, bool haveRoom) {
    float p = position;
    // With size 640, border 100 and position 0, a target at 600 gives 600 + 100 - 640 = 60. A
    // border of 320 or more leaves no free zone, so the target is centred: 600 - 320 = 280.
    if (2 * border >= size)
        p = at - size / 2;
    else if (at - border < position)
        p = at - border;
    else if (at + border > position + size)
        p = at + border - size;
    p = std::max(p, 0.0f);
    // Runs after the clamp to 0 and so wins over it: a room of 500 with a view of 640 ends at
    // -140.
    if (haveRoom && p + size > float(roomSize)) p = float(roomSize) - size;
    // A negative speed means no limit. With speed 5, the step from 0 to 60 above stops at 5.
    if (speed >= 0) {
        if (position - p > speed && p < position) p = position - speed;
        if (p - position > speed && p > position) p = position + speed;
    }
    return p;
}
}  // namespace

void CCamera::Update() {
    if (!RunScript(&updateScript) && target >= 0) {
        if (Instance* inst = FollowedInstance(target)) {
            if (inst->m_Instflags & INSTFLAG_BBOX_DIRTY) inst->ComputeBoundingBox(true);
            const float ix = std::floor(inst->i_x), iy = std::floor(inst->i_y);
            const bool haveRoom = g_RunRoom != nullptr;
            const float nx = Follow(ix, viewX, viewWidth, borderX, speedX, haveRoom ? g_RunRoom->fields.width : 0,
                                    haveRoom);
            const float ny = Follow(iy, viewY, viewHeight, borderY, speedY,
                                    haveRoom ? g_RunRoom->fields.height : 0, haveRoom);
            viewX = nx;
            viewY = ny;
            // Builds at once and clears dirty, so the check below only acts when no target was
            // followed.
            BuildAround(nx + viewWidth / 2, ny + viewHeight / 2, projection.m[11] != 0);
        }
    }
    if (dirty) RebuildMatrices();
}

bool CCamera::RunScript(const RValue* script) {
    if (!script || RValue_Kind(script) == RVK_UNDEFINED) return false;
    const int32_t savedObject = g_CurrentEvent.objectIndex;
    // The camera's id stands in as the event's object index while the script runs; the old value
    // is put back at the end so that an enclosing event finds its own.
    g_CurrentEvent.objectIndex = id;
    Instance* self = CameraManager_ScriptInstance();
    bool ran = true;
    // A method struct counts as run even without an instance to call it on, and so does an index
    // other than -1. Update then does not follow its target.
    if (IsStruct(*script)) {
        RValue result = RValue_MakeUndefined();
        if (self) JS_CallValue(self, &result, script, 0, nullptr);
        RValue_Free(&result);
    } else {
        const int32_t n = Arg_ReadInt32(script, 0);
        if (n == -1) {
            ran = false;
        } else if (self) {
            RValue result = RValue_MakeUndefined();
            Script_Perform(n, self, self, 0, &result, nullptr);
            RValue_Free(&result);
        }
    }
    g_CurrentEvent.objectIndex = savedObject;
    return ran;
}

bool CCamera::SetScript(RValue* slot, const RValue& v, const char* builtin) {
    // A refused value is not stored: the old script stays.
    if (!Script_ValidateReference(v, builtin)) return false;
    RValue copy = v;
    RValue_CopyRef(&copy, &v);
    // The new value is retained before the old one is released, so storing the same struct again
    // does not drop it in between.
    Retain(copy);
    Release(*slot);
    RValue_Free(slot);
    *slot = copy;
    return true;
}

// The view rectangle, the angle and dirty are left alone, so the next rebuild from the rectangle
// replaces this matrix.
void CCamera::SetViewMatrix(const Matrix44& m) {
    view = m;
    inverseView = Inverse(view);
    Matrix_Multiply(&viewProjection, view, projection);
    inverseViewProjection = Inverse(viewProjection);
    Recompute();
}

void CCamera::SetProjMatrix(const Matrix44& m) {
    projection = m;
    inverseProjection = Inverse(projection);
    Matrix_Multiply(&viewProjection, view, projection);
    inverseViewProjection = Inverse(viewProjection);
    Recompute();
}

// Follow speeds, borders, target and scripts stay those of this camera.
void CCamera::CopyTransforms(const CCamera& s) {
    projection = s.projection, view = s.view, viewProjection = s.viewProjection;
    inverseProjection = s.inverseProjection, inverseView = s.inverseView;
    inverseViewProjection = s.inverseViewProjection;
    viewX = s.viewX, viewY = s.viewY, viewWidth = s.viewWidth, viewHeight = s.viewHeight, angle = s.angle;
}

// ---- save record ----

namespace {
constexpr int32_t kS32 = 6, kF32 = 8;

void WriteS32(IBuffer* b, int32_t v) {
    const RValue value = RValue_MakeReal(v);
    b->Write(kS32, &value);
}
void WriteF32(IBuffer* b, float v) {
    const RValue value = RValue_MakeReal(v);
    b->Write(kF32, &value);
}
// A failed read yields 0, and the caller carries on with the next value.
double ReadNumber(IBuffer* b, int32_t type) {
    RValue value = RValue_MakeReal(0);
    const double d = b->Read(type, &value) == 0 ? Arg_ReadReal(&value, 0) : 0;
    RValue_Free(&value);
    return d;
}
// A method struct has no index to save, so it is written as -1 and comes back as no script.
int32_t ScriptIndex(const RValue& v) { return IsStruct(v) ? -1 : Arg_ReadInt32(&v, 0); }
}  // namespace

// Writes 112 values: the id, 96 matrix elements, 9 floats, the target, 3 scripts and 2 flags.
// Deserialise must keep the same order and types, as nothing in the record names a field.
void CCamera::Serialise(IBuffer* b) const {
    WriteS32(b, id);
    for (const Matrix44* m : {&projection, &view, &viewProjection, &inverseProjection, &inverseView,
                              &inverseViewProjection})
        for (float f : m->m) WriteF32(b, f);
    for (float f : {viewX, viewY, viewWidth, viewHeight, speedX, speedY, borderX, borderY, angle}) WriteF32(b, f);
    WriteS32(b, target);
    for (const RValue* s : {&beginScript, &endScript, &updateScript}) WriteS32(b, ScriptIndex(*s));
    WriteS32(b, is2D ? 1 : 0);
    WriteS32(b, dirty ? 1 : 0);
}

void CCamera::Deserialise(IBuffer* b) {
    id = int32_t(ReadNumber(b, kS32));
    for (Matrix44* m : {&projection, &view, &viewProjection, &inverseProjection, &inverseView,
                        &inverseViewProjection})
        for (float& f : m->m) f = float(ReadNumber(b, kF32));
    for (float* f : {&viewX, &viewY, &viewWidth, &viewHeight, &speedX, &speedY, &borderX, &borderY, &angle})
        *f = float(ReadNumber(b, kF32));
    target = int32_t(ReadNumber(b, kS32));
    for (RValue* s : {&beginScript, &endScript, &updateScript}) {
        // The old script is let go before its slot is overwritten, as the camera may already hold
        // a method struct.
        Release(*s);
        RValue_Free(s);
        *s = RValue_MakeReal(ReadNumber(b, kS32));
    }
    is2D = ReadNumber(b, kS32) != 0;
    dirty = ReadNumber(b, kS32) != 0;
}
