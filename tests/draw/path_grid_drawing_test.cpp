// Paths drawn as line strips and motion grids as coloured cells, tiled
// drawing under 2-D and perspective cameras, and the pictures of the 3D
// built-ins (a sprite under a built world matrix, a point light, fog).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../graphics/registry_call.h"
#include "draw/camera.h"
#include "draw/camera_manager.h"
#include "draw/camera_plugin.h"
#include "draw/draw_builtins.h"
#include "draw/graphics3d_builtins.h"
#include "draw/path_drawing.h"
#include "graphics/batch_hooks.h"
#include "graphics/matrix_math.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/lights.h"
#include "graphics/texture_emitters.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "support/graphics_device.h"
#include "value/builtin_registry.h"
#include "value/variable_names.h"
#include "world/motion_grid.h"
#include "world/path.h"

namespace {

// Each test starts from empty camera, texture, batch and light state and a function table holding
// just the two built-in sets registered here. The base fixture is set up first and torn down last,
// so the resets and the texture release run inside its lifetime.
class PathGridDrawingTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        // Errors reach Test_CallError directly only while no variable tables
        // exist; an earlier test in this process may have made them.
        Variable_FreeTables();
        Draw_Install();
        Cameras_Install();
        CameraManager_Clear();
        GR_Texture_ResetTable();
        GR_Draw_Reset();
        GR_Batch_Reset();
        GR_Light_Reset();
        // Emptying the function table before registering keeps entries left by an earlier test
        // from mixing with the ones added below.
        Function_FreeTable();
        Graphics3D_RegisterFunctions();
        DrawBuiltins_Register();
    }
    void TearDown() override {
        Function_FreeTable();
        Path_FreeAll();
        MotionGrid_FreeAll();
        CameraManager_Clear();
        GR_Texture_FreeAll();
        GraphicsDeviceTest::TearDown();
    }
};

// The path stays owned by the path table, so callers don't free the pointer; Path_FreeAll in
// TearDown or in DrawPaths ends its life. Kind 0 gives straight segments and kind 1 a smooth
// curve.
CPath* MakePath(bool closed, int32_t kind, const std::vector<PathPoint>& points) {
    CPath* path = Path_Get(Path_Add());
    path->SetKind(kind);
    path->SetClosed(closed);
    for (const PathPoint& p : points) path->AddPoint(p.x, p.y, p.speed);
    return path;
}

// Mirrors the batch's 16-byte vertex: three floats, then the packed colour at offset 12. A change
// to the batch layout must be matched here, because Vertices() reinterprets the raw memory.
struct V16 {
    float x, y, z;
    uint32_t colour;
};
const V16* Vertices() { return reinterpret_cast<const V16*>(g_Batch.vertices); }

// k = round-half-even(length / 4) vertices at t = j / v; nothing for k = 0.
TEST_F(PathGridDrawingTest, APathIsOneLineStripOfAQuarterOfItsLength) {
    // The lengths sit on rounding ties on purpose: 6 / 4 = 1.5 goes up to 2, while 10 / 4 = 2.5
    // goes down to 2 and 14 / 4 = 3.5 goes up to 4. 2 / 4 = 0.5 gives 0 and draws nothing, but 2.1
    // / 4 = 0.525 gives 1.
    const struct {
        float length;
        bool closed;
        int32_t vertices;
    } cases[] = {
        {40, false, 10}, {2, false, 0}, {6, false, 2}, {10, false, 2}, {14, false, 4}, {2.1f, false, 1},
    };
    for (const auto& c : cases) {
        GR_Batch_Reset();
        Path_Draw(MakePath(c.closed, 0, {{0, 0, 100}, {c.length, 0, 100}}), true, 0, 0);
        EXPECT_EQ(g_Batch.count, c.vertices) << c.length;
        if (c.vertices > 0) {
            EXPECT_EQ(g_Batch.kind, int32_t(kPrimLineStrip));
        }
    }
    // A closed square of length 40: 11 vertices, the last at t = 10/11, short of the start.
    GR_Batch_Reset();
    GR_Draw_SetColour(0x00FF00);
    GR_Draw_SetAlpha(0.5f);
    g_MatrixSet.depth = 12;
    // With the absolute flag true, (100, 200) is added to the path's own coordinates. Closing adds
    // one vertex to the 40 / 4 = 10. The last lies 400 / 11 = 36.36 along, which is on the left
    // side and 40 / 11 = 3.64 from the start.
    Path_Draw(MakePath(true, 0, {{0, 0, 100}, {10, 0, 100}, {10, 10, 100}, {0, 10, 100}}), true, 100, 200);
    ASSERT_EQ(g_Batch.count, 11);
    EXPECT_FLOAT_EQ(Vertices()[0].x, 100);
    EXPECT_FLOAT_EQ(Vertices()[0].y, 200);
    EXPECT_NEAR(Vertices()[10].x, 100, 1e-4);
    EXPECT_NEAR(Vertices()[10].y, 200 + 40.0f / 11, 1e-4);
    EXPECT_EQ(Vertices()[5].z, 12);
    // Alpha 0.5 becomes 0x7F, since 127.5 is truncated rather than rounded up.
    EXPECT_EQ(Vertices()[5].colour, 0x7F00FF00u);
    g_MatrixSet.depth = 0;
    // Relative: the start lands on (x, y).
    GR_Batch_Reset();
    // The path's start (30, 40) moves to (5, 6). Ten vertices at t = j / 10 put the last one at t
    // = 0.9, 36 units along, so an open strip also stops short of its end point.
    Path_Draw(MakePath(false, 0, {{30, 40, 100}, {70, 40, 100}}), false, 5, 6);
    ASSERT_EQ(g_Batch.count, 10);
    EXPECT_FLOAT_EQ(Vertices()[0].x, 5);
    EXPECT_FLOAT_EQ(Vertices()[9].x, 5 + 36);
    EXPECT_FLOAT_EQ(Vertices()[9].y, 6);
    GR_Batch_Reset();
}

TEST_F(PathGridDrawingTest, AStripLongerThanTheBatchGoesOutInJoinedPieces) {
    // A quarter of this length is one and a half times the batch capacity, so the strip must be
    // split once: one batch goes out when the first fills, the other at the explicit flush.
    const float length = 4.0f * float(GR_Batch_GetMaxVertices()) * 1.5f;
    CPath* path = MakePath(false, 0, {{0, 0, 100}, {length, 0, 100}});
    // Count the vertices that reach GL through the batch counter.
    const int32_t before = g_Batch.batchCounter;
    Path_Draw(path, true, 0, 0);
    GR_Batch_Flush();
    EXPECT_EQ(g_Batch.batchCounter - before, 2);
    GR_Batch_Reset();
}

TEST_F(PathGridDrawingTest, DrawPathRefusesAnUnknownPath) {
    MakePath(false, 0, {{0, 0, 100}, {40, 0, 100}});
    // One path exists, with index 0, so 5 is past the end and -1 is below the range. The accepted
    // call returns an empty message and leaves 40 / 4 = 10 vertices.
    EXPECT_EQ(Test_CallError("draw_path", {RealArg(5), RealArg(0), RealArg(0), RealArg(1)}),
              "Trying to drawn non-existing path.");
    EXPECT_EQ(Test_CallError("draw_path", {RealArg(-1), RealArg(0), RealArg(0), RealArg(1)}),
              "Trying to drawn non-existing path.");
    EXPECT_EQ(Test_CallError("draw_path", {RealArg(0), RealArg(0), RealArg(0), RealArg(1)}), "");
    EXPECT_EQ(g_Batch.count, 10);
    GR_Batch_Reset();
}

// draw_sprite_tiled's emitter: one frame under a perspective camera, the
// whole view under a 2-D one.
TEST_F(PathGridDrawingTest, TiledDrawingTilesOnlyUnderATwoDCamera) {
    const int32_t slot = TestGraphics_PageFromFile("page.png");
    const TexturePageEntry entry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, static_cast<int16_t>(slot)};
    GR_D3D_SetViewAreaFromRect(0, 0, 64, 64, 0);
    CCamera* camera = CameraManager_CreateCamera();
    CameraManager_SetActiveCamera(camera->id);
    // Returns the vertices queued by one tiled draw. Resetting before keeps older vertices out of
    // the count, and resetting after leaves nothing pending when the camera changes.
    auto tiledVertices = [&] {
        GR_Batch_Reset();
        EXPECT_TRUE(GR_TPE_DrawTiled(&entry, true, true, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 1));
        const int32_t count = g_Batch.count;
        GR_Batch_Reset();
        return count;
    };
    Matrix44 projection;
    Matrix_BuildOrtho(&projection, 64, 64, 1, 32000);
    camera->SetProjMatrix(projection);
    ASSERT_TRUE(camera->is2D);
    // A 64 x 64 view holds 4 x 4 tiles of 16 pixels at 6 vertices each, 96 in all. The check is a
    // lower bound, so extra tiles at the edges are allowed.
    EXPECT_GE(tiledVertices(), 16 * 6);
    Matrix_BuildPerspectiveFOV(&projection, 1.0f, 1.0f, 1, 32000);
    camera->SetProjMatrix(projection);
    ASSERT_FALSE(camera->is2D);
    EXPECT_EQ(tiledVertices(), 6);
    // With no active camera the emitter tiles again, as it does under a 2-D one.
    CameraManager_SetActiveCamera(-1);
    EXPECT_GE(tiledVertices(), 16 * 6);
}

// ---- pictures ----

void Scene() {
    GR_D3D_SetView2D(0, 0, 64, 64, 0);
    GR_D3D_SetViewAreaFromRect(0, 0, 64, 64, 0);
    GR_Draw_Clear(0xFF000000);
}

void DrawPaths() {
    Scene();
    Path_FreeAll();
    CPath* smooth = MakePath(false, 1, {{4, 4, 100}, {40, 8, 100}, {8, 36, 100}, {30, 30, 100}});
    CPath* triangle = MakePath(true, 0, {{0, 0, 100}, {20, 0, 100}, {10, 16, 100}});
    GR_Draw_SetColour(0x0000FF);
    Path_Draw(smooth, true, 0, 0);
    GR_Draw_SetColour(0xFFFF00);
    Path_Draw(smooth, false, 30, 40);
    GR_Draw_SetColour(0x00FF00);
    // This triangle starts at (0, 0), so the absolute and relative modes both simply shift it by
    // the given offset.
    Path_Draw(triangle, true, 40, 2);
    GR_Draw_SetColour(0xFF00FF);
    Path_Draw(triangle, false, 4, 44);
    GR_Batch_Flush();
    // The draw colour is global, so white is restored for the pictures that follow.
    GR_Draw_SetColour(0xFFFFFF);
}

void DrawGrid() {
    Scene();
    MotionGrid_FreeAll();
    // Four by three cells of 14 x 16 from (4, 6) reach (60, 54), which keeps the whole grid inside
    // the 64 x 64 view.
    const int32_t grid = MotionGrid_Create(4, 6, 4, 3, 14, 16);
    MotionGrid_AddCell(grid, 1, 0);
    MotionGrid_AddCell(grid, 2, 2);
    MotionGrid_Draw(grid);
    GR_Batch_Flush();
}

// The caller releases the returned value with RValue_Free.
RValue Matrix(const char* name, std::vector<RValue> args) { return Test_CallBuiltin(name, std::move(args)); }

void DrawSpriteUnderWorldMatrix() {
    Scene();
    static int32_t slot = -1;
    slot = TestGraphics_PageFromFile("page.png");
    TexturePageEntry entry{0, 0, 32, 32, 0, 0, 32, 32, 32, 32, static_cast<int16_t>(slot)};
    RValue world = Matrix("matrix_build", {RealArg(32), RealArg(32), RealArg(0), RealArg(0), RealArg(0), RealArg(30),
                                           RealArg(1.5), RealArg(0.75), RealArg(1)});
    GR_TPE_DrawExt(&entry, 0xFFFFFF, 0, 0, 0, 0, 0.25f, 0.25f, 0, 1);  // before: at the corner, unturned
    // The small sprite above is still queued here without an explicit flush, so the picture also
    // checks that a new world matrix leaves earlier drawing alone. Setting identity before the
    // final flush tests the same for the turned sprite.
    Test_CallBuiltin("matrix_set", {RealArg(2), world});
    // The origin (16, 16) centres the 32 x 32 sprite on the local zero point, so the matrix scales
    // it to 48 x 24 and turns it about its middle, at (32, 32).
    GR_TPE_DrawExt(&entry, 0xFFFFFF, 16, 16, 0, 0, 1, 1, 0, 1);
    RValue identity = Matrix("matrix_build_identity", {});
    Test_CallBuiltin("matrix_set", {RealArg(2), identity});
    GR_Batch_Flush();
    RValue_Free(&world);
    RValue_Free(&identity);
}

// Must stay 36 bytes, matching the stride passed to GR_Batch_AllocVertices: position, normal,
// colour, then texture coordinates.
struct V36 {
    float x, y, z, nx, ny, nz;
    uint32_t colour;
    float u, v;
};

void DrawPointLight() {
    Scene();
    Test_CallBuiltin("draw_light_define_ambient", {RealArg(0x202020)});
    // The light sits at z = -6, on the side the mesh normals (0, 0, -1) face. Its range of 28
    // leaves far corners such as (0, 0), about 47 away, to the ambient light.
    Test_CallBuiltin("draw_light_define_point",
                     {RealArg(2), RealArg(24), RealArg(40), RealArg(-6), RealArg(28), RealArg(0x00C0FF)});
    Test_CallBuiltin("draw_light_enable", {RealArg(2), RealArg(1)});
    Test_CallBuiltin("draw_set_lighting", {RealArg(1)});
    // Lighting is per vertex: a mesh of 8 x 8 cells lets the light's range show.
    for (int cell = 0; cell < 64; ++cell) {
        // Cell 10, for example, is column 2 of row 1 and starts at (16, 8).
        const float x = 8.0f * (cell % 8), y = 8.0f * (cell / 8);
        auto* v = static_cast<V36*>(GR_Batch_AllocVertices(kPrimTriangles, nullptr, 36, 6));
        const float corners[6][2] = {{x, y}, {x + 8, y}, {x + 8, y + 8}, {x + 8, y + 8}, {x, y + 8}, {x, y}};
        for (int i = 0; i < 6; ++i) v[i] = {corners[i][0], corners[i][1], 0, 0, 0, -1, 0xFFFFFFFF, 0, 0};
    }
    // The mesh has to be submitted while lighting is still on, so the flush comes before the
    // switches below.
    GR_Batch_Flush();
    Test_CallBuiltin("draw_set_lighting", {RealArg(0)});
    Test_CallBuiltin("draw_light_enable", {RealArg(2), RealArg(0)});
}

// Three white rectangles at depths -8000, 0 and 8000 under red fog from 8000 to 24000.
void DrawFog() {
    Scene();
    Test_CallBuiltin("gpu_set_fog", {RealArg(1), RealArg(0x0000FF), RealArg(8000), RealArg(24000)});
    GR_Draw_SetColour(0xFFFFFF);
    const float depths[3] = {-8000, 0, 8000};
    for (int i = 0; i < 3; ++i) {
        Test_CallBuiltin("gpu_set_depth", {RealArg(depths[i])});
        // The step of 20 keeps the rectangles apart: the last spans x 44 to 58 and still fits the
        // view.
        GR_Draw_Rectangle(false, 4 + 20.0f * i, 8, 18 + 20.0f * i, 56);
    }
    // Flushing before fog is turned off makes sure the queued rectangles are drawn with it.
    GR_Batch_Flush();
    Test_CallBuiltin("gpu_set_fog", {RealArg(0), RealArg(0), RealArg(0), RealArg(0)});
    Test_CallBuiltin("gpu_set_depth", {RealArg(0)});
}

TEST_F(PathGridDrawingTest, Pictures) {
    const struct {
        const char* name;
        void (*draw)();
    } pictures[] = {
        {"path_open_smooth_closed_straight", DrawPaths},
        {"motion_grid_cells", DrawGrid},
        {"sprite_world_matrix", DrawSpriteUnderWorldMatrix},
        {"lit_point_light", DrawPointLight},
        {"fog_rectangles", DrawFog},
    };
    // All pictures share one test, so each function clears the scene itself and puts back the
    // state it changed. An empty string means a match, and EXPECT lets the remaining pictures be
    // compared after a mismatch.
    for (const auto& p : pictures) EXPECT_EQ(TestGraphics_CompareGolden(p.name, p.draw), "") << p.name;
}

}  // namespace
