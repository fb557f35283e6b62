// The runner on builder-made games whose scripts work the layer built-ins:
// one makes layers, a tiled background and a scaled sprite element, offsets
// a layer, moves an instance onto it and destroys a layer with its sprite,
// printing what the built-ins give, and its -screenshot frame matches a
// golden image that PIL reads back as the expected colours; in the other a
// layer is destroyed by its own begin script and another by the Draw event
// of its instance, and the frames go on (the runner is built with ASan).
#include <gtest/gtest.h>

#include <string>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000, kLayerBuiltinsRed = 0xFF2828E6, kLayerBuiltinsYellow = 0xFF28DCF0,
                   kLayerBuiltinsGreen = 0xFF3CC828;

// The test page's four colours as 28 x 28 sprites with their origin in the middle.
std::string Sprites() {
    return "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=34 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=34 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=2 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "sprite spr_red width=28 height=28 frames=0 speed=0\n"
           "sprite spr_yellow width=28 height=28 x_origin=14 y_origin=14 frames=1 speed=0\n"
           "sprite spr_green width=28 height=28 x_origin=14 y_origin=14 frames=2 speed=0\n"
           "sprite spr_blue width=28 height=28 x_origin=14 y_origin=14 frames=3 speed=0\n";
}

std::string RoomCode() {
    std::string code;
    // A red background tiled across the top of the back layer.
    code += SetGlobal("bg", Call("layer_background_create", {Str("back"), Num(0)}));
    code += Print(Global("bg"));
    code += Print(Call("layer_background_htiled", {Global("bg"), Num(1)}));
    code += Print(Call("layer_background_get_blend", {Global("bg")}));
    // A new layer with a green sprite at half size, offset 8 to the left.
    code += SetGlobal("l", Call("layer_create", {Num(100), Str("Sprites")}));
    code += Print(Global("l"));
    code += SetGlobal("s", Call("layer_sprite_create", {Global("l"), Num(60), Num(50), Num(2)}));
    code += Drop(Call("layer_sprite_xscale", {Global("s"), Num(0.5)}));
    code += Drop(Call("layer_sprite_yscale", {Global("s"), Num(0.5)}));
    code += Print(Call("layer_sprite_get_xscale", {Global("s")}));
    code += Print(Call("layer_x", {Str("SPRITES"), Num(-8)}));
    code += Print(Call("layer_get_x", {Global("l")}));
    // A layer made and destroyed with its blue sprite: nothing of it shows.
    code += SetGlobal("g", Call("layer_create", {Num(50)}));
    code += Print(Call("layer_get_id", {Str("_LAYER_4")}));
    code += SetGlobal("b", Call("layer_sprite_create", {Global("g"), Num(70), Num(70), Num(3)}));
    code += Print(Call("layer_destroy", {Global("g")}));
    code += Print(Call("layer_exists", {Global("g")}));
    code += Print(Call("layer_sprite_get_x", {Global("b")}));
    // The yellow instance moves onto the new layer, taking its depth.
    code += Print(Call("layer_add_instance", {Global("l"), Num(100001)}));
    code += Print(Call("layer_has_instance", {Str("inst"), Num(100001)}));
    code += Print(Call("layer_has_instance", {Global("l"), Num(100001)}));
    code += Print(Call("layer_get_id_at_depth", {Num(100)}));
    return Script_Code("code rm_code", code + "exit.i\n");
}

TEST(LayerBuiltinsProcess, ScriptsMakeLayersAndElementsThatAreDrawn) {
    const std::string dir = Test_MakeTempDir("layer_builtins_process");
    const std::string description = "header name=\"LayerBuiltins\" width=96 height=96 rooms=0\n" + Sprites() +
                                    RoomCode() +
                                    "object obj_yellow sprite=1\n"
                                    "room rm_main width=96 height=96 colour=0 code=rm_code\n"
                                    "instance rm_main obj_yellow 20 60 100001\n"
                                    "layer rm_main Back 1 300\n"
                                    "layer rm_main Inst 2 0 instances=100001\n";
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "layer_builtins", description, shot);
    EXPECT_EQ(run.status, 0) << run.output;
    // Element 0 is the instance read with the room; layers 1 and 2 are the room's.
    RunnerProcess_ExpectLines(run, {"1", "-1", "4294967295", "3", "0.50", "-1", "-8", "4", "-1", "0", "0", "-1",
                                    "0", "1", "[ 3 ]"});
    RunnerProcess_ExpectPixels(shot, "96 96",
                               {
                                   {1, 1, kLayerBuiltinsRed, "the background at the layer's origin"},
                                   {90, 20, kLayerBuiltinsRed, "... tiled across"},
                                   {90, 40, kBlack, "... but not down"},
                                   {52, 50, kLayerBuiltinsGreen, "the sprite at 60 - 8, 50"},
                                   {44, 50, kBlack, "... at half size"},
                                   {20, 60, kLayerBuiltinsYellow, "the instance on its new layer"},
                                   {75, 75, kBlack, "nothing of the destroyed layer"},
                               });
    EXPECT_EQ(TestGraphics_CompareGoldenFile("layers/layer_builtins", shot), "");
}

// A begin script that destroys its own layer, and a Draw event that destroys
// the layer of the instance drawing (with a second instance and a sprite
// element on it): nothing of either layer is touched afterwards, and the
// game goes on drawing the others.
TEST(LayerBuiltinsProcess, ALayerDestroyedFromItsOwnScriptOrDrawEventIsLeftAlone) {
    const std::string dir = Test_MakeTempDir("layer_destroy_process");
    const std::string kill = Print(Str("begin ran")) + Drop(Call("layer_destroy", {Str("Scripted")})) + "exit.i\n";
    const std::string draw = Print(Str("draw ran")) + Drop(Call("layer_destroy", {Str("drawn")})) + "exit.i\n";
    const std::string watch = Print(Call("layer_exists", {Str("Scripted")})) +
                              Print(Call("layer_exists", {Str("Drawn")})) + "exit.i\n";
    const std::string room = Drop(Call("layer_script_begin", {Str("scripted"), Num(0)})) +
                             Drop(Call("layer_sprite_create", {Str("Drawn"), Num(10), Num(10), Num(2)})) + "exit.i\n";
    const std::string description = "header name=\"LayerDestroy\" width=64 height=64 rooms=0\n" + Sprites() +
                                    Script_Code("code wfl_Script_kill", kill) + "script scr_kill wfl_Script_kill\n" +
                                    Script_Code("code ev_draw", draw) + Script_Code("code ev_watch", watch) +
                                    Script_Code("code rm_code", room) +
                                    "object obj_drawer sprite=1\n"
                                    "object obj_watch\n"
                                    "event obj_drawer draw 0 ev_draw\n"
                                    "event obj_watch step 0 ev_watch\n"
                                    "room rm_main width=64 height=64 colour=0 code=rm_code\n"
                                    "instance rm_main obj_drawer 20 20 100001\n"
                                    "instance rm_main obj_drawer 40 40 100002\n"
                                    "instance rm_main obj_watch 0 0 100003\n"
                                    "layer rm_main Scripted 1 10\n"
                                    "layer rm_main Drawn 2 20 instances=100001,100002\n"
                                    "layer rm_main Watch 3 0 instances=100003\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "layer_destroy", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    // Frame 1: both layers step; Pre-Draw runs the begin script (its layer
    // goes), then Draw the instance's event; frame 2 finds neither layer.
    RunnerProcess_ExpectLines(run, {"1", "1", "begin ran", "draw ran", "0", "0"});
    EXPECT_EQ(run.output.find("draw ran", run.output.find("draw ran") + 1), std::string::npos)
        << "the second instance went with the layer\n" << run.output;
    EXPECT_EQ(run.output.find("begin ran", run.output.find("begin ran") + 1), std::string::npos) << run.output;
}

}  // namespace
