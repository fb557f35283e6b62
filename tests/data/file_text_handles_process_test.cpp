// Text-file handles and raised errors in a game run by the runner executable:
// with every handle in use each text open is refused before it opens, creates
// or copies anything; built-ins that set their result and then raise leave
// nothing behind when the game catches the error (the sanitizer build's leak
// check ends a leaking run with status 1).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTextHandles = 31;

void WriteWhole(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class FileTextHandlesProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("file_text_handles_process");
        fs::create_directories(m_dir + "/game");
        fs::create_directories(m_dir + "/save");
    }
    // Runs the game of one init script with the save area in <dir>/save and
    // the bundle in <dir>/game.
    RunnerProcessResult Play(const std::string& init) {
        const std::string description =
            "header name=\"TextHandles\" project=\"texthandles\" id=33 speed=60\n"
            "variables globals=1 instances=0 max_locals=0\nvariable handle\n" +
            Script_Code("code wfl_GlobalScript_init", init + "exit\n") + "global_init wfl_GlobalScript_init\n";
        const std::string game = RunnerProcess_WriteDescribedGame(m_dir + "/game", "texthandles", description);
        EXPECT_FALSE(game.empty());
        Test_ScopedEnv saveEnv("WF_SAVE_AREA", (m_dir + "/save").c_str());
        return RunnerProcess_Run("-frames 1 " + RunnerProcess_GameArg(game));
    }
    std::string m_dir;
};

TEST_F(FileTextHandlesProcess, WithEveryHandleInUseAnOpenIsRefusedBeforeItTouchesAFile) {
    WriteWhole(m_dir + "/game/bundled.txt", "from bundle");
    WriteWhole(m_dir + "/save/keep.txt", "kept");
    const std::string refused = "Cannot open another file (maximum exceeded).";
    std::string init;
    for (int i = 0; i < kTextHandles; ++i) init += Drop(Call("file_text_open_from_string", {Str("x")}));
    for (const char* open : {"file_text_open_write", "file_text_open_append", "file_text_open_read"})
        for (const char* name : {"sub/new.txt", "keep.txt", "bundled.txt"})
            init += TryPrintingMessage(Print(Call(open, {Str(name)})));
    init += TryPrintingMessage(Print(Call("file_text_open_from_string", {Str("y")})));
    // A handle given back: the append opens, copying the bundle's file first.
    init += Drop(Call("file_text_close", {Num(7)})) +
            SetGlobal("handle", Call("file_text_open_append", {Str("bundled.txt")})) + Print(Global("handle")) +
            Drop(Call("file_text_write_string", {Global("handle"), Str("+more")}));
    for (int h = 1; h <= kTextHandles; ++h) init += Drop(Call("file_text_close", {Num(h)}));
    const RunnerProcessResult run = Play(init);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("LeakSanitizer")) << run.output;
    EXPECT_EQ(run.Lines(refused), 10u) << run.output;
    RunnerProcess_ExpectLines(run, {refused, "7"});
    EXPECT_FALSE(run.Has("Failed to open file")) << run.output;
    // Nothing was created, emptied or copied by the refused opens.
    EXPECT_FALSE(fs::exists(m_dir + "/save/sub"));
    EXPECT_EQ(Test_ReadFile(m_dir + "/save/keep.txt"), "kept");
    EXPECT_EQ(Test_ReadFile(m_dir + "/save/bundled.txt"), "from bundle+more");
    EXPECT_EQ(Test_ReadFile(m_dir + "/game/bundled.txt"), "from bundle");
}

TEST_F(FileTextHandlesProcess, BuiltinsThatRaiseAfterSettingTheirResultLeakNothingWhenCaught) {
    const std::string init =
        TryPrintingMessage(Print(Call("file_text_read_string", {Num(5)}))) +
        TryPrintingMessage(Print(Call("file_text_readln", {Num(5)}))) +
        SetGlobal("handle", Call("file_text_open_write", {Str("w.txt")})) +
        TryPrintingMessage(Print(Call("file_text_read_string", {Global("handle")}))) +
        TryPrintingMessage(Print(Call("file_text_readln", {Global("handle")}))) +
        Drop(Call("file_text_close", {Global("handle")})) +
        TryPrintingMessage(Print(Call("ini_read_string", {Str("s"), Str("k"), Str("default")}))) +
        Print(Str("done"));
    const RunnerProcessResult run = Play(init);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("LeakSanitizer")) << run.output;
    RunnerProcess_ExpectLines(run, {"File is not opened for reading.", "File is not opened for reading.",
                                    "File is not opened for reading.", "File is not opened for reading.",
                                    "Trying to read from undefined INI file", "done"});
}

}  // namespace
