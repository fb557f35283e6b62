// The runner on a game with a PNG page, a QOI page and a corrupt PNG page:
// the pages load with the game, decode when a textured primitive first binds
// them (read back with draw_getpixel), the corrupt one draws nothing, and a
// texture value the table never handed out is refused.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
