// The "3D.." built-ins called as scripts call them, on a real headless
// device: matrices against numpy (tools/make_matrix_reference.py), the matrix
// stack, lights, flushes and every gpu state with its messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../graphics/registry_call.h"
#include "core/debug_events.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "draw/draw_builtins.h"
#include "draw/graphics3d_builtins.h"
#include "draw/surfaces.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/lights.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/texture_table.h"
#include "support/capture_console.h"
#include "support/graphics_device.h"
#include "support/matrix_reference.h"
#include "value/builtin_registry.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_names.h"

namespace {

class Graphics3DTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        // Errors reach Test_CallError directly only while no variable tables
        // exist; a game run earlier in this process leaves them made.
        Variable_FreeTables();
        Draw_Install();
        GR_Texture_ResetTable();
        GR_Draw_Reset();
        // Empties the function table before the two registrations, so the names the tests call
        // come from these sets and not from an earlier test.
        Function_FreeTable();
        Graphics3D_RegisterFunctions();
        DrawBuiltins_Register();
        // The matrix stack and both light tables are global to the process, so they are put back
        // to their starting state before each test.
        MatrixStack_Reset();
        GR_Light_Reset();
        g_ScriptLights = ScriptLightTable{};
    }
    void TearDown() override {
        while (GR_Surface_StackDepth() > 0) GR_Surface_PopTarget();
        // Targets a test left bound are popped first, so that no surface is freed while it is
        // still a render target. Surfaces and textures then go before the base class takes the
        // device down.
        GR_Surface_FreeAll();
        GR_Texture_FreeAll();
        Function_FreeTable();
        GraphicsDeviceTest::TearDown();
    }
};

// The numbers of an array result (freed).
std::vector<double> Numbers(RValue value) {
    // A result that is not an array gives an empty list, so a refused call shows up as a failed
    // comparison. The value is freed here, and the caller must not use it again.
    std::vector<double> out;
    if (RValue_Kind(&value) == RVK_ARRAY)
        for (int32_t i = 0; i < SharedArray_GetLength(value.array); ++i)
            out.push_back(SharedArray_GetElement(value.array, i)->real);
    RValue_Free(&value);
    return out;
}
// Frees the result but not the arguments, so an array passed in stays the caller's and can be used
// for several calls before it is freed.
std::vector<double> CallNumbers(const char* name, std::vector<RValue> args = {}) {
    return Numbers(Test_CallBuiltin(name, std::move(args)));
}
// A result that is not a number becomes NAN, which equals nothing, so an EXPECT_EQ on it fails
// instead of comparing a stray payload.
double CallNumber(const char* name, std::vector<RValue> args = {}) {
    RValue v = Test_CallBuiltin(name, std::move(args));
    const double d = RValue_Kind(&v) == RVK_NUMBER ? v.real : NAN;
    RValue_Free(&v);
    return d;
}

// A script array of numbers (the caller frees it).
RValue Graphics3dBuiltinsArray(const std::vector<double>& values) {
    RValue v;
    Array_CreateReals(&v, static_cast<int32_t>(values.size()), values.data());
    return v;
}
// `at` throws for a name that the reference data lacks, so a misspelt name fails the test instead
// of comparing against nothing.
RValue RefArray(const std::string& name) { return Graphics3dBuiltinsArray(MatrixReference().at(name)); }

void ExpectReference(const std::string& name, const std::vector<double>& got) {
    MatrixReference_ExpectNear(name, got.data(), got.size());
}

TEST_F(Graphics3DTest, BuildersMultiplyAndTransformMatchNumpy) {
    ExpectReference("script_build",
                    CallNumbers("matrix_build", {RealArg(10), RealArg(-20), RealArg(5), RealArg(30), RealArg(45),
                                                 RealArg(60), RealArg(2), RealArg(0.5), RealArg(1.5)}));
    // A quarter turn on the third angle alone, with no offset and unit scale, so a wrong axis or
    // turning direction is not hidden by the other terms as it could be in the mixed case above.
    ExpectReference("script_build_z90",
                    CallNumbers("matrix_build", {RealArg(0), RealArg(0), RealArg(0), RealArg(0), RealArg(0),
                                                 RealArg(90), RealArg(1), RealArg(1), RealArg(1)}));
    ExpectReference("lookat_free",
                    CallNumbers("matrix_build_lookat", {RealArg(1), RealArg(2), RealArg(3), RealArg(4), RealArg(-5),
                                                        RealArg(6), RealArg(0), RealArg(0), RealArg(1)}));
    ExpectReference("script_ortho", CallNumbers("matrix_build_projection_ortho",
                                                {RealArg(640), RealArg(480), RealArg(1), RealArg(1000)}));
    ExpectReference("script_perspective", CallNumbers("matrix_build_projection_perspective",
                                                      {RealArg(640), RealArg(480), RealArg(2), RealArg(500)}));
    ExpectReference("script_perspective_fov", CallNumbers("matrix_build_projection_perspective_fov",
                                                          {RealArg(60), RealArg(1.5), RealArg(1), RealArg(1000)}));
    // Both arrays serve several calls below, so they are freed at the end of the test and not
    // after their first use.
    RValue a = RefArray("script_build"), b = RefArray("lookat_free");
    ExpectReference("script_multiply", CallNumbers("matrix_multiply", {a, b}));
    ExpectReference("script_transform",
                    CallNumbers("matrix_transform_vertex", {a, RealArg(3), RealArg(4), RealArg(5)}));
    // The fifth argument is the point's w. At 0.5 the matrix's offset of (10, -20, 5) counts half,
    // adding (5, -10, 2.5) to the result.
    ExpectReference("script_transform_w",
                    CallNumbers("matrix_transform_vertex", {a, RealArg(3), RealArg(4), RealArg(5), RealArg(0.5)}));
    // Multiplying by the identity gives the matrix back.
    RValue identity = Test_CallBuiltin("matrix_build_identity", {RealArg(7)});
    ExpectReference("script_build", CallNumbers("matrix_multiply", {a, identity}));
    RValue_Free(&identity);
    RValue_Free(&a);
    RValue_Free(&b);
}

TEST_F(Graphics3DTest, MatrixBuiltinsRefuseBadInput) {
    // Sixteen elements make a valid matrix whatever their values, and fifteen is one short. Rows
    // of the table share these two arrays, so they are freed once, after the loop.
    RValue m = Graphics3dBuiltinsArray(std::vector<double>(16, 1)),
           shortM = Graphics3dBuiltinsArray(std::vector<double>(15, 1));
    const struct {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    } cases[] = {
        {"matrix_build",
         {RealArg(0), RealArg(0), RealArg(0), RealArg(0), RealArg(0), RealArg(0), RealArg(1), RealArg(1)},
         "Illegal argument count or type"},
        {"matrix_build_projection_perspective",
         {RealArg(0), RealArg(480), RealArg(1), RealArg(10)},
         "matrix_build_projection_perspective() - can't have width or height of zero"},
        {"matrix_build_projection_perspective_fov",
         {RealArg(60), RealArg(0), RealArg(1), RealArg(10)},
         "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
        {"matrix_multiply", {m, m, m}, "Illegal argument count expected 2 got 3"},
        {"matrix_multiply", {m, RealArg(1)}, "Illegal argument type expected array"},
        {"matrix_multiply", {m, shortM}, "Illegal matrix expected array with 16 elements"},
        {"matrix_transform_vertex", {RealArg(1), RealArg(1), RealArg(1), RealArg(1)}, "Illegal argument type"},
        {"matrix_transform_vertex",
         {shortM, RealArg(1), RealArg(1), RealArg(1)},
         "matrix_transform_vertex() - Illegal matrix expected array with 16 elements got 15"},
        {"matrix_get", {RealArg(3)}, "Illegal matrix type"},
        {"matrix_set", {RealArg(-1), m}, "Illegal matrix type"},
        {"matrix_set", {RealArg(2), RealArg(4)}, "Illegal argument type, expecting matrix"},
        {"matrix_set", {RealArg(2), shortM}, "Illegal matrix"},
    };
    // Test_CallError returns the message the call raised, and an empty string when it raised none.
    // Whole messages are compared, so any change in wording breaks the matching row.
    for (const auto& c : cases) EXPECT_EQ(Test_CallError(c.name, c.args), c.message) << c.name;
    // A refused perspective leaves the result undefined.
    RValue r =
        Test_CallBuiltin("matrix_build_projection_perspective", {RealArg(640), RealArg(0), RealArg(1), RealArg(10)});
    EXPECT_EQ(RValue_Kind(&r), uint32_t(RVK_UNDEFINED));
    RValue_Free(&m);
    RValue_Free(&shortM);
}

// matrix_set of the view takes the camera's y turn out of the projection in
// use on the screen, so the view area it measures is upright there and on a
// surface alike; the world matrix reads back as it was set.
TEST_F(Graphics3DTest, MatrixSetAndGetOnTheScreenAndInsideASurface) {
    // Sets a plain 2D view, then writes the view matrix back as it was read. The write makes
    // matrix_set measure the view area again, and that measurement is returned. Running the same
    // steps on the screen and inside a surface lets the two be compared.
    auto viewAreaAfterSettingTheView = [] {
        GR_D3D_SetView2D(10, 20, 40, 30, 0);
        RValue view = Test_CallBuiltin("matrix_get", {RealArg(0)});
        Test_CallBuiltin("matrix_set", {RealArg(0), view});
        RValue_Free(&view);
        return g_MatrixSet.viewArea;
    };
    const ViewArea screen = viewAreaAfterSettingTheView();
    // Element 5 is the y scale of the projection. It is negative on the screen and positive inside
    // a surface, so a view area measured without allowing for the sign would come out upside down
    // in one of them.
    EXPECT_LT(CallNumbers("matrix_get", {RealArg(1)})[5], 0) << "the screen's projection carries the y turn";
    const int32_t surface = GR_Surface_Create(32, 32, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, surface));
    const ViewArea inside = viewAreaAfterSettingTheView();
    EXPECT_GT(CallNumbers("matrix_get", {RealArg(1)})[5], 0);
    // Both areas must be the view that was set: corner (10, 20), size 40 x 30, no rotation.
    for (const ViewArea& v : {screen, inside}) {
        EXPECT_NEAR(v.x, 10, 1e-3);
        EXPECT_NEAR(v.y, 20, 1e-3);
        EXPECT_NEAR(v.w, 40, 1e-3);
        EXPECT_NEAR(v.h, 30, 1e-3);
        EXPECT_NEAR(v.angle, 0, 1e-3);
    }
    // A projection set through the built-in is stored unchanged.
    RValue p = RefArray("script_ortho");
    Test_CallBuiltin("matrix_set", {RealArg(1), p});
    ExpectReference("script_ortho", CallNumbers("matrix_get", {RealArg(1)}));
    // The world matrix is set and read back twice, here with the surface bound and again after the
    // pop, because the y turn that depends on the target must not leak into it.
    RValue w = RefArray("script_build");
    Test_CallBuiltin("matrix_set", {RealArg(2), w});
    ExpectReference("script_build", CallNumbers("matrix_get", {RealArg(2)}));
    EXPECT_TRUE(GR_Surface_PopTarget());
    Test_CallBuiltin("matrix_set", {RealArg(2), w});
    ExpectReference("script_build", CallNumbers("matrix_get", {RealArg(2)}));
    RValue_Free(&p);
    RValue_Free(&w);
    // Freed after the pop, once it is no longer the render target.
    GR_Surface_Free(surface, true);
}

TEST_F(Graphics3DTest, TheStackTakesFiftyPushesAndPopsBackToAnIdentityBase) {
    RValue scale = Graphics3dBuiltinsArray({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    // The offset sits in elements 12 to 14, here (5, 6, 7).
    RValue shift = Graphics3dBuiltinsArray({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
    EXPECT_EQ(CallNumber("matrix_stack_is_empty"), 1);
    EXPECT_EQ(Test_CallError("matrix_stack_push", {scale}), "");
    EXPECT_EQ(Test_CallError("matrix_stack_push", {shift}), "");  // shift x scale: the shift doubled
    std::vector<double> top = CallNumbers("matrix_stack_top");
    // The new matrix is multiplied by the old top, so the scale of 2 also doubles the offset: 5
    // becomes 10 in element 12 and 7 becomes 14 in element 14.
    EXPECT_EQ(top[0], 2);
    EXPECT_EQ(top[12], 10);
    EXPECT_EQ(top[14], 14);
    EXPECT_EQ(CallNumber("matrix_stack_is_empty"), 0);
    // A push without an argument repeats the top. Two pushes are already in place, so these 48
    // bring the depth to 50, the most it takes.
    for (int i = 2; i < 50; ++i) EXPECT_EQ(Test_CallError("matrix_stack_push"), "") << i;
    EXPECT_EQ(MatrixStack_Depth(), 50);
    EXPECT_EQ(Test_CallError("matrix_stack_push"), "matrix_stack_push() - stack is full");
    EXPECT_EQ(MatrixStack_Depth(), 50);
    // The refused push has left the top alone, and the copies still carry the doubled offset.
    EXPECT_EQ(CallNumbers("matrix_stack_top")[12], 10);
    Test_CallBuiltin("matrix_stack_clear");
    EXPECT_EQ(MatrixStack_Depth(), 0);
    // Refused pushes and sets change nothing.
    RValue shortM = Graphics3dBuiltinsArray(std::vector<double>(15, 1));
    EXPECT_EQ(Test_CallError("matrix_stack_push", {RealArg(3)}), "matrix_stack_push() - argument must be matrix");
    EXPECT_EQ(Test_CallError("matrix_stack_push", {shortM}), "matrix_stack_push() - matrix not valid");
    EXPECT_EQ(Test_CallError("matrix_stack_set", {RealArg(3)}), "matrix_stack_set() - expects matrix");
    EXPECT_EQ(Test_CallError("matrix_stack_set", {shift, shift}), "matrix_stack_set() - expects matrix");
    EXPECT_EQ(Test_CallError("matrix_stack_set", {shortM}), "matrix_stack_set() - Illegal matrix");
    EXPECT_EQ(MatrixStack_Depth(), 0);
    // A changed base comes back as the identity from a pop at depth 0.
    Test_CallBuiltin("matrix_stack_set", {scale});
    EXPECT_EQ(CallNumbers("matrix_stack_top")[0], 2);
    Test_CallBuiltin("matrix_stack_pop");
    EXPECT_EQ(CallNumbers("matrix_stack_top"), CallNumbers("matrix_build_identity"));
    for (RValue* v : {&scale, &shift, &shortM}) RValue_Free(v);
}

TEST_F(Graphics3DTest, LightsKeepTheScriptTableAndTheBackEndTable) {
    // The direction (0, 0, 2) has length 2, so it normalises to (0, 0, 1). The script side reads
    // back -1 for z while the back end keeps +1, and the two signs must not be brought into line.
    Test_CallBuiltin("draw_light_define_direction",
                     {RealArg(0), RealArg(0), RealArg(0), RealArg(2), RealArg(0x123456)});
    Test_CallBuiltin("draw_light_enable", {RealArg(0), RealArg(1)});
    // The stored direction is the normalised one negated, w 1; the colour
    // comes back with alpha 255.
    EXPECT_EQ(CallNumbers("draw_light_get", {RealArg(0)}),
              (std::vector<double>{1, 0, 0, 0, -1, 1, double(0xFF123456u)}));
    EXPECT_EQ(g_Lights.position[0][2], 1.0f);  // the back end gets the direction as given, normalised
    // Light 0 is bit 0 of the mask, so one enabled light gives 1.
    EXPECT_EQ(g_Lights.enabledMask, 1);
    Test_CallBuiltin("draw_light_define_point",
                     {RealArg(3), RealArg(1), RealArg(2), RealArg(3), RealArg(0), RealArg(0x0000FF)});
    // Light 3 was never enabled, so the first value is 0. The second value tells a point light, 1,
    // from a directional one, 0, and the next three are the position as given.
    EXPECT_EQ(CallNumbers("draw_light_get", {RealArg(3)}),
              (std::vector<double>{0, 1, 1, 2, 3, 0, double(0xFF0000FFu)}));
    // The range was passed as 0, and the back end holds 0.001 in its place.
    EXPECT_FLOAT_EQ(g_Lights.range[3], 0.001f);
    // A zero direction stores non-finite values and passes them on.
    Test_CallBuiltin("draw_light_define_direction", {RealArg(1), RealArg(0), RealArg(0), RealArg(0), RealArg(0)});
    EXPECT_FALSE(std::isfinite(CallNumbers("draw_light_get", {RealArg(1)})[2]));
    EXPECT_FALSE(std::isfinite(g_Lights.position[1][0]));
    // Red is in the low byte, so 0x203040 gives a red share of 0x40 / 255. Unlike the light
    // colours above, the ambient colour reads back without an added alpha.
    Test_CallBuiltin("draw_light_define_ambient", {RealArg(0x203040)});
    EXPECT_EQ(CallNumber("draw_light_get_ambient"), 0x203040);
    EXPECT_FLOAT_EQ(g_Lights.ambient[0], 0x40 / 255.0f);
    Test_CallBuiltin("draw_set_lighting", {RealArg(1)});
    EXPECT_EQ(CallNumber("draw_get_lighting"), 1);
    EXPECT_EQ(g_RenderStates.GetRenderState(kRS_Lighting), 1);
    // Enabling and defining share this wording, and 8 and -1 lie just outside the two ends of the
    // range. draw_light_get has messages of its own.
    const char* range = "Light index out of range - must be between 0 and 7 (inclusive)";
    EXPECT_EQ(Test_CallError("draw_light_enable", {RealArg(8), RealArg(1)}), range);
    EXPECT_EQ(Test_CallError("draw_light_define_point",
                             {RealArg(-1), RealArg(0), RealArg(0), RealArg(0), RealArg(1), RealArg(0)}),
              range);
    EXPECT_EQ(Test_CallError("draw_light_get", {RealArg(8)}), "draw_light_get() - light index out of range");
    EXPECT_EQ(Test_CallError("draw_light_get", {RealArg(0), RealArg(1)}),
              "draw_light_get() - wrong number of arguments - should take light index");
    // Undoes the lighting switched on above, so the render state does not stay changed.
    Test_CallBuiltin("draw_set_lighting", {RealArg(0)});
}

// A state change between two draws: the first keeps the state it was drawn
// with. The colour mask shuts the second rectangle out; the world matrix
// moves only what is drawn after it.
TEST_F(Graphics3DTest, StateAndMatrixChangesSubmitTheDrawsBeforeThem) {
    // One view unit is one pixel here, so the rectangles' coordinates can be used directly when
    // pixels are read below.
    GR_D3D_SetView2D(0, 0, kSize, kSize, 0);
    GR_Draw_Clear(0xFF000000);
    GR_Draw_RectangleColour(0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, false, 0, 0, 15, 15);
    // Shuts off all four channels. The red rectangle is still waiting to be submitted at this
    // point, so it has to go out before the mask changes or it would vanish too.
    Test_CallBuiltin("gpu_set_colourwriteenable", {RealArg(0), RealArg(0), RealArg(0), RealArg(0)});
    GR_Draw_RectangleColour(0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, false, 16, 0, 31, 15);
    Test_CallBuiltin("gpu_set_colourwriteenable", {RealArg(1), RealArg(1), RealArg(1), RealArg(1)});
    GR_Draw_RectangleColour(0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, false, 0, 32, 15, 47);
    RValue shift = Graphics3dBuiltinsArray({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 32, 0, 0, 1});
    // Moves the world 32 to the right. The next rectangle has the same coordinates as the one
    // before it, yet has to land at x = 32 to 47.
    Test_CallBuiltin("matrix_set", {RealArg(2), shift});
    GR_Draw_RectangleColour(0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, false, 0, 32, 15, 47);
    // Sends out the last rectangle, which has no state change after it to do so, before the pixels
    // are read.
    EXPECT_EQ(CallNumber("draw_flush"), 0);
    auto pixel = [](int32_t x, int32_t y) {
        RValue v = RValue_MakeUndefined();
        EXPECT_TRUE(GR_D3D_GetPixel(x, y, &v));
        return static_cast<uint32_t>(v.real);
    };
    EXPECT_EQ(pixel(8, 8), 0xFF0000FFu);
    // Still the clear colour: the green rectangle was drawn with the mask shut.
    EXPECT_EQ(pixel(24, 8), 0xFF000000u);
    // The first blue rectangle stays at x = 0 to 15. Had it been submitted after matrix_set, this
    // pixel would be black.
    EXPECT_EQ(pixel(8, 40), 0xFFFF0000u);
    EXPECT_EQ(pixel(40, 40), 0xFFFF0000u);
    RValue_Free(&shift);
}

TEST_F(Graphics3DTest, TextureFlushQueuesItsDebuggerEvent) {
    // Other events may already be queued, so the new one is looked for at the old count and not at
    // 0.
    const int32_t before = Debug_EventCount();
    EXPECT_EQ(CallNumber("draw_texture_flush"), 0);
    ASSERT_EQ(Debug_EventCount(), before + 1);
    EXPECT_STREQ(Debug_Events()[before].text, "Flushed all textures");
    EXPECT_EQ(Debug_Events()[before].category, uint32_t(kDebugEventGraphics));
}

// ---- gpu states ----

TEST_F(Graphics3DTest, BlendModesBothWays) {
    const struct {
        const char* name;
        std::vector<double> args;
        double mode;
    } cases[] = {
        {"gpu_set_blendmode", {1}, 1},          {"gpu_set_blendmode", {2}, 2},
        {"gpu_set_blendmode", {3}, 3},          {"gpu_set_blendmode", {7}, 0},
        {"gpu_set_blendmode_ext", {5, 2}, 1},   {"gpu_set_blendmode_ext", {1, 4}, 3},
        {"gpu_set_blendmode_ext", {9, 10}, -1}, {"gpu_set_blendmode_ext_sepalpha", {5, 2, 5, 2}, 1},
        {"gpu_set_blendmode_ext_sepalpha", {5, 2, 5, 4}, -1},
    };
    // The setters take the state from one case to the next, and the checks after the loop rely on
    // the last row, {5, 2, 5, 4}. Factor pairs that equal a simple mode read back as that mode:
    // {5, 2} gives 1 and {1, 4} gives 3. Other pairs, and an alpha pair that differs from the
    // colour pair, give -1.
    for (const auto& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(RealArg(a));
        EXPECT_EQ(CallNumber(c.name, args), -1) << "setters answer -1";
        EXPECT_EQ(CallNumber("gpu_get_blendmode"), c.mode) << c.name << " " << c.args[0];
    }
    EXPECT_EQ(g_RenderStates.GetRenderState(kRS_SepAlphaEnable), 1);
    EXPECT_EQ(CallNumbers("gpu_get_blendmode_ext_sepalpha"), (std::vector<double>{5, 2, 5, 4}));
    // The third value is ignored, because the array form takes the first two. The same call sets
    // the alpha factors to match and turns separate alpha off again.
    RValue pair = Graphics3dBuiltinsArray({6, 7, 8});
    Test_CallBuiltin("gpu_set_blendmode_ext", {pair});  // at least two values
    EXPECT_EQ(CallNumbers("gpu_get_blendmode_ext"), (std::vector<double>{6, 7}));
    EXPECT_EQ(CallNumber("gpu_get_blendmode_srcalpha"), 6);
    EXPECT_EQ(CallNumber("gpu_get_blendmode_destalpha"), 7);
    EXPECT_EQ(g_RenderStates.GetRenderState(kRS_SepAlphaEnable), 0);
    RValue_Free(&pair);
}

TEST_F(Graphics3DTest, FogOffKeepsItsColourAndRange) {
    Test_CallBuiltin("gpu_set_fog", {RealArg(1), RealArg(0x112233), RealArg(10), RealArg(200)});
    EXPECT_EQ(CallNumbers("gpu_get_fog"), (std::vector<double>{1, double(0xFF112233u), 10, 200}));
    // Switching fog off changes the enable flag alone: the colour and range passed with it are
    // dropped, and the getter still gives those of the first call.
    Test_CallBuiltin("gpu_set_fog", {RealArg(0), RealArg(0x445566), RealArg(1), RealArg(2)});
    EXPECT_EQ(CallNumbers("gpu_get_fog"), (std::vector<double>{0, double(0xFF112233u), 10, 200}));
    // The array form carries the same four values in the same order. Three values raise an error
    // instead of leaving the missing one at a default.
    RValue four = Graphics3dBuiltinsArray({1, 0x0000FF, 5, 6}), three = Graphics3dBuiltinsArray({1, 2, 3});
    Test_CallBuiltin("gpu_set_fog", {four});
    EXPECT_EQ(CallNumbers("gpu_get_fog"), (std::vector<double>{1, double(0xFF0000FFu), 5, 6}));
    EXPECT_EQ(Test_CallError("gpu_set_fog", {three}), "gpu_set_fog() - invalid array (must be 4 values)");
    EXPECT_EQ(Test_CallError("gpu_set_fog", {RealArg(1), RealArg(2)}),
              "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
    RValue_Free(&four);
    RValue_Free(&three);
}

TEST_F(Graphics3DTest, SamplerSettersCoverTheirStages) {
    // The plain setter writes all the stages. Repeat on is stored as address mode 0 for both U and
    // V, so the raw state reads 0 where the getter reads 1.
    Test_CallBuiltin("gpu_set_texrepeat", {RealArg(1)});
    for (int stage = 0; stage < kTextureStages; ++stage) {
        EXPECT_EQ(g_RenderStates.GetSamplerState(stage, kSS_AddressU), 0) << stage;
        EXPECT_EQ(g_RenderStates.GetSamplerState(stage, kSS_AddressV), 0) << stage;
        EXPECT_EQ(CallNumber("gpu_get_tex_repeat_ext", {RealArg(stage)}), 1);
    }
    Test_CallBuiltin("gpu_set_texfilter", {RealArg(1)});
    // Turns filtering off for stage 2 alone. The plain getter still answers 1, so it does not
    // report this stage.
    Test_CallBuiltin("gpu_set_tex_filter_ext", {RealArg(2), RealArg(0)});
    EXPECT_EQ(CallNumber("gpu_get_texfilter_ext", {RealArg(2)}), 0);
    EXPECT_EQ(CallNumber("gpu_get_texfilter"), 1);
    {
        CaptureConsole console;
        // A value outside 1 to 16 prints a message and changes nothing, which the getter confirms
        // below by still giving 16.
        Test_CallBuiltin("gpu_set_tex_max_aniso", {RealArg(0)});
        EXPECT_EQ(console.Text(), "gpu_set_tex_max_aniso() - value must be between 1 and 16");
        Test_CallBuiltin("gpu_set_tex_max_aniso_ext", {RealArg(9), RealArg(4)});  // stage 9: nothing
    }
    EXPECT_EQ(CallNumber("gpu_get_tex_max_aniso"), 16);
    Test_CallBuiltin("gpu_set_tex_max_aniso_ext", {RealArg(7), RealArg(4)});
    EXPECT_EQ(CallNumber("gpu_get_tex_max_aniso_ext", {RealArg(7)}), 4);
    // Negative and fractional biases are kept exactly. The value goes to all stages, so it is read
    // back through stage 5.
    Test_CallBuiltin("gpu_set_tex_mip_bias", {RealArg(-1.5)});
    EXPECT_EQ(CallNumber("gpu_get_tex_mip_bias_ext", {RealArg(5)}), -1.5);
    // Stages run from 0 to 7. An index past the end does not see the -1.5 just set and gets -1.
    EXPECT_EQ(CallNumber("gpu_get_tex_mip_bias_ext", {RealArg(8)}), -1) << "stage 8 gives the default";
    Test_CallBuiltin("gpu_set_tex_min_mip_ext", {RealArg(1), RealArg(2.5)});
    EXPECT_EQ(CallNumber("gpu_get_tex_min_mip_ext", {RealArg(1)}), 2.5);
    Test_CallBuiltin("gpu_set_tex_mip_enable", {RealArg(1)});
    EXPECT_EQ(CallNumber("gpu_get_tex_mip_enable"), 1);
}

TEST_F(Graphics3DTest, ColourWriteDepthAndOtherStates) {
    RValue mask = Graphics3dBuiltinsArray({1, 0, 1, 0});
    Test_CallBuiltin("gpu_set_colourwriteenable", {mask});
    // Red is bit 0 and blue is bit 2, so {1, 0, 1, 0} is stored as 1 + 4 = 5. The getter is called
    // under its "color" spelling and reads what the "colour" setter wrote.
    EXPECT_EQ(g_RenderStates.GetRenderState(kRS_ColourWriteEnable), 5);
    EXPECT_EQ(CallNumbers("gpu_get_colorwriteenable"), (std::vector<double>{1, 0, 1, 0}));
    RValue_Free(&mask);
    Test_CallBuiltin("gpu_set_depth", {RealArg(20000)});
    EXPECT_EQ(CallNumber("gpu_get_depth"), 20000) << "unclamped";
    // Put back directly, so that the large depth does not carry over into later drawing.
    g_MatrixSet.depth = 0;
    // Three states are set before any is read, so a setter that wrote into one of the others'
    // places would show up.
    Test_CallBuiltin("gpu_set_zwriteenable", {RealArg(0)});
    Test_CallBuiltin("gpu_set_cullmode", {RealArg(2)});
    Test_CallBuiltin("gpu_set_alphatestref", {RealArg(100)});
    EXPECT_EQ(CallNumber("gpu_get_zwriteenable"), 0);
    EXPECT_EQ(CallNumber("gpu_get_cullmode"), 2);
    EXPECT_EQ(CallNumber("gpu_get_alphatestref"), 100);
}

TEST_F(Graphics3DTest, CountMessagesAreTheSystemsOwn) {
    // The texts are matched word for word, including those that give a different name from the one
    // called: gpu_get_colourwriteenable answers as gpu_get_colorwriteenable_r. They must not be
    // tidied to match the call.
    const struct {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    } cases[] = {
        {"gpu_set_blendenable",
         {},
         "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)"},
        {"gpu_set_ztestenable",
         {RealArg(1), RealArg(1)},
         "gpu_set_ztestenable() - wrong number of parameters (takes a single true\false parameter)"},
        {"gpu_set_blendmode_ext",
         {RealArg(1), RealArg(2), RealArg(3)},
         "gpu_set_blendmode_ext() - should be passed two parameters"},
        {"gpu_set_blendmode_ext", {RealArg(1)}, "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {"gpu_set_colourwriteenable",
         {RealArg(1), RealArg(1)},
         "gpu_set_colourwriteenable() - should be passed four parameters"},
        {"gpu_set_texrepeat_ext",
         {RealArg(1)},
         "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
        {"gpu_get_cullmode", {RealArg(1)}, "gpu_get_cullmode() - shouldn't take any arguments"},
        {"gpu_get_colourwriteenable", {RealArg(1)}, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
        {"gpu_get_tex_max_mip_ext", {}, "gpu_get_texmaxmip_ext() - should take stage index"},
        {"gpu_set_state", {}, "gpu_set_state() - wrong number of arguments - should take ds_map"},
        {"gpu_set_state", {RealArg(987654)}, "gpu_set_state() - ds_map index is invalid"},
    };
    for (const auto& c : cases) EXPECT_EQ(Test_CallError(c.name, c.args), c.message) << c.name;
    // This getter answers a surplus argument with the number -1 in place of its usual array.
    EXPECT_EQ(CallNumber("gpu_get_blendmode_ext", {RealArg(1)}), -1);
}

// Takes the map's index from the low 32 bits of the value's integer field. It does not check the
// kind, so the value has to be one that carries a map.
int32_t MapIndex(RValue v) { return static_cast<int32_t>(v.i64); }

TEST_F(Graphics3DTest, TheStateMapRoundTripsNinetyEightKeys) {
    // Fog and one stage's mip bias are moved off their defaults first, so that the restore further
    // down has values to prove itself with.
    Test_CallBuiltin("gpu_set_fog", {RealArg(1), RealArg(0x00FF00), RealArg(3), RealArg(9)});
    Test_CallBuiltin("gpu_set_tex_mip_bias_ext", {RealArg(6), RealArg(0.25)});
    const int32_t index = MapIndex(Test_CallBuiltin("gpu_get_state"));
    CDS_Map* map = DsMap_GetByIndex(index);
    ASSERT_NE(map, nullptr);
    // The count is fixed, so adding or dropping a state in the map needs this number changed as
    // well.
    EXPECT_EQ(map->Size(), 98);
    for (const char* key : {"blendenable", "alphatestfunc", "magfilter0", "mipmip3", "mipenable7"}) {
        RValue k = RValue_MakeUndefined();
        RValue_SetString(&k, key);
        EXPECT_NE(map->Find(&k), nullptr) << key;
        RValue_Free(&k);
    }
    // Change what the map holds, then set it back.
    Test_CallBuiltin("gpu_set_fog", {RealArg(0), RealArg(0), RealArg(0), RealArg(0)});
    // The blend mode was 0 when the map was made, so restoring it has to undo this call.
    Test_CallBuiltin("gpu_set_blendmode", {RealArg(3)});
    Test_CallBuiltin("gpu_set_tex_mip_bias", {RealArg(2)});
    EXPECT_EQ(CallNumber("gpu_set_state", {RValue_MakeRef(REFID_DS_MAP, index)}), -1);
    EXPECT_EQ(CallNumbers("gpu_get_fog"), (std::vector<double>{1, double(0xFF00FF00u), 3, 9}));
    EXPECT_EQ(CallNumber("gpu_get_blendmode"), 0);
    // Stages are restored one by one: stage 6 gets back its 0.25 and stage 5 its 0, although the
    // plain setter had put 2 in both.
    EXPECT_EQ(CallNumber("gpu_get_tex_mip_bias_ext", {RealArg(6)}), 0.25);
    EXPECT_EQ(CallNumber("gpu_get_tex_mip_bias_ext", {RealArg(5)}), 0);
    // "mipmip3" sets stage 3's minimum mip; "minmip3", a number key and an
    // unknown key are skipped.
    const int32_t small = DsMap_CreateWithEntries(2, "mipmip3", 4.0, static_cast<const char*>(nullptr), "minmip3", 5.0,
                                                 static_cast<const char*>(nullptr));
    CDS_Map* smallMap = DsMap_GetByIndex(small);
    const RValue numberKey = RValue_MakeReal(12), value = RValue_MakeReal(1);
    smallMap->Add(&numberKey, &value);
    smallMap->AddStringOrReal("zfunc", nullptr, 7);
    smallMap->AddStringOrReal("nothing", nullptr, 7);
    Test_CallBuiltin("gpu_set_state", {RValue_MakeRef(REFID_DS_MAP, small)});
    // Comes from "mipmip3" with its 4; had "minmip3" been read as well, a 5 could stand here.
    // Stage 2 is not named in the small map and keeps its 0.
    EXPECT_EQ(CallNumber("gpu_get_tex_min_mip_ext", {RealArg(3)}), 4);
    EXPECT_EQ(CallNumber("gpu_get_tex_min_mip_ext", {RealArg(2)}), 0);
    // The entries that are skipped do not stop the rest of the map from being applied.
    EXPECT_EQ(CallNumber("gpu_get_zfunc"), 7);
}

TEST_F(Graphics3DTest, PushToTheStacksDepthAndOnePastIt) {
    // Counts from wherever the stack stands, so the loop fills it to the last entry even if some
    // states were already pushed.
    const int32_t start = g_RenderStates.StackTop();
    CaptureConsole console;
    for (int32_t i = start; i < kStateStackEntries - 1; ++i) Test_CallBuiltin("gpu_push_state");
    EXPECT_EQ(g_RenderStates.StackTop(), kStateStackEntries - 1);
    EXPECT_EQ(console.Text(), "");
    // Marks the state before the push that has no room. That push prints its message, leaves the
    // top where it is and drops nothing already stored.
    Test_CallBuiltin("gpu_set_cullmode", {RealArg(1)});
    Test_CallBuiltin("gpu_push_state");
    EXPECT_EQ(console.Text(), "GPU state stack has run out of space\n");
    EXPECT_EQ(g_RenderStates.StackTop(), kStateStackEntries - 1);
    Test_CallBuiltin("gpu_set_cullmode", {RealArg(2)});
    Test_CallBuiltin("gpu_pop_state");
    // The cull mode was 0 at the last push that succeeded. Both 1 and 2 were set after it, so one
    // pop discards them together.
    EXPECT_EQ(CallNumber("gpu_get_cullmode"), 0) << "entry 30 holds the state before the last two pushes";
    while (g_RenderStates.StackTop() > 0) Test_CallBuiltin("gpu_pop_state");
    // Drops the earlier overflow message, so the comparison below sees just what the pop at depth
    // 0 prints.
    console.Clear();
    Test_CallBuiltin("gpu_pop_state");
    EXPECT_EQ(console.Text(), "Attempting to drop below bottom of GPU state stack\n");
}

}  // namespace
