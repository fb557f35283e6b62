// The matrix, matrix-stack, flush and light built-ins, and the group's
// registration (graphics3d_builtins.h).
#include "draw/graphics3d_builtins.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "core/debug_events.h"
#include "draw/draw_builtins.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/lights.h"
#include "graphics/matrix_math.h"
#include "graphics/matrix_set.h"
#include "graphics/render_states.h"
#include "graphics/texture_object.h"
#include "value/arg_readers.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"

namespace {

// Gives scripts access to the view, projection and world matrices, to matrix arithmetic on arrays
// of 16 numbers, to a matrix stack and to the lights. Matrices are copied out of script arrays by
// ToMatrix after kind and length checks, worked on as floats and returned as new arrays by
// SetMatrixResult. The stack is private to this code and separate from the matrices in use: a
// script has to read its top and set it. Light calls write a script-side table, which the getters
// read, and pass the same change to the graphics layer. Registration fills the stack's base, so it
// has to run before the stack is used.
#define WF_3D_BUILTIN(name) void name(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args)

// The base entry plus room for 50 pushes.
constexpr int32_t kStackEntries = 51;
// The highest index, 50; a push at this depth is refused.
constexpr int32_t kStackTop = kStackEntries - 1;
// Pi / 180, degrees to radians.
constexpr float kDegToRad = 0.017453292f;
// 1 / 255, so a colour byte of 255 becomes 1.0.
constexpr float kByteToUnit = 0.003921569f;

// `depth` is the index of the top entry, not a count: 0 means only the base is there. Entry 0 can
// therefore always be read, and each pushed entry already includes the ones below it unless
// matrix_stack_set replaced it.
struct MatrixStack {
    Matrix44 entries[kStackEntries];
    int32_t depth = 0;
} s_stack;

bool IsArray(const RValue* v) { return RValue_Kind(v) == RVK_ARRAY && v->array != nullptr; }
// Reads through the array pointer, so IsArray must have answered true first.
int32_t Length(const RValue* v) { return SharedArray_GetLength(v->array); }

// The 16 elements of an array that is known to hold 16, each as a float.
Matrix44 ToMatrix(const RValue* v) {
    Matrix44 m;
    for (int32_t k = 0; k < 16; ++k) {
        const RValue* e = SharedArray_GetElement(v->array, k);
        // Plain numbers are taken directly; other kinds go through RValue_ToReal.
        m.m[k] = static_cast<float>(RValue_Kind(e) == RVK_NUMBER ? e->real : RValue_ToReal(e));
    }
    return m;
}

void SetMatrixResult(RValue* result, const Matrix44& m) {
    double values[16];
    // Widening float to double is exact, so a matrix returned to a script and passed back in keeps
    // its values.
    for (int k = 0; k < 16; ++k) values[k] = m.m[k];
    Array_CreateReals(result, 16, values);
}

// ---- the matrix set ----

WF_3D_BUILTIN(F_MatrixGet) {
    (void)argc;
    const int32_t type = Arg_ReadInt32(args, 0);
    // The cast also catches negative types: -1 becomes 4294967295 and fails the same test.
    if (static_cast<uint32_t>(type) >= 3) {
        VM_Error("Illegal matrix type");
        return;
    }
    Matrix44 m;
    GR_D3D_GetMatrix(type, &m);
    SetMatrixResult(result, m);
}

WF_3D_BUILTIN(F_MatrixSet) {
    (void)result, (void)argc;
    const int32_t type = Arg_ReadInt32(args, 0);
    if (static_cast<uint32_t>(type) >= 3) {
        VM_Error("Illegal matrix type");
        return;
    }
    // The kind is tested before the length, because Length needs a valid array and ToMatrix needs
    // 16 elements.
    if (!IsArray(&args[1])) {
        VM_Error("Illegal argument type, expecting matrix");
        return;
    }
    if (Length(&args[1]) != 16) {
        VM_Error("Illegal matrix");
        return;
    }
    const Matrix44 m = ToMatrix(&args[1]);
    if (type == kMatrixView) {
        GR_D3D_SetMatrix(kMatrixView, m);
        // The projection in use carries the y turn the camera adds on the
        // screen; the view area is measured without it.
        Matrix44 projection;
        GR_D3D_GetMatrix(kMatrixProjection, &projection);
        // Negates column 1, that is elements 1, 5, 9 and 13, which produce y when a row vector is
        // multiplied. Only the local copy changes; the projection in use stays as it is.
        if (GR_YFlipSign() != -1)
            for (int row = 0; row < 4; ++row) projection.m[row * 4 + 1] = -projection.m[row * 4 + 1];
        // The view area depends on view and projection together, so changing either one recomputes
        // it with the current other one.
        GR_D3D_UpdateViewArea(m, projection, nullptr, nullptr);
    } else if (type == kMatrixProjection) {
        GR_D3D_SetMatrix(kMatrixProjection, m);
        Matrix44 view;
        GR_D3D_GetMatrix(kMatrixView, &view);
        GR_D3D_UpdateViewArea(view, m, nullptr, nullptr);
    } else {
        // The world matrix plays no part in the view area, so nothing is recomputed.
        GR_D3D_SetMatrix(kMatrixWorld, m);
    }
}

// ---- builders and arithmetic ----

WF_3D_BUILTIN(F_MatrixBuildIdentity) {
    (void)argc, (void)args;
    Matrix44 m;
    Matrix_Identity(&m);
    SetMatrixResult(result, m);
}

WF_3D_BUILTIN(F_MatrixBuild) {
    // The arguments are position (0-2), rotation in degrees (3-5) and scale (6-8); on any other
    // count no result is written.
    if (argc != 9) {
        VM_Error("Illegal argument count or type");
        return;
    }
    float v[9];
    for (int i = 0; i < 9; ++i) v[i] = Arg_ReadFloat(args, i);
    // The angles are negated as they are converted. With unit scale, a z rotation of 90 gives sz =
    // -1 and cz near 0, so the point (1, 0, 0) goes to about (0, -1, 0).
    const float ax = v[3] * -kDegToRad, ay = v[4] * -kDegToRad, az = v[5] * -kDegToRad;
    const float sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay);
    const float sz = std::sin(az), cz = std::cos(az);
    const float xs = v[6], ys = v[7], zs = v[8];
    // For row vectors this turns about y, then x, then z, then scales, then moves. Each scale
    // factor multiplies a whole column, so it acts along the axes after the turn, and the position
    // in the last row is not scaled.
    const Matrix44 m{{xs * (cz * cy - sx * sy * sz), ys * (sz * cy + sx * sy * cz), zs * (-cx * sy), 0.0f,
                      xs * (-cx * sz), ys * (cx * cz), zs * sx, 0.0f,
                      xs * (cz * sy + sx * sz * cy), ys * (sz * sy - sx * cy * cz), zs * (cx * cy), 0.0f,
                      v[0], v[1], v[2], 1.0f}};
    SetMatrixResult(result, m);
}

WF_3D_BUILTIN(F_MatrixBuildLookAt) {
    (void)argc;
    float v[9];
    for (int i = 0; i < 9; ++i) v[i] = Arg_ReadFloat(args, i);
    Matrix44 m;
    Matrix_BuildLookAt(&m, {v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]});
    SetMatrixResult(result, m);
}

WF_3D_BUILTIN(F_MatrixBuildOrtho) {
    (void)argc;
    Matrix44 m;
    Matrix_BuildOrtho(&m, Arg_ReadFloat(args, 0), Arg_ReadFloat(args, 1), Arg_ReadFloat(args, 2),
                      Arg_ReadFloat(args, 3));
    SetMatrixResult(result, m);
}

WF_3D_BUILTIN(F_MatrixBuildPerspective) {
    (void)argc;
    const float w = Arg_ReadFloat(args, 0), h = Arg_ReadFloat(args, 1);
    const float zNear = Arg_ReadFloat(args, 2), zFar = Arg_ReadFloat(args, 3);
    // Only an exact zero is refused, and the script then gets the error and no matrix.
    if (w == 0.0f || h == 0.0f) {
        VM_Error("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    Matrix44 m;
    Matrix_BuildPerspective(&m, w, h, zNear, zFar);
    SetMatrixResult(result, m);
}

WF_3D_BUILTIN(F_MatrixBuildPerspectiveFov) {
    (void)argc;
    const float fov = Arg_ReadFloat(args, 0), aspect = Arg_ReadFloat(args, 1);
    const float zNear = Arg_ReadFloat(args, 2), zFar = Arg_ReadFloat(args, 3);
    if (fov == 0.0f || aspect == 0.0f) {
        VM_Error("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    Matrix44 m;
    // The script gives the angle in degrees and the builder takes radians: 60 becomes about
    // 1.0472.
    Matrix_BuildPerspectiveFOV(&m, fov * kDegToRad, aspect, zNear, zFar);
    SetMatrixResult(result, m);
}

WF_3D_BUILTIN(F_MatrixMultiply) {
    if (argc != 2) {
        VM_Error("Illegal argument count expected 2 got %d", argc);
        return;
    }
    if (!IsArray(&args[0]) || !IsArray(&args[1])) {
        VM_Error("Illegal argument type expected array");
        return;
    }
    if (Length(&args[0]) != 16 || Length(&args[1]) != 16) {
        VM_Error("Illegal matrix expected array with 16 elements");
        return;
    }
    // The first array is the left operand; with row vectors its transform applies before the
    // second one.
    SetMatrixResult(result, Matrix_MultiplyRet(ToMatrix(&args[0]), ToMatrix(&args[1])));
}

WF_3D_BUILTIN(F_MatrixTransformVertex) {
    if (!IsArray(&args[0])) {
        VM_Error("Illegal argument type");
        return;
    }
    // The matrix is read whole: a shorter array is refused rather than read past.
    if (Length(&args[0]) < 16) {
        VM_Error("matrix_transform_vertex() - Illegal matrix expected array with 16 elements got %d",
                 Length(&args[0]));
        return;
    }
    const Matrix44 m = ToMatrix(&args[0]);
    const float x = Arg_ReadFloat(args, 1), y = Arg_ReadFloat(args, 2), z = Arg_ReadFloat(args, 3);
    // The part without translation, shared by both result forms below.
    const float rx = x * m.m[0] + y * m.m[4] + z * m.m[8];
    const float ry = x * m.m[1] + y * m.m[5] + z * m.m[9];
    const float rz = x * m.m[2] + y * m.m[6] + z * m.m[10];
    // With exactly x, y and z, w counts as 1 and three values are returned. A matrix that only
    // moves by (10, 20, 30) takes (1, 2, 3) to (11, 22, 33).
    if (argc == 4) {
        const double out[3] = {rx + m.m[12], ry + m.m[13], rz + m.m[14]};
        Array_CreateReals(result, 3, out);
        return;
    }
    // A missing w reads as undefined, as every missing argument does.
    const RValue undefined = RValue_MakeUndefined();
    const float w = argc > 4 ? Arg_ReadFloat(args, 4) : Arg_ReadFloat(&undefined, 0);
    // With w the translation is scaled by it, so w = 0 transforms a direction without moving it.
    // The fourth value is returned as computed, and x, y and z are not divided by it.
    const double out[4] = {rx + w * m.m[12], ry + w * m.m[13], rz + w * m.m[14],
                           x * m.m[3] + y * m.m[7] + z * m.m[11] + w * m.m[15]};
    Array_CreateReals(result, 4, out);
}

// ---- flushes ----

WF_3D_BUILTIN(F_DrawFlush) {
    (void)argc, (void)args;
    GR_Batch_Flush();
    *result = RValue_MakeReal(0);
}

WF_3D_BUILTIN(F_DrawTextureFlush) {
    (void)argc, (void)args;
    // The pending batch goes out first, before the textures it may still use are flushed.
    GR_Batch_Flush();
    Graphics::FlushAllTextures(false);
    Debug_AddEventMessage(kDebugEventGraphics, "Flushed all textures");
    *result = RValue_MakeReal(0);
}

// ---- the matrix stack ----

WF_3D_BUILTIN(F_MatrixStackPush) {
    (void)result;
    // Refused before anything is written, so a full stack keeps its 51 entries.
    if (s_stack.depth >= kStackTop) {
        VM_Error("matrix_stack_push() - stack is full");
        return;
    }
    const Matrix44& top = s_stack.entries[s_stack.depth];
    // The count is tested before args[0] is read: the function is registered with 0 arguments, so
    // none is filled in for it. Without a matrix the top is duplicated, for a later
    // matrix_stack_set or pop.
    if (argc == 0) {
        s_stack.entries[s_stack.depth + 1] = top;
        ++s_stack.depth;
        return;
    }
    if (!IsArray(&args[0])) {
        VM_Error("matrix_stack_push() - argument must be matrix");
        return;
    }
    if (Length(&args[0]) != 16) {
        VM_Error("matrix_stack_push() - matrix not valid");
        return;
    }
    // The given matrix is the left operand, so with row vectors it applies first and everything
    // already on the stack after it. The depth is raised only once the entry is complete.
    s_stack.entries[s_stack.depth + 1] = Matrix_MultiplyRet(ToMatrix(&args[0]), top);
    ++s_stack.depth;
}

WF_3D_BUILTIN(F_MatrixStackPop) {
    (void)result, (void)argc, (void)args;
    // Popping at depth 0 is no error: it puts the identity back into the base, discarding whatever
    // matrix_stack_set stored there.
    if (s_stack.depth > 0) --s_stack.depth;
    else Matrix_Identity(&s_stack.entries[0]);
}

WF_3D_BUILTIN(F_MatrixStackSet) {
    (void)result;
    if (argc != 1 || !IsArray(&args[0])) {
        VM_Error("matrix_stack_set() - expects matrix");
        return;
    }
    if (Length(&args[0]) != 16) {
        VM_Error("matrix_stack_set() - Illegal matrix");
        return;
    }
    // Replaces the top as given, without multiplying it by the entry below; the depth does not
    // change.
    s_stack.entries[s_stack.depth] = ToMatrix(&args[0]);
}

WF_3D_BUILTIN(F_MatrixStackClear) {
    (void)result, (void)argc, (void)args;
    MatrixStack_Reset();
}

WF_3D_BUILTIN(F_MatrixStackTop) {
    (void)argc, (void)args;
    SetMatrixResult(result, s_stack.entries[s_stack.depth]);
}

// Looks only at the depth, so a stack whose base was changed by matrix_stack_set still counts as
// empty.
WF_3D_BUILTIN(F_MatrixStackIsEmpty) {
    (void)argc, (void)args;
    *result = RValue_MakeReal(s_stack.depth == 0 ? 1 : 0);
}

// ---- lights ----

bool LightIndexValid(int32_t index) {
    // The unsigned comparison refuses negative indexes too, which keeps them out of the light
    // arrays.
    if (static_cast<uint32_t>(index) < kMaxLights) return true;
    VM_Error("Light index out of range - must be between 0 and 7 (inclusive)");
    return false;
}

void SetScriptColour(float out[4], uint32_t colour) {
    // The lowest byte is the first component and bits 24 to 31 are ignored: 0x0000FF gives (1, 0,
    // 0, 1).
    out[0] = static_cast<float>(colour & 0xFF) * kByteToUnit;
    out[1] = static_cast<float>((colour >> 8) & 0xFF) * kByteToUnit;
    out[2] = static_cast<float>((colour >> 16) & 0xFF) * kByteToUnit;
    out[3] = 1.0f;
}

void SetVec4(float out[4], float x, float y, float z, float w) { out[0] = x, out[1] = y, out[2] = z, out[3] = w; }

WF_3D_BUILTIN(F_DrawLightDefineAmbient) {
    (void)result, (void)argc;
    const int32_t colour = Arg_ReadInt32(args, 0);
    // Kept as the script gave it, so draw_light_get_ambient returns the same number.
    g_ScriptLights.ambientColour = colour;
    GR_Light_SetAmbient(static_cast<uint32_t>(colour));
}

WF_3D_BUILTIN(F_DrawLightDefineDirection) {
    (void)result, (void)argc;
    const int32_t index = Arg_ReadInt32(args, 0);
    const float dx = Arg_ReadFloat(args, 1), dy = Arg_ReadFloat(args, 2), dz = Arg_ReadFloat(args, 3);
    const uint32_t colour = static_cast<uint32_t>(Arg_ReadInt32(args, 4));
    // Checked before any table entry is written, so a bad index changes neither the table nor the
    // graphics layer.
    if (!LightIndexValid(index)) return;
    // A zero vector gives non-finite values, which are kept and passed on.
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float nx = dx / length, ny = dy / length, nz = dz / length;
    // The table holds the normalised vector reversed, while the graphics layer gets it unreversed
    // below. For (0, 0, 2) the length is 2, the layer gets (0, 0, 1) and the table (0, 0, -1, 1),
    // which draw_light_get reports.
    SetVec4(g_ScriptLights.direction[index], -nx, -ny, -nz, 1.0f);
    // A light has either a direction or a position; the unused vector is zeroed, and `kind` tells
    // F_DrawLightGet which to read.
    SetVec4(g_ScriptLights.position[index], 0, 0, 0, 0);
    SetScriptColour(g_ScriptLights.colour[index], colour);
    g_ScriptLights.kind[index] = 0;
    GR_Light_DefineDirection(index, colour | 0xFF000000u, nx, ny, nz);
}

WF_3D_BUILTIN(F_DrawLightDefinePoint) {
    (void)result, (void)argc;
    const int32_t index = Arg_ReadInt32(args, 0);
    const float x = Arg_ReadFloat(args, 1), y = Arg_ReadFloat(args, 2), z = Arg_ReadFloat(args, 3);
    const float range = Arg_ReadFloat(args, 4);
    const uint32_t colour = static_cast<uint32_t>(Arg_ReadInt32(args, 5));
    if (!LightIndexValid(index)) return;
    // The range travels in the fourth component of the position.
    SetVec4(g_ScriptLights.position[index], x, y, z, range);
    SetVec4(g_ScriptLights.direction[index], 0, 0, 0, 0);
    SetScriptColour(g_ScriptLights.colour[index], colour);
    g_ScriptLights.kind[index] = 1;
    GR_Light_DefinePoint(index, colour | 0xFF000000u, x, y, z, range);
}

WF_3D_BUILTIN(F_DrawLightEnable) {
    (void)result, (void)argc;
    const int32_t index = Arg_ReadInt32(args, 0);
    const bool enable = Arg_ReadBool(args, 1);
    if (!LightIndexValid(index)) return;
    // Defining a light does not touch this entry, so the table shows it as on only after
    // draw_light_enable.
    g_ScriptLights.enabled[index] = enable ? 1.0f : 0.0f;
    GR_Light_Enable(index, enable);
}

WF_3D_BUILTIN(F_DrawSetLighting) {
    (void)result, (void)argc;
    const bool enable = Arg_ReadBool(args, 0);
    g_ScriptLights.lighting = enable ? 1 : 0;
    GR_D3D_SetLighting(enable);
}

WF_3D_BUILTIN(F_DrawLightGetAmbient) {
    (void)argc, (void)args;
    *result = RValue_MakeReal(g_ScriptLights.ambientColour);
}

WF_3D_BUILTIN(F_DrawLightGet) {
    if (argc != 1) {
        VM_Error("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const int32_t index = Arg_ReadInt32(args, 0);
    if (static_cast<uint32_t>(index) >= kMaxLights) {
        VM_Error("draw_light_get() - light index out of range");
        return;
    }
    const ScriptLightTable& l = g_ScriptLights;
    // Kind 0 reports the direction, any other kind the position with its range.
    const float* e = l.kind[index] == 0 ? l.direction[index] : l.position[index];
    const float* c = l.colour[index];
    // Truncates instead of rounding: 1.0 gives 255 and 0.5 gives 127.
    auto byte = [](float unit) { return static_cast<uint32_t>(static_cast<int32_t>(unit * 255.0f)); };
    // Packs the components back with the first in the lowest byte. The alpha of a defined light is
    // 1.0, so one defined with 0x0000FF reports 0xFF0000FF, that is 4278190335.
    const uint32_t colour = byte(c[3]) << 24 | (byte(c[2]) & 0xFF) << 16 | (byte(c[1]) & 0xFF) << 8 |
                            (byte(c[0]) & 0xFF);
    const double out[7] = {l.enabled[index], static_cast<double>(l.kind[index]), e[0], e[1], e[2], e[3],
                           static_cast<double>(colour)};
    Array_CreateReals(result, 7, out);
}

WF_3D_BUILTIN(F_DrawGetLighting) {
    (void)argc, (void)args;
    *result = RValue_MakeReal(g_ScriptLights.lighting ? 1 : 0);
}

#undef WF_3D_BUILTIN

// The last column is the registered argument count. matrix_stack_push and matrix_transform_vertex
// also take one argument beyond it, so they test argc before they read that one.
constexpr BuiltinFunction kMatrixBuiltins[] = {
    {"matrix_get", F_MatrixGet, 1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_build_identity", F_MatrixBuildIdentity, 0},
    {"matrix_build", F_MatrixBuild, 9},
    {"matrix_build_lookat", F_MatrixBuildLookAt, 9},
    {"matrix_build_projection_ortho", F_MatrixBuildOrtho, 4},
    {"matrix_build_projection_perspective", F_MatrixBuildPerspective, 4},
    {"matrix_build_projection_perspective_fov", F_MatrixBuildPerspectiveFov, 4},
    {"matrix_multiply", F_MatrixMultiply, 2},
    {"matrix_transform_vertex", F_MatrixTransformVertex, 4},
    {"draw_texture_flush", F_DrawTextureFlush, 0},
    {"draw_flush", F_DrawFlush, 0},
    {"matrix_stack_push", F_MatrixStackPush, 0},
    {"matrix_stack_pop", F_MatrixStackPop, 0},
    {"matrix_stack_set", F_MatrixStackSet, 1},
    {"matrix_stack_clear", F_MatrixStackClear, 0},
    {"matrix_stack_top", F_MatrixStackTop, 0},
    {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0},
};

constexpr BuiltinFunction kLightBuiltins[] = {
    {"draw_light_define_ambient", F_DrawLightDefineAmbient, 1},
    {"draw_light_define_direction", F_DrawLightDefineDirection, 5},
    {"draw_light_define_point", F_DrawLightDefinePoint, 6},
    {"draw_light_enable", F_DrawLightEnable, 2},
    {"draw_set_lighting", F_DrawSetLighting, 1},
    {"draw_light_get_ambient", F_DrawLightGetAmbient, 0},
    {"draw_light_get", F_DrawLightGet, 1},
    {"draw_get_lighting", F_DrawGetLighting, 0},
};

// Takes the accessor, not the rows, so the count always comes from the table itself. Rows are
// registered from first to last.
void RegisterTable(const BuiltinFunction* (*table)(int32_t*)) {
    int32_t count = 0;
    const BuiltinFunction* rows = table(&count);
    for (int32_t i = 0; i < count; ++i) Function_Register(rows[i].name, rows[i].function, rows[i].argCount);
}

}  // namespace

const BuiltinFunction* MatrixBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kMatrixBuiltins));
    return kMatrixBuiltins;
}

const BuiltinFunction* LightBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kLightBuiltins));
    return kLightBuiltins;
}

int32_t MatrixStack_Depth() { return s_stack.depth; }
// A reference to the live entry: a later set or reset can change what it shows, so copy it if it
// has to last.
const Matrix44& MatrixStack_Top() { return s_stack.entries[s_stack.depth]; }
// Entries above the base keep their old contents, but each is overwritten by a push before it can
// become the top again.
void MatrixStack_Reset() {
    s_stack.depth = 0;
    Matrix_Identity(&s_stack.entries[0]);
}

// The order of the three calls fixes the order in which the names are entered.
void Graphics3D_RegisterFunctions() {
    RegisterTable(MatrixBuiltins_Table);
    RegisterTable(GpuStateBuiltins_Table);
    RegisterTable(LightBuiltins_Table);
    // The depth starts at 0 by its initialiser, so only the base needs a value here.
    Matrix_Identity(&s_stack.entries[0]);
}
