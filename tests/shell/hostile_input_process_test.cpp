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

}  // namespace
