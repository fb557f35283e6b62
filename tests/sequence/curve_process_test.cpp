// The runner on builder-made games with ACRV curves: the curves load into
// the table at start-up, and the curve built-ins, the asset lookup of kind 12
// and the Catmull-Rom and Bezier evaluations (against tools/curve_reference.py)
// reach them; a second ACRV chunk refuses the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// Builds small games from a text description, runs each in a separate runner process and compares
// what it prints with expected lines. Play joins the curve text, optional extra chunk text and the
// assembled script into one description, and names the script as the game's global init code. The
// helpers below it build script expressions. The first test gets its expected Catmull-Rom and
// Bezier values from the reference tool and the rest from literals; the second adds another ACRV
// chunk and expects the load to fail.
const char* const kCurves = R"(curve curve_a
channel x type=0
point 0 0
point 1 10
channel wave type=1 iterations=8
point 0 0
point 0.4 1
point 1 -0.5
curve curve_b
channel "" type=2 iterations=4
point 0 0 out_x=0.25 out_y=2
point 1 1 in_x=-0.25 in_y=-2
)";

class CurveProcess : public ::testing::Test {
protected:
    // WF_SAVE_AREA is set in the test process's own environment, so TearDown has to remove it or
    // it would carry over into later tests.
    void SetUp() override {
        m_dir = Test_MakeTempDir("curve_process");
        setenv("WF_SAVE_AREA", (m_dir + "/save").c_str(), 1);
    }
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    // init must not end with its own exit, since Play appends one. If the game cannot be written,
    // no runner is started and a default result is returned.
    RunnerProcessResult Play(const std::string& name, const std::string& init, const std::string& more = "") {
        const std::string description = "header name=\"Curves\"\nvariables globals=2 instances=0 max_locals=0\n"
                                        "variable c\nvariable n\n" +
                                        std::string(kCurves) + more +
                                        Script_Code("code wfl_GlobalScript_init", init + "exit\n") +
                                        "global_init wfl_GlobalScript_init\n";
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        if (path.empty()) return {};
        return RunnerProcess_Run("-frames 1 " + RunnerProcess_GameArg(path));
    }
    std::string m_dir;
};

// The second argument may be a channel index or a name; the test below uses both forms.
Expr Channel(const Expr& curve, const Expr& which) { return Call("animcurve_get_channel", {curve, which}); }
Expr Evaluate(const Expr& channel, double x) { return Call("animcurve_channel_evaluate", {channel, Num(x)}); }
// The value with nine decimals, as the reference tool prints it.
std::string PrintPrecise(const Expr& e) { return Print(Call("string_format", {e, Num(0), Num(9)})); }

TEST_F(CurveProcess, ScriptsFindAndEvaluateTheGamesCurves) {
    const Expr c = Global("c"), n = Global("n");
    // These hold script code, not values: the lookup runs again wherever one is used. The script
    // must therefore set global c before the first use of ramp or wave.
    const Expr ramp = Channel(c, Num(0)), wave = Channel(c, Str("wave"));
    const Expr bezier = Channel(Call("animcurve_get", {Call("asset_get_index", {Str("curve_b")})}), Num(0));
    const std::string init =
        SetGlobal("c", Call("animcurve_get", {Call("asset_get_index", {Str("curve_a")})})) +
        Print(Call("asset_get_index", {Str("curve_b")})) + Print(Evaluate(ramp, 0.25)) + Print(Evaluate(ramp, 0)) +
        Print(Evaluate(ramp, 2)) + Print(Call("animcurve_get_channel_index", {c, Str("wave")})) +
        Print(Channel(c, Str("none"))) + PrintPrecise(Evaluate(wave, 0.1)) + PrintPrecise(Evaluate(wave, 0.4)) +
        PrintPrecise(Evaluate(wave, 0.7)) + PrintPrecise(Evaluate(bezier, 0.3)) +
        PrintPrecise(Evaluate(bezier, 0.5)) +
        // A curve made by the script comes and goes; the data's stay.
        SetGlobal("n", Call("animcurve_create")) + Print(Call("animcurve_exists", {n})) +
        Print(Call("asset_get_ids", {Num(12)})) + Drop(Call("animcurve_destroy", {n})) +
        Print(Call("animcurve_exists", {n})) + Print(Call("asset_get_ids", {Num(12)})) +
        TryPrintingMessage(Drop(Call("animcurve_destroy", {Num(0)}))) + Print(Call("animcurve_exists", {Num(0)})) +
        // Loose channels and points: a channel without points evaluates to 0.
        Print(Call("is_struct", {Call("animcurve_point_new")})) + Print(Evaluate(Call("animcurve_channel_new"), 0.5));
    const RunnerProcessResult run = Play("curves", init);
    ASSERT_EQ(run.status, 0) << run.output;

    // The arguments repeat type, iterations and points of channel wave in kCurves, so both must be
    // changed together.
    const std::string wave3 =
        RunnerProcess_RunTool("curve_reference.py", "eval 1 8 0:0,0.4:1,1:-0.5 0.1 0.4 0.7");
    // Points here are x:value:in_x:in_y:out_x:out_y, so 0:0:0:0:0.25:2 is the first point of
    // curve_b with its out handle.
    const std::string bezier2 =
        RunnerProcess_RunTool("curve_reference.py", "eval 2 4 0:0:0:0:0.25:2,1:1:-0.25:-2:0:0 0.3 0.5");
    // The ramp runs from 0 to 10, so x = 0.25 prints 2.50, and x = 2 is clamped to 1 and prints
    // 10.
    std::vector<std::string> lines = {"ref animcurve 1", "2.50", "0", "10", "1", "-1"};
    for (const std::string& text : {wave3, bezier2}) {
        size_t start = 0;
        // Splits at newlines; the text after the last one is added below, so output ending in a
        // newline would give an extra empty line.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        lines.push_back(text.substr(start));
    }
    // Six literal lines, three wave values and two Bezier values make 11; a tool that failed shows
    // up here.
    ASSERT_EQ(lines.size(), 11u) << wave3 << "\n" << bezier2;
    for (const char* line : {"1", "[ ref animcurve 0,ref animcurve 1,ref animcurve 2 ]", "0",
                             "[ ref animcurve 0,ref animcurve 1 ]",
                             "animcurve_destroy() - can't delete a curve created in the IDE", "1", "1", "0"})
        lines.push_back(line);
    RunnerProcess_ExpectLines(run, lines);
}

TEST_F(CurveProcess, ASecondCurveChunkRefusesTheGame) {
    // The curves in kCurves already give the game its one allowed ACRV chunk.
    const RunnerProcessResult run = Play("twice", Print(Num(1)), "chunk ACRV hex=0100000000000000\n");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has("Game file refused: a second ACRV chunk")) << run.output;
    EXPECT_TRUE(run.Has("Failed to load the game")) << run.output;
}

}  // namespace
