// The start-up trace of the runner executable: with WF_STARTUP_TRACE set each
// marked step prints its line, in the order start-up runs them, with the
// wall and processor times since the process began never going back; unset
// or "0", nothing is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// Runs the runner executable as a child process, turns the trace it prints into a list of Mark
// records and checks that list. Marks keeps the records in print order, so the test can compare
// each one with the one before it. A time that cannot be read stays at -1 and then fails the range
// checks. The same command is run with the trace on and off, so the environment variable is the
// one thing that changes.
struct Mark {
    std::string step;
    double wall = -1, processor = -1;
};

std::vector<Mark> Marks(const std::string& output) {
    std::vector<Mark> marks;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("startup: ", 0) != 0) continue;
        const size_t colon = line.rfind(": wall ");
        Mark mark;
        // The prefix "startup: " is 9 characters long. In "startup: Run_Start: wall ..." the colon
        // is at 18, so 18 - 9 = 9 characters give "Run_Start". A line without times keeps its
        // whole remainder as the step.
        mark.step = line.substr(9, colon == std::string::npos ? std::string::npos : colon - 9);
        if (colon != std::string::npos)
            sscanf(line.c_str() + colon, ": wall %lf ms, processor %lf ms", &mark.wall, &mark.processor);
        marks.push_back(mark);
    }
    return marks;
}

TEST(StartupTraceProcess, EachStepPrintsItsTimesInTheOrderStartUpRunsThem) {
    const std::string dir = Test_MakeTempDir("startup_trace");
    const std::string game = RunnerProcess_WriteDescribedGame(
        dir, "game",
        "header name=\"Trace\" rooms=0\n" +
            Script_Code("code wfl_GlobalScript_init", Print(Str("game code")) + "exit\n") +
            "global_init wfl_GlobalScript_init\nroom rm_main width=64 height=64\n");
    ASSERT_FALSE(game.empty());
    const std::string command = "'" + RunnerProcess_Path() + "' -nopacing -nowindow -frames 2 " +
                                RunnerProcess_GameArg(game) + " 2>&1";
    // The last argument 0 keeps a driver the environment already names; the child process inherits
    // the value.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string traced = RunnerProcess_CommandOutput("WF_STARTUP_TRACE=1 " + command);
    const std::vector<Mark> marks = Marks(traced);
    const std::vector<std::string> expected = {"process entry", "headless device made", "Create Error Form",
                                               "Init Graphics", "Do The Work", "Audio_Init", "Run_Start",
                                               "first room started", "first frame done"};
    // Counts the expected steps met in order, letting other marks stand between them. Were "Do The
    // Work" absent, the count would stop at 4 and the message would name that step.
    size_t at = 0;
    for (const Mark& mark : marks)
        if (at < expected.size() && mark.step == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << "missing or out of order: " << (at < expected.size() ? expected[at] : "")
                                   << "\n" << traced;
    for (size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(marks[i].step);
        EXPECT_GE(marks[i].wall, 0);
        EXPECT_GT(marks[i].processor, 0);
        if (i > 0) {
            EXPECT_GE(marks[i].wall, marks[i - 1].wall);
            EXPECT_GE(marks[i].processor, marks[i - 1].processor);
        }
    }
    EXPECT_NE(traced.find("game code"), std::string::npos) << traced;

    for (const char* off : {"", "WF_STARTUP_TRACE=0 "}) {
        SCOPED_TRACE(off);
        // env -u drops a value inherited from the test's own environment, so the first round
        // really runs with the variable unset.
        const std::string quiet = RunnerProcess_CommandOutput(std::string("env -u WF_STARTUP_TRACE ") + off + command);
        EXPECT_TRUE(Marks(quiet).empty()) << quiet;
        EXPECT_NE(quiet.find("game code"), std::string::npos) << quiet;
    }
}

}  // namespace
