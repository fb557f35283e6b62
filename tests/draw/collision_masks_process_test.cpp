// The runner on games with a precise sprite (a game-file mask whose left half
// is transparent) and a nine-slice sprite: place_meeting and instance_place
// answer 0 until an instance steps onto a solid pixel, with a box sprite and
// with a rotated one, and a Collision event fires only then; the nine-slice
// struct of the sprite is changed by a script and drawn stretched, and the
// struct's properties keep their rules and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/room_code_process.h"

namespace {

// target.member, target.member = value, target.member[index], target.member[index] = value.
Expr MemberOf(const Expr& target, const std::string& member) {
    return {target.code + "pushi -9\npush.v var:" + member + ":0x80000000\n"};
}
std::string SetMemberOf(const Expr& target, const std::string& member, const Expr& value) {
    return value.code + target.code + "pushi -9\npop.v.v 0 var:" + member + ":0x80000000\n";
}
Expr ElementOf(const Expr& target, const std::string& member, int index) {
    return {target.code + "pushi -9\npushi " + std::to_string(index) + "\npush.v var:" + member + ":0\n"};
}
std::string SetElementOf(const Expr& target, const std::string& member, int index, const Expr& value) {
    return value.code + target.code + "pushi -9\npushi " + std::to_string(index) + "\npop.v.v 0 var:" + member +
           ":0\n";
}
std::string SetSelf(const std::string& name, const Expr& value) {
    return value.code + "pop.v.v -1 var:" + name + ":0xA0000000\n";
}
Expr Array(const std::vector<Expr>& elements) { return Call("@@NewWFLArray@@", elements); }

// spr_precise (0): 8 x 8, columns 4 to 7 solid in its game-file mask;
// spr_box (1): 8 x 8 by its box; spr_nine (2): the 32 x 32 nine-slice frame
// of tests/fixtures/textures/nine_slice.png with borders of 8; spr_nine_box
// (3): the same with the box from column 4 to 28.
std::string CollisionMasksGame(const std::string& roomCode, const std::string& events = "") {
    return "header rooms=0 width=64 height=64 last_instance=100100\n"
           "texture file=" + Test_DataPath("textures/nine_slice.png") + "\n" +
           "tpag 0 x=0 y=0 w=32 h=32 tw=32 th=32 bw=32 bh=32\n"
           "tpag 0 x=9 y=9 w=8 h=8 tw=8 th=8 bw=8 bh=8\n"
           "sprite spr_precise width=8 height=8 bbox=0,0,7,7 collision=1 frames=1 masks=1 mask_byte=15\n"
           "sprite spr_box width=8 height=8 bbox=0,0,7,7 collision=0 frames=1\n"
           "sprite spr_nine layout=3 width=32 height=32 bbox=0,0,31,31 frames=0 nineslice=8,8,8,8,1,0,0,0,0,0\n"
           "sprite spr_nine_box layout=3 width=32 height=32 bbox=4,0,28,31 frames=0 nineslice=8,8,8,8,1,0,0,0,0,0\n"
           "object obj_precise sprite=0\nobject obj_box sprite=1\nobject obj_hit sprite=1\nobject obj_nine sprite=3\n" +
           events + "room rm width=64 height=64 code=rm_code\nlayer rm Things 7 50\n" +
           RoomProcess_Code("rm_code", roomCode);
}

class MaskProcess : public RoomCodeProcess {
protected:
    MaskProcess() : RoomCodeProcess("mask_process") {}
};

TEST_F(MaskProcess, PreciseSpritesMeetOnSolidPixelsAndNineSlicesDrawStretched) {
    const Expr p = Global("p"), b = Global("b"), ns = Global("ns");
    auto meeting = [](double x, double y) { return Print(Call("place_meeting", {Num(x), Num(y), Num(0)})); };
    const std::string stretched =
        Drop(Call("draw_clear", {Num(0)})) +
        Drop(Call("draw_sprite_stretched", {Num(2), Num(0), Num(0), Num(0), Num(64), Num(48)})) +
        Print(Call("draw_getpixel", {Num(32), Num(24)}));
    const std::string code =
        SetGlobal("p", RoomProcess_Create(100, 100, 0)) + SetGlobal("b", RoomProcess_Create(0, 0, 1)) +
        Drop(RoomProcess_Create(92, 100, 2)) + Print(Str("shapes")) +
        // Precise shapes against the instance at (100, 100), solid in columns 104 to 107.
        Print(Call("collision_point", {Num(101), Num(101), Num(0), Num(1), Num(0)})) +
        Print(Call("collision_point", {Num(104), Num(101), Num(0), Num(1), Num(0)})) +
        Print(Call("collision_point", {Num(101), Num(101), Num(0), Num(0), Num(0)})) +
        Print(Call("instance_position", {Num(101), Num(101), Num(0)})) +
        Print(Call("collision_rectangle", {Num(100), Num(100), Num(103), Num(107), Num(0), Num(1), Num(0)})) +
        Print(Call("collision_rectangle", {Num(100), Num(100), Num(104), Num(107), Num(0), Num(1), Num(0)})) +
        Print(Call("collision_line", {Num(100), Num(100), Num(103), Num(107), Num(0), Num(1), Num(0)})) +
        Print(Call("collision_line", {Num(100), Num(100), Num(107), Num(107), Num(0), Num(1), Num(0)})) +
        Print(Call("collision_circle", {Num(101.5), Num(104), Num(1), Num(0), Num(1), Num(0)})) +
        Print(Call("collision_circle", {Num(106), Num(104), Num(1.5), Num(0), Num(1), Num(0)})) +
        Print(Str("place")) +
        // The box steps right: its columns reach the precise instance's solid half at x = 97.
        With(b, meeting(93, 100) + meeting(96, 100) + meeting(97, 100) +
                    Print(Call("instance_place", {Num(96), Num(100), Num(0)})) +
                    Print(Call("instance_place", {Num(97), Num(100), Num(0)})) + Print(Str("rotated")) +
                    SetSelf("image_angle", Num(90)) + meeting(96, 108) + meeting(97, 108)) +
        Print(Str("nine")) + SetGlobal("ns", Call("sprite_get_nineslice", {Num(2)})) + Print(MemberOf(ns, "left")) +
        Print(MemberOf(ns, "enabled")) + stretched +
        // The centre hidden, then the nine-slice switched off: the plain stretched frame.
        SetElementOf(ns, "tilemode", 4, Num(4)) + stretched + SetMemberOf(ns, "enabled", Num(0)) + stretched +
        Print(Str("frames"));
    const std::string events =
        Script_Code("code hit_step", SetSelf("x", {SelfVar("x").code + Num(4).code + "add.v.v\n"}) +
                                         Print(SelfVar("x")) + "exit\n") +
        Script_Code("code hit_collision", Print(Str("hit")) + "exit\n") +
        "event obj_hit step 0 hit_step\nevent obj_hit collision obj_precise hit_collision\n";
    RunnerProcessResult run = Play("precise", CollisionMasksGame(code, events));
    EXPECT_EQ(run.status, 0) << run.output;
    // The centre pixel (16, 16) of the frame, RGB (156, 142, 27), drawn through the
    // nine-slice and plainly; black where the centre is hidden. The stepping
    // instance meets the solid half in the second frame only.
    const std::string hit = "ref instance 100101";
    ExpectLines(run, {"shapes", "-4", hit, hit, "-4", "-4", hit, "-4", hit, "-4", hit, "place", "0", "0", "1", "-4", hit, "rotated", "0", "1", "nine", "8", "1",
                      "1805980", "0", "1805980", "frames", "96", "100", "hit"});
}

TEST_F(MaskProcess, NineSliceStructsKeepTheirPropertyRules) {
    const Expr ns = Global("ns");
    const std::string code =
        SetGlobal("ns", Call("sprite_nineslice_create")) + Print(Call("typeof", {ns})) +
        Print(MemberOf(ns, "left")) + Print(MemberOf(ns, "enabled")) +
        SetMemberOf(ns, "left", Num(3.7)) + Print(MemberOf(ns, "left")) +
        SetMemberOf(ns, "tilemode", Array({Num(0), Num(1), Num(7), Num(2), Num(4)})) +
        Print(ElementOf(ns, "tilemode", 2)) + Print(ElementOf(ns, "tilemode", 4)) +
        SetElementOf(ns, "tilemode", 2, Num(7)) + Print(ElementOf(ns, "tilemode", 2)) +
        SetMemberOf(ns, "tilemode", Num(3)) + Print(Call("array_length", {MemberOf(ns, "tilemode")})) +
        Print(ElementOf(ns, "tilemode", 1)) +
        TryPrintingMessage(Print(ElementOf(ns, "left", 0))) +
        TryPrintingMessage(Print(ElementOf(ns, "tilemode", 5))) +
        TryPrintingMessage(SetMemberOf(ns, "tilemode", Array({Num(1), Num(2)}))) +
        Print(ElementOf(ns, "tilemode", 0)) +
        // The sprite takes the struct, gives it back, and lets it go.
        Print(Call("sprite_set_nineslice", {Num(2), ns})) +
        Print(MemberOf(Call("sprite_get_nineslice", {Num(2)}), "left")) +
        Drop(Call("sprite_set_nineslice", {Num(2), Num(-1)})) +
        Print(MemberOf(Call("sprite_get_nineslice", {Num(2)}), "enabled")) +
        Drop(Call("sprite_set_nineslice", {Num(2), Call("@@NewObject@@")})) +
        // An instance's box follows the nine-slice: scaled by 2 its edges lie at 4 and 61, not 8 and 58.
        With(RoomProcess_Create(0, 0, 3), SetSelf("image_xscale", Num(2)) + Print(SelfVar("bbox_left")) +
                                              Print(SelfVar("bbox_right"))) +
        Print(Str("done"));
    RunnerProcessResult run = Play("properties", CollisionMasksGame(code));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"struct", "0", "0", "3", "0", "4", "7", "5", "1",
                      "trying to index a property which is not an array",
                      "trying to access index 5 from an array with 5 elements",
                      "Array passed to tilemode property is too small - should have 5 elements", "0", "-1", "3", "0",
                      "4", "61", "done"});
    EXPECT_TRUE(run.Has("Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode"))
        << run.output;
    EXPECT_TRUE(run.Has("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object"))
        << run.output;
}

}  // namespace
