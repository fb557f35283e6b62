// The runner on a game that carries shaders and draws from its global
// initialisation: the drawing built-ins are registered in "Graphic..", the
// vertex-format ones in "Shaders..", SHDR is compiled at load, and what the
// shapes leave on the screen is read back with draw_getpixel.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "draw/draw_builtins.h"
#include "graphics/vertex_batch.h"
#include "runner/builtin_registration.h"
#include "runner/registration_tables.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"

namespace {

std::string DrawCall(const std::string& name, const std::vector<double>& args, bool print = false) {
    return RunnerProcess_CallLines(name, args, print);
}

std::string DrawGame() {
    std::string code = "code wfl_GlobalScript_init\n";
    code += DrawCall("draw_clear", {0x0000FF});
    code += DrawCall("draw_getpixel", {1, 1}, true);
    code += DrawCall("draw_set_colour", {0x00FF00});
    code += DrawCall("draw_rectangle", {4, 4, 14, 14, 0});
    code += DrawCall("draw_getpixel", {9, 9}, true);
    code += DrawCall("draw_circle_colour", {40, 30, 8, 0xFFFFFF, 0xFFFFFF, 0});
    code += DrawCall("draw_getpixel", {40, 30}, true);
    code += DrawCall("draw_set_alpha", {0.5});
    code += DrawCall("draw_getpixel_ext", {20, 40}, true);
    code += DrawCall("draw_primitive_begin", {4});
    code += DrawCall("draw_vertex_colour", {20, 36, 0xFF00FF, 1});
    code += DrawCall("draw_vertex_colour", {30, 36, 0xFF00FF, 1});
    code += DrawCall("draw_vertex_colour", {20, 46, 0xFF00FF, 1});
    code += DrawCall("draw_primitive_end", {});
    code += DrawCall("draw_getpixel_ext", {22, 38}, true);
    code += DrawCall("make_colour_rgb", {300, 0, 0}, true);
    code += DrawCall("vertex_format_begin", {});
    code += DrawCall("vertex_format_add_position", {});
    code += DrawCall("vertex_format_add_colour", {});
    code += DrawCall("vertex_format_end", {});
    code += "asm exit.i\n";
    return "header name=\"Shapes\" width=64 height=48\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "shader sh_tint "
           "\"attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nuniform mat4 wf_Matrices[5];\\n"
           "varying vec4 v_c;\\nvoid main() { v_c = in_Colour; gl_Position = wf_Matrices[4] * vec4(in_Position, 1.0); }\" "
           "\"precision mediump float;\\nvarying vec4 v_c;\\nvoid main() { gl_FragColor = v_c; }\" in_Position in_Colour\n"
           "shader_gap\n"
           "shader sh_empty \"void main() {}\" \"\"\n" +
           code + "global_init wfl_GlobalScript_init\n";
}

TEST(DrawProcess, AGameDrawsShapesAndReadsThemBack) {
    const std::string game = RunnerProcess_WriteDescribedGame(Test_MakeTempDir("draw_process"), "shapes", DrawGame());
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    // Red clear, green rectangle, white circle, the red clear with its alpha,
    // the magenta primitive, the unmasked colour.
    EXPECT_TRUE(run.Has("\n255\n65280\n16777215\n4278190335\n4294902015\n300\n")) << run.output;
    // The shader without a fragment source stays in the table without a program.
    EXPECT_TRUE(run.Has("Invalid shader (is it marked as incompatible type for this target?) \"sh_empty\"")) << run.output;
    EXPECT_FALSE(run.Has("Error compiling shader")) << run.output;
}

// The drawing and vertex-format plug-ins (installed before main); the runner enters
// the drawing built-ins within "Graphic.." and the vertex-format ones within
// "Shaders..", each in its module's order.
TEST(DrawRegistration, TheModulesEnterTheirBuiltinsInTheirGroups) {
    Function_FreeTable();
    InitWFLFunctions();
    auto span = [](const char* label) {
        for (const RegistrationSpan& s : Registration_LastSpans())
            if (std::string(s.label) == label) return s;
        return RegistrationSpan{label, -1, -1};
    };
    auto id = [](const char* name) {
        int32_t found = -1;
        EXPECT_TRUE(Function_Lookup(name, &found)) << name;
        return found;
    };
    const RegistrationSpan graphic = span("Graphic.."), shaders = span("Shaders..");
    EXPECT_LT(graphic.first, id("draw_getpixel"));  // after the display names
    EXPECT_LT(id("draw_vertex_texture_colour"), graphic.end);  // the display names follow
    EXPECT_EQ(id("draw_set_colour"), id("draw_set_color") + 1);
    EXPECT_EQ(shaders.first, id("shader_set"));
    EXPECT_EQ(id("vertex_format_begin"), id("texture_get_texel_height") + 1);
    EXPECT_EQ(Function_Get(id("draw_healthbar"))->argCount, 11);
    Function_FreeTable();
}

}  // namespace

namespace {

// A surface's pixel as a printed line.
std::string PrintPixel(const Expr& surface, double x, double y) {
    return Print(Call("surface_getpixel_ext", {surface, Num(x), Num(y)}));
}

// surface_copy through every float format and back to rgba8: each copy is
// drawn, converting the format, so the colour comes back as it was; copies
// to and from positions at the ends of the 32-bit range (a surface onto
// itself too) change nothing and end cleanly under the sanitizers.
TEST(DrawProcess, SurfaceCopiesConvertFormatsAndFarPositionsAreHarmless) {
    std::string code = Print(Call("surface_format_is_supported", {Num(14)})) +
                       Print(Call("surface_format_is_supported", {Num(15)}));
    code += SetGlobal("a", Call("surface_create", {Num(4), Num(4)})) +
            SetGlobal("f", Call("surface_create", {Num(4), Num(4), Num(15)})) +
            SetGlobal("h", Call("surface_create", {Num(4), Num(4), Num(14)})) +
            SetGlobal("b", Call("surface_create", {Num(4), Num(4)}));
    code += Drop(Call("surface_set_target", {Global("a")})) +
            Drop(Call("draw_clear_alpha", {Num(0x996633), Num(0.8)})) + Drop(Call("surface_reset_target"));
    // rgba8 -> rgba32float -> rgba16float -> rgba8.
    code += Drop(Call("surface_copy", {Global("f"), Num(0), Num(0), Global("a")})) +
            Drop(Call("surface_copy", {Global("h"), Num(0), Num(0), Global("f")})) +
            Drop(Call("surface_copy", {Global("b"), Num(0), Num(0), Global("h")}));
    code += Print(Call("surface_getpixel", {Global("f"), Num(1), Num(1)})) + PrintPixel(Global("b"), 1, 1);
    const double big = 2147483648.0, top = 2147483647.0;
    code += Drop(Call("surface_copy", {Global("b"), Num(0), Num(big), Global("a")})) +
            Drop(Call("surface_copy", {Global("b"), Num(0), Num(big), Global("b")})) +
            Drop(Call("surface_copy", {Global("b"), Num(-big), Num(-big), Global("b")})) +
            Drop(Call("surface_copy_part",
                      {Global("b"), Num(top), Num(-big), Global("a"), Num(-big), Num(top), Num(top), Num(top)})) +
            Drop(Call("surface_copy_part",
                      {Global("b"), Num(-big), Num(0), Global("b"), Num(0), Num(0), Num(top), Num(top)}));
    code += PrintPixel(Global("b"), 0, 0) + PrintPixel(Global("b"), 3, 3) + Print(Str("copies done"));
    const std::string description = "header name=\"Copies\" width=64 height=48\n" +
                                    Script_Code("code init", code + "exit.i\n") + "global_init init\n";
    const std::string game = RunnerProcess_WriteDescribedGame(Test_MakeTempDir("draw_process"), "copies", description);
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    // 0xCC996633 whole; the float surface's red, green and blue.
    RunnerProcess_ExpectLines(run, {"1", "1", "[ 0.20,0.40,0.60 ]", "3432605235", "3432605235", "3432605235",
                                    "copies done"});
    EXPECT_FALSE(run.Has("runtime error")) << run.output;
}

// draw_getpixel in the Draw event of a room whose view shows (100, 50) to
// (260, 170) at twice the size: a room position answers the colour drawn
// there, read from the pixel the view puts it at. Positions at the ends of
// the 32-bit range read nothing and end cleanly under the sanitizers.
TEST(DrawProcess, GetPixelReadsWhereTheViewShowsARoomPosition) {
    const std::string draw =
        Drop(Call("draw_clear", {Num(0x000000)})) + Drop(Call("draw_set_colour", {Num(0x0000FF)})) +
        Drop(Call("draw_rectangle", {Num(150), Num(80), Num(160), Num(90), Num(0)})) +
        Drop(Call("draw_set_colour", {Num(0x00FF00)})) +
        Drop(Call("draw_rectangle", {Num(200), Num(120), Num(210), Num(130), Num(0)})) +
        Print(Call("draw_getpixel", {Num(155), Num(85)})) + Print(Call("draw_getpixel", {Num(205.4), Num(124.6)})) +
        Print(Call("draw_getpixel", {Num(120), Num(60)})) +
        Print(Call("draw_getpixel", {Num(0), Num(2147483648.0)})) +
        Print(Call("draw_getpixel_ext", {Num(2147483648.0), Num(-2147483648.0)})) +
        Print(Call("draw_getpixel", {Num(1e300), Num(-1e300)})) + Print(Str("reads done"));
    const std::string description =
        "header name=\"ViewPixels\" width=320 height=240\nobject obj_reader\n" +
        Script_Code("code reader_draw", draw + "exit.i\n") + "event obj_reader draw 0 reader_draw\n" +
        "room rm_view width=400 height=300 view_flags=1\n"
        "view rm_view visible=1 x=100 y=50 width=160 height=120 port_x=0 port_y=0 port_width=320 port_height=240\n"
        "instance rm_view obj_reader 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(Test_MakeTempDir("draw_process"), "view", description);
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -windowsize 320x240 -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"255", "65280", "0", "0", "0", "0", "reads done"});
    EXPECT_FALSE(run.Has("runtime error")) << run.output;
}

// surface_copy_part with a source rectangle reaching past the source's right
// edge: only the source's own pixels arrive, the rest of the destination
// rectangle keeps what it held, whether the source is another surface or
// the destination itself (which goes through memory).
TEST(DrawProcess, ACopyPastTheSourceEdgeLeavesTheRestAlone) {
    std::string code;
    for (const char* name : {"s", "t"}) {
        // Columns 0-1 red, 2-3 blue, opaque.
        code += SetGlobal(name, Call("surface_create", {Num(4), Num(4)})) +
                Drop(Call("surface_set_target", {Global(name)})) + Drop(Call("draw_clear", {Num(0xFF0000)})) +
                Drop(Call("draw_set_colour", {Num(0x0000FF)})) +
                Drop(Call("draw_rectangle", {Num(0), Num(0), Num(1), Num(3), Num(0)})) +
                Drop(Call("surface_reset_target"));
    }
    code += PrintPixel(Global("s"), 0, 1) + PrintPixel(Global("s"), 3, 1);
    // Source columns 2..5 of a surface 4 wide: columns 2-3 land on 0-1.
    code += Drop(Call("surface_copy_part", {Global("s"), Num(0), Num(0), Global("s"), Num(2), Num(0), Num(4), Num(4)})) +
            Drop(Call("surface_copy_part", {Global("t"), Num(0), Num(0), Global("s"), Num(2), Num(0), Num(4), Num(4)}));
    // From above and left of the source too: its column 0 lands on column 2.
    code += SetGlobal("u", Call("surface_create", {Num(4), Num(4)})) +
            Drop(Call("surface_set_target", {Global("u")})) + Drop(Call("draw_clear", {Num(0x00FF00)})) +
            Drop(Call("surface_reset_target")) +
            Drop(Call("surface_copy_part", {Global("u"), Num(0), Num(0), Global("u"), Num(-2), Num(-2), Num(3), Num(3)}));
    for (const char* name : {"s", "t"})
        for (int x = 0; x < 4; ++x) code += PrintPixel(Global(name), x, 1);
    code += PrintPixel(Global("u"), 2, 2) + PrintPixel(Global("u"), 0, 0) + Print(Str("copies done"));
    const std::string description = "header name=\"EdgeCopies\" width=64 height=48\n" +
                                    Script_Code("code init", code + "exit.i\n") + "global_init init\n";
    const std::string game = RunnerProcess_WriteDescribedGame(Test_MakeTempDir("draw_process"), "edge", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string red = "4278190335", blue = "4294901760", green = "4278255360";
    RunnerProcess_ExpectLines(run, {red, blue, blue, blue, blue, blue, blue, blue, blue, blue, green, green,
                                    "copies done"});
    EXPECT_FALSE(run.Has("outside surface bounds")) << run.output;
}

// Alphas a colour byte cannot hold: past 1 draws opaque, NaN draws nothing,
// in the sprite quads (plain, tinted, general) and the primitive vertex
// colours alike.
TEST(DrawProcess, AlphasPastOneDrawOpaqueAndNaNDrawsNothing) {
    const Expr nan = Builtin("NaN");
    std::string code = Drop(Call("draw_clear", {Num(0)}));
    auto sprite = [](double x, double y, double colour, const Expr& alpha) {
        return Drop(Call("draw_sprite_ext", {Num(0), Num(0), Num(x), Num(y), Num(0.25), Num(0.25), Num(0), Num(colour), alpha}));
    };
    code += sprite(0, 0, 0xFFFFFF, Num(1e10)) + sprite(16, 0, 0x00FFFF, Num(1e10)) + sprite(32, 0, 0xFFFFFF, nan) +
            sprite(32, 16, 0x00FFFF, nan);
    code += Drop(Call("draw_sprite_general", {Num(0), Num(0), Num(0), Num(0), Num(28), Num(28), Num(48), Num(0),
                                              Num(0.25), Num(0.25), Num(0), Num(0xFFFFFF), Num(0xFFFFFF),
                                              Num(0xFFFFFF), Num(0xFFFFFF), Num(1e10)}));
    auto triangle = [](double x, const Expr& alpha) {
        std::string lines = Drop(Call("draw_primitive_begin", {Num(4)}));
        for (const auto& [vx, vy] : std::vector<std::pair<double, double>>{{x, 32}, {x + 16, 32}, {x, 48}})
            lines += Drop(Call("draw_vertex_colour", {Num(vx), Num(vy), Num(0x00FF00), alpha}));
        return lines + Drop(Call("draw_primitive_end"));
    };
    code += triangle(0, Num(1e10)) + triangle(16, nan);
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{3, 3}, {19, 3}, {35, 3}, {35, 19}, {51, 3}, {3, 35}, {19, 35}})
        code += Print(Call("draw_getpixel", {Num(x), Num(y)}));
    const std::string description = "header name=\"Alphas\" width=64 height=64 rooms=0\n"
                                    "variables globals=0 instances=0 max_locals=0\n"
                                    "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
                                    "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
                                    "sprite spr_red width=28 height=28 frames=0\n" +
                                    Script_Code("code rm_draw", code + "exit.i\n") +
                                    "room rm_main width=64 height=64 code=rm_draw\n";
    const std::string game = RunnerProcess_WriteDescribedGame(Test_MakeTempDir("draw_process"), "alphas", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    // The page's red (230, 40, 40) whole, untinted and under a yellow tint (230, 40, 0).
    RunnerProcess_ExpectLines(run, {"2631910", "10470", "0", "0", "2631910", "65280", "0"});
}
}  // namespace
