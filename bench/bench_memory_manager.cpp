// The memory manager with its pools on against the system malloc, for small
// blocks: one allocation and its free, and batches of 1,000 held together.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/memory_manager.h"

namespace {

constexpr int kBatch = 1000;

// Runs at the start of both manager benchmarks, and the library may call those several times while
// settling the iteration count, so enabling the pools has to tolerate repeats.
void PoolsOn() { MemoryManager::EnablePools(); }

void BM_ManagerPair(benchmark::State& state) {
    PoolsOn();
    auto size = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        void* p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
        benchmark::DoNotOptimize(p);
        MemoryManager::Free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MallocPair(benchmark::State& state) {
    auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = malloc(size);
        // A compiler may drop a malloc whose block is only freed; letting the pointer escape here
        // keeps the pair in the loop.
        benchmark::DoNotOptimize(p);
        free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ManagerBatch(benchmark::State& state) {
    PoolsOn();
    auto size = static_cast<uint64_t>(state.range(0));
    // Sized before the timed loop, so the vector's own allocation stays out of the measurement.
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (auto& p : blocks) p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
        benchmark::DoNotOptimize(blocks.data());
        // Frees start only once the whole batch is held, oldest block first; at size 512 that is
        // 512,000 bytes live at once.
        for (void* p : blocks) MemoryManager::Free(p);
    }
    // Counts blocks, not batches, so the rate compares directly with the pair benchmarks.
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocBatch(benchmark::State& state) {
    auto size = static_cast<size_t>(state.range(0));
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (auto& p : blocks) p = malloc(size);
        benchmark::DoNotOptimize(blocks.data());
        for (void* p : blocks) free(p);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

// Doubling from 8 to 512 gives seven sizes, the same for all four benchmarks.
BENCHMARK(BM_ManagerPair)->RangeMultiplier(2)->Range(8, 512);
BENCHMARK(BM_MallocPair)->RangeMultiplier(2)->Range(8, 512);
BENCHMARK(BM_ManagerBatch)->RangeMultiplier(2)->Range(8, 512);
BENCHMARK(BM_MallocBatch)->RangeMultiplier(2)->Range(8, 512);
