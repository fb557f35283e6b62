// The runner executable end to end: start-up, script output, the exit status
// of each way a game ends, and the games it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/assembler.h"
#include "support/game_builder.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

constexpr uint32_t kExit = 0x1D020000;  // exit.i

using ProcessResult = RunnerProcessResult;

ProcessResult RunRunner(const std::string& arguments) { return RunnerProcess_Run(arguments); }

std::vector<GameBuilder::Word> Words(const std::string& program) { return RunnerProcess_Words(program); }

class RunnerProcess : public ::testing::Test {
protected:
    // Each test gets a directory of its own, so games with the same name in different tests don't
    // overwrite each other.
    void SetUp() override { m_dir = Test_MakeTempDir("runner_process"); }

    // A game whose global initialisation runs the words.
    std::string Write(const std::string& name, std::vector<GameBuilder::Word> init = {GameBuilder::Raw(kExit)},
                      GameBuilder game = {}) {
        // The code entry and the global-init list are tied together by this name, so the two
        // strings must stay equal. The game arrives by value: the caller's builder is left
        // unchanged.
        game.AddCode("wfl_GlobalScript_init", std::move(init));
        game.globalInit.push_back("wfl_GlobalScript_init");
        std::string path = m_dir + "/" + name + ".ios";
        // EXPECT is used because the ASSERT macros return without a value and don't compile in a
        // function that returns a string.
        EXPECT_TRUE(game.WriteFiles(path));
        return path;
    }
    std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = m_dir + "/" + name + ".ios";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a runner can open the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    static std::string Game(const std::string& path) { return RunnerProcess_GameArg(path); }

    std::string m_dir;
};

TEST_F(RunnerProcess, StartsWithItsLabelsInOrderAndEndsNormally) {
    ProcessResult run = RunRunner(Game(Write("plain")) + " -debugoutput x -frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    const char* labels[] = {"Create Error Form", "RunnerLoadGame: ", "Get Resolution", "InitWFLFunctions",
                            "HighScore..",       "Misc..",           "Multiplayer..",  "Fini",
                            "Create Window",     "Init Graphics",    "IO Init",        "Process Messages",
                            "Splash!",           "Start Frame",      "Part Create Textures",
                            "Debug Init Remote Interface",           "VM Init",        "Create Load Form",
                            "Do The Work",       "LoadGameData()",   "Variable_Global_Init()",
                            "PrepareGame()",     "Script_Prepare() ", "Finished PrepareGame() ",
                            "Run_Start",         "Entering main loop."};
    // Each search starts where the previous label was found. A label that is printed only before
    // its predecessor is therefore reported as missing, which checks presence and order in one
    // pass.
    size_t at = 0;
    for (const char* label : labels) {
        size_t found = run.output.find(label, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << label << "\n" << run.output;
        at = found;
    }
}

TEST_F(RunnerProcess, StartUpLabelsNeedDebugOutput) {
    ProcessResult run = RunRunner(Game(Write("quiet")) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("Create Error Form"));
    // The main loop's line doesn't depend on the flag, which is why other tests can use it,
    // without -debugoutput, to tell whether a game got that far.
    EXPECT_TRUE(run.Has("Entering main loop."));
}

TEST_F(RunnerProcess, GlobalCodePrintsThroughShowDebugMessage) {
    GameBuilder game;
    game.strings = {"Hello from the global code"};
    // Str(0) refers to the first entry of game.strings. The string is converted to a variable
    // before the call, and the low part of the call word holds the number of arguments, here 1.
    std::vector<GameBuilder::Word> init = {GameBuilder::Raw(0xC0060000), GameBuilder::Str(0),  // push.s
                                           GameBuilder::Raw(0x07560000),                       // conv.s.v
                                           GameBuilder::Raw(0x59020001), GameBuilder::Call("show_debug_message"),
                                           GameBuilder::Raw(0x1E050000), GameBuilder::Raw(kExit)};
    ProcessResult run = RunRunner(Game(Write("hello", init, game)) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Hello from the global code\n")) << run.output;
}

TEST_F(RunnerProcess, TheDemoGreetsThroughItsScript) {
    GameBuilder demo;
    std::string error;
    // The description names its assets from the repository root, where
    // scripts/run.sh reads it.
    ASSERT_EQ(chdir(WF_SOURCE_DIR), 0);
    ASSERT_TRUE(GameBuilder_ParseFile(std::string(WF_SOURCE_DIR) + "/games/demo/demo.game", &demo, &error)) << error;
    std::string path = m_dir + "/demo.ios";
    ASSERT_TRUE(demo.WriteFiles(path));
    ProcessResult run = RunRunner(Game(path) + " -frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    // The newline before the name makes the search match only a whole line, so the same words
    // inside a longer line of output don't count. The checks below then fix the order: starting,
    // name, hello, room, main loop.
    size_t starting = run.output.find("Demo starting\n"), named = run.output.find("\nWrenforge Demo\n"),
           hello = run.output.find("Hello from the demo\n");
    ASSERT_NE(starting, std::string::npos) << run.output;
    ASSERT_NE(named, std::string::npos) << run.output;
    ASSERT_NE(hello, std::string::npos) << run.output;
    EXPECT_LT(starting, named);
    EXPECT_LT(named, hello);
    const size_t room = run.output.find("Demo room started\n");
    ASSERT_NE(room, std::string::npos) << run.output;
    EXPECT_LT(hello, room);
    EXPECT_LT(room, run.output.find("Entering main loop."));
}

TEST_F(RunnerProcess, AnUncaughtExceptionEndsTheProcessWithStatusOne) {
    GameBuilder game;
    game.strings = {"text"};
    // Both operands are converted to variables first, so the add is well formed when the code is
    // loaded. Text plus the number 1 fails only when the instruction runs, and that is the case
    // wanted here.
    ProcessResult run = RunRunner(Game(Write("throws", Words("push.s #0\nconv.s.v\npush.i 1\nconv.i.v\nadd.v.v\nexit"), game)) + " -frames 5");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has("ERROR!!! :: " + std::string(92, '#'))) << run.output;
    EXPECT_FALSE(run.Has("invalid bytecode")) << "raised while running: " << run.output;
    // The exception comes from the global initialisation, which runs before the first frame, so
    // none of the 5 frames asked for is reached.
    EXPECT_FALSE(run.Has("Entering main loop."));
}

TEST_F(RunnerProcess, RuntimeErrorsAtLoadEndWithAnErrorStatus) {
    // A call of a function that nothing registers fails to link.
    ProcessResult unlinked = RunRunner(Game(Write("unlinked", {GameBuilder::Raw(0x59020000), GameBuilder::Call("wf_unregistered_function"),
                                                     GameBuilder::Raw(kExit)})));
    EXPECT_NE(unlinked.status, 0) << unlinked.output;
    EXPECT_TRUE(unlinked.Has("ERROR!!! :: ")) << unlinked.output;
    EXPECT_TRUE(unlinked.Has("Error on load\nUnable to find function wf_unregistered_function")) << unlinked.output;

    // A FORM size that is not the file's.
    GameBuilder game;
    game.AddCode("wfl_GlobalScript_init", {GameBuilder::Raw(kExit)});
    std::vector<uint8_t> bytes = game.Build();
    // Bytes 4 to 7 hold the FORM size, which counts what follows the 8 bytes of tag and size.
    // Writing the length of the whole file makes it 8 too large, while the rest of the game stays
    // valid, so only the size check can refuse it.
    GameBytes_SetU32(&bytes, 4, static_cast<uint32_t>(bytes.size()));
    ProcessResult sized = RunRunner(Game(WriteBytes("sized", bytes)));
    EXPECT_EQ(sized.status, 1) << sized.output;
    EXPECT_TRUE(sized.Has("ERROR!!! :: ")) << sized.output;
    EXPECT_TRUE(sized.Has("Error attempting to load wad file with unexpected size")) << sized.output;
}

TEST_F(RunnerProcess, MissingAndCorruptGamesAreRefused) {
    std::string missing = m_dir + "/absent.ios";
    ProcessResult absent = RunRunner(Game(missing));
    EXPECT_EQ(absent.status, 1);
    EXPECT_TRUE(absent.Has("Unable to find game!!: " + missing)) << absent.output;

    // The option is given without a path after it.
    ProcessResult noGame = RunRunner("-game");
    EXPECT_EQ(noGame.status, 1) << noGame.output;

    // Eight bytes are enough for a tag and a size of 0, so the refusal is about the tag not being
    // FORM.
    ProcessResult notForm = RunRunner(Game(WriteBytes("garbage", {'J', 'U', 'N', 'K', 0, 0, 0, 0})));
    EXPECT_EQ(notForm.status, 1) << notForm.output;
    EXPECT_TRUE(notForm.Has("Game file refused")) << notForm.output;
    EXPECT_FALSE(notForm.Has("Entering main loop."));

    GameBuilder game;
    // This game is complete apart from the additional chunk, so the chunk's unknown name alone
    // makes the load fail. The message has to name it.
    game.extraChunks.push_back({"ZZZZ", {1, 2, 3, 4}});
    ProcessResult unknown = RunRunner(Game(Write("unknown", {GameBuilder::Raw(kExit)}, game)));
    EXPECT_EQ(unknown.status, 1) << unknown.output;
    EXPECT_TRUE(unknown.Has("unknown Chunk ZZZZ")) << unknown.output;
    EXPECT_TRUE(unknown.Has("Failed to load the game")) << unknown.output;
}

TEST_F(RunnerProcess, ExitGameStartsAfterTheFirstEnds) {
    std::string first = Write("first"), second = Write("second");
    ProcessResult run = RunRunner(Game(first) + " -exit '" + second + "' -debugoutput x -frames 2");
    EXPECT_EQ(run.status, 0) << run.output;
    // Both paths are searched from the start of the output, and each is printed when its game is
    // loaded, so comparing the positions gives the order of the two runs.
    size_t a = run.output.find("RunnerLoadGame: " + first), b = run.output.find("RunnerLoadGame: " + second);
    ASSERT_NE(a, std::string::npos) << run.output;
    ASSERT_NE(b, std::string::npos) << run.output;
    EXPECT_LT(a, b);
    // The second start gets a command line of its own, built from the path after -exit.
    EXPECT_TRUE(run.Has("CommandLine: -game \"" + second + "\""));
}

}  // namespace

// A struct's "@@Dispose@@" method runs when the struct is collected during
// play (a Step event drops one each frame), and not for one collected while
// the global initialisation runs, before the main loop.
TEST_F(RunnerProcess, DisposeMethodsRunOnceDuringPlayOnly) {
    // Builds a struct whose "@@Dispose@@" member is a method made from the script bye, drops the
    // only reference to it and collects at once. Arguments are pushed last first: the method value
    // goes on the stack before its member name, and the script before the null object it is bound
    // to. The same text runs in the global initialisation and in the Step event, so the two differ
    // only in when the struct is collected.
    const std::string dropStruct =
        "asm push.i call:bye\nasm conv.i.v\nasm call.i call:@@NullObject@@ 0\nasm call.i call:method 2\n"
        "asm push.s str:\"@@Dispose@@\"\nasm conv.s.v\nasm call.i call:@@NewObject@@ 2\nasm popnull.v\n"
        "asm call.i call:gc_collect 0\nasm popnull.v\n";
    const std::string description =
        "header name=\"Dispose\" rooms=0\n"
        "code wfl_GlobalScript_init\n" + dropStruct + "asm exit.i\n"
        "code wfl_Script_bye\nasm push.s str:\"bye\"\nasm conv.s.v\nasm call.i call:show_debug_message 1\n"
        "asm popnull.v\nasm exit.i\n"
        "code step_code\n" + dropStruct + "asm exit.i\n"
        "script bye wfl_Script_bye\n"
        "global_init wfl_GlobalScript_init\n"
        "object obj\n"
        "event obj step 0 step_code\n"
        "room rm\n"
        "instance rm obj 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(m_dir, "dispose", description);
    ProcessResult run = RunRunner(Game(game) + " -frames 5");
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t loop = run.output.find("Entering main loop.");
    ASSERT_NE(loop, std::string::npos) << run.output;
    // The search covers the output from its beginning. If the struct collected during the global
    // initialisation had run its method, this would find that earlier "bye" and the comparison
    // with the main loop's position would fail.
    const size_t first = run.output.find("bye\n");
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_GT(first, loop) << run.output;
}
