// The runner on a builder-made game with a tile set (and its collision
// sprite of the same name), a layer for tile maps and an instance on a
// layer: the instance's Step event makes a map, edits cells, tests it with
// collision_point, place_meeting and instance_place, makes a legacy tile,
// lists the layer's elements, deactivates its own layer and lists that.
#include <gtest/gtest.h>

#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string StepCode() {
    const Expr map = Global("m");
    std::string code;
    code += SetGlobal("m", Call("layer_tilemap_create", {Str("GROUND"), Num(0), Num(0), Num(0), Num(4), Num(4)}));
    code += Print(map);
    code += Print(Call("tilemap_set", {map, Num(1), Num(2), Num(2)}));
    code += Print(Call("tilemap_set", {map, Num(4), Num(1), Num(1)}));  // index 4 of 4 tiles: refused
    code += Drop(Call("tilemap_set", {map, Num(2), Num(3), Num(3)}));
    code += Print(Call("tilemap_get", {map, Num(2), Num(2)}));
    code += Print(Call("collision_point", {Num(10), Num(10), map, Num(0), Num(0)}));
    code += Print(Call("collision_point", {Num(40), Num(40), map, Num(0), Num(0)}));
    code += Print(Call("collision_point", {Num(200), Num(200), map, Num(0), Num(0)}));  // the edge cell (3, 3)
    code += Print(Call("place_meeting", {Num(40), Num(40), map}));
    code += Print(Call("place_meeting", {Num(-20), Num(-20), map}));
    code += Print(Call("instance_place", {Num(40), Num(40), map}));
    code += Print(SelfVar("x"));
    code += SetGlobal("t", Call("layer_tile_create", {Str("ground"), Num(0), Num(0), Num(0), Num(0), Num(0), Num(8),
                                                      Num(8)}));
    code += Print(Call("layer_get_all_elements", {Str("ground")}));
    code += Print(Call("instance_deactivate_layer", {Str("inst")}));
    code += Print(Call("layer_get_all_elements", {Str("inst")}));
    code += Print(Call("layer_instance_get_instance", {Num(0)}));
    return Script_Code("code ev_step", code + "exit.i\n");
}

TEST(TilemapProcess, ScriptsEditTileMapsAndCollideWithThem) {
    const std::string dir = Test_MakeTempDir("tilemap_process");
    const std::string description =
        "header name=\"Tilemaps\" width=64 height=64 rooms=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
        "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "tpag 0 x=0 y=0 w=32 h=32 tw=32 th=32 bw=32 bh=32\n"
        "sprite spr_box width=28 height=28 x_origin=14 y_origin=14 bbox=0,0,27,27 frames=0 speed=0 collision=0\n"
        "sprite ts width=32 height=32 frames=1 speed=0 collision=0\n"
        "bgnd ts tpag=1 tile_width=16 tile_height=16 columns=2 frames_per_tile=1 tiles=4 frame_table=0,1,2,3\n" +
        StepCode() +
        "object obj_box sprite=0\n"
        "event obj_box step 0 ev_step\n"
        "room rm_main width=64 height=64 colour=0\n"
        "instance rm_main obj_box 40 40 100001\n"
        "layer rm_main Inst 1 0 instances=100001\n"
        "layer rm_main Ground 2 10\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "tilemaps", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"ref background 1", "1", "0", "1", "-4", "ref background 1", "ref background 1",
                                    "1", "0", "ref background 1", "40", "[ 2,1 ]", "0", "[ 0 ]",
                                    "ref instance 100001"});
    EXPECT_NE(run.output.find("tilemap_set() - tile index outside tile set size"), std::string::npos) << run.output;
}

}  // namespace
