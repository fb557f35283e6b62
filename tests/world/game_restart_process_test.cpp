// The runner executable restarting rooms and games: a kept room made
// non-persistent and restarted starts afresh; game_restart from a persistent
// first room starts it afresh, runs the extensions' final then init
// functions once each, and gives the game back its start's text, draw and
// render states. Played by the sanitised runner of the test build, which
// reports any read of a freed room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string RestartCode(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}
// An event of `object` printing `label`, then running `more`.
std::string RestartOn(const std::string& object, const std::string& type, int subtype, const std::string& label,
                      const std::string& more = "") {
    static int s_code = 0;
    const std::string code = "restart_ev" + std::to_string(++s_code);
    return RestartCode(code, Print(Str(label)) + more) + "event " + object + " " + type + " " +
           std::to_string(subtype) + " " + code + "\n";
}
// `body` when global `name` equals n.
std::string WhenGlobal(const std::string& name, int n, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "restart_skip" + std::to_string(++s_label);
    return Global(name).code + "push.i " + std::to_string(n) + "\ncmp.i.v eq\nbf " + skip + "\n" + body + skip +
           ":\n";
}
std::string AddToGlobal(const std::string& name, int n) {
    return SetGlobal(name, {Global(name).code + "push.i " + std::to_string(n) + "\nadd.i.v\n"});
}
std::string GlobalsAtZero(const std::vector<std::string>& names) {
    std::string code;
    for (const std::string& name : names) code += SetGlobal(name, Num(0));
    return RestartCode("restart_init", code) + "global_init restart_init\n";
}

class GameRestartProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("game_restart_process"); }
    RunnerProcessResult Play(const std::string& name, const std::string& description, int frames) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames " + std::to_string(frames));
    }
    std::string m_dir;
};

// rm_keep (persistent, first) holds obj_ctl; rm_away sends the game straight
// back. The first visit leaves for rm_away; the second (a kept room) makes
// itself non-persistent and restarts: Room End and Clean Up, then a fresh
// copy with Create, the room's code and Room Start, and the frames go on.
TEST_F(GameRestartProcess, AKeptRoomMadeNonPersistentRestartsAfresh) {
    const std::string step =
        WhenGlobal("visits", 1, Drop(Call("room_goto", {Num(1)}))) +
        WhenGlobal("visits", 2,
                   Num(0).code + "pop.v.v -6 var:room_persistent:0xA0000000\n" + Drop(Call("room_restart")));
    const std::string d = "header rooms=0,1\nobject obj_ctl\n" + GlobalsAtZero({"visits"}) +
                          RestartOn("obj_ctl", "create", 0, "ctl create") +
                          RestartOn("obj_ctl", "other", 4, "room start", AddToGlobal("visits", 1) +
                                                                             Print(Global("visits")) +
                                                                             Print(Builtin("room_persistent"))) +
                          RestartOn("obj_ctl", "step", 0, "step", step) +
                          RestartOn("obj_ctl", "other", 5, "room end") + RestartOn("obj_ctl", "cleanup", 0, "clean up") +
                          RestartCode("keep_code", Print(Str("keep code"))) +
                          RestartCode("away_code", Print(Str("away code")) + Drop(Call("room_goto", {Num(0)}))) +
                          "room rm_keep persistent=1 code=keep_code\ninstance rm_keep obj_ctl 0 0 100001\n"
                          "room rm_away code=away_code\n";
    const RunnerProcessResult run = Play("unkept", d, 5);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("AddressSanitizer")) << run.output;
    RunnerProcess_ExpectLines(run, {"ctl create", "keep code", "room start", "1", "1", "step", "room end",
                                    "away code", "room start", "2", "1", "step", "room end", "clean up",
                                    "ctl create", "keep code", "room start", "3", "1", "step"});
    EXPECT_EQ(run.Lines("ctl create"), 2u) << run.output;
}

// A persistent first room restarted by game_restart starts afresh (Create,
// Game Start, the room's code) as at the game's start. The extension's init
// and final functions (game scripts) run once per start and end: init,
// final, init, final. The game leaves alpha 0.5, centred and bottom-aligned
// text in its font, a red draw colour and blending off: after the restart it
// reads the start's values.
TEST_F(GameRestartProcess, GameRestartStartsAPersistentFirstRoomAfreshWithTheStartsState) {
    const std::string state = Print(Call("draw_get_alpha")) + Print(Call("draw_get_halign")) +
                              Print(Call("draw_get_valign")) + Print(Call("draw_get_font")) +
                              Print(Call("draw_get_colour")) + Print(Call("gpu_get_blendenable"));
    const std::string leave = Drop(Call("draw_set_alpha", {Num(0.5)})) + Drop(Call("draw_set_halign", {Num(1)})) +
                              Drop(Call("draw_set_valign", {Num(2)})) +
                              Drop(Call("draw_set_colour", {Num(255)})) + Drop(Call("draw_set_font", {Num(0)})) +
                              Drop(Call("gpu_set_blendenable", {Num(0)})) + Print(Str("left")) + state +
                              AddToGlobal("runs", 1) + Drop(Call("game_restart"));
    const std::string d =
        "header rooms=0\ntexture width=16 height=16\ntpag 0 x=0 y=0 w=16 h=16 bw=16 bh=16\nfont fnt_a tpag=0\n"
        "extension ext Tools 1 -\nextension_file tools.ext ext_init ext_final\n" +
        RestartCode("wfl_Script_ext_init", Print(Str("ext init"))) + "script wfl_Script_ext_init wfl_Script_ext_init\n" +
        RestartCode("wfl_Script_ext_final", Print(Str("ext final"))) + "script wfl_Script_ext_final wfl_Script_ext_final\n" +
        "object obj_ctl\n" + GlobalsAtZero({"runs"}) + RestartOn("obj_ctl", "create", 0, "ctl create") +
        RestartOn("obj_ctl", "other", 2, "game start") + RestartOn("obj_ctl", "other", 3, "game end") +
        RestartOn("obj_ctl", "step", 0, "step", state + WhenGlobal("runs", 0, leave)) +
        RestartCode("keep_code", Print(Str("keep code"))) +
        "room rm_keep persistent=1 code=keep_code\ninstance rm_keep obj_ctl 0 0 100001\n";
    const RunnerProcessResult run = Play("restart", d, 3);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("AddressSanitizer")) << run.output;
    const std::vector<std::string> start = {"0", "0", "ref font -1", "0", "1"};
    std::vector<std::string> lines = {"ext init", "ctl create", "game start", "keep code", "step", "1"};
    lines.insert(lines.end(), start.begin(), start.end());
    for (const char* line : {"left", "0.50", "1", "2", "ref font 0", "255", "0", "game end", "ext final", "ext init",
                             "About to startroom", "ctl create", "game start", "keep code", "step", "1"})
        lines.push_back(line);
    lines.insert(lines.end(), start.begin(), start.end());
    for (const char* line : {"step", "game end", "ext final"}) lines.push_back(line);
    RunnerProcess_ExpectLines(run, lines);
    EXPECT_EQ(run.Lines("ext init"), 2u) << run.output;
    EXPECT_EQ(run.Lines("ext final"), 2u) << run.output;
    EXPECT_EQ(run.Lines("ctl create"), 2u) << run.output;
}

// A persistent instance is carried out of the game at each game_restart:
// the new start says so ("Doing Persistent Instances", "Done Persistent
// Instances") and lets it go, so the first room's own copy is the only
// instance of its object, twice over. The sanitised runner reports a leak
// or a use of the instance let go.
TEST_F(GameRestartProcess, GameRestartLetsGoOfTheCarriedPersistentInstances) {
    const std::string count = Print(Call("instance_number", {Num(0)}));
    const std::string d = "header rooms=0\nobject obj_keep persistent=1\n" + GlobalsAtZero({"runs"}) +
                          RestartOn("obj_keep", "create", 0, "keep create") +
                          RestartOn("obj_keep", "step", 0, "step",
                                    count + WhenGlobal("runs", 1, AddToGlobal("runs", 1) + Drop(Call("game_restart"))) +
                                        WhenGlobal("runs", 0, AddToGlobal("runs", 1) + Drop(Call("game_restart")))) +
                          "room rm_first\ninstance rm_first obj_keep 0 0 100001\n";
    const RunnerProcessResult run = Play("carried", d, 4);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("Sanitizer")) << run.output;
    std::vector<std::string> lines = {"keep create", "step", "1"};
    for (int restart = 0; restart < 2; ++restart)
        for (const char* line : {"Doing Persistent Instances", "Done Persistent Instances", "About to startroom",
                                 "keep create", "step", "1"})
            lines.push_back(line);
    lines.push_back("step");
    lines.push_back("1");
    RunnerProcess_ExpectLines(run, lines);
    EXPECT_EQ(run.Lines("Doing Persistent Instances"), 2u) << run.output;
    EXPECT_EQ(run.Lines("keep create"), 3u) << run.output;
}

}  // namespace
