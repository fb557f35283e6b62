// Layer filters and effects through the runner headless with -screenshot:
// kinds from the FEDS chunk, a single-layer filter on an instance layer, a
// whole-picture filter on an effect layer ("filter_..."), a sampler bound to
// a sprite, and an effect layer whose constructed struct prints its hooks.
#include <gtest/gtest.h>

#include <string>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0xFFFF0000, kGreen = 0xFF00C000;

const char* const kVertex =
    "\"attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nattribute vec2 in_TextureCoord;\\n"
    "uniform mat4 wf_Matrices[5];\\nvarying vec2 v_uv;\\n"
    "void main() { v_uv = in_TextureCoord; gl_Position = wf_Matrices[4] * vec4(in_Position, 1.0); }\"";

// A filter kind `name` whose shader runs `body` (GLSL setting gl_FragColor
// from c, the source texel at v_uv), with the description's parameters.
std::string Filter(const std::string& name, const std::string& uniforms, const std::string& body,
                   const std::string& parameters = "") {
    return "shader " + name + "_shader " + kVertex +
           " \"precision mediump float;\\nvarying vec2 v_uv;\\nuniform sampler2D wf_BaseTexture;\\n"
           "uniform float wf_pPreMultiplyAlpha;\\n" + uniforms +
           "void main() { vec4 c = texture2D(wf_BaseTexture, v_uv); " + body +
           " }\" in_Position in_Colour in_TextureCoord\n"
           "feds " + name + " \"{\\\"name\\\":\\\"" + name + "\\\",\\\"type\\\":\\\"filter\\\",\\\"parameters\\\":[" +
           parameters + "]}\"\n";
}

// Red squares drawn by two instances: (32, 32) on layer Shapes, (80, 80) on Plain.
std::string Squares() {
    auto square = [](const std::string& code, double at) {
        return Script_Code("code " + code, Drop(Call("draw_set_colour", {Num(255)})) +
                                              Drop(Call("draw_rectangle", {Num(at), Num(at), Num(at + 31), Num(at + 31),
                                                                          Num(0)})) +
                                              "exit.i\n");
    };
    return square("c_a", 32) + square("c_b", 80) + "object obj_a\nobject obj_b\n" +
           "event obj_a draw 0 c_a\nevent obj_b draw 0 c_b\n";
}

// The swap filter turns red into blue, its blue channel showing the
// premultiplied-alpha uniform; the invert filter inverts red and green and
// writes that uniform into blue.
std::string FilterGame(const std::string& roomCode = "") {
    return "header name=\"Effects\" width=128 height=128 rooms=0\n" +
           Filter("_filter_swap", "", "gl_FragColor = vec4(c.b, c.g, c.r * wf_pPreMultiplyAlpha, c.a);") +
           Filter("_filter_invert", "", "gl_FragColor = vec4(1.0 - c.r, 1.0 - c.g, wf_pPreMultiplyAlpha, 1.0);") +
           Squares() + (roomCode.empty() ? "" : Script_Code("code rm_code", roomCode + "exit.i\n")) +
           "room rm_main width=128 height=128 colour=0" + (roomCode.empty() ? "" : " code=rm_code") + "\n" +
           "instance rm_main obj_a 0 0 100001\ninstance rm_main obj_b 0 0 100002\n"
           "layer rm_main Back 1 300 kind=background colour=0xFF00C000\n"
           "layer rm_main filter_invert 2 200 kind=effect fx_enabled=1\n"
           "layer rm_main Shapes 3 100 instances=100001 effect=_filter_swap fx_enabled=1\n"
           "layer rm_main Plain 4 0 instances=100002\n";
}

TEST(EffectsProcess, SingleLayerAndWholePictureFiltersDrawTheirLayers) {
    const std::string dir = Test_MakeTempDir("effects_filters_process");
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "filters", FilterGame(), shot);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Done g_EffectsManager.Init()")) << run.output;
    RunnerProcess_ExpectPixels(shot, "128 128",
                               {
                                   {4, 4, 0xFF003FFF, "the background, inverted by the effect layer above it"},
                                   {40, 40, kBlue, "the filtered layer's square, red and blue swapped"},
                                   {90, 90, kRed, "the square of the layer above, unfiltered"},
                               });
    EXPECT_EQ(TestGraphics_CompareGoldenFile("layers/effects_filters", shot), "");
}

}  // namespace
