// The runner on a builder-made game that streams, bursts and creates
// particles in a system that part_system_create_layer put on a room layer:
// part_particles_count printed every frame, the layer pass drawing the system
// into the -screenshot PNG (squares, a disk replaced by an embedded
// "pt_shape_disk" image, a stretched sprite particle, a system drawn only by
// part_system_drawit in a Draw event), the same-type step spawn's error and
// part_particles_clear; and the emitter cap setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {


// A type of the shape, size and colour that lives `life` updates.
std::string SquareType(const std::string& name, double shape, double size, double colour, double life = 100) {
    return SetGlobal(name, Call("part_type_create")) +
           Drop(Call("part_type_shape", {Global(name), Num(shape)})) +
           Drop(Call("part_type_size", {Global(name), Num(size), Num(size), Num(0), Num(0)})) +
           Drop(Call("part_type_colour1", {Global(name), Num(colour)})) +
           Drop(Call("part_type_life", {Global(name), Num(life), Num(life)}));
}

TEST(ParticleEmissionProcess, ALayerSystemStreamsBurstsAndIsDrawn) {
    const std::string dir = Test_MakeTempDir("particle_emission_process");
    std::string room;
    room += SquareType("red", 2, 0.125, 255);
    room += SetGlobal("s", Call("part_system_create_layer", {Str("Fx")}));
    room += SetGlobal("e", Call("part_emitter_create", {Global("s")}));
    room += Drop(Call("part_emitter_region", {Global("s"), Global("e"), Num(8), Num(8), Num(8),
                                              Num(8), Num(0), Num(0)}));
    room += Drop(Call("part_emitter_stream",
                      {Global("s"), Global("e"), Global("red"), Num(1)}));
    room += SetGlobal("e2", Call("part_emitter_create", {Global("s")}));
    room += Drop(Call("part_emitter_region", {Global("s"), Global("e2"), Num(36), Num(44),
                                              Num(40), Num(40), Num(3), Num(0)}));
    room += SquareType("green", 2, 0.0625, 65280);
    room += Drop(Call("part_emitter_burst",
                      {Global("s"), Global("e2"), Global("green"), Num(3)}));
    room += SquareType("blue", 2, 0.125, 16711680);
    room += Drop(
        Call("part_particles_create", {Global("s"), Num(24), Num(40), Global("blue"), Num(2)}));
    room += Drop(Call("part_particles_create_colour",
                      {Global("s"), Num(24), Num(56), Global("red"), Num(65535), Num(1)}));
    room += SquareType("disk", 1, 0.5, 16777215);
    room += Drop(
        Call("part_particles_create", {Global("s"), Num(48), Num(16), Global("disk"), Num(1)}));
    room += SquareType("quad", 2, 0.5, 16777215, 4);
    room += Drop(Call("part_type_sprite", {Global("quad"), Num(0), Num(1), Num(1), Num(0)}));
    room += Drop(
        Call("part_particles_create", {Global("s"), Num(48), Num(48), Global("quad"), Num(1)}));
    room += Print(Call("part_particles_count", {Global("s")}));
    // A particle that steps out one of its own type: the error, then cleared.
    room += SetGlobal("s3", Call("part_system_create"));
    room += SquareType("self", 0, 1, 255);
    room += Drop(Call("part_type_step", {Global("self"), Num(1), Global("self")}));
    room += Drop(
        Call("part_particles_create", {Global("s3"), Num(0), Num(0), Global("self"), Num(1)}));
    room += TryPrintingMessage(Drop(Call("part_system_update", {Global("s3")})));
    room += Drop(Call("part_particles_clear", {Global("s3")}));
    room += Print(Call("part_particles_count", {Global("s3")}));
    room += Drop(Call("part_system_destroy", {Global("s3")}));
    // Drawn only where a Draw event asks.
    room += SetGlobal("s2", Call("part_system_create"));
    room += Drop(Call("part_system_automatic_draw", {Global("s2"), Num(0)}));
    room += SquareType("yellow", 2, 0.125, 65535);
    room += Drop(Call("part_particles_create",
                      {Global("s2"), Num(56), Num(24), Global("yellow"), Num(1)}));

    const std::string description =
        "header name=\"Particles\" width=64 height=64 rooms=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
        "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "tpag 0 x=34 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "tpag 0 x=34 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "tpag 0 x=2 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "sprite spr_quads width=28 height=28 x_origin=14 y_origin=14 frames=0,1,2,3 speed=0\n"
        "embedded my_pt_shape_disk_image tpag=2\n" +
        Script_Code("code rm_code", room + "exit.i\n") +
        Script_Code("code ev_step", Print(Call("part_particles_count", {Global("s")})) + "exit.i\n") +
        Script_Code("code ev_draw", Drop(Call("part_system_drawit", {Global("s2")})) + "exit.i\n") +
        "object obj_w\n"
        "event obj_w step 0 ev_step\n"
        "event obj_w draw 0 ev_draw\n"
        "room rm width=64 height=64 colour=0 code=rm_code\n"
        "instance rm obj_w 0 0 100001\n"
        "layer rm Fx 1 100\n"
        "layer rm Inst 2 0 instances=100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "particles", description);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/shot.png";
    // Refresh 3 is the first runner frame: after one update.
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 3 -screenshot '" + shot + "' 3");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"8", "Error: a particle cannot spawn another of the same type", "0", "8", "9",
                                    "10"});
    EXPECT_EQ(TestGraphics_CompareGoldenFile("particles/emission_process", shot), "") << run.output;
    RunnerProcess_ExpectPixels(shot, "64 64", {{8, 8, 0xFF0000FF, "the streamed particles"},
                                               {24, 40, 0xFFFF0000, "the created particles"},
                                               {56, 24, 0xFF00FFFF, "the system drawn by its Draw event"},
                                               {0, 32, 0xFF000000, "the room's colour"}});
}

// A system on the layer "Fx" (0) with a red 8 x 8 square at (16, 16); an
// instance on "Under" (100) leaves a world matrix moving 30 to the right in
// its Draw event. The layer draws the system under its own matrix in place
// of the one left behind: the square stays at (16, 16). The Draw End event
// puts the identity back and reads the pixels.
TEST(ParticleEmissionProcess, ALayerSystemDrawsUnderItsOwnMatrixNotTheOneLeftBehind) {
    const std::string dir = Test_MakeTempDir("particle_layer_matrix");
    std::string room = SquareType("red", 2, 0.125, 255);
    room += SetGlobal("s", Call("part_system_create_layer", {Str("Fx")}));
    room += Drop(Call("part_particles_create", {Global("s"), Num(16), Num(16), Global("red"), Num(1)}));
    const std::string draw = Drop(Call("matrix_set", {Num(2), Call("matrix_build", {Num(30), Num(0), Num(0), Num(0),
                                                                                  Num(0), Num(0), Num(1), Num(1),
                                                                                  Num(1)})}));
    const std::string end = Drop(Call("matrix_set", {Num(2), Call("matrix_build_identity")})) +
                            Print(Call("draw_getpixel", {Num(16), Num(16)})) +
                            Print(Call("draw_getpixel", {Num(46), Num(16)}));
    const std::string description = "header name=\"Matrix\" width=64 height=64 rooms=0\n" +
                                    Script_Code("code rm_code", room + "exit.i\n") +
                                    Script_Code("code ev_draw", draw + "exit.i\n") +
                                    Script_Code("code ev_end", end + "exit.i\n") +
                                    "object obj_m\n"
                                    "event obj_m draw 0 ev_draw\n"
                                    "event obj_m draw 73 ev_end\n"
                                    "room rm width=64 height=64 colour=0 code=rm_code\n"
                                    "instance rm obj_m 0 0 100001\n"
                                    "layer rm Fx 1 0\n"
                                    "layer rm Under 2 100 instances=100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "matrix", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"255", "0", "255", "0"});
}

}  // namespace

// The setting WF_PARTICLE_CAP holds script counts to the cap on the
// particles of all emitters together, with one line.
TEST(ParticleEmissionProcess, TheCapSettingHoldsScriptCounts) {
    const std::string dir = Test_MakeTempDir("particle_cap_process");
    std::string room = SquareType("t", 2, 1, 255);
    room += SetGlobal("s", Call("part_system_create"));
    room +=
        Drop(Call("part_particles_create", {Global("s"), Num(0), Num(0), Global("t"), Num(100)}));
    room += Print(Call("part_particles_count", {Global("s")}));
    room += SetGlobal("e", Call("part_emitter_create", {Global("s")}));
    room += Drop(Call("part_emitter_burst",
                      {Global("s"), Global("e"), Global("t"), Num(1e12)}));
    room += Print(Call("part_particles_count", {Global("s")}));
    // Cleared, the system takes the cap's worth again.
    room += Drop(Call("part_particles_clear", {Global("s")}));
    room += Drop(Call("part_emitter_burst",
                      {Global("s"), Global("e"), Global("t"), Num(1e12)}));
    room += Print(Call("part_particles_count", {Global("s")}));
    room += Drop(Call("game_end"));
    const std::string game = RunnerProcess_WriteDescribedGame(
        dir, "cap", "header rooms=0\n" + Script_Code("code rm_code", room + "exit.i\n") +
                        "room rm width=64 height=64 code=rm_code\n");
    ASSERT_FALSE(game.empty());
    setenv("WF_PARTICLE_CAP", "40", 1);
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    unsetenv("WF_PARTICLE_CAP");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"particles are at their limit (40 alive): emission stopped", "40", "40", "40"});
    const size_t first = run.output.find("emission stopped");
    EXPECT_EQ(run.output.find("emission stopped", first + 1), std::string::npos) << "said once\n" << run.output;
}

// Counts no game could show, from scripts and from a game file, stop at the
// default cap, and a system takes 200,000 emitters: what each call did is
// printed. A burst of 2^31, part_particles_create of 10^7, two types that
// step-spawn ten of each other for five updates; emitters created 200,000
// times, two destroyed and freed by an update and their slots taken again
// lowest first; an asset emitter bursting 3e38 when its room's layer makes
// its system, and again when a script does.
TEST(ParticleEmissionProcess, HugeCountsStopAtTheDefaultCapAndEmittersComeCheap) {
    const std::string dir = Test_MakeTempDir("particle_huge_process");
    // The room's layer made system 0 from the asset as the room started.
    std::string room = Print(Call("part_particles_count", {Num(0)}));
    room += Drop(Call("part_particles_clear", {Num(0)}));
    room += SquareType("t", 2, 0.125, 255);
    room += SetGlobal("s", Call("part_system_create"));
    room += SetGlobal("e", Call("part_emitter_create", {Global("s")}));
    room += Drop(Call("part_emitter_burst", {Global("s"), Global("e"), Global("t"), Num(2147483648.0)}));
    room += Print(Call("part_particles_count", {Global("s")}));
    room += Drop(Call("part_particles_clear", {Global("s")}));
    room += Drop(Call("part_particles_create", {Global("s"), Num(0), Num(0), Global("t"), Num(1e7)}));
    room += Print(Call("part_particles_count", {Global("s")}));
    room += Drop(Call("part_particles_clear", {Global("s")}));
    room += SquareType("u", 2, 0.125, 65280);
    room += Drop(Call("part_type_step", {Global("t"), Num(10), Global("u")}));
    room += Drop(Call("part_type_step", {Global("u"), Num(10), Global("t")}));
    room += Drop(Call("part_particles_create", {Global("s"), Num(0), Num(0), Global("t"), Num(1)}));
    for (int i = 0; i < 5; ++i) room += Drop(Call("part_system_update", {Global("s")}));
    room += Print(Call("part_particles_count", {Global("s")}));
    room += Drop(Call("part_system_destroy", {Global("s")}));
    // 200,000 emitters in one system.
    room += SetGlobal("s2", Call("part_system_create"));
    room += SetGlobal("i", Num(0));
    room += "more:\n" + SetGlobal("last", Call("part_emitter_create", {Global("s2")})) +
            SetGlobal("i", {Global("i").code + Num(1).code + "add.v.v\n"}) + Global("i").code +
            "push.i 200000\ncmp.i.v lt\nbt more\n";
    room += Print(Global("last"));
    room += Drop(Call("part_emitter_destroy", {Global("s2"), Num(7)}));
    room += Drop(Call("part_emitter_destroy", {Global("s2"), Num(5)}));
    room += Drop(Call("part_system_update", {Global("s2")}));
    for (int i = 0; i < 3; ++i) room += Print(Call("part_emitter_create", {Global("s2")}));
    room += Drop(Call("part_system_destroy", {Global("s2")}));
    room += SetGlobal("a", Call("part_system_create", {Num(0)}));
    room += Print(Call("part_particles_count", {Global("a")}));
    room += Drop(Call("game_end"));
    const std::string game = RunnerProcess_WriteDescribedGame(
        dir, "huge",
        "header rooms=0\n"
        "psem flood mode=1 number=3e38 life_min=100 life_max=100 size_xmin=0.125 size_xmax=0.125 "
        "size_ymin=0.125 size_ymax=0.125\n"
        "psys ps_flood emitters=0\n" +
            Script_Code("code rm_code", room + "exit.i\n") +
            "room rm width=64 height=64 code=rm_code\n"
            "layer rm Fx 1 10 kind=assets particles=0:8:8\n");
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"particles are at their limit (100000 alive): emission stopped", "100000", "100000",
                                    "100000", "100000", "ref particle emitter 199999", "ref particle emitter 5",
                                    "ref particle emitter 7", "ref particle emitter 200000", "100000"});
}
