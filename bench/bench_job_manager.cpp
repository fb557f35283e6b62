// The job manager's overhead per empty job: on the workers (submit, run and
// finish, waited for) and on the main-thread queue.
#include <benchmark/benchmark.h>

#include <atomic>

#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "core/timing.h"

namespace {

constexpr int kJobs = 1000;

std::atomic<int> g_done{0};

void EmptyJob(void*) { g_done.fetch_add(1, std::memory_order_relaxed); }

void BM_WorkerJobs(benchmark::State& state) {
    MemoryManager::EnablePools();  // as in the runner, job records come from the pools
    JobManager jobs;
    jobs.Init();
    jobs.StartThreads();
    for (auto _ : state) {
        g_done = 0;
        for (int i = 0; i < kJobs; ++i) jobs.SubmitJob(EmptyJob, nullptr, nullptr, -1, nullptr, 0, false);
        while (g_done.load(std::memory_order_relaxed) < kJobs) Timing_Sleep(50);
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
    state.counters["workers"] = jobs.WorkerCount();
}

void BM_MainThreadJobs(benchmark::State& state) {
    MemoryManager::EnablePools();  // as in the runner, job records come from the pools
    JobManager jobs;
    jobs.Init();
    for (auto _ : state) {
        for (int i = 0; i < kJobs; ++i) jobs.SubmitJob(EmptyJob, nullptr, nullptr, -1, nullptr, 0, true);
        jobs.RunMainThreadJobs(1000000);
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}

void BM_MainThreadJobsWithTokens(benchmark::State& state) {
    MemoryManager::EnablePools();  // as in the runner, job records come from the pools
    JobManager jobs;
    jobs.Init();
    for (auto _ : state) {
        for (int i = 0; i < kJobs; ++i) {
            int32_t token = jobs.CreateTaskToken();
            jobs.SubmitJob(EmptyJob, nullptr, nullptr, token, nullptr, 0, true);
            jobs.ReleaseTaskToken(token);
        }
        jobs.RunMainThreadJobs(1000000);
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}

}  // namespace

BENCHMARK(BM_WorkerJobs)->UseRealTime();
BENCHMARK(BM_MainThreadJobs);
BENCHMARK(BM_MainThreadJobsWithTokens);
