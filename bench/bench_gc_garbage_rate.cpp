// Whether the collector keeps up with the garbage a game makes, played by the
// runner executable (release build) on builder-made games:
// - BM_StructGarbage/N/paced/global_loop: one instance stores N new structs
//   a frame, each holding a new array, into one variable (self.v = {a: 1,
//   b: [1, 2]}; 2N objects a frame, garbage a frame later) for 600 frames,
//   at the game's 60 frames a second (paced: 1) or as fast as it runs (0),
//   the rounds looped as repeat (N) compiles (global_loop: 1, over a global
//   counter instead). Counters: generation 0's count at frame 600 and how
//   many frames' objects that is, the runner's peak resident size and its
//   wall time; beside it lua5.4
//   making the same tables ({a=1, b={1,2}}, bench/lua/struct_garbage.lua)
//   in the same run: its time, its peak resident size and the ratio.
// WF_BENCH_RUNNER=<path> plays the games on another runner executable;
// WF_BENCH_KEEP_GAMES=1 leaves the game files in /tmp.
// - BM_ShapedGarbage/shape/cow/paced: the garbage shapes of
//   tests/support/garbage_games.h (0 {a: 1, b: [1, 2]}, 1 [1, [1]], 2 {m:
//   [1, 2], n: [1], o: string_repeat("ab", 30)}, 3 a caught built-in error)
//   with copy-on-write (game option bit 29) off and on, 20,000 rounds a
//   frame (1,000 caught errors) for 600 frames, paced and unpaced; counters
//   as BM_StructGarbage's, beside lua5.4 (bench/lua/shaped_garbage.lua, the
//   shortest of three runs); unpaced also base_seconds (the same game making
//   one round a frame: the runner's start-up and frames) and ratio_net (the
//   time the garbage adds to that, over Lua's), for the table shapes
//   ratio_frame_collect, beside Lua collecting once a frame as the runner
//   does (its collector stopped in the frame, a full collection at its end),
//   and for the caught errors ratio_same_objects, beside Lua turning each
//   error into the objects the runner's exception is made of.
// - BM_InstanceChurn/extras: one instance destroys and makes 50 instances a
//   frame (with extras: a map, a list, a buffer, a surface, a string and an
//   array made and dropped too), unpaced, played for 4,000 and for 40,000
//   frames: generations 0 and 1 at frame 39,000 and the two runs' peaks.
// - BM_RoomChanges/restart: a persistent controller changes room every frame
//   (room_goto between two rooms, or room_restart), the same two lengths.
// The goals (docs/performance.md): generation 0 holds at most 20 frames'
// objects at frame 600 and the peak stays under 1 GB; paced, the 600 frames
// take the game's 10 s (12 s at most); unpaced, N = 20,000 costs at most 2x
// Lua; the 40,000-frame peaks at most 1.2x the 4,000-frame ones and
// generations 0 and 1 of the churn at most 20,000 objects.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/timing.h"
#include "support/game_builder.h"
#include "support/garbage_games.h"

namespace {

struct ProcessRun {
    std::string output;
    int status = -1;
    double seconds = 0;
    double peakMb = 0;  // the process's peak resident size
};

// Runs a program with its arguments, its output collected, and reads its
// peak resident size from the kernel's account of the child.
ProcessRun RunProcess(const std::vector<std::string>& args) {
    ProcessRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int64_t start = Timing_Time();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) run.output.append(chunk, size_t(n));
    close(out[0]);
    int raw = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &raw, 0, &usage) == pid) {
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.peakMb = double(usage.ru_maxrss) / 1024.0;
    }
    run.seconds = double(Timing_Time() - start) / 1e6;
    return run;
}

std::string WriteGame(const std::string& name, const std::string& description) {
    GameBuilder game;
    std::string error;
    if (!GameBuilder_ParseText(description, &game, &error)) {
        fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        abort();
    }
    const std::string path = "/tmp/wf_bench_garbage_" + std::to_string(getpid()) + "_" + name + ".ios";
    if (!game.WriteFiles(path)) abort();
    return path;
}

// The runner of this build, or the one WF_BENCH_RUNNER names (another
// build's, for a comparison in the same minutes).
std::string RunnerPath() {
    const char* other = getenv("WF_BENCH_RUNNER");
    return other && *other ? other : WF_RUNNER_PATH;
}

ProcessRun RunGame(const std::string& path, bool paced) {
    std::vector<std::string> args = {RunnerPath(), "-nowindow", "-game", path};
    if (!paced) args.insert(args.begin() + 1, "-nopacing");
    ProcessRun run = RunProcess(args);
    // WF_BENCH_KEEP_GAMES=1 keeps the game files, to play them under a profiler.
    const char* keep = getenv("WF_BENCH_KEEP_GAMES");
    if (!keep || strcmp(keep, "1") != 0) unlink(path.c_str());
    return run;
}

// Generation counts the game printed at a frame ("gc frame F: [ a,b,c,d,e ]").
std::vector<double> CountsAt(const ProcessRun& run, int frame) {
    const std::string key = "gc frame " + std::to_string(frame) + ": ";
    const size_t at = run.output.find(key);
    std::vector<double> counts;
    if (at == std::string::npos) return counts;
    const char* p = run.output.c_str() + at + key.size();
    while (*p && *p != '\n') {
        if ((*p >= '0' && *p <= '9') || *p == '-') {
            char* end = nullptr;
            counts.push_back(strtod(p, &end));
            p = end;
        } else {
            ++p;
        }
    }
    return counts;
}

bool Check(benchmark::State& state, const ProcessRun& run, const std::vector<double>& counts) {
    if (run.status == 0 && counts.size() == 5) return true;
    state.SkipWithError(("the game did not run: status " + std::to_string(run.status) + "\n" + run.output).c_str());
    return false;
}

constexpr int kStructFrames = 600;

void BM_StructGarbage(benchmark::State& state) {
    const int perFrame = int(state.range(0));
    const bool paced = state.range(1) != 0;
    const auto loop = state.range(2) != 0 ? GarbageLoop::GlobalCounter : GarbageLoop::Repeat;
    ProcessRun game, lua;
    std::vector<double> counts;
    for (auto _ : state) {
        game = RunGame(
            WriteGame("structs", GarbageGame_Structs(perFrame, kStructFrames, {kStructFrames}, 0, loop)), paced);
        state.SetIterationTime(game.seconds);
        counts = CountsAt(game, kStructFrames);
        if (!Check(state, game, counts)) return;
        lua = RunProcess({"lua5.4", WF_LUA_DIR "/struct_garbage.lua", std::to_string(perFrame),
                          std::to_string(kStructFrames)});
    }
    state.counters["gen0_at_end"] = counts[0];
    state.counters["gen0_frames"] = counts[0] / (2.0 * perFrame);
    state.counters["peak_mb"] = game.peakMb;
    state.counters["seconds"] = game.seconds;
    state.counters["lua_seconds"] = lua.seconds;
    state.counters["lua_peak_mb"] = lua.peakMb;
    state.counters["ratio"] = lua.seconds > 0 ? game.seconds / lua.seconds : 0;
}
BENCHMARK(BM_StructGarbage)
    ->ArgsProduct({{5000, 10000, 20000}, {1, 0}, {0}})
    ->Args({20000, 0, 1})
    ->ArgNames({"N", "paced", "global_loop"})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// Lua's shorter run of `rounds` (its time varies from run to run more than
// the runner's does).
constexpr int kLuaRounds = 3;
ProcessRun LeastOf(int rounds, const char* shape, int perFrame, const char* mode = nullptr) {
    ProcessRun least;
    for (int i = 0; i < rounds; ++i) {
        std::vector<std::string> args = {"lua5.4", WF_LUA_DIR "/shaped_garbage.lua", shape, std::to_string(perFrame),
                                         std::to_string(kStructFrames)};
        if (mode) args.push_back(mode);
        ProcessRun run = RunProcess(args);
        if (i == 0 || run.seconds < least.seconds) least = run;
    }
    return least;
}

// The garbage shapes (tests/support/garbage_games.h) with copy-on-write on
// and off, 20,000 rounds a frame (1,000 caught errors), 600 frames, paced and
// unpaced; unpaced, beside lua5.4 making the same tables
// (bench/lua/shaped_garbage.lua, its shortest of three runs) and the same
// game making one round a frame (the runner's own start-up and frames). The
// caught errors have two yardsticks: Lua's own error (a message alone) and
// the same error turned into the objects the runner's exception is made of;
// the table shapes a second one too: Lua collecting once a frame, as the
// runner's collector does, instead of as it goes.
void BM_ShapedGarbage(benchmark::State& state) {
    const auto shape = static_cast<GarbageShape>(state.range(0));
    const bool copyOnWrite = state.range(1) != 0;
    const bool paced = state.range(2) != 0;
    const int perFrame = shape == GarbageShape::CaughtError ? 1000 : 20000;
    ProcessRun game, lua, base, sameObjects, frameCollect;
    std::vector<double> counts;
    for (auto _ : state) {
        game = RunGame(WriteGame(GarbageShape_Name(shape),
                                 GarbageGame_Shaped(shape, copyOnWrite, perFrame, kStructFrames, {kStructFrames})),
                       paced);
        state.SetIterationTime(game.seconds);
        counts = CountsAt(game, kStructFrames);
        if (!Check(state, game, counts)) return;
        if (!paced) {
            lua = LeastOf(kLuaRounds, GarbageShape_Name(shape), perFrame);
            base = RunGame(WriteGame("base", GarbageGame_Shaped(shape, copyOnWrite, 1, kStructFrames, {kStructFrames})),
                           false);
            if (shape == GarbageShape::CaughtError)
                sameObjects = LeastOf(kLuaRounds, "caught_error_struct", perFrame);
            else
                frameCollect = LeastOf(kLuaRounds, GarbageShape_Name(shape), perFrame, "frame_collect");
        }
    }
    state.SetLabel(GarbageShape_Name(shape));
    state.counters["gen0_at_end"] = counts[0];
    state.counters["gen0_frames"] = counts[0] / (double(GarbageShape_Objects(shape)) * perFrame);
    state.counters["peak_mb"] = game.peakMb;
    state.counters["seconds"] = game.seconds;
    if (paced) return;
    state.counters["lua_seconds"] = lua.seconds;
    state.counters["ratio"] = lua.seconds > 0 ? game.seconds / lua.seconds : 0;
    // The runner's own start-up and 600 frames of next to nothing, and the
    // ratio of what the garbage adds to that.
    state.counters["base_seconds"] = base.seconds;
    state.counters["ratio_net"] = lua.seconds > 0 ? (game.seconds - base.seconds) / lua.seconds : 0;
    if (shape != GarbageShape::CaughtError) {
        state.counters["lua_frame_collect_seconds"] = frameCollect.seconds;
        state.counters["ratio_frame_collect"] = frameCollect.seconds > 0 ? game.seconds / frameCollect.seconds : 0;
        return;
    }
    state.counters["lua_same_objects_seconds"] = sameObjects.seconds;
    state.counters["ratio_same_objects"] = sameObjects.seconds > 0 ? game.seconds / sameObjects.seconds : 0;
}
BENCHMARK(BM_ShapedGarbage)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1}})
    ->ArgNames({"shape", "cow", "paced"})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

constexpr int kShortRun = 4000;
constexpr int kLongRun = 40000;
constexpr int kLateFrame = 39000;

// A game played for the short and the long run: the peaks of both, and the
// generations at the long run's late frame.
void ShortAndLong(benchmark::State& state, std::string (*game)(bool, int, const std::vector<int>&), bool variant) {
    ProcessRun shortRun, longRun;
    std::vector<double> late;
    for (auto _ : state) {
        shortRun = RunGame(WriteGame("short", game(variant, kShortRun, {kShortRun})), false);
        if (!Check(state, shortRun, CountsAt(shortRun, kShortRun))) return;
        longRun = RunGame(WriteGame("long", game(variant, kLongRun, {kLateFrame})), false);
        late = CountsAt(longRun, kLateFrame);
        if (!Check(state, longRun, late)) return;
        state.SetIterationTime(longRun.seconds);
    }
    state.counters["gen0_late"] = late[0];
    state.counters["gen01_late"] = late[0] + late[1];
    state.counters["peak_4k_mb"] = shortRun.peakMb;
    state.counters["peak_40k_mb"] = longRun.peakMb;
    state.counters["peak_ratio"] = shortRun.peakMb > 0 ? longRun.peakMb / shortRun.peakMb : 0;
}

void BM_InstanceChurn(benchmark::State& state) { ShortAndLong(state, GarbageGame_Churn, state.range(0) != 0); }
BENCHMARK(BM_InstanceChurn)->Arg(0)->Arg(1)->ArgName("extras")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

std::string Rooms(bool restart, int frames, const std::vector<int>& printAt) {
    return GarbageGame_Rooms(restart, frames, printAt);
}
void BM_RoomChanges(benchmark::State& state) { ShortAndLong(state, Rooms, state.range(0) != 0); }
BENCHMARK(BM_RoomChanges)->Arg(0)->Arg(1)->ArgName("restart")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
