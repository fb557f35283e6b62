#include "core/job_manager.h"
#include "value/runtime_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/timing.h"
#include "support/capture_console.h"
#include "support/wait_until.h"

namespace {

// A budget of main-thread job time (microseconds) that a busy machine does not use up.
constexpr int64_t kGenerousBudget = std::chrono::microseconds(kWaitBound).count();

// Runs main-thread jobs until the condition holds (false when the wait's bound passes).
template <typename Condition>
bool RunUntil(JobManager& jobs, Condition done) {
    return WaitUntil([&] {
        if (done()) return true;
        jobs.RunMainThreadJobs(1000);
        return false;
    });
}

// A job that appends its tag to a shared, locked list.
struct Recorder {
    std::mutex mutex;
    std::vector<int> order;

    struct Entry {
        Recorder* recorder;
        int tag;
    };
    std::vector<std::unique_ptr<Entry>> entries;

    void* Tag(int tag) {
        entries.push_back(std::make_unique<Entry>(Entry{this, tag}));
        return entries.back().get();
    }
    static void Run(void* argument) {
        auto* entry = static_cast<Entry*>(argument);
        std::lock_guard<std::mutex> lock(entry->recorder->mutex);
        entry->recorder->order.push_back(entry->tag);
    }
    std::vector<int> Order() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
};

// A job manager made and shut down by each test; workers only when asked.
class Jobs : public ::testing::Test {
protected:
    void SetUp() override {
        g_GameEnding = false;  // an earlier test's direct report may have ended the game
        m_jobs.Init();
    }
    JobManager m_jobs;
};

TEST(JobManager, WorkerCountLeavesTwoHardwareThreads) {
    const struct {
        int32_t hardware;
        int32_t workers;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {10, 8}, {64, 62}};
    for (const auto& c : cases) EXPECT_EQ(JobManager::WorkerCountFor(c.hardware), c.workers) << c.hardware;
}

TEST_F(Jobs, NullFunctionIsRefused) {
    EXPECT_EQ(m_jobs.SubmitJob(nullptr, nullptr, nullptr, -1, nullptr, 0, false), -1);
    EXPECT_EQ(m_jobs.SubmitJob(nullptr, nullptr, nullptr, -1, nullptr, 0, true), -1);
    EXPECT_EQ(m_jobs.MainThreadQueue()->Count(), 0);
}

TEST_F(Jobs, MainThreadJobsRunOnlyInsideTheBudget) {
    m_jobs.StartThreads();
    EXPECT_EQ(m_jobs.RunMainThreadJobs(5000), 5000);
    EXPECT_EQ(m_jobs.RunMainThreadJobs(-20), 0);

    static std::atomic<int> ran{0};
    static std::thread::id ranOn;
    ran = 0;
    auto job = [](void*) {
        ranOn = std::this_thread::get_id();
        ++ran;
    };
    int64_t first = m_jobs.SubmitJob(job, nullptr, nullptr, -1, nullptr, 0, true);
    int64_t second = m_jobs.SubmitJob(job, nullptr, nullptr, -1, nullptr, 0, true);
    EXPECT_GT(second, first);
    m_jobs.SubmitJob(job, nullptr, nullptr, -1, nullptr, 0, true);
    Timing_Sleep(20000);  // the workers poll meanwhile and must leave them alone
    EXPECT_EQ(ran.load(), 0);

    // A budget of 0 still runs one pass.
    EXPECT_EQ(m_jobs.RunMainThreadJobs(0), 0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_GE(m_jobs.RunMainThreadJobs(kGenerousBudget), 0);
    EXPECT_EQ(ran.load(), 3);
}

TEST_F(Jobs, PassedOverJobTakesTheRunnableJobsSlot) {
    Recorder recorder;
    int32_t first = m_jobs.CreateTaskToken();
    int32_t second = m_jobs.CreateTaskToken();
    m_jobs.SubmitJob(Recorder::Run, nullptr, recorder.Tag(1), -1, &first, 1, true);
    m_jobs.SubmitJob(Recorder::Run, nullptr, recorder.Tag(2), -1, &second, 1, true);
    m_jobs.SubmitJob(Recorder::Run, nullptr, recorder.Tag(3), -1, nullptr, 0, true);

    m_jobs.RunMainThreadJobs(0);
    EXPECT_THAT(recorder.Order(), testing::ElementsAre(3));
    // Job 1 now sits behind job 2, where job 3 was.
    m_jobs.ReleaseTaskToken(first);
    m_jobs.ReleaseTaskToken(second);
    m_jobs.RunMainThreadJobs(kGenerousBudget);
    EXPECT_THAT(recorder.Order(), testing::ElementsAre(3, 2, 1));
}

TEST_F(Jobs, BlockedQueueSpendsTheBudgetAndRunsNothing) {
    Recorder recorder;
    int32_t token = m_jobs.CreateTaskToken();
    m_jobs.SubmitJob(Recorder::Run, nullptr, recorder.Tag(1), -1, &token, 1, true);
    EXPECT_EQ(m_jobs.RunMainThreadJobs(2000), 0);
    EXPECT_TRUE(recorder.Order().empty());
    m_jobs.ReleaseTaskToken(token);
    m_jobs.RunMainThreadJobs(0);
    EXPECT_THAT(recorder.Order(), testing::ElementsAre(1));
}

TEST_F(Jobs, QueueGrowsAcrossTheWrapAroundInOrder) {
    Recorder recorder;
    JobWorker* queue = m_jobs.MainThreadQueue();
    for (int i = 0; i < 5; ++i) m_jobs.SubmitJob(Recorder::Run, nullptr, recorder.Tag(0), -1, nullptr, 0, true);
    m_jobs.RunMainThreadJobs(kGenerousBudget);  // head and tail now at slot 5

    for (int i = 1; i <= 7; ++i) m_jobs.SubmitJob(Recorder::Run, nullptr, recorder.Tag(i), -1, nullptr, 0, true);
    EXPECT_EQ(queue->Capacity(), 8);
    m_jobs.SubmitJob(Recorder::Run, nullptr, recorder.Tag(8), -1, nullptr, 0, true);
    EXPECT_EQ(queue->Capacity(), 16);
    EXPECT_EQ(queue->LargestCount(), 8);
    m_jobs.RunMainThreadJobs(kGenerousBudget);
    EXPECT_THAT(recorder.Order(), testing::ElementsAre(0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8));
}

// The pattern of the loaders: the submitter makes a token, hands it to the job
// that produces, drops its own reference and makes the consumers wait on it.
TEST_F(Jobs, TokensOrderDependentJobsAcrossWorkersAndTheMainThread) {
    m_jobs.StartThreads();
    struct Shared {
        std::atomic<bool> produced{false};
        std::atomic<int> consumedInOrder{0};
        std::atomic<int> consumedEarly{0};
    };
    static Shared shared;
    shared.produced = false;
    shared.consumedInOrder = 0;
    shared.consumedEarly = 0;
    auto produce = [](void*) {
        Timing_Sleep(20000);
        shared.produced = true;
    };
    auto consume = [](void*) { ++(shared.produced ? shared.consumedInOrder : shared.consumedEarly); };

    int32_t token = m_jobs.CreateTaskToken();
    m_jobs.SubmitJob(produce, nullptr, nullptr, token, nullptr, 0, false);
    m_jobs.ReleaseTaskToken(token);
    for (int i = 0; i < 6; ++i) m_jobs.SubmitJob(consume, nullptr, nullptr, -1, &token, 1, i % 2 == 0);

    EXPECT_TRUE(RunUntil(m_jobs, [] { return shared.consumedInOrder + shared.consumedEarly == 6; }));
    EXPECT_EQ(shared.consumedInOrder.load(), 6);
    EXPECT_FALSE(m_jobs.AnyTokenLive(&token, 1));
}

TEST_F(Jobs, ManyJobsSpreadOverTheWorkers) {
    m_jobs.StartThreads();
    static std::atomic<int> done{0};
    done = 0;
    for (int i = 0; i < 500; ++i)
        ASSERT_GE(m_jobs.SubmitJob([](void*) { ++done; }, nullptr, nullptr, -1, nullptr, 0, false), 0);
    EXPECT_TRUE(RunUntil(m_jobs, [] { return done == 500; }));
}

// An idle worker sleeps until a job comes instead of polling its empty queue:
// a quiet stretch wakes nobody, and a run of jobs costs at most a wake-up
// each (a few spurious futex returns are allowed for).
TEST_F(Jobs, IdleWorkersSleepUntilAJobComes) {
    m_jobs.StartThreads();
    const int32_t workers = m_jobs.WorkerCount();
    auto wakeups = [&] {
        int64_t total = 0;
        for (int32_t i = 0; i < workers; ++i) total += m_jobs.Worker(i)->IdleWakeups();
        return total;
    };
    ASSERT_TRUE(WaitUntil([&] {
        for (int32_t i = 0; i < workers; ++i)
            if (m_jobs.Worker(i)->GetState() != JobWorker::kFoundEmpty) return false;
        return true;
    }));
    const int64_t before = wakeups();
    Timing_Sleep(200000);  // a polling worker would wake 800 times in this
    EXPECT_LE(wakeups() - before, 2 * workers);

    static std::atomic<int> done{0};
    done = 0;
    const int64_t beforeJobs = wakeups();
    for (int i = 0; i < 20; ++i) m_jobs.SubmitJob([](void*) { ++done; }, nullptr, nullptr, -1, nullptr, 0, false);
    ASSERT_TRUE(RunUntil(m_jobs, [] { return done == 20; }));
    EXPECT_LE(wakeups() - beforeJobs, 20 + 2 * workers);
    // Shutting down wakes the sleepers, so it returns.
    m_jobs.Shutdown();
    EXPECT_EQ(m_jobs.WorkerCount(), 0);
}

TEST_F(Jobs, TokenReferenceCounts) {
    int32_t token = m_jobs.CreateTaskToken();
    EXPECT_EQ(m_jobs.CreateTaskToken(), token + 1);
    m_jobs.AcquireTaskToken(token);
    m_jobs.ReleaseTaskToken(token);
    EXPECT_TRUE(m_jobs.AnyTokenLive(&token, 1));
    m_jobs.ReleaseTaskToken(token);
    EXPECT_FALSE(m_jobs.AnyTokenLive(&token, 1));
    EXPECT_FALSE(m_jobs.AnyTokenLive(nullptr, 3));
    EXPECT_FALSE(m_jobs.AnyTokenLive(&token, 0));

    CaptureConsole console;
    m_jobs.ReleaseTaskToken(token);
    EXPECT_TRUE(console.Contains("JobManager::ReleaseTaskToken() - token 0 doesn't exist"));
    g_GameEnding = false;  // a direct report ends the game and silences later ones
    m_jobs.AcquireTaskToken(4242);
    EXPECT_TRUE(console.Contains("JobManager::AcquireTaskToken() - token 4242 doesn't exist"));
}

TEST_F(Jobs, FailuresOnWorkersAreLoggedAndTheWorkerGoesOn) {
    CaptureConsole console;
    m_jobs.StartThreads();
    static std::atomic<int> started{0};
    started = 0;
    int32_t workers = m_jobs.WorkerCount();
    for (int32_t i = 0; i < workers; ++i) {
        m_jobs.SubmitJob(
            [](void* jobs) {
                static_cast<JobManager*>(jobs)->ReleaseTaskToken(777);
                ++started;
            },
            nullptr, &m_jobs, -1, nullptr, 0, false);
        m_jobs.SubmitJob(
            [](void*) {
                ++started;
                throw std::runtime_error("boom");
            },
            nullptr, nullptr, -1, nullptr, 0, false);
    }
    EXPECT_TRUE(RunUntil(m_jobs, [&] { return started == 2 * workers; }));
    // Every worker still takes jobs.
    static std::atomic<int> after{0};
    after = 0;
    for (int32_t i = 0; i < 4 * workers; ++i) m_jobs.SubmitJob([](void*) { ++after; }, nullptr, nullptr, -1, nullptr, 0, false);
    EXPECT_TRUE(RunUntil(m_jobs, [&] { return after == 4 * workers; }));
    m_jobs.Shutdown();  // no worker writes to the console after this

    EXPECT_TRUE(console.Contains("JobManager::ReleaseTaskToken() - token 777 doesn't exist"));
    EXPECT_TRUE(console.Contains("failed: boom"));
    EXPECT_FALSE(console.Contains("ERROR!!!"));  // logged, not raised
}

TEST_F(Jobs, ShutdownStopsWorkersWithJobsStillWaiting) {
    m_jobs.StartThreads();
    int32_t token = m_jobs.CreateTaskToken();
    for (int i = 0; i < 10; ++i) m_jobs.SubmitJob([](void*) {}, nullptr, nullptr, -1, &token, 1, i % 2 == 0);
    Timing_Sleep(2000);
    m_jobs.Shutdown();
    EXPECT_EQ(m_jobs.WorkerCount(), 0);
    EXPECT_EQ(m_jobs.MainThreadQueue(), nullptr);
    EXPECT_EQ(m_jobs.SubmitJob([](void*) {}, nullptr, nullptr, -1, nullptr, 0, false), -1);
    // A restart gets fresh workers.
    m_jobs.Init();
    EXPECT_GT(m_jobs.WorkerCount(), 0);
}

TEST(TaskTokenMap, GrowsPastItsThresholdAndKeepsEveryEntry) {
    TaskTokenMap map;
    for (int32_t key = 0; key < 5; ++key) map.Insert(key * 8, key + 100);
    EXPECT_EQ(map.Size(), 8);
    map.Insert(1000, 1);
    EXPECT_EQ(map.Size(), 16);
    for (int32_t key = 6; key < 300; ++key) map.Insert(key * 37, key);
    EXPECT_EQ(map.Count(), 300);
    for (int32_t key = 0; key < 5; ++key) ASSERT_NE(map.Find(key * 8), nullptr);
    EXPECT_EQ(*map.Find(16), 102);

    // Removing every other entry shifts followers back without losing any.
    for (int32_t key = 6; key < 300; key += 2) EXPECT_TRUE(map.Remove(key * 37));
    EXPECT_FALSE(map.Remove(6 * 37));
    for (int32_t key = 6; key < 300; ++key) {
        int32_t* value = map.Find(key * 37);
        if (key % 2 == 0) {
            EXPECT_EQ(value, nullptr) << key;
        } else {
            ASSERT_NE(value, nullptr) << key;
            EXPECT_EQ(*value, key);
        }
    }
    EXPECT_EQ(map.Count(), 153);
}

}  // namespace
