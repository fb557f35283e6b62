// Runs the runner executable on a game file and collects what it printed and
// its exit status: the harness of every process test, whatever subsystem the
// game reaches.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/game_builder.h"
#include "support/wait_until.h"

struct RunnerProcessResult {
    std::string output;  // stdout and stderr together
    int status = -1;     // exit status; -1 when the process did not exit normally
    int signal = 0;      // the signal that ended it (RunnerProcessChild only)
    bool Has(const std::string& text) const { return output.find(text) != std::string::npos; }
    // How many whole lines of the output read `line`.
    size_t Lines(const std::string& line) const {
        size_t n = 0;
        const std::string whole = "\n" + line + "\n";
        for (size_t at = output.find(whole); at != std::string::npos; at = output.find(whole, at + 1)) ++n;
        return n;
    }
};

// The runner executable of this build.
const std::string& RunnerProcess_Path();

// Runs "runner -nopacing -nowindow <arguments>" through the shell (arguments are shell
// words: quote paths) and waits for it.
RunnerProcessResult RunnerProcess_Run(const std::string& arguments);
// The same for a game that ends itself once the outside work it waits for is
// done (see RunnerProcess_AsyncPrinter's `endAfter`): no frame count bounds
// the wait, since a busy machine may need any number of frames for it. A
// game still running after kRunBound is stopped and the run fails. The bound
// covers the whole run, start-up and teardown under the sanitizers included,
// which on a heavily loaded machine take a minute or more; it stays below
// ctest's time-out so that a hang is reported with the game's output.
inline constexpr std::chrono::seconds kRunBound{6 * kWaitBound};
RunnerProcessResult RunnerProcess_RunUntilEnd(const std::string& arguments);

// A runner started as RunnerProcess_Run starts it, left running: a test
// waits for what it prints, sends it signals and waits for its end. A runner
// still there when the object goes is killed.
class RunnerProcessChild {
public:
    RunnerProcessChild() = default;
    ~RunnerProcessChild();
    RunnerProcessChild(const RunnerProcessChild&) = delete;
    RunnerProcessChild& operator=(const RunnerProcessChild&) = delete;

    bool Start(const std::string& arguments);
    // Waits until the output holds the text (false after kWaitBound).
    bool WaitFor(const std::string& text);
    void Signal(int signal);
    // Waits for the end (kRunBound; then it is killed and the test fails).
    RunnerProcessResult Finish();

private:
    std::string Output();
    pid_t m_pid = -1;
    int m_out = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_output;
};

// RunnerProcess_Run with the runner's address space limited to `bytes` (as
// "ulimit -v" does; containers and sandboxes set such limits). The GL driver
// is the plain software one: the JIT-compiling one reserves more than a
// gigabyte of address space for itself and crashes inside context creation
// below that. The limit holds for this process too while the runner starts,
// so a build under the address or thread sanitizer, whose shadow memory does
// not fit in any such limit, must not call it.
RunnerProcessResult RunnerProcess_RunWithAddressSpace(const std::string& arguments, uint64_t bytes);

// Runs each argument list as RunnerProcess_Run does, a few at a time, and
// returns the results in the same order: a table of cases that each play a
// game costs the slowest few runs' time instead of the sum of them all.
// With `bounded`, a run still going after kRunBound is stopped (status 124,
// or 137 once killed) so that a runner that hangs fails its case. A run
// with an entry in `environments` ("NAME=value ...", shell words) gets those
// variables on top of this process's.
std::vector<RunnerProcessResult> RunnerProcess_RunAll(const std::vector<std::string>& argumentLists,
                                                      bool bounded = false,
                                                      const std::vector<std::string>& environments = {});

// "-game '<path>'".
std::string RunnerProcess_GameArg(const std::string& path);

// Checks that a run ended as memory running out must end it: status 1 with
// the memory manager's report, no abort, no sanitizer report, and its
// temporary folder (`tempDir`, the run's TMPDIR) left empty.
void RunnerProcess_ExpectOutOfMemoryEnd(const RunnerProcessResult& run, const std::string& tempDir);
// Plays the game with `arguments` once under each memory limit (MiB,
// WF_MEMORY_LIMIT_MB), a few runs at once, each with a temporary folder of
// its own and the environment `moreEnvironment` adds (if given), and checks
// that each ends as above.
void RunnerProcess_ExpectOutOfMemoryEndsAtLimits(const std::string& game, const std::string& arguments,
                                                 const std::vector<int>& limits,
                                                 const std::function<std::string()>& moreEnvironment = {});

// make_game "asm" lines that call a built-in with number arguments, the
// result dropped or shown with show_debug_message.
std::string RunnerProcess_CallLines(const std::string& name, const std::vector<double>& args, bool print = false);

// What a Python tool of tools/ prints (run with /usr/bin/python3; the
// arguments are shell words: quote paths), without its last line end.
std::string RunnerProcess_RunTool(const std::string& tool, const std::string& arguments);
// What a shell command prints on its standard output, whole.
std::string RunnerProcess_CommandOutput(const std::string& command);

// PIL's reading of pixels of a PNG file (tools/read_png_pixels.py): the line
// "size W H MODE", then "x y value" per point with the value as 0xAABBGGRR.
std::string RunnerProcess_ReadPngPixels(const std::string& png, const std::vector<std::pair<int, int>>& points);

// One expected pixel of a screenshot: 0xAABBGGRR as PIL reads it.
struct RunnerProcessPixel {
    int x, y;
    uint32_t colour;
    const char* what;
};
// PIL's size line ("size W H RGBA") and each pixel's colour, as test failures.
void RunnerProcess_ExpectPixels(const std::string& png, const std::string& size,
                                const std::vector<RunnerProcessPixel>& pixels);

// Runs a described game (<dir>/<name>.ios) headless for two frames with the
// first runner frame (refresh 3) written to the PNG shot; status -1 when the
// description does not parse.
RunnerProcessResult RunnerProcess_RunFirstFrame(const std::string& dir, const std::string& name,
                                                const std::string& description, const std::string& shot);

// Bytecode words from the test assembler's text.
std::vector<GameBuilder::Word> RunnerProcess_Words(const std::string& program);

// Writes a game made from a description in make_game's text form (see
// tools/README.md) to <dir>/<name>.ios and returns its path; fails the
// current test and returns "" when the description does not parse.
std::string RunnerProcess_WriteDescribedGame(const std::string& dir, const std::string& name,
                                             const std::string& description);

// Each line appears in the output whole, in this order (a test failure names
// the first that does not).
void RunnerProcess_ExpectLines(const RunnerProcessResult& run, const std::vector<std::string>& lines);

// Description lines of an object that prints "async event N <async_load as
// JSON>" in each of the asynchronous Other events given, and of a room
// "rm_async" (the next room index) holding one instance of it. With
// `endAfter`, the object ends the game once that many of those events came
// that report no progress (their "status" is not 1).
constexpr int kAsyncPrinterId = 999999;
std::string RunnerProcess_AsyncPrinter(const std::vector<int>& events, int endAfter = 0);
