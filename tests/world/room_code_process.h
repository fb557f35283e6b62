// Process tests whose game's first room runs a creation code written with
// the test assembly (support/script_asm.h): the game is written to a
// temporary folder, played for two frames, and its printed lines checked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

// A code entry that ends with exit.
inline std::string RoomProcess_Code(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}
inline Expr RoomProcess_Create(double x, double y, int object) {
    return Call("instance_create_depth", {Num(x), Num(y), Num(0), Num(object)});
}

class RoomCodeProcess : public ::testing::Test {
protected:
    explicit RoomCodeProcess(const char* folder) : m_folder(folder) {}
    void SetUp() override { m_dir = Test_MakeTempDir(m_folder); }

    RunnerProcessResult Play(const std::string& name, const std::string& description) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 2");
    }

    // Plays every named game for `frames` frames, a few at once; the results
    // come in the order given.
    std::vector<RunnerProcessResult> PlayAll(const std::vector<std::pair<std::string, std::string>>& games,
                                             int frames = 2) {
        std::vector<std::string> arguments;
        for (const auto& [name, description] : games)
            arguments.push_back(RunnerProcess_GameArg(RunnerProcess_WriteDescribedGame(m_dir, name, description)) +
                                " -frames " + std::to_string(frames));
        return RunnerProcess_RunAll(arguments);
    }

    static void ExpectLines(const RunnerProcessResult& run, const std::vector<std::string>& lines) {
        RunnerProcess_ExpectLines(run, lines);
    }

    const char* m_folder;
    std::string m_dir;
};
