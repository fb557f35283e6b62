// What a newcomer meets first, through the runner and make_game executables:
// each game's own save area (two games never see each other's high scores),
// the usage text of -help and of bad usage, the one line about audio when no
// sound card is there, and make_game writing into a folder that is missing
// or cannot be made.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

#ifndef WF_MAKE_GAME_PATH
#error "the shell tests are given make_game's path as WF_MAKE_GAME_PATH"
#endif

namespace {

std::string Describe(const std::string& header, const std::string& init) {
    return "header " + header + "\n" + Script_Code("code wfl_GlobalScript_init", init + "exit\n") +
           "global_init wfl_GlobalScript_init\n";
}

std::string PrintFirstPlace() {
    return Print(Call("highscore_name", {Num(1)})) + Print(Call("highscore_value", {Num(1)}));
}

class SaveAreaProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("save_areas");
        setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
        unsetenv("WF_SAVE_AREA");
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }
    RunnerProcessResult Play(const std::string& file, const std::string& header, const std::string& init) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, file, Describe(header, init));
        if (path.empty()) return {};
        return RunnerProcess_Run("-frames 1 " + RunnerProcess_GameArg(path));
    }
    std::string m_dir;
};

TEST_F(SaveAreaProcess, TwoGamesKeepTheirOwnHighScores) {
    const std::string alpha = "name=\"Alpha\" project=\"Alpha Game/1\"";
    const std::string beta = "name=\"Beta\" project=\"Beta\"";
    RunnerProcessResult run = Play("alpha", alpha, Drop(Call("highscore_add", {Str("ann"), Num(100)})));
    EXPECT_EQ(run.status, 0) << run.output;
    // The other game starts with an empty table and saves its own.
    run = Play("beta", beta, PrintFirstPlace() + Drop(Call("highscore_add", {Str("bob"), Num(50)})));
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"<nobody>", "0"});
    run = Play("alpha2", alpha, PrintFirstPlace() + Print(Call("highscore_name", {Num(2)})));
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"ann", "100", "<nobody>"});
    run = Play("beta2", beta, PrintFirstPlace());
    RunnerProcess_ExpectLines(run, {"bob", "50"});
    // The folders are named after the projects, made safe for a folder name.
    const std::string areas = m_dir + "/data/wrenforge/";
    EXPECT_TRUE(std::filesystem::is_regular_file(areas + "Alpha Game_1/hiscore.dat"));
    EXPECT_TRUE(std::filesystem::is_regular_file(areas + "Beta/hiscore.dat"));
    EXPECT_FALSE(std::filesystem::exists(areas + "game/hiscore.dat"));
}

TEST_F(SaveAreaProcess, AGameWithoutAProjectNameUsesItsGameName) {
    const RunnerProcessResult run =
        Play("gamma", "name=\"Gamma\" project=\"\"", Drop(Call("highscore_add", {Str("cy"), Num(7)})));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(m_dir + "/data/wrenforge/Gamma/hiscore.dat"));
}

TEST(UsageProcess, HelpPrintsTheSwitchesAndTheDefaultGame) {
    const RunnerProcessResult run = RunnerProcess_Run("-help");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* text : {"Usage: runner", "-game <file>", "-frames <n>", "-nopacing", "-nowindow", "-windowsize",
                             "-screenshot <file.png> [n]", "-audiodevice", "-capturefile", "-netloopback",
                             "-record <file>", "-exit <file>", "games/game.ios", "2 for bad usage"})
        EXPECT_TRUE(run.Has(text)) << text << "\n--- in ---\n" << run.output;
    EXPECT_FALSE(run.Has("InitRunner")) << "no game starts";
}

TEST(UsageProcess, BadUsageSaysWhyAndExitsWithStatus2) {
    const struct {
        const char* arguments;
        const char* why;
    } cases[] = {
        {"-nosuchswitch", "Unknown switch: -nosuchswitch"},
        {"-game x.ios -frame 3", "Unknown switch: -frame"},
        {"-frames", "-frames needs a number of frames"},
        {"-frames ten", "-frames needs a number of frames"},
        {"-windowsize 10", "-windowsize needs a size WxH"},
        {"-resizeat 5", "-resizeat needs a refresh number and a size WxH"},
        {"-resizeat x 800x600", "-resizeat needs a refresh number and a size WxH"},
        {"-resizeat 5 0x600", "-resizeat needs a refresh number and a size WxH"},
        {"-audiodevice bogus", "Unknown audio device: bogus"},
        {"-screenshot", "-screenshot needs a PNG file"},
    };
    for (const auto& c : cases) {
        const RunnerProcessResult run = RunnerProcess_Run(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments << "\n" << run.output;
        EXPECT_TRUE(run.Has(c.why)) << c.arguments << "\n" << run.output;
        EXPECT_TRUE(run.Has("Usage: runner")) << c.arguments;
        EXPECT_FALSE(run.Has("InitRunner")) << c.arguments;
    }
}

TEST(UsageProcess, AMissingGameGivesTheSystemsMessageWithAndWithoutGame) {
    const std::string dir = Test_MakeTempDir("usage_missing");
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(dir + "/none.ios"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has("Unable to find game!!: " + dir + "/none.ios")) << run.output;
    // Without -game: the game beside the runner, named in the message. Words
    // that are no switches are the game's parameters, not bad usage.
    run = RunnerProcess_Run("-frames 1 level2");
    const std::string beside = std::filesystem::path(RunnerProcess_Path()).parent_path().string() + "/games/game.ios";
    if (std::filesystem::exists(beside)) GTEST_SKIP() << "a game lies beside the runner";
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has("Unable to find game!!: " + beside)) << run.output;
}

// parameter_count and parameter_string give the game the runner's command
// line after the executable: its switches with their values and the other words.
TEST(UsageProcess, TheGameReadsItsCommandLineThroughTheParameterBuiltins) {
    const std::string dir = Test_MakeTempDir("usage_parameters");
    std::string init = Print(Call("parameter_count"));
    for (int i = 0; i < 6; ++i) init += Print(Call("parameter_string", {Num(i)}));
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "game", Describe("name=\"Words\"", init));
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run =
        RunnerProcess_Run("-frames 1 " + RunnerProcess_GameArg(game) + " level2 -record '" + dir + "/in.rec'");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"5", "-game", game, "level2", "-record", dir + "/in.rec"});
}

// Headless on a machine without a sound card (the test machines have none;
// where one is there, the runner prints nothing about audio at all).
TEST(AudioProcess, WithoutASoundCardOneLineSpeaksForTheAudioLibraries) {
    const std::string dir = Test_MakeTempDir("audio_quiet");
    const std::string game = RunnerProcess_WriteDescribedGame(
        dir, "game", Describe("name=\"Quiet\"", Print(Str("the game speaks"))));
    ASSERT_FALSE(game.empty());
    // SDL's ALSA back end is the one that talks when it finds no card.
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_NE(run.output.find("the game speaks"), std::string::npos) << run.output;
    // The whole run, not only what comes before the game's first line: the
    // output device may open after the game has spoken.
    std::istringstream lines(run.output);
    int audioLines = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find("ALSA lib"), std::string::npos) << line;
        EXPECT_EQ(line.find("SDL_OpenAudioDevice"), std::string::npos) << line;
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (lower.find("audio output device") != std::string::npos || lower.find("no output device") != std::string::npos ||
            lower.rfind("audio: ", 0) == 0)
            ++audioLines;
    }
    EXPECT_LE(audioLines, 1) << run.output;
}

struct ToolRun {
    std::string output;
    int status = -1;
};

ToolRun MakeGame(const std::string& description, const std::string& out) {
    const std::string command =
        std::string("'") + WF_MAKE_GAME_PATH + "' '" + description + "' '" + out + "' 2>&1";
    ToolRun run;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.output.append(chunk, n);
        const int raw = pclose(pipe);
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return run;
}

TEST(MakeGameTool, WritesIntoAMissingFolderAndSaysWhyItCannotWrite) {
    const std::string dir = Test_MakeTempDir("make_game_tool");
    const std::string description = dir + "/game.txt";
    std::ofstream(description) << Describe("name=\"Tool\"", Print(Str("made")));
    ToolRun run = MakeGame(description, dir + "/out/deeper/game.ios");
    EXPECT_EQ(run.status, 0) << run.output;
    const RunnerProcessResult played = RunnerProcess_Run("-frames 1 " + RunnerProcess_GameArg(dir + "/out/deeper/game.ios"));
    EXPECT_TRUE(played.Has("made")) << played.output;
    // A plain file where a folder should be: no folder can be made there.
    std::ofstream(dir + "/file") << "x";
    run = MakeGame(description, dir + "/file/game.ios");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.find("make_game: cannot make the folder " + dir + "/file: Not a directory") !=
                std::string::npos)
        << run.output;
    // A folder where the file should be.
    std::filesystem::create_directories(dir + "/taken.ios");
    run = MakeGame(description, dir + "/taken.ios");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.find("make_game: cannot write " + dir + "/taken.ios: Is a directory") != std::string::npos)
        << run.output;
}

}  // namespace
