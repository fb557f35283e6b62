// The skeleton built-ins through the runner, on the puppet fixture
// (tests/fixtures/skeleton/puppet.*: a body region, a head region, a mesh arm
// and a diamond bounding box over a page of four coloured quadrants): a game
// switches animations and skins, attaches a bitmap sprite, colours a slot,
// reads bone state, collides with the diamond, finds the slots at a point
// and reads back the pixels of its drawn skeleton.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/room_code_process.h"

namespace {

Expr Find(const Expr& map, const std::string& key) { return Call("ds_map_find_value", {map, Str(key)}); }

std::string Game(const std::string& roomCode, const std::string& extra = "") {
    return "header name=\"Puppet\" speed=30 width=128 height=128 rooms=0 last_instance=100100\n"
           "texture width=64 height=64 file=" + Test_DataPath("skeleton/puppet.png") + "\n" +
           "tpag 0 x=0 y=0 w=64 h=64 tw=64 th=64 bw=64 bh=64\n"
           "tpag 0 x=0 y=32 w=32 h=32 tw=32 th=32 bw=32 bh=32\n"
           "sprite spr_puppet width=64 height=64 frames=0 collision=3 speed=30 speed_type=0 skeleton=" +
           Test_DataPath("skeleton/puppet.json") + "," + Test_DataPath("skeleton/puppet.atlas") + "\n" +
           "sprite spr_patch width=32 height=32 bbox=0,0,31,31 collision=0 frames=1\n"
           "object obj_puppet sprite=0\n" + extra +
           "room rm width=128 height=128 speed=30 code=rm_code\nlayer rm Things 7 50\n" +
           RoomProcess_Code("rm_code", roomCode);
}

class SkeletonBuiltinsProcess : public RoomCodeProcess {
protected:
    SkeletonBuiltinsProcess() : RoomCodeProcess("skeleton_builtins") {}
};

TEST_F(SkeletonBuiltinsProcess, AGameAnimatesSkinsAttachesCollidesAndDrawsItsPuppet) {
    const Expr p = Global("p"), m = Global("m"), l = Global("l");
    const std::string inPuppet =
        Drop(Call("skeleton_animation_set", {Str("walk")})) + Print(Call("skeleton_animation_get")) +
        Print(Call("skeleton_animation_get_frames", {Str("walk")})) +
        Drop(Call("skeleton_animation_set_position", {Num(0), Num(1.25)})) +
        Print(Call("skeleton_animation_get_frame", {Num(0)})) +
        Print(Call("skeleton_animation_get_event_frames", {Str("walk"), Str("step")})) +
        Print(Call("skeleton_skin_set", {Str("alt")})) + Print(Call("skeleton_skin_get")) +
        Print(Call("skeleton_attachment_set", {Str("arm"), Num(1)})) +
        Print(Call("skeleton_attachment_get", {Str("arm")})) +
        Drop(Call("skeleton_slot_colour_set", {Str("head"), Num(255), Num(0.5)})) +
        Print(Call("skeleton_slot_colour_get", {Str("head")})) + Print(Call("skeleton_slot_alpha_get", {Str("head")})) +
        SetGlobal("m", Call("ds_map_create")) + Print(Call("skeleton_bone_state_get", {Str("neck"), m})) +
        Print(Find(m, "worldX")) + Print(Find(m, "worldY")) + Print(Find(m, "parent")) +
        SetGlobal("l", Call("ds_list_create")) + Drop(Call("skeleton_find_slot", {Num(64), Num(64), l})) +
        Print(Call("ds_list_size", {l})) + Print(Call("ds_list_find_value", {l, Num(0)})) +
        Print(Call("ds_list_find_value", {l, Num(1)})) + Drop(Call("draw_clear", {Num(0)})) +
        Drop(Call("draw_self")) + Print(Str("pixels")) + Print(Call("draw_getpixel", {Num(64), Num(64)})) +
        Print(Call("draw_getpixel", {Num(92), Num(64)})) + Print(Call("draw_getpixel", {Num(64), Num(36)}));
    // Against a second puppet at (100, 100): at (80, 80) the boxes overlap
    // but the diamonds stay apart; at (88, 88) the diamonds cross.
    const std::string meet = Print(Call("place_meeting", {Num(80), Num(80), Num(0)})) +
                             Print(Call("place_meeting", {Num(88), Num(88), Num(0)}));
    const std::string code = SetGlobal("p", RoomProcess_Create(64, 64, 0)) + With(p, inPuppet) +
                             Drop(RoomProcess_Create(100, 100, 0)) + Print(Str("collide")) + With(p, meet);
    RunnerProcessResult run = Play("puppet", Game(code));
    EXPECT_EQ(run.status, 0) << run.output;
    // The walk of 40 frames; 1.25 -> frame 10; the step event at 0.5 s; the
    // alternative skin; the patch sprite's attachment; the head made red at
    // half alpha; the neck 28 above the torso; the diamond over the body at
    // the point; then the body (red), the patch (blue) and the head (the
    // yellow tail region tinted red, half alpha over black).
    ExpectLines(run, {"walk", "40", "10", "[ 15 ]", "1", "alt", "1", "spr_patch", "4278190335", "0.50",
                      "1", "64.00", "36", "torso", "2", "hitbox", "body", "pixels", "255", "16711680", "127",
                      "collide", "0", "1"});
}

std::string SetSelf(const std::string& name, const Expr& value) {
    return value.code + "pop.v.v -1 var:" + name + ":0xA0000000\n";
}

// Skeleton instances in the collision tests: against a precise bitmap mask
// (spr_block, 8 x 8, columns 4 to 7 solid), through a bitmap instance whose
// mask is the skeleton sprite, and in the Collision event of two puppets
// whose diamonds overlap (through the collision tree).
TEST_F(SkeletonBuiltinsProcess, SkeletonsCollideWithMasksThroughMaskIndexAndInEvents) {
    const Expr b = Global("b"), m = Global("m");
    const std::string code =
        Drop(RoomProcess_Create(64, 64, 0)) + Drop(RoomProcess_Create(20, 20, 0)) + Drop(RoomProcess_Create(30, 24, 0)) +
        SetGlobal("b", RoomProcess_Create(0, 0, 1)) +
        SetGlobal("m", RoomProcess_Create(20, 100, 2)) + With(m, SetSelf("mask_index", Num(0))) +
        // The block's clear columns over the diamond, then its solid ones.
        With(b, Print(Call("place_meeting", {Num(76), Num(56), Num(0)})) +
                    Print(Call("place_meeting", {Num(72), Num(56), Num(0)})) +
                    Print(Call("place_meeting", {Num(32), Num(92), Num(2)})) +
                    Print(Call("place_meeting", {Num(28), Num(96), Num(2)})));
    const std::string extra =
        "sprite spr_block width=8 height=8 bbox=0,0,7,7 collision=1 frames=1 masks=1 mask_byte=15\n"
        "object obj_block sprite=2\nobject obj_masked sprite=1\n"
        "event obj_puppet collision obj_puppet ev_bump\n" +
        RoomProcess_Code("ev_bump", Print(Str("bump")) + Print(SelfVar("x")));
    RunnerProcessResult run = Play("collide", Game(code, extra));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"0", "1", "0", "1", "bump", "20", "bump", "30"});
}

Expr Array(const std::vector<Expr>& elements) { return Call("@@NewWFLArray@@", elements); }

TEST_F(SkeletonBuiltinsProcess, DefaultsOptionalArgumentsPositionsListsAndErrors) {
    const Expr p = Global("p"), q = Global("q"), l = Global("l"), c = Global("c"), skin = Global("skin");
    // An instance of the plain sprite has no skeleton state: default results.
    const std::string defaults =
        Print(Call("skeleton_animation_set", {Str("walk")})) + Print(Call("skeleton_animation_set_ext", {Str("walk"), Num(1)})) +
        Print(Call("skeleton_animation_get")) + Print(Call("skeleton_animation_mix", {Str("a"), Str("b"), Num(1)})) +
        Print(Call("skeleton_animation_get_frame", {Num(0)})) + Print(Call("skeleton_animation_is_looping", {Num(0)})) +
        Print(Call("skeleton_animation_get_position", {Num(0)})) +
        Print(Call("skeleton_animation_get_event_frames", {Str("walk"), Str("step")})) +
        Print(Call("skeleton_skin_set", {Str("alt")})) + Print(Call("skeleton_skin_create", {Str("x"), Array({})})) +
        Print(Call("skeleton_slot_colour_get", {Str("head")})) + Print(Call("skeleton_get_minmax")) +
        Print(Call("skeleton_get_bounds", {Num(0)})) + Print(Call("skeleton_bone_data_get", {Str("neck"), Num(0)}));
    const std::string position = [] {
        std::string out;
        for (double at : {1.25, -0.25, 1.0, 0.5})
            out += Drop(Call("skeleton_animation_set_position", {Num(0), Num(at)})) +
                   Print(Call("skeleton_animation_get_frame", {Num(0)}));
        return out;
    }();
    const std::string inPuppet =
        Print(Str("puppet")) + Drop(Call("skeleton_animation_set", {Str("walk")})) +
        Print(Call("skeleton_animation_is_looping", {Num(0)})) + position +
        Print(Call("skeleton_animation_get_position", {Num(0)})) +
        Print(Call("skeleton_animation_get_event_frames", {Str("walk"), Str("none")})) +
        // Track 1 by the ext forms; a track below 0 is refused.
        Print(Call("skeleton_animation_set_ext", {Str("idle"), Num(1), Num(0)})) +
        Print(Call("skeleton_animation_get", {Num(1)})) + Print(Call("skeleton_animation_is_looping", {Num(1)})) +
        Print(Call("skeleton_animation_set_ext", {Str("idle"), Num(-1)})) +
        Print(Call("skeleton_animation_get_ext", {Num(-1)})) +
        // A custom skin from the alternative skin: applied, result -1.
        SetGlobal("skin", Call("skeleton_skin_create", {Str("mixed"), Array({Str("default"), Str("alt")})})) +
        Print(Call("skeleton_skin_set", {skin})) + Print(Call("skeleton_skin_get")) +
        Print(Call("skeleton_attachment_get", {Str("head")})) +
        TryPrintingMessage(Drop(Call("skeleton_skin_create", {Str("bad"), Num(3)}))) +
        TryPrintingMessage(Drop(Call("skeleton_skin_create", {Str("bad"), Array({Str("alt"), Num(2)})}))) +
        // Custom attachments: made once, replaced, a duplicate refused, destroyed.
        Print(Call("skeleton_attachment_create", {Str("patch"), Num(1), Num(0), Num(16), Num(16), Num(1), Num(1), Num(0)})) +
        Print(Call("skeleton_attachment_exists", {Str("patch")})) +
        TryPrintingMessage(Drop(Call("skeleton_attachment_create",
                                     {Str("patch"), Num(1), Num(0), Num(16), Num(16), Num(1), Num(1), Num(0)}))) +
        Print(Call("skeleton_attachment_set", {Str("body"), Str("patch")})) +
        Print(Call("skeleton_attachment_replace_colour",
                   {Str("patch"), Num(1), Num(0), Num(0), Num(0), Num(2), Num(2), Num(0), Num(255), Num(1)})) +
        Print(Call("skeleton_attachment_get", {Str("body")})) +
        Print(Call("skeleton_attachment_create", {Str("bone"), Num(0), Num(0), Num(0), Num(0), Num(1), Num(1), Num(0)})) +
        // A copy keeps the animation, the custom skin and the attachments.
        SetGlobal("q", Call("instance_copy", {Num(0)})) +
        With(q, Print(Call("skeleton_skin_get")) + Print(Call("skeleton_attachment_get", {Str("body")})) +
                    Print(Call("skeleton_animation_get"))) +
        Drop(Call("skeleton_attachment_destroy", {Str("patch")})) + Print(Call("skeleton_attachment_exists", {Str("patch")})) +
        Print(Call("skeleton_attachment_get", {Str("body")})) +
        With(q, Print(Call("skeleton_attachment_get", {Str("body")})));
    const std::string lists =
        Print(Str("lists")) + SetGlobal("l", Call("ds_list_create")) +
        Drop(Call("skeleton_animation_list", {Num(0), l})) + Drop(Call("skeleton_skin_list", {Num(0), l})) +
        Drop(Call("skeleton_bone_list", {Num(0), l})) + Drop(Call("skeleton_slot_list", {Num(0), l})) +
        Print(Call("ds_list_size", {l})) + Print(Call("ds_list_find_value", {l, Num(0)})) +
        Print(Call("ds_list_find_value", {l, Num(3)})) + Print(Call("ds_list_find_value", {l, Num(11)})) +
        SetGlobal("c", Call("ds_list_create")) + Print(Call("skeleton_slot_data", {Num(0), c})) +
        Print(Call("ds_map_find_value", {Call("ds_list_find_value", {c, Num(3)}), Str("attachment")})) +
        TryPrintingMessage(Drop(Call("skeleton_animation_list", {Num(1), l}))) +
        TryPrintingMessage(Drop(Call("skeleton_slot_data", {Num(1), l}))) +
        TryPrintingMessage(Drop(Call("skeleton_skin_list", {Num(0), Num(99)})));
    const std::string code = SetGlobal("p", RoomProcess_Create(64, 64, 0)) +
                             With(Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)}), defaults) +
                             With(p, inPuppet) + lists;
    RunnerProcessResult run = Play("tables", Game(code, "object obj_plain sprite=1\n"));
    EXPECT_EQ(run.status, 0) << run.output;
    std::cout << run.output;
}

}  // namespace
