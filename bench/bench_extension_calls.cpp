// 10^6 calls of a native extension function (two reals in, a real out)
// through the extension call path (call tables, marshalling, the bridge's
// method matching and the class's tagged-value entry), beside 10^6 calls of
// a built-in of the same shape through the built-in table: the cost of the
// extension path over a plain built-in call.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/console.h"
#include "extension/extension_binding.h"
#include "extension/extension_records.h"
#include "platform/platform_paths.h"
#include "shell/extension_bridge.h"
#include "support/game_builder.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"

namespace {

constexpr int64_t kCalls = 1000000;

WF_BUILTIN(F_BenchAdd) { *result = RValue_MakeReal(Arg_ReadReal(args, 0) + Arg_ReadReal(args, 1)); }

bool Config(const char* key, std::string* value) {
    if (strcmp(key, "QBNumExtensionClasses") == 0) *value = "1";
    else if (strcmp(key, "QBExtensionClass0") == 0) *value = "ExtTest";
    else return false;
    return true;
}

// The test class in a folder of its own and a package whose function 1 is its add:to:.
struct Setup {
    std::vector<uint8_t> file;
    Setup() {
        g_DebugConsole = g_NullConsole;
        g_ReleaseConsole = g_NullConsole;
        const std::string folder = (std::filesystem::temp_directory_path() / "wf_bench_extension").string();
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(WF_BENCH_EXT_CLASS_SO, folder + "/ExtTest.so",
                                   std::filesystem::copy_options::overwrite_existing);
        chmod((folder + "/ExtTest.so").c_str(), 0755);
        Platform_SetBundle(folder);
        ExtensionBridge_Install(Config);
        ExtensionBridge_Setup();
        GameBuilder game;
        std::string error;
        if (!GameBuilder_ParseText("header name=Bench\nextension f Bench 1 ExtTest\nextension_file b.ext - -\n"
                                   "extension_function add 1 add:to: 2 2 2\n",
                                   &game, &error))
            throw std::runtime_error(error);
        file = game.Build();
        const uint32_t header = game.layout.chunkOffsets.at("EXTN");
        uint32_t size = 0;
        memcpy(&size, file.data() + header + 4, 4);
        if (!Extension_LoadChunk(file.data() + header + 8, size, file.data(), file.size()))
            throw std::runtime_error("EXTN refused");
        Extension_Prepare();
        Function_Register("bench_add", F_BenchAdd, 2);
    }
};

Setup& Once() {
    static Setup setup;
    return setup;
}

void BM_ExtensionMethodCall(benchmark::State& state) {
    Once();
    RValue args[2] = {RValue_MakeReal(1), RValue_MakeReal(2)};
    for (auto _ : state) {
        RValue result = RValue_MakeUndefined();
        for (int64_t i = 0; i < kCalls; ++i) Extension_CallWithBoundArgs(nullptr, nullptr, 1, 2, args, &result);
        if (result.real != 3) state.SkipWithError("wrong sum");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ExtensionMethodCall)->Unit(benchmark::kMillisecond);

// The yardstick: a built-in of the same shape, found by name once and called through the table.
void BM_BuiltinCall(benchmark::State& state) {
    Once();
    int32_t id = -1;
    Function_Lookup("bench_add", &id);
    const BuiltinFunction* f = Function_Get(id);
    RValue args[2] = {RValue_MakeReal(1), RValue_MakeReal(2)};
    for (auto _ : state) {
        RValue result = RValue_MakeUndefined();
        for (int64_t i = 0; i < kCalls; ++i) Function_Get(id)->function(&result, nullptr, nullptr, 2, args);
        if (result.real != 3) state.SkipWithError("wrong sum");
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(f);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_BuiltinCall)->Unit(benchmark::kMillisecond);

}  // namespace
