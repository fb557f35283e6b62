// The runner on a builder-made game with a vector sprite (the clip-mask
// picture of tests/fixtures/vector, a kind-1 SPRT payload): drawn at half
// size into a surface and read back, the same data added from a ".qbs" file
// of the save area with sprite_add (a truncated one gives -1), a tiled
// draw, the fringe switch, and three frames of the surface recorded into a
// GIF that PIL reads back (tools/read_gif.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

std::string VectorSpriteCall(const std::string& name, const std::vector<double>& args, bool print = false) {
    return RunnerProcess_CallLines(name, args, print);
}

// name("text", numbers...), shown.
std::string CallWithText(const std::string& name, const std::string& text, const std::vector<double>& numbers) {
    std::string code;
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it)
        code += "asm push.d " + std::to_string(*it) + "\nasm conv.d.v\n";
    code += "asm push.s str:\"" + text + "\"\nasm conv.s.v\n";
    code += "asm call.i call:" + name + " " + std::to_string(numbers.size() + 1) +
            "\nasm call.i call:show_debug_message 1\nasm popnull.v\n";
    return code;
}

std::string FixtureHex(const std::string& name) {
    std::ifstream in(Test_DataPath("vector/" + name + ".hex"));
    std::string text;
    std::getline(in, text);
    return text;
}

// Sprite `sprite` drawn at half size into surface 0, then four pixels shown.
std::string DrawAndRead(double sprite) {
    return VectorSpriteCall("surface_set_target", {0}) + VectorSpriteCall("draw_clear_alpha", {0, 0}) +
           VectorSpriteCall("draw_sprite_ext", {sprite, 0, 0, 0, 0.5, 0.5, 0, 0xFFFFFF, 1}) +
           VectorSpriteCall("draw_getpixel", {16, 32}, true) + VectorSpriteCall("surface_reset_target", {}) +
           VectorSpriteCall("surface_getpixel", {0, 16, 4}, true) +
           VectorSpriteCall("surface_getpixel", {0, 48, 32}, true) +
           VectorSpriteCall("surface_getpixel", {0, 16, 56}, true);
}

std::string VectorSpriteGame() {
    std::string code = "code rm_code\n";
    code += VectorSpriteCall("surface_create", {64, 64}, true);
    code += VectorSpriteCall("sprite_get_width", {0}, true);
    code += DrawAndRead(0);
    code += CallWithText("sprite_add", "vec.qbs", {0, 0, 0, 0, 0});
    code += DrawAndRead(1);
    code += CallWithText("sprite_add", "truncated.qbs", {0, 0, 0, 0, 0});
    // Tiled at a quarter size: the red strip repeats every 32 pixels down the surface.
    code += VectorSpriteCall("surface_set_target", {0}) + VectorSpriteCall("draw_clear_alpha", {0, 0}) +
            VectorSpriteCall("draw_sprite_tiled_ext", {0, 0, 0, 0, 0.25, 0.25, 0xFFFFFF, 1}) +
            VectorSpriteCall("surface_reset_target", {}) + VectorSpriteCall("surface_getpixel", {0, 40, 33}, true);
    code += VectorSpriteCall("draw_enable_swf_aa", {1}) + VectorSpriteCall("draw_set_swf_aa_level", {0.5}) +
            VectorSpriteCall("draw_get_swf_aa_level", {}, true);
    code += VectorSpriteCall("gif_open", {64, 64}, true);
    for (double image : {0.0, 1.0, 0.0}) {
        code += VectorSpriteCall("surface_set_target", {0}) + VectorSpriteCall("draw_clear_alpha", {0, 0}) +
                VectorSpriteCall("draw_sprite_ext", {image, 0, 0, 0, 0.5, 0.5, 0, 0xFFFFFF, 1}) +
                VectorSpriteCall("surface_reset_target", {});
        code += VectorSpriteCall("gif_add_surface", {0, 0, 10, 0, 0, 0}, true);
    }
    code += "asm push.s str:\"vec.gif\"\nasm conv.s.v\nasm push.d 0\nasm conv.d.v\n"
            "asm call.i call:gif_save 2\nasm call.i call:show_debug_message 1\nasm popnull.v\n";
    code += "asm exit.i\n";
    return "header name=\"VectorSprites\" width=64 height=64 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "sprite spr_vector layout=1 kind=1 payload=06000000" + FixtureHex("clip") + "\n" + code +
           "room rm_main width=64 height=64 code=rm_code\n";
}

TEST(VectorSpriteProcess, DrawnFromTheGameAndFromAQbsFileAndRecordedIntoAGif) {
    const std::string dir = Test_MakeTempDir("vector_sprite_process");
    const std::string save = Test_MakeTempDir("vector_sprite_process_save");
    const std::string data = Unhex(FixtureHex("clip"));
    std::ofstream(save + "/vec.qbs", std::ios::binary) << data;
    std::ofstream(save + "/truncated.qbs", std::ios::binary) << data.substr(0, 200);
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "vecsprites", VectorSpriteGame());
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    unsetenv("WF_SAVE_AREA");
    EXPECT_EQ(run.status, 0) << run.output;
    // Script colours 0xBBGGRR: the blue band inside the mask, the red strip
    // above it, the masked-out right half, green below; every channel has
    // passed the 8-bit multipliers (255 x 255 / 256) and alpha blending.
    const std::string picture = "16580864\n509\n0\n64768\n";
    const std::string expected = "ref surface 0\n128\n" + picture + "ref sprite 1\n" + picture +
                                 "ref sprite -1\n509\n0.50\n0\n0\n0\n0\n0\n";
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
    EXPECT_EQ(RunnerProcess_RunTool("read_gif.py", "'" + save + "/vec.gif' 16,4"),
              "frames 3\nloop 0\n"
              "frame 0 duration 100\nframe 0 pixel 16,4 ef0f1f\n"
              "frame 1 duration 100\nframe 1 pixel 16,4 ef0f1f\n"
              "frame 2 duration 100\nframe 2 pixel 16,4 ef0f1f");
}

// The four box edges of sprite 0, one line each.
std::string PrintBox() {
    std::string code;
    for (const char* edge : {"left", "top", "right", "bottom"})
        code += VectorSpriteCall(std::string("sprite_get_bbox_") + edge, {0}, true);
    return code;
}

// A vector sprite from the game file keeps the entry's box (1, 2, 3, 4);
// a manual box holds in mode 2, mode 1 gives the whole image and mode 0
// the bounds of the vector timeline (0, 0, 30, 40 of the fixture "radius").
TEST(VectorSpriteProcess, BoxModesOfAVectorSprite) {
    std::string code = "code rm_code\n" + PrintBox();
    code += VectorSpriteCall("sprite_set_bbox_mode", {0, 2}) + VectorSpriteCall("sprite_set_bbox", {0, 5, 6, 7, 8}) +
            PrintBox();
    code += VectorSpriteCall("sprite_set_bbox_mode", {0, 0}) + PrintBox();
    code += VectorSpriteCall("sprite_set_bbox_mode", {0, 1}) + PrintBox();
    code += VectorSpriteCall("sprite_set_bbox_mode", {0, 0}) + PrintBox() + "asm exit.i\n";
    const std::string description = "header name=\"VectorBoxes\" width=64 height=64 rooms=0\n"
                                    "sprite spr_box layout=1 kind=1 bbox=1,2,3,4 collision=0 payload=06000000" +
                                    FixtureHex("radius") + "\n" + code +
                                    "room rm_main width=64 height=64 code=rm_code\n";
    const std::string game =
        RunnerProcess_WriteDescribedGame(Test_MakeTempDir("vector_sprite_process"), "boxes", description);
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n1\n2\n3\n4\n5\n6\n7\n8\n0\n0\n30\n40\n0\n0\n29\n39\n0\n0\n30\n40\n")) << run.output;
}

}  // namespace
