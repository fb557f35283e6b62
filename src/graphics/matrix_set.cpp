/*
 * Keeps the current view, projection and world matrices in g_MatrixSet and derives the products
 * and frustum planes from them. The 2D entry points build a view and projection with
 * MatrixSet_Build2D and pass them to the two setters, which flush the batch, store the input,
 * refresh the products, hand the array to the shader and raise the version. The planes are only
 * marked dirty there and rebuilt on request. The setters do nothing until graphics are ready,
 * whereas the view area and clip rectangle are stored regardless.
 */
#include "graphics/matrix_set.h"

#include <algorithm>
#include <cmath>

#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/render_states.h"
#include "graphics/render_targets.h"

MatrixSetState g_MatrixSet;

namespace {
constexpr float kDepthLimit = 16000.0f;
constexpr float kEyeZ = -16000.0f;
constexpr float kFarZ = 32000.0f;
constexpr double kPi = 3.14159265358979323846;

// World x view must come first, because the second product reads it.
void RecomputeProducts() {
    Matrix44* m = g_MatrixSet.matrices;
    Matrix_Multiply(&m[kMatrixWorldView], m[kMatrixWorld], m[kMatrixView]);
    Matrix_Multiply(&m[kMatrixWorldViewProjection], m[kMatrixWorldView], m[kMatrixProjection]);
}

// The face winding depends on the y-flip sign that comes with a projection.
void ReapplyCullMode() { GR_D3D_ApplyRenderState(kRS_CullMode, g_RenderStates.GetAppliedRenderState(kRS_CullMode)); }

float Length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }
}  // namespace

// The planes are also marked dirty, so the values stored here last only until
// GR_D3D_GetFrustumPlanes is next called.
void MatrixSet_Reset() {
    for (Matrix44& m : g_MatrixSet.matrices) Matrix_Identity(&m);
    g_MatrixSet.version = 0;
    g_MatrixSet.frustumDirty = true;
    for (Plane& p : g_MatrixSet.frustum) p = Plane{0, 0, 1, 0};
    g_MatrixSet.depth = 0.0f;
    g_MatrixSet.viewArea = ViewArea{};
    g_MatrixSet.clip = ClipRect{};
    g_MatrixSet.view2D = false;
}

// All five matrices can be read, the derived ones included; a bad index or a null out changes
// nothing.
void GR_D3D_GetMatrix(int index, Matrix44* out) {
    if (index >= 0 && index < 5 && out) *out = g_MatrixSet.matrices[index];
}

// Indices 0 to 2 alone are accepted, since the other two matrices are derived and would be
// overwritten by the next product.
void GR_D3D_SetMatrix(int index, const Matrix44& matrix) {
    if (!GR_GraphicsReady() || index < 0 || index > kMatrixWorld) return;
    // Vertices already batched belong to the old matrices, so they must go out before any element
    // changes.
    GR_Batch_Flush();
    Matrix44* m = g_MatrixSet.matrices;
    m[index] = matrix;
    if (index == kMatrixProjection) {
        // A projection does not enter world x view, so one product is enough.
        Matrix_Multiply(&m[kMatrixWorldViewProjection], m[kMatrixWorldView], m[kMatrixProjection]);
        ReapplyCullMode();
    } else {
        RecomputeProducts();
    }
    Shader_HandOffMatrices(m);
    ++g_MatrixSet.version;
    // The planes come from view x projection, so a new world matrix leaves them valid.
    if (index == kMatrixView || index == kMatrixProjection) g_MatrixSet.frustumDirty = true;
}

// Sets several matrices with one flush, one hand-off and one version step. With three nulls it
// still does all of that and refreshes the last product.
void GR_D3D_SetMatrices(const Matrix44* world, const Matrix44* view, const Matrix44* projection) {
    if (!GR_GraphicsReady()) return;
    GR_Batch_Flush();
    Matrix44* m = g_MatrixSet.matrices;
    if (view) m[kMatrixView] = *view, g_MatrixSet.frustumDirty = true;
    if (projection) m[kMatrixProjection] = *projection, g_MatrixSet.frustumDirty = true;
    if (world) m[kMatrixWorld] = *world;
    if (world || view || projection) RecomputeProducts();
    else Matrix_Multiply(&m[kMatrixWorldViewProjection], m[kMatrixWorldView], m[kMatrixProjection]);
    if (projection) ReapplyCullMode();
    Shader_HandOffMatrices(m);
    ++g_MatrixSet.version;
}

// A clip coordinate is the dot product of a point with a column of view x projection, so sums of
// columns give the planes. Points inside have a non-negative value for each plane.
const Plane* GR_D3D_GetFrustumPlanes() {
    if (g_MatrixSet.frustumDirty) {
        Matrix44 p = Matrix_MultiplyRet(g_MatrixSet.matrices[kMatrixView], g_MatrixSet.matrices[kMatrixProjection]);
        auto column = [&p](int k, float out[4]) {
            for (int r = 0; r < 4; ++r) out[r] = p.m[r * 4 + k];
        };
        float c0[4], c1[4], c2[4], c3[4];
        column(0, c0), column(1, c1), column(2, c2), column(3, c3);
        // Each row weighs the x, y, z and w columns. The first is x + w >= 0 and the second w - x
        // >= 0; the z pair is z >= 0 and w - z >= 0, because clip depth runs from 0 to w.
        const float signs[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0},
                                   {0, 0, -1, 1}};
        for (int i = 0; i < 6; ++i) {
            float v[4];
            for (int r = 0; r < 4; ++r)
                v[r] = signs[i][0] * c0[r] + signs[i][1] * c1[r] + signs[i][2] * c2[r] + signs[i][3] * c3[r];
            // Dividing all four values by the normal's length makes the plane equation yield a
            // true distance.
            float length = Length3(v[0], v[1], v[2]);
            // A plane with no normal stays as it is rather than turning into infinities.
            if (length > 0.0f)
                for (float& x : v) x /= length;
            g_MatrixSet.frustum[i] = Plane{v[0], v[1], v[2], v[3]};
        }
        g_MatrixSet.frustumDirty = false;
    }
    return g_MatrixSet.frustum;
}

float GR_D3D_ClampDepth(float z) { return std::clamp(z, -kDepthLimit, kDepthLimit); }

void GR_D3D_SetDepth(float z) { g_MatrixSet.depth = GR_D3D_ClampDepth(z); }

// The camera sits over the centre of the area, so the angle turns the view about its middle. Depth
// 0 is 16000 from the eye and maps to 15999 / 31999, about 0.5.
void MatrixSet_Build2D(float x, float y, float w, float h, float angle, Matrix44* view, Matrix44* projection) {
    const float cx = x + w / 2.0f, cy = y + h / 2.0f;
    // The angle is negated and goes into the up vector; at 0 degrees that is (0, 1, 0).
    const double radians = -angle * kPi / 180.0;
    Matrix_BuildLookAt(view, Vec3f{cx, cy, kEyeZ}, Vec3f{cx, cy, 0.0f},
                       Vec3f{static_cast<float>(std::sin(radians)), static_cast<float>(std::cos(radians)), 0.0f});
    Matrix_BuildOrtho(projection, w, -h * static_cast<float>(GR_YFlipSign()), 1.0f, kFarZ);
}

void GR_D3D_SetView2D(float x, float y, float w, float h, float angle) {
    Matrix44 view, projection;
    MatrixSet_Build2D(x, y, w, h, angle, &view, &projection);
    GR_D3D_SetMatrix(kMatrixView, view);
    GR_D3D_SetMatrix(kMatrixProjection, projection);
    g_MatrixSet.view2D = true;
}

// Gives the upright box around the area after turning it about its centre. A 200 x 100 area at (0,
// 0) turned by 90 degrees gives (50, -50) to (150, 150).
ClipRect MatrixSet_ClipRect(float x, float y, float w, float h, float angle) {
    // An unturned view skips the trigonometry and is widened by just under one unit on each side.
    if (std::fabs(angle) < 0.001f) return ClipRect{x - 0.999f, y - 0.999f, x + w + 0.999f, y + h + 0.999f};
    const double radians = angle * kPi / 180.0;
    const float c = static_cast<float>(std::fabs(std::cos(radians)));
    const float s = static_cast<float>(std::fabs(std::sin(radians)));
    const float wr = c * w + s * h, hr = s * w + c * h;
    return ClipRect{x + (w - wr) / 2, y + (h - hr) / 2, x + (w + wr) / 2, y + (h + hr) / 2};
}

void GR_D3D_SetViewAreaFromRect(float x, float y, float w, float h, float angle) {
    g_MatrixSet.clip = MatrixSet_ClipRect(x, y, w, h, angle);
}

void GR_D3D_SetViewArea(float x, float y, float w, float h, float angle) {
    g_MatrixSet.viewArea = ViewArea{x, y, w, h, angle};
    g_MatrixSet.clip = MatrixSet_ClipRect(x, y, w, h, angle);
    Matrix44 view, projection;
    MatrixSet_Build2D(x, y, w, h, angle, &view, &projection);
    GR_D3D_SetMatrices(nullptr, &view, &projection);
}

void GR_D3D_UpdateViewArea(const Matrix44& view, const Matrix44& projection, const Matrix44* inverseView,
                           const Matrix44* inverseViewProjection) {
    // A non-zero m[11] means w depends on z, so this is a perspective projection with no fixed
    // rectangle; the whole target stands in for it.
    if (projection.m[11] != 0.0f) {
        int32_t width = 1, height = 1;
        Graphics::GetCurrentTargetSize(&width, &height);
        g_MatrixSet.viewArea = ViewArea{0, 0, float(width), float(height), 0};
        g_MatrixSet.clip = ClipRect{-0.999f, -0.999f, width + 0.999f, height + 0.999f};
        return;
    }
    Matrix44 invView = inverseView ? *inverseView : view;
    // If the inversion fails, invView keeps the plain view matrix.
    if (!inverseView) Matrix_Invert(&invView);
    Matrix44 inv;
    if (inverseViewProjection) {
        inv = *inverseViewProjection;
    } else {
        inv = Matrix_MultiplyRet(view, projection);
        Matrix_Invert(&inv);
    }
    // Row 0 of the inverse is the world step for one unit of clip x, and clip x spans -1 to 1, so
    // twice its length is the width: a 640 wide projection gives 2 x 320.
    const float width = 2.0f * Length3(inv.m[0], inv.m[1], inv.m[2]);
    const float height = 2.0f * Length3(inv.m[4], inv.m[5], inv.m[6]);
    const float x = invView.m[12] - width / 2, y = invView.m[13] - height / 2;
    const float axisLength = Length3(inv.m[4], inv.m[5], inv.m[6]);
    double angle = 0.0;
    if (axisLength > 0.0f) {
        // Rounding can push the quotient just past 1, where acos gives NaN, hence the clamp.
        angle = std::acos(std::clamp(inv.m[5] / axisLength, -1.0f, 1.0f));
        // acos covers only 0 to 180 degrees; the sign of m[4] picks the other half, so 30 becomes
        // 330.
        if (inv.m[4] < 0.0f) angle = 2 * kPi - angle;
    }
    const float degrees = static_cast<float>(angle / (2 * kPi) * 360.0);
    g_MatrixSet.viewArea = ViewArea{x, y, width, height, degrees};
    g_MatrixSet.clip = MatrixSet_ClipRect(x, y, width, height, degrees);
}

void GR_D3D_SetGUIView(int32_t width, int32_t height) {
    width = std::min(width, GR_GetDisplayWidth());
    height = std::min(height, GR_GetDisplayHeight());
    int32_t renderWidth = 0, renderHeight = 0;
    GR_D3D_GetRenderSize(&renderWidth, &renderHeight);
    // An unchanged size returns before the view area and matrices are touched.
    if (width == renderWidth && height == renderHeight) return;
    GR_SetRenderSize(width, height);
    if (GR_GraphicsReady()) {
        // Pending vertices must be drawn under the old viewport.
        GR_Batch_Flush();
        GR_D3D_SetViewport(0, 0, width, height);
    }
    g_MatrixSet.viewArea = ViewArea{0, 0, float(width), float(height), 0};
    g_MatrixSet.clip = ClipRect{-0.999f, -0.999f, width + 0.999f, height + 0.999f};
    Matrix44 view, projection;
    MatrixSet_Build2D(0, 0, float(width), float(height), 0, &view, &projection);
    GR_D3D_SetMatrices(nullptr, &view, &projection);
}

void GR_D3D_MarkViewChanged() {}
