// The runner executable playing games frame by frame: the order of the
// creation, room, Update and Draw events, instances made during a pass,
// room requests, persistent instances and rooms, game_end, asynchronous
// events with their maps, and the room-boundary events.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// Appends the closing exit after the body, so a body need not end with one. A body may still hold
// an earlier exit, which skips what follows it.
std::string Code(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}
// An event of an object whose code prints `label`, then runs `more`.
std::string On(const std::string& object, const std::string& type, int subtype, const std::string& label,
               const std::string& more = "") {
    // The counter runs on across calls and across tests in one process, so no two events share a
    // code name even when one description is built from many pieces. The numbers themselves carry
    // no meaning.
    static int s_code = 0;
    const std::string code = "ev_" + std::to_string(++s_code);
    // Emits the code entry first and then the event line naming it, both ending in a newline, so
    // results can be joined with + in any number.
    return Code(code, Print(Str(label)) + more) + "event " + object + " " + type + " " + std::to_string(subtype) +
           " " + code + "\n";
}

// Counts whole lines only: "step" is not found inside "a step". The newline asked for in front
// means a match on the very first line of the text is not counted, nor is a last line without its
// newline.
size_t Count(const std::string& text, const std::string& line) {
    size_t n = 0;
    // The search resumes one character on, not after the match, because the newline that closes
    // one line also opens the next: "\na step\na step\n" gives 2, where skipping the whole match
    // would give 1.
    for (size_t at = text.find("\n" + line + "\n"); at != std::string::npos; at = text.find("\n" + line + "\n", at + 1))
        ++n;
    return n;
}

class FrameProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("frame_process"); }

    // Writes the description as a game into m_dir and runs it in the runner. The frame count is an
    // upper limit, as a game may end sooner through game_end or an error; the result carries the
    // exit status and the output the tests read.
    RunnerProcessResult Play(const std::string& name, const std::string& description, int frames) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames " + std::to_string(frames));
    }

    // Names only lines that should appear. A test that needs a line to be absent, or printed an
    // exact number of times, has to add a Count check.
    static void ExpectLines(const RunnerProcessResult& run, const std::vector<std::string>& lines) {
        RunnerProcess_ExpectLines(run, lines);
    }

    std::string m_dir;
};

// obj_a (0) handles every event of a frame and ends the game in its Step;
// obj_b (1) comes first in the room's list but after obj_a by index.
std::string EventOrderGame(const std::string& stepCode) {
    // Objects get their index from the order of these lines, so obj_a must stay first. The
    // last_instance value lies above the ids 100001 and 100002 placed in the room.
    std::string d = "header rooms=0 last_instance=100100\nobject obj_a\nobject obj_b\n";
    // stepCode goes into the Step event alone, after its label is printed, so a caller decides how
    // the game ends without touching the other events.
    d += On("obj_a", "precreate", 0, "a precreate") + On("obj_a", "create", 0, "a create") +
         On("obj_a", "other", 2, "a game start") + On("obj_a", "other", 4, "a room start") +
         On("obj_a", "step", 1, "a begin step") + On("obj_a", "step", 0, "a step", stepCode) +
         On("obj_a", "step", 2, "a end step") + On("obj_a", "keyboard", 0, "a no key") +
         On("obj_a", "keypress", 0, "a no press") + On("obj_a", "keyrelease", 0, "a no release") +
         On("obj_a", "other", 7, "a animation end") + On("obj_a", "other", 5, "a room end") +
         On("obj_a", "other", 3, "a game end") + On("obj_a", "cleanup", 0, "a cleanup");
    // Listed in the order the events are expected to fire, which is not the order of their
    // numbers: 76 comes before 72, and 77 before 74.
    const std::pair<int, const char*> draws[] = {{76, "a pre draw"}, {72, "a draw begin"}, {0, "a draw"},
                                                  {73, "a draw end"}, {77, "a post draw"}, {74, "a gui begin"},
                                                  {64, "a gui"},      {75, "a gui end"}};
    for (const auto& [subtype, label] : draws) d += On("obj_a", "draw", subtype, label);
    d += On("obj_b", "other", 4, "b room start") + On("obj_b", "step", 0, "b step");
    d += Code("rm_code", Print(Str("room code"))) + Code("b_code", Print(Str("b code"))) +
         Code("b_pre", Print(Str("b pre code"))) + Code("end_code", Print(Str("end code"))) + "game_end end_code\n";
    // Listing obj_b first sets the two orders apart: its creation code and Room Start come before
    // those of obj_a, while in the Step pass obj_a, with the lower index, comes first.
    d += "room rm code=rm_code\n"
         "instance rm obj_b 0 0 100001 code=b_code pre_code=b_pre\n"
         "instance rm obj_a 0 0 100002\n";
    return d;
}

TEST_F(FrameProcess, ARoomStartsThenFramesRunUpdateAndDrawUntilGameEnd) {
    RunnerProcessResult run = Play("order", EventOrderGame(Drop(Call("game_end"))), 5);
    EXPECT_EQ(run.status, 0) << run.output;
    // The end code runs inside the game_end call, between "a step" and "b step". The frame is
    // still played out: the other Step, End Step and all Draw events follow, and only then Room
    // End, Game End and Clean Up. At the start, Game Start comes before the room's code and Room
    // Start after it.
    ExpectLines(run, {"b pre code", "b code", "a precreate", "a create", "a game start", "room code", "b room start",
                      "a room start", "Entering main loop.", "a begin step", "a no key", "a no press",
                      "a no release", "a step", "end code", "###game_end###0", "b step", "a end step", "a pre draw",
                      "a draw begin", "a draw", "a draw end", "a post draw", "a gui begin", "a gui", "a gui end",
                      "a room end", "a game end", "a cleanup"});
    // The frame that called game_end is the last; no sprite, no Animation End.
    EXPECT_EQ(Count(run.output, "a step"), 1u) << run.output;
    // The end code has run during the call, so the closing of the game must not run it a second
    // time.
    EXPECT_EQ(Count(run.output, "end code"), 1u);
    EXPECT_EQ(Count(run.output, "a animation end"), 0u);
}

TEST_F(FrameProcess, GameEndKeepsItsExitCodeAndRunsTheEndCodeOnce) {
    // The second call passes no exit code. It must neither reset the 3 to 0 nor run the end code
    // again.
    const std::string step = Drop(Call("game_end", {Num(3)})) + Drop(Call("game_end"));
    RunnerProcessResult run = Play("exit", EventOrderGame(step), 5);
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_EQ(Count(run.output, "end code"), 1u) << run.output;
    // Both calls print their line, and the second one also shows 3: the code kept from the first
    // call, not a default of its own.
    EXPECT_EQ(Count(run.output, "###game_end###3"), 2u) << run.output;
    ExpectLines(run, {"a end step", "a room end", "a game end"});
}

TEST_F(FrameProcess, AnInstanceMadeInBeginStepGetsItsStepButNotThatBeginStep) {
    // obj_c has index 1, the last argument of instance_create_depth. It handles both Begin Step
    // and Step, so the output shows which of the two passes reached the new instance.
    const std::string d = "header rooms=0\nobject obj_a\nobject obj_c\n" +
                          On("obj_a", "step", 1, "a begin step",
                             Drop(Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)}))) +
                          On("obj_c", "create", 0, "c create") + On("obj_c", "step", 1, "c begin step") +
                          On("obj_c", "step", 0, "c step") + "room rm\ninstance rm obj_a 0 0 100001\n";
    // Must stay at one frame: in a second frame the instance made in the first would get its Begin
    // Step, and the count of 0 below would fail.
    RunnerProcessResult run = Play("made", d, 1);
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"a begin step", "c create", "c step"});
    EXPECT_EQ(Count(run.output, "c begin step"), 0u) << run.output;
}

TEST_F(FrameProcess, ARoomRequestInBeginStepEndsTheFrameThere) {
    const std::string d = "header rooms=0,1\nobject obj_a\n" +
                          On("obj_a", "step", 1, "a begin step", Drop(Call("room_goto", {Num(1)}))) +
                          On("obj_a", "step", 0, "a step") + On("obj_a", "step", 2, "a end step") +
                          On("obj_a", "keyboard", 0, "a no key") + On("obj_a", "draw", 0, "a draw") +
                          On("obj_a", "other", 5, "a room end") + Code("rm1_code", Print(Str("rm1 code"))) +
                          "room rm0\nroom rm1 code=rm1_code\ninstance rm0 obj_a 0 0 100001\n";
    // One frame is enough, as the change of room is carried out at the end of the frame that asked
    // for it: "a room end" and "rm1 code" appear without a second frame.
    RunnerProcessResult run = Play("request", d, 1);
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"Entering main loop.", "a begin step", "a room end", "rm1 code"});
    // obj_a is not persistent and rm1 holds no instance, so each of these lines could come only
    // from the rest of the interrupted frame.
    for (const char* line : {"a step", "a end step", "a no key", "a draw"})
        EXPECT_EQ(Count(run.output, line), 0u) << line << "\n" << run.output;
}

TEST_F(FrameProcess, PersistentInstancesAndRoomsCrossRoomChanges) {
    // rm0 (persistent) holds obj_p (persistent), obj_q and obj_next, which
    // moves on to rm1 in its Step; obj_back in rm1 goes back.
    const std::string d =
        "header rooms=0,1 last_instance=100100\n"
        "object obj_p persistent=1\nobject obj_q\nobject obj_next\nobject obj_back\n" +
        On("obj_p", "create", 0, "p create") + On("obj_p", "other", 4, "p room start", Print(SelfVar("id"))) +
        On("obj_q", "create", 0, "q create") + On("obj_q", "other", 4, "q room start") +
        On("obj_next", "step", 0, "next", Drop(Call("room_goto_next"))) + On("obj_back", "create", 0, "back create") +
        On("obj_back", "step", 0, "back", Drop(Call("room_goto_previous"))) +
        Code("rm0_code", Print(Str("rm0 code"))) + Code("rm1_code", Print(Str("rm1 code"))) +
        "room rm0 persistent=1 code=rm0_code\nroom rm1 code=rm1_code\n"
        "instance rm0 obj_p 0 0 100001\ninstance rm0 obj_q 0 0 100002\ninstance rm0 obj_next 0 0 100003\n"
        "instance rm1 obj_back 0 0 100004\n";
    // Each frame makes one room change: rm0 to rm1, back to rm0, and to rm1 again.
    RunnerProcessResult run = Play("persistent", d, 3);
    EXPECT_EQ(run.status, 0) << run.output;
    // On the way back rm0 gives only Room Start, with no Create and no room code, because it was
    // kept. rm1 is not persistent, so its second visit creates obj_back anew and runs its code
    // again.
    ExpectLines(run, {"p create", "q create", "rm0 code", "p room start", "ref instance 100001", "q room start",
                      "Entering main loop.", "next", "back create", "rm1 code", "p room start", "ref instance 100001",
                      "back", "q room start", "next", "back create", "rm1 code"});
    EXPECT_EQ(Count(run.output, "p create"), 1u) << run.output;
    EXPECT_EQ(Count(run.output, "q create"), 1u);
    EXPECT_EQ(Count(run.output, "rm0 code"), 1u);
    // obj_q stays behind in rm0, so it sees the start and the one return. obj_p goes along
    // everywhere and sees four Room Starts: rm0, rm1, rm0, rm1.
    EXPECT_EQ(Count(run.output, "q room start"), 2u);
    EXPECT_EQ(Count(run.output, "p room start"), 4u);
    // The same id at all four Room Starts shows that obj_p is carried over as one instance, not
    // made again in each room.
    EXPECT_EQ(Count(run.output, "ref instance 100001"), 4u);
}

TEST_F(FrameProcess, ARestartStartsTheFirstRoomAgainWithoutCarryingInstances) {
    // obj_p is persistent, so an ordinary room change would carry it along without a new Create.
    // After game_restart its Create has to run again.
    const std::string d = "header rooms=0\nobject obj_a\nobject obj_p persistent=1\n" +
                          On("obj_a", "other", 2, "game start") + On("obj_a", "other", 3, "game end") +
                          On("obj_a", "step", 0, "step", Drop(Call("game_restart"))) +
                          On("obj_p", "create", 0, "p create") + Code("rm_code", Print(Str("room code"))) +
                          "room rm code=rm_code\ninstance rm obj_a 0 0 100001\ninstance rm obj_p 0 0 100002\n";
    RunnerProcessResult run = Play("restart", d, 2);
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"p create", "game start", "room code", "Entering main loop.", "step", "game end", "p create",
                      "game start", "room code", "step", "game end", "p create", "game start", "room code"});
    // One Create at the start and one for the restart in each of the two frames.
    EXPECT_EQ(Count(run.output, "p create"), 3u) << run.output;
}

TEST_F(FrameProcess, PostedEventsArriveInOrderWithTheirMapsWhichGoAfterwards) {
    // Builds code that makes a map, keeps its id in a global, stores the text under "k" and posts
    // the map with an event number. Each post needs a global of its own, since the ids are looked
    // up again later to see whether the maps are gone.
    auto post = [](const std::string& global, int event, const std::string& text) {
        return SetGlobal(global, Call("ds_map_create")) +
               Drop(Call("ds_map_add", {Global(global), Str("k"), Str(text)})) +
               Drop(Call("event_perform_async", {Num(event), Global(global)}));
    };
    // Reads the text through async_load, so it gives the posted value only while an event is being
    // delivered. A wrong map there would show as the wrong text.
    const Expr value = Call("ds_map_find_value", {Builtin("async_load"), Str("k")});
    // Printed in End Step, one line for each map; 0 means the map no longer exists.
    std::string exists;
    for (const char* m : {"m1", "m2", "m3", "m4"}) exists += Print(Call("ds_exists", {Global(m), Num(1)}));
    // The posts are made in the order 63, 65, 70, 77 from the room's code, before the main loop.
    // Events 65 and 77 have handlers that must not run for a posted event. The instance stands at
    // x=-1, just past the left edge, for the two boundary events.
    const std::string d = "header rooms=0\nobject obj_a\n" + On("obj_a", "other", 63, "got 63", Print(value)) +
                          On("obj_a", "other", 70, "got 70", Print(value)) + On("obj_a", "other", 65, "wrong 65") +
                          On("obj_a", "other", 77, "wrong 77") + On("obj_a", "step", 2, "end step", exists) +
                          On("obj_a", "other", 0, "outside") + On("obj_a", "other", 1, "boundary") +
                          Code("rm_code", post("m1", 63, "one") + post("m3", 65, "three") + post("m2", 70, "two") +
                                              post("m4", 77, "four")) +
                          "room rm code=rm_code\ninstance rm obj_a -1 5 100001\n";
    RunnerProcessResult run = Play("async", d, 2);
    EXPECT_EQ(run.status, 0) << run.output;
    // Both deliveries come before the first End Step, and by then all four maps are gone,
    // including those posted with 65 and 77, whose handlers never ran.
    ExpectLines(run, {"Entering main loop.", "got 63", "one", "got 70", "two", "end step", "0", "0", "0", "0"});
    EXPECT_EQ(Count(run.output, "wrong 65") + Count(run.output, "wrong 77"), 0u) << run.output;
    // Outside Room once per exit; Intersect Boundary in every frame.
    EXPECT_EQ(Count(run.output, "outside"), 1u) << run.output;
    EXPECT_EQ(Count(run.output, "boundary"), 2u) << run.output;
}

TEST_F(FrameProcess, AFatalErrorInAnAsyncEventEndsTheGameAndFreesTheRequestBeingDelivered) {
    // The Save-Load event divides by zero: the game ends from inside the
    // delivery of its request (taken off the request list for it), which the
    // teardown frees with the rest; the leak checker finds nothing left.
    const std::string save = m_dir + "/save";
    // Points the save area at a directory below the test's own. It is set once, ahead of the loop,
    // and holds for both cases.
    Test_ScopedEnv area("WF_SAVE_AREA", save.c_str());
    struct Case {
        const char* name;
        std::string request;
    };
    // Two routes to the same event 72: a request posted by the game with a map of its own, and one
    // made by the runner for a buffer save of 16 bytes.
    const Case cases[] = {
        {"posted", SetGlobal("m", Call("ds_map_create")) +
                       Drop(Call("ds_map_add", {Global("m"), Str("k"), Str("posted")})) +
                       Drop(Call("event_perform_async", {Num(72), Global("m")}))},
        {"buffer_save", SetGlobal("b", Call("buffer_create", {Num(16), Num(1), Num(1)})) +
                            Drop(Call("buffer_save_async", {Global("b"), Str("saved.bin"), Num(0), Num(16)}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The division is written as raw instructions, 1 div 0 on integers, and the popnull after
        // it is not reached. The End Step handler only adds ordinary frames around the delivery.
        const std::string d = "header rooms=0\nobject obj_a\n" +
                              On("obj_a", "other", 72, "save-load event", "pushi 1\npushi 0\ndiv.i.i\npopnull.i\n") +
                              On("obj_a", "step", 2, "end step") + Code("rm_code", c.request) +
                              "room rm code=rm_code\ninstance rm obj_a 0 0 100001\n";
        // The limit of 30 leaves the save frames in which to finish and report. The error ends the
        // run before the limit matters.
        RunnerProcessResult run = Play(c.name, d, 30);
        EXPECT_EQ(run.status, 1) << run.output;
        ExpectLines(run, {"Entering main loop.", "save-load event"});
        // Status 1 alone would also fit other failures, so the message ties the end of the game to
        // the division.
        EXPECT_TRUE(run.Has("DoDiv :: Divide by zero")) << run.output;
        EXPECT_FALSE(run.Has("LeakSanitizer")) << run.output;
    }
}

TEST_F(FrameProcess, OutsideViewFiresForPositionsBeyondAVisibleView) {
    // The view covers 0 to 100 both ways: obj_in at 50,50 lies inside it, and obj_out at x=200
    // lies beyond its right edge. Event 40 belongs to view 0 and 41 to view 1, which the room does
    // not show.
    const std::string d = "header rooms=0\nobject obj_in\nobject obj_out\n" +
                          On("obj_in", "other", 40, "in outside view") +
                          On("obj_out", "other", 40, "out outside view") + On("obj_out", "other", 41, "view 1") +
                          "room rm view_flags=1\nview rm visible=1 x=0 y=0 width=100 height=100\n"
                          "instance rm obj_in 50 50 100001\ninstance rm obj_out 200 50 100002\n";
    RunnerProcessResult run = Play("views", d, 2);
    EXPECT_EQ(run.status, 0) << run.output;
    // Fires in both frames while the instance stays outside, unlike Outside Room, which fires once
    // per exit.
    EXPECT_EQ(Count(run.output, "out outside view"), 2u) << run.output;
    EXPECT_EQ(Count(run.output, "in outside view") + Count(run.output, "view 1"), 0u) << run.output;
}

TEST_F(FrameProcess, MissingRoomsEndTheGame) {
    struct Case {
        std::string description, message;
    };
    // The first game has no room to start in, so the number asked for is -1. The second starts
    // well and fails in its first Step, when room_goto_next is called in the only room.
    const Case cases[] = {
        {"no_default_rooms\n", "Unexisting room number: -1"},
        {"header rooms=0\nobject obj_a\n" + On("obj_a", "step", 0, "step", Drop(Call("room_goto_next"))) +
             "room rm\ninstance rm obj_a 0 0 100001\n",
         "Moving to next room after the last room."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunnerProcessResult run = Play("missing", c.description, 3);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.Has(c.message)) << run.output;
    }
}

// The Step pass over several instances of a few objects (obj_a 0, obj_b 1,
// obj_c 2), two frames: what events in it make, destroy, raise, nest or end
// changes only what the rule says.
TEST_F(FrameProcess, TheStepPassKeepsItsRulesWhateverItsEventsDo) {
    // The object lines fix the indices 0, 1 and 2 the cases rely on. The room line comes here
    // because the instance lines added at the end of each description name the room.
    const std::string objects = "header rooms=0\nobject obj_a\nobject obj_b\nobject obj_c\nroom rm\n";
    // Ids count up from 100001 in list order. The case that destroys 100002 depends on this: it is
    // the second instance, still to be visited when the first one's Step destroys it.
    auto instances = [](const std::vector<std::string>& objectNames) {
        std::string lines;
        int id = 100001;
        for (const std::string& name : objectNames)
            lines += "instance rm " + name + " 0 0 " + std::to_string(id++) + "\n";
        return lines;
    };
    // Prints the running event's type and number: 3 and 0 in a Step, 7 and 10 in user event 0.
    // Printed before and after the nested call, it shows that the Step's own pair is restored.
    const std::string printContext = Print(Builtin("event_type")) + Print(Builtin("event_number"));
    struct Case {
        const char* what;
        std::string description;
        int status;
        std::vector<std::pair<std::string, size_t>> counts;  // lines and how often each is printed
        std::vector<std::string> inOrder;                    // lines that come in this order
    };
    // Over two frames, two obj_a make two obj_b each time: the first pair steps in frame 2, the
    // second pair never does, so "b step" is 2. With 100002 destroyed, two of three instances step
    // per frame, giving 4, and the repeated instance_destroy calls raise no second Destroy. In the
    // error case obj_c is listed first but has the highest index, so both obj_a and then obj_b
    // step before it, and the error keeps it from stepping at all.
    const Case cases[] = {
        {"made during the pass: not visited by it, visited by the next",
         objects + On("obj_a", "step", 0, "a step", Drop(Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)}))) +
             On("obj_b", "step", 0, "b step") + instances({"obj_a", "obj_a"}),
         0,
         {{"a step", 4}, {"b step", 2}},
         {}},
        {"destroyed during the pass: skipped from then on",
         objects + On("obj_a", "step", 0, "a step", Drop(Call("instance_destroy", {Num(100002)}))) +
             On("obj_a", "destroy", 0, "a destroy") + instances({"obj_a", "obj_a", "obj_a"}),
         0,
         {{"a step", 4}, {"a destroy", 1}},
         {"a step", "a destroy", "a step", "a step", "a step"}},
        {"an error in one instance's Step ends the game there",
         objects + On("obj_a", "step", 0, "a step") +
             On("obj_b", "step", 0, "b step", Drop(Call("ds_list_size", {Num(99)}))) +
             On("obj_c", "step", 0, "c step") + instances({"obj_c", "obj_b", "obj_a", "obj_a"}),
         1,
         {{"a step", 2}, {"b step", 1}, {"c step", 0}},
         {"ds_list_size argument 1 invalid reference to (ds_list) - requested 99 max is 0"}},
        {"an event nested in a Step runs in its own context, then the Step's is back",
         objects + On("obj_a", "step", 0, "a step", printContext + Drop(Call("event_user", {Num(0)})) + printContext) +
             On("obj_a", "other", 10, "a user 0", printContext) + instances({"obj_a", "obj_a"}),
         0,
         {{"a step", 4}, {"a user 0", 4}},
         {"a step", "3", "0", "a user 0", "7", "10", "3", "0", "a step", "3", "0", "a user 0", "7", "10", "3", "0"}},
        {"exit ends one instance's Step, not the pass",
         objects + On("obj_a", "step", 0, "a step", "exit\n" + Print(Str("never"))) +
             On("obj_b", "step", 0, "b step") + instances({"obj_a", "obj_a", "obj_b"}),
         0,
         {{"a step", 4}, {"b step", 2}, {"never", 0}},
         {"a step", "a step", "b step", "a step", "a step", "b step"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunnerProcessResult run = Play("step_pass", c.description, 2);
        EXPECT_EQ(run.status, c.status) << run.output;
        // An entry with 0 checks that the line is absent, such as "c step" after the error or
        // "never" after an exit.
        for (const auto& [line, n] : c.counts) EXPECT_EQ(Count(run.output, line), n) << line << "\n" << run.output;
        ExpectLines(run, c.inOrder);
        // The failing case has its error in obj_b, and the message must name that object. A new
        // failing case has to fail in obj_b too, or this check must change.
        if (c.status != 0) {
            EXPECT_TRUE(run.Has("for object obj_b")) << run.output;
        }
    }
}

}  // namespace
