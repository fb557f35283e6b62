// Background jobs on a few worker threads plus a queue that the main thread
// runs in the frame's idle time, ordered by task tokens.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "core/thread.h"

using JobFunction = void (*)(void* argument);

class JobManager;

// One queued unit of work.
struct Job {
    int64_t id;
    JobFunction function;
    void* reserved;  // stored, never used
    void* argument;
    int32_t token;            // held until the job ends, -1 for none
    int32_t* dependencies;    // owned copy; the job waits while any exists
    int32_t dependencyCount;
};

// Task token -> reference count: open addressing with Robin Hood displacement.
class TaskTokenMap {
public:
    TaskTokenMap();
    ~TaskTokenMap();
    TaskTokenMap(const TaskTokenMap&) = delete;
    TaskTokenMap& operator=(const TaskTokenMap&) = delete;

    // The reference count stored for the token, or null.
    int32_t* Find(int32_t key);
    // Adds a token that is not in the map.
    void Insert(int32_t key, int32_t value);
    bool Remove(int32_t key);
    void Clear();
    int32_t Count() const { return m_count; }
    int32_t Size() const { return m_size; }
    // Calls fn(key, value) for every entry, in slot order.
    template <typename Fn>
    void ForEach(Fn&& fn) const {
        for (int32_t i = 0; i < m_size; ++i)
            if (m_entries[i].hash != 0) fn(m_entries[i].key, m_entries[i].value);
    }

private:
    struct Entry {
        int32_t value;
        int32_t key;
        int32_t hash;  // 0 marks an empty entry
    };
    static int32_t Hash(int32_t key);
    int32_t Distance(int32_t slot, int32_t hash) const { return (slot + m_size - (hash & m_mask)) & m_mask; }
    int32_t FindSlot(int32_t key) const;
    void Place(Entry entry);
    void Resize(int32_t size);

    Entry* m_entries = nullptr;
    int32_t m_size = 0;
    int32_t m_mask = 0;
    int32_t m_count = 0;
    int32_t m_threshold = 0;
};

// One job queue: a worker thread's, or the main thread's (index -1, no thread).
class JobWorker {
public:
    JobWorker(JobManager* manager, int32_t index, bool withThread);
    // Frees jobs still queued without running them.
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    int64_t Push(JobFunction function, void* reserved, void* argument, int32_t token, const int32_t* dependencies,
                 int32_t dependencyCount);
    // True when a job ran or the queue was empty; false when every queued job
    // waits on a live token.
    bool RunOne();
    // The worker threads' function (the worker is the Thread's argument).
    static void ThreadLoop(Thread* thread);

    enum State : int32_t { kHasJobs = 1, kFoundEmpty = 2 };
    int32_t Count() const { return m_count.load(std::memory_order_acquire); }
    int32_t Capacity();
    int32_t LargestCount();
    int32_t Index() const { return m_index; }
    int32_t GetState() const { return m_state.load(std::memory_order_relaxed); }
    void SetState(State state) { m_state.store(state, std::memory_order_relaxed); }
    int64_t RunningJob() const { return m_runningJob.load(std::memory_order_acquire); }
    Thread* GetThread() const { return m_thread.get(); }
    // Wakes the worker's thread from its idle wait (a job came, or it is
    // asked to stop).
    void Wake();
    // How many times the worker's thread has woken from an idle wait.
    int64_t IdleWakeups() const { return m_idleWakeups.load(std::memory_order_relaxed); }

private:
    void Run(Job* job);
    // Frees the job, then releases the token it held.
    void Finish(Job* job);

    JobManager* m_manager;
    std::unique_ptr<Thread> m_thread;
    Job** m_ring = nullptr;
    int32_t m_head = 0;
    int32_t m_tail = 0;
    std::atomic<int32_t> m_count{0};
    int32_t m_capacity = 0;
    int32_t m_largestCount = 0;
    int32_t m_index;
    std::atomic<int32_t> m_state{kHasJobs};
    std::atomic<int64_t> m_runningJob{-1};
    // Bumped by every push and stop request; an idle thread sleeps until it
    // changes instead of polling an empty queue.
    std::atomic<uint32_t> m_wake{0};
    std::atomic<int64_t> m_idleWakeups{0};
    Mutex m_lock{"JobWorker"};
};

class JobManager {
public:
    JobManager() = default;
    // Shuts down first.
    ~JobManager();
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // Makes the workers (max(1, hardware threads - 2)), the main-thread queue
    // and a fresh token map; the calling thread counts as the main thread.
    void Init();
    void StartThreads();
    // Stops and joins every worker and drops the queues with whatever they
    // still hold; Init may be called again afterwards.
    void Shutdown();

    // The job's id, or -1 when the function is null or nothing can take it.
    int64_t SubmitJob(JobFunction function, void* reserved, void* argument, int32_t token, const int32_t* dependencies,
                      int32_t dependencyCount, bool mainThread);
    // Runs main-thread jobs within the budget (microseconds); returns the
    // budget left, never below 0. Runs at least one job when there is one.
    int64_t RunMainThreadJobs(int64_t budget);

    int32_t CreateTaskToken();
    void AcquireTaskToken(int32_t token);
    void ReleaseTaskToken(int32_t token);
    bool AnyTokenLive(const int32_t* tokens, int32_t count);

    int32_t WorkerCount() const { return static_cast<int32_t>(m_workers.size()); }
    JobWorker* Worker(int32_t index) const { return m_workers[index].get(); }
    JobWorker* MainThreadQueue() const { return m_mainQueue.get(); }
    static int32_t WorkerCountFor(int32_t hardwareThreads);

    // Raised as a runtime error on the main thread; only logged elsewhere.
    void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::vector<std::unique_ptr<JobWorker>> m_workers;
    std::unique_ptr<JobWorker> m_mainQueue;
    std::atomic<int32_t> m_tokenCounter{0};
    TaskTokenMap m_tokens;
    Mutex m_lock{"JobManager"};
    std::thread::id m_mainThread;
};

extern JobManager* g_JobManager;
