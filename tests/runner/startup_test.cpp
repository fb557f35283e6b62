/*
 * Runs start-up, frames and teardown inside the test process, where the engine's globals can be
 * inspected between the steps. A test writes a small game, calls Start, which sets the command
 * line and then InitRunner, runs frames and ends with Runner_Shutdown. When the command line named
 * an exit game, the shutdown leaves a restart pending and the command line for the next start.
 * Bundle, pending room, ending flag and services outlive a game, so the fixture or the test itself
 * puts them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_system.h"
#include "core/memory_manager.h"
#include "platform/platform_paths.h"
#include "runner/game_file.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "runner/runner_startup.h"
#include "runner/runner_teardown.h"
#include "support/capture_console.h"
#include "support/game_builder.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"

namespace {

// Works only between a start and its shutdown, because the teardown empties the function table.
// Self and other are null, so it suits built-ins that need no instance. A failed lookup returns
// from this helper but doesn't stop the calling test.
void CallBuiltin(const char* name, std::vector<RValue> args) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Lookup(name, &id)) << name;
    RValue result = g_undefinedRV;
    Function_Get(id)->function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    RValue_Free(&result);
}

constexpr uint32_t kStartupExit = 0x1D020000;  // exit.i

// Writes a small game whose global initialisation ends at once.
std::string WriteGame(const std::string& dir, const std::string& name, float speed = 30) {
    GameBuilder game;
    game.header.name = name;
    game.header.speed = speed;
    // The name of the code entry includes the game's name, and the global-init list below must
    // repeat it exactly.
    game.AddCode("wfl_GlobalScript_" + name, {GameBuilder::Raw(kStartupExit)});
    game.globalInit.push_back("wfl_GlobalScript_" + name);
    std::string path = dir + "/" + name + ".ios";
    EXPECT_TRUE(game.WriteFiles(path));
    return path;
}

class Startup : public ::testing::Test {
protected:
    // Runs once after the last test of the suite, whereas Runner_Shutdown ends each single game.
    static void TearDownTestSuite() { Runner_ProcessEnd(); }
    void SetUp() override {
        m_dir = Test_MakeTempDir("startup");
        m_savedBundle = Platform_Bundle();
        Platform_SetBundle(m_dir);  // the games' folder is their bundle
        // Makes every test begin like a fresh process, even when an earlier one has already
        // started games.
        g_FirstStart = true;
    }
    void TearDown() override {
        Platform_SetBundle(m_savedBundle);
        Runner_ForgetDirectories();
        // A test may stop halfway through. An ending flag or a pending room left set would then
        // reach the next test's game.
        g_FirstStart = true;
        g_GameEnding = false;
        g_PendingRoom = -1;
    }
    static void Start(const std::string& commandLine) {
        Runner_SetCommandLine(commandLine.c_str());
        // A failure here returns from Start only. The test goes on and its own checks fail as
        // well.
        ASSERT_TRUE(InitRunner());
    }

    CaptureConsole m_console;
    std::string m_dir, m_savedBundle;
};

TEST_F(Startup, StartsRunsFramesAndTearsDown) {
    std::string game = WriteGame(m_dir, "first", 30);
    Start("-game \"" + game + "\"");
    EXPECT_TRUE(g_MainLoopActive);
    EXPECT_NE(g_GameFileBase, nullptr);
    EXPECT_NE(g_GlobalObject, nullptr);
    EXPECT_GT(Function_Count(), 0);
    EXPECT_EQ(g_GameTimer.TargetFPS(), 30) << "the header's game speed";
    EXPECT_EQ(g_GameInfo.gameId, 1);
    EXPECT_GT(Variable_BuiltIn_Find("argument0"), 0) << "the built-in variables are registered";
    ASSERT_NE(File_TempDirectory(), nullptr);
    // The path is copied because it is needed again after the shutdown, when the engine's own
    // pointer may no longer be valid.
    const std::string temp = File_TempDirectory();
    EXPECT_TRUE(std::filesystem::is_directory(temp));
    EXPECT_EQ(Runner_Frame(), 30) << "the game clock's rate";
    EXPECT_TRUE(m_console.Contains("CommandLine: -game \"" + game + "\""));
    EXPECT_TRUE(m_console.Contains("Script_Prepare() \nTimeLine_Prepare() \nObject_Prepare() \nRoom_Prepare() \n"
                                   "Finished PrepareGame() \nRun_Start\n"));
    EXPECT_TRUE(m_console.Contains("Entering main loop.\n"));

    // The frame that sees this value only ends the main loop. The function table, the game file
    // and the global object are checked as gone after Runner_Shutdown, which has to be called
    // separately.
    g_PendingRoom = -100;  // the game ends
    Runner_Frame();
    EXPECT_FALSE(g_MainLoopActive);
    Runner_Shutdown();
    EXPECT_EQ(Function_Count(), 0);
    EXPECT_EQ(g_GameFileBase, nullptr);
    EXPECT_EQ(g_GlobalObject, nullptr);
    EXPECT_EQ(g_GameInfo.gameId, 0);
    EXPECT_EQ(Variable_BuiltIn_Count(), 0);
    EXPECT_FALSE(std::filesystem::exists(temp)) << "the temporary directory goes with the game";
    EXPECT_FALSE(Runner_RestartPending());
    EXPECT_STREQ(g_CommandLine, ("-game \"" + game + "\"").c_str()) << "kept for the next start";
}

void SetGraphicsServices(const RunnerGraphicsServices& graphics) {
    // Reads the current services first, so that only the graphics part is replaced and the others
    // keep working.
    RunnerServices services = Runner_GetServices();
    services.graphics = graphics;
    Runner_SetServices(services);
}

// The graphics services, each recording its call.
std::vector<std::string> s_graphicsCalls;
// What the createWindow hook answers. Setting it to false is how a test makes start-up fail at the
// window.
bool s_windowMade = true;

RunnerGraphicsServices RecordingGraphicsHooks() {
    RunnerGraphicsServices hooks{};
    hooks.createWindow = [](int32_t w, int32_t h) {
        s_graphicsCalls.push_back("window " + std::to_string(w) + "x" + std::to_string(h));
        return s_windowMade;
    };
    hooks.initGraphics = [](int32_t, int32_t, uint32_t) {
        s_graphicsCalls.push_back("init");
        return true;
    };
    hooks.startFrame = [] { s_graphicsCalls.push_back("start frame"); };
    hooks.endFrame = [](bool) { s_graphicsCalls.push_back("end frame"); };
    hooks.startGame = [] { s_graphicsCalls.push_back("start game"); };
    hooks.endGame = [] { s_graphicsCalls.push_back("end game"); };
    hooks.release = [] { s_graphicsCalls.push_back("release"); };
    return hooks;
}

TEST_F(Startup, GraphicsStartsAtItsStepsBracketsFramesAndIsReleased) {
    std::string game = WriteGame(m_dir, "drawn");
    SetGraphicsServices(RecordingGraphicsHooks());
    s_graphicsCalls.clear();
    s_windowMade = true;
    Start("-game \"" + game + "\"");
    Runner_Frame();
    Runner_Shutdown();
    // The builder's header asks for a 640x480 window; start-up's "Start Frame" step begins the first frame.
    const std::vector<std::string> expected = {"window 640x480", "init",      "start frame", "start game",
                                               "start frame",    "end frame", "end game",    "release"};
    EXPECT_EQ(s_graphicsCalls, expected);

    // Without a window nothing after "Create Window" runs.
    s_graphicsCalls.clear();
    s_windowMade = false;
    m_console.Clear();
    Runner_SetCommandLine(("-game \"" + game + "\"").c_str());
    // A start that fails partway is still followed by Runner_Shutdown, just as a successful one
    // is.
    EXPECT_FALSE(InitRunner());
    Runner_Shutdown();
    // Only the first entry and the absence of "init" are checked, so calls made while tearing down
    // don't matter here.
    EXPECT_EQ(s_graphicsCalls.front(), "window 640x480");
    EXPECT_EQ(std::count(s_graphicsCalls.begin(), s_graphicsCalls.end(), "init"), 0);
    EXPECT_FALSE(m_console.Contains("Entering main loop."));
    EXPECT_FALSE(g_MainLoopActive);
    SetGraphicsServices({});
}

// The cursor kind the window is given: the options' cursor option minus 1
// when the game is prepared (the builder's options leave it off: -1), 0
// when the game ends.
std::vector<int32_t> s_cursors;

TEST_F(Startup, TheWindowGetsTheOptionsCursorAtTheStartAndNoneAtTheEnd) {
    // The whole set is saved and put back at the end, since the cursor hook writes to a list that
    // belongs to this test alone.
    const RunnerServices saved = Runner_GetServices();
    RunnerServices services = saved;
    services.window.setCursor = [](int32_t kind) { s_cursors.push_back(kind); };
    Runner_SetServices(services);
    s_cursors.clear();
    Start("-game \"" + WriteGame(m_dir, "cursor") + "\"");
    EXPECT_EQ(s_cursors, std::vector<int32_t>{-1});
    Runner_Shutdown();
    EXPECT_EQ(s_cursors, (std::vector<int32_t>{-1, 0}));
    Runner_SetServices(saved);
}

TEST_F(Startup, ExitGameIsTheNextStartsGame) {
    std::string first = WriteGame(m_dir, "first"), second = WriteGame(m_dir, "second");
    Start("-game \"" + first + "\" -exit \"" + second + "\"");
    g_GameEnding = true;  // a fatal error was reported
    Runner_Shutdown();
    EXPECT_TRUE(Runner_RestartPending());
    // The new command line holds the exit game's path but no -exit of its own. That is why the
    // second shutdown below leaves no restart pending and the chain ends after two games.
    EXPECT_STREQ(g_CommandLine, ("-game \"" + second + "\"").c_str());
    EXPECT_FALSE(g_GameEnding) << "the fatal-error flag is cleared for the exit game";

    g_FirstStart = false;
    Platform_SetBundle(m_dir);  // the restart forgot the bundle; both games share it here
    // Start takes a std::string, so the text is copied before Runner_SetCommandLine replaces the
    // buffer g_CommandLine points to.
    Start(g_CommandLine);
    EXPECT_STREQ(GameFile_Path(), second.c_str());
    Runner_Shutdown();
    EXPECT_FALSE(Runner_RestartPending()) << "the exit game has no exit game of its own";
    EXPECT_STREQ(g_CommandLine, ("-game \"" + second + "\"").c_str());
}

TEST_F(Startup, FirstStartMakesTheBundleCommandLine) {
    Runner_ForgetDirectories();
    std::filesystem::create_directories(m_dir + "/games");
    std::string game = WriteGame(m_dir + "/games", "game");
    // With no command line on a first start, the path is made from the bundle folder plus
    // "/games/game.ios", so the game written above must have exactly that folder and name.
    Runner_SetCommandLine(nullptr);
    ASSERT_TRUE(InitRunner());
    EXPECT_STREQ(g_CommandLine, ("-game \"" + m_dir + "/games/game.ios\"").c_str());
    EXPECT_STREQ(GameFile_Path(), game.c_str());
    Runner_Shutdown();
}

TEST_F(Startup, HundredStartsAndRestartsLeaveNothingBehind) {
    std::string first = WriteGame(m_dir, "first"), second = WriteGame(m_dir, "second");
    uint64_t afterFirst = 0;
    for (int cycle = 0; cycle < 100; ++cycle) {
        g_FirstStart = cycle == 0;
        Platform_SetBundle(m_dir);
        // Even cycles start the first game with the second as its exit game. Odd cycles set
        // nothing and run from the command line the previous shutdown left, so 100 cycles make 50
        // pairs of start and restart.
        if (cycle % 2 == 0) Runner_SetCommandLine(("-game \"" + first + "\" -exit \"" + second + "\"").c_str());
        ASSERT_TRUE(InitRunner()) << cycle;
        // What the game made is released by the teardown.
        CallBuiltin("ds_map_create", {});
        CallBuiltin("buffer_create", {RValue_MakeReal(64), RValue_MakeReal(1), RValue_MakeReal(1)});
        Runner_Frame();
        Runner_Frame();
        Runner_Shutdown();
        // Cycle 0 leaves a restart pending, cycle 1 doesn't, and so on. A break in this pattern
        // would make the next cycle run the wrong game.
        ASSERT_EQ(Runner_RestartPending(), cycle % 2 == 0) << cycle;
        m_console.Clear();
        // The reference is taken after cycle 1, when both games have run once and whatever is
        // allocated once and kept is already there. The last cycle, 99, is odd too, so the two
        // readings compare the same state and a leak in any later cycle would show as a
        // difference.
        if (cycle == 1) afterFirst = MemoryManager::BytesInUse();
    }
    EXPECT_EQ(MemoryManager::BytesInUse(), afterFirst);
}

}  // namespace
