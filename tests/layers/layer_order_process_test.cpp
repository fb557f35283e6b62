// The runner on builder-made games that order layers and their elements:
// instances created at run time on one layer draw newest first (the oldest
// on top), whether made in the running room or recorded on a room that is
// not running; layer_depth onto a depth in use; names looked up with
// duplicate and unnamed layers; managed layers have no name, and a room's
// run-time copy makes a managed layer of its definition an ordinary one.
#include <gtest/gtest.h>

#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

constexpr uint32_t kOrderRed = 0xFF2828E6, kOrderGreen = 0xFF3CC828, kOrderBlue = 0xFFE64632;

std::string OrderCode(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit.i\n");
}

// Red, green and blue 28 x 28 sprites of the test page, origin in the middle,
// and an object showing each (obj_red 0, obj_green 1, obj_blue 2).
std::string OrderObjects() {
    return "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=34 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=2 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "sprite spr_red width=28 height=28 x_origin=14 y_origin=14 frames=0 speed=0\n"
           "sprite spr_green width=28 height=28 x_origin=14 y_origin=14 frames=1 speed=0\n"
           "sprite spr_blue width=28 height=28 x_origin=14 y_origin=14 frames=2 speed=0\n"
           "object obj_red sprite=0\nobject obj_green sprite=1\nobject obj_blue sprite=2\n";
}

// Red at (20, 20), green at (26, 26) and blue at (32, 32), made in that
// order on the layer "Things" at depth 0: of the running room rm_a, or
// recorded on rm_b's (not running) with room_instance_add and
// layer_add_instance, rm_a then going to rm_b.
std::string StackingGame(bool running) {
    std::string code;
    const double at[3] = {20, 26, 32};
    if (running) {
        for (int k = 0; k < 3; ++k) code += Drop(Call("instance_create_layer", {Num(at[k]), Num(at[k]), Str("Things"), Num(k)}));
    } else {
        for (int k = 0; k < 3; ++k)
            code += SetGlobal("i" + std::to_string(k), Call("room_instance_add", {Num(1), Num(at[k]), Num(at[k]), Num(k)}));
        code += Drop(Call("layer_set_target_room", {Num(1)}));
        for (int k = 0; k < 3; ++k)
            code += Drop(Call("layer_add_instance", {Str("Things"), Global("i" + std::to_string(k))}));
        code += Drop(Call("layer_reset_target_room")) + Drop(Call("room_goto", {Num(1)}));
    }
    return "header name=\"Stacking\" width=64 height=64 rooms=0,1\n" + OrderObjects() + OrderCode("rm_code", code) +
           "room rm_a width=64 height=64 colour=0 code=rm_code\n"
           "layer rm_a Things 1 0\n"
           "room rm_b width=64 height=64 colour=0\n"
           "layer rm_b Things 2 0\n";
}

TEST(LayerOrderProcess, InstancesMadeAtRunTimeDrawNewestFirst) {
    const std::string dir = Test_MakeTempDir("layer_order_stacking");
    const std::string running = RunnerProcess_WriteDescribedGame(dir, "running", StackingGame(true));
    const std::string recorded = RunnerProcess_WriteDescribedGame(dir, "recorded", StackingGame(false));
    ASSERT_FALSE(running.empty());
    ASSERT_FALSE(recorded.empty());
    // Refresh 3 is rm_a's first frame; rm_b draws from the second frame on.
    const std::vector<RunnerProcessResult> runs = RunnerProcess_RunAll(
        {RunnerProcess_GameArg(running) + " -frames 2 -screenshot '" + dir + "/running.png' 3",
         RunnerProcess_GameArg(recorded) + " -frames 3 -screenshot '" + dir + "/recorded.png' 5"});
    for (const char* name : {"running", "recorded"}) {
        SCOPED_TRACE(name);
        const RunnerProcessResult& run = runs[std::string(name) == "running" ? 0 : 1];
        ASSERT_EQ(run.status, 0) << run.output;
        // Red spans 6 to 33, green 12 to 39, blue 18 to 45.
        RunnerProcess_ExpectPixels(dir + "/" + name + ".png", "64 64",
                                   {{24, 8, kOrderRed, "red alone"},
                                    {20, 20, kOrderRed, "all three: the oldest, red, drawn last"},
                                    {36, 36, kOrderGreen, "green over the newer blue"},
                                    {42, 42, kOrderBlue, "blue alone"}});
    }
}

// rm_a's layers from the file: "Dup" (1) at 300, "dup" (2), an unnamed
// one (3) and "DUP" (4) at 100, read in that order.
TEST(LayerOrderProcess, DepthTiesNamesAndManagedLayers) {
    const std::string dir = Test_MakeTempDir("layer_order_names");
    std::string code;
    // Names: the first from the smallest depth, the oldest of equals; an
    // empty name finds nothing; a new instance goes onto the layer found.
    code += Print(Call("layer_get_id", {Str("DUP")}));
    code += Print(Call("layer_get_id", {Str("")}));
    code += With(Call("instance_create_layer", {Num(0), Num(0), Str("dUp"), Num(0)}), Print(SelfVar("layer")));
    // Depth ties at 500: A (5) then B (6); C (7) moved deeper from 50 lands
    // behind them, D (8) moved shallower from 900 in front of them.
    for (const char* name : {"A", "B"}) code += Drop(Call("layer_create", {Num(500), Str(name)}));
    code += SetGlobal("c", Call("layer_create", {Num(50), Str("C")}));
    code += SetGlobal("d", Call("layer_create", {Num(900), Str("D")}));
    code += Drop(Call("layer_depth", {Global("c"), Num(500)})) + Drop(Call("layer_depth", {Global("d"), Num(500)}));
    code += Print(Call("layer_get_all"));
    // A managed layer (9, made for a particle system at depth 0) has no name
    // and none finds it.
    code += SetGlobal("m", Call("part_system_get_layer", {Call("part_system_create")}));
    code += Print(Global("m")) + Print(Call("layer_get_name", {Global("m")}));
    code += Print(Call("layer_get_id", {Str("_managed_")}));
    // A managed layer made in rm_b's definition (10), by depth.
    code += Drop(Call("layer_set_target_room", {Num(1)}));
    code += Drop(Call("effect_create_depth", {Num(77), Num(0), Num(10), Num(10), Num(0), Num(0xFFFFFF)}));
    code += Print(Call("layer_get_all")) + Drop(Call("layer_reset_target_room"));
    code += Drop(Call("room_goto", {Num(1)}));
    // rm_b's copy holds it as an ordinary layer, still without a name.
    const std::string other = Print(Call("layer_get_all")) + Print(Call("layer_get_name", {Num(10)}));
    const std::string description = "header name=\"Names\" width=64 height=64 rooms=0,1\n"
                                    "object obj_plain\n" +
                                    OrderCode("rm_code", code) + OrderCode("other_code", other) +
                                    "room rm_a width=64 height=64 code=rm_code\n"
                                    "layer rm_a Dup 1 300\n"
                                    "layer rm_a dup 2 100\n"
                                    "layer rm_a \"\" 3 100\n"
                                    "layer rm_a DUP 4 100\n"
                                    "room rm_b width=64 height=64 code=other_code\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "names", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 3");
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"2", "-1", "2", "[ 2,3,4,1,8,5,6,7 ]", "9", "", "-1", "[  ]", "[ 10 ]", ""});
}

// A room whose data holds the greatest layer id: new layers take the
// positive ids no layer of the room holds, from 1, each its own.
TEST(LayerOrderProcess, NewLayerIdsStayPositiveAfterTheGreatestId) {
    const std::string dir = Test_MakeTempDir("layer_order_ids");
    std::string code;
    for (const char* name : {"P", "Q"}) {
        code += SetGlobal("n", Call("layer_create", {Num(40), Str(name)}));
        code += Print(Global("n")) + Print(Call("layer_get_name", {Global("n")}));
    }
    code += Print(Call("layer_get_name", {Num(2147483647.0)})) + Print(Call("layer_get_name", {Num(1)}));
    const std::string description = "header name=\"Ids\" width=64 height=64 rooms=0\n" + OrderCode("rm_code", code) +
                                    "room rm width=64 height=64 code=rm_code\n"
                                    "layer rm Top 2147483647 100\n"
                                    "layer rm One 1 200\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "ids", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"2", "P", "3", "Q", "Top", "One"});
    EXPECT_FALSE(run.Has("runtime error")) << run.output;
}

}  // namespace
