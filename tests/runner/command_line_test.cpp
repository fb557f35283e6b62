/*
 * Feeds command lines to the runner's parser and checks two results: the list of kept tokens and
 * the global switches that those tokens set. Parsing splits the text at blanks outside quotes, and
 * a switch may take the tokens after it as values. Some switches are reset at each parse while
 * others last, so the fixture restores the global state after every test. The last test covers the
 * step before, where process arguments are joined into one line that the parser can split again.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/memory_manager.h"
#include "runner/command_line.h"
#include "value/runtime_error.h"

namespace {

class CommandLineTest : public ::testing::Test {
protected:
    // Switches such as headless and the sleep margin outlive a parse, so without this reset one
    // test's settings would leak into the next.
    void TearDown() override {
        Runner_FreeCommandLine();
        g_RunnerSwitches = RunnerSwitches{};
        g_ShowErrorWindow = true;
        g_NoDialogs = false;
        g_SleepMargin = 10;
        Runner_SetStartupConsoleVerbose(false);
    }
    static std::vector<std::string> Tokens() {
        std::vector<std::string> out;
        for (int32_t i = 0; i < Parameter_Count(); ++i) out.push_back(Parameter_Get(i));
        return out;
    }
};

TEST_F(CommandLineTest, QuotedPathsKeepTheirBlanksAndLoseTheirQuotes) {
    Runner_ParseCommandLine("-game \"/my games/a.ios\" -exit \"/other dir/b.ios\"");
    EXPECT_EQ(Tokens(), (std::vector<std::string>{"-game", "/my games/a.ios", "-exit", "/other dir/b.ios"}));
    EXPECT_STREQ(Parameter_Get(1), "/my games/a.ios");
    // Four tokens have indexes 0 to 3; an index outside that range, on either side, yields null
    // rather than an empty string.
    EXPECT_EQ(Parameter_Get(4), nullptr);
    EXPECT_EQ(Parameter_Get(-1), nullptr);
    EXPECT_STREQ(g_RunnerSwitches.gamePath, "/my games/a.ios");
    EXPECT_STREQ(g_RunnerSwitches.exitGamePath, "/other dir/b.ios");
}

// A quote only turns blank splitting off or on and is dropped, so a"b c"d is the single token "ab
// cd". Parsing an empty text clears the earlier tokens, unlike parsing null.
TEST_F(CommandLineTest, TokensIgnoreRepeatedBlanksAndQuotesInsideTokens) {
    Runner_ParseCommandLine("  \t a\"b c\"d   x\r\n ");
    EXPECT_EQ(Tokens(), (std::vector<std::string>{"ab cd", "x"}));
    Runner_ParseCommandLine("");
    EXPECT_EQ(Parameter_Count(), 0);
}

// Tokens act from left to right, so the same two switches give different results depending on
// their order.
TEST_F(CommandLineTest, DebugOpensTheOverlayOnlyBeforeGame) {
    Runner_ParseCommandLine("-game g.ios -debug");
    EXPECT_EQ(g_RunnerSwitches.debugOverlayFlags, 0u);
    EXPECT_FALSE(g_RunnerSwitches.physicsAssertHook);
    Runner_ParseCommandLine("-debug -game g.ios");
    EXPECT_EQ(g_RunnerSwitches.debugOverlayFlags, kDebugOverlayOpen);
    EXPECT_EQ(g_RunnerSwitches.debugOverlayFlags2, kDebugOverlayOpen);
    EXPECT_TRUE(g_RunnerSwitches.physicsAssertHook);
}

// The missing value becomes an empty string, not null, and is not added to the parameters: the
// count stays at the two tokens typed.
TEST_F(CommandLineTest, ValueSwitchAtTheEndGetsAnEmptyValue) {
    Runner_ParseCommandLine("-noaudio -game");
    ASSERT_NE(g_RunnerSwitches.gamePath, nullptr);
    EXPECT_STREQ(g_RunnerSwitches.gamePath, "");
    EXPECT_EQ(Parameter_Count(), 2);
}

TEST_F(CommandLineTest, SwitchesSetTheirStateAndPerParseFlagsReset) {
    Runner_ParseCommandLine(
        "-noaudio -inawindow -ext -record in.rec -audiodebug -trace -vmtrace -noerrors -headless -sleepmargin 7 "
        "-profiledump /tmp/p 3 -wallpaper -networkdebug -intel -steam -monitor main -software -debugoutput x");
    // A reference, not a copy: the checks after the second parse below read the new state through
    // it.
    const RunnerSwitches& s = g_RunnerSwitches;
    EXPECT_TRUE(s.noAudio && s.inAWindow && s.noExtensionCalls && s.inputRecord && !s.inputPlayback);
    EXPECT_STREQ(s.inputFile, "in.rec");
    EXPECT_EQ(s.debugOverlayFlags, kDebugOverlayAudio);
    EXPECT_TRUE(s.traceScriptCalls && s.vmTrace && s.headless && s.liveWallpaper && s.networkDebug);
    EXPECT_TRUE(s.alternativeClear && s.noExternalCallBuiltins && s.debugOutput);
    EXPECT_FALSE(g_ShowErrorWindow);
    EXPECT_TRUE(g_NoDialogs);
    EXPECT_EQ(g_SleepMargin, 7);
    EXPECT_STREQ(s.profileDumpPath, "/tmp/p");
    EXPECT_EQ(s.profileDumpNumber, 3);
    EXPECT_EQ(Parameter_Count(), 24);  // every token, values included

    // The next parse resets the per-parse switches and keeps the rest.
    Runner_ParseCommandLine("-playback out.rec");
    EXPECT_FALSE(s.noAudio || s.inAWindow || s.noExtensionCalls || s.inputRecord);
    EXPECT_EQ(s.debugOverlayFlags, 0u);
    EXPECT_TRUE(s.inputPlayback);
    EXPECT_STREQ(s.inputFile, "out.rec");
    EXPECT_TRUE(s.headless && s.traceScriptCalls);
    EXPECT_EQ(g_SleepMargin, 7);
}

// Null resets the per-parse switches but leaves the three tokens of the previous line readable.
TEST_F(CommandLineTest, NullTextResetsFlagsAndKeepsTheParameters) {
    Runner_ParseCommandLine("-noaudio a b");
    Runner_ParseCommandLine(nullptr);
    EXPECT_FALSE(g_RunnerSwitches.noAudio);
    EXPECT_EQ(Parameter_Count(), 3);
}

// The line has 122 tokens. The first is cut to the length limit, and those past the parameter
// limit are dropped from the list, but the closing -noaudio is still carried out.
TEST_F(CommandLineTest, LimitsCutLongTokensAndStopKeepingAfterAHundred) {
    std::string line(5000, 'x');
    for (int i = 0; i < 120; ++i) line += " t" + std::to_string(i);
    line += " -noaudio";
    Runner_ParseCommandLine(line.c_str());
    EXPECT_EQ(Parameter_Count(), kMaxParameters);
    EXPECT_EQ(strlen(Parameter_Get(0)), static_cast<size_t>(kMaxTokenLength));
    EXPECT_TRUE(g_RunnerSwitches.noAudio);  // still acts
}

// With no arguments beyond the program name, the line names a default game below the given
// directory. The caller owns the returned line and frees it through MemoryManager.
TEST_F(CommandLineTest, HostCommandLineFromTheProcessArguments) {
    const char* none[] = {"runner"};
    char* line = Runner_MakeCommandLine(1, none, "/opt/wf/bin");
    EXPECT_STREQ(line, "-game \"/opt/wf/bin/games/game.ios\"");
    MemoryManager::Free(line);

    const char* args[] = {"runner", "-game", "/my games/x.ios", "-noaudio", "say \"hi\""};
    line = Runner_MakeCommandLine(5, args, "/opt");
    Runner_ParseCommandLine(line);
    // The line is freed before the checks, so the game path and parameters must not point into it.
    MemoryManager::Free(line);
    EXPECT_STREQ(g_RunnerSwitches.gamePath, "/my games/x.ios");
    EXPECT_TRUE(g_RunnerSwitches.noAudio);
    // The program name is left out, so index 3 is the fourth real argument. It stays one token
    // despite its blank, but its inner quotes are lost on the way.
    EXPECT_STREQ(Parameter_Get(3), "say hi");
}

}  // namespace
