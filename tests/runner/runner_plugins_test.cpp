/*
 * Checks the list of plugins by adding entries whose callbacks write their name and argument into
 * s_calls, then comparing that log with the expected order. The list is shared by the whole
 * program, so the fixture empties it before each test and installs the engine's own subsystems
 * again afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/runner_plugins.h"
#include "shell/subsystems.h"

namespace {
std::vector<std::string> s_calls;

void FirstRegister(const char* point) { s_calls.push_back(std::string("first:") + point); }
void SecondRegister(const char* point) { s_calls.push_back(std::string("second:") + point); }
void OtherRegister(const char* point) { s_calls.push_back(std::string("other:") + point); }
void OtherFrame() { s_calls.push_back("other:frame"); }

class RunnerPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        Runner_ClearPlugins();
        s_calls.clear();
    }
    // Back to what every program linked with the engine starts with.
    void TearDown() override {
        Runner_ClearPlugins();
        Shell_InstallSubsystems();
    }
};

TEST_F(RunnerPlugins, RunInTheOrderAddedAndAPluginOfTheSameNameReplacesTheFirst) {
    Runner_AddPlugin({"a", FirstRegister, nullptr, nullptr, nullptr, nullptr});
    Runner_AddPlugin({"b", OtherRegister, nullptr, nullptr, OtherFrame, nullptr});
    // Replacing keeps the place of the entry replaced: the new "a" is added last but still reports
    // before "b", and "first:misc" is never logged.
    Runner_AddPlugin({"a", SecondRegister, nullptr, nullptr, nullptr, nullptr});
    RunnerPlugins_RegisterAt("misc");
    // Members left null are skipped.
    RunnerPlugins_Frame();
    RunnerPlugins_StartGame();
    RunnerPlugins_InstallChunkHandlers();
    RunnerPlugins_EndGame();
    EXPECT_EQ(s_calls, (std::vector<std::string>{"second:misc", "other:misc", "other:frame"}));
}

}  // namespace
