// The runner executable on games whose instances move: friction, gravity and
// motion_add over frames, paths followed to each end action both ways and
// from relative and absolute starts (their Step events print the places, End
// of Path prints "end"), and the move built-ins against solid fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "room_code_process.h"

namespace {

// Appends a pop to the code of `e`, so the value that code leaves on the stack is stored in the
// variable `name` of the running instance. The text ends in a newline, so more instructions can be
// joined to it with +.
std::string MotionSetSelf(const std::string& name, const Expr& e) {
    return e.code + "pop.v.v -1 var:" + name + ":0xA0000000\n";
}

// obj_m (0) made at (100, 100) by the room: its Create runs `create`, its
// Step prints `printed` each frame; its End of Path prints "end".
std::string MoverGame(const std::string& create, const std::vector<std::string>& printed,
                      const std::string& extra = "") {
    // One Print per name, in the order given, so a frame adds as many lines as there are names.
    // The expected lists are flat: four names over three frames make twelve lines.
    std::string step;
    for (const std::string& name : printed) step += Print(SelfVar(name));
    // `extra` stands between the object and the code entries. Paths given there are numbered from
    // 0 in the order written, and the path_start calls rely on those numbers.
    return "header rooms=0 last_instance=100100\nobject obj_m\n" + extra +
           RoomProcess_Code("ev_create", create) + RoomProcess_Code("ev_step", step) +
           RoomProcess_Code("ev_end", Print(Str("end"))) +
           "event obj_m create 0 ev_create\nevent obj_m step 0 ev_step\nevent obj_m other 8 ev_end\n"
           "room rm\ninstance rm obj_m 100 100 100001\n";
}

// Adds runs of a set number of frames to the shared room code fixture. Tests whose prints come
// from the room's code use Play and PlayAll without a count; those that watch movement need the
// count, as their instances print once a frame.
class MotionProcess : public RoomCodeProcess {
protected:
    MotionProcess() : RoomCodeProcess("motion_process") {}

    // Step prints come before the frame's movement, so the first frame shows what Create left, and
    // a run of n frames shows the results of n - 1 moves.
    RunnerProcessResult PlayFrames(const std::string& name, const std::string& description, int frames) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames " + std::to_string(frames));
    }
};

// Each group of values is the state before that frame's movement. Speed changes before the place
// does: gravity 1 takes vspeed from 0 to 1 and y from 100 to 101, then vspeed to 2 and y to 103.
// Friction 5 takes speed 3 to 0 before any move, so x stays 100. Since y grows downwards,
// direction 90 gives a vspeed of -2 and falling gives direction 270.
TEST_F(MotionProcess, FrictionGravityAndMotionAddOverFrames) {
    struct Case {
        const char* name;
        std::string create;
        std::vector<std::string> printed;
        // The printed values of all three frames in one row, grouped by frame in the order of
        // `printed`.
        std::vector<std::string> lines;
    } cases[] = {
        {"motion_add", Drop(Call("motion_add", {Num(90), Num(2)})), {"y", "vspeed", "direction", "speed"},
         {"100", "-2", "90", "2", "98", "-2", "90", "2", "96", "-2", "90", "2"}},
        // Friction above the speed stops the instance, never reversing it.
        {"friction", Drop(Call("motion_set", {Num(0), Num(3)})) + MotionSetSelf("friction", Num(5)), {"x", "speed"},
         {"100", "3", "100", "0", "100", "0"}},
        {"gravity", MotionSetSelf("gravity", Num(1)), {"y", "vspeed", "direction"},
         {"100", "0", "0", "101", "1", "270", "103", "2", "270"}},
        {"towards", Drop(Call("move_towards_point", {Num(100), Num(50), Num(5)})), {"y", "direction", "speed"},
         {"100", "90", "5", "95", "90", "5", "90", "90", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerProcessResult run = PlayFrames(c.name, MoverGame(c.create, c.printed), 3);
        EXPECT_EQ(run.status, 0) << run.output;
        ExpectLines(run, c.lines);
    }
}

// pth_line (0) runs from (0, 0) to (10, 0); at speed 2.5 a step is a quarter.
TEST_F(MotionProcess, PathsFollowedToEachEndActionBothWays) {
    // Each point is x, y and a speed in percent, so 100 keeps the full path speed. pth_line is
    // path 0 and pth_far path 1. A relative start shifts the path to the instance at (100, 100);
    // an absolute one keeps the path's own coordinates, which is why pth_far, starting at x 20,
    // tells the two apart.
    const std::string paths = "path pth_line points=0,0,100,10,0,100\npath pth_far points=20,40,100,30,40,100\n";
    // The numbers go in path_start's own order: path, speed, end action, absolute. The end action
    // is what most of the cases vary.
    auto start = [](double path, double speed, int action, bool absolute) {
        return Drop(Call("path_start", {Num(path), Num(speed), Num(action), Num(absolute ? 1 : 0)}));
    };
    // Restart jumps to the path's beginning, so x goes back to 100, while continue lays the path
    // out again from where the instance stands, so 110 leads to 112.50. A negative speed runs from
    // the path's far end: the first move gives 107.50, and continue then goes on below 100. An end
    // action of 7 acts as stop.
    struct Case {
        const char* name;
        std::string create;
        // Seven frames print seven places, and the end of the path adds one line. Four quarter
        // steps finish the path in the fourth frame's movement, so "end" stands between the fourth
        // and fifth places. With path_end called in Create there are seven places and no "end".
        std::vector<std::string> lines;
    } cases[] = {
        {"stop", start(0, 2.5, 0, false), {"100", "102.50", "105", "107.50", "end", "110", "110", "110"}},
        {"restart", start(0, 2.5, 1, false), {"100", "102.50", "105", "107.50", "end", "100", "102.50", "105"}},
        {"continue", start(0, 2.5, 2, false), {"100", "102.50", "105", "107.50", "end", "110", "112.50", "115"}},
        {"reverse", start(0, 2.5, 3, false), {"100", "102.50", "105", "107.50", "end", "110", "107.50", "105"}},
        {"other", start(0, 2.5, 7, false), {"100", "102.50", "105", "107.50", "end", "110", "110", "110"}},
        {"stop back", start(0, -2.5, 0, false), {"100", "107.50", "105", "102.50", "end", "100", "100", "100"}},
        {"restart back", start(0, -2.5, 1, false), {"100", "107.50", "105", "102.50", "end", "110", "107.50", "105"}},
        {"continue back", start(0, -2.5, 2, false), {"100", "107.50", "105", "102.50", "end", "100", "97.50", "95"}},
        {"reverse back", start(0, -2.5, 3, false), {"100", "107.50", "105", "102.50", "end", "100", "102.50", "105"}},
        {"absolute", start(1, 2.5, 0, true), {"20", "22.50", "25", "27.50", "end", "30", "30", "30"}},
        {"ended", start(0, 2.5, 0, false) + Drop(Call("path_end")),
         {"100", "100", "100", "100", "100", "100", "100"}},
    };
    std::vector<std::pair<std::string, std::string>> games;
    for (const Case& c : cases) games.emplace_back(c.name, MoverGame(c.create, {"x"}, paths));
    // The results are matched to the cases by index below, so `games` must keep the order of
    // `cases`.
    const std::vector<RunnerProcessResult> runs = PlayAll(games, 7);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(runs[i].status, 0) << runs[i].output;
        ExpectLines(runs[i], cases[i].lines);
    }
}

// A path step leaves speed 0 with the step's direction; path scale 0 at path
// speed 0 makes no NaN and leaves the place alone.
TEST_F(MotionProcess, PathStepStateAndScaleZero) {
    // The path goes straight down for 10 units, so one step at speed 5 reaches position 0.50 and y
    // 105, with direction 270.
    const std::string paths = "path pth_down points=0,0,100,0,10,100\n";
    RunnerProcessResult run = PlayFrames(
        "state", MoverGame(Drop(Call("path_start", {Num(0), Num(5), Num(0), Num(0)})), {"y", "speed", "direction", "path_position"}, paths), 2);
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"100", "0", "0", "0", "105", "0", "270", "0.50"});

    // The scale is set after path_start, so it applies to a path already being followed. Both the
    // step and the scaled length are 0, which a plain division would turn into NaN; the second
    // frame's y and path_position would show it.
    const std::string zero =
        Drop(Call("path_start", {Num(0), Num(0), Num(0), Num(0)})) + MotionSetSelf("path_scale", Num(0));
    run = PlayFrames("scale0", MoverGame(zero, {"y", "path_position"}, paths), 2);
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"100", "0", "100", "0"});
}

// A path follower meeting a solid instance in the collision pass: obj_m
// follows pth_line at 10 a step and catches the solid obj_wall moving away
// at 5; from the frame they touch, the solid step (move back, path advance,
// move on, back again while touching) holds both where they were.
TEST_F(MotionProcess, PathFollowerHeldBackBySolidInstance) {
    // The bounds 0 to 15 are inclusive, so the box is 16 wide, and both objects use this one
    // sprite. The touching distance in the expected places follows from that width.
    const std::string sprite =
        "texture width=16 height=16\ntpag 0 x=0 y=0 w=16 h=16 bw=16 bh=16\n"
        "sprite spr_box width=16 height=16 bbox=0,0,15,15 collision=0 frames=0\n";
    // The collision event is present but has no code, so no script of the game moves either
    // instance when they meet. The path is 80 long, so the follower is still on its way when it
    // reaches the wall.
    const std::string game =
        "header rooms=0 last_instance=100100\n" + sprite +
        "path pth_line points=0,0,100,80,0,100\nobject obj_m sprite=0\nobject obj_wall sprite=0 solid=1\n" +
        RoomProcess_Code("ev_start", Drop(Call("path_start", {Num(0), Num(10), Num(0), Num(0)}))) +
        RoomProcess_Code("ev_push", MotionSetSelf("hspeed", Num(5))) +
        RoomProcess_Code("ev_step", Print(SelfVar("x"))) + RoomProcess_Code("ev_hit", "") +
        "event obj_m create 0 ev_start\nevent obj_wall create 0 ev_push\nevent obj_m step 0 ev_step\n"
        "event obj_wall step 0 ev_step\nevent obj_m collision obj_wall ev_hit\n"
        "room rm\ninstance rm obj_m 0 0 100001\ninstance rm obj_wall 40 0 100002\n";
    RunnerProcessResult run = PlayFrames("solid", game, 7);
    EXPECT_EQ(run.status, 0) << run.output;
    // Each frame prints the follower, then the wall. The gap between the boxes starts at 40 - 16 =
    // 24 and closes by 5 a frame: 24, 19, 14, 9, 4. The next move would put them at 50 and 65, an
    // overlap of 1, so both stay at 40 and 60 from then on.
    ExpectLines(run, {"0", "40", "10", "45", "20", "50", "30", "55", "40", "60", "40", "60", "40", "60"});
}

// obj_m (0) and a solid obj_wall (1), both with a 16 x 16 box sprite (a box
// from x to x + 16 for an instance at x); the
// room's code runs `code` with walls at the places given.
std::string FixtureGame(const std::string& code, const std::string& walls = "") {
    // Objects are numbered in the order written. obj_none (2) never gets an instance, which the
    // distance case needs. `walls` follows the room line because its entries are instances of that
    // room, and they are there when the room's code runs.
    return "header rooms=0 last_instance=100100\n"
           "texture width=16 height=16\ntpag 0 x=0 y=0 w=16 h=16 bw=16 bh=16\n"
           "sprite spr_box width=16 height=16 bbox=0,0,15,15 collision=0 frames=0\n"
           "object obj_m sprite=0\nobject obj_wall sprite=0 solid=1\nobject obj_none\n"
           "room rm code=rm_code\n" + walls + RoomProcess_Code("rm_code", code);
}

// Creates obj_m from the room's code, keeps it in the global `m`, and runs `body` with it as self.
// SelfVar and the move built-ins in `body` therefore act on the mover, not on the room's code.
std::string MotionAsMover(double x, double y, const std::string& body) {
    return SetGlobal("m", RoomProcess_Create(x, y, 0)) + With(Global("m"), body);
}

TEST_F(MotionProcess, MoveBuiltinsAgainstSolidFixtures) {
    // The wall covers x 40 to 56 and the mover is 16 wide, so they touch with the mover at 24.
    // That is where contact from 0 stops and where moving out to the left from 30 ends. At 45 the
    // mover already overlaps the wall and contact moves nothing; from 100 nothing is in the way
    // and it goes the full 1000.
    const std::string wall = "instance rm obj_wall 40 0 100050\n";
    // For the bounce cases the mover stands at 24 with speed 5: its place is free, but the next
    // one, 29, is inside the wall, so hspeed becomes -5 and direction 180. At y 100 nothing is
    // near and the direction stays 45.
    struct Case {
        const char* name;
        std::string code;
        // Wrapping adds or takes off the room size: -20 + 640 = 620 and 500 - 480 = 20. A snap
        // size of 0 leaves that axis alone, so y stays 9. Distances run from the edge of the box:
        // 25 - 16 = 9 to the point, 40 - 16 = 24 to the wall, 0 for a point inside, and 1000000
        // when the object has no instances.
        std::vector<std::string> lines;
    } cases[] = {
        {"contact",
         MotionAsMover(0, 0, Drop(Call("move_contact_solid", {Num(0), Num(0)})) + Print(SelfVar("x"))),
         {"24"}},
        {"contact limited",
         MotionAsMover(0, 0, Drop(Call("move_contact_solid", {Num(0), Num(10)})) + Print(SelfVar("x"))),
         {"10"}},
        {"contact inside",
         MotionAsMover(45, 0, Drop(Call("move_contact_all", {Num(0), Num(0)})) + Print(SelfVar("x"))),
         {"45"}},
        {"contact far",
         MotionAsMover(100, 0, Drop(Call("move_contact_solid", {Num(0), Num(-1)})) + Print(SelfVar("x"))),
         {"1100"}},
        {"outside",
         MotionAsMover(30, 0, Drop(Call("move_outside_solid", {Num(180), Num(0)})) + Print(SelfVar("x"))),
         {"24"}},
        {"outside free",
         MotionAsMover(0, 0, Drop(Call("move_outside_all", {Num(180), Num(0)})) + Print(SelfVar("x"))),
         {"0"}},
        {"bounce",
         MotionAsMover(24, 0,
                       Drop(Call("motion_set", {Num(0), Num(5)})) + Drop(Call("move_bounce_solid", {Num(0)})) +
                           Print(SelfVar("hspeed")) + Print(SelfVar("vspeed"))),
         {"-5", "0"}},
        {"bounce free",
         MotionAsMover(0, 100,
                       Drop(Call("motion_set", {Num(45), Num(5)})) + Drop(Call("move_bounce_all", {Num(0)})) +
                           Print(SelfVar("direction"))),
         {"45"}},
        {"bounce advanced",
         MotionAsMover(24, 0,
                       Drop(Call("motion_set", {Num(0), Num(5)})) + Drop(Call("move_bounce_solid", {Num(1)})) +
                           Print(SelfVar("direction")) + Print(SelfVar("speed"))),
         {"180", "5"}},
        {"snap",
         MotionAsMover(37, 9, Drop(Call("move_snap", {Num(16), Num(0)})) + Print(SelfVar("x")) + Print(SelfVar("y"))),
         {"32", "9"}},
        {"snapped",
         MotionAsMover(32, 8,
                       Print(Call("place_snapped", {Num(16), Num(8)})) +
                           Print(Call("place_snapped", {Num(5), Num(0)})) + MotionSetSelf("x", Num(32.0005)) +
                           Print(Call("place_snapped", {Num(16), Num(0)}))),
         {"1", "0", "1"}},
        {"wrap",
         MotionAsMover(-20, 500,
                       Drop(Call("move_wrap", {Num(1), Num(1), Num(0)})) + Print(SelfVar("x")) + Print(SelfVar("y"))),
         {"620", "20"}},
        {"distance",
         MotionAsMover(0, 0,
                       Print(Call("distance_to_point", {Num(25), Num(15)})) +
                           Print(Call("distance_to_point", {Num(5), Num(5)})) +
                           Print(Call("distance_to_object", {Num(1)})) + Print(Call("distance_to_object", {Num(2)}))),
         {"9", "0", "24", "1000000"}},
    };
    std::vector<std::pair<std::string, std::string>> games;
    for (const Case& c : cases) games.emplace_back(c.name, FixtureGame(c.code, wall));
    // The room's code prints everything these cases check, so no frame count is given.
    const std::vector<RunnerProcessResult> runs = PlayAll(games);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(runs[i].status, 0) << runs[i].output;
        ExpectLines(runs[i], cases[i].lines);
    }
}

TEST_F(MotionProcess, MoveAndCollide) {
    const std::string wall = "instance rm obj_wall 40 0 100050\n";
    // Calls move_and_collide against obj_wall (1), with `more` as the optional arguments after the
    // object. The result is kept in a global so that the call is made once, before x and y are
    // read. Three lines follow: the number of instances hit, then x and y.
    auto collide = [](double dx, double dy, std::vector<Expr> more = {}) {
        std::vector<Expr> args = {Num(dx), Num(dy), Num(1)};
        args.insert(args.end(), more.begin(), more.end());
        return SetGlobal("hits", Call("move_and_collide", args)) + Print(Call("array_length", {Global("hits")})) +
               Print(SelfVar("x")) + Print(SelfVar("y"));
    };
    // The move is made in four steps unless told otherwise. Blocked: 30 is four steps of 7.5, and
    // the fourth would pass 24, so x ends at 22.50. Slide: a diagonal step of (5, 5) would put the
    // box's bottom at 21, below the floor's top at 20, so each step of 7.07 goes sideways instead,
    // giving 28.28 with y still 0. The floor is met at every step but counted once.
    struct Case {
        const char* name;
        std::string code;
        // Kept per case because the slide needs a wide floor under the mover instead of the wall
        // beside it.
        std::string walls;
        std::vector<std::string> lines;
    } cases[] = {
        {"free", MotionAsMover(0, 100, collide(30, 0)), wall, {"0", "30", "100"}},
        {"blocked", MotionAsMover(0, 0, collide(30, 0)), wall, {"1", "22.50", "0"}},
        {"touching", MotionAsMover(30, 0, collide(30, 0)), wall, {"0", "30", "0"}},
        {"limited",
         MotionAsMover(0, 100, collide(30, 0, {Num(4), Num(0), Num(0), Num(10), Num(-1)})),
         wall,
         {"0", "10", "100"}},
        // A wide floor below: moving down and right slides along it, step by step.
        {"slide",
         MotionAsMover(0, 0, collide(20, 20)),
         "instance rm obj_wall 0 20 100050 xscale=10\n",
         {"1", "28.28", "0"}},
        {"noone",
         MotionAsMover(0, 0,
                       SetGlobal("hits", Call("move_and_collide", {Num(30), Num(0), Num(-4)})) +
                           Print(Call("array_length", {Global("hits")})) + Print(SelfVar("x"))),
         wall,
         {"0", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerProcessResult run = Play(c.name, FixtureGame(c.code, c.walls));
        EXPECT_EQ(run.status, 0) << run.output;
        ExpectLines(run, c.lines);
    }
    // The call is made straight from the room's code, with no MotionAsMover around it, so self is
    // not an instance and the run ends with status 1.
    RunnerProcessResult run = Play("self", FixtureGame(Drop(Call("move_and_collide", {Num(1), Num(1), Num(1)}))));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has("Error:: move_and_collide::current self is not an instance")) << run.output;
}

// move_random keeps the box in the room and repeats under a fixed seed; a
// room no wider than the box takes offset 0.
TEST_F(MotionProcess, MoveRandom) {
    // The seed is set before either move. The printed "rnd" marks where the four values begin: x
    // and y after a move on a grid of 1, then x and y after one on a grid of 8.
    const std::string code = Drop(Call("random_set_seed", {Num(7)})) + Print(Str("rnd")) +
                             MotionAsMover(0, 0, Drop(Call("move_random", {Num(1), Num(1)})) + Print(SelfVar("x")) +
                                               Print(SelfVar("y")) + Drop(Call("move_random", {Num(8), Num(8)})) +
                                               Print(SelfVar("x")) + Print(SelfVar("y")));
    // Takes up to four lines after the marker line; 5 is the length of "\nrnd\n". Without the
    // marker the list is empty, which the size check below reports before any element is read.
    auto values = [](const RunnerProcessResult& run) {
        std::vector<std::string> lines;
        size_t at = run.output.find("\nrnd\n");
        if (at == std::string::npos) return lines;
        at += 5;
        for (int i = 0; i < 4 && at < run.output.size(); ++i) {
            const size_t end = run.output.find('\n', at);
            lines.push_back(run.output.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    };
    // Two separate processes run the same code, so equal values can only come from the seed.
    RunnerProcessResult first = Play("random1", FixtureGame(code));
    RunnerProcessResult second = Play("random2", FixtureGame(code));
    EXPECT_EQ(first.status, 0) << first.output;
    const std::vector<std::string> picked = values(first);
    ASSERT_EQ(picked.size(), 4u) << first.output;
    EXPECT_EQ(values(second), picked);
    const int x1 = std::stoi(picked[0]), y1 = std::stoi(picked[1]), x2 = std::stoi(picked[2]), y2 = std::stoi(picked[3]);
    // The left edge must stay below 640 - 16 = 624 for the whole box to fit in the room; y has the
    // same rule with 480.
    for (int x : {x1, x2}) {
        EXPECT_GE(x, 0);
        EXPECT_LT(x, 640 - 16);
    }
    for (int y : {y1, y2}) {
        EXPECT_GE(y, 0);
        EXPECT_LT(y, 480 - 16);
    }
    EXPECT_EQ(x2 % 8, 0);
    EXPECT_EQ(y2 % 8, 0);

    // The room is exactly as wide and high as the box, leaving a range of 16 - 16 = 0 to pick
    // from. The mover starts at (5, 5), so a result of 0 shows that it was really placed.
    const std::string narrow =
        "header rooms=0 last_instance=100100\n"
        "texture width=16 height=16\ntpag 0 x=0 y=0 w=16 h=16 bw=16 bh=16\n"
        "sprite spr_box width=16 height=16 bbox=0,0,15,15 collision=0 frames=0\n"
        "object obj_m sprite=0\nroom rm code=rm_code width=16 height=16\n" +
        RoomProcess_Code("rm_code", MotionAsMover(5, 5,
                                                  Drop(Call("move_random", {Num(0), Num(0)})) + Print(SelfVar("x")) +
                                                      Print(SelfVar("y"))));
    RunnerProcessResult run = Play("narrow", narrow);
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"0", "0"});
}

}  // namespace

// A path started during a frame, when no instance followed one as the frame
// began, moves in that frame's motion pass: obj_m starts pth_line in its
// first Step and there makes obj_c, whose Create starts it too. Each prints
// its place in End Step; End of Path comes in the fourth frame's motion.
TEST_F(MotionProcess, APathStartedInStepOrInACreateMadeThereMovesTheSameFrame) {
    // Counts the frames: the room's code sets it to 0 and obj_m's Begin Step adds 1 before
    // anything else in the frame reads it.
    const Expr k = Global("k");
    auto start = [] { return Drop(Call("path_start", {Num(0), Num(2.5), Num(0), Num(0)})); };
    // Joins the tag and the place into one string, so each instance prints a single line that says
    // whose place it is.
    auto placed = [](const std::string& tag) {
        return Print({Str(tag + " ").code + Call("string", {SelfVar("x")}).code + "add.v.v\n"});
    };
    // The branch skips to `later` unless the counter is 1, so the path is started and obj_c made
    // in the first frame only. In later frames a second path_start would begin the path again and
    // the end would never be reached.
    const std::string firstStep = k.code + Num(1).code + "cmp.v.v eq\nbf later\n" + start() +
                                  Drop(Call("instance_create_depth", {Num(200), Num(50), Num(0), Num(1)})) + "later:\n";
    // Step events 1, 0 and 2 are Begin Step, Step and End Step; movement comes between the last
    // two, so End Step prints the place after it. obj_c is not in the room's list, as it must come
    // into being during the first Step.
    const std::string game =
        "header rooms=0 last_instance=100100\nobject obj_m\nobject obj_c\n"
        "path pth_line points=0,0,100,10,0,100\n" +
        RoomProcess_Code("m_begin", SetGlobal("k", {k.code + Num(1).code + "add.v.v\n"}) +
                                        Print({Str("frame ").code + Call("string", {k}).code + "add.v.v\n"})) +
        RoomProcess_Code("m_step", firstStep) + RoomProcess_Code("c_create", start()) +
        RoomProcess_Code("m_end_step", placed("m")) + RoomProcess_Code("c_end_step", placed("c")) +
        RoomProcess_Code("m_end_path", Print(Str("end m"))) + RoomProcess_Code("c_end_path", Print(Str("end c"))) +
        RoomProcess_Code("rm_code", SetGlobal("k", Num(0))) +
        "event obj_m step 1 m_begin\nevent obj_m step 0 m_step\nevent obj_m step 2 m_end_step\n"
        "event obj_m other 8 m_end_path\nevent obj_c create 0 c_create\nevent obj_c step 2 c_end_step\n"
        "event obj_c other 8 c_end_path\n"
        "room rm code=rm_code\ninstance rm obj_m 100 100 100001\n";
    RunnerProcessResult run = PlayFrames("started", game, 5);
    EXPECT_EQ(run.status, 0) << run.output;
    // Both have already moved 2.5 in frame 1. Four steps cover the 10 units, so the end comes in
    // frame 4, ahead of that frame's End Step lines, and frame 5 shows both at rest.
    ExpectLines(run, {"frame 1", "m 102.50", "c 202.50", "frame 2", "m 105", "c 205", "frame 3", "m 107.50",
                      "c 207.50", "frame 4", "end m", "end c", "m 110", "c 210", "frame 5", "m 110", "c 210"});
    // The first and last places where the text is found are the same, so the event ran once and
    // not again in frame 5.
    EXPECT_EQ(run.output.find("end m"), run.output.rfind("end m")) << run.output;
}
