// Native extensions reached by the runner executable: a game whose EXTN
// chunk names the test class (copied into its folder, named by options.ini)
// calls native functions with numbers and texts, reads its options, and
// sees its init and final functions and the life cycle; a game whose init
// function is missing does not start; a game whose damaged chunk names a
// missing final function still ends its room; external_define with and
// without "-allowexternal".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

size_t ExtensionCount(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const char* const kPackage =
    "extension tools_folder Tools 1.2.3 ExtTest\n"
    "extension_file tools.ext tools_init tools_final\n"
    "extension_function tools_init 1 gameInit 2\n"
    "extension_function tools_final 2 gameFinal 2\n"
    "extension_function add 3 add:to: 2 2 2\n"
    "extension_function greet 4 greet: 1 1\n"
    "extension_function twice 5 twice 2 2\n"
    "extension_function nothing 6 nothing 2\n"
    "extension_function join 7 join: 1 1 2 1\n"
    "extension_function missing_method 8 notThere: 2 2\n"
    // Both a script and a function are named "boot": only the script runs.
    "extension_file other.ext boot -\n"
    "extension_function boot 9 gameInit 2\n"
    "extension_option Answer 1 0.1\n"
    "extension_option Flag 0 True\n"
    "extension_option Lower 0 true\n"
    "extension_option Name 2 hello\n"
    "ini iOS QBNumExtensionClasses 2\n"
    "ini iOS QBExtensionClass0 Missing\n"
    "ini iOS QBExtensionClass1 ExtTest\n";

// external_define of a function of 17 real arguments: 22 arguments in all.
std::vector<Expr> SeventeenArguments() {
    std::vector<Expr> args = {Str("libexternal.so"), Str("x"), Num(0), Num(0), Num(17)};
    args.resize(22, Num(0));
    return args;
}

class ExtensionProcess : public ::testing::Test {
protected:
    std::string Game(const std::string& tag, const std::string& package, const std::string& roomCode,
                     bool end = true) {
        m_folder = Test_MakeTempDir(tag.c_str());
        std::filesystem::copy_file(WF_EXT_CLASS_SO, m_folder + "/ExtTest.so");
        chmod((m_folder + "/ExtTest.so").c_str(), 0755);
        const std::string description = "header name=\"Extensions\" speed=60 rooms=0\n" + package +
                                        Script_Code("code wfl_Script_boot", Print(Str("script boot ran")) + "exit.i\n") +
                                        "script wfl_Script_boot wfl_Script_boot\n" +
                                        Script_Code("code room_start", roomCode + (end ? Drop(Call("game_end")) : "") + "exit.i\n") +
                                        "room rm_main code=room_start\n";
        return RunnerProcess_WriteDescribedGame(m_folder, "game", description);
    }
    std::string m_folder;
};

TEST_F(ExtensionProcess, AGameCallsItsNativeClassAndReadsItsOptions) {
    const std::string code =
        Print(Call("add", {Num(2), Num(3.25)})) + Print(Call("greet", {Str("Ann")})) +
        // "twice" matches "twice:" (declared first) and not "twiceInt:".
        Print(Call("twice", {Num(4)})) + Print(Call("nothing")) +
        Print(Call("join", {Str("left"), Num(1.5), Str("right")})) + Print(Call("missing_method", {Num(1)})) +
        Print(Call("extension_get_option_value", {Str("Tools"), Str("Answer")})) +
        Print(Call("extension_get_option_value", {Str("Tools"), Str("Flag")})) +
        Print(Call("extension_get_option_value", {Str("Tools"), Str("Lower")})) +
        Print(Call("extension_get_option_value", {Str("Tools"), Str("Name")})) +
        Print(Call("extension_get_option_value", {Str("Tools"), Str("Absent")})) +
        Print(Call("extension_get_version", {Str("Tools")})) + Print(Call("extension_get_version", {Str("Nope")})) +
        Print(Call("extension_exists", {Str("Tools")})) + Print(Call("extension_exists", {Str("Nope")})) +
        Print(Call("extension_get_option_count", {Str("Tools")})) +
        Print(Call("extension_get_option_names", {Str("Tools")})) +
        Print(Call("json_stringify", {Call("extension_get_options", {Str("Tools")})})) +
        Print(Call("external_call", {Num(-3)})) +
        TryPrintingMessage(Drop(Call("extension_exists", {Str("Tools"), Str("again")})));
    // The game runs on past the focus loss of frame 1; the frame limit ends it.
    const std::string game = Game("ext_process", kPackage, code, false);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -focuslossat 1 -frames 30");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {
        "Expecting 2 extensions",
        "Unable to create extension class Missing: no such file",
        "Attempting to create extension class ExtTest",
        "Created 1 classes ",
        "Calling onLaunch for extension 0",
        "ext: onLaunch",
        "Calling Init for extension 0 ",
        "ext: Init",
        "End SetupExtensions ",
        "ext: game init",
        "script boot ran",
        "5.25",
        "Hello, Ann",
        "8",
        "ext: nothing called",
        "0",
        "left+1.5+right",
        "Unable to find extension method notThere: on class ExtTest",
        "0",
        "0.10",  // printed to two places; the JSON below shows the single-precision value
        "1",
        "0",
        "hello",
        "undefined",
        "1.2.3",
        "undefined",
        "1",
        "0",
        "4",
        "[ \"Answer\",\"Flag\",\"Lower\",\"Name\" ]",
        "-1",
        "extension_exists() - requires one argument to be passed in",
        "ext: onPause",
        "ext: game final",
        "ext: onStop",
    });
    // Init by script only: the function of the same name is not called.
    EXPECT_EQ(ExtensionCount(run.output, "ext: game init"), 1u) << run.output;
    EXPECT_TRUE(run.Has("{\"Answer\":0.10000000149011612,\"Flag\":true,\"Lower\":false,\"Name\":\"hello\"}"))
        << run.output;
}

TEST_F(ExtensionProcess, AMissingInitFunctionStopsTheStart) {
    const std::string package = std::string(kPackage) + "extension_file late.ext never_defined -\n";
    const std::string game = Game("ext_process_missing", package, Print(Str("room started")));
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 30");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has("Could not locate initialization function never_defined")) << run.output;
    EXPECT_FALSE(run.Has("room started")) << run.output;
}

TEST_F(ExtensionProcess, AMissingFinalFunctionSkipsTheRestOfTheEnd) {
    const std::string package = std::string(kPackage) + "extension_file late.ext - never_defined\n";
    const std::string game = Game("ext_process_final", package, Print(Str("room started")));
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 30");
    RunnerProcess_ExpectLines(run, {"room started", "ext: game final",
                                    "Could not locate finalization function never_defined", "ext: onStop"});
    EXPECT_EQ(run.status, 0) << run.output;
}

// A game whose EXTN chunk was damaged: its file's finalisation name is
// shifted into the middle of the text it named (tools/
// shift_extension_final_names.py). The chunk still reads, the game plays,
// and at its end the finalisation fails: the room must still end (its
// instances' Clean Up events run) before the teardown's collection, which
// otherwise freed the instances the room's lists still held.
TEST_F(ExtensionProcess, ADamagedChunksFailedFinalisationStillEndsTheRoom) {
    m_folder = Test_MakeTempDir("ext_process_damaged");
    const std::string description =
        "header name=\"Damaged\" speed=60 rooms=0\n"
        "extension tools_folder Tools 1.0.0 ExtTest\n"
        "extension_file tools.ext - tools_final\n"
        "extension_function tools_final 2 gameFinal 2\n" +
        Script_Code("code room_start", Print(Str("room started")) + Drop(Call("game_end")) + "exit.i\n") +
        Script_Code("code clean_up", Print(Str("cleaned up")) + "exit.i\n") +
        "object obj_a\n"
        "event obj_a cleanup 0 clean_up\n"
        "room rm_main code=room_start\n"
        "instance rm_main obj_a 0 0 100001\n"
        "instance rm_main obj_a 8 8 100002\n";
    const std::string game = RunnerProcess_WriteDescribedGame(m_folder, "game", description);
    ASSERT_FALSE(game.empty());
    ASSERT_EQ(RunnerProcess_RunTool("shift_extension_final_names.py", "'" + game + "' '" + game + "' 6"), "1");
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 30");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("AddressSanitizer")) << run.output;
    RunnerProcess_ExpectLines(run, {"room started", "cleaned up", "cleaned up",
                                    "Could not locate finalization function final"});
}

TEST_F(ExtensionProcess, ExternalLibrariesNeedTheSwitch) {
    const std::string code =
        TryPrintingMessage(Print(Call("external_define", {Str("libexternal.so"), Str("ext_f1121"), Num(0), Num(0),
                                                          Num(3), Num(1), Num(0), Num(0)}))) +
        SetGlobal("f", Call("external_define", {Str("libexternal.so"), Str("ext_f1121"), Num(0), Num(0), Num(3),
                                                Num(1), Num(0), Num(0)})) +
        Print(Call("external_call", {Global("f"), Str("A"), Num(2), Num(3)})) +
        TryPrintingMessage(Drop(Call("external_define", {Str("libexternal.so"), Str("x"), Num(0), Num(0)}))) +
        TryPrintingMessage(Drop(Call("external_define", {Str("libexternal.so"), Str("x"), Num(0), Num(0), Num(5),
                                                         Num(0), Num(0), Num(0), Num(0), Num(1)}))) +
        TryPrintingMessage(Drop(Call("external_define", SeventeenArguments()))) +
        Drop(Call("external_free", {Str("libexternal.so")}));
    const std::string game = Game("ext_process_external", "", code);
    ASSERT_FALSE(game.empty());
    std::filesystem::copy_file(WF_EXT_EXTERNAL_SO, m_folder + "/libexternal.so");
    chmod((m_folder + "/libexternal.so").c_str(), 0755);
    const std::vector<RunnerProcessResult> runs = RunnerProcess_RunAll(
        {RunnerProcess_GameArg(game) + " -frames 30", RunnerProcess_GameArg(game) + " -allowexternal -frames 30"});
    // Without the switch every definition fails.
    EXPECT_TRUE(runs[0].Has("Error defining an external function.")) << runs[0].output;
    // With it the library of the game's folder serves the call: 'A' + 2 * 3.
    RunnerProcess_ExpectLines(runs[1], {"0", "71", "Wrong number of arguments to external_define()",
                                        "DLL functions with more than 4 arguments cannot have string arguments",
                                        "DLL functions can have at most 16 arguments"});
    EXPECT_FALSE(runs[1].Has("Error defining an external function.")) << runs[1].output;
}

}  // namespace
