#include "support/runner_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/assembler.h"

#ifndef WF_RUNNER_PATH
#error "the test build passes the runner executable's path as WF_RUNNER_PATH"
#endif

const std::string& RunnerProcess_Path() {
    static const std::string path = WF_RUNNER_PATH;
    return path;
}

RunnerProcessResult RunnerProcess_Run(const std::string& arguments) {
    // Runs stay headless and quiet: no window, and SDL's silent audio driver
    // unless a test chose another.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::string command = "'" + RunnerProcess_Path() + "' -nopacing -nowindow " + arguments + " 2>&1";
    RunnerProcessResult run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
    int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

std::string RunnerProcess_GameArg(const std::string& path) { return "-game '" + path + "'"; }

std::string RunnerProcess_CallLines(const std::string& name, const std::vector<double>& args, bool print) {
    std::ostringstream out;
    out.precision(17);
    for (auto it = args.rbegin(); it != args.rend(); ++it) out << "asm push.d " << *it << "\nasm conv.d.v\n";
    out << "asm call.i call:" << name << " " << args.size() << "\n";
    if (print) out << "asm call.i call:show_debug_message 1\n";
    out << "asm popnull.v\n";
    return out.str();
}

std::vector<GameBuilder::Word> RunnerProcess_Words(const std::string& program) {
    std::vector<GameBuilder::Word> words;
    for (uint32_t w : Asm_Assemble(program).words) words.push_back(GameBuilder::Raw(w));
    return words;
}

std::string RunnerProcess_WriteDescribedGame(const std::string& dir, const std::string& name,
                                             const std::string& description) {
    GameBuilder game;
    std::string error;
    if (!GameBuilder_ParseText(description, &game, &error)) {
        ADD_FAILURE() << "game description " << name << ": " << error;
        return "";
    }
    std::string path = dir + "/" + name + ".ios";
    if (!game.WriteFiles(path)) {
        ADD_FAILURE() << "could not write " << path;
        return "";
    }
    return path;
}

::testing::AssertionResult RunnerProcess_HasLinesInOrder(const RunnerProcessResult& run,
                                                         const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = run.output.find("\n" + line + "\n", at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing or out of order: " << line << "\n" << run.output;
        at = found + line.size() + 1;
    }
    return ::testing::AssertionSuccess();
}
