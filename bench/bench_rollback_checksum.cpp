// The rollback state checksum over a 64 KiB state beside zlib's adler32 on
// the same bytes (a sum checksum of the same family, as a library builds it).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rollback/rollback_session.h"

namespace {

constexpr int32_t kStateBytes = 64 * 1024;

std::vector<uint8_t> State() {
    std::vector<uint8_t> bytes(kStateBytes);
    std::mt19937 random(7);
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

void BM_RollbackChecksum(benchmark::State& state) {
    const std::vector<uint8_t> bytes = State();
    for (auto _ : state) benchmark::DoNotOptimize(Rollback_Checksum(bytes.data(), kStateBytes));
    state.SetBytesProcessed(state.iterations() * kStateBytes);
}

void BM_ZlibAdler32(benchmark::State& state) {
    const std::vector<uint8_t> bytes = State();
    for (auto _ : state) benchmark::DoNotOptimize(adler32(1, bytes.data(), kStateBytes));
    state.SetBytesProcessed(state.iterations() * kStateBytes);
}

BENCHMARK(BM_RollbackChecksum);
BENCHMARK(BM_ZlibAdler32);

}  // namespace
