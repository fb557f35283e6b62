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
