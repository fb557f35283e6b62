// Loading a large game file: reading it, the header pass and the full pass
// with the bytecode linking, against only reading the same file into memory.
// The file has 10,000 code entries and 50,000 variable occurrences (and
// 10,000 function calls).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/console.h"
#include "core/memory_manager.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/variable_names.h"
// The game-data builder is test support, linked in (wf_game_builder).
#include "support/game_builder.h"

namespace {

// Each of the 10,000 entries holds 5 variable words, which gives 50,000 occurrences, so 2,000
// distinct names are used 25 times each.
constexpr int kCodeEntries = 10000;
constexpr int kVariables = 2000;
constexpr int kOccurrencesPerCode = 5;

// Builds the game on the first call only, through the function-local static, and later calls
// return the same path. Both benchmarks call it before their timing loops, so building and writing
// the file is never measured. The process id in the name keeps concurrent runs from overwriting
// each other's file.
const std::string& GamePath() {
    static const std::string path = [] {
        GameBuilder game;
        game.globalCount = 100;
        game.instanceCount = kVariables;
        for (int c = 0; c < kCodeEntries; ++c) {
            std::vector<GameBuilder::Word> words;
            for (int k = 0; k < kOccurrencesPerCode; ++k) {
                words.push_back(GameBuilder::Raw(0x45550000));
                // Names run on from one entry to the next and wrap at kVariables: entry 0 uses v0
                // to v4, entry 399 uses v1995 to v1999, and entry 400 starts at v0 again.
                words.push_back(GameBuilder::Var("v" + std::to_string((c * kOccurrencesPerCode + k) % kVariables), 0xA0000000));
                words.push_back(GameBuilder::Raw(0xC0020000));
                words.push_back(GameBuilder::Raw(static_cast<uint32_t>(k)));
            }
            words.push_back(GameBuilder::Raw(0xD9020001));
            words.push_back(GameBuilder::Call("show_debug_message"));
            words.push_back(GameBuilder::Raw(0x9D000000));
            game.AddCode("wfl_Script_code" + std::to_string(c), std::move(words));
        }
        const std::string file = "/tmp/wf_bench_game_" + std::to_string(getpid()) + ".ios";
        if (!game.WriteFiles(file)) abort();
        return file;
    }();
    return path;
}

// Returns a MemoryManager block that the caller must release or hand on. Any failure to open or
// read the file aborts the program, so callers get no null to check.
uint8_t* ReadFile(const std::string& path, uint32_t* size) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) abort();
    fseek(f, 0, SEEK_END);
    const long length = ftell(f);
    fseek(f, 0, SEEK_SET);
    // One byte more than the file, for the zero written at block[length]; the size reported to the
    // caller leaves it out.
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(length) + 1, __FILE__, __LINE__, false));
    if (fread(block, 1, static_cast<size_t>(length), f) != static_cast<size_t>(length)) abort();
    block[length] = 0;
    fclose(f);
    *size = static_cast<uint32_t>(length);
    return block;
}

void Quiet() {
    g_DebugConsole = g_NullConsole;
    g_StartupConsole = g_NullConsole;
    // Google Benchmark may enter a benchmark function several times, so the name the generated
    // code calls is registered only while the table is empty. It has no function behind it, so it
    // can be looked up but not called.
    if (Function_Count() == 0) Function_Register("show_debug_message", nullptr, -1);
}

void BM_ReadFileIntoMemory(benchmark::State& state) {
    const std::string& path = GamePath();
    uint32_t size = 0;
    for (auto _ : state) {
        uint8_t* block = ReadFile(path, &size);
        benchmark::DoNotOptimize(block);
        // The free is inside the timed loop, so this baseline covers allocation, reading and
        // release.
        MemoryManager::Free(block);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_ReadFileIntoMemory)->Unit(benchmark::kMillisecond);

void BM_LoadGameFile(benchmark::State& state) {
    const std::string& path = GamePath();
    Quiet();
    uint32_t size = 0;
    for (auto _ : state) {
        uint8_t* block = ReadFile(path, &size);
        // The header pass runs first, and the full pass is skipped if it fails. SkipWithError does
        // not leave the loop body, so the teardown below still runs.
        if (!GameFile_ReadHeader(block, size) || !LoadGameData()) state.SkipWithError("the game did not load");
        // Teardown is kept out of the timing, and each iteration has to undo its load before the
        // next one starts.
        state.PauseTiming();
        GameFile_Free();
        Variable_FreeTables();
        GC_FreeAllObjects();
        // Cleared after the objects are freed, so the next load does not begin with pointers left
        // from this one.
        g_GlobalObject = nullptr;
        g_ObjectContainer = nullptr;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["file_MB"] = size / 1048576.0;
}
BENCHMARK(BM_LoadGameFile)->Unit(benchmark::kMillisecond);

}  // namespace
