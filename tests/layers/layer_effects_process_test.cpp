// What a layer adds around its drawing, through the runner headless with
// -screenshot: begin and end scripts run in order around the layer's Draw
// events in every Draw subtype, with the layer script instance as self and
// the layer as the event object; an error in one ends the game with the
// runtime error; a layer's shader colours only that layer's drawing; the
// global tile mask changes which tiles a tile map draws.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

std::string LayerEffectsCall(const std::string& name, const std::vector<double>& args, bool print = false) {
    return RunnerProcess_CallLines(name, args, print);
}

std::string PushText(const std::string& text) { return "asm push.s str:\"" + text + "\"\nasm conv.s.v\n"; }

// Pushes a built-in variable: of the game (-6) or of self (-1).
std::string PushGameVariable(const std::string& name) {
    return "asm push.v var:" + name + ":0xA0000000 lo=0xFFFA\nasm call.i call:string 1\n";
}
std::string PushSelfVariable(const std::string& name) {
    return "asm push.v var:" + name + ":0xA0000000 lo=0xFFFF\nasm call.i call:string 1\n";
}

// Prints the label followed by the values, each after a blank.
std::string PrintLine(const std::string& label, const std::vector<std::string>& values) {
    std::string code = PushText(label);
    for (const std::string& v : values) code += PushText(" ") + "asm add.v.v\n" + v + "asm add.v.v\n";
    return code + "asm call.i call:show_debug_message 1\nasm popnull.v\n";
}

std::string LayerCall(const std::string& name, const std::string& layer, const std::vector<double>& args) {
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        code += "asm push.d " + std::to_string(*it) + "\nasm conv.d.v\n";
    return code + PushText(layer) + "asm call.i call:" + name + " " + std::to_string(args.size() + 1) +
           "\nasm popnull.v\n";
}

// "size W H RGBA" and one "x y 0xAABBGGRR-in-decimal" line per point, as PIL reads the PNG.
std::string Pixels(const std::string& png, const std::vector<int>& points) {
    std::vector<std::pair<int, int>> pairs;
    for (size_t i = 0; i + 1 < points.size(); i += 2) pairs.emplace_back(points[i], points[i + 1]);
    return RunnerProcess_ReadPngPixels(png, pairs);
}

// Layer "Scripted" (id 7) holds an instance with Draw Begin and Draw events
// and one with a Draw event; layer "Quiet" (id 8, deeper) has no scripts.
// The room's code gives "Scripted" script 0 as its begin and script 1 as its
// end script, or a method of script 1.
std::string ScriptsGame(const std::string& beginCode, bool endMethod = false) {
    // method(-16, script 1) stays on the stack as layer_script_end's second argument.
    const std::string setEnd = endMethod ? "asm push.d 100001\nasm conv.d.v\nasm push.d -16\nasm conv.d.v\n"
                                           "asm call.i call:method 2\n" + PushText("Scripted") +
                                               "asm call.i call:layer_script_end 2\nasm popnull.v\n"
                                         : LayerCall("layer_script_end", "Scripted", {1});
    const std::vector<std::string> context = {PushGameVariable("event_number"), PushGameVariable("event_object"),
                                              PushSelfVariable("id")};
    return "header name=\"Scripts\" width=32 height=32 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "code c_begin\n" + beginCode + PrintLine("begin", context) + "asm exit.i\n" +
           "code c_end\n" + PrintLine("end", context) + "asm exit.i\n" +
           "script scr_begin c_begin\nscript scr_end c_end\n"
           "code c_draw_a\n" + PrintLine("draw a", {PushGameVariable("event_number")}) + "asm exit.i\n" +
           "code c_draw_b\n" + PrintLine("draw b", {}) + "asm exit.i\n" +
           "code rm_code\n" + LayerCall("layer_script_begin", "scripted", {0}) +
           setEnd + "asm exit.i\n" +
           "object obj_a\nobject obj_b\n"
           "event obj_a draw 0 c_draw_a\nevent obj_a draw 72 c_draw_a\n"
           "event obj_b draw 0 c_draw_b\n"
           "room rm_main width=32 height=32 colour=0 code=rm_code\n"
           "instance rm_main obj_a 0 0 100001\ninstance rm_main obj_b 0 0 100002\n"
           "layer rm_main Quiet 8 100\n"
           "layer rm_main Scripted 7 0 instances=100001,100002\n";
}

TEST(LayerEffectsProcess, BeginAndEndScriptsRunAroundTheLayerInEveryDrawSubtype) {
    // The end script as a script index, then as a method (called with the
    // camera scripts' instance, also id 0).
    for (bool method : {false, true}) {
        SCOPED_TRACE(method ? "method" : "script index");
        const std::string dir = Test_MakeTempDir("layer_scripts_process");
        const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "scripts", ScriptsGame("", method), dir + "/shot.png");
        EXPECT_EQ(run.status, 0) << run.output;
        // Self is the layer script instance (id 0); the event object is the
        // layer, the event number the pass's subtype.
        std::vector<std::string> lines;
        auto around = [&](int subtype, std::vector<std::string> inside) {
            const std::string context = std::to_string(subtype) + " 7 ref instance 0";
            lines.push_back("begin " + context);
            lines.insert(lines.end(), inside.begin(), inside.end());
            lines.push_back("end " + context);
        };
        around(76, {});                               // Pre-Draw
        around(72, {"draw a 72"});                    // Draw Begin
        around(0, {"draw a 0", "draw b"});            // Draw
        for (int subtype : {73, 77, 74, 64, 75}) around(subtype, {});
        RunnerProcess_ExpectLines(run, lines);
        EXPECT_FALSE(run.Has("begin 0 8")) << "the layer without scripts runs none\n" << run.output;
    }
}

TEST(LayerEffectsProcess, AnErrorInALayerScriptEndsTheGameNamingIt) {
    const std::string dir = Test_MakeTempDir("layer_script_error_process");
    // The begin script calls layer_shader with one argument.
    const RunnerProcessResult run =
        RunnerProcess_RunFirstFrame(dir, "script_error", ScriptsGame(PushText("Scripted") + "asm call.i call:layer_shader 1\n"),
                    dir + "/shot.png");
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("layer_shader() - wrong number of arguments")) << run.output;
    // The event is named by the pass, its object by the layer id (no object).
    EXPECT_TRUE(run.Has("of Draw Event\nfor object <undefined>")) << run.output;
    EXPECT_TRUE(run.Has(" at c_begin")) << run.output;
    EXPECT_FALSE(run.Has("draw a")) << run.output;
}

// Two instances draw red squares: the one on the layer with the shader that
// swaps red and blue comes out blue, the other (on a shallower layer, drawn
// after it) stays red.
std::string ShaderGame(int shader) {
    auto square = [](const std::string& name, double x) {
        return "code " + name + "\n" + LayerEffectsCall("draw_set_colour", {255}) +
               LayerEffectsCall("draw_rectangle", {x, 0, x + 9, 9, 0}) + "asm exit.i\n";
    };
    return "header name=\"Shaded\" width=32 height=16 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "shader sh_swap "
           "\"attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nuniform mat4 wf_Matrices[5];\\n"
           "varying vec4 v_c;\\nvoid main() { v_c = in_Colour; gl_Position = wf_Matrices[4] * vec4(in_Position, 1.0); }\" "
           "\"precision mediump float;\\nvarying vec4 v_c;\\nvoid main() { gl_FragColor = vec4(v_c.b, v_c.g, v_c.r, 1.0); }\" "
           "in_Position in_Colour\n" +
           square("c_left", 0) + square("c_right", 16) + "code rm_code\n" +
           LayerCall("layer_shader", "Shaded", {double(shader)}) + "asm exit.i\n" +
           "object obj_left\nobject obj_right\n"
           "event obj_left draw 0 c_left\nevent obj_right draw 0 c_right\n"
           "room rm_main width=32 height=16 colour=0 code=rm_code\n"
           "instance rm_main obj_left 0 0 100001\ninstance rm_main obj_right 0 0 100002\n"
           "layer rm_main Shaded 1 100 instances=100001\n"
           "layer rm_main Plain 2 0 instances=100002\n";
}

TEST(LayerEffectsProcess, ALayersShaderDrawsOnlyThatLayer) {
    const std::string dir = Test_MakeTempDir("layer_shader_process");
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "shader", ShaderGame(0), shot);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Pixels(shot, {4, 4, 20, 4}), "size 32 16 RGBA\n4 4 4294901760\n20 4 4278190335");

    // A shader id naming no shader is the shader selection's runtime error.
    const RunnerProcessResult bad = RunnerProcess_RunFirstFrame(dir, "bad_shader", ShaderGame(5), dir + "/bad.png");
    EXPECT_NE(bad.status, 0) << bad.output;
    EXPECT_TRUE(bad.Has("Illegal shader handle")) << bad.output;
}

// A 16 x 8 tile set image of two 8 x 8 tiles: tile image 1 (the right one)
// is white on its left half and red on its right half.
void WriteMaskTileImage(const std::string& path) {
    std::vector<uint8_t> pixels(16 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint32_t c = x < 8 ? 0xFF000000 : x < 12 ? 0xFFFFFFFF : 0xFF0000FF;
            for (int k = 0; k < 4; ++k) pixels[size_t((y * 16 + x) * 4 + k)] = uint8_t(c >> (8 * k));
        }
    ASSERT_TRUE(TestGraphics_WritePng(path, pixels.data(), 16, 8));
}

TEST(LayerEffectsProcess, TheGlobalTileMaskFiltersTheCellsDrawn) {
    const std::string dir = Test_MakeTempDir("tile_mask_process");
    WriteMaskTileImage(dir + "/tiles.png");
    // Cells: tile 1 mirrored, index 3 (no such tile), index 2 (none either).
    // The mask clears the mirror bit and bit 1: tile 1 as it is, tile 1, empty.
    const std::string cells = RunnerProcess_RunTool("rle_tile_cells.py", "0x10000001 3 2");
    const std::string description =
        "header name=\"Masked\" width=24 height=8 rooms=0\n"
        "variables globals=0 instances=0 max_locals=0\n"
        "texture width=16 height=8 file=" + dir + "/tiles.png\n" +
        "tpag 0 x=0 y=0 w=16 h=8 tw=16 th=8 bw=16 bh=8\n"
        "bgnd bg_tiles tpag=0 tile_width=8 tile_height=8 columns=2 frames_per_tile=1 tiles=2 frame_table=0,1\n"
        "code rm_code\n" + LayerEffectsCall("tilemap_set_global_mask", {double(0x6FFFFFFD)}) +
        LayerEffectsCall("tilemap_get_global_mask", {}, true) + "asm exit.i\n" +
        "room rm_main width=24 height=8 colour=0 code=rm_code\n"
        "layer rm_main Tiles 1 0 kind=tilemap tileset=0 map_width=3 map_height=1 cells=" + cells + "\n";
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "masked", description, shot);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n1879048189\n")) << run.output;
    EXPECT_EQ(Pixels(shot, {1, 1, 6, 1, 9, 1, 14, 1, 17, 1}),
              "size 24 8 RGBA\n1 1 4294967295\n6 1 4278190335\n9 1 4294967295\n14 1 4278190335\n17 1 4278190080");
}

}  // namespace
