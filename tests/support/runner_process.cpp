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

std::string RunnerProcess_RunTool(const std::string& tool, const std::string& arguments) {
    const std::string command = "/usr/bin/python3 '" WF_SOURCE_DIR "/tools/" + tool + "' " + arguments;
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string RunnerProcess_ReadPngPixels(const std::string& png, const std::vector<std::pair<int, int>>& points) {
    std::string arguments = "'" + png + "'";
    for (const auto& [x, y] : points) arguments += " " + std::to_string(x) + " " + std::to_string(y);
    return RunnerProcess_RunTool("read_png_pixels.py", arguments);
}

void RunnerProcess_ExpectPixels(const std::string& png, const std::string& size,
                                const std::vector<RunnerProcessPixel>& pixels) {
    std::vector<std::pair<int, int>> points;
    for (const RunnerProcessPixel& p : pixels) points.emplace_back(p.x, p.y);
    std::istringstream lines(RunnerProcess_ReadPngPixels(png, points));
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(header, "size " + size + " RGBA");
    for (const RunnerProcessPixel& p : pixels) {
        int x = 0, y = 0;
        uint64_t value = 0;
        lines >> x >> y >> value;
        EXPECT_EQ(value, p.colour) << p.what << " at " << p.x << ", " << p.y;
    }
}

RunnerProcessResult RunnerProcess_RunFirstFrame(const std::string& dir, const std::string& name,
                                                const std::string& description, const std::string& shot) {
    const std::string game = RunnerProcess_WriteDescribedGame(dir, name, description);
    if (game.empty()) return {};
    return RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shot + "' 3");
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

std::string RunnerProcess_AsyncPrinter(const std::vector<int>& events) {
    std::string text = "object obj_async_printer\n";
    for (int n : events) {
        const std::string code = "ev_async_" + std::to_string(n);
        text += "code " + code + "\nasm push.s str:\"async event " + std::to_string(n) +
                " \"\nasm conv.s.v\n"
                "asm push.v var:async_load:0xA0000000 lo=-6\nasm call.i call:json_encode 1\nasm add.v.v\n"
                "asm call.i call:show_debug_message 1\nasm popnull.v\nasm exit.i\n"
                "event obj_async_printer other " + std::to_string(n) + " " + code + "\n";
    }
    return text + "room rm_async\ninstance rm_async obj_async_printer 0 0 " + std::to_string(kAsyncPrinterId) + "\n";
}

void RunnerProcess_ExpectLines(const RunnerProcessResult& run, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = run.output.find("\n" + line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.output;
        at = found + line.size() + 1;
    }
}
