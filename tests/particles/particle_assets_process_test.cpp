// The runner on builder-made games with particle-system assets: systems
// made from an asset by scripts and by a room's layer element, the structs of
// particle_get_info and part_system_get_info, the asset lookup, bursts, the
// chunks in either order, a game restart and a new game after "-exit"; the
// built-in effects with their shared and layer systems; and a screenshot of
// a room drawing a layer element's system, an effect and a burst.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/game_builder.h"
#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

Expr Member(const Expr& s, const std::string& name) { return Call("variable_struct_get", {s, Str(name)}); }
Expr At(const Expr& array, double i) { return Call("array_get", {array, Num(i)}); }
std::string RoomCode(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit.i\n");
}

// Emitter A: a burst of 3 at (10, 20); B: a stream of 2 every 3 frames from
// a 4 x 4 square round (30, 30), red, living 50 updates; system "ps_two" = [A, B].
const char* const kAssets =
    "psem A mode=1 number=3 x=10 y=20 width=0 height=0 life_min=40 life_max=40\n"
    "psem B number=2 interval_min=3 interval_max=3 x=30 y=30 width=4 height=4 colour1=0xFF0000FF "
    "colour2=0xFF0000FF colour3=0xFF0000FF life_min=50 life_max=50 shape=2 size_xmin=0.125 size_xmax=0.125 "
    "size_ymin=0.125 size_ymax=0.125\n"
    "psys ps_two origin_x=5 origin_y=6 emitters=0,1\n";

class ParticleAssetsProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("particle_assets_process"); }
    RunnerProcessResult Run(const std::string& name, const std::string& description, const std::string& extra = "") {
        const std::string game = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        EXPECT_FALSE(game.empty());
        return RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 6" + extra);
    }
    std::string m_dir;
};

// Instancing from a script, the structs, the lookup and a burst into an empty system.
std::string AssetScript() {
    std::string s;
    s += SetGlobal("a", Call("asset_get_index", {Str("ps_two")}));
    s += Print(Global("a"));
    s += Print(Call("asset_get_type", {Str("ps_two")}));
    s += Print(Call("particle_exists", {Global("a")}));
    s += Print(Call("particle_exists", {Num(4)}));
    s += SetGlobal("s", Call("part_system_create", {Global("a")}));
    s += Print(Call("part_particles_count", {Global("s")}));
    s += SetGlobal("info", Call("part_system_get_info", {Global("s")}));
    // Member counts (the struct prints in hash order): 6, 18 per emitter, 45 per type.
    s += Print(Call("variable_struct_names_count", {Global("info")}));
    s += Print(Call("variable_struct_names_count", {At(Member(Global("info"), "emitters"), 0)}));
    s += Print(Call("variable_struct_names_count", {Member(At(Member(Global("info"), "emitters"), 0), "parttype")}));
    s += Print(Member(At(Member(Global("info"), "emitters"), 0), "name"));
    s += Print(Member(At(Member(Global("info"), "emitters"), 1), "xmin"));
    s += SetGlobal("ainfo", Call("particle_get_info", {Global("a")}));
    s += Print(Member(Global("ainfo"), "xorigin"));
    s += Print(Member(At(Member(Global("ainfo"), "emitters"), 0), "name"));
    s += Print(Member(Member(At(Member(Global("ainfo"), "emitters"), 1), "parttype"), "ind"));
    s += Print(Member(Call("particle_get_info", {Global("s")}), "name"));
    s += SetGlobal("plain", Call("part_system_create"));
    s += Print(Member(Call("part_system_get_info", {Global("plain")}), "name"));
    s += Drop(Call("part_particles_burst", {Global("plain"), Num(100), Num(100), Global("a")}));
    s += Print(Call("part_particles_count", {Global("plain")}));
    s += Print(Call("array_length", {Member(Call("part_system_get_info", {Global("plain")}), "emitters")}));
    s += TryPrintingMessage(Drop(Call("part_system_create", {Num(3)})));
    s += TryPrintingMessage(Drop(Call("part_particles_burst", {Global("plain"), Num(0), Num(0), Num(3)})));
    return s;
}

const std::vector<std::string> kAssetLines = {
    "ref particle system resource 0", "13", "1", "0", "3", "6", "18", "45", "B", "10",
    "5", "A", "1", "ps_two", "", "5", "2",
    "part_system_create argument 1 invalid reference to (particle system resource) - requested 3",
    "part_particles_burst argument 4 invalid reference to (particle system resource) - requested 3"};

TEST_F(ParticleAssetsProcess, ScriptsInstanceDescribeFindAndBurstAssets) {
    const std::string script = AssetScript() + Drop(Call("game_end"));
    const std::string base = "header rooms=0\n" + std::string(kAssets) + RoomCode("rm_code", script) +
                             "room rm width=64 height=64 code=rm_code\n";
    const RunnerProcessResult run = Run("assets", base);
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, kAssetLines);
}

// PSYS ahead of PSEM loads the same.
TEST_F(ParticleAssetsProcess, SystemsBeforeEmittersLoadTheSame) {
    const std::string script = AssetScript() + Drop(Call("game_end"));
    const std::string base = "header rooms=0\n" + std::string(kAssets) + RoomCode("rm_code", script) +
                             "room rm width=64 height=64 code=rm_code\n"
                             "order GEN8 OPTN PSYS CODE VARI FUNC STRG PSEM ROOM\n";
    const RunnerProcessResult run = Run("reversed", base);
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, kAssetLines);
}

// A system asset whose emitter list runs past the file refuses the game.
TEST_F(ParticleAssetsProcess, ALyingSystemAssetRefusesTheGame) {
    GameBuilder game;
    std::string error;
    ASSERT_TRUE(GameBuilder_ParseText("header rooms=0\n" + std::string(kAssets) + "room rm width=64 height=64\n",
                                      &game, &error))
        << error;
    std::vector<uint8_t> bytes = game.Build();
    const uint32_t body = game.layout.chunkOffsets.at("PSYS") + 8;
    GameBytes_SetU32(&bytes, GameBytes_U32(bytes, body + 8) + 20, 0x40000000);
    const std::string path = m_dir + "/lying.ios";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 2");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has("Game file refused: PSYS system 0 lies outside the file")) << run.output;
}

// game_restart keeps the assets with their types; a new game after "-exit"
// reads its own, making types 0..n-1 again.
TEST_F(ParticleAssetsProcess, RestartKeepsTheAssetTypesAndANewGameReadsItsOwn) {
    std::string first;
    first += Call("part_system_exists", {Num(0)}).code + Num(1).code + "cmp.v.v eq\nbt restarted\n";
    first += Print(Str("first start"));
    first += SetGlobal("s", Call("part_system_create"));
    first += Drop(Call("part_type_life", {Num(0), Num(7), Num(7)}));
    first += Drop(Call("game_restart"));
    first += "b out\nrestarted:\n";
    first += Print(Call("part_type_exists", {Num(1)}));
    first += Print(Member(Member(At(Member(Call("particle_get_info", {Num(0)}), "emitters"), 0), "parttype"),
                          "life_min"));
    first += SetGlobal("b", Call("part_system_create"));
    first += Drop(Call("part_particles_burst", {Global("b"), Num(0), Num(0), Num(0)}));
    first += Print(Call("part_particles_count", {Global("b")}));
    first += Drop(Call("game_end"));
    first += "out:\n";
    const std::string second = Print(Str("second game")) + Print(Call("part_type_exists", {Num(1)})) +
                               Print(Call("part_type_create")) + Drop(Call("game_end"));
    const std::string a = RunnerProcess_WriteDescribedGame(
        m_dir, "first",
        "header rooms=0\n" + std::string(kAssets) + RoomCode("rm_code", first) + "room rm width=64 height=64 code=rm_code\n");
    const std::string b = RunnerProcess_WriteDescribedGame(
        m_dir, "second",
        "header rooms=0\n" + std::string(kAssets) + RoomCode("rm_code", second) + "room rm width=64 height=64 code=rm_code\n");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(a) + " -exit '" + b + "' -frames 5");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"first start", "1", "7", "5", "second game", "1", "ref particle type 2"});
}

// The effects: the systems and types of the first, the shared layer system,
// a room start clearing the shared systems, and the layer refusal.
TEST_F(ParticleAssetsProcess, EffectsRunOnSharedAndLayerSystems) {
    std::string a;
    a += Drop(Call("effect_create_below", {Num(12), Num(0), Num(0), Num(1), Num(255)}));
    a += Print(Call("part_system_exists", {Num(0)}));
    a += Print(Call("part_system_exists", {Num(1)}));
    a += Print(Call("part_type_create"));
    a += Drop(Call("effect_create_above", {Num(0), Num(32), Num(32), Num(0), Num(255)}));
    a += Print(Call("part_particles_count", {Num(1)}));
    a += Drop(Call("effect_create_layer", {Str("fx"), Num(6), Num(10), Num(10), Num(2), Num(65280)}));
    a += Drop(Call("effect_create_layer", {Num(7), Num(7), Num(10), Num(10), Num(2), Num(65280)}));
    a += Print(Call("part_particles_count", {Num(2)}));
    a += Print(Call("part_system_exists", {Num(3)}));
    a += Drop(Call("effect_create_depth", {Num(-300), Num(8), Num(10), Num(10), Num(2), Num(65280)}));
    a += Print(Call("layer_get_depth", {Call("part_system_get_layer", {Num(3)})}));
    a += TryPrintingMessage(Drop(Call("effect_create_layer", {Str("nowhere"), Num(0), Num(0), Num(0), Num(0), Num(0)})));
    a += Drop(Call("effect_create_below", {Num(11), Num(0), Num(0), Num(1), Num(255)}));
    a += Print(Call("part_particles_count", {Num(0)}));
    a += Drop(Call("room_goto_next"));
    std::string b;
    b += Print(Call("part_particles_count", {Num(0)}));
    b += Print(Call("part_particles_count", {Num(1)}));
    b += Print(Call("part_system_exists", {Num(2)}));
    b += Drop(Call("game_end"));
    const RunnerProcessResult run =
        Run("effects", "header rooms=0,1\n" + RoomCode("rm_a_code", a) + RoomCode("rm_b_code", b) +
                           "room rm_a width=640 height=480 code=rm_a_code\n"
                           "room rm_b width=64 height=64 code=rm_b_code\n"
                           "layer rm_a fx 7 100\n");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"1", "1", "ref particle type 35", "21", "2", "0", "-300",
                                    "Specified layer does not exist", "3", "0", "0", "0"});
}

// A room whose asset layer holds a system from the asset, an effect above
// and a burst from its creation code: the count, and the drawn frame.
TEST_F(ParticleAssetsProcess, ALayerElementsAssetAnEffectAndABurstAreDrawn) {
    std::string room;
    room += SetGlobal("s", Call("part_system_create"));
    room += Drop(Call("part_particles_burst", {Global("s"), Num(20), Num(24), Num(0)}));
    room += Drop(Call("effect_create_above", {Num(7), Num(48), Num(48), Num(0), Num(65280)}));
    room += Print(Call("part_particles_count", {Num(0)}));
    room += Print(Call("part_particles_count", {Global("s")}));
    const std::string step = Print(Call("part_particles_count", {Num(0)})) + "exit.i\n";
    const std::string description = "header name=\"Assets\" width=64 height=64 rooms=0\n" + std::string(kAssets) +
                                    RoomCode("rm_code", room) + Script_Code("code ev_step", step) +
                                    "object obj_w\n"
                                    "event obj_w step 0 ev_step\n"
                                    "room rm width=64 height=64 colour=0 code=rm_code\n"
                                    "instance rm obj_w 0 0 100001\n"
                                    "layer rm Fx 1 100 kind=assets particles=0:0:0\n"
                                    "layer rm Inst 2 0 instances=100001\n";
    const std::string shot = m_dir + "/shot.png";
    const RunnerProcessResult run = Run("drawn", description, " -screenshot '" + shot + "' 6");
    EXPECT_EQ(run.status, 0) << run.output;
    // The element's system fired A's burst of 3 when the room started; B
    // streams 2 every third update.
    RunnerProcess_ExpectLines(run, {"3", "5", "3", "3", "3", "5"});
    EXPECT_EQ(TestGraphics_CompareGoldenFile("particles/assets_process", shot), "") << run.output;
}

}  // namespace
