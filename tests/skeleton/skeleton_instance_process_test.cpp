// Skeleton instances through the runner: an instance of a skeleton sprite
// with skeleton collision (kind 3) animates its 0.2-second animation (6
// frames at the sprite's 30 per second), its image_number and image_index
// following the animation, its box following the bone that carries the
// bounding polygon, its skeleton events reaching Other 59 with their map; a
// sprite element of the same sprite cycles the animation's frames; the
// frame count changes with the sprite's speed and the image index is
// rescaled to it; an instance that destroys itself or changes its sprite from
// its skeleton event keeps running safely.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/room_code_process.h"

namespace {

Expr Entry(const std::string& key) { return Call("ds_map_find_value", {Builtin("event_data"), Str(key)}); }

std::string SkeletonInstanceGame(const std::string& eventCode, const std::string& roomCode) {
    const std::string step = Print(Str("frame")) + Print(SelfVar("image_number")) + Print(SelfVar("image_index")) +
                             // A collision query brings the skeleton's box up to date.
                             Drop(Call("collision_point", {Num(0), Num(0), Num(0), Num(1), Num(0)})) +
                             Print(SelfVar("bbox_left")) +
                             Print(Call("layer_sprite_get_index", {Global("element")}));
    return "header name=\"Stepper\" speed=30 width=200 height=200 rooms=0 last_instance=100100\n"
           "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "tpag 0 x=0 y=0 w=32 h=32 tw=32 th=32 bw=32 bh=32\n"
           "sprite spr_hero width=100 height=64 frames=0 collision=3 speed=30 speed_type=0 skeleton=" +
           Test_DataPath("skeleton/stepper.json") + "," + Test_DataPath("skeleton/hero.atlas") + "\n" +
           "sprite spr_plain width=8 height=8 bbox=0,0,7,7 collision=0 frames=0\n"
           "object obj_hero sprite=0\n"
           "event obj_hero step 0 step_code\n"
           "event obj_hero other 59 event_code\n" +
           RoomProcess_Code("step_code", step) + RoomProcess_Code("event_code", eventCode) +
           "room rm width=200 height=200 speed=30 code=rm_code\nlayer rm Things 7 50\n" +
           RoomProcess_Code("rm_code", SetGlobal("element", Call("layer_sprite_create", {Num(7), Num(0), Num(0), Num(0)})) +
                                           roomCode);
}

class SkeletonInstanceProcess : public RoomCodeProcess {
protected:
    SkeletonInstanceProcess() : RoomCodeProcess("skeleton_instance") {}
    RunnerProcessResult PlayFrames(const std::string& name, const std::string& description, int frames) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames " + std::to_string(frames));
    }
};

TEST_F(SkeletonInstanceProcess, AnInstanceAnimatesItsSkeletonWithBoxAndEvents) {
    const std::string event = Print(Str("event")) + Print(Entry("name")) + Print(Entry("track")) +
                              Print(Entry("integer")) + Print(Entry("float")) + Print(Entry("string"));
    RunnerProcessResult run =
        PlayFrames("stepper", SkeletonInstanceGame(event, Drop(RoomProcess_Create(100, 50, 0))), 8);
    EXPECT_EQ(run.status, 0) << run.output;
    // Each frame: image_number, image_index, the box's left edge (100 plus
    // the arm's x, 5 per frame) and the sprite element's frame. The event at
    // 0.1 s fires while the box is posed between frames 2 and 4, and again
    // after the wrap.
    ExpectLines(run, {"frame", "6", "1", "105", "1",
                      "frame", "6", "2", "110", "2",
                      "frame", "6", "3", "event", "step", "0", "7", "1.50", "left", "115", "3",
                      "frame", "6", "4", "120", "4",
                      "frame", "6", "5", "125", "5",
                      "frame", "6", "0", "100", "0",
                      "frame", "6", "1", "105", "1",
                      "frame", "6", "2", "110", "2"});
}

TEST_F(SkeletonInstanceProcess, SkeletonEventsMayChangeTheSpriteOrDestroyTheInstance) {
    const std::string create = Drop(RoomProcess_Create(100, 50, 0));
    const std::vector<RunnerProcessResult> runs =
        PlayAll({{"destroyed", SkeletonInstanceGame(Print(Str("gone")) + Drop(Call("instance_destroy")), create)},
                 {"switched",
                  SkeletonInstanceGame(
                      Print(Str("switched")) + "pushi 1\nconv.i.v\npop.v.v -1 var:sprite_index:0xA0000000\n", create)},
                 // The sprite's speed doubles: 12 frames, and the image index follows.
                 {"faster", SkeletonInstanceGame(Drop(Call("sprite_set_speed", {Num(0), Num(60), Num(0)})) +
                                                     Print(Str("faster")) + Print(SelfVar("image_number")) +
                                                     Print(SelfVar("image_index")),
                                                 create)}},
                6);
    for (const RunnerProcessResult& run : runs) EXPECT_EQ(run.status, 0) << run.output;
    // The destroyed instance finishes its step and takes none after it.
    ExpectLines(runs[0], {"frame", "6", "3", "gone", "115", "3"});
    EXPECT_FALSE(runs[0].Has("\n3\nframe\n")) << runs[0].output;
    // The box read after the event is the plain sprite's own.
    ExpectLines(runs[1], {"frame", "6", "3", "switched", "100", "3", "frame", "1", "0.50", "100", "4"});
    ExpectLines(runs[2], {"frame", "6", "3", "faster", "12", "6", "frame", "12", "8"});
}

}  // namespace
