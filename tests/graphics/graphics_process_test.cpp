// The runner starts graphics for a game: the probe's lines, frames and a
// clean end, on the ES 3 road, the ES 2 road and with clears drawn as quads.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// The lambda fills the static on the first call, so the temporary directory and game file are made
// once and shared by the runs.
std::string GraphicsGame() {
    static const std::string path = [] {
        std::string dir = Test_MakeTempDir("graphics_process");
        return RunnerProcess_WriteDescribedGame(dir, "graphics", "header width=64 height=48\n");
    }();
    return path;
}

// The variable is set just around the run and then removed, so one case's override does not reach
// the next. A null name leaves the environment alone.
RunnerProcessResult RunWithEnvironment(const char* name, const char* value, const std::string& arguments) {
    if (name) setenv(name, value, 1);
    RunnerProcessResult result = RunnerProcess_Run(arguments);
    if (name) unsetenv(name);
    return result;
}

TEST(GraphicsProcess, TheRunnerStartsGraphicsAndEndsCleanly) {
    const struct {
        const char* env;
        const char* value;
        // Appended straight after "-frames 3", so a non-empty value needs its leading space.
        const char* switches;
        // The prefix "3." accepts any minor version, while the overridden run must report 2.0.
        const char* version;
    } runs[] = {
        {nullptr, nullptr, "", "OpenGL version - detected 3."},
        {"MESA_GLES_VERSION_OVERRIDE", "2.0", "", "OpenGL version - detected 2.0"},
        {nullptr, nullptr, " -software", "OpenGL version - detected 3."},
    };
    for (const auto& run : runs) {
        RunnerProcessResult r = RunWithEnvironment(
            run.env, run.value, RunnerProcess_GameArg(GraphicsGame()) + " -debugoutput x -frames 3" + run.switches);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(r.Has("OpenGL: version string OpenGL ES ")) << r.output;
        EXPECT_TRUE(r.Has(run.version)) << r.output;
        EXPECT_TRUE(r.Has("OpenGL: VBOs supported\n")) << r.output;
        EXPECT_TRUE(r.Has("Extensions:\n")) << r.output;
        const size_t init = r.output.find("Init Graphics");
        const size_t probe = r.output.find("OpenGL: version string");
        const size_t loop = r.output.find("Entering main loop.");
        // Has says nothing about order, so the offsets are compared: graphics set-up, then the
        // probe, then the main loop.
        EXPECT_TRUE(init < probe && probe < loop) << r.output;
        EXPECT_FALSE(r.Has("ERROR")) << r.output;
    }
}

}  // namespace
