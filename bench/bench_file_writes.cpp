// A file written piece by piece the way file_text_write_string (a
// 10-character text) and file_bin_write_byte write it: 100,000 to 800,000
// pieces into a stream opened for writing, then closed (saved whole into the
// save area), beside a yardstick of the same pieces appended to a
// std::string and written with stdio. Reports nanoseconds a piece for both
// and their ratio; linear growth keeps the engine's time a piece flat from
// 100,000 to 800,000 pieces.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/file_stream.h"
#include "platform/platform_paths.h"

namespace {

std::string* s_saveArea = nullptr;

// A save area of its own, removed at exit.
const std::string& SaveArea() {
    if (!s_saveArea) {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_file_writes.XXXXXX").string();
        if (!mkdtemp(pattern.data())) abort();
        s_saveArea = new std::string(pattern);
        Platform_SetSaveArea(pattern);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*s_saveArea, ec);
        });
    }
    return *s_saveArea;
}

constexpr char kPiece[] = "0123456789";

// One file of `pieces` pieces through the stream; false when it cannot be opened.
bool EngineFile(bool text, int64_t pieces) {
    BufferFile* f = LoadSave_FOpen(text ? "pieces.txt" : "pieces.bin", text ? "w" : "wb");
    if (!f) return false;
    for (int64_t i = 0; i < pieces; ++i) {
        if (text) {
            LoadSave_FPuts(f, kPiece);
        } else {
            const uint8_t byte = uint8_t(i);
            LoadSave_FWrite(&byte, 1, 1, f);
        }
    }
    LoadSave_FClose(f);
    return true;
}

bool YardstickFile(bool text, int64_t pieces) {
    std::string bytes;
    for (int64_t i = 0; i < pieces; ++i) {
        if (text) {
            bytes += kPiece;
        } else {
            bytes += char(uint8_t(i));
        }
    }
    FILE* out = fopen((SaveArea() + "/yardstick.bin").c_str(), "wb");
    if (!out) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return fclose(out) == 0 && ok;
}

void BM_FileWrittenPieceByPiece(benchmark::State& state, bool text) {
    SaveArea();
    const int64_t pieces = state.range(0);
    using Clock = std::chrono::steady_clock;
    double engineSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!EngineFile(text, pieces)) return state.SkipWithError("the stream did not open");
        const auto t1 = Clock::now();
        if (!YardstickFile(text, pieces)) return state.SkipWithError("the yardstick's file did not open");
        const auto t2 = Clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations()) * double(pieces);
    state.counters["engine_ns/piece"] = 1e9 * engineSeconds / n;
    state.counters["string_fwrite_ns/piece"] = 1e9 * rawSeconds / n;
    state.counters["ratio"] = engineSeconds / rawSeconds;
}
BENCHMARK_CAPTURE(BM_FileWrittenPieceByPiece, text, true)
    ->Arg(100000)->Arg(200000)->Arg(400000)->Arg(800000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FileWrittenPieceByPiece, bytes, false)
    ->Arg(100000)->Arg(200000)->Arg(400000)->Arg(800000)->Unit(benchmark::kMillisecond);

}  // namespace
