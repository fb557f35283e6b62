// The runner on builder-made games with shaders: one builds, freezes and
// submits a vertex buffer under a shader whose uniform it sets, reads the
// result back with draw_getpixel, prints shader_current and
// vertex_get_number, resets the shader without an argument and shows the
// built-ins' error texts; another draws a sprite part, a sprite and text with
// corner ids on under a shader that colours each quad by its corners, written
// by -screenshot and compared with a golden picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// make_game's quoted GLSL: \n for a line end.
constexpr const char* kTintShader =
    "shader sh_tint "
    "\"attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nuniform mat4 wf_Matrices[5];\\n"
    "varying vec4 v_c;\\nvoid main() { v_c = in_Colour; gl_Position = wf_Matrices[4] * vec4(in_Position, 1.0); }\" "
    "\"precision mediump float;\\nuniform vec4 u_Tint;\\nvarying vec4 v_c;\\n"
    "void main() { gl_FragColor = v_c * u_Tint; }\" in_Position in_Colour\n";

// Corner ids (red bit 0, blue bit 1 of each corner colour) become a gradient:
// top-left black, top-right red, bottom-right green, bottom-left yellow.
constexpr const char* kCornerShader =
    "shader sh_corners "
    "\"attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nuniform mat4 wf_Matrices[5];\\n"
    "varying vec2 v_corner;\\nvoid main() {\\n"
    "    gl_Position = wf_Matrices[4] * vec4(in_Position, 1.0);\\n"
    "    v_corner = vec2(mod(floor(in_Colour.r * 255.0 + 0.5), 2.0), mod(floor(in_Colour.b * 255.0 + 0.5), 2.0));\\n"
    "}\" "
    "\"precision mediump float;\\nvarying vec2 v_corner;\\n"
    "void main() { gl_FragColor = vec4(v_corner, 0.0, 1.0); }\"\n";

std::string Position(const Expr& buffer, double x, double y) {
    return Drop(Call("vertex_position", {buffer, Num(x), Num(y)})) +
           Drop(Call("vertex_colour", {buffer, Num(0xFFFFFF), Num(1)}));
}

TEST(ShaderProcess, AVertexBufferIsFrozenAndDrawnUnderAShader) {
    const Expr vb = Global("vb");
    std::string code = Drop(Call("draw_clear", {Num(0x000000)})) + Drop(Call("vertex_format_begin")) +
                       Drop(Call("vertex_format_add_position")) + Drop(Call("vertex_format_add_colour")) +
                       SetGlobal("fmt", Call("vertex_format_end")) + SetGlobal("vb", Call("vertex_create_buffer")) +
                       Drop(Call("vertex_begin", {vb, Global("fmt")}));
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {32, 0}, {32, 32}, {32, 32}, {0, 32}, {0, 0}})
        code += Position(vb, x, y);
    code += Drop(Call("vertex_end", {vb})) + Print(Call("vertex_freeze", {vb})) +
            Drop(Call("shader_set", {Num(0)})) +
            SetGlobal("u", Call("shader_get_uniform", {Num(0), Str("u_Tint")})) +
            Drop(Call("shader_set_uniform_f", {Global("u"), Num(0), Num(1), Num(0), Num(1)})) +
            Drop(Call("vertex_submit", {vb, Num(4), Num(-1)})) + Print(Call("shader_current")) +
            Drop(Call("shader_reset")) + Print(Call("shader_current")) +
            Print(Call("draw_getpixel", {Num(8), Num(8)})) + Print(Call("draw_getpixel", {Num(48), Num(48)})) +
            Print(Call("vertex_get_number", {vb})) +
            TryPrintingMessage(Drop(Call("vertex_submit", {vb, Num(6), Num(-1)}))) +
            TryPrintingMessage(Drop(Call("vertex_position", {vb, Num(1), Num(1)}))) +
            TryPrintingMessage(Drop(Call("vertex_submit", {vb, Num(4), Num(987654321)}))) +
            TryPrintingMessage(Drop(Call("shader_set", {Num(5)}))) + "exit\n";
    const std::string description = "header name=\"Shaders\" width=64 height=64\n"
                                     "variables globals=0 instances=0 max_locals=0\n" +
                                     std::string(kTintShader) + Script_Code("code init", code) + "global_init init\n";
    const std::string game = RunnerProcess_WriteDescribedGame(Test_MakeTempDir("shader_process"), "shaders", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    // Frozen (0); the shader current while drawing, none after the reset;
    // white x (0, 1, 0, 1) = green; the clear colour outside; 6 vertices.
    RunnerProcess_ExpectLines(run, {"0", "0", "-1", std::to_string(0x00FF00), "0", "6",
                                    "vertex_submit: Primitive type error.",
                                    "VERTEX BUILDER: Illegal vertex buffer specified.",
                                    "vertex_submit: trying to use a texture that does not exist",
                                    "Illegal shader handle"});
}

TEST(ShaderProcess, CornerIdsReachTheShaderFromSpritesAndText) {
    std::string draw = Drop(Call("shader_set", {Num(0)})) + Drop(Call("shader_enable_corner_id", {Num(1)})) +
                       Drop(Call("draw_sprite_general", {Num(0), Num(0), Num(2), Num(2), Num(20), Num(20), Num(4),
                                                         Num(4), Num(1), Num(1), Num(0), Num(0xFFFFFF), Num(0xFFFFFF),
                                                         Num(0xFFFFFF), Num(0xFFFFFF), Num(1)})) +
                       Drop(Call("draw_sprite", {Num(0), Num(0), Num(34), Num(4)})) +
                       Drop(Call("draw_text", {Num(4), Num(36), Str("Hi")})) +
                       Drop(Call("shader_enable_corner_id", {Num(0)})) +
                       // Without ids the quads carry white corners: all one colour.
                       Drop(Call("draw_sprite_ext", {Num(0), Num(0), Num(40), Num(40), Num(0.5), Num(0.5), Num(0),
                                                     Num(0xFFFFFF), Num(1)})) +
                       Drop(Call("shader_reset")) + "exit\n";
    const std::string description =
        "header name=\"Corners\" width=64 height=64 rooms=0\n"
        "variables globals=0 instances=0 max_locals=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
        "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "sprite spr_quad width=28 height=28 frames=0 speed=0\n" +
        std::string(kCornerShader) + Script_Code("code ev_draw", draw) +
        "object obj_draw\n"
        "event obj_draw draw 0 ev_draw\n"
        "room rm_main width=64 height=64 colour=0x404040\n"
        "instance rm_main obj_draw 0 0 100001\n";
    const std::string dir = Test_MakeTempDir("corner_process");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "corners", description);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shot + "' 3");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(TestGraphics_CompareGoldenFile("graphics/corner_ids", shot), "");
}

}  // namespace
