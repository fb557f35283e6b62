// The runner against hostile sizes and counts: each game here pushes one size
// or count past what the engine can hold, and the run must end with a clear
// message and the right status within seconds, with no sanitizer report.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string Code(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}

// A game whose global initialisation runs `body` and ends the game.
std::string InitGame(const std::string& name, const std::string& body) {
    return "header name=\"" + name + "\" speed=60 rooms=0\n" + Code("init", body + Drop(Call("game_end"))) +
           "global_init init\n";
}

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("hostile_input");
        m_save = Test_MakeTempDir("hostile_input_save");
        setenv("WF_SAVE_AREA", m_save.c_str(), 1);
    }
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    RunnerProcessResult Play(const std::string& name, const std::string& description, const std::string& args = "") {
        const std::string game = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        EXPECT_FALSE(game.empty());
        return RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(game) + " " + args);
    }
    std::string m_dir, m_save;
};

// 1 GiB of zeros packed into a few megabytes, in the save area: the
// decompression stops at its cap instead of inflating everything.
TEST_F(HostileInput, ADecompressionBombIsRefusedAtTheCap) {
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, Z_BEST_SPEED), Z_OK);
    std::vector<uint8_t> zeros(1 << 20), packed(8 << 20);
    zs.next_out = packed.data();
    zs.avail_out = uInt(packed.size());
    for (int mib = 0; mib < 1024; ++mib) {
        zs.next_in = zeros.data();
        zs.avail_in = uInt(zeros.size());
        ASSERT_GE(deflate(&zs, mib == 1023 ? Z_FINISH : Z_NO_FLUSH), Z_OK);
    }
    std::ofstream(m_save + "/bomb.z", std::ios::binary).write(reinterpret_cast<const char*>(packed.data()),
                                                              std::streamsize(zs.total_out));
    deflateEnd(&zs);
    const std::string body = SetGlobal("b", Call("buffer_load", {Str("bomb.z")})) +
                             Print(Call("buffer_get_size", {Global("b")})) +
                             Print(Call("buffer_decompress", {Global("b")}));
    RunnerProcessResult run = Play("bomb", InitGame("Bomb", body), "-debugoutput x");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("inflate failed: output larger than 536870912 bytes\n")) << run.output;
    EXPECT_TRUE(run.Has("\n-1\n")) << run.output;
}

// A sprite entry that lies about its size: the bounding radius saturates.
TEST_F(HostileInput, ASpriteOfAnySizeLoads) {
    const std::string game = "sprite spr_huge width=46341 height=46341 frames=0\n"
                             "sprite spr_far width=2147483647 height=2147483647 frames=0 x_origin=-2147483648 y_origin=-2147483648\n" +
                             InitGame("Huge", Print(Call("sprite_get_speed", {Num(1)})));
    RunnerProcessResult run = Play("huge", game);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n15\n")) << run.output;  // the default speed
    EXPECT_FALSE(run.Has("runtime error")) << run.output;
}

// Asynchronous saves keep their names inside the group's folder.
TEST_F(HostileInput, AnAsynchronousSaveNameCannotLeaveItsGroupFolder) {
    const std::string body = SetGlobal("b", Call("buffer_create", {Num(4), Num(0), Num(1)})) +
                             Drop(Call("buffer_save_async", {Global("b"), Str("../up.sav"), Num(0), Num(4)}));
    const std::string game = "header name=\"Climb\" speed=60\n" + Code("init", body) + "global_init init\n" +
                             RunnerProcess_AsyncPrinter({72}, 1);
    RunnerProcessResult run = Play("climb", game);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("File access refused: ../up.sav (name leaves its group folder)\n")) << run.output;
    EXPECT_TRUE(run.Has("\"status\":0.0")) << run.output;
    EXPECT_FALSE(std::filesystem::exists(m_save + "/up.sav"));
}

// Window sizes in the header: non-positive ones are refused with the file,
// ones past the device's limit when the window is made; none reaches the driver.
TEST_F(HostileInput, AWindowSizeTheDeviceCannotHoldEndsTheStartWithAMessage) {
    const struct {
        const char* size;
        const char* message;
    } cases[] = {
        {"width=0", "Game file refused: the header's window size 0x480 is not positive"},
        {"height=-1", "Game file refused: the header's window size 640x-1 is not positive"},
        {"width=2147483647", "Window size 2147483647x480 is outside what the device allows (1 to "},
        {"height=16777216", "Window size 640x16777216 is outside what the device allows (1 to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string game = "header name=\"Big\" speed=60 rooms=0 " + std::string(c.size) + "\n" +
                                 Code("init", Print(Str("started")) + Drop(Call("game_end"))) + "global_init init\n";
        RunnerProcessResult run = Play("big", game);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.Has(c.message)) << run.output;
        EXPECT_FALSE(run.Has("started")) << run.output;
    }
}

// Surfaces past the device's limit are refused with a runtime error.
TEST_F(HostileInput, ASurfaceTheDeviceCannotHoldIsARuntimeError) {
    for (const double side : {268435456.0, 16777217.0}) {
        SCOPED_TRACE(side);
        const std::string body = Print(Str("asking")) + Print(Call("surface_create", {Num(side), Num(4)}));
        RunnerProcessResult run = Play("surface", InitGame("Surface", body));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.Has("Can't create a surface of " + std::to_string(int64_t(side)) +
                            "x4: the device allows at most "))
            << run.output;
    }
}

// A Create event that creates its own object recurses until the event depth
// fails: the run ends with the message and status 1, and the exit stops the
// mixing thread before the audio it reads is freed (runs repeat, as the
// fault showed in about two runs of three). The exit comes from inside
// script code, where the game is not torn down but its graphics are: the
// leak checker found the default shader programs lost.
TEST_F(HostileInput, EndlessCreationEndsWithTheRecursionErrorAndACleanExit) {
    const std::string game = "header name=\"Endless\" speed=60\nobject obj_self\n" +
                             Code("self_create", Drop(Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(0)}))) +
                             "event obj_self create 0 self_create\nroom rm\ninstance rm obj_self 0 0 100001\n";
    const std::string temp = Test_MakeTempDir("hostile_input_temp");
    Test_ScopedEnv tempFolder("TMPDIR", temp.c_str());
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        RunnerProcessResult result = Play("endless", game, "-audiodevice null -frames 5");
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_TRUE(result.Has("PerformEvent recursion depth failure")) << result.output;
        EXPECT_FALSE(result.Has("Sanitizer")) << result.output;
    }
    // The game is left as it stood, but not its temporary directory.
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

// A script that makes sync groups without end: each group is a thread, so
// the groups stop at their cap with a message and the game runs on.
TEST_F(HostileInput, SyncGroupsStopAtTheirCap) {
    const std::string count = "pushglb.v 0 var:i:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:i:0xA0000000\n";
    const std::string body = SetGlobal("i", Num(0)) + "more:\npushglb.v 0 var:i:0xA0000000\npush.i 10000\n"
                             "cmp.i.v lt\nbf made\n" + SetGlobal("last", Call("audio_create_sync_group", {Num(0)})) +
                             count + "b more\nmade:\n" + Print(Global("last")) +
                             Print(Call("audio_create_sync_group", {Num(0)})) +
                             Drop(Call("audio_destroy_sync_group", {Num(5)})) +
                             Print(Call("audio_create_sync_group", {Num(0)}));
    RunnerProcessResult run = Play("groups", InitGame("Groups", body), "-audiodevice null");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Error: no more than 128 audio sync groups can exist at once\n")) << run.output;
    // The last 9,872 of the 10,000 and the next are refused; a freed slot is made again.
    // The refusals come from the audio layer's own stream, so they may
    // interleave with the game's lines: they are counted, not placed.
    size_t refusals = 0;
    for (size_t at = run.output.find("Error: no more"); at != std::string::npos;
         at = run.output.find("Error: no more", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 10000u - 128u + 1u);
    EXPECT_TRUE(run.Has("5\n###game_end###")) << run.output.substr(run.output.size() - 300);
}

// Paths: points added one by one cost one computation at the next read, and a
// path stops at its cap. 65,536 points of a smooth path, then an append of
// the path to itself (which would double it) is a runtime error.
TEST_F(HostileInput, PathsTakePointsCheaplyUpToTheirCap) {
    const std::string count = "pushglb.v 0 var:i:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:i:0xA0000000\n";
    const std::string body =
        SetGlobal("p", Call("path_add")) + Drop(Call("path_set_kind", {Global("p"), Num(1)})) + SetGlobal("i", Num(0)) +
        "more:\npushglb.v 0 var:i:0xA0000000\npush.i 65536\ncmp.i.v lt\nbf added\n" +
        Drop(Call("path_add_point", {Global("p"), Global("i"), Call("sqrt", {Global("i")}), Num(100)})) + count +
        "b more\nadded:\n" + Print(Call("path_get_number", {Global("p")})) +
        Print(Call("floor", {Call("path_get_length", {Global("p")})})) + Drop(Call("path_append", {Global("p"), Global("p")})) +
        Print(Str("not reached"));
    RunnerProcessResult run = Play("paths", InitGame("Paths", body));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has("\n65536\n")) << run.output;
    EXPECT_TRUE(run.Has("path_append: a path cannot hold more than 65536 points")) << run.output;
    EXPECT_FALSE(run.Has("not reached")) << run.output;
}

}  // namespace
