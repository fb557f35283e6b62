// The matrix set: view, projection and world, with world x view and
// world x view x projection kept current (that order is also the shader's
// matrix array). Setting a matrix submits the pending batch first and hands
// the set to the current game shader. Beside it: the 2D view and view area
// with the clip rectangle used for culling, the six frustum planes of
// view x projection (computed lazily), and the current drawing depth.
//
// 2D views look from z -16000 with an orthographic projection out to 32000,
// so every depth that GR_D3D_SetDepth allows (-16000..16000) lies between the
// eye and the far plane. The projection's height is -h x the y-flip sign:
// room y grows downwards on the screen and surfaces are stored upside down.
#pragma once

#include <cstdint>

#include "graphics/matrix_math.h"

enum MatrixIndex : int {
    kMatrixView = 0,
    kMatrixProjection = 1,
    kMatrixWorld = 2,
    kMatrixWorldView = 3,
    kMatrixWorldViewProjection = 4,
};

struct ViewArea {
    float x = -1, y = -1, w = -1, h = -1, angle = -1;
};
struct ClipRect {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct Plane {
    float a, b, c, d;
};

struct MatrixSetState {
    Matrix44 matrices[5];
    int32_t version = 0;
    bool frustumDirty = true;
    Plane frustum[6];
    float depth = 0.0f;
    ViewArea viewArea;
    ClipRect clip;
    bool view2D = false;
};
extern MatrixSetState g_MatrixSet;

// Back to the start: identity matrices, planes (0, 0, 1, 0), depth 0.
void MatrixSet_Reset();

void GR_D3D_GetMatrix(int index, Matrix44* out);
void GR_D3D_SetMatrix(int index, const Matrix44& matrix);
// Each may be null.
void GR_D3D_SetMatrices(const Matrix44* world, const Matrix44* view, const Matrix44* projection);
const Plane* GR_D3D_GetFrustumPlanes();
float GR_D3D_ClampDepth(float z);
void GR_D3D_SetDepth(float z);
void GR_D3D_SetView2D(float x, float y, float w, float h, float angle);
void GR_D3D_SetViewArea(float x, float y, float w, float h, float angle);
void GR_D3D_SetViewAreaFromRect(float x, float y, float w, float h, float angle);
void GR_D3D_UpdateViewArea(const Matrix44& view, const Matrix44& projection, const Matrix44* inverseView,
                           const Matrix44* inverseViewProjection);
void GR_D3D_SetGUIView(int32_t width, int32_t height);
void GR_D3D_MarkViewChanged();

// The view and projection of a 2D view (used by the view routines and the
// screen set-up).
void MatrixSet_Build2D(float x, float y, float w, float h, float angle, Matrix44* view, Matrix44* projection);
// The clip rectangle of a view (x, y, w, h, angle in degrees).
ClipRect MatrixSet_ClipRect(float x, float y, float w, float h, float angle);
