// The runner executable on games with designed paths: the path built-ins in a
// room's creation code, their runtime errors, and PATH entries that do not fit
// the file or would compute too many points refused as malformed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "room_code_process.h"

namespace {

// pth_curve (0) smooth, open, precision 12; an empty slot (1); pth_line (2)
// straight and open from (0, 0) to (10, 0), speeds 100 and 50.
const char* const kPaths =
    "path pth_curve kind=1 precision=12 points=0,0,100,64,0,50,64,48,100\n"
    "path_gap\n"
    "path pth_line points=0,0,100,10,0,50\n";

std::string PathGame(const std::string& roomCode) {
    return std::string("header rooms=0 last_instance=100100\nobject obj_a\n") + kPaths + "room rm code=rm_code\n" +
           RoomProcess_Code("rm_code", roomCode);
}

Expr P(double path, const std::string& fn, std::vector<Expr> more = {}) {
    more.insert(more.begin(), Num(path));
    return Call(fn, more);
}

class PathProcess : public RoomCodeProcess {
protected:
    PathProcess() : RoomCodeProcess("path_process") {}
};

TEST_F(PathProcess, BuiltinsReadAndEditDesignedAndNewPaths) {
    const Expr p = Global("p");
    const std::string code =
        Print(P(0, "path_exists")) + Print(P(1, "path_exists")) + Print(P(99, "path_exists")) +
        Print(P(0, "path_get_name")) + Print(P(1, "path_get_name")) + Print(P(0, "path_get_precision")) +
        Print(P(0, "path_get_kind")) + Print(P(2, "path_get_closed")) + Print(P(2, "path_get_number")) +
        Print(P(2, "path_get_length")) + Print(P(2, "path_get_x", {Num(0.5)})) +
        Print(P(2, "path_get_speed", {Num(0.5)})) + Print(P(2, "path_get_point_x", {Num(99)})) +
        Print(P(2, "path_get_point_speed", {Num(99)})) + Print(P(1, "path_get_length")) +
        Print(P(1, "path_get_closed")) + Print(Str("new")) + SetGlobal("p", Call("path_add")) + Print(p) +
        Print(Call("path_get_name", {p})) +
        Drop(Call("path_add_point", {p, Num(0), Num(0), Num(100)})) +
        Drop(Call("path_add_point", {p, Num(0), Num(20), Num(100)})) + Drop(Call("path_append", {p, p})) +
        Print(Call("path_get_number", {p})) + Print(Call("path_get_closed", {p})) +
        Drop(Call("path_set_closed", {p, Num(0)})) + Print(Call("path_get_length", {p})) +
        Print(Call("path_duplicate", {p})) + Print(Call("path_delete", {p})) + Print(Call("path_exists", {p})) +
        Print(Call("path_get_name", {p})) + Drop(Call("path_assign", {p, Num(2)})) +
        Print(Call("path_get_length", {p})) + Print(Str("edit")) + Drop(P(2, "path_shift", {Num(5), Num(1)})) +
        Drop(P(2, "path_insert_point", {Num(1), Num(7), Num(1), Num(60)})) +
        Print(P(2, "path_get_point_x", {Num(0)})) + Print(P(2, "path_get_point_speed", {Num(1)})) +
        Drop(P(2, "path_reverse")) + Print(P(2, "path_get_point_x", {Num(0)})) + Drop(P(2, "path_mirror")) +
        Print(P(2, "path_get_point_x", {Num(0)})) + Drop(P(2, "path_delete_point", {Num(1)})) +
        Drop(P(2, "path_set_precision", {Num(12)})) + Print(P(2, "path_get_precision")) +
        Drop(P(2, "path_set_kind", {Num(2)})) + Print(P(2, "path_get_kind")) + Drop(P(2, "path_clear_points")) +
        Print(P(2, "path_get_length")) + Print(P(2, "path_get_y", {Num(0.5)}));
    RunnerProcessResult run = Play("builtins", PathGame(code));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"1", "0", "0", "pth_curve", "<undefined>", "12", "1", "0", "2", "10", "5", "75", "0", "1",
                      "-1", "0", "new", "3", "__newpath3", "4", "1", "60", "4", "1", "0", "<undefined>", "10", "edit",
                      "5", "60", "15", "5", "8", "0", "0", "0"});
}

TEST_F(PathProcess, ReversingAPathOfNoPointsOrOneChangesNothing) {
    const Expr p = Global("p");
    const std::string code = SetGlobal("p", Call("path_add")) + Drop(Call("path_reverse", {p})) +
                             Print(Call("path_get_number", {p})) + Print(Call("path_get_length", {p})) +
                             Drop(Call("path_add_point", {p, Num(3), Num(4), Num(50)})) +
                             Drop(Call("path_reverse", {p})) + Print(Call("path_get_number", {p})) +
                             Print(Call("path_get_point_x", {p, Num(0)})) +
                             Print(Call("path_get_point_speed", {p, Num(0)}));
    RunnerProcessResult run = Play("reverse", PathGame(code));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"0", "0", "1", "3", "50"});
}

TEST_F(PathProcess, MisuseIsARuntimeError) {
    struct Case {
        const char* name;
        std::string code;
        const char* message;
    } cases[] = {
        {"self", Drop(P(2, "path_assign", {Num(2)})), "ERROR: Can not assign a path to itself!"},
        {"assign", Drop(P(2, "path_assign", {Num(1)})), "Error assigning a path."},
        {"source", Drop(P(2, "path_append", {Num(1)})), "Appending a non-existing path."},
        {"append", Drop(P(1, "path_append", {Num(2)})), "Appending to non-existing path."},
        {"duplicate", Drop(P(1, "path_duplicate")), "Trying to duplicate non-existing path."},
        {"delete", Drop(P(1, "path_delete")), "Trying to delete non-existing path."},
        {"range", Drop(P(3, "path_get_length")), "invalid reference to (path) - requested 3 max is 3"},
        {"start", Drop(P(2, "path_start", {Num(1), Num(0), Num(0)})),
         "path_start :: function cannot be called from outside the scope of an instance"},
        {"end", Drop(Call("path_end")), "path_end :: function cannot be called from outside the scope of an instance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerProcessResult run = Play(c.name, PathGame(c.code));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.Has(c.message)) << run.output;
    }
}

// A designed smooth path of 5,000 corners at precision 8 (control points 40 px
// apart on a line, speeds 0 and 100 in turn): its legs reach 4 px after a few
// halvings, so it computes at most 15 points a corner, not 255, and loads.
// Its length (summed in floats over some 75,000 legs) and its middle are read
// in hundreds.
Expr PathHundreds(const Expr& e) { return {e.code + Num(100).code + "div.v.v\n"}; }

TEST_F(PathProcess, ALongSmoothDesignedPathLoadsWithItsPoints) {
    std::string points;
    for (int k = 0; k < 5002; ++k)
        points += (k ? "," : "") + std::to_string(40 * k) + ",0," + std::to_string(k % 2 ? 100 : 0);
    const std::string code =
        Print(P(0, "path_get_number")) + Print(P(0, "path_get_precision")) +
        Print(P(0, "path_get_point_x", {Num(5001)})) + Print(P(0, "path_get_point_speed", {Num(4999)})) +
        Print(P(0, "path_get_x", {Num(1)})) + Print(Call("round", {PathHundreds(P(0, "path_get_length"))})) +
        Print(Call("round", {PathHundreds(P(0, "path_get_x", {Num(0.5)}))})) +
        Print(P(0, "path_get_y", {Num(0.25)})) + Print(P(0, "path_get_speed", {Num(1)}));
    const std::string game = "header rooms=0\nobject obj_a\npath pth_long kind=1 precision=8 points=" + points +
                             "\nroom rm code=rm_code\n" + RoomProcess_Code("rm_code", code);
    RunnerProcessResult run = Play("long", game);
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"5002", "8", "200040", "100", "200040", "2000", "1000", "0", "100"});
}

// Every change of a path is bounded as a designed path is when it loads: one
// that would let the computation pass the budget raises an error naming the
// path and leaves it as it was (read back after each refusal), and one that
// fits goes through. pth_tiny is a closed smooth path at precision 30 with
// legs of 3 px (5 points); pth_chain an open one at precision 8 of 8,258
// points 300 px apart, every corner 127 points, 62 below the budget, so that
// removing an inner point (two corners of 255 points) or adding one at its
// end (a corner more) passes it, while removing the first point and adding
// one at the end fits; pth_line and pth_curve4 have 5,000 points 1,000 px
// apart, straight, and smooth at precision 4; pth_far is straight, 10^9 px long.
TEST_F(PathProcess, AChangeThatWouldPassTheBudgetIsRefusedAndLeavesThePath) {
    auto line = [](int count, int step) {
        std::string points;
        for (int k = 0; k < count; ++k) points += (k ? "," : "") + std::to_string(step * k) + ",0,100";
        return points;
    };
    const std::string paths = "path pth_tiny kind=1 closed=1 precision=30 points=0,0,100,3,0,100,3,3,100\n"
                              "path pth_chain kind=1 precision=8 points=" + line(8258, 300) +
                              "\npath pth_line precision=8 points=" + line(5000, 1000) +
                              "\npath pth_curve4 kind=1 precision=4 points=" + line(5000, 1000) +
                              "\npath pth_far points=0,0,100,1000000000,0,100\n";
    const auto refused = [](const Expr& change, const Expr& check) {
        return TryPrintingMessage(Drop(change)) + Print(check);
    };
    const Expr x1 = P(0, "path_get_point_x", {Num(1)}), tinyCount = P(0, "path_get_number"),
               chainCount = P(1, "path_get_number");
    const std::string code =
        refused(P(0, "path_rescale", {Num(1e9), Num(1e9)}), x1) +
        refused(P(0, "path_change_point", {Num(1), Num(1e9), Num(0), Num(100)}), x1) +
        refused(P(0, "path_insert_point", {Num(1), Num(1e9), Num(1e9), Num(100)}), tinyCount) +
        refused(P(0, "path_add_point", {Num(1e9), Num(1e9), Num(100)}), tinyCount) +
        refused(P(0, "path_append", {Num(4)}), tinyCount) + refused(P(0, "path_shift", {Num(1e31), Num(0)}), x1) +
        Print(Str("chain")) + Drop(P(1, "path_change_point", {Num(0), Num(0), Num(0), Num(50)})) +
        refused(P(1, "path_delete_point", {Num(4000)}), chainCount) +
        refused(P(1, "path_add_point", {Num(300 * 8258), Num(0), Num(100)}), chainCount) +
        refused(P(1, "path_insert_point", {Num(8258), Num(300 * 8258), Num(0), Num(100)}), chainCount) +
        Drop(P(1, "path_delete_point", {Num(0)})) + Print(chainCount) +
        Drop(P(1, "path_add_point", {Num(300 * 8258), Num(0), Num(100)})) + Print(chainCount) +
        refused(P(1, "path_rescale", {Num(2), Num(2)}), P(1, "path_get_point_x", {Num(1)})) +
        refused(P(1, "path_set_closed", {Num(1)}), P(1, "path_get_closed")) +
        refused(P(2, "path_set_kind", {Num(1)}), P(2, "path_get_kind")) +
        refused(P(3, "path_set_precision", {Num(8)}), P(3, "path_get_precision")) +
        // A copy of a path fits as its source does.
        SetGlobal("p", Call("path_add")) + Drop(Call("path_assign", {Global("p"), Num(0)})) +
        Print(Call("path_get_number", {Global("p")})) + Print(P(1, "path_get_x", {Num(0)})) +
        // Read back, pth_tiny is computed as it was: a few points, not gigabytes.
        Print(P(0, "path_get_length")) + Print(Str("done"));
    RunnerProcessResult run = Play("bounded", "header rooms=0\nobject obj_a\n" + paths + "room rm code=rm_code\n" +
                                                  RoomProcess_Code("rm_code", code));
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 4000);
    const auto error = [](const char* builtin, int path, const char* name) {
        return std::string(builtin) + ": path " + std::to_string(path) + " (" + name +
               ") would compute more than 1048576 points; it stays as it was";
    };
    ExpectLines(run, {error("path_rescale", 0, "pth_tiny"), "3", error("path_change_point", 0, "pth_tiny"), "3",
                      error("path_insert_point", 0, "pth_tiny"), "3", error("path_add_point", 0, "pth_tiny"), "3",
                      error("path_append", 0, "pth_tiny"), "3", error("path_shift", 0, "pth_tiny"), "3", "chain",
                      error("path_delete_point", 1, "pth_chain"), "8258", error("path_add_point", 1, "pth_chain"),
                      "8258", error("path_insert_point", 1, "pth_chain"), "8258", "8257", "8258",
                      error("path_rescale", 1, "pth_chain"), "600", error("path_set_closed", 1, "pth_chain"), "0",
                      error("path_set_kind", 2, "pth_line"), "0", error("path_set_precision", 3, "pth_curve4"), "4",
                      "3", "300", "6.40", "done"});
}

TEST_F(PathProcess, MalformedEntriesRefuseTheGame) {
    const std::string room = "object obj_a\nroom rm\n";
    // Corners 20,000 px across at precision 12 reach all 12 levels: 298 x 4,095 points.
    std::string wide;
    for (int k = 0; k < 300; ++k)
        wide += (k ? "," : "") + std::to_string(k % 2 ? 20000 : 0) + "," + std::to_string(k) + ",100";
    struct Case {
        const char* name;
        std::string path;
        const char* message;
    } cases[] = {
        {"count", "path pth count=100000 points=0,0,100\n", "PATH entry 0 at"},
        {"negative", "path pth count=-2 points=0,0,100\n", "PATH entry 0 at"},
        // Precision 40 on corners 10^9 px across: 2^40 points a corner.
        {"budget", "path pth kind=1 closed=1 precision=40 points=0,0,100,1000000000,0,100,1000000000,1000000000,100\n",
         "PATH entry 0 (pth): a smooth path of 3 points at precision 40 could compute more than 1048576 points"},
        {"wide", "path pth_wide kind=1 precision=12 points=" + wide + "\n",
         "PATH entry 0 (pth_wide): a smooth path of 300 points at precision 12 could compute more than 1048576 points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerProcessResult run = Play(c.name, std::string("header rooms=0\n") + c.path + room);
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_TRUE(run.Has(c.message)) << run.output;
    }
}

}  // namespace
