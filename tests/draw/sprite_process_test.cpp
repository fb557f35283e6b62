// The runner on a game with sprites and backgrounds: SPRT and BGND load with
// the game, the room's creation code draws an instance's sprite with
// draw_self (through a with block) and sprites with draw_sprite_ext and
// draw_sprite, and reads the screen back with draw_getpixel; the speed and
// texture built-ins answer, a missing page prints its numbered message, and a
// missing sprite is a runtime error, an empty slot of the table also named on
// the console by the forms that do so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string SpriteCall(const std::string& name, const std::vector<double>& args, bool print = false) {
    return RunnerProcess_CallLines(name, args, print);
}

// The page's quadrants: red at (2, 2), green at (34, 2), yellow at (34, 34).
std::string SpriteGame(const std::string& tail) {
    std::string code = "code rm_draw\n";
    code += SpriteCall("draw_clear", {0x000000});
    // with (100001) draw_self(); the instance shows frame 1 (yellow) at (20, 20).
    code += "asm push.i 100001\nasm pushenv wend\nasm wbody:\nasm call.i call:draw_self 0\nasm popnull.v\n"
            "asm wend:\nasm popenv wbody\n";
    code += SpriteCall("draw_getpixel", {20, 20}, true);
    code += SpriteCall("draw_getpixel", {40, 40}, true);  // outside the instance's sprite
    // Frame 0 (red) at half size around (48, 48), tinted by nothing.
    code += SpriteCall("draw_sprite_ext", {0, 0, 48, 48, 0.5, 0.5, 0, 0xFFFFFF, 1});
    code += SpriteCall("draw_getpixel", {50, 50}, true);
    // Frame 2 (green) by draw_sprite, its origin at (14, 14).
    code += SpriteCall("draw_sprite", {0, 2, 14, 50});
    code += SpriteCall("draw_getpixel", {10, 48}, true);
    code += SpriteCall("sprite_get_speed", {0}, true);
    code += SpriteCall("sprite_get_speed_type", {0}, true);
    code += SpriteCall("sprite_set_speed", {0, 5, 1});
    code += SpriteCall("sprite_get_speed", {0}, true);
    code += SpriteCall("sprite_get_speed", {7}, true);
    code += SpriteCall("sprite_prefetch", {0}, true);
    code += SpriteCall("sprite_flush", {0}, true);
    code += SpriteCall("sprite_prefetch", {9}, true);
    code += SpriteCall("draw_sprite", {1, 0, 10, 10});  // spr_missing: its page entry is not there
    // The other forms over yellow tiles covering the screen.
    code += SpriteCall("draw_clear", {0x000000});
    code += SpriteCall("draw_sprite_tiled", {0, 1, 0, 0});
    code += SpriteCall("draw_sprite_part", {0, 0, 0, 0, 10, 10, 50, 0});              // red
    code += SpriteCall("draw_sprite_stretched", {0, 2, 0, 40, 10, 20});               // green
    code += SpriteCall("draw_sprite_general", {0, 0, 0, 0, 28, 28, 30, 30, 0.25, 0.25, 0, 0xFF0000, 0xFF0000, 0xFF0000,
                                         0xFF0000, 1});                         // red through blue
    code += SpriteCall("draw_sprite_pos", {0, 2, 40, 40, 50, 40, 50, 50, 40, 50, 1});  // green
    code += SpriteCall("draw_sprite_stretched_ext", {0, 0, 20, 0, 8, 8, 0x00FF00, 1});  // red through green
    const std::vector<std::pair<double, double>> reads = {{60, 60}, {59, 9}, {5, 50}, {33, 33}, {45, 45}, {24, 4}};
    for (const auto& [x, y] : reads) code += SpriteCall("draw_getpixel", {x, y}, true);
    code += tail;
    code += "asm exit.i\n";
    return "header name=\"Sprites\" width=64 height=64 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=34 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=34 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "sprite spr_quads width=28 height=28 x_origin=14 y_origin=14 frames=0,1,2 speed=12 speed_type=0\n"
           "sprite spr_missing width=8 height=8 frames=-1\n"
           "bgnd bg_page tpag=0 version=1\n" +
           code +
           "object obj_show sprite=0\n"
           "room rm_main width=64 height=64 code=rm_draw\n"
           "instance rm_main obj_show 20 20 100001 image_index=1\n";
}

TEST(SpriteProcess, AGameDrawsItsSpritesAndReadsThemBack) {
    const std::string dir = Test_MakeTempDir("sprite_process");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "sprites", SpriteGame(""));
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    // Yellow (0x28DCF0 as 0xBBGGRR), the black clear, red, green; the speed
    // and its type, the new speed, a missing sprite's -1 after its message,
    // prefetch and flush 0, a missing prefetch 0.
    EXPECT_TRUE(run.Has("\n2678000\n0\n2631910\n3983400\n12\n0\n5\nSprite id 7 not found\n-1\n0\n0\n"
                        "sprite_prefetch: Sprite id 9 not found\n0\n"))
        << run.output;
    // Yellow tiles, red, green, the red's blue part (0x280000), green, the red's green part.
    EXPECT_TRUE(run.Has("\n2678000\n2631910\n3983400\n2621440\n3983400\n10240\n")) << run.output;
    EXPECT_TRUE(run.Has("Error attempting to draw sprite (7) spr_missing")) << run.output;
}

TEST(SpriteProcess, DrawingAMissingSpriteIsARuntimeError) {
    const std::string dir = Test_MakeTempDir("sprite_process_missing");
    const std::string game = RunnerProcess_WriteDescribedGame(
        dir, "missing", SpriteGame(SpriteCall("draw_sprite_ext", {5, 0, 0, 0, 1, 1, 0, 0, 1})));
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Trying to draw non-existing sprite.")) << run.output;
}

// Slot 1 of the sprite table holds no sprite. Each drawing built-in named
// here raises "Trying to draw non-existing sprite." for it (caught, its
// message printed); the stretched and tiled forms, like draw_sprite, first
// name the slot on the console. An index past the table is the reference
// reader's error, without the console line.
TEST(SpriteProcess, AnEmptySpriteSlotIsNamedBesideTheError) {
    const std::string missing = "Trying to draw non-existing sprite.";
    const auto n = [](std::initializer_list<double> values) {
        std::vector<Expr> args;
        for (double v : values) args.push_back(Num(v));
        return args;
    };
    const struct {
        const char* builtin;
        std::vector<Expr> args;
        std::string error;
        bool named;  // "Unable to render sprite 1" before the error
    } cases[] = {
        {"draw_sprite_stretched", n({1, 0, 0, 0, 8, 8}), missing, true},
        {"draw_sprite_stretched_ext", n({1, 0, 0, 0, 8, 8, 0xFFFFFF, 1}), missing, true},
        {"draw_sprite_tiled", n({1, 0, 0, 0}), missing, true},
        {"draw_sprite_tiled_ext", n({1, 0, 0, 0, 1, 1, 0xFFFFFF, 1}), missing, true},
        {"draw_sprite", n({1, 0, 0, 0}), missing, true},
        {"draw_sprite_part", n({1, 0, 0, 0, 8, 8, 0, 0}), missing, false},
        {"draw_sprite_stretched", n({9, 0, 0, 0, 8, 8}),
         "draw_sprite_stretched argument 1 invalid reference to (sprite) - requested 9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.builtin);
        const std::string dir = Test_MakeTempDir("sprite_process_empty_slot");
        const std::string code = Print(Str("before")) + TryPrintingMessage(Drop(Call(c.builtin, c.args))) +
                                 Print(Str("after")) + "exit.i\n";
        const std::string game = RunnerProcess_WriteDescribedGame(
            dir, "empty_slot",
            "header name=\"EmptySlot\" width=64 height=64 rooms=0\n"
            "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
                "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
                "sprite spr_quads width=28 height=28 frames=0\n"
                "sprite_gap\n" +
                Script_Code("code rm_draw", code) + "room rm_main width=64 height=64 code=rm_draw\n");
        ASSERT_FALSE(game.empty());
        const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string named = c.named ? "Unable to render sprite 1\n" : "";
        EXPECT_TRUE(run.Has("before\n" + named + c.error + "\nafter\n")) << run.output;
        EXPECT_EQ(run.Has("Unable to render"), c.named) << run.output;
    }
}

}  // namespace
