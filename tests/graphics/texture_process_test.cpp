// The runner on a game with a PNG page, a QOI page and a corrupt PNG page:
// the pages load with the game, decode when a textured primitive first binds
// them (read back with draw_getpixel), the corrupt one draws nothing, and a
// texture value the table never handed out is refused. A page reduced by the
// global texture scale still reads back at its full size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string TextureCall(const std::string& name, const std::vector<double>& args, bool print = false) {
    return RunnerProcess_CallLines(name, args, print);
}

// A triangle of the page (slot) with texels one to one from (x, y).
std::string Triangle(double page, double x, double y, double side, double uv) {
    std::string code = TextureCall("draw_primitive_begin_texture", {4, page});
    code += TextureCall("draw_vertex_texture", {x, y, 0, 0});
    code += TextureCall("draw_vertex_texture", {x + side, y, uv, 0});
    code += TextureCall("draw_vertex_texture", {x, y + side, 0, uv});
    return code + TextureCall("draw_primitive_end", {});
}

std::string Game(bool forged) {
    std::string code = "code wfl_GlobalScript_init\n";
    code += TextureCall("draw_clear", {0x000000});
    code += TextureCall("draw_set_colour", {0xFFFFFF});
    code += Triangle(0, 0, 0, 64, 1);    // the PNG page
    code += Triangle(1, 20, 20, 32, 1);  // the QOI page
    code += Triangle(2, 0, 40, 24, 1);   // the corrupt page: nothing
    code += TextureCall("draw_getpixel", {6, 6}, true);
    code += TextureCall("draw_getpixel", {25, 26}, true);
    code += TextureCall("draw_getpixel", {2, 50}, true);
    if (forged) code += Triangle(123456789, 0, 0, 8, 1);
    code += "asm exit.i\n";
    return "header name=\"Pages\" width=64 height=64\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "texture width=32 height=32 file=" + Test_DataPath("textures/page.qoi") + "\n" +
           "texture width=64 height=64 file=" + Test_DataPath("textures/page_corrupt.png") + "\n" +
           "tpag 0 x=10 y=10 w=40 h=30 tx=4 ty=6 tw=40 th=30 bw=64 bh=64\n"
           "tpag 1 x=0 y=0 w=32 h=32 tw=32 th=32 bw=32 bh=32\n" +
           code + "global_init wfl_GlobalScript_init\n";
}

TEST(TextureProcess, PagesLoadDecodeAtFirstBindAndACorruptPageDrawsNothing) {
    const std::string dir = Test_MakeTempDir("texture_process");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "pages", Game(false));
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    EXPECT_EQ(run.status, 0) << run.output;
    // Magenta mark of the PNG page; QOI texel (5, 6) = (40, 48, 211); the
    // PNG's blue quadrant left under the corrupt page.
    EXPECT_TRUE(run.Has("\n16711935\n13840424\n15091250\n")) << run.output;
    EXPECT_TRUE(run.Has("LoadTextureFromPNG :: a PNG error occured")) << run.output;
    EXPECT_FALSE(run.Has("what!!!!")) << run.output;

    const std::string forgedGame = RunnerProcess_WriteDescribedGame(dir, "forged", Game(true));
    RunnerProcessResult forged = RunnerProcess_Run(RunnerProcess_GameArg(forgedGame) + " -frames 2");
    EXPECT_TRUE(forged.Has("Illegal texture supplied.")) << forged.output;
}

// A primitive drawn with a sprite's texture (its page entry) takes the
// texture coordinates it is given on the whole page, as sprite_get_uvs
// answers them: the frame (2, 2)-(30, 30) of page.png drawn one to one at
// (0, 0) shows the page's magenta mark at (4, 4) and its red at (12, 12).
TEST(TextureProcess, APrimitiveWithASpritesTextureTakesPageCoordinates) {
    const Expr uv[4] = {Call("array_get", {Global("uv"), Num(0)}), Call("array_get", {Global("uv"), Num(1)}),
                        Call("array_get", {Global("uv"), Num(2)}), Call("array_get", {Global("uv"), Num(3)})};
    auto vertex = [](double x, double y, const Expr& u, const Expr& v) {
        return Drop(Call("draw_vertex_texture", {Num(x), Num(y), u, v}));
    };
    const std::string code =
        SetGlobal("uv", Call("sprite_get_uvs", {Num(0), Num(0)})) + Drop(Call("draw_clear", {Num(0)})) +
        Drop(Call("draw_set_colour", {Num(0xFFFFFF)})) +
        Drop(Call("draw_primitive_begin_texture", {Num(5), Call("sprite_get_texture", {Num(0), Num(0)})})) +
        vertex(0, 0, uv[0], uv[1]) + vertex(28, 0, uv[2], uv[1]) + vertex(0, 28, uv[0], uv[3]) +
        vertex(28, 28, uv[2], uv[3]) + Drop(Call("draw_primitive_end")) +
        Print(Call("draw_getpixel", {Num(4), Num(4)})) + Print(Call("draw_getpixel", {Num(12), Num(12)}));
    const std::string description = "header name=\"SpriteUvs\" width=64 height=64\n"
                                    "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
                                    "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
                                    "sprite spr_corner width=28 height=28 frames=0\n" +
                                    Script_Code("code init", code + "exit.i\n") + "global_init init\n";
    const std::string game =
        RunnerProcess_WriteDescribedGame(Test_MakeTempDir("texture_process"), "uvs", description);
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    // Magenta; red (230, 40, 40) as 0xBBGGRR.
    RunnerProcess_ExpectLines(run, {"16711935", "2631910"});
}

// With texture_global_scale(2) the page goes up at 32 x 32; a duplicate of
// the sprite on its (10, 10, 40 x 30) rectangle, saved, holds that rectangle
// of the 64 x 64 image, not of the reduced texture: made by the room's code
// before the page was ever drawn (the sprite is not preloaded), and by the
// second frame's step after the first frame's draw uploaded it.
TEST(TextureProcess, AScaledPageReadsBackAtItsFullSize) {
    const std::string dir = Test_MakeTempDir("texture_scaled");
    const std::string save = Test_MakeTempDir("texture_scaled_save");
    const auto saveCopy = [](const char* file) {
        return Drop(Call("sprite_save", {Call("sprite_duplicate", {Num(0)}), Num(0), Str(file)}));
    };
    const std::string description =
        "header name=\"Scaled\" width=64 height=64\n"
        "variables globals=0 instances=0 max_locals=0\n"
        "texture width=64 height=64 flags=1 file=" + Test_DataPath("textures/page.png") + "\n" +
        "tpag 0 x=10 y=10 w=40 h=30 tw=40 th=30 bw=40 bh=30\n"
        "sprite spr_part width=40 height=30 frames=0 preload=0\n" +
        Script_Code("code init", Drop(Call("texture_debug_messages", {Num(2)})) +
                                     Drop(Call("texture_global_scale", {Num(2)})) + "exit\n") +
        "global_init init\n" + Script_Code("code rm_code", saveCopy("before.png") + "exit\n") +
        "object obj_draw\nevent obj_draw step 0 ev_step\nevent obj_draw draw 0 ev_draw\n" +
        Script_Code("code ev_step", saveCopy("after.png") + "exit\n") +
        Script_Code("code ev_draw", Drop(Call("draw_sprite", {Num(0), Num(0), Num(0), Num(0)})) + "exit\n") +
        "room rm width=64 height=64 code=rm_code\ninstance rm obj_draw 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "scaled", description);
    ASSERT_FALSE(game.empty());
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    unsetenv("WF_SAVE_AREA");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Texture unpacked - Group: None, Texture ID: 0, Width: 32, Height 32")) << run.output;
    std::vector<uint8_t> page;
    int32_t pw = 0, ph = 0;
    ASSERT_TRUE(TestGraphics_ReadPng(Test_DataPath("textures/page.png"), &page, &pw, &ph));
    for (const char* file : {"before.png", "after.png"}) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> saved;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(TestGraphics_ReadPng(save + "/" + file, &saved, &w, &h)) << run.output;
        ASSERT_EQ(w, 40);
        ASSERT_EQ(h, 30);
        for (int32_t y = 0; y < h; ++y)
            ASSERT_EQ(memcmp(&saved[size_t(y) * w * 4], &page[(size_t(y + 10) * pw + 10) * 4], size_t(w) * 4), 0)
                << "row " << y;
    }
}

}  // namespace
