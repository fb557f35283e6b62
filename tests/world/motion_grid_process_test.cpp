// The runner executable on games whose room code plans motion: grids made,
// marked by rectangles and instances, searched and copied to and from
// ds_grids; linear and potential steps and paths of an instance; and the
// misuse that ends the game with its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "room_code_process.h"

namespace {

// obj_m (0), a solid obj_wall (1) at (40, 0); both with a 16 x 16 box.
std::string MotionGridGame(const std::string& code) {
    // The wall is placed by the room, so it is already there when rm_code runs, while movers are
    // created by that code. Its box covers x 40 to 55 and y 0 to 15, and the expected cells and
    // blocked steps below depend on those numbers.
    return "header rooms=0 last_instance=100100\n"
           "texture width=16 height=16\ntpag 0 x=0 y=0 w=16 h=16 bw=16 bh=16\n"
           "sprite spr_box width=16 height=16 bbox=0,0,15,15 collision=0 frames=0\n"
           "object obj_m sprite=0\nobject obj_wall sprite=0 solid=1\n"
           "room rm code=rm_code\ninstance rm obj_wall 40 0 100050\n" +
           RoomProcess_Code("rm_code", code);
}

// The grid's handle stays in a game global, so each use reads whatever the code stored there last;
// a game must set "g" before any G() or Cell() runs.
Expr G() { return Global("g"); }
// Reads -1 for a marked cell and 0 for a free one. A destroyed grid also reads -1, so a lone -1
// does not prove that a cell is marked.
Expr Cell(int x, int y) { return Call("mp_grid_get_cell", {G(), Num(x), Num(y)}); }

// Runs `body` as a new obj_m, so SelfVar reads the mover. Each call overwrites "m" but leaves the
// earlier movers in the room; they are not solid, so calls that avoid only solid instances pass
// through them.
std::string AsMover(double x, double y, const std::string& body) {
    return SetGlobal("m", RoomProcess_Create(x, y, 0)) + With(Global("m"), body);
}

// The base fixture supplies Play and m_dir, the directory that PathsToNoFiniteGoalEnd writes its
// game into.
class MotionGridProcess : public RoomCodeProcess {
protected:
    MotionGridProcess() : RoomCodeProcess("motion_grid_process") {}
};

TEST_F(MotionGridProcess, GridsSearchMarkAndConvert) {
    // These are pieces of code that read the globals when the game runs, so they can be built
    // before the code that sets "p" and "d".
    const Expr p = Global("p"), d = Global("d");
    // The rectangle fills column 1, rows 0 to 3, of a 5 x 5 grid with 10-pixel cells. The path
    // goes down column 0, through cell (1, 4) and up column 2: 11 cells, with point 5 at y = 4 *
    // 10 + 5 = 45. Allowing diagonals still gives 11 points, since cutting past the corner of cell
    // (1, 3) would give 9. A goal inside the marked column gives 0. Cell (0, 2) still reads 0
    // after a search that passed through it.
    const std::string code =
        SetGlobal("g", Call("mp_grid_create", {Num(0), Num(0), Num(5), Num(5), Num(10), Num(10)})) + Print(G()) +
        Drop(Call("mp_grid_add_rectangle", {G(), Num(10), Num(0), Num(19), Num(39)})) +
        SetGlobal("p", Call("path_add")) +
        Print(Call("mp_grid_path", {G(), p, Num(5), Num(5), Num(25), Num(5), Num(0)})) +
        Print(Call("path_get_number", {p})) + Print(Call("path_get_point_y", {p, Num(5)})) + Print(Cell(0, 2)) +
        Print(Cell(1, 1)) + Print(Call("mp_grid_path", {G(), p, Num(5), Num(5), Num(25), Num(5), Num(1)})) +
        Print(Call("path_get_number", {p})) +
        Print(Call("mp_grid_path", {G(), p, Num(5), Num(5), Num(15), Num(5), Num(0)})) + Print(Str("marks")) +
        Drop(Call("mp_grid_add_instances", {G(), Num(1), Num(0)})) + Print(Cell(4, 0)) + Print(Cell(4, 1)) +
        Print(Cell(4, 2)) + Drop(Call("mp_grid_clear_cell", {G(), Num(4), Num(0)})) + Print(Cell(4, 0)) +
        Print(Str("ds")) + SetGlobal("d", Call("ds_grid_create", {Num(5), Num(5)})) +
        Drop(Call("mp_grid_to_ds_grid", {G(), d})) + Print(Call("ds_grid_get", {d, Num(1), Num(1)})) +
        Print(Call("ds_grid_get", {d, Num(0), Num(0)})) + Drop(Call("ds_grid_clear", {d, Num(0)})) +
        Drop(Call("ds_grid_set", {d, Num(3), Num(3), Num(7)})) + Drop(Call("ds_grid_to_mp_grid", {d, G()})) +
        Print(Cell(3, 3)) + Print(Cell(1, 1)) + Print(Str("bad")) +
        Print(Call("mp_grid_create", {Num(0), Num(0), Num(-1), Num(5), Num(1), Num(1)})) +
        Drop(Call("mp_grid_destroy", {G()})) + Print(Cell(0, 0));
    // The wall's rows 0 to 15 touch cells (4, 0) and (4, 1) but not (4, 2). Copying back from the
    // ds_grid replaces the old marks: the 7 at (3, 3) becomes -1, and the cleared (1, 1) becomes
    // free.
    RunnerProcessResult run = Play("grid", MotionGridGame(code));
    EXPECT_EQ(run.status, 0) << run.output;
    // Around the wall of column 1 through row 4: start, nine cell centres, goal.
    ExpectLines(run, {"0", "1", "11", "45", "0", "-1", "1", "11", "0", "marks", "-1", "-1", "0", "0", "ds", "-1", "0",
                      "-1", "0", "bad", "-1", "-1"});
    // A negative size is reported and returns -1, but the game goes on and still ends with status
    // 0, unlike the misuse cases below.
    EXPECT_TRUE(run.Has("mp_grid_create :: invalid grid size (-1, 5)")) << run.output;
}

TEST_F(MotionGridProcess, StepsAndPathsOfAnInstance) {
    const Expr p = Global("p");
    // A linear step returns 1 only on arrival: 0 to 4, then the remaining 6 to 10. A step of 30
    // would put the mover's box at x 30 to 45, over the wall, so it stays at 0. The potential step
    // turns 45 degrees instead and moves 30 * cos(45) = 21.21 on both axes. Paths from x = 0 to 20
    // by 5 have 5 points, and x still reads 0 because planning does not move the instance. A step
    // size of 0 makes no path.
    const std::string code =
        SetGlobal("p", Call("path_add")) + Print(Str("linear")) +
        AsMover(0, 100, Print(Call("mp_linear_step", {Num(10), Num(100), Num(4), Num(0)})) + Print(SelfVar("x")) +
                            Print(Call("mp_linear_step", {Num(10), Num(100), Num(6), Num(0)})) + Print(SelfVar("x"))) +
        AsMover(0, 0, Print(Call("mp_linear_step", {Num(100), Num(0), Num(30), Num(0)})) + Print(SelfVar("x")) +
                          Print(Call("mp_linear_step_object", {Num(0), Num(20), Num(5), Num(1)})) +
                          Print(SelfVar("y")) + Print(SelfVar("direction"))) +
        Print(Str("potential")) +
        AsMover(0, 200, Print(Call("mp_potential_step", {Num(100), Num(200), Num(5), Num(0)})) + Print(SelfVar("x"))) +
        AsMover(0, 0, Drop(Call("mp_potential_settings", {Num(90), Num(45), Num(1), Num(1)})) +
                          Print(Call("mp_potential_step", {Num(100), Num(0), Num(30), Num(0)})) + Print(SelfVar("x")) +
                          Print(SelfVar("y"))) +
        Print(Str("paths")) +
        AsMover(0, 300, Print(Call("mp_linear_path", {p, Num(20), Num(300), Num(5), Num(0)})) +
                            Print(Call("path_get_number", {p})) + Print(SelfVar("x")) +
                            Print(Call("mp_potential_path", {p, Num(20), Num(300), Num(5), Num(2), Num(0)})) +
                            Print(Call("path_get_number", {p})) + Print(SelfVar("x")) +
                            Print(Call("mp_linear_path_object", {p, Num(20), Num(300), Num(0), Num(1)})));
    RunnerProcessResult run = Play("steps", MotionGridGame(code));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"linear", "0", "4", "1", "10", "0", "0", "0", "5", "270", "potential", "0", "5", "0", "21.21",
                      "21.21", "paths", "1", "5", "0", "1", "5", "0", "0"});
}

// A goal or step that is not a finite number makes no path (the instance
// stays, the path keeps its points); a goal too far for the step size ends
// once the path is full; a potential path 65,315 steps long is built in one
// pass (its length, read at every step, grows by a leg).
TEST_F(MotionGridProcess, PathsToNoFiniteGoalEnd) {
    const Expr p = Global("p"), nan = Builtin("NaN"), inf = Builtin("infinity");
    // At y = 300 the wall is out of the way, so a result of 0 here comes from the numbers passed
    // and not from a collision.
    auto linear = [&](Expr x, Expr y, Expr step) { return Print(Call("mp_linear_path", {p, x, y, step, Num(0)})); };
    auto potential = [&](Expr x, Expr y, Expr step, Expr factor) {
        return Print(Call("mp_potential_path", {p, x, y, step, factor, Num(0)}));
    };
    // The first path leaves 5 points in "p", and reading 5 again after eight refused calls shows
    // that none of them cleared it. The goal at 1e7 would need ten million steps of 1, so that
    // path stops at 65536 points and returns 0. The last goal is about 65,337 pixels away, close
    // to that limit but still reachable, so it returns 1.
    const std::string code =
        SetGlobal("p", Call("path_add")) +
        AsMover(0, 300, linear(Num(20), Num(300), Num(5)) + Print(Call("path_get_number", {p})) +
                            linear(nan, Num(300), Num(5)) + linear(Num(20), nan, Num(5)) +
                            linear(Num(20), Num(300), nan) + linear(inf, Num(300), Num(5)) +
                            potential(nan, Num(300), Num(5), Num(2)) + potential(Num(20), inf, Num(5), Num(2)) +
                            potential(Num(20), Num(300), nan, Num(2)) + potential(Num(20), Num(300), Num(5), nan) +
                            Print(Call("path_get_number", {p})) + Print(SelfVar("x")) + Print(Str("far")) +
                            linear(Num(1e7), Num(300), Num(1)) + Print(Call("path_get_number", {p})) +
                            Print(SelfVar("x")) + potential(Num(46350), Num(46350), Num(1), Num(4)) +
                            Print(Call("path_get_number", {p})) + Print(SelfVar("x")));
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "no_goal", MotionGridGame(code));
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(path) + " -frames 2");
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"1", "5", "0", "0", "0", "0", "0", "0", "0", "0", "5", "0", "far", "0", "65536", "0", "1", "65316",
                      "0"});
}

TEST_F(MotionGridProcess, MisuseIsARuntimeError) {
    // A 5 x 5 grid, so that the 2 x 2 ds_grids in the cases differ from it in both dimensions.
    const std::string grid = SetGlobal("g", Call("mp_grid_create", {Num(0), Num(0), Num(5), Num(5), Num(10), Num(10)}));
    // Each case needs a game of its own because the error ends the run. Path 9 and grid 3 are
    // never created, and "no ds" leaves out the destination argument.
    struct Case {
        const char* name;
        std::string code;
        const char* message;
    } cases[] = {
        {"path", grid + Drop(Call("mp_grid_path", {G(), Num(9), Num(5), Num(5), Num(25), Num(5), Num(0)})),
         "Trying to assign to a non-existing path."},
        {"to ds", grid + Drop(Call("mp_grid_to_ds_grid", {G(), Call("ds_grid_create", {Num(2), Num(2)})})),
         "Error, grid sizes do not match (mp_grid_to_ds_grid) "},
        {"no ds", grid + Drop(Call("mp_grid_to_ds_grid", {G()})), "Invalid source or destination grid"},
        {"from ds", grid + Drop(Call("ds_grid_to_mp_grid", {Call("ds_grid_create", {Num(2), Num(2)}), G()})),
         "ds_grid_to_mp_grid :: Error, grid sizes do not match"},
        {"no grid", Drop(Call("ds_grid_to_mp_grid", {Call("ds_grid_create", {Num(2), Num(2)}), Num(3)})),
         "ds_grid_to_mp_grid :: Invalid source or destination grid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerProcessResult run = Play(c.name, MotionGridGame(c.code));
        EXPECT_EQ(run.status, 1) << run.output;
        // `message` only has to appear somewhere in the output, so the other text of the error
        // report is not checked.
        EXPECT_TRUE(run.Has(c.message)) << run.output;
    }
}

}  // namespace
