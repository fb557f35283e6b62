// The zip built-ins reached by a game run by the runner executable: an
// archive in the game's bundle extracted into its save area at once and in
// the background, and a hostile archive that writes nothing outside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/runner_process.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// A game whose global initialisation prints zip_unzip(archive, "out") and
// zip_unzip_async(archive, "later").
std::string UnzipGame(const std::string& archive) {
    return "header name=\"Zip\" id=7 speed=60 rooms=0\n"
           "code wfl_GlobalScript_init\n"
           "asm push.s str:\"out\"\nasm conv.s.v\n"
           "asm push.s str:\"" + archive + "\"\nasm conv.s.v\n"
           "asm call.i call:zip_unzip 2\n"
           "asm call.i call:show_debug_message 1\nasm popnull.v\n"
           "asm push.s str:\"later\"\nasm conv.s.v\n"
           "asm push.s str:\"" + archive + "\"\nasm conv.s.v\n"
           "asm call.i call:zip_unzip_async 2\n"
           "asm call.i call:show_debug_message 1\nasm popnull.v\n"
           "asm exit.i\n"
           "global_init wfl_GlobalScript_init\n";
}

class ZipProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_game = Test_MakeTempDir("zip_game");
        m_save = Test_MakeTempDir("zip_save");
        std::string command = "python3 '" WF_SOURCE_DIR "/tools/make_zip_fixtures.py' '" + m_game + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        setenv("WF_SAVE_AREA", m_save.c_str(), 1);
    }
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    std::string m_game, m_save;
};

TEST_F(ZipProcess, ExtractsAtOnceAndInTheBackground) {
    std::string path = RunnerProcess_WriteDescribedGame(m_game, "game", UnzipGame("normal.zip"));
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -debugoutput x -frames 20000");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n4\n")) << run.output;
    // The id the call gave comes back in the one Save-Load event.
    size_t at = run.output.find("\n4\n");
    ASSERT_NE(at, std::string::npos);
    std::string id = run.output.substr(at + 3, run.output.find('\n', at + 3) - at - 3);
    EXPECT_TRUE(run.Has("async event 72 { \"id\": " + id + ".0, \"status\": 0.0 }")) << run.output;
    for (const char* folder : {"/out/", "/later/"}) {
        EXPECT_TRUE(fs::is_regular_file(m_save + folder + "docs/readme.txt")) << folder;
        EXPECT_EQ(fs::file_size(m_save + folder + "top.bin"), 256u * 9) << folder;
    }
}

TEST_F(ZipProcess, HostileArchiveStaysInItsFolder) {
    std::string path = RunnerProcess_WriteDescribedGame(m_game, "game", UnzipGame("evil.zip"));
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -debugoutput x -frames 20000");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n11\n")) << run.output;
    EXPECT_TRUE(run.Has("UNZIP: Suspicious zip entry file will be ignored: " + m_save + "/out/../a")) << run.output;
    int files = 0;
    for (auto& e : fs::recursive_directory_iterator(m_save)) {
        if (fs::is_directory(e.symlink_status())) continue;
        std::string rel = e.path().lexically_relative(m_save).string();
        EXPECT_TRUE(rel == "out/ok.txt" || rel == "out/link" || rel == "later/ok.txt" || rel == "later/link") << rel;
        ++files;
    }
    EXPECT_EQ(files, 4);
    EXPECT_TRUE(run.Has("async event 72 {")) << run.output;
}

}  // namespace
