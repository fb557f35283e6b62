// The runner executable on games with physics rooms: a box landing on a
// static floor with its Collision event reading the contact, bodies across
// room changes (carried instances, a kept room visited again, a new room's
// own instances, instance_change), a refused shape from the file, and the
// validation layer's refusals under "-debug".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// A 16 x 16 sprite for the physics objects (bodies need their sprite).
constexpr const char* kSprite =
    "texture width=16 height=16\ntpag 0 x=0 y=0 w=16 h=16 bw=16 bh=16\n"
    "sprite spr_box width=16 height=16 bbox=0,0,15,15 collision=0 frames=0\n";
// A box of 16 pixels around the origin, clockwise on screen.
constexpr const char* kBoxPoints = "points=-8,-8,8,-8,8,8,-8,8";

std::string PhysicsCodeLines(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}
// Element n of an array variable of self.
Expr SelfElement(const std::string& name, int n) {
    return {"pushi -1\npushi " + std::to_string(n) + "\npush.v var:" + name + ":0\n"};
}
Expr Concat(const Expr& a, const Expr& b) { return {a.code + b.code + "add.v.v\n"}; }
Expr Text(const Expr& e) { return Call("string", {e}); }
// "if (global.t == n) body" with a label of its own.
std::string WhenTick(int n, const std::string& body) {
    static int s_label = 0;
    const std::string label = "skip" + std::to_string(++s_label);
    return Global("t").code + Num(n).code + "cmp.v.v eq\nbf " + label + "\n" + body + label + ":\n";
}
std::string SetSelf(const std::string& name, const Expr& e) {
    return e.code + "pop.v.v -1 var:" + name + ":0xA0000000\n";
}

// A box object of the physics settings given (e.g. "density=1 damping=0,0").
std::string PhysicsBox(const std::string& name, const std::string& settings) {
    return "object " + name + " sprite=0 visible=0 physics=1 shape=1 " + settings + " " + kBoxPoints + "\n";
}
// A game of the given objects and a controller, obj_ctl, whose Create sets
// global.t to 0 and then runs `create`, and whose Step counts global.t up
// and then runs `step`; its room "rm" (of the settings given) holds the
// instances given and then obj_ctl.
std::string ControlledGame(const std::string& objects, const std::string& create, const std::string& step,
                           const std::string& room, const std::string& instances) {
    return std::string("header rooms=0 last_instance=100100\n") + kSprite + objects + "object obj_ctl\n" +
           PhysicsCodeLines("ev_create", SetGlobal("t", Num(0)) + create) +
           PhysicsCodeLines("ev_step", SetGlobal("t", Concat(Global("t"), Num(1))) + step) +
           "event obj_ctl create 0 ev_create\nevent obj_ctl step 0 ev_step\nroom rm " + room + "\n" + instances +
           "instance rm obj_ctl 0 0 100099\n";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The n lines after the first line that reads `marker` (fewer when the
// output ends first, none without the marker), and the same read as numbers.
std::vector<std::string> LinesAfter(const std::string& output, const std::string& marker, size_t n) {
    const std::vector<std::string> lines = Lines(output);
    size_t at = 0;
    while (at < lines.size() && lines[at] != marker) ++at;
    if (at == lines.size()) return {};
    return {lines.begin() + at + 1, lines.begin() + std::min(lines.size(), at + 1 + n)};
}
std::vector<double> NumbersAfter(const std::string& output, const std::string& marker, size_t n) {
    std::vector<double> numbers;
    for (const std::string& line : LinesAfter(output, marker, n)) numbers.push_back(atof(line.c_str()));
    return numbers;
}

class PhysicsProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("physics_process"); }
    RunnerProcessResult Play(const std::string& name, const std::string& description, int frames,
                             const std::string& extra = "") {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        // Switches such as "-debug" count before the game's.
        return RunnerProcess_Run(extra + RunnerProcess_GameArg(path) + " -frames " + std::to_string(frames));
    }
    std::string m_dir;
};

// A box dropped from y 150 onto a floor whose top is at 192: its Collision
// event prints the contact's point count, its first point's y and its own y.
TEST_F(PhysicsProcess, ABoxLandsOnAStaticFloor) {
    const std::string game =
        std::string("header rooms=0 last_instance=100100\n") + kSprite +
        "object obj_box sprite=0 visible=0 physics=1 shape=1 density=1 restitution=0 " + kBoxPoints + "\n" +
        "object obj_floor sprite=0 visible=0 physics=1 shape=1 density=0 points=-200,-8,200,-8,200,8,-200,8\n" +
        PhysicsCodeLines("ev_hit", Print(Str("hit")) + Print(SelfVar("phy_collision_points")) +
                                Print(SelfElement("phy_collision_y", 0)) + Print(SelfVar("y"))) +
        "event obj_box collision obj_floor ev_hit\n"
        "room rm physics=1 gravity_y=10 pix_to_metres=0.1\n"
        "instance rm obj_box 100 150 100001\ninstance rm obj_floor 100 200 100002\n";
    RunnerProcessResult run = Play("landing", game, 80);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> hit = LinesAfter(run.output, "hit", 3);
    ASSERT_EQ(hit.size(), 3u) << run.output;
    EXPECT_EQ(hit[0], "2") << "flat on the floor: two points";
    EXPECT_NEAR(atof(hit[1].c_str()), 192, 1.0) << "the contact at the floor's top";
    EXPECT_NEAR(atof(hit[2].c_str()), 184, 1.5) << "the box's centre half its size above";
}

// A world asked for a million steps a second of a million iterations each
// (a box resting on a floor: one contact to solve) is held to 100 steps a
// frame of 100 iterations, says so once, and its frames end.
TEST_F(PhysicsProcess, HugeUpdateSpeedsAndIterationsAreHeldToTheirBounds) {
    const std::string game =
        std::string("header rooms=0 last_instance=100100\n") + kSprite +
        "object obj_box sprite=0 visible=0 physics=1 shape=1 density=1 " + kBoxPoints + "\n" +
        "object obj_floor sprite=0 visible=0 physics=1 shape=1 density=0 points=-200,-8,200,-8,200,8,-200,8\n" +
        PhysicsCodeLines("ev_hit", "") + "event obj_box collision obj_floor ev_hit\n" +
        PhysicsCodeLines("rm_code", Drop(Call("physics_world_update_speed", {Num(1e6)})) +
                                        Drop(Call("physics_world_update_iterations", {Num(1e6)}))) +
        "room rm physics=1 gravity_y=10 pix_to_metres=0.1 code=rm_code\n"
        "instance rm obj_box 100 184 100001\ninstance rm obj_floor 100 200 100002\n";
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "held", game);
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(path) + " -frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string speed =
        "Physics world: an update speed of 1000000 steps a second is more than 100 steps a frame at 60 frames a "
        "second; the world steps 6000 times a second\n";
    const std::string iterations = "Physics world: 1000000 iterations a step are more than 100; the world makes 100\n";
    for (const std::string& line : {speed, iterations}) {
        const size_t first = run.output.find(line);
        EXPECT_NE(first, std::string::npos) << line << run.output;
        EXPECT_EQ(run.output.find(line, first + 1), std::string::npos) << "said once: " << line;
    }
}

// Bodies piled at one point: the library's broad phase gathers every pair of
// them into one buffer each step, n (n - 1) / 2 pairs whatever the filters
// (2 x 10^8 for 20,000 bodies, a 1.6 GB buffer grown by half with a copy).
// Under a 4 GiB address-space limit 3,000 step (the collector's reservation
// left the library no room and the library wrote through the null pointer of
// its refused block: SIGSEGV); under 1 GiB the pairs of 8,000 do not fit,
// which is the memory report and status 1.
TEST_F(PhysicsProcess, BodiesPiledAtOnePointStepOrAreReportedUnderALimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own address space does not fit a limit";
#else
    auto pile = [&](int bodies) {
        const std::string make = Drop(Call("instance_create_depth", {Num(100), Num(100), Num(0), Num(0)})) +
                                 "pushglb.v 0 var:n:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:n:0xA0000000\n";
        const std::string code = SetGlobal("n", Num(0)) + "again:\n" + make + "pushglb.v 0 var:n:0xA0000000\npush.i " +
                                 std::to_string(bodies) + "\ncmp.i.v lt\nbt again\n" + Print(Str("piled"));
        const std::string game =
            std::string("header rooms=0 last_instance=100100\n") + kSprite +
            "object obj_box sprite=0 visible=0 physics=1 shape=1 density=1 " + kBoxPoints + "\n" +
            PhysicsCodeLines("rm_code", code) + "room rm physics=1 gravity_y=10 pix_to_metres=0.1 code=rm_code\n";
        return RunnerProcess_WriteDescribedGame(m_dir, "pile" + std::to_string(bodies), game);
    };
    const RunnerProcessResult steps =
        RunnerProcess_RunWithAddressSpace(RunnerProcess_GameArg(pile(3000)) + " -frames 2", uint64_t{4194304} << 10);
    EXPECT_EQ(steps.status, 0) << steps.output;
    RunnerProcess_ExpectLines(steps, {"piled"});
    const RunnerProcessResult refused =
        RunnerProcess_RunWithAddressSpace(RunnerProcess_GameArg(pile(8000)) + " -frames 2", uint64_t{1048576} << 10);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(refused.Has("Memory allocation failed: Attempting to allocate")) << refused.output;
    EXPECT_TRUE(refused.Has("bytes for the physics world\n")) << refused.output;
#endif
}

// Bodies follow instances between rooms: rm_a (persistent) holds a box and a
// persistent crate; at tick 3 the game goes to rm_b, which has a box of its
// own and a plain instance that becomes a box at tick 4; at tick 6 it goes
// back. Every physics Step prints "<object> <room> <phy_position_y>" (the
// room as its reference text):
// "undefined" would be an instance without a body.
TEST_F(PhysicsProcess, BodiesAcrossRooms) {
    auto tagged = [&](const std::string& tag) {
        return Print(Concat(Concat(Str(tag + " "), Text(Builtin("room"))),
                            Concat(Str(" "), Text(SelfVar("phy_position_y")))));
    };
    const std::string game =
        std::string("header rooms=0,1 last_instance=100100\n") + kSprite +
        "object obj_ctl persistent=1\n"
        "object obj_box sprite=0 visible=0 physics=1 shape=1 density=1 " + kBoxPoints + "\n" +
        "object obj_carry sprite=0 visible=0 physics=1 shape=1 density=1 persistent=1 " + kBoxPoints + "\n" +
        "object obj_plain sprite=0 visible=0\n" +
        PhysicsCodeLines("ev_tick", SetGlobal("t", Concat(Global("t"), Num(1))) +
                                 WhenTick(3, Drop(Call("room_goto", {Num(1)}))) +
                                 WhenTick(6, Drop(Call("room_goto", {Num(0)})))) +
        PhysicsCodeLines("ev_box", tagged("box")) + PhysicsCodeLines("ev_carry", tagged("carry")) +
        PhysicsCodeLines("ev_plain", WhenTick(4, Drop(Call("instance_change", {Num(1), Num(0)})))) +
        PhysicsCodeLines("rm_a_code", SetGlobal("t", Num(0))) +
        "event obj_ctl step 0 ev_tick\nevent obj_box step 0 ev_box\nevent obj_carry step 0 ev_carry\n"
        "event obj_plain step 0 ev_plain\n"
        "room rm_a persistent=1 physics=1 code=rm_a_code\n"
        "instance rm_a obj_ctl 0 0 100001\ninstance rm_a obj_box 100 100 100002\n"
        "instance rm_a obj_carry 200 100 100003\n"
        "room rm_b physics=1\ninstance rm_b obj_box 300 50 100004\ninstance rm_b obj_plain 400 50 100005\n";
    RunnerProcessResult run = Play("rooms", game, 8);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("undefined")) << run.output;
    int inA = 0, inB = 0, carriedIn = 0, backInA = 0;
    bool left = false;
    for (const std::string& line : Lines(run.output)) {
        if (line.rfind("box ref room 0 ", 0) == 0) ++(left ? backInA : inA);
        if (line.rfind("box ref room 1 ", 0) == 0) ++inB, left = true;
        if (line.rfind("carry ref room 1 ", 0) == 0) ++carriedIn;
    }
    // The Step pass stops at the instance that asks for a room change, so the
    // ticks that change rooms (3 and 6) print nothing.
    EXPECT_EQ(inA, 2) << run.output;
    EXPECT_EQ(inB, 1 + 2) << "rm_b's own box for two frames, the changed instance from the second\n" << run.output;
    EXPECT_EQ(carriedIn, 2) << run.output;
    EXPECT_EQ(backInA, 2) << "the kept room's box rebuilt\n" << run.output;
}

// Object settings shape the body: a circle given by (4, 2) and (8, 0) at
// image scale 2 has radius 16 pixels (mass pi x 1.6^2 at density 1) and its
// body 8 pixels right of and 4 below the instance, which keeps its place; a
// triangle mirrored by image_xscale -1 takes its points backwards, stays
// clockwise and gets its body (area 128 pixels, 1.28 m^2).
TEST_F(PhysicsProcess, ObjectSettingsShapeTheBody) {
    const std::string game =
        std::string("header rooms=0 last_instance=100100\n") + kSprite +
        "object obj_ball sprite=0 visible=0 physics=1 shape=0 density=1 points=4,2,8,0\n"
        "object obj_wedge sprite=0 visible=0 physics=1 shape=2 density=1 points=0,0,16,0,16,16\n" +
        PhysicsCodeLines("ev_ball", Print(SelfVar("x")) + Print(SelfVar("y")) + Print(SelfVar("phy_position_x")) +
                                 Print(SelfVar("phy_position_y")) + Print(SelfVar("phy_mass"))) +
        PhysicsCodeLines("ev_wedge", Print(Str("wedge")) + Print(SelfVar("phy_mass"))) +
        "event obj_ball step 0 ev_ball\nevent obj_wedge step 0 ev_wedge\n"
        "room rm physics=1 gravity_y=0\n"
        "instance rm obj_ball 100 100 100001 xscale=2 yscale=2\ninstance rm obj_wedge 200 100 100002 xscale=-1\n";
    RunnerProcessResult run = Play("settings", game, 2);
    ASSERT_EQ(run.status, 0) << run.output;
    // The body's place read back in pixels carries single-precision noise.
    RunnerProcess_ExpectLines(run, {"100", "100", "108.00", "104.00", "8.04", "wedge", "1.28",  // frame 1
                                    "100", "100.00", "108.00", "104.00", "8.04"});           // after a step
}

// Points from the file that the library would assert on give no body and
// one console line; the game goes on.
TEST_F(PhysicsProcess, ARefusedShapeFromTheFileGivesNoBody) {
    const std::string game =
        std::string("header rooms=0 last_instance=100100\n") + kSprite +
        "object obj_flat sprite=0 visible=0 physics=1 shape=2 density=1 points=0,0,10,0,20,0\n" +
        PhysicsCodeLines("ev_step", Print(SelfVar("phy_mass"))) + "event obj_flat step 0 ev_step\n"
        "room rm physics=1\ninstance rm obj_flat 100 100 100001\n";
    RunnerProcessResult run = Play("refused", game, 2);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"Physics shape of obj_flat refused: m >= 3 (hull)", "undefined", "undefined"});
}

// A refused body setter: silent without debugging; under "-debug" the
// runtime error "<expression> " that a script can catch.
TEST_F(PhysicsProcess, RefusalsAreRuntimeErrorsUnderDebug) {
    const std::string game =
        std::string("header rooms=0 last_instance=100100\n") + kSprite +
        "object obj_box sprite=0 visible=0 physics=1 shape=1 density=1 " + kBoxPoints + "\n" +
        PhysicsCodeLines("ev_create", TryPrintingMessage(SetSelf("phy_linear_damping", Num(-1))) +
                                          Print(Str("created")) + Print(SelfVar("phy_linear_damping"))) +
        "event obj_box create 0 ev_create\n"
        "room rm physics=1\ninstance rm obj_box 100 100 100001\n";
    RunnerProcessResult quiet = Play("quiet", game, 1);
    ASSERT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_FALSE(quiet.Has("damping >= 0")) << quiet.output;
    RunnerProcess_ExpectLines(quiet, {"created", "0.10"});

    RunnerProcessResult debug = Play("debug", game, 1, "-debug ");
    ASSERT_EQ(debug.status, 0) << debug.output;
    RunnerProcess_ExpectLines(debug, {"b2IsValid(damping) && damping >= 0.0f ", "created", "0.10"});
}

// A wheel driven about a pivot 20 pixels above it by a motored revolute
// joint, and a bob hung slack on a rope of 100 pixels: the first joint is 1,
// the rope 2; after 29 steps the wheel has turned about 2 rad/s x 29/60 s
// against gravity's torque, and the bob hangs within the rope's length.
TEST_F(PhysicsProcess, BodiesHangFromAMotoredRevoluteAndARope) {
    auto joint = [](const std::string& g, int selector) {
        return Call("physics_joint_get_value", {Global(g), Num(selector)});
    };
    const std::string game = ControlledGame(
        PhysicsBox("obj_anchor", "density=0") + PhysicsBox("obj_wheel", "density=1") +
            PhysicsBox("obj_bob", "density=1"),
        SetGlobal("rev", Call("physics_joint_revolute_create", {Num(0), Num(1), Num(100), Num(50), Num(0), Num(0),
                                                                Num(0), Num(1000), Num(2), Num(1), Num(0)})) +
            SetGlobal("rope", Call("physics_joint_rope_create",
                                   {Num(0), Num(2), Num(100), Num(50), Num(160), Num(50), Num(100), Num(0)})) +
            Print(Global("rev")) + Print(Global("rope")),
        WhenTick(30, Print(Str("values")) + Print(joint("rev", 8)) + Print(joint("rev", 9)) + Print(joint("rope", 22)) +
                         With(Num(2), Print(Call("point_distance", {Num(100), Num(50), SelfVar("x"), SelfVar("y")})))),
        "physics=1 gravity_y=10 pix_to_metres=0.1",
        "instance rm obj_anchor 100 50 100001\ninstance rm obj_wheel 100 70 100002\n"
        "instance rm obj_bob 160 50 100003\n");
    RunnerProcessResult run = Play("hanging", game, 32);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"1", "2"});
    const std::vector<double> values = NumbersAfter(run.output, "values", 4);
    ASSERT_EQ(values.size(), 4u) << run.output;
    const double angle = values[0], torque = values[1], ropeLength = values[2], hanging = values[3];
    EXPECT_NEAR(angle, 2.0 * 29 / 60, 0.1) << "selector 8: radians";
    // Selector 9 is the motor's impulse times one step's length (the time
    // argument is 1 / update speed): about m g r x (1/60)^2 while it lifts.
    EXPECT_GT(std::fabs(torque), 0.001) << "selector 9: the motor holds the wheel's weight";
    EXPECT_LT(std::fabs(torque), 0.05);
    EXPECT_NEAR(ropeLength, 100, 0.01) << "selector 22: pixels";
    EXPECT_GT(hanging, 61) << "the bob fell";
    EXPECT_LT(hanging, 100.5) << "within the rope";
}

// A tyre on a wheel joint to a kinematic hub, in a world without gravity:
// the hub turns at 90 degrees a second, the tyre at -360. Selector 12 reads
// the tyre's spin against the hub, body B's angular speed less body A's in
// radians a second (-450 degrees a second), not the suspension's sliding
// speed along the axis (0 here); selector 11, the translation, stays 0.
TEST_F(PhysicsProcess, AWheelJointsSpeedIsItsSpin) {
    auto joint = [](int selector) { return Call("physics_joint_get_value", {Global("w"), Num(selector)}); };
    const std::string game = ControlledGame(
        PhysicsBox("obj_hub", "density=0 kinematic=1 damping=0,0") + PhysicsBox("obj_tyre", "density=1 damping=0,0"),
        SetGlobal("w", Call("physics_joint_wheel_create", {Num(0), Num(1), Num(100), Num(100), Num(0), Num(1), Num(0),
                                                           Num(0), Num(0), Num(0), Num(0), Num(0)})) +
            With(Num(0), SetSelf("phy_angular_velocity", Num(90))) +
            With(Num(1), SetSelf("phy_angular_velocity", Num(-360))),
        WhenTick(10, Print(Str("values")) + Print(joint(12)) + Print(joint(11)) +
                         With(Num(1), Print(SelfVar("phy_angular_velocity"))) +
                         With(Num(0), Print(SelfVar("phy_angular_velocity")))),
        "physics=1 gravity_y=0 pix_to_metres=0.1",
        "instance rm obj_hub 100 100 100001\ninstance rm obj_tyre 100 100 100002\n");
    RunnerProcessResult run = Play("wheel", game, 11);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<double> values = NumbersAfter(run.output, "values", 4);
    ASSERT_EQ(values.size(), 4u) << run.output;
    const double speed = values[0], translation = values[1], tyre = values[2], hub = values[3];
    EXPECT_NEAR(tyre, -360, 0.01) << run.output;
    EXPECT_NEAR(hub, 90, 0.01) << run.output;
    EXPECT_NEAR(speed, (tyre - hub) * M_PI / 180, 0.01) << "the spin in radians a second\n" << run.output;
    EXPECT_NEAR(translation, 0, 0.01) << run.output;
}

// Dynamic bodies whose fixtures give them no mass keep a mass of 1 without
// rotational inertia, and gravity (10 m/s^2 at 10 pixels a metre) moves them
// as any other body: one whose only fixture is removed, one whose fixture's
// density is set to 0, and one made of an edge alone. After 30 steps each
// has fallen 10 x (1/60)^2 x (1 + ... + 30) m, 12.92 pixels.
TEST_F(PhysicsProcess, DynamicBodiesWithoutMassFromTheirFixturesStillFall) {
    const std::string report = Print(SelfVar("phy_mass")) + Print(SelfVar("phy_inertia"));
    const std::string game =
        std::string("header rooms=0 last_instance=100100\n") + kSprite +
        PhysicsBox("obj_bare", "density=1 damping=0,0") + PhysicsBox("obj_light", "density=1 damping=0,0") +
        "object obj_edge\n" +
        PhysicsCodeLines("ev_bare", Print(Str("made")) + Print(SelfVar("phy_mass")) +
                                        Print(Call("physics_remove_fixture", {Num(-1), Num(0)})) + report) +
        PhysicsCodeLines("ev_light", Print(Call("physics_set_density", {Num(0), Num(0)})) + report) +
        PhysicsCodeLines("ev_edge", SetGlobal("f", Call("physics_fixture_create")) +
                                        Drop(Call("physics_fixture_set_edge_shape",
                                                  {Global("f"), Num(-8), Num(0), Num(8), Num(0)})) +
                                        Drop(Call("physics_fixture_set_density", {Global("f"), Num(1)})) +
                                        Drop(Call("physics_fixture_set_linear_damping", {Global("f"), Num(0)})) +
                                        Print(Call("physics_fixture_bind", {Global("f"), Num(-1)})) + report) +
        PhysicsCodeLines("ev_fallen", Print(Concat(Str("y "), Text(SelfVar("y"))))) +
        "event obj_bare create 0 ev_bare\nevent obj_light create 0 ev_light\nevent obj_edge create 0 ev_edge\n"
        "event obj_bare step 0 ev_fallen\nevent obj_light step 0 ev_fallen\nevent obj_edge step 0 ev_fallen\n"
        "room rm physics=1 gravity_y=10 pix_to_metres=0.1\n"
        "instance rm obj_bare 100 100 100001\ninstance rm obj_light 200 100 100002\n"
        "instance rm obj_edge 300 100 100003\n";
    RunnerProcessResult run = Play("massless", game, 31);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(LinesAfter(run.output, "made", 10),
              (std::vector<std::string>{"2.56", "1", "1", "0",  // the 1.6 m box's mass; removed
                                        "0", "1", "0",          // density 0
                                        "0", "1", "0"}))        // the edge's fixture id
        << run.output;
    std::vector<double> heights;
    for (const std::string& line : Lines(run.output))
        if (line.rfind("y ", 0) == 0) heights.push_back(atof(line.c_str() + 2));
    ASSERT_EQ(heights.size(), 3u * 31) << run.output;
    for (size_t i = heights.size() - 3; i < heights.size(); ++i)  // the 31st frame's, after 30 steps
        EXPECT_NEAR(heights[i], 100 + 12.917, 0.01) << run.output;
}

// An arm 20 pixels (2 m) to the side of a static pivot, held level under
// gravity: first by a revolute motor at speed 0 without limit, then, with
// the motor off, by the limit at angle 0. The reaction torque (selector 6)
// is the limit's alone: 0 while the motor holds the arm (its torque,
// selector 9, carries the weight), then the same torque once the limit
// holds it and the motor reads 0.
TEST_F(PhysicsProcess, ARevoluteJointsReactionTorqueIsItsLimitsAlone) {
    // Read in units of 1/3600 (one step's length squared): the messages
    // print two decimals.
    auto joint = [](int selector) {
        const Expr value = Call("physics_joint_get_value", {Global("rev"), Num(selector)});
        return Expr{value.code + Num(3600).code + "mul.v.v\n"};
    };
    const std::string game = ControlledGame(
        PhysicsBox("obj_pivot", "density=0") + PhysicsBox("obj_arm", "density=1 damping=0,0"),
        SetGlobal("rev", Call("physics_joint_revolute_create", {Num(0), Num(1), Num(100), Num(50), Num(0), Num(0),
                                                                Num(0), Num(1000), Num(0), Num(1), Num(0)})),
        WhenTick(20, Print(Str("motor")) + Print(joint(9)) + Print(joint(6)) +
                         Drop(Call("physics_joint_enable_motor", {Global("rev"), Num(0)})) +
                         Drop(Call("physics_joint_set_value", {Global("rev"), Num(21), Num(1)}))) +
            WhenTick(40, Print(Str("limit")) + Print(joint(9)) + Print(joint(6))),
        "physics=1 gravity_y=10 pix_to_metres=0.1",
        "instance rm obj_pivot 100 50 100001\ninstance rm obj_arm 120 50 100002\n");
    RunnerProcessResult run = Play("reaction", game, 41);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<double> motor = NumbersAfter(run.output, "motor", 2);
    const std::vector<double> limit = NumbersAfter(run.output, "limit", 2);
    ASSERT_EQ(motor.size() + limit.size(), 4u) << run.output;
    // The arm's weight about the pivot, 2.56 kg x 10 m/s^2 x 2 m (the
    // selectors give it times one step's length squared: a step's impulse
    // times the time argument).
    const double weight = 2.56 * 10 * 2;
    EXPECT_NEAR(std::fabs(motor[0]), weight, weight * 0.05) << run.output;
    EXPECT_EQ(motor[1], 0) << run.output;
    EXPECT_EQ(limit[0], 0) << run.output;
    EXPECT_NEAR(std::fabs(limit[1]), weight, weight * 0.05) << run.output;
}

// Two boxes at rest in a world without gravity, joined by a revolute, a
// prismatic and a wheel joint, fall asleep after half a second; writing a
// joint's maximum motor torque or force wakes both, even when the value is
// the one it had. Lengths below the library's least read back as written:
// a distance joint between coinciding anchors is 0 long, a rope written
// 0.001 m long reads 0.01 pixels.
TEST_F(PhysicsProcess, JointWritesWakeTheBodiesAndLengthsReadBackAsWritten) {
    auto set = [](const std::string& g, int selector) {
        return Drop(Call("physics_joint_set_value", {Global(g), Num(selector), Num(5)}));
    };
    auto sleeping = [] { return With(Num(1), Print(SelfVar("phy_sleeping"))); };
    auto joint = [](const std::string& kind, const std::vector<double>& rest) {
        std::vector<Expr> args{Num(1), Num(2)};
        for (double a : rest) args.push_back(Num(a));
        return Call("physics_joint_" + kind + "_create", args);
    };
    const std::string game = ControlledGame(
        PhysicsBox("obj_post", "density=0") + PhysicsBox("obj_a", "density=1") + PhysicsBox("obj_b", "density=1"),
        SetGlobal("rev", joint("revolute", {120, 100, 0, 0, 0, 5, 0, 0, 0})) +
            SetGlobal("pri", joint("prismatic", {120, 100, 1, 0, 0, 0, 0, 5, 0, 0, 0})) +
            SetGlobal("whl", joint("wheel", {120, 100, 0, 1, 0, 5, 0, 0, 0, 0})) +
            // Gone again before any step: they would pull obj_b.
            SetGlobal("d", Call("physics_joint_distance_create",
                                {Num(0), Num(2), Num(300), Num(300), Num(300), Num(300), Num(0)})) +
            Print(Call("physics_joint_get_value", {Global("d"), Num(15)})) +
            Drop(Call("physics_joint_delete", {Global("d")})) +
            SetGlobal("d", Call("physics_joint_rope_create",
                                {Num(0), Num(2), Num(300), Num(300), Num(140), Num(100), Num(200), Num(0)})) +
            Drop(Call("physics_joint_set_value", {Global("d"), Num(22), Num(0.001)})) +
            Print(Call("physics_joint_get_value", {Global("d"), Num(22)})) +
            Drop(Call("physics_joint_delete", {Global("d")})),
        WhenTick(40, sleeping() + set("rev", 10) + sleeping()) +
            WhenTick(80, sleeping() + set("pri", 14) + sleeping()) +
            WhenTick(120, sleeping() + set("whl", 10) + sleeping()),
        "physics=1 gravity_y=0 pix_to_metres=0.1",
        "instance rm obj_post 300 300 100001\ninstance rm obj_a 100 100 100002\ninstance rm obj_b 140 100 100003\n");
    RunnerProcessResult run = Play("wakes", game, 121);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"0", "0.01", "1", "0", "1", "0", "1", "0"});
}

// A 16-pixel box of density 1 whose centre lies 10 pixels (1 m) from its
// body's origin, welded at that centre to a static post by a spring of 1 Hz
// without damping, and set turning: it swings about its centre once a
// second, the spring's stiffness made from the box's own inertia about its
// centre of mass (taken about the body's origin, 3.3 times as large, it
// would swing in 0.55 s). Counted in frames between passes back through 0.
TEST_F(PhysicsProcess, AWeldSpringSwingsAtItsFrequency) {
    const std::string game = ControlledGame(
        PhysicsBox("obj_post", "density=0") + "object obj_swing\n",
        SetGlobal("f", Call("physics_fixture_create")) +
            Drop(Call("physics_fixture_set_box_shape", {Global("f"), Num(8), Num(8)})) +
            Drop(Call("physics_fixture_set_density", {Global("f"), Num(1)})) +
            Drop(Call("physics_fixture_set_angular_damping", {Global("f"), Num(0)})) +
            Drop(Call("physics_fixture_bind_ext", {Global("f"), Num(1), Num(10), Num(0)})) +
            Drop(Call("physics_joint_weld_create",
                      {Num(0), Num(1), Num(210), Num(100), Num(0), Num(1), Num(0), Num(0)})) +
            With(Num(1), SetSelf("phy_angular_velocity", Num(90))),
        With(Num(1), Print(Concat(Str("r "), Text(SelfVar("phy_rotation"))))),
        "physics=1 gravity_y=0 pix_to_metres=0.1",
        "instance rm obj_post 100 100 100001\ninstance rm obj_swing 200 100 100002\n");
    RunnerProcessResult run = Play("weld", game, 200);
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<int> turns;  // frames where the angle passes back through 0
    double before = 0;
    int frame = 0;
    for (const std::string& line : Lines(run.output)) {
        if (line.rfind("r ", 0) != 0) continue;
        const double angle = atof(line.c_str() + 2);
        ++frame;
        if (before > 0 && angle <= 0) turns.push_back(frame);
        before = angle;
    }
    ASSERT_GE(turns.size(), 3u) << run.output;
    const double period = double(turns.back() - turns.front()) / double(turns.size() - 1);
    EXPECT_NEAR(period, 60, 3) << run.output;
}

// The built-ins' messages in their check order, instance arguments, and the
// body operations through scripts. The room has no world until
// physics_world_create; obj_ctl then gets a body from a script fixture.
TEST_F(PhysicsProcess, BuiltinsCheckInOrderAndReachTheBodies) {
    auto call = [](const std::string& name, const std::vector<double>& args) {
        std::vector<Expr> e;
        for (double a : args) e.push_back(Num(a));
        return Call(name, e);
    };
    auto tryCall = [&](const std::string& name, const std::vector<double>& args) {
        return TryPrintingMessage(Drop(call(name, args)));
    };
    auto f = [](const std::string& name, const std::vector<double>& rest) {
        std::vector<Expr> e{Global("f")};
        for (double a : rest) e.push_back(Num(a));
        return Call(name, e);
    };
    const std::string noWorld =
        tryCall("physics_world_gravity", {0, 10}) + tryCall("physics_pause_enable", {1}) +
        tryCall("physics_world_draw_debug", {1}) + tryCall("physics_fixture_set_density", {999, 1}) +
        tryCall("physics_test_overlap", {0, 0, 0, -1}) + tryCall("physics_joint_get_value", {77, 0}) +
        tryCall("physics_joint_distance_create", {2, -1, 0, 0, 0, 0, 0}) +
        tryCall("physics_joint_distance_create", {-1, 100999, 0, 0, 0, 0, 0}) +
        tryCall("physics_joint_distance_create", {-1, -1, 0, 0, 0, 0, 0}) + tryCall("physics_remove_fixture", {-1, 0}) +
        SetGlobal("f", Call("physics_fixture_create")) + TryPrintingMessage(Drop(f("physics_fixture_set_box_shape", {8, 8}))) +
        Drop(f("physics_fixture_set_polygon_shape", {})) + Print(Str("polygon without a world"));
    const std::string withWorld =
        Drop(call("physics_world_create", {0.1})) +
        tryCall("physics_joint_distance_create", {-1, -1, 0, 0, 0, 0, 0}) +
        tryCall("physics_joint_rope_create", {-1, -1, 0, 0, 0, 0, 10, 0}) +
        Drop(f("physics_fixture_set_circle_shape", {8})) +
        TryPrintingMessage(Drop(f("physics_fixture_add_point", {1, 1}))) +
        Drop(f("physics_fixture_set_box_shape", {8, 8})) + Drop(f("physics_fixture_set_density", {1})) +
        Print(f("physics_fixture_bind", {-1})) + Print(f("physics_fixture_bind", {0})) +
        Print(call("physics_joint_distance_create", {-1, 0, 0, 0, 50, 50, 0})) +
        With(Num(100002), Print(call("physics_joint_weld_create", {-1, -2, 50, 50, 0, 0, 0, 0}))) +
        Print(call("physics_joint_gear_create", {-1, 0, 1, 2, 1})) +
        tryCall("physics_joint_gear_create", {-1, 0, 1, 99, 1}) +
        Print(call("physics_test_overlap", {50, 50, 0, 0})) + Print(call("physics_test_overlap", {500, 500, 0, 0})) +
        Print(call("physics_set_density", {0, 2})) + Print(SelfVar("phy_mass")) +
        Print(call("physics_get_density", {0})) + Print(call("physics_get_friction", {5})) +
        Drop(Call("physics_apply_impulse", {SelfVar("x"), SelfVar("y"), Num(5.12), Num(0)})) +
        Print(SelfVar("phy_speed_x")) + Print(call("physics_remove_fixture", {0, 0})) +
        Print(call("physics_remove_fixture", {-1, 0})) + Print(call("physics_remove_fixture", {-1, 0}));
    const std::string game =
        std::string("header rooms=0 last_instance=100100\n") +
        "object obj_box\nobject obj_ctl\nobject obj_none\n" + PhysicsCodeLines("ev_create", noWorld + withWorld) +
        "event obj_ctl create 0 ev_create\n"
        "room rm\ninstance rm obj_box 50 50 100002\ninstance rm obj_box 200 200 100003\n"
        "instance rm obj_ctl 0 0 100004\n";
    RunnerProcessResult run = Play("messages", game, 1);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string none = "The current room does not have a physics world representation";
    RunnerProcess_ExpectLines(
        run, {none, "physics_pause_enable() " + none, none, "The physics fixture does not exist",
              "The instance does not have an associated physics representation", "A joint does not exist",
              "Unable to find instance: 2", "Unable to find instance: 100999", none,
              "Cannot bind a fixture if no physics world exists for the current room", none, "polygon without a world",
              "physics_joint_distance_create: An instance does not have an associated physics representation",
              "physics_rope_distance_create: An instance does not have an associated physics representation",
              "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points",
              "0", "0",  // the binds: self, then both boxes
              "1", "2",  // a distance joint to obj_box's first instance; a weld of the box (self) and obj_ctl (other)
              "-1",      // a gear over a distance joint
              "A joint does not exist", "1", "0",  // overlaps at the first box, and nowhere
              "0", "5.12", "2", "0",               // density 2 doubles the mass; an unknown id reads 0
              "0.17",  // an impulse of 5.12 moves 5.12 kg at 1 m/s: 10 pixels a second, 1/6 of a pixel a step
              "1", "1", "0"});                     // removals: the last box's answer; self's id, then gone
}

}  // namespace
