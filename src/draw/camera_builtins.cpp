/*
 * Connects script calls to cameras and to the view slots of the current room. Camera functions
 * mostly pass through Begin or Checked, which set the result to -1, check the argument count and
 * look the camera up, so a failed call leaves -1 behind. Setters of position, size and angle only
 * store the fields and raise dirty; the matrix functions rebuild first when that flag is set, so
 * they work on current matrices. View functions go through ViewArg and write straight into the
 * room's slots. Macros generate the functions that differ only in a field, and one table at the
 * end lists them all for registration.
 */
#include "draw/camera_builtins.h"

#include <cmath>
#include <iterator>

#include "draw/camera.h"
#include "draw/camera_manager.h"
#include "draw/draw_builtins.h"
#include "graphics/graphics_backend.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "world/room.h"

namespace {

void Number(RValue* result, double value) { *result = RValue_MakeReal(value); }

// Sets the result to -1 and checks the count; false after the error.
bool Begin(RValue* result, int32_t argc, int32_t want, const char* name) {
    // Set before the count is checked, so that callers can return at any later point and still
    // hand back -1.
    Number(result, -1);
    if (argc == want) return true;
    VM_Error("%s() - wrong number of arguments", name);
    return false;
}

CCamera* CameraArg(const RValue* args) { return CameraManager_GetCamera(Arg_ReadInt32(args, 0)); }

// The camera of a built-in taking `want` arguments, or null.
CCamera* Checked(RValue* result, int32_t argc, int32_t want, const char* name, const RValue* args) {
    // Null stands for two cases, a wrong count, which has been reported, and an id without a
    // camera, which has not. Callers need only the one test.
    return Begin(result, argc, want, name) ? CameraArg(args) : nullptr;
}

WF_BUILTIN(F_CameraCreate) {
    (void)args;
    Number(result, -1);
    if (argc != 0) {
        VM_Error("camera_create() - doesn't take any arguments");
        return;
    }
    // The new camera keeps the values its constructor gave it: identity matrices, a view of size 0
    // and no target. Scripts set the rest afterwards.
    Number(result, CameraManager_CreateCamera()->id);
}

WF_BUILTIN(F_CameraCreateView) {
    Number(result, -1);
    if (argc < 4) {
        VM_Error("camera_create_view() - must have at least 4 arguments");
        return;
    }
    // All arguments are read before the camera is created, so the optional ones settle on their
    // defaults first.
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    const float w = Arg_ReadFloat(args, 2), h = Arg_ReadFloat(args, 3);
    const float angle = argc > 4 ? Arg_ReadFloat(args, 4) : 0;
    const int32_t target = argc > 5 ? Arg_ReadInt32(args, 5) : -1;
    // The default of -1 lifts the speed limit in CCamera::Update, so a followed target is reached
    // in one step. A default of 0 would hold the view still instead.
    const float speedX = argc > 6 ? Arg_ReadFloat(args, 6) : -1, speedY = argc > 7 ? Arg_ReadFloat(args, 7) : -1;
    const float borderX = argc > 8 ? Arg_ReadFloat(args, 8) : 0, borderY = argc > 9 ? Arg_ReadFloat(args, 9) : 0;
    CCamera* c = CameraManager_CreateCamera();
    c->viewX = x, c->viewY = y, c->viewWidth = w, c->viewHeight = h, c->angle = angle;
    c->target = target;
    c->speedX = speedX, c->speedY = speedY, c->borderX = borderX, c->borderY = borderY;
    // Built here rather than marked dirty, so the matrices fit the rectangle as soon as the script
    // gets the id. With the constructor's identity projection, element 11 is 0 and the result is
    // orthographic.
    c->RebuildMatrices();
    Number(result, c->id);
}

WF_BUILTIN(F_CameraDestroy) {
    if (!Begin(result, argc, 1, "camera_destroy")) return;
    // The result stays -1 whether or not the id named a camera.
    CameraManager_DestroyCamera(Arg_ReadInt32(args, 0));
}

WF_BUILTIN(F_CameraApply) {
    if (CCamera* c = Checked(result, argc, 1, "camera_apply", args)) c->Apply();
}

WF_BUILTIN(F_CameraCopyTransforms) {
    if (!Begin(result, argc, 2, "camera_copy_transforms")) return;
    CCamera* to = CameraManager_GetCamera(Arg_ReadInt32(args, 0));
    CCamera* from = CameraManager_GetCamera(Arg_ReadInt32(args, 1));
    // The destination is tested first, so when both ids are bad only the destination is reported.
    // Equal ids reach the last test only if that camera exists.
    if (!to) return VM_Error("camera_copy_transforms() - camera to copy to doesn't exist");
    if (!from) return VM_Error("camera_copy_transforms() - camera to copy from doesn't exist");
    if (to == from) return VM_Error("camera_copy_transforms() - source and destination cameras are the same");
    // Unlike CCamera::CopyTransforms this takes the follow speeds and borders too. The target, the
    // scripts and the id stay with the destination.
    to->viewX = from->viewX, to->viewY = from->viewY, to->viewWidth = from->viewWidth;
    to->viewHeight = from->viewHeight, to->speedX = from->speedX, to->speedY = from->speedY;
    to->borderX = from->borderX, to->borderY = from->borderY, to->angle = from->angle;
    // The setters work out the product, the inverses and the 2D flag again instead of copying
    // them. Between the two calls viewProjection combines the new view with the old projection;
    // the second call settles it, so both are needed.
    to->SetViewMatrix(from->view);
    to->SetProjMatrix(from->projection);
}

void F_CameraGetActive(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    const CCamera* c = CameraManager_GetActiveCamera();
    // Gives -1 while no camera is active. The argument count is not checked here.
    Number(result, c ? c->id : -1);
}

void F_CameraGetDefault(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    // The stored id is looked up again on each call, so a default whose camera is gone reads as -1
    // although the variable keeps its old value.
    Number(result, CameraManager_GetCamera(g_DefaultCameraId) ? g_DefaultCameraId : -1);
}

WF_BUILTIN(F_CameraSetDefault) {
    *result = RValue_MakeUndefined();
    if (argc < 1) return;  // nothing to read
    const int32_t id = Arg_ReadInt32(args, 0);
    // An id without a camera leaves the previous default in place, without an error.
    if (CameraManager_GetCamera(id)) g_DefaultCameraId = id;
}

// Shared by the view and the projection setter; the flag picks the matrix and the name goes into
// the error texts. The camera is looked up before the array is checked, so a bad array for an
// absent camera raises no error.
void SetMatrix(RValue* result, int32_t argc, RValue* args, const char* name, bool projection) {
    if (!Begin(result, argc, 2, name)) return;
    CCamera* c = CameraArg(args);
    if (!c) return;
    if (RValue_Kind(&args[1]) != RVK_ARRAY || !args[1].array)
        return VM_Error("%s() - array invalid (has it been created properly?)", name);
    SharedArray* array = args[1].array;
    // The loop below reads exactly 16 elements, so another length is refused before the camera is
    // touched.
    if (SharedArray_GetLength(array) != 16) return VM_Error("%s() - must be 16 entries in array", name);
    Matrix44 m;
    // The array is taken in storage order, row by row: entry 4 is the first element of the second
    // row, and entries 12 to 14 are the translation of a view matrix.
    for (int32_t k = 0; k < 16; ++k) m.m[k] = Arg_ReadFloat(SharedArray_GetElement(array, k), 0);
    // Pending rectangle changes must be worked in first. If dirty stayed set, the next Apply or
    // Update would rebuild both matrices and lose the one stored here. A later change of position,
    // size or angle still replaces it in that way.
    if (c->dirty) c->RebuildMatrices();
    if (projection)
        c->SetProjMatrix(m);
    else
        c->SetViewMatrix(m);
}
WF_BUILTIN(F_CameraSetViewMat) { SetMatrix(result, argc, args, "camera_set_view_mat", false); }
WF_BUILTIN(F_CameraSetProjMat) { SetMatrix(result, argc, args, "camera_set_proj_mat", true); }

void GetMatrix(RValue* result, int32_t argc, RValue* args, const char* name, bool projection) {
    CCamera* c = Checked(result, argc, 1, name, args);
    if (!c) return;
    // Without this a script that has just moved the camera would read the matrices of the old
    // position.
    if (c->dirty) c->RebuildMatrices();
    Matrix44 m = projection ? c->projection : c->view;
    // Makes the same y flip as CCamera::Apply, so scripts see the projection in the form that is
    // handed to the graphics layer. It works on a local copy: an element 5 of 0.5 is returned as
    // -0.5 while the camera keeps 0.5.
    if (projection && GR_YFlipSign() != -1)
        for (int row = 0; row < 4; ++row) m.m[row * 4 + 1] = -m.m[row * 4 + 1];
    double values[16];
    for (int k = 0; k < 16; ++k) values[k] = m.m[k];
    Array_CreateReals(result, 16, values);
}
WF_BUILTIN(F_CameraGetViewMat) { GetMatrix(result, argc, args, "camera_get_view_mat", false); }
WF_BUILTIN(F_CameraGetProjMat) { GetMatrix(result, argc, args, "camera_get_proj_mat", true); }

// The setter's return value is dropped: a refused value has already raised its error under the
// same name, and the old script stays. The result is -1 either way.
#define WF_SCRIPT_SETTER(fn, name, setter)                                   \
    WF_BUILTIN(fn) {                                                 \
        if (CCamera* c = Checked(result, argc, 2, name, args)) c->setter(args[1], name); \
    }
// These slots differ in who runs them: the update script is run by CCamera::Update in place of
// following, the other two through RunBeginScript and RunEndScript.
WF_SCRIPT_SETTER(F_CameraSetUpdateScript, "camera_set_update_script", SetUpdateScript)
WF_SCRIPT_SETTER(F_CameraSetBeginScript, "camera_set_begin_script", SetBeginScript)
WF_SCRIPT_SETTER(F_CameraSetEndScript, "camera_set_end_script", SetEndScript)

#define WF_SCRIPT_GETTER(fn, name, field)                              \
    WF_BUILTIN(fn) {                                           \
        if (CCamera* c = Checked(result, argc, 1, name, args)) {      \
            *result = c->field;                                       \
            RValue_CopyRef(result, &c->field);                        \
        }                                                             \
    }
WF_SCRIPT_GETTER(F_CameraGetUpdateScript, "camera_get_update_script", updateScript)
WF_SCRIPT_GETTER(F_CameraGetBeginScript, "camera_get_begin_script", beginScript)
WF_SCRIPT_GETTER(F_CameraGetEndScript, "camera_get_end_script", endScript)

#define WF_PAIR_SETTER(fn, name, a, b, makesDirty)                                  \
    WF_BUILTIN(fn) {                                                        \
        if (CCamera* c = Checked(result, argc, 3, name, args)) {                   \
            c->a = Arg_ReadFloat(args, 1);                                         \
            c->b = Arg_ReadFloat(args, 2);                                         \
            if (makesDirty) c->dirty = true;                                       \
        }                                                                          \
    }
WF_PAIR_SETTER(F_CameraSetViewPos, "camera_set_view_pos", viewX, viewY, true)
WF_PAIR_SETTER(F_CameraSetViewSize, "camera_set_view_size", viewWidth, viewHeight, true)
WF_PAIR_SETTER(F_CameraSetViewSpeed, "camera_set_view_speed", speedX, speedY, false)
WF_PAIR_SETTER(F_CameraSetViewBorder, "camera_set_view_border", borderX, borderY, false)

WF_BUILTIN(F_CameraSetViewAngle) {
    // The angle turns the up vector of the view matrix, so the matrices have to be rebuilt before
    // their next use.
    if (CCamera* c = Checked(result, argc, 2, "camera_set_view_angle", args)) {
        c->angle = Arg_ReadFloat(args, 1);
        c->dirty = true;
    }
}
WF_BUILTIN(F_CameraSetViewTarget) {
    // No dirty flag is needed, since the matrices do not depend on the target; CCamera::Update
    // reads it on its next run.
    if (CCamera* c = Checked(result, argc, 2, "camera_set_view_target", args)) c->target = Arg_ReadInt32(args, 1);
}

// Reads the stored field as it is, with no rebuild, because the rectangle and the follow settings
// are the source of the matrices and not derived from them.
#define WF_FIELD_GETTER(fn, name, field)                                            \
    WF_BUILTIN(fn) {                                                        \
        if (CCamera* c = Checked(result, argc, 1, name, args)) Number(result, c->field); \
    }
// After a follow step the position getters give the followed position, since CCamera::Update
// writes it back to these fields.
WF_FIELD_GETTER(F_CameraGetViewX, "camera_get_view_x", viewX)
WF_FIELD_GETTER(F_CameraGetViewY, "camera_get_view_y", viewY)
WF_FIELD_GETTER(F_CameraGetViewWidth, "camera_get_view_width", viewWidth)
WF_FIELD_GETTER(F_CameraGetViewHeight, "camera_get_view_height", viewHeight)
WF_FIELD_GETTER(F_CameraGetViewSpeedX, "camera_get_view_speed_x", speedX)
WF_FIELD_GETTER(F_CameraGetViewSpeedY, "camera_get_view_speed_y", speedY)
WF_FIELD_GETTER(F_CameraGetViewBorderX, "camera_get_view_border_x", borderX)
WF_FIELD_GETTER(F_CameraGetViewBorderY, "camera_get_view_border_y", borderY)
WF_FIELD_GETTER(F_CameraGetViewAngle, "camera_get_view_angle", angle)

WF_BUILTIN(F_CameraGetViewTarget) {
    CCamera* c = Checked(result, argc, 1, "camera_get_view_target", args);
    if (!c) return;
    // A negative target means none and is returned as a plain number, so a script can compare it
    // with -1; other targets are returned as an instance reference.
    if (c->target < 0)
        Number(result, c->target);
    else
        *result = RValue_MakeRef(REFID_INSTANCE, c->target);
}

// ---- views ----

// The view the first argument names (views outside 0..7 address view 0);
// null without a current room or without the argument.
RoomViewSlot* ViewArg(int32_t argc, const RValue* args) {
    if (!g_RunRoom || argc < 1) return nullptr;
    const int32_t view = Arg_ReadInt32(args, 0);
    // View 9 and view -1 both end at slot 0, so a bad number changes or reads the first view
    // instead of failing.
    return &g_RunRoom->fields.views[view >= 0 && view < kRoomSlotCount ? view : 0];
}

int32_t Nearest(const RValue* args, int32_t argc) {
    // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
    // 4. Without a second argument the value is 0.
    return argc > 1 ? int32_t(std::nearbyint(Arg_ReadReal(args, 1))) : 0;
}

WF_BUILTIN(F_ViewGetCamera) {
    const RoomViewSlot* v = ViewArg(argc, args);
    // The fallback without a slot is 0 here, while the getters below give -1.
    Number(result, v ? v->cameraId : 0);
}
// The expression names the local v of the macro and is evaluated only when v is not null, so it
// may dereference v freely.
#define WF_VIEW_GETTER(fn, expression)                          \
    WF_BUILTIN(fn) {                                    \
        const RoomViewSlot* v = ViewArg(argc, args);           \
        Number(result, v ? double(expression) : -1.0);         \
    }
WF_VIEW_GETTER(F_ViewGetVisible, v->visible ? 1 : 0)
WF_VIEW_GETTER(F_ViewGetXPort, v->xport)
WF_VIEW_GETTER(F_ViewGetYPort, v->yport)
WF_VIEW_GETTER(F_ViewGetWPort, v->wport)
WF_VIEW_GETTER(F_ViewGetHPort, v->hport)

WF_BUILTIN(F_ViewGetSurfaceId) {
    // Without a slot the result is still a surface reference, holding -1, so its kind does not
    // depend on the room.
    const RoomViewSlot* v = ViewArg(argc, args);
    *result = RValue_MakeRef(REFID_SURFACE, v ? v->surfaceId : -1);
}

// Setters need the value argument too; without it (or a room) they do nothing.
#define WF_VIEW_SETTER(fn, statement)                    \
    WF_BUILTIN(fn) {                             \
        *result = RValue_MakeUndefined();               \
        RoomViewSlot* v = argc > 1 ? ViewArg(argc, args) : nullptr; \
        if (!v) return;                                 \
        statement;                                      \
    }
// The statement may be a whole block, but a comma outside parentheses would split it into further
// macro arguments. The id is stored before the refresh call, so that call finds the new one. For
// visibility the value is rounded first: 0.5 becomes 0 and hides the view, 0.6 becomes 1 and shows
// it.
WF_VIEW_SETTER(F_ViewSetCamera, {
    v->cameraId = Nearest(args, argc);
    CameraManager_RefreshViewCameras();
})
WF_VIEW_SETTER(F_ViewSetVisible, v->visible = Nearest(args, argc) > 0 ? 1 : 0)
WF_VIEW_SETTER(F_ViewSetXPort, v->xport = Nearest(args, argc))
WF_VIEW_SETTER(F_ViewSetYPort, v->yport = Nearest(args, argc))
WF_VIEW_SETTER(F_ViewSetWPort, v->wport = Nearest(args, argc))
WF_VIEW_SETTER(F_ViewSetHPort, v->hport = Nearest(args, argc))
WF_VIEW_SETTER(F_ViewSetSurfaceId, v->surfaceId = int32_t(Arg_ReadRef(args, 1, REFID_SURFACE, 0)))

const BuiltinFunction kBuiltins[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, 4},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_copy_transforms", F_CameraCopyTransforms, 2},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_view_x", F_CameraGetViewX, 1},
    {"camera_get_view_y", F_CameraGetViewY, 1},
    {"camera_get_view_width", F_CameraGetViewWidth, 1},
    {"camera_get_view_height", F_CameraGetViewHeight, 1},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"view_get_camera", F_ViewGetCamera, 1},
    {"view_get_visible", F_ViewGetVisible, 1},
    {"view_get_xport", F_ViewGetXPort, 1},
    {"view_get_yport", F_ViewGetYPort, 1},
    {"view_get_wport", F_ViewGetWPort, 1},
    {"view_get_hport", F_ViewGetHPort, 1},
    {"view_get_surface_id", F_ViewGetSurfaceId, 1},
    {"view_set_camera", F_ViewSetCamera, 2},
    {"view_set_visible", F_ViewSetVisible, 2},
    {"view_set_xport", F_ViewSetXPort, 2},
    {"view_set_yport", F_ViewSetYPort, 2},
    {"view_set_wport", F_ViewSetWPort, 2},
    {"view_set_hport", F_ViewSetHPort, 2},
    {"view_set_surface_id", F_ViewSetSurfaceId, 2},
};
}  // namespace

// The count comes from the array itself, so a new row needs no other change here. The returned
// table is static and must not be freed.
const BuiltinFunction* CameraBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    return kBuiltins;
}

void Camera_RegisterFunctions() {
    // Registers the rows in table order, so moving a row changes the order in which the functions
    // are registered.
    for (const BuiltinFunction& f : kBuiltins) Function_Register(f.name, f.function, f.argCount);
}
