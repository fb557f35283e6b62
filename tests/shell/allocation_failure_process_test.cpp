// Memory refused at any allocation: the failure switch of the memory manager
// (WF_ALLOC_FAIL_AT, core/allocation_failure.h) refuses the nth block the engine
// asks for on its first thread, and a small game that makes struct literals,
// strings and arrays, catches a built-in error, plays a sound and draws a
// texture is started and played for a few frames with each n of a walk. Every
// run ends normally (the game's catch may take the error) or with the report
// and status 1, with no sanitizer report, no leak and no temporary folder left
// behind: whatever an object's making had made before its next block was
// refused goes again. The suite walks a fixed sample of n; the whole walk is
// scripts/alloc_fail_walk.sh (which sets WF_ALLOC_WALK_STRIDE and friends).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

Expr WalkConcat(const Expr& left, const Expr& right) { return {left.code + right.code + "add.v.v\n"}; }
Expr WalkStruct(const std::vector<Expr>& pairs) { return Call("@@NewObject@@", pairs); }

std::string WalkAsset(const char* name) { return std::string(WF_SOURCE_DIR) + "/games/demo/assets/" + name; }

// The global initialisation makes a string, an array holding it and a struct
// literal holding both, catches a division by zero, plays a sound and
// prints "started"; each step makes a struct literal with a new string and an
// array, and each draw draws a sprite of the game's texture page.
std::string WalkGame() {
    const std::string init =
        SetGlobal("s", Call("string_upper", {Str("wren forge")})) +
        SetGlobal("a", Call("array_create", {Num(4), Str("x")})) + Drop(Call("array_push", {Global("a"), Global("s")})) +
        SetGlobal("st", WalkStruct({Str("name"), Global("s"), Str("list"), Global("a"), Str("n"), Num(3)})) +
        TryPrintingMessage("pushi 1\npushi 0\ndiv.i.i\npopnull.i\n") +
        Drop(Call("audio_play_sound", {Num(0), Num(10), Num(0)})) + Print(Str("started"));
    const std::string step =
        SetGlobal("n", {Global("n").code + Num(1).code + "add.v.v\n"}) +
        SetGlobal("st", WalkStruct({Str("text"), WalkConcat(Str("frame "), Call("string", {Global("n")})), Str("list"),
                                   Call("array_create", {Num(3), Global("s")}), Str("up"), Global("st")})) +
        Drop(Call("string_length", {Call("string", {Global("st")})}));
    const std::string draw = Drop(Call("draw_sprite", {Num(0), Num(0), Num(32), Num(32)}));
    return "header name=\"Walk\" width=64 height=64 rooms=0\n"
           "variables globals=5 instances=0 max_locals=0\nvariable s\nvariable a\nvariable st\nvariable n\n"
           "texture width=96 height=16 file=" + WalkAsset("page.png") + "\n"
           "tpag 0 x=0 y=0 w=48 h=16 tw=48 th=16 bw=48 bh=16\n"
           "tpag 0 x=48 y=0 w=16 h=16 tw=16 th=16 bw=16 bh=16\n"
           "sprite spr_walk width=16 height=16 x_origin=8 y_origin=8 collision=0 frames=1\n"
           "audio_group audiogroup_default\nsound pickup.wav\naudio file=" + WalkAsset("pickup.wav") + "\n" +
           Script_Code("code init", SetGlobal("n", Num(0)) + init + "exit\n") + "global_init init\n" +
           Script_Code("code ev_step", step + "exit\n") + Script_Code("code ev_draw", draw + "exit\n") +
           "object obj_walk\nevent obj_walk step 0 ev_step\nevent obj_walk draw 0 ev_draw\n"
           "room rm width=64 height=64\ninstance rm obj_walk 0 0 100001\n";
}

constexpr char kArguments[] = " -frames 3 -audiodevice null";
constexpr char kCountLine[] = "WF_ALLOC_FAIL_AT: ";

// The count a normal end printed, or -1.
long long CountPrinted(const RunnerProcessResult& run) {
    const size_t at = run.output.rfind(kCountLine);
    return at == std::string::npos ? -1 : atoll(run.output.c_str() + at + sizeof kCountLine - 1);
}

long long EnvNumber(const char* name, long long fallback) {
    const char* text = getenv(name);
    return text && *text ? atoll(text) : fallback;
}

// Runs the game with each switch value, each run with a temporary folder of
// its own, and checks how each ended. `failed` counts the runs that did not
// end well; at most `reportLimit` of them are shown.
void RunSwitches(const std::string& game, const std::string& temps, const std::vector<std::string>& values,
                 bool library, int* failed) {
    std::vector<std::string> runs, environments, folders;
    for (const std::string& value : values) {
        folders.push_back(temps + "/" + (library ? "lib" : "n") + value);
        std::filesystem::create_directories(folders.back());
        environments.push_back("WF_ALLOC_FAIL_AT=" + std::string(library ? "lib:" : "") + value + " TMPDIR='" +
                               folders.back() + "'");
        runs.push_back(RunnerProcess_GameArg(game) + kArguments);
    }
    const std::vector<RunnerProcessResult> results = RunnerProcess_RunAll(runs, true, environments);
    for (size_t i = 0; i < results.size(); ++i) {
        const RunnerProcessResult& run = results[i];
        const bool reported = run.status == 1 && run.Has("Memory allocation failed");
        // A normal end is one the switch never reached (its count is below
        // n), or one whose refusal the game's catch or the engine took.
        // Inside the driver nothing takes a refusal: there a normal end is
        // one that never came to n.
        const bool reached = library && values[i].back() != '+' && CountPrinted(run) >= atoll(values[i].c_str());
        const bool normal = run.status == 0 && CountPrinted(run) >= 0 && !reached;
        const bool clean = !run.Has("Sanitizer") && !run.Has("runtime error:") && !run.Has("terminate called");
        const bool tidy = std::filesystem::is_empty(folders[i]);
        if ((reported || normal) && clean && tidy) continue;
        if (++*failed > 8) continue;
        // The walk script shows more of each failed run: a sanitizer's report
        // of a use after free holds three stacks.
        const size_t shown = getenv("WF_ALLOC_WALK_STRIDE") ? 24000 : 6000;
        const std::string tail = run.output.substr(run.output.size() > shown ? run.output.size() - shown : 0);
        ADD_FAILURE() << "WF_ALLOC_FAIL_AT=" << (library ? "lib:" : "") << values[i] << ": status " << run.status
                      << (tidy ? "" : ", temporary folder left") << "\n" << tail;
    }
}

class AllocationFailureProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("alloc_fail");
        m_game = RunnerProcess_WriteDescribedGame(m_dir, "walk", WalkGame());
        ASSERT_FALSE(m_game.empty());
        m_temps = m_dir + "/temps";
    }
    // The blocks counted in a whole run of the game (the switch set past them).
    long long Count(bool library) {
        Test_ScopedEnv at("WF_ALLOC_FAIL_AT", library ? "lib:1000000000000" : "1000000000000");
        const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(m_game) + kArguments);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(run.Has("\nstarted\n")) << run.output;
        return CountPrinted(run);
    }
    std::string m_dir, m_game, m_temps;
};

// The walk over the engine's own blocks: a sample of n across the whole run
// (start, global initialisation, frames, end), and "n+" at some of them,
// where every later block is refused too (the report's own included).
TEST_F(AllocationFailureProcess, EveryRefusedBlockEndsTheRunWithTheReportAndNothingLeft) {
    const long long count = Count(false);
    ASSERT_GT(count, 0);
    // The suite's sample: about 40 runs spread over the count, offset so
    // that the sample does not meet the same phase of each stride; the
    // walk script sets the stride (1 for every block) and the range.
    const long long first = std::max(1LL, EnvNumber("WF_ALLOC_WALK_FROM", 1));
    const long long last = std::min(count, EnvNumber("WF_ALLOC_WALK_TO", count));
    const long long stride = std::max(1LL, EnvNumber("WF_ALLOC_WALK_STRIDE", count / 40 + 1));
    std::vector<std::string> values;
    for (long long n = first; n <= last; n += stride) values.push_back(std::to_string(n));
    if (!getenv("WF_ALLOC_WALK_STRIDE")) {
        for (long long n : {1LL, count / 3, count / 2, count - 1}) values.push_back(std::to_string(std::max(1LL, n)) + "+");
        // Blocks whole walks found wanting (the count moves a little as the
        // code changes, so these are where they were): a debug overlay
        // window (the windows made before it were lost), the variable-name
        // table's growth in the unhandled-error report (its sizes grew before
        // its table, and the name's copy was lost), the log's lock made while
        // the report of its own block wrote to the log (a hang), the audio
        // device of a start a refused block ended, the holder-context stack's
        // growth (its capacity grew before its block), a new voice refused
        // its place in the voice list, and in the first frames a map's key
        // string, a posted event's payload, the collector's replacement set
        // (taken twice), its remembered list (an object marked as waiting
        // that no trace reached) and the teardown's last sets.
        for (long long n : {1214LL, 1263LL, 1312LL, 1340LL, 2146LL, 2205LL, 2212LL, 2247LL, 2257LL, 2396LL, 2400LL,
                            2410LL, 2586LL})
            if (n <= count) values.push_back(std::to_string(n));
    }
    int failed = 0;
    // In batches, so that a long walk shows its progress and stops early.
    constexpr size_t kBatch = 64;
    for (size_t at = 0; at < values.size() && failed <= 8; at += kBatch) {
        const std::vector<std::string> batch(values.begin() + long(at),
                                             values.begin() + long(std::min(values.size(), at + kBatch)));
        RunSwitches(m_game, m_temps, batch, false, &failed);
        if (getenv("WF_ALLOC_WALK_STRIDE")) printf("walked to %s of %lld, %d failed\n", batch.back().c_str(), count, failed);
    }
    EXPECT_EQ(failed, 0);
}

// A block refused inside the GL driver (whose shader compiler takes its
// blocks from the global operator new, throughout its start above all): the
// refusal must not unwind through the driver's C code, and the end must not
// call back into the driver's half-made state (its teardown crashed), so the
// run ends at once with the report and status 1. A driver that asks for
// fewer blocks than n ends the game normally.
TEST_F(AllocationFailureProcess, ABlockRefusedInsideTheDriverEndsWithTheReport) {
    const long long count = Count(true);
    std::vector<std::string> values = {"1", "2", "50", "1000", "1+"};
    if (count > 2) values.push_back(std::to_string(count / 2));
    if (count > 0) values.push_back(std::to_string(count));
    int failed = 0;
    RunSwitches(m_game, m_temps, values, true, &failed);
    EXPECT_EQ(failed, 0);
}

}  // namespace
