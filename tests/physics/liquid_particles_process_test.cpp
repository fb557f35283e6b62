// The runner executable on builder-made games that use liquid particles: a
// physics room fills a group, deletes a region, adds a particle and, after
// the frame's physics step, exports into a buffer; a room without a world
// gets the particle family's messages under their older names; a pile of
// powder beside a puddle of water; the profile report of a physics game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string CodeLines(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}

class LiquidProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("liquid_process"); }
    RunnerProcessResult Play(const std::string& name, const std::string& description, int frames) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames " + std::to_string(frames));
    }
    std::string m_dir;
};

// The fill and deletion are those of the lattice model's box (273
// particles, 228 left after the circle); the added particle is blue with
// category 9 and exports as ARGB 0xFFFF0000 = 4294901760.
TEST_F(LiquidProcess, FillDeleteAndExport) {
    const Expr buffer = Global("b");
    const std::string create =
        Drop(Call("physics_particle_set_radius", {Num(4)})) +
        Drop(Call("physics_particle_group_begin", {Num(0), Num(0), Num(200), Num(100), Num(0), Num(0), Num(0), Num(0),
                                                   Num(0xFFFFFF), Num(1), Num(1), Num(0)})) +
        Drop(Call("physics_particle_group_box", {Num(61), Num(37), Num(0)})) +
        SetGlobal("g", Call("physics_particle_group_end")) + Print(Global("g")) +
        Print(Call("physics_particle_group_count", {Global("g")})) +
        Drop(Call("physics_particle_delete_region_circle", {Num(210), Num(95), Num(23)})) +
        Print(Call("physics_particle_count")) +
        Print(Call("physics_particle_create", {Num(0), Num(10), Num(20), Num(0), Num(0), Num(0x0000FF), Num(1), Num(9)}));
    const std::string endStep =
        Print(Call("physics_particle_count")) + Print(Call("physics_particle_group_count", {Global("g")})) +
        SetGlobal("b", Call("buffer_create", {Num(16), Num(1), Num(1)})) +
        Print(Call("physics_particle_get_data_particle", {Num(228), buffer, Num(0x8 | 0x10)})) +
        Print(Call("buffer_tell", {buffer})) + Print(Call("buffer_peek", {buffer, Num(0), Num(5)})) +
        Print(Call("buffer_peek", {buffer, Num(4), Num(6)})) +
        Print(Call("physics_particle_group_get_data", {Global("g"), buffer, Num(0x10)})) +
        Print(Call("buffer_peek", {buffer, Num(227 * 4), Num(6)}));
    const std::string game = "header rooms=0 last_instance=100100\nobject obj_ctl\n" + CodeLines("ev_create", create) +
                             CodeLines("ev_end_step", endStep) +
                             "event obj_ctl create 0 ev_create\nevent obj_ctl step 2 ev_end_step\n"
                             "room rm physics=1 gravity_y=0 pix_to_metres=0.1\ninstance rm obj_ctl 0 0 100001\n";
    RunnerProcessResult run = Play("fill", game, 1);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"0", "273", "273", "273",        // marked, not yet gone
                                    "229", "228",                    // after the step
                                    "-1", "0", "4294901760", "9",    // the export leaves the position
                                    "-1", "0"});                     // the group's last category
}

// A static floor whose top is at y 300, a block of water and a block of
// powder dropped on it, apart; after ten seconds the game prints each
// group's centre y and spread (the root mean square distance from its
// centre, from inertia over mass, in pixels): the water lies lower and
// wider. `header` is the game's header line.
std::string PilesGame(const std::string& header) {
    auto group = [](uint32_t flags, double x, double y, double hw, double hh, const std::string& name) {
        return Drop(Call("physics_particle_group_begin", {Num(flags), Num(0), Num(x), Num(y), Num(0), Num(0), Num(0),
                                                          Num(0), Num(0xFFFFFF), Num(1), Num(1), Num(0)})) +
               Drop(Call("physics_particle_group_box", {Num(hw), Num(hh), Num(0)})) +
               SetGlobal(name, Call("physics_particle_group_end"));
    };
    const std::string create = Drop(Call("physics_particle_set_radius", {Num(3)})) + SetGlobal("t", Num(0)) +
                               group(0, 200, 250, 20, 40, "water") +
                               group(0x40, 600, 250, 20, 40, "powder");
    auto report = [](const std::string& name) {
        const Expr g = Global(name);
        const Expr ratio{Call("physics_particle_group_get_inertia", {g}).code +
                         Call("physics_particle_group_get_mass", {g}).code + "div.v.v\n"};
        return Print(Call("physics_particle_group_get_centre_y", {g})) +
               Print({Call("sqrt", {ratio}).code + Num(10).code + "mul.v.v\n"});
    };
    const std::string step = SetGlobal("t", {Global("t").code + Num(1).code + "add.v.v\n"}) + Global("t").code +
                             Num(600).code + "cmp.v.v eq\nbf not_yet\n" + report("water") + report("powder") +
                             Print(Call("physics_particle_count")) + "not_yet:\n";
    return header + "\n" +
           "texture width=16 height=16\ntpag 0 x=0 y=0 w=16 h=16 bw=16 bh=16\n"
           "sprite spr_box width=16 height=16 bbox=0,0,15,15 collision=0 frames=0\n"
           "object obj_floor sprite=0 visible=0 physics=1 shape=1 density=0 points=-400,-10,400,-10,400,10,-400,10\n"
           "object obj_ctl\n" +
           CodeLines("ev_create", create) + CodeLines("ev_step", step) +
           "event obj_ctl create 0 ev_create\nevent obj_ctl step 0 ev_step\n"
           "room rm physics=1 gravity_y=10 pix_to_metres=0.1\n"
           "instance rm obj_ctl 0 0 100001\ninstance rm obj_floor 400 310 100002\n";
}

std::vector<double> Numbers(const std::string& output) {
    std::vector<double> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        char* end = nullptr;
        const double v = std::strtod(line.c_str(), &end);
        if (end != line.c_str() && *end == '\0') out.push_back(v);
    }
    return out;
}

TEST_F(LiquidProcess, PowderPilesUpBesideAPuddleOfWater) {
    RunnerProcessResult run = Play("piles", PilesGame("header rooms=0 last_instance=100100"), 601);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<double> v = Numbers(run.output);
    ASSERT_EQ(v.size(), 5u) << run.output;
    const double waterY = v[0], waterSpread = v[1], powderY = v[2], powderSpread = v[3];
    EXPECT_GT(waterSpread, 2 * powderSpread) << run.output;
    EXPECT_GT(waterY, powderY + 3) << "the puddle lies lower than the pile\n" << run.output;
    EXPECT_LT(waterY, 302) << "on the floor\n" << run.output;
    EXPECT_EQ(v[4], 2 * 153) << "no particle lost";
}

// With "-profiledump" the report of a physics game names the world's step
// beside the motion pass that runs it, and the particle systems' update.
TEST_F(LiquidProcess, TheProfileReportHasThePhysicsStep) {
    const std::string path = RunnerProcess_WriteDescribedGame(
        m_dir, "profiled", PilesGame("header rooms=0 last_instance=100100 debugger_disabled=0"));
    const std::string report = m_dir + "/profile.txt";
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 10 -profiledump '" + report + "' 0");
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name : {"[PhysicsWorldUpdate]", "[HandleInstanceMovement]", "[ParticleSystem_UpdateAll]"})
        EXPECT_NE(text.find(std::string("\n") + name + " "), std::string::npos) << name << "\n" << text;
}

TEST_F(LiquidProcess, MessagesWithoutAWorldKeepTheirOlderNames) {
    const std::string create =
        TryPrintingMessage(Drop(Call("physics_particle_get_data", {Num(0), Num(2)}))) +
        TryPrintingMessage(Drop(Call("physics_particle_draw", {Num(0), Num(0), Num(0), Num(0)}))) +
        TryPrintingMessage(Drop(Call("physics_particle_get_max_count"))) +
        TryPrintingMessage(Drop(Call("physics_particle_group_end")));
    const std::string game = "header rooms=0 last_instance=100100\nobject obj_ctl\n" + CodeLines("ev_create", create) +
                             "event obj_ctl create 0 ev_create\nroom rm\ninstance rm obj_ctl 0 0 100001\n";
    RunnerProcessResult run = Play("noworld", game, 1);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string text = "() The current room does not have a physics world representation";
    RunnerProcess_ExpectLines(run, {"physics_particle_data" + text, "physics_particles_draw" + text,
                                    "physics_particle_max_count" + text, "physics_particle_group_end" + text});
}

}  // namespace
