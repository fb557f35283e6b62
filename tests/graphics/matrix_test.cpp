// Matrix builders, inversion, the 2D view and frustum planes against values
// numpy computed once (tools/make_matrix_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "graphics/matrix_math.h"
#include "graphics/matrix_set.h"
#include "stub_graphics.h"
#include "support/matrix_reference.h"

namespace {

// The MatrixMath tests run a builder or the inversion and compare the 16 elements with a named
// reference entry. The MatrixSetTest tests put matrices or a 2D view into the shared g_MatrixSet
// and read back what follows from them: products, frustum planes, view area, clip rectangle and
// version. Products multiply in the order world, view, projection, with the matrix on the left
// applied first. Frustum planes are worked out when asked for, and a flag records whether the
// stored ones are stale.
const std::map<std::string, std::vector<double>>& Reference() { return MatrixReference(); }

void ExpectNear(const std::string& name, const float* values, size_t count) {
    MatrixReference_ExpectNear(name, values, count);
}

void ExpectMatrix(const std::string& name, const Matrix44& m) { ExpectNear(name, m.m, 16); }

// The doubles are narrowed to float element by element. An unknown name makes at() throw, which
// fails the test instead of comparing against an empty entry.
Matrix44 FromReference(const std::string& name) {
    Matrix44 m;
    const std::vector<double>& v = Reference().at(name);
    for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(v[i]);
    return m;
}

TEST(MatrixMath, BuildersMatchTheReference) {
    Matrix44 m;
    // The eye sits over (320, 240), the centre of a 640 x 480 view, and looks along positive z
    // from a depth of -16000.
    Matrix_BuildLookAt(&m, {320, 240, -16000}, {320, 240, 0}, {0, 1, 0});
    ExpectMatrix("lookat_2d", m);
    Matrix_BuildLookAt(&m, {1, 2, 3}, {4, -5, 6}, {0, 0, 1});
    ExpectMatrix("lookat_free", m);
    Matrix_BuildRotationZ(&m, 90);
    ExpectMatrix("rotz_90", m);
    Matrix_BuildRotationZ(&m, 33.5f);
    ExpectMatrix("rotz_33_5", m);
    Matrix_BuildPerspectiveFOV(&m, 1.0472f, 1.5f, 1, 1000);
    ExpectMatrix("perspective_fov", m);
    Matrix_BuildPerspective(&m, 640, 480, 2, 500);
    ExpectMatrix("perspective_size", m);
    // The negative height flips the y axis of the projection.
    Matrix_BuildOrtho(&m, 640, -480, 1, 32000);
    ExpectMatrix("ortho", m);
}

TEST(MatrixMath, RotationZOf90MapsXOntoMinusY) {
    Matrix44 m;
    Matrix_BuildRotationZ(&m, 90);
    const float v[4] = {1, 0, 0, 1};
    float out[4];
    Matrix_TransformVec4(out, m, v);
    EXPECT_NEAR(out[0], 0, 1e-6);
    EXPECT_NEAR(out[1], -1, 1e-6);
    EXPECT_FLOAT_EQ(out[3], 1);
}

TEST(MatrixMath, DegenerateBuildersGiveTheIdentity) {
    Matrix44 identity, m;
    Matrix_Identity(&identity);
    auto same = [&identity](const Matrix44& a) { return memcmp(a.m, identity.m, sizeof(a.m)) == 0; };
    // The fill makes sure that the first check passes through a written identity and not through
    // whatever the matrix held before.
    memset(m.m, 0x7F, sizeof(m.m));
    // These arguments would put a zero in a divisor: a field of view, width or height of 0, or
    // near and far planes at the same distance.
    Matrix_BuildPerspectiveFOV(&m, 0, 1.5f, 1, 10);
    EXPECT_TRUE(same(m));
    Matrix_BuildPerspectiveFOV(&m, 1, 1.5f, 5, 5);
    EXPECT_TRUE(same(m));
    Matrix_BuildPerspective(&m, 0, 480, 1, 10);
    EXPECT_TRUE(same(m));
    Matrix_BuildOrtho(&m, 640, 0, 1, 10);
    EXPECT_TRUE(same(m));
    Matrix_BuildOrtho(&m, 640, 480, 3, 3);
    EXPECT_TRUE(same(m));
}

TEST(MatrixMath, InversionMatchesTheReferenceAndRefusesASingularMatrix) {
    Matrix44 m = FromReference("invert_input");
    ASSERT_TRUE(Matrix_Invert(&m));
    ExpectMatrix("invert", m);

    Matrix44 singular = FromReference("invert_input");
    // A zero row makes the determinant 0, so no inverse exists.
    singular.m[4] = singular.m[5] = singular.m[6] = singular.m[7] = 0;  // a zero row
    Matrix44 before = singular;
    EXPECT_FALSE(Matrix_Invert(&singular));
    // A refused inversion must leave its argument untouched, down to the bits, because the matrix
    // is inverted in place.
    EXPECT_EQ(memcmp(before.m, singular.m, sizeof(before.m)), 0);
}

class MatrixSetTest : public StubGraphicsTest {};

// Room point (x, y) through the current view x projection.
void ClipOf(float x, float y, float out[3]) {
    Matrix44 view, projection;
    GR_D3D_GetMatrix(kMatrixView, &view);
    GR_D3D_GetMatrix(kMatrixProjection, &projection);
    const float v[4] = {x, y, 0, 1};
    float clip[4];
    // The view is the left factor, so the point goes through the view first and then through the
    // projection.
    Matrix_TransformVec4(clip, Matrix_MultiplyRet(view, projection), v);
    // Dividing by w turns clip coordinates into normalised ones, which run from -1 to 1 across the
    // view.
    for (int i = 0; i < 3; ++i) out[i] = clip[i] / clip[3];
}

TEST_F(MatrixSetTest, View2DPutsTheRoomOriginTopLeftOnScreenAndBottomLeftOnASurface) {
    for (bool surface : {false, true}) {
        // The target kind has to be set before the view, since SetView2D builds a projection whose
        // y direction depends on it.
        GR_SetSurfaceTarget(surface);
        GR_D3D_SetView2D(0, 0, 640, 480, 0);
        const std::string label = surface ? "view2d_surface" : "view2d_screen";
        float clip[3];
        ClipOf(0, 0, clip);
        ExpectNear(label + "_origin", clip, 3);
        ClipOf(640, 480, clip);
        ExpectNear(label + "_corner", clip, 3);
        EXPECT_TRUE(g_MatrixSet.view2D);
    }
}

TEST_F(MatrixSetTest, RotatedViewAndItsFrustumPlanesMatchTheReference) {
    GR_D3D_SetView2D(10, 20, 300, 200, 30);
    Matrix44 m;
    GR_D3D_GetMatrix(kMatrixView, &m);
    ExpectMatrix("view2d_rotated_view", m);
    GR_D3D_GetMatrix(kMatrixProjection, &m);
    ExpectMatrix("view2d_rotated_projection", m);
    // Setting the view just marks the planes as stale. The read below computes them and clears the
    // flag.
    EXPECT_TRUE(g_MatrixSet.frustumDirty);
    // Six planes of four floats make the 24 values. They are read as one run from the first
    // plane's a, so Plane must hold a, b, c and d in that order without padding.
    ExpectNear("frustum_rotated_2d", &GR_D3D_GetFrustumPlanes()[0].a, 24);
    EXPECT_FALSE(g_MatrixSet.frustumDirty);

    Matrix44 view, projection;
    Matrix_BuildLookAt(&view, {1, 2, 3}, {4, -5, 6}, {0, 0, 1});
    Matrix_BuildPerspectiveFOV(&projection, 1.0472f, 1.5f, 1, 1000);
    GR_D3D_SetMatrices(nullptr, &view, &projection);
    // Planes were already computed for the 2D view, so this comparison fails if setting new
    // matrices does not mark them stale again.
    ExpectNear("frustum_perspective", &GR_D3D_GetFrustumPlanes()[0].a, 24);
}

TEST_F(MatrixSetTest, APlaneWithoutANormalIsNotDivided) {
    Matrix44 zero;
    memset(zero.m, 0, sizeof(zero.m));
    // A zero projection gives planes whose normal has length 0. Dividing by that length would
    // produce NaN.
    GR_D3D_SetMatrix(kMatrixProjection, zero);
    for (int i = 0; i < 6; ++i) {
        const Plane& p = GR_D3D_GetFrustumPlanes()[i];
        EXPECT_TRUE(std::isfinite(p.a) && std::isfinite(p.b) && std::isfinite(p.c) && std::isfinite(p.d)) << i;
    }
}

TEST_F(MatrixSetTest, ProductsFollowEverySetAndTheVersionCounts) {
    Matrix44 world, view, projection;
    Matrix_BuildRotationZ(&world, 33.5f);
    Matrix_BuildLookAt(&view, {1, 2, 3}, {4, -5, 6}, {0, 0, 1});
    Matrix_BuildOrtho(&projection, 640, -480, 1, 32000);
    const int32_t version = g_MatrixSet.version;
    GR_D3D_SetMatrix(kMatrixWorld, world);
    GR_D3D_SetMatrix(kMatrixView, view);
    GR_D3D_SetMatrix(kMatrixProjection, projection);
    // Three single sets raise the version by three, one for each matrix.
    EXPECT_EQ(g_MatrixSet.version, version + 3);
    Matrix44 wv, wvp;
    GR_D3D_GetMatrix(kMatrixWorldView, &wv);
    GR_D3D_GetMatrix(kMatrixWorldViewProjection, &wvp);
    Matrix44 expectWV = Matrix_MultiplyRet(world, view);
    Matrix44 expectWVP = Matrix_MultiplyRet(expectWV, projection);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(wv.m[i], expectWV.m[i], 1e-3);
        EXPECT_NEAR(wvp.m[i], expectWVP.m[i], 1e-5);
    }
}

TEST_F(MatrixSetTest, NothingChangesBeforeGraphicsAreReady) {
    g_Graphics.ready = false;
    Matrix44 m;
    Matrix_BuildRotationZ(&m, 45);
    GR_D3D_SetMatrix(kMatrixWorld, m);
    GR_D3D_SetMatrices(&m, &m, &m);
    Matrix44 world;
    GR_D3D_GetMatrix(kMatrixWorld, &world);
    // The world matrix is still the identity. Had the 45 degree rotation been stored, this element
    // would be about 0.707.
    EXPECT_FLOAT_EQ(world.m[0], 1.0f);
    EXPECT_EQ(g_MatrixSet.version, 0);
}

TEST_F(MatrixSetTest, GUIViewIsClampedToTheDisplayAndSetOnlyWhenTheSizeChanges) {
    GR_SetDisplaySize(64, 64);
    GR_SetRenderSize(64, 64);
    // The width of 100 is cut to the display's 64, while the height of 32 fits.
    GR_D3D_SetGUIView(100, 32);
    int32_t w = 0, h = 0;
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    // OpenGL counts the viewport's y from the bottom, so a 32 high view at the top of a 64 high
    // screen starts at 64 - 32 = 32.
    EXPECT_EQ(gl().Count("Viewport", {0, 32, 64, 32}), 1) << gl().Text();  // the screen flips y
    EXPECT_EQ(g_MatrixSet.viewArea.h, 32);
    EXPECT_FLOAT_EQ(g_MatrixSet.clip.y2, 32.999f);
    const int32_t version = g_MatrixSet.version;
    GR_D3D_SetGUIView(64, 32);
    // 64 x 32 is what the first call ended up with after clamping, so nothing is set and the
    // version stays.
    EXPECT_EQ(g_MatrixSet.version, version);
}

TEST_F(MatrixSetTest, DepthIsClampedToTheViewRange) {
    GR_D3D_SetDepth(20000);
    // Depths beyond 16000 either way stop at that limit, and fractions such as 12.5 are kept.
    EXPECT_EQ(g_MatrixSet.depth, 16000);
    GR_D3D_SetDepth(-20000);
    EXPECT_EQ(g_MatrixSet.depth, -16000);
    GR_D3D_SetDepth(12.5f);
    EXPECT_EQ(g_MatrixSet.depth, 12.5f);
}

TEST_F(MatrixSetTest, ClipRectangleKeepsItsMarginBelowAThousandthOfADegreeAndTurnsAtNinety) {
    // An angle this small counts as unrotated, so the edges are pushed out by 0.999: 10 - 0.999 on
    // the left and 20 + 200 + 0.999 at the bottom.
    ClipRect flat = MatrixSet_ClipRect(10, 20, 300, 200, 0.0005f);
    EXPECT_FLOAT_EQ(flat.x1, 10 - 0.999f);
    EXPECT_FLOAT_EQ(flat.y2, 220 + 0.999f);
    ClipRect turned = MatrixSet_ClipRect(10, 20, 300, 200, 90);
    // Width and height swap around the same centre (160, 120).
    EXPECT_NEAR(turned.x1, 60, 1e-3);
    // The turned rectangle has no 0.999 margin. Its x range is 160 - 100 to 160 + 100 and its y
    // range 120 - 150 to 120 + 150.
    EXPECT_NEAR(turned.x2, 260, 1e-3);
    EXPECT_NEAR(turned.y1, -30, 1e-3);
    EXPECT_NEAR(turned.y2, 270, 1e-3);
}

TEST_F(MatrixSetTest, ViewAreaFromAnOrthographicViewRecoversItsRectangle) {
    Matrix44 view, projection;
    MatrixSet_Build2D(10, 20, 300, 200, 30, &view, &projection);
    // The rectangle is worked back from the two matrices. The expected values are those before the
    // 30 degree turn, not the bounds of the turned shape.
    GR_D3D_UpdateViewArea(view, projection, nullptr, nullptr);
    const ViewArea& a = g_MatrixSet.viewArea;
    EXPECT_NEAR(a.x, 10, 1e-2);
    EXPECT_NEAR(a.y, 20, 1e-2);
    EXPECT_NEAR(a.w, 300, 1e-2);
    EXPECT_NEAR(a.h, 200, 1e-2);
    // The angle is that of the clip-y axis: upright on a surface's projection.
    GR_SetSurfaceTarget(true);
    MatrixSet_Build2D(10, 20, 300, 200, 0, &view, &projection);
    GR_D3D_UpdateViewArea(view, projection, nullptr, nullptr);
    EXPECT_NEAR(g_MatrixSet.viewArea.angle, 0, 1e-2);

    Matrix44 perspective;
    Matrix_BuildPerspectiveFOV(&perspective, 1, 1, 1, 100);
    // A perspective projection has no fixed rectangle to recover, so the area falls back to the
    // target and the clip edge becomes 64 + 0.999.
    GR_D3D_UpdateViewArea(view, perspective, nullptr, nullptr);
    EXPECT_EQ(g_MatrixSet.viewArea.w, 64);  // the current target's size
    EXPECT_FLOAT_EQ(g_MatrixSet.clip.x2, 64.999f);
}

}  // namespace
