// The runner on a builder-made game whose only page belongs to a dynamic
// texture group kept in a page file beside the game: texturegroup_load, the
// status each frame until it is Fetched (3), the group's sprite drawn and
// read back, then texturegroup_unload and the status 0 again; the texture
// debug lines name the group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// A 64 x 64 page: (0x20, 0x80, 0xE0) with a magenta top-left quarter.
std::string WritePage(const std::string& dir) {
    std::vector<uint8_t> pixels(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &pixels[(size_t(y) * 64 + x) * 4];
            const bool mark = x < 32 && y < 32;
            p[0] = mark ? 0xFF : 0x20, p[1] = mark ? 0x00 : 0x80, p[2] = mark ? 0xFF : 0xE0, p[3] = 0xFF;
        }
    const std::string path = dir + "/page.png";
    return TestGraphics_WritePng(path, pixels.data(), 64, 64) ? path : "";
}

TEST(TextureGroupProcess, ADynamicGroupLoadsFromItsPageFileDrawsAndUnloads) {
    const std::string dir = Test_MakeTempDir("texture_group_process");
    const std::string page = WritePage(dir);
    ASSERT_FALSE(page.empty());
    const Expr status = Call("texturegroup_get_status", {Str("level")});
    const std::string init = Drop(Call("texture_debug_messages", {Num(2)})) +
                             Print(Call("texturegroup_load", {Str("level")}));
    const std::string step =
        SetGlobal("s", status) + Print(Global("s")) + Global("s").code + "push.i 3\ncmp.i.v eq\nbf not_yet\n" +
        Drop(Call("draw_clear", {Num(0)})) + Drop(Call("draw_sprite", {Num(0), Num(0), Num(0), Num(0)})) +
        Print(Call("draw_getpixel", {Num(8), Num(8)})) + Print(Call("draw_getpixel", {Num(40), Num(40)})) +
        Print(Call("texturegroup_unload", {Str("level")})) + Print(status) + Drop(Call("game_end")) + "not_yet:\n";
    const std::string description =
        "header name=\"Groups\" width=64 height=64\n"
        "variables globals=0 instances=0 max_locals=0\n"
        "texture width=64 height=64 group=0\n"
        "tpag 0 x=0 y=0 w=64 h=64 tw=64 th=64 bw=64 bh=64\n"
        "texture_group level dir=tex ext=.png type=1 textures=0 sprites=0\n"
        "page_file tex/level_0.png file=" + page + "\n"
        "sprite spr_level width=64 height=64 frames=0\n" +
        Script_Code("code init", init + "exit\n") + "global_init init\n" + "object obj_ctl\n" +
        Script_Code("code ctl_step", step + "exit\n") + "event obj_ctl step 0 ctl_step\n" +
        "room rm width=64 height=64\ninstance rm obj_ctl 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "groups", description);
    ASSERT_FALSE(game.empty());
    // Frames are a bound only: the game ends itself once the group is fetched.
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 100000");
    EXPECT_EQ(run.status, 0) << run.output;
    // Loading answers 0, the status is 1 until the page is uploaded, then the
    // magenta quarter and the page's colour, the unload's 0 and the status 0.
    RunnerProcess_ExpectLines(run, {"0", "1", "Texture unpacked - Group: \"level\", Texture ID: 0, Width: 64, Height 64",
                                    "3", "16711935", "14712864",
                                    "Texture flushed - Group: \"level\", Texture ID: 0, Width: 64, Height 64", "0",
                                    "0"});
    EXPECT_FALSE(run.Has("\n2\n")) << run.output;
}

}  // namespace
