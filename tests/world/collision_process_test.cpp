// The runner executable on games whose first room's creation code asks the
// collision built-ins about the instances it made: with sprites, from their
// boxes; without, an instance's box is a point that touches nothing, so every
// query misses, single forms answer the plain number -4, list forms count 0
// and the place questions find the places free. Wrong handle types end the
// game with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "room_code_process.h"

namespace {


// obj_a (0), obj_b (1) a child of obj_a, obj_wall (2) solid; the first room runs `roomCode`.
std::string Game(const std::string& roomCode) {
    return "header rooms=0 last_instance=100100\n"
           "object obj_a\nobject obj_b parent=obj_a\nobject obj_wall solid=1\n"
           "room rm code=rm_code\nlayer rm Things 7 50\n" +
           RoomProcess_Code("rm_code", roomCode);
}

Expr Create(double x, double y, int object) { return RoomProcess_Create(x, y, object); }

class CollisionProcess : public RoomCodeProcess {
protected:
    CollisionProcess() : RoomCodeProcess("collision_process") {}
};

TEST_F(CollisionProcess, BuiltinsAnswerForInstancesWithoutSprites) {
    const Expr list = Global("list");
    const std::string asA = With(Global("a"), Print(Call("place_meeting", {Num(12), Num(12), Num(1)})) +
                                                  Print(Call("place_free", {Num(12), Num(12)})) +
                                                  Print(Call("place_empty", {Num(12), Num(12)})) +
                                                  Print(Call("place_empty", {Num(12), Num(12), Num(2)})) +
                                                  Print(Call("instance_place", {Num(12), Num(12), Num(-3)})) +
                                                  Print(Call("instance_place_list", {Num(12), Num(12), Num(-3), list, Num(1)})));
    const std::string code =
        SetGlobal("a", Create(10, 10, 0)) + SetGlobal("b", Create(12, 12, 1)) + SetGlobal("w", Create(30, 30, 2)) +
        SetGlobal("list", Call("ds_list_create")) + Print(Str("queries")) +
        Print(Call("collision_point", {Num(12), Num(12), Num(0), Num(1), Num(0)})) +
        Print(Call("collision_rectangle", {Num(0), Num(0), Num(100), Num(100), Num(-3), Num(0), Num(0)})) +
        Print(Call("collision_circle", {Num(12), Num(12), Num(50), Num(0), Num(0), Num(0)})) +
        Print(Call("collision_ellipse", {Num(0), Num(0), Num(40), Num(40), Num(0), Num(0), Num(0)})) +
        Print(Call("collision_line", {Num(0), Num(0), Num(40), Num(40), Num(2), Num(0), Num(0)})) +
        Print(Call("collision_rectangle_list", {Num(0), Num(0), Num(100), Num(100), Num(-3), Num(0), Num(0), list, Num(1)})) +
        Print(Call("instance_position", {Num(10), Num(10), Num(0)})) +
        Print(Call("instance_position_list", {Num(10), Num(10), Num(-3), list, Num(0)})) +
        Print(Call("position_empty", {Num(10), Num(10)})) +
        Print(Call("position_meeting", {Num(10), Num(10), Num(0)})) + Print(Str("place")) + asA +
        Print(Call("ds_list_size", {list})) + Drop(Call("position_destroy", {Num(10), Num(10)})) +
        Print(Call("instance_number", {Num(-3)})) + Print(Str("done"));
    RunnerProcessResult run = Play("answers", Game(code));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"queries", "-4", "-4", "-4", "-4", "-4", "0", "-4", "0", "1", "0", "place", "0", "1", "1", "1",
                      "-4", "0", "0", "3", "done"});
}

// The game of Game() with a 16 x 16 box sprite on each object.
std::string BoxGame(const std::string& roomCode) {
    return "header rooms=0 last_instance=100100\n"
           "texture width=16 height=16\ntpag 0 x=0 y=0 w=16 h=16 bw=16 bh=16\n"
           "sprite spr_box width=16 height=16 bbox=0,0,15,15 collision=0 frames=0\n"
           "object obj_a sprite=0\nobject obj_b sprite=0 parent=obj_a\nobject obj_wall sprite=0 solid=1\n"
           "room rm code=rm_code\n" +
           RoomProcess_Code("rm_code", roomCode);
}

// With a 16 x 16 box sprite: obj_a at (10, 10), obj_b at (20, 20) and a
// solid obj_wall at (40, 10) touch as their boxes say.
TEST_F(CollisionProcess, BuiltinsAnswerFromSpriteBoxes) {
    const Expr list = Global("list");
    const std::string code =
        SetGlobal("a", Create(10, 10, 0)) + SetGlobal("b", Create(20, 20, 1)) + SetGlobal("w", Create(40, 10, 2)) +
        SetGlobal("list", Call("ds_list_create")) + Print(Str("queries")) +
        Print(Call("collision_point", {Num(12), Num(12), Num(0), Num(1), Num(0)})) +
        Print(Call("collision_point", {Num(22), Num(22), Num(1), Num(1), Num(0)})) +
        Print(Call("collision_line", {Num(0), Num(50), Num(60), Num(50), Num(-3), Num(0), Num(0)})) +
        Print(Call("collision_rectangle_list", {Num(0), Num(0), Num(60), Num(60), Num(-3), Num(0), Num(0), list, Num(1)})) +
        Print(Call("ds_list_find_value", {list, Num(0)})) + Print(Call("ds_list_find_value", {list, Num(2)})) +
        Print(Call("instance_position", {Num(45), Num(15), Num(2)})) +
        Print(Call("position_meeting", {Num(27), Num(27), Num(0)})) + Print(Str("place")) +
        With(Global("a"), Print(Call("place_meeting", {Num(10), Num(10), Num(1)})) +
                              Print(Call("place_free", {Num(10), Num(10)})) +
                              Print(Call("place_free", {Num(30), Num(10)})) +
                              Print(Call("instance_place", {Num(30), Num(10), Num(2)})) +
                              Print(Call("place_empty", {Num(100), Num(100)})) + Print(SelfVar("x"))) +
        Drop(Call("position_destroy", {Num(45), Num(15)})) + Print(Call("instance_exists", {Global("w")})) +
        Print(Str("done"));
    RunnerProcessResult run = Play("sprites", BoxGame(code));
    EXPECT_EQ(run.status, 0) << run.output;
    // The ordered list runs from the rectangle's centre (30, 30): obj_b, obj_wall, obj_a.
    ExpectLines(run, {"queries", "ref instance 100101", "ref instance 100102", "-4", "3", "ref instance 100102",
                      "ref instance 100101", "ref instance 100103", "1", "place", "1", "1", "0", "ref instance 100103",
                      "1", "10", "0", "done"});
}

std::string SetSelf(const std::string& name, const Expr& e) {
    return e.code + "pop.v.v -1 var:" + name + ":0xA0000000\n";
}

// Tree queries answer in the order the instances entered the tree, however
// they moved since: a small move (kept in place), a jump away and back
// (entered again), a move of the solid wall. obj_wall is solid, so it entered
// at its creation; the first query for all instances entered a and b; d,
// made later, enters at once (its object is marked by then).
TEST_F(CollisionProcess, TreeQueriesAnswerInEntryOrderWhileInstancesMove) {
    auto listAt = [](double x, double y) {
        const Expr list = Global("list");
        return SetGlobal("list", Call("ds_list_create")) +
               Print(Call("collision_rectangle_list", {Num(x), Num(y), Num(x + 1), Num(y + 1), Num(-3), Num(0), Num(0),
                                                       list, Num(0)})) +
               Print(Call("ds_list_find_value", {list, Num(0)})) + Print(Call("ds_list_find_value", {list, Num(1)})) +
               Print(Call("ds_list_find_value", {list, Num(2)}));
    };
    const std::string code =
        SetGlobal("a", Create(10, 10, 0)) + SetGlobal("b", Create(12, 12, 1)) + SetGlobal("w", Create(14, 14, 2)) +
        listAt(20, 20) + With(Global("a"), SetSelf("x", Num(11))) + With(Global("b"), SetSelf("x", Num(300))) +
        listAt(20, 20) + With(Global("b"), SetSelf("x", Num(12))) + With(Global("w"), SetSelf("y", Num(15))) +
        listAt(20, 20) + Print(Call("collision_rectangle", {Num(20), Num(20), Num(21), Num(21), Num(0), Num(0), Num(0)})) +
        Drop(Call("instance_destroy", {Global("a")})) + SetGlobal("d", Create(10, 10, 0)) + listAt(20, 20) +
        Print(Str("done"));
    RunnerProcessResult run = Play("entry order", BoxGame(code));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"3", "ref instance 100103", "ref instance 100101", "ref instance 100102",
                      "2", "ref instance 100103", "ref instance 100101", "undefined",
                      "3", "ref instance 100103", "ref instance 100101", "ref instance 100102",
                      "ref instance 100101",
                      "3", "ref instance 100103", "ref instance 100102", "ref instance 100104", "done"});
}

TEST_F(CollisionProcess, WrongHandleTypesAreRuntimeErrors) {
    const Expr list = Call("ds_list_create");
    struct Case {
        const char* name;
        std::string code;
        const char* message;
    } cases[] = {
        {"point", Print(Call("collision_point", {Num(0), Num(0), list, Num(0), Num(0)})),
         "collision_point being called with handle that isn't a tilemap, instance or object 33554433"},
        {"circle", Print(Call("collision_circle", {Num(0), Num(0), Num(3), list, Num(0), Num(0)})),
         "Collision test being called with handle that isn't a tilemap, instance or object 33554433"},
        {"position", Print(Call("instance_position", {Num(0), Num(0), list})),
         "instance_position being called with handle that isn't a tilemap, instance or object 33554433"},
        {"place", SetGlobal("a", Create(0, 0, 0)) + With(Global("a"), Print(Call("place_meeting", {Num(0), Num(0), list}))),
         "Collision test being called with handle that isn't a tilemap, instance or object 33554433"},
        {"self", Print(Call("place_free", {Num(0), Num(0)})), "current self is not an instance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerProcessResult run = Play(c.name, Game(c.code));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.Has(c.message)) << run.output;
    }
}

}  // namespace
