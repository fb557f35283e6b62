// The runner on builder-made games that work the particle built-ins: types
// and systems made in one room and looked at in the next (a persistent
// system and a carried instance find their named layer again, whatever its
// case; a room-bound system dies), the built-ins' refusals, a game restart
// that keeps both, and a new game after "-exit" that starts from empty tables.
#include <gtest/gtest.h>

#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string ParticlesRoomCode(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit.i\n");
}

class ParticlesProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("particles_process"); }
    std::string m_dir;
};

TEST_F(ParticlesProcess, SystemsFollowTheGameIntoTheNextRoomAndTypesStay) {
    std::string a;
    a += SetGlobal("in_b", Num(0));
    a += SetGlobal("t0", Call("part_type_create"));
    a += SetGlobal("t1", Call("part_type_create"));
    a += Drop(Call("part_type_colour2", {Global("t1"), Num(255), Num(65280)}));
    a += Drop(Call("part_type_destroy", {Global("t0")}));
    a += Print(Call("part_type_exists", {Global("t0")}));
    a += Print(Call("part_type_exists", {Num(-1)}));
    // Parsed references are accepted below the slot count, empty slots too.
    a += Print(Call("handle_parse", {Str("ref particle type 0")}));
    a += Print(Call("handle_parse", {Str("ref particle type 2")}));
    // A persistent system moved onto the named layer, a room-bound one made on
    // it, and a persistent one at a depth of its own.
    a += SetGlobal("p", Call("part_system_create"));
    a += Print(Call("part_system_get_layer", {Global("p")}));
    a += Drop(Call("part_system_layer", {Global("p"), Str("effects")}));
    a += Print(Call("part_system_get_layer", {Global("p")}));
    a += SetGlobal("q", Call("part_system_create_layer", {Str("Effects")}));
    a += SetGlobal("d", Call("part_system_create_layer", {Num(2), Num(1)}));
    a += Drop(Call("part_system_depth", {Global("d"), Num(-50)}));
    a += SetGlobal("e", Call("part_emitter_create", {Global("p")}));
    a += Drop(Call("part_emitter_region",
                   {Global("p"), Global("e"), Num(0), Num(10), Num(0), Num(10), Num(0), Num(0)}));
    a += Drop(Call("part_emitter_stream", {Global("p"), Global("e"), Global("t1"), Num(2.9)}));
    a += Drop(Call("part_emitter_delay", {Global("p"), Global("e"), Num(1), Num(5), Num(1)}));
    a += Print(Call("part_emitter_exists", {Global("p"), Global("e")}));
    // Refusals, each caught.
    a += TryPrintingMessage(Drop(Call("part_type_shape", {Num(7), Num(1)})));
    a += TryPrintingMessage(Drop(Call("part_system_layer", {Global("p"), Str("Nowhere")})));
    a += TryPrintingMessage(Drop(Call("part_system_create_layer", {Num(77)})));
    a += TryPrintingMessage(
        Drop(Call("part_emitter_interval", {Global("p"), Global("e"), Num(1), Num(2), Num(2)})));
    a += TryPrintingMessage(Drop(Call("part_emitter_enable", {Global("p"), Num(4), Num(0)})));
    a += Drop(Call("room_goto_next"));

    std::string b;
    b += Print(Call("part_type_exists", {Global("t1")}));
    b += Print(Call("part_system_exists", {Global("p")}));
    b += Print(Call("part_system_exists", {Global("q")}));
    b += Print(Call("part_system_get_layer", {Global("p")}));
    b += Print(Call("layer_get_depth", {Call("part_system_get_layer", {Global("d")})}));
    b += Print(Call("part_emitter_exists", {Global("p"), Global("e")}));
    // The carried instance found the layer of its name too.
    b += Print(Call("layer_has_instance", {Num(4), Num(100001)}));
    // Gone systems are passed over without a word.
    b += Drop(Call("part_system_destroy", {Global("q")}));
    b += Drop(Call("part_emitter_destroy", {Global("q"), Num(0)}));
    b += Drop(Call("part_system_destroy", {Global("p")}));
    b += Print(Call("part_system_exists", {Global("p")}));
    // A depth change moves the element at the flush after the phase.
    b += Drop(Call("part_system_depth", {Global("d"), Num(33)}));
    b += Print(Call("layer_get_depth", {Call("part_system_get_layer", {Global("d")})}));
    b += SetGlobal("in_b", Num(1));
    // The carried instance's step, once in the second room.
    const std::string step = Global("in_b").code + Num(1).code + "cmp.v.v eq\nbf not_yet\n" +
                             Print(Call("layer_get_depth", {Call("part_system_get_layer", {Global("d")})})) +
                             Print(Str("done")) + Drop(Call("game_end")) + "not_yet:\n";

    const std::string description = "header name=\"Particles\" rooms=0,1 last_instance=100100\n" +
                                    ParticlesRoomCode("rm_a_code", a) + ParticlesRoomCode("rm_b_code", b) +
                                    ParticlesRoomCode("obj_p_step", step) +
                                    "object obj_p persistent=1\n"
                                    "event obj_p step 0 obj_p_step\n"
                                    "room rm_a width=64 height=64 code=rm_a_code\n"
                                    "room rm_b width=64 height=64 code=rm_b_code\n"
                                    "instance rm_a obj_p 0 0 100001\n"
                                    "layer rm_a Effects 1 100 instances=100001\n"
                                    "layer rm_a Back 2 300\n"
                                    "layer rm_b Other 3 10\n"
                                    "layer rm_b EFFECTS 4 200\n";
    const std::string game = RunnerProcess_WriteDescribedGame(m_dir, "particles", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 5");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(
        run, {"0", "0", "ref particle type 0", "undefined", "5", "1", "1",
              "part_type_shape argument 1 invalid reference to (particle type) - requested 7 max is 2",
              "part_system_layer invalid argument 2 layer name (Nowhere) does not exist",
              "part_system_create_layer invalid argument 1 layer ID (77) does not exist",
              "part_emitter_interval invalid argument 5 expecting a time source unit",
              "part_emitter_enable argument 2 invalid reference to (particle emitter) - requested 4 max is 1",
              "1", "1", "0", "4", "-50", "1", "1", "0", "-50", "33", "done"});
}

// game_restart keeps the types and the persistent system, which comes back
// on its named layer of the first room; a game started after "-exit" starts
// from an empty type table.
TEST_F(ParticlesProcess, RestartKeepsParticleStateAndANewGameStartsEmpty) {
    std::string first;
    first += Call("part_type_exists", {Num(0)}).code + Num(1).code + "cmp.v.v eq\nbt restarted\n";
    first += Print(Str("first start"));
    first += SetGlobal("t", Call("part_type_create"));
    first += SetGlobal("s", Call("part_system_create"));
    first += Drop(Call("part_system_layer", {Global("s"), Str("Fx")}));
    first += Drop(Call("game_restart"));
    first += "b out\nrestarted:\n";
    first += Print(Call("part_type_exists", {Num(0)}));
    first += Print(Call("part_system_exists", {Num(0)}));
    first += Print(Call("part_system_get_layer", {Num(0)}));
    first += Drop(Call("game_end"));
    first += "out:\n";
    const std::string second = Print(Str("second game")) + Print(Call("part_type_exists", {Num(0)})) +
                               Print(Call("part_type_create")) + Drop(Call("game_end"));
    const std::string a =
        RunnerProcess_WriteDescribedGame(m_dir, "first",
                                         "header rooms=0\n" + ParticlesRoomCode("rm_code", first) +
                                             "room rm width=64 height=64 code=rm_code\nlayer rm FX 1 10\n");
    const std::string b = RunnerProcess_WriteDescribedGame(
        m_dir, "second",
        "header rooms=0\n" + ParticlesRoomCode("rm_code", second) + "room rm width=64 height=64 code=rm_code\n");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(a) + " -exit '" + b + "' -frames 5");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"first start", "1", "1", "1", "second game", "0", "ref particle type 0"});
    EXPECT_EQ(run.output.find("first start", run.output.find("first start") + 1), std::string::npos) << run.output;
}

}  // namespace
