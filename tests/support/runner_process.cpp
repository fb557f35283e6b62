/*
 * Runs the game runner as a separate process and turns its output and exit into results that tests
 * can check. One-shot runs go through a shell command whose output is read to the end, singly or
 * several at once. A long-lived child is forked instead, with a thread gathering its output under
 * a mutex: start it, wait for text or signal it, then finish it, which reaps the process; the
 * destructor kills one left unfinished. The remaining helpers build small games and assembly text,
 * call the Python tools and check output, pixels and out-of-memory endings.
 */
#include "support/runner_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "support/assembler.h"
#include "support/script_asm.h"
#include "support/test_env.h"
#include "support/wait_until.h"

#ifndef WF_RUNNER_PATH
#error "the test build passes the runner executable's path as WF_RUNNER_PATH"
#endif

const std::string& RunnerProcess_Path() {
    static const std::string path = WF_RUNNER_PATH;
    return path;
}

namespace {
// Sets what every runner started by a test inherits, unless the test chose
// otherwise: SDL's silent audio driver, and Mesa's shader cache off under
// the address sanitizer. A runner that filled a cold cache (a fresh machine,
// or a test with a cache folder of its own) makes the leak checker's tracer
// crash at exit while it reads the main thread's dynamic TLS, a fault of the
// sanitizer's run-time library that fails the run whatever the game did.
void SetChildEnvironment() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
#if defined(__SANITIZE_ADDRESS__)
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
#endif
}

RunnerProcessResult Run(const std::string& prefix, const std::string& arguments) {
    // Runs stay headless and quiet: no window, no sound.
    SetChildEnvironment();
    // The prefix stands first so that env or timeout wraps the runner. The arguments reach the
    // shell unquoted, so callers must quote paths themselves.
    std::string command = prefix + "'" + RunnerProcess_Path() + "' -nopacing -nowindow " + arguments + " 2>&1";
    RunnerProcessResult run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
    int raw = pclose(pipe);
    // An exit code is unpacked from the raw wait status; an end by a signal gives -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}
}  // namespace

RunnerProcessResult RunnerProcess_Run(const std::string& arguments) { return Run("", arguments); }

// The limit is set on this process because the child inherits it, so it also binds the test's own
// threads until it is restored after the run.
RunnerProcessResult RunnerProcess_RunWithAddressSpace(const std::string& arguments, uint64_t bytes) {
    const char* driver = getenv("GALLIUM_DRIVER");
    // The value is copied because the setenv below may invalidate the pointer getenv gave.
    const std::optional<std::string> savedDriver = driver ? std::optional<std::string>(driver) : std::nullopt;
    setenv("GALLIUM_DRIVER", "softpipe", 1);
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit limited = saved;
    // Only the soft limit drops, since an unprivileged process could not raise a lowered hard
    // limit again. It must not exceed the hard limit either: asking for 3 GiB under a hard limit
    // of 2 GiB gives 2 GiB.
    limited.rlim_cur = saved.rlim_max == RLIM_INFINITY ? bytes : std::min<rlim_t>(bytes, saved.rlim_max);
    setrlimit(RLIMIT_AS, &limited);
    RunnerProcessResult run = RunnerProcess_Run(arguments);
    setrlimit(RLIMIT_AS, &saved);
    if (savedDriver)
        setenv("GALLIUM_DRIVER", savedDriver->c_str(), 1);
    else
        unsetenv("GALLIUM_DRIVER");
    return run;
}

std::vector<RunnerProcessResult> RunnerProcess_RunAll(const std::vector<std::string>& argumentLists, bool bounded,
                                                      const std::vector<std::string>& environments) {
    // Each runner has threads of its own (the rasteriser's among them): a
    // few at once keep a loaded machine from thrashing.
    constexpr size_t kAtOnce = 4;
    SetChildEnvironment();  // before any thread reads the environment
    // timeout sends TERM once the bound has passed and KILL ten seconds later if the runner is
    // still there.
    const std::string bound = bounded ? "timeout -k 10 " + std::to_string(kRunBound.count()) + " " : "";
    auto prefix = [&](size_t at) {
        // Environments pair with argument lists by index; a missing or empty entry adds nothing.
        return at < environments.size() && !environments[at].empty() ? "env " + environments[at] + " " + bound : bound;
    };
    // Sized before the threads start, so each run writes its own element without a lock and
    // results keep the order of the argument lists.
    std::vector<RunnerProcessResult> results(argumentLists.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> runners;
    for (size_t i = 0; i < std::min(kAtOnce, argumentLists.size()); ++i) {
        runners.emplace_back([&] {
            // fetch_add hands each index to one thread. With six lists, four threads take 0 to 3,
            // whichever finish first take 4 and 5, and a thread drawing 6 or more stops.
            for (size_t at; (at = next.fetch_add(1)) < argumentLists.size();)
                results[at] = Run(prefix(at), argumentLists[at]);
        });
    }
    for (std::thread& runner : runners) runner.join();
    return results;
}

RunnerProcessResult RunnerProcess_RunUntilEnd(const std::string& arguments) {
    const auto bound = std::to_string(kRunBound.count());
    RunnerProcessResult run = Run("timeout -k 10 " + bound + " ", arguments);
    // 124 is the status timeout itself gives when the time ran out.
    if (run.status == 124) ADD_FAILURE() << "the game did not end within " << bound << " s";
    return run;
}

// Killing comes before joining: the reader sits in read until the pipe's write end closes, which
// happens when the child dies. The descriptor is closed last, once no thread reads it.
RunnerProcessChild::~RunnerProcessChild() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) close(m_out);
}

bool RunnerProcessChild::Start(const std::string& arguments) {
    SetChildEnvironment();
    int fds[2];
    if (pipe(fds) != 0) return false;
    // The shell execs the runner: the child's id is the runner's.
    std::string command = "exec '" + RunnerProcess_Path() + "' -nopacing -nowindow " + arguments + " 2>&1";
    // Made before the fork: the child may make only async-signal-safe calls until it execs.
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    m_pid = fork();
    if (m_pid == 0) {
        // Standard output becomes the pipe here, and the command's 2>&1 then sends standard error
        // the same way.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], const_cast<char* const*>(argv));
        // Reached only when exec failed; _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    // The parent must drop its copy of the write end, or the reader would never see the end of the
    // output.
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        return false;
    }
    m_out = fds[0];
    // Reading all the time also keeps the child from blocking on a full pipe. The lock is held for
    // the append only, not during the blocking read.
    m_reader = std::thread([this] {
        char chunk[4096];
        for (ssize_t n; (n = read(m_out, chunk, sizeof chunk)) > 0;) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_output.append(chunk, static_cast<size_t>(n));
        }
    });
    return true;
}

std::string RunnerProcessChild::Output() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

bool RunnerProcessChild::WaitFor(const std::string& text) {
    // The whole output so far is searched each time, so text split over two reads is still found.
    return WaitUntil([&] { return Output().find(text) != std::string::npos; });
}

void RunnerProcessChild::Signal(int signal) {
    // The check matters because kill with -1 would signal every process this one may signal.
    if (m_pid > 0) kill(m_pid, signal);
}

RunnerProcessResult RunnerProcessChild::Finish() {
    RunnerProcessResult run;
    int raw = 0;
    // WNOHANG makes each poll return at once; a return equal to the id means the child has ended
    // and is reaped.
    const bool ended = m_pid > 0 && WaitUntil([&] { return waitpid(m_pid, &raw, WNOHANG) == m_pid; }, kRunBound);
    if (m_pid > 0 && !ended) {
        ADD_FAILURE() << "the runner did not end within " << kRunBound.count() << " s";
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &raw, 0);
    }
    // The id is cleared after reaping because the system may reuse it, and the destructor would
    // otherwise kill a stranger.
    m_pid = -1;
    // Joining first makes the output complete, including what was still in the pipe when the child
    // ended.
    if (m_reader.joinable()) m_reader.join();
    run.output = Output();
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return run;
}

std::string RunnerProcess_GameArg(const std::string& path) { return "-game '" + path + "'"; }

std::string RunnerProcess_CallLines(const std::string& name, const std::vector<double>& args, bool print) {
    std::ostringstream out;
    // 17 significant digits carry a double through text and back unchanged.
    out.precision(17);
    // Arguments are pushed last to first: f with 1 and 2 pushes 2, then 1, then calls with the
    // count 2.
    for (auto it = args.rbegin(); it != args.rend(); ++it) out << "asm push.d " << *it << "\nasm conv.d.v\n";
    out << "asm call.i call:" << name << " " << args.size() << "\n";
    // The first call's result is still on the stack and serves as the one argument here. The
    // popnull then drops whichever result is left.
    if (print) out << "asm call.i call:show_debug_message 1\n";
    out << "asm popnull.v\n";
    return out.str();
}

std::string RunnerProcess_RunTool(const std::string& tool, const std::string& arguments) {
    std::string out = RunnerProcess_CommandOutput("/usr/bin/python3 '" WF_SOURCE_DIR "/tools/" + tool + "' " + arguments);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Only standard output is captured and the exit status is dropped; a command that cannot start
// gives an empty string.
std::string RunnerProcess_CommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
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
    // The tool's lines are read in the order the points were passed, one "x y value" group for
    // each pixel.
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

// A failure is reported to the test here and gives an empty path, so callers need only check for
// that.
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

// Gives the description of a game with one instance that prints async_load as JSON in each listed
// event. With endAfter above 0 it also counts events in an instance variable shared by all the
// handlers, which the create event sets to 0.
std::string RunnerProcess_AsyncPrinter(const std::vector<int>& events, int endAfter) {
    const Expr asyncLoad = Builtin("async_load");
    const Expr seen = SelfVar("wf_async_seen");
    std::string text = "object obj_async_printer\n";
    if (endAfter > 0)
        text += Script_Code("code ev_async_create", Num(0).code + "pop.v.v -1 var:wf_async_seen:0xA0000000\nexit.i") +
                "event obj_async_printer create 0 ev_async_create\n";
    for (int n : events) {
        const std::string code = "ev_async_" + std::to_string(n);
        std::string body = Print({Str("async event " + std::to_string(n) + " ").code +
                                  Call("json_encode", {asyncLoad}).code + "add.v.v\n"});
        if (endAfter > 0) {
            // Progress reports do not count; the last event counted ends the game.
            body += Call("ds_map_find_value", {asyncLoad, Str("status")}).code + Num(1).code + "cmp.v.v eq\nbt done\n" +
                    seen.code + Num(1).code + "add.v.v\npop.v.v -1 var:wf_async_seen:0xA0000000\n" + seen.code +
                    Num(endAfter).code + "cmp.v.v lt\nbt done\n" + Drop(Call("game_end")) + "done:\n";
        }
        text += Script_Code("code " + code, body + "exit.i") + "event obj_async_printer other " + std::to_string(n) +
                " " + code + "\n";
    }
    return text + "room rm_async\ninstance rm_async obj_async_printer 0 0 " + std::to_string(kAsyncPrinterId) + "\n";
}

void RunnerProcess_ExpectLines(const RunnerProcessResult& run, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        // The newlines on both sides demand a whole line, not a part of one.
        const size_t found = run.output.find("\n" + line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.output;
        // The next search starts on the newline that closed this match, so it can open the line
        // directly after. In "x\na\nb\n", "a" matches at 1 and the search for "b" starts at 3.
        at = found + line.size() + 1;
    }
}

void RunnerProcess_ExpectOutOfMemoryEnd(const RunnerProcessResult& run, const std::string& tempDir) {
    // Failure messages show at most the last 3000 characters.
    const std::string tail = run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
    EXPECT_EQ(run.status, 1) << tail;
    EXPECT_TRUE(run.Has("Memory allocation failed")) << tail;
    EXPECT_FALSE(run.Has("terminate called")) << tail;
    EXPECT_FALSE(run.Has("Sanitizer")) << tail;
    // An empty folder shows that the run left no temporary files behind.
    EXPECT_TRUE(std::filesystem::is_empty(tempDir)) << tail;
}

void RunnerProcess_ExpectOutOfMemoryEndsAtLimits(const std::string& game, const std::string& arguments,
                                                 const std::vector<int>& limits,
                                                 const std::function<std::string()>& moreEnvironment) {
    std::vector<std::string> runs, environments, temps;
    for (const int limit : limits) {
        temps.push_back(Test_MakeTempDir("out_of_memory_temp"));
        // Each run gets a temporary folder of its own, so leftovers can be blamed on one limit.
        // moreEnvironment is called once for each limit and may give different text every time.
        environments.push_back("WF_MEMORY_LIMIT_MB=" + std::to_string(limit) + " TMPDIR='" + temps.back() + "'" +
                               (moreEnvironment ? " " + moreEnvironment() : ""));
        runs.push_back(RunnerProcess_GameArg(game) + " " + arguments);
    }
    const std::vector<RunnerProcessResult> results = RunnerProcess_RunAll(runs, true, environments);
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE("limit " + std::to_string(limits[i]) + " MiB");
        RunnerProcess_ExpectOutOfMemoryEnd(results[i], temps[i]);
    }
}
