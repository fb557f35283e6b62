// Rollback inputs as a game defines and reads them: a definition with a
// label bound to two keys (fire = [X, Z]) read with its pressed and released
// edges from a -playback file, a mock input of player 2 read live from the
// local keys, and the definitions that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rollback_test_script.h"
#include "world/room_code_process.h"

namespace {

// Builds a small game as text, runs it in the runner as a process of its own and checks the lines
// it prints. Game writes the room code that defines the inputs and a step event that prints what
// rollback_get_input returns; WritePlayback supplies the keys for each frame. The helpers only put
// script text together, so nothing in them runs until the process does. The expected lines depend
// on the key frames in WritePlayback, and a change to one needs a change to the other.
Expr Array(const std::vector<Expr>& elements) { return Call("@@NewWFLArray@@", elements); }

std::string Game() {
    // These are expressions, not values: the script asks for the input anew in each step that
    // prints the line. Player ids count from 0, so p1 is the mocked second player.
    const Expr p0 = Call("rollback_get_input", {Num(0)}), p1 = Call("rollback_get_input", {Num(1)});
    Expr line = Join(Str("in f="), Text(Builtin("rollback_current_frame")));
    for (const char* member : {"fire", "fire_pressed", "fire_released", "jump"})
        line = Join(Join(line, Str(std::string(" ") + member + "=")), Text(MemberOf(p0, member)));
    line = Join(Join(line, Str(" mock=")), Text(MemberOf(p1, "m")));
    std::vector<Expr> tooMany;
    // The codes 1000 to 1240 are 241 keys at one bit each, one more than the 240 bits allowed.
    for (int code = 1000; code < 1241; ++code) tooMany.push_back(Num(code));
    // The refused definitions come first, each wrapped so that its message is printed and the room
    // code goes on. The accepted definition and the mock follow, and the game is created after
    // them.
    const std::string room =
        SetGlobal("twice", Call("@@NewObject@@")) + SetMemberOf(Global("twice"), "a", Num(32)) +
        SetMemberOf(Global("twice"), "b", Num(32)) + TryPrintingMessage(Drop(Call("rollback_define_input", {Global("twice")}))) +
        SetGlobal("big", Call("@@NewObject@@")) + SetMemberOf(Global("big"), "keys", Array(tooMany)) +
        TryPrintingMessage(Drop(Call("rollback_define_input", {Global("big")}))) +
        SetGlobal("bad", Call("@@NewObject@@")) + SetMemberOf(Global("bad"), "x", Str("text")) +
        TryPrintingMessage(Drop(Call("rollback_define_input", {Global("bad")}))) +
        SetGlobal("def", Call("@@NewObject@@")) + SetMemberOf(Global("def"), "jump", Num(32)) +
        SetMemberOf(Global("def"), "fire", Array({Num(88), Num(90)})) +
        Drop(Call("rollback_define_input", {Global("def")})) +
        SetGlobal("mock", Call("@@NewObject@@")) + SetMemberOf(Global("mock"), "m", Num('M')) +
        Drop(Call("rollback_define_mock_input", {Num(1), Global("mock")})) +
        Drop(Call("rollback_create_game", {Num(2)})) + Drop(RoomProcess_Create(0, 0, 0));
    // The definitions sit in the room's creation code and the print in the control object's step
    // event, so the line appears once for each simulated step.
    return "header rooms=0 width=64 height=64\nobject obj_ctrl\n" + RoomProcess_Code("ctrl_step", Print(line)) +
           "event obj_ctrl step 0 ctrl_step\nroom rm width=64 height=64 code=rm_code\nlayer rm Instances 1 0\n" +
           RoomProcess_Code("rm_code", room);
}

// Playback frames: 4-5 X down, 6 Z alone, 7 nothing; M down in 9.
std::string WritePlayback(const std::string& dir) {
    // Records 14 frames, more than the 12 the test runs. Each key is assigned in each frame, so
    // its release is written as well as its press.
    return WritePlaybackFile(dir + "/fire.rec", 14, [](int frame, InputState& state) {
        state.keyDown['X'] = frame == 4 || frame == 5;
        state.keyDown['Z'] = frame == 6;
        state.keyDown['M'] = frame == 9;
    });
}

class RollbackInputProcess : public RoomCodeProcess {
protected:
    RollbackInputProcess() : RoomCodeProcess("rollback_input_process") {}
};

// A label bound to two keys joins their edges. In frame 6 X goes up as Z goes down, so fire stays
// 1 while pressed and released are both 1; in frame 7 Z goes up and only released is 1. M in frame
// 9 changes the mocked player's value and leaves fire alone.
TEST_F(RollbackInputProcess, LabelsBoundToTwoKeysReadTheirEdgesAndMocksReadTheLocalKeys) {
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "fire", Game());
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(path) + " -playback '" + WritePlayback(m_dir) + "' -frames 12");
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"Input definition contains constant 32 twice which is not allowed.",
                      "Input definition takes 241 bits, more than the 240 bits a player's input can hold.",
                      "Input definition with label x is not a real value or array of reals.",
                      "Pushing 'm' with keycode '77' to mock input definition for player_id 1."});
    // Only the start of the line is compared, as the size printed after it is left open. 88 and 90
    // are the character codes of X and Z.
    EXPECT_TRUE(run.Has("Pushing 'fire' with keycode '88' to input definition, size ")) << run.output;
    EXPECT_TRUE(run.Has("Pushing 'fire' with keycode '90' to input definition, size ")) << run.output;
    // Pass n reads playback frame n - 1 and simulates frame n - 1; every
    // frame after the first runs twice with the same input.
    ExpectLines(run, {"in f=3 fire=0 fire_pressed=0 fire_released=0 jump=0 mock=0",
                      "in f=4 fire=1 fire_pressed=1 fire_released=0 jump=0 mock=0",
                      "in f=4 fire=1 fire_pressed=1 fire_released=0 jump=0 mock=0",
                      "in f=5 fire=1 fire_pressed=0 fire_released=0 jump=0 mock=0",
                      "in f=6 fire=1 fire_pressed=1 fire_released=1 jump=0 mock=0",
                      "in f=7 fire=0 fire_pressed=0 fire_released=1 jump=0 mock=0",
                      "in f=8 fire=0 fire_pressed=0 fire_released=0 jump=0 mock=0",
                      "in f=9 fire=0 fire_pressed=0 fire_released=0 jump=0 mock=1",
                      "in f=10 fire=0 fire_pressed=0 fire_released=0 jump=0 mock=0"});
    // No checksum line may appear, although frames are simulated twice and their edges are worked
    // out again the second time.
    EXPECT_FALSE(run.Has("Checksum for frame")) << run.output;
}

}  // namespace
