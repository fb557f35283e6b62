// The runner on builder-made games whose instances change their standing on
// a layer: deactivating one instance (by object, by region, all then a
// region back, the layer built-ins) leaves the others of its layer drawn;
// instances take their layer's depth (room layers, the `layer` variable,
// instance_create_layer), so that one made at a depth beside them lands on
// the right side of the other layers; an instance a Draw event makes on a
// new shallower layer is drawn in that same frame. The pixels are read back
// by draw_getpixel in a Draw End event, or from a -screenshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// draw_getpixel's colours (0xBBGGRR) of the test page's red and blue.
constexpr int kMemberRed = 0x2828E6, kMemberBlue = 0xE64632;

// Red, green and blue 28 x 28 sprites, origin in the middle, and an object
// showing each: obj_red 0, obj_green 1, obj_blue 2.
std::string MemberObjects() {
    return "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=34 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=2 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "sprite spr_red width=28 height=28 x_origin=14 y_origin=14 bbox=0,0,27,27 frames=0 speed=0\n"
           "sprite spr_green width=28 height=28 x_origin=14 y_origin=14 bbox=0,0,27,27 frames=1 speed=0\n"
           "sprite spr_blue width=28 height=28 x_origin=14 y_origin=14 bbox=0,0,27,27 frames=2 speed=0\n"
           "object obj_red sprite=0\nobject obj_green sprite=1\nobject obj_blue sprite=2\n";
}

Expr MemberConcat(const std::vector<Expr>& parts) {
    std::string code = parts[0].code;
    for (size_t k = 1; k < parts.size(); ++k) code += parts[k].code + "add.v.v\n";
    return {code};
}

// "frame F: <colour at (20, 20)> <colour at (50, 50)>", then F goes up by one.
std::string PixelLine() {
    return Print(MemberConcat({Str("frame "), Call("string", {Global("f")}), Str(": "),
                         Call("string", {Call("draw_getpixel", {Num(20), Num(20)})}), Str(" "),
                         Call("string", {Call("draw_getpixel", {Num(50), Num(50)})})})) +
           SetGlobal("f", {Global("f").code + Num(1).code + "add.v.v\n"});
}

std::string PixelLine(int frame, int at20, int at50) {
    return "frame " + std::to_string(frame) + ": " + std::to_string(at20) + " " + std::to_string(at50);
}

// `body` when global f is `frame`.
std::string MemberAtFrame(int frame, const std::string& body) {
    const std::string label = "not_frame" + std::to_string(frame);
    return Global("f").code + Num(frame).code + "cmp.v.v eq\nbf " + label + "\n" + body + label + ":\n";
}

// Red at (20, 20) (global a), then blue at (44, 44) (global b) made on the
// layer "Things": the newer blue stands first on the layer. The controller
// (on "Ctrl", shallower) runs `step` in its Step event and reads the pixels
// in its Draw End event.
std::string ActivationGame(const std::string& step) {
    const std::string room = SetGlobal("f", Num(0)) +
                             SetGlobal("a", Call("instance_create_layer", {Num(20), Num(20), Str("Things"), Num(0)})) +
                             SetGlobal("b", Call("instance_create_layer", {Num(44), Num(44), Str("Things"), Num(2)}));
    return "header name=\"Activation\" width=64 height=64 rooms=0\n" + MemberObjects() +
           Script_Code("code rm_code", room + "exit.i\n") + Script_Code("code ctrl_step", step + "exit.i\n") +
           Script_Code("code ctrl_end", PixelLine() + "exit.i\n") +
           "object obj_ctrl\n"
           "event obj_ctrl step 0 ctrl_step\n"
           "event obj_ctrl draw 73 ctrl_end\n"
           "room rm width=64 height=64 colour=0 code=rm_code\n"
           "instance rm obj_ctrl 0 0 100001\n"
           "layer rm Ctrl 1 -100 instances=100001\n"
           "layer rm Things 2 0\n";
}

TEST(LayerMembershipProcess, ADeactivatedInstanceLeavesTheOthersOfItsLayerDrawn) {
    const std::string dir = Test_MakeTempDir("layer_membership_activation");
    struct Case {
        const char* name;
        std::string step;
        int frames;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> redOnly = {PixelLine(0, kMemberRed, 0), PixelLine(1, kMemberRed, 0),
                                              PixelLine(2, kMemberRed, 0)};
    const std::vector<Case> cases = {
        {"object", MemberAtFrame(0, Drop(Call("instance_deactivate_object", {Global("b")}))), 3, redOnly},
        // The region covers blue's box only; the controller is spared.
        {"region",
         MemberAtFrame(0, Drop(Call("instance_deactivate_region", {Num(40), Num(40), Num(20), Num(20), Num(1), Num(1)}))), 3,
         redOnly},
        // Everything but the controller goes; the region brings back red only.
        {"all_then_region",
         MemberAtFrame(0, Drop(Call("instance_deactivate_all", {Num(1)})) +
                        Drop(Call("instance_activate_region", {Num(0), Num(0), Num(20), Num(20), Num(1)}))),
         3, redOnly},
        // Blue goes by object; the layer built-ins then bring it back, take
        // both away and bring both back.
        {"layer built-ins",
         MemberAtFrame(0, Drop(Call("instance_deactivate_object", {Global("b")}))) +
             MemberAtFrame(1, Drop(Call("instance_activate_layer", {Str("Things")}))) +
             MemberAtFrame(2, Drop(Call("instance_deactivate_layer", {Str("Things")}))) +
             MemberAtFrame(3, Drop(Call("instance_activate_layer", {Str("Things")}))),
         4,
         {PixelLine(0, kMemberRed, 0), PixelLine(1, kMemberRed, kMemberBlue), PixelLine(2, 0, 0),
          PixelLine(3, kMemberRed, kMemberBlue)}},
    };
    std::vector<std::string> arguments;
    for (const Case& c : cases) {
        const std::string game =
            RunnerProcess_WriteDescribedGame(dir, "game" + std::to_string(arguments.size()), ActivationGame(c.step));
        ASSERT_FALSE(game.empty());
        arguments.push_back(RunnerProcess_GameArg(game) + " -frames " + std::to_string(c.frames));
    }
    const std::vector<RunnerProcessResult> runs = RunnerProcess_RunAll(arguments);
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(runs[k].status, 0) << runs[k].output;
        RunnerProcess_ExpectLines(runs[k], cases[k].lines);
    }
}

// Layers "Front" (1) at -100, "Mid" (2) at 50 holding green at (26, 26) and
// "Back" (3) at 100 holding red (100001) at (20, 20).
TEST(LayerMembershipProcess, InstancesTakeTheirLayersDepth) {
    const std::string dir = Test_MakeTempDir("layer_membership_depth");
    auto minus = [](const Expr& e, double n) { return Expr{e.code + Num(n).code + "sub.v.v\n"}; };
    std::string code;
    // A room layer's instance reads the layer's depth; one made a step in
    // front of it (99) stands behind Mid: blue k at (32, 32) under green.
    code += With(Num(100001), Print(SelfVar("depth")) +
                                  SetGlobal("k", Call("instance_create_depth",
                                                      {Num(32), Num(32), minus(SelfVar("depth"), 1), Num(2)})));
    code += With(Global("k"), Print(SelfVar("depth")));
    code += With(Call("instance_create_layer", {Num(0), Num(0), Str("Mid"), Num(0)}), Print(SelfVar("depth")));
    // Moved to Front by its `layer`, red reads -100 at once, and blue j made
    // a step in front of it (-101) at (10, 10) covers it.
    code += With(Num(100001), Call("layer_get_id", {Str("Front")}).code + "pop.v.v -1 var:layer:0xA0000000\n" +
                                  Print(SelfVar("depth")) +
                                  SetGlobal("j", Call("instance_create_depth",
                                                      {Num(10), Num(10), minus(SelfVar("depth"), 1), Num(2)})));
    code += With(Global("j"), Print(SelfVar("depth")));
    const std::string description = "header name=\"Depths\" width=64 height=64 rooms=0\n" + MemberObjects() +
                                    Script_Code("code rm_code", code + "exit.i\n") +
                                    "room rm width=64 height=64 colour=0 code=rm_code\n"
                                    "instance rm obj_red 20 20 100001\n"
                                    "instance rm obj_green 26 26 100002\n"
                                    "layer rm Front 1 -100\n"
                                    "layer rm Mid 2 50 instances=100002\n"
                                    "layer rm Back 3 100 instances=100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "depths", description);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shot + "' 3");
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"100", "99", "50", "-100", "-101"});
    // Red spans 6 to 33, green 12 to 39, blue k 18 to 45, blue j -4 to 23.
    RunnerProcess_ExpectPixels(shot, "64 64",
                               {{37, 37, 0xFF3CC828, "green over blue k, made behind its layer"},
                                {30, 30, 0xFF2828E6, "red, moved to Front, over green and blue k"},
                                {10, 10, 0xFFE64632, "blue j, made in front of red"}});
}

// A maker on "Things" (0) whose first Draw event makes red at (20, 20) at
// depth -50 and blue at (50, 50) at depth 50, each on a new managed layer:
// red's layer comes after the maker's in the walk and is drawn in that
// frame; blue's was passed already and is drawn from the next.
TEST(LayerMembershipProcess, AnInstanceMadeInDrawOnANewShallowerLayerIsDrawnAtOnce) {
    const std::string dir = Test_MakeTempDir("layer_membership_draw");
    const std::string draw =
        MemberAtFrame(0, Drop(Call("instance_create_depth", {Num(20), Num(20), Num(-50), Num(0)})) +
                       Drop(Call("instance_create_depth", {Num(50), Num(50), Num(50), Num(2)})));
    const std::string description = "header name=\"Maker\" width=64 height=64 rooms=0\n" + MemberObjects() +
                                    Script_Code("code rm_code", SetGlobal("f", Num(0)) + "exit.i\n") +
                                    Script_Code("code maker_draw", draw + "exit.i\n") +
                                    Script_Code("code maker_end", PixelLine() + "exit.i\n") +
                                    "object obj_maker\n"
                                    "event obj_maker draw 0 maker_draw\n"
                                    "event obj_maker draw 73 maker_end\n"
                                    "room rm width=64 height=64 colour=0 code=rm_code\n"
                                    "instance rm obj_maker 0 0 100001\n"
                                    "layer rm Things 1 0 instances=100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "maker", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {PixelLine(0, kMemberRed, 0), PixelLine(1, kMemberRed, kMemberBlue)});
}

}  // namespace
