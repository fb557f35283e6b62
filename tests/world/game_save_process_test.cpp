// Saved games through the runner: a world of two visited rooms (a persistent
// room left with its instances, deactivated instances in both), globals of
// every kind, captions, views, backgrounds, tiles and layers is saved,
// loaded and saved again byte for byte; the instances, object lists and
// collision tree answer as before; the persistent room's instances come back
// when it is entered; a refused load says why and changes nothing; two loads
// in one frame warn and the first applies; a save made while a room change
// was pending changes rooms once loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/input_file.h"
#include "input/input_state.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string SetBuiltin(const std::string& name, const Expr& e) {
    return e.code + "pop.v.v -6 var:" + name + ":0xA0000000\n";
}
std::string PrintJson(const Expr& e) { return Print(Call("json_stringify", {e})); }

// Conditions leave a bool; `body` runs when it is true.
struct Cond {
    std::string code;
};
std::string Branch(const Cond& c, const char* jump, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "ifskip" + std::to_string(++s_label);
    return c.code + jump + skip + "\n" + body + skip + ":\n";
}
std::string If(const Cond& c, const std::string& body) { return Branch(c, "bf ", body); }
Cond TickIs(int n) { return {Global("tick").code + "push.i " + std::to_string(n) + "\ncmp.i.v eq\n"}; }

// What a load must give back: the room, the object lists, the id map (a
// deactivated instance and one in the room left behind do not exist), the
// tree (collision_point), the run globals and a global of each kind.
std::string Report(const std::string& tag) {
    std::string code = Print(Str(tag));
    for (const Expr& e :
         {Builtin("room"), Call("instance_number", {Num(2)}), Call("instance_exists", {Num(100020)}),
          Call("instance_exists", {Num(100021)}), Call("instance_exists", {Num(100010)}),
          Call("collision_point", {Num(40), Num(40), Num(2), Num(0), Num(0)}), Builtin("score"),
          Builtin("lives"), Builtin("health"), Builtin("caption_score"), Builtin("caption_lives"), Global("g_str"),
          Call("typeof", {Global("g_int")}), Call("typeof", {Global("g_long")}), Call("typeof", {Global("g_bool")}),
          Call("typeof", {Global("g_undef")}), Call("typeof", {Global("g_ptr")}), Global("g_num")})
        code += Print(e);
    return code + PrintJson(Global("g_arr")) + PrintJson(Global("g_struct"));
}

// Rooms: 0 persistent with a background, a legacy tile, layers of every saved
// element kind and two obj_a instances; 1 with a view and two obj_b.
// obj_ctl (persistent) runs the script in its Step event.
std::string World(const std::string& step) {
    return "header rooms=0,1 speed=60 last_instance=100100\n"
           "texture width=16 height=16\ntpag 0 x=0 y=0 w=16 h=16 bw=16 bh=16\n"
           "sprite spr_box width=16 height=16 bbox=0,0,15,15 collision=0 frames=0\n"
           "bgnd bg_tiles tile_width=16 tile_height=16 columns=4 tiles=8\n"
           "object obj_ctl persistent=1\nobject obj_a\nobject obj_b sprite=0\n"
           "room rm_keep caption=Keep persistent=1 width=320 height=240\n"
           "background rm_keep visible=1 index=-1 x=4 y=5 htiled=1\n"
           "tile rm_keep x=8 y=8 background=0 left=0 top=0 width=16 height=16 depth=100 id=10000001\n"
           "layer rm_keep Inst 1 0 kind=instances instances=100001,100010,100011\n"
           "layer rm_keep Back 2 500 kind=background sprite=-1 htiled=1 colour=0x80FF00FF\n"
           "layer rm_keep Map 3 400 kind=tilemap tileset=0 map_width=3 map_height=2 "
           "cells=06010000000200000003000000040000000500000006000000\n"
           "layer rm_keep Assets 4 300 kind=assets sprites=0:10:20:2:2 tiles=0:1:2:0:0:16:16\n"
           "instance rm_keep obj_ctl 0 0 100001\n"
           "instance rm_keep obj_a 10 10 100010\ninstance rm_keep obj_a 60 60 100011\n"
           "room rm_play caption=Play view_flags=1\n"
           "view rm_play visible=1 x=10 y=20 width=160 height=100 port_width=320 port_height=200\n"
           "instance rm_play obj_b 32 32 100020\ninstance rm_play obj_b 100 100 100021\n" +
           Script_Code("code init", SetGlobal("tick", Num(0)) +
                                            SetGlobal("m", Call("buffer_create", {Num(1), Num(0), Num(1)})) + "exit\n") + "global_init init\n" +
           Script_Code("code ctl_step", step + SetGlobal("tick", {Global("tick").code + "push.i 1\nadd.i.v\n"}) +
                                            "exit\n") +
           "event obj_ctl step 0 ctl_step\n";
}

// Frame 1 in room 0: globals of every kind and run globals, one obj_a
// deactivated, then room 1; frame 2: one obj_b deactivated, images stopped.
std::string Prepare() {
    return If(TickIs(0),
              SetGlobal("g_num", Num(1.5)) + SetGlobal("g_str", Str("text")) +
                  SetGlobal("g_int", {"push.i 7\nconv.i.v\n"}) + SetGlobal("g_long", Call("int64", {Num(1e12)})) +
                  SetGlobal("g_bool", Call("bool", {Num(1)})) + SetGlobal("g_undef", Call("array_pop", {Call("array_create", {Num(0)})})) +
                  SetGlobal("g_ptr", Call("ptr", {Num(0)})) +
                  SetGlobal("g_arr", Call("json_parse", {Str("[1,[2,3],{}]")})) +
                  SetGlobal("g_struct", Call("json_parse", {Str("{'k':[4]}")})) + SetBuiltin("score", Num(5)) +
                  SetBuiltin("lives", Num(3)) + SetBuiltin("health", Num(50.5)) +
                  SetBuiltin("caption_score", Str("S:")) + SetBuiltin("caption_lives", Str("L:")) +
                  Drop(Call("instance_deactivate_object", {Num(100011)})) + Drop(Call("room_goto", {Num(1)}))) +
           // Still images: a frame passes between a load and the next save.
           If(TickIs(1), Drop(Call("instance_deactivate_object", {Num(100021)})) +
                             With(Num(-3), Num(0).code + "pop.v.v -1 var:image_speed:0xA0000000\n"));
}

class GameSaveProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("game_save_process");
        m_save = m_dir + "/save";
        setenv("WF_SAVE_AREA", m_save.c_str(), 1);
    }
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    RunnerProcessResult Play(const std::string& name, const std::string& step, int frames) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, World(step));
        if (path.empty()) return {};
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames " + std::to_string(frames));
    }
    std::string Bytes(const std::string& file) {
        std::ifstream in(m_save + "/" + file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string m_dir, m_save;
};

// Loads done, counted in a buffer (buffers are not part of a saved game).
Expr Loads() { return Call("buffer_peek", {Global("m"), Num(0), Num(1)}); }
Cond LoadsAre(int n) { return {Loads().code + "push.i " + std::to_string(n) + "\ncmp.i.v eq\n"}; }
std::string CountLoad(int n) { return Drop(Call("buffer_poke", {Global("m"), Num(0), Num(1), Num(n)})); }

// Frame 3 reports and saves a.sav, then queues its load; the next frame's
// step runs on the loaded world (tick 2 again): it reports, saves b.sav and
// goes back to room 0, where the instances left there exist again.
TEST_F(GameSaveProcess, SaveLoadSaveIsByteIdenticalAndTheWorldComesBack) {
    const std::string step =
        Prepare() +
        // The loaded frame's branch comes first: the count changes in the frame before.
        If(TickIs(2), If(LoadsAre(1), Report("after") + Drop(Call("game_save", {Str("b.sav")})) +
                                          Drop(Call("room_goto", {Num(0)})))) +
        If(TickIs(2), If(LoadsAre(0), Report("before") + Drop(Call("game_save", {Str("a.sav")})) +
                                          Drop(Call("game_load", {Str("a.sav")})) + CountLoad(1))) +
        If(TickIs(3), Print(Str("back")) + Print(Builtin("room")) +
                          Print(Call("instance_exists", {Num(100010)})) +
                          Print(Call("instance_exists", {Num(100011)})) + Print(Call("instance_number", {Num(1)})));
    RunnerProcessResult run = Play("identical", step, 6);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string a = Bytes("a.sav"), b = Bytes("b.sav");
    ASSERT_GT(a.size(), 200u) << run.output;
    size_t differs = 0;
    while (differs < a.size() && differs < b.size() && a[differs] == b[differs]) ++differs;
    EXPECT_TRUE(a == b) << "the second save differs from byte " << differs << " (" << a.size() << " and "
                        << b.size() << " bytes)";
    // Structs are saved as their kind alone: they come back null.
    std::vector<std::string> lines;
    for (const char* tag : {"before", "after"}) {
        const bool loaded = tag[0] == 'a';
        for (const char* line : {tag, "ref room 1", "1", "1", "0", "0", "ref instance 100020", "5", "3", "50.50",
                                 "S:", "L:", "text", "number", "int64", "bool", "undefined", "ptr", "1.50"})
            lines.push_back(line);
        lines.push_back(loaded ? "[1.0,[2.0,3.0],null]" : "[1.0,[2.0,3.0],{}]");
        lines.push_back(loaded ? "null" : "{\"k\":[4.0]}");
    }
    for (const char* line : {"back", "ref room 0", "1", "0", "1"}) lines.push_back(line);
    RunnerProcess_ExpectLines(run, lines);
    EXPECT_FALSE(run.Has("WARNING")) << run.output;
}

TEST_F(GameSaveProcess, ARefusedLoadSaysWhyAndChangesNothing) {
    const std::string step =
        Prepare() +
        If(TickIs(2), SetGlobal("b", Call("buffer_create", {Num(16), Num(1), Num(1)})) +
                          Drop(Call("buffer_write", {Global("b"), Num(6), Num(852)})) +
                          Drop(Call("game_load_buffer", {Global("b")})) + Drop(Call("game_load", {Str("none.sav")}))) +
        If(TickIs(3), Print(Str("still")) + Print(Builtin("room")) + Print(Builtin("score")) +
                          Print(Call("instance_number", {Num(2)})) + Print(Call("buffer_tell", {Global("b")})));
    RunnerProcessResult run = Play("refused", step, 5);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"WARNING: Game load failed, none.sav not found",
                                    "WARNING: Game load failed, the save ends early", "still", "ref room 1", "5", "1", "16"});
}

// game_save_buffer writes at the buffer's position; game_load_buffer reads
// from its start and leaves the buffer to the script.
TEST_F(GameSaveProcess, BufferSavesLoadFromTheirStart) {
    const std::string step =
        Prepare() +
        If(TickIs(2), If(LoadsAre(1), Print(Str("buffered")) + Print(Builtin("score")) +
                                          Print(Call("buffer_exists", {Global("b")})) + CountLoad(2))) +
        If(TickIs(2), If(LoadsAre(0), SetGlobal("b", Call("buffer_create", {Num(1024), Num(1), Num(1)})) +
                                          Drop(Call("game_save_buffer", {Global("b")})) +
                                          SetBuiltin("score", Num(77)) + Print(Builtin("score")) +
                                          Drop(Call("game_load_buffer", {Global("b")})) + CountLoad(1)));
    RunnerProcessResult run = Play("buffer", step, 5);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"77", "buffered", "5", "1"});
    EXPECT_FALSE(run.Has("WARNING")) << run.output;
}

// a.sav is saved in room 1 with a change to room 0 pending; the game goes to
// room 0, back to room 1, and there queues a.sav then b.sav (score 9). The
// frame that applies a.sav stops its events for the pending change and ends
// in room 0.
TEST_F(GameSaveProcess, TwoLoadsInAFrameWarnAndAPendingRoomChangeHappensAfterTheLoad) {
    const std::string step =
        Prepare() +
        If(TickIs(2), If(LoadsAre(0), Drop(Call("room_goto", {Num(0)})) + Drop(Call("game_save", {Str("a.sav")})) +
                                          SetBuiltin("score", Num(9)) + Drop(Call("game_save", {Str("b.sav")})))) +
        If(TickIs(3), If(LoadsAre(0), Drop(Call("room_goto", {Num(1)})))) +
        If(TickIs(4), If(LoadsAre(0), CountLoad(1) + Print(Str("loading")) + Print(Builtin("room")) +
                                          Drop(Call("game_load", {Str("a.sav")})) +
                                          Drop(Call("game_load", {Str("b.sav")})))) +
        If(TickIs(2), If(LoadsAre(1), Print(Str("loaded")) + Print(Builtin("room")) + Print(Builtin("score"))));
    RunnerProcessResult run = Play("twice", step, 9);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"loading", "ref room 1",
                                    "WARNING: Load game being ignored due to load game already queued", "loaded",
                                    "ref room 0", "5"});
}

// A held key is not held in the loaded world: the game holds A down from its
// first frame, saves and queues a load in its second; the loaded frame reads A
// as up, and the recorded input file says the same of that frame.
TEST_F(GameSaveProcess, AKeyHeldAcrossALoadIsNotHeldInTheLoadedWorld) {
    const std::string held = Print(Call("keyboard_check", {Num(65)}));
    const std::string step =
        If(TickIs(0), Drop(Call("keyboard_key_press", {Num(65)}))) +
        If(TickIs(1), If(LoadsAre(0), Print(Str("saving")) + held + Drop(Call("game_save", {Str("k.sav")})) +
                                          Drop(Call("game_load", {Str("k.sav")})) + CountLoad(1))) +
        If(TickIs(1), If(LoadsAre(1), Print(Str("loaded")) + held));
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "held", World(step));
    ASSERT_FALSE(path.empty());
    const std::string record = m_dir + "/held.rec";
    RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(path) + " -record '" + record + "' -frames 4");
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"saving", "1", "loaded", "0"});
    std::ifstream in(record, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GE(bytes.size(), 3 * kInputFileFrameSize);
    InputState frame{};
    InputFile_DecodeFrame(reinterpret_cast<const uint8_t*>(bytes.data()) + kInputFileFrameSize, &frame);
    EXPECT_EQ(frame.keyDown[65], 1);
    InputFile_DecodeFrame(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * kInputFileFrameSize, &frame);
    EXPECT_EQ(frame.keyDown[65], 0);
}

}  // namespace
