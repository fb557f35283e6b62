// The runner executable on games whose first room's creation code creates,
// copies, changes, destroys, finds, counts and (de)activates instances, with
// events that say when they run: what the games print and how they end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "room_code_process.h"

namespace {

// ---- a little assembly -------------------------------------------------------------------------

// Object indices of the games below.
Expr Obj(int index) { return Num(index); }

std::string InstanceCode(const std::string& name, const std::string& body) { return RoomProcess_Code(name, body); }
// An event whose code prints "<label>".
std::string Event(const std::string& object, const std::string& type, const std::string& label,
                  const std::string& more = "") {
    const std::string code = "ev_" + object + "_" + type;
    return InstanceCode(code, Print(Str(label)) + more) + "event " + object + " " + type + " 0 " + code + "\n";
}

// obj_a (0) with every life event, obj_b (1) with Pre-Create and Create, obj_c
// (2) a child of obj_a; the first room runs `roomCode`.
std::string InstanceGame(const std::string& roomCode, const std::string& extra = "") {
    return "header rooms=0 last_instance=100100\n"
           "object obj_a\nobject obj_b\nobject obj_c parent=obj_a\n" +
           Event("obj_a", "precreate", "a precreate") + Event("obj_a", "create", "a create") +
           Event("obj_a", "destroy", "a destroy") + Event("obj_a", "cleanup", "a cleanup") +
           Event("obj_b", "precreate", "b precreate") + Event("obj_b", "create", "b create") + extra +
           "room rm code=rm_code\nlayer rm Things 7 50\n" + InstanceCode("rm_code", roomCode);
}

Expr InstanceCreate(double x, double y, int object) { return RoomProcess_Create(x, y, object); }

class InstanceProcess : public RoomCodeProcess {
protected:
    InstanceProcess() : RoomCodeProcess("instance_process") {}
};

TEST_F(InstanceProcess, CreationAndDestructionRunTheirEventsInOrder) {
    const Expr vars = Call("@@NewObject@@", {Str("hp"), Num(7)});
    const std::string code =
        SetGlobal("a", Call("instance_create_depth", {Num(10), Num(20), Num(0), Obj(0), vars})) + Print(Global("a")) +
        With(Global("a"), Print(SelfVar("hp")) + Print(SelfVar("x"))) +
        // Destroyed twice: its events run once.
        Drop(Call("instance_destroy", {Global("a")})) + Drop(Call("instance_destroy", {Global("a")})) +
        Print(Call("instance_exists", {Global("a")})) + Print(Call("instance_number", {Obj(0)})) +
        // Without the Destroy event: Clean Up only.
        SetGlobal("b", InstanceCreate(0, 0, 0)) + Print(Str("quiet")) +
        Drop(Call("instance_destroy", {Global("b"), Num(0)})) +
        // By layer name and by layer id; an unknown layer id makes nothing.
        Print(Call("instance_create_layer", {Num(1), Num(2), Str("Things"), Obj(1)})) +
        Print(Call("instance_create_layer", {Num(1), Num(2), Num(7), Obj(1)})) +
        Print(Call("instance_create_layer", {Num(1), Num(2), Num(99), Obj(1)})) +
        Print(Call("instance_number", {Num(-3)})) + Print(Str("done"));
    RunnerProcessResult run = Play("create", InstanceGame(code));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"a precreate", "a create", "ref instance 100101", "7", "10", "a destroy", "a cleanup", "0", "0",
                      "a precreate", "a create", "quiet", "a cleanup", "b precreate", "b create",
                      "ref instance 100103", "b precreate", "b create", "ref instance 100104",
                      "ref instance -4", "2", "done"});
    EXPECT_EQ(run.output.find("a destroy", run.output.find("quiet")), std::string::npos) << run.output;
    EXPECT_TRUE(run.Has("Specified layer does not exist")) << run.output;
}

TEST_F(InstanceProcess, MissingObjectsAndLayersAreRuntimeErrors) {
    struct Case {
        const char* name;
        Expr call;
        const char* message;
    } cases[] = {
        {"object", InstanceCreate(0, 0, 9), "Creating instance for non-existing object: 9"},
        {"layer", Call("instance_create_layer", {Num(0), Num(0), Str("Nowhere"), Obj(1)}),
         "instance_create_layer :: specified layer \"Nowhere\" does not exist"},
        {"change", Call("instance_change", {Obj(9), Num(1)}), "Asking to change into non-existing object: 9"},
        {"copy", Call("instance_copy", {Num(1)}), "instance_copy : source is not an instance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerProcessResult run = Play(c.name, InstanceGame(Print(c.call)));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.Has(c.message)) << run.output;
    }
}

TEST_F(InstanceProcess, ChangesAreSeenByWithAndCountsBeforeTheFlush) {
    const std::string code =
        SetGlobal("a", InstanceCreate(0, 0, 0)) + SetGlobal("n", Num(0)) +
        With(Global("a"), Drop(Call("instance_change", {Obj(1), Num(0)}))) +
        // Changed into obj_b without events: found under obj_b, and through obj_a's list.
        With(Obj(1), Print(Str("with b"))) + With(Obj(0), Print(Str("with a"))) +
        Print(Call("instance_number", {Obj(1)})) + Print(Call("instance_number", {Obj(0)})) +
        // With events, into obj_a again: Destroy, Clean Up, then obj_a's Pre-Create and Create.
        SetGlobal("c", InstanceCreate(0, 0, 1)) + Print(Str("events")) +
        With(Global("c"), Drop(Call("instance_change", {Obj(0), Num(1)}))) +
        // To its own object: nothing.
        Print(Str("same")) + With(Global("c"), Drop(Call("instance_change", {Obj(0), Num(1)}))) + Print(Str("done"));
    RunnerProcessResult run = Play("change", InstanceGame(code));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"with b", "with a", "1", "0", "b precreate", "b create", "events", "a precreate", "a create",
                      "same", "done"});
    EXPECT_EQ(run.output.find("a destroy"), std::string::npos) << "obj_b has no Destroy event\n" << run.output;
    const size_t same = run.output.find("\nsame\n");
    EXPECT_EQ(run.output.find("a create", same), std::string::npos) << run.output;
}

TEST_F(InstanceProcess, ChangeInsideDestroyRunsOnlyTheNewCreation) {
    // obj_a's Destroy event of this game changes the instance into obj_b with events.
    const std::string extra = InstanceCode("ev_destroy_change", Drop(Call("instance_change", {Obj(1), Num(1)}))) +
                              "event obj_c destroy 0 ev_destroy_change\n";
    const std::string code = SetGlobal("c", InstanceCreate(0, 0, 2)) + Print(Str("destroying")) +
                             Drop(Call("instance_destroy", {Global("c")})) + Print(Str("done"));
    RunnerProcessResult run = Play("destroy_change", InstanceGame(code, extra));
    EXPECT_EQ(run.status, 0) << run.output;
    // Clean Up then runs as the instance's new object, which has none.
    ExpectLines(run, {"destroying", "b precreate", "b create", "done"});
    EXPECT_FALSE(run.Has("a cleanup")) << run.output;
}

TEST_F(InstanceProcess, FindingCountingAndCopying) {
    const std::string code =
        SetGlobal("a1", InstanceCreate(0, 0, 0)) + SetGlobal("a2", InstanceCreate(50, 0, 0)) +
        SetGlobal("c1", InstanceCreate(100, 0, 2)) + Drop(Call("instance_destroy", {Global("a1"), Num(0)})) +
        // The destroyed first one is skipped; the child counts for its parent.
        Print(Call("instance_find", {Obj(0), Num(0)})) + Print(Call("instance_find", {Obj(0), Num(2)})) +
        // 2^31 reads as the lowest 32-bit number: no instance, as for -1.
        Print(Call("instance_find", {Obj(0), Num(2147483648.0)})) + Print(Call("instance_find", {Obj(0), Num(-1)})) +
        Print(Call("instance_number", {Obj(0)})) + Print(Call("instance_number", {Obj(2)})) +
        Print(Call("instance_nearest", {Num(90), Num(0), Obj(0)})) +
        Print(Call("instance_furthest", {Num(90), Num(0), Obj(0)})) +
        Print(Call("instance_nearest", {Num(90), Num(0), Global("a2")})) +
        Print(Call("instance_exists", {Call("ds_list_create")})) +
        Print(Call("instance_exists", {Call("@@NewWFLArray@@", {Global("a2")})})) +
        Print(Call("instance_exists", {Obj(2)})) + Print(Call("instance_id_get", {Num(1)})) +
        // Copies of a2: with events, then without.
        With(Global("a2"), SetGlobal("k1", Call("instance_copy", {Num(1)})) + Print(Str("quiet copy")) +
                               SetGlobal("k2", Call("instance_copy", {Num(0)}))) +
        Print(Global("k1")) + Print(Global("k2")) + Print(Call("instance_number", {Obj(0)})) +
        With(Global("k2"), Print(SelfVar("x"))) + Print(Str("done"));
    RunnerProcessResult run = Play("find", InstanceGame(code));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"a cleanup", "ref instance 100102", "-4", "-4", "-4", "2", "1", "ref instance 100103",
                      "ref instance 100102", "-4", "0", "0", "1", "100102", "a precreate", "a create", "quiet copy",
                      "ref instance 100104", "ref instance 100105", "4", "50", "done"});
    const size_t quiet = run.output.find("\nquiet copy\n");
    EXPECT_EQ(run.output.find("a create", quiet), std::string::npos) << run.output;
}

TEST_F(InstanceProcess, DeactivationAndActivation) {
    const std::string count = Print(Call("instance_number", {Obj(0)}));
    const std::string code =
        SetGlobal("a1", InstanceCreate(0, 0, 0)) + SetGlobal("a2", InstanceCreate(100, 100, 0)) +
        SetGlobal("c1", InstanceCreate(300, 0, 2)) + count +        // 3
        Drop(Call("instance_deactivate_all", {Num(1)})) + count +   // 0
        Drop(Call("instance_activate_object", {Obj(2)})) + count +  // 1: the child
        Drop(Call("instance_activate_all")) + count +               // 3
        Drop(Call("instance_deactivate_region", {Num(50), Num(50), Num(100), Num(100), Num(1), Num(0)})) + count +  // 2
        With(Obj(0), Print(SelfVar("x"))) +                                                             // 0, 300
        Drop(Call("instance_activate_region", {Num(50), Num(50), Num(10), Num(10), Num(0)})) + count +  // 3
        Drop(Call("instance_deactivate_object", {Obj(2)})) + count +                                    // 2
        Drop(Call("instance_activate_object", {Obj(0)})) + count +  // 3: through the parent
        // A deactivated instance is not destroyed.
        Drop(Call("instance_deactivate_object", {Global("a1")})) + Drop(Call("instance_destroy", {Global("a1")})) +
        Drop(Call("instance_activate_object", {Global("a1")})) + count + Print(Str("done"));
    RunnerProcessResult run = Play("activation", InstanceGame(code));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"3", "0", "1", "3", "2", "0", "300", "3", "2", "3", "3", "done"});
    EXPECT_FALSE(run.Has("a destroy")) << run.output;
}

}  // namespace

// The activation snapshots belong to the room that took them. An empty
// first room that deactivates everything and moves on leaves the next
// room's deactivate-all working on that room's instances; a kept room left
// with an instance deactivated (its deactivated snapshot taken by a call
// that changed nothing) gives the next room's activate-all nothing, and its
// own activate-all brings the instance back when the room is visited again.
TEST_F(InstanceProcess, ActivationSnapshotsEndWithTheirRoom) {
    const std::string count = Print(Call("instance_number", {Obj(0)}));
    const std::string first =
        "header rooms=0,1 last_instance=100100\nobject obj_a\n"
        "room rm_first code=first_code\nroom rm_next code=next_code\n"
        "instance rm_next obj_a 0 0 100001\ninstance rm_next obj_a 10 0 100002\n" +
        InstanceCode("first_code", Drop(Call("instance_deactivate_all", {Num(0)})) + Drop(Call("room_goto", {Num(1)}))) +
        InstanceCode("next_code", Print(Str("next")) + count + Drop(Call("instance_deactivate_all", {Num(0)})) +
                                      count + Print(Str("done")));
    const auto inRoom = [](int room, const std::string& body) { return IfEqual(Builtin("room"), Num(room), body); };
    const auto visit = [](int visits, const std::string& body) { return IfEqual(Global("visits"), Num(visits), body); };
    // obj_ctrl's Room Start deactivates obj_a in the kept room's first visit
    // and asks for obj_b (none) back; elsewhere it activates all. Its Step
    // counts obj_a and goes on: kept room, other room, kept room again.
    const std::string start =
        inRoom(0, visit(0, Drop(Call("instance_deactivate_object", {Obj(0)})) +
                               Drop(Call("instance_activate_object", {Obj(1)})))) +
        inRoom(1, Drop(Call("instance_activate_all"))) + inRoom(0, visit(1, Drop(Call("instance_activate_all"))));
    // (The later visit's part first: the first visit's part moves visits on.)
    const std::string step = inRoom(0, visit(1, Print(Str("kept again")) + count + SetGlobal("visits", Num(2)))) +
                             inRoom(1, Print(Str("other")) + count + Drop(Call("room_goto", {Num(0)}))) +
                             inRoom(0, visit(0, Print(Str("kept")) + count + SetGlobal("visits", Num(1)) +
                                                    Drop(Call("room_goto", {Num(1)}))));
    const std::string kept =
        "header rooms=0,1 last_instance=100100\nobject obj_a\nobject obj_b\nobject obj_ctrl\n"
        "event obj_ctrl other 4 ctrl_start\nevent obj_ctrl step 0 ctrl_step\n"
        "room rm_keep persistent=1\nroom rm_other\n"
        "instance rm_keep obj_a 0 0 100001\ninstance rm_keep obj_ctrl 0 0 100002\n"
        "instance rm_other obj_ctrl 0 0 100003\n" +
        InstanceCode("ctrl_start", start) + InstanceCode("ctrl_step", step) +
        InstanceCode("wfl_GlobalScript_init", SetGlobal("visits", Num(0))) + "global_init wfl_GlobalScript_init\n";
    const std::vector<RunnerProcessResult> runs = PlayAll({{"first_room", first}, {"kept_room", kept}}, 6);
    EXPECT_EQ(runs[0].status, 0) << runs[0].output;
    ExpectLines(runs[0], {"next", "2", "0", "done"});
    EXPECT_EQ(runs[1].status, 0) << runs[1].output;
    ExpectLines(runs[1], {"kept", "0", "other", "0", "kept again", "1"});
}
