// The job manager: worker queues, the main-thread queue and task tokens.
#include "core/job_manager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/console.h"
#include "core/fault.h"
#include "core/memory_manager.h"
#include "core/timing.h"

// Queues function calls and runs them on worker threads or, for main-thread jobs, inside
// RunMainThreadJobs. SubmitJob picks a queue, Push stores the job in that queue's ring, and RunOne
// takes out the first job whose dependency tokens are all gone and runs it with no lock held.
// Tokens are reference counts in one map shared by the queues; a job holds its token from Push
// until Finish, which is how other jobs wait for it. Init must come before StartThreads, and where
// both locks are needed a queue's is taken before the manager's.
JobManager* g_JobManager = nullptr;

namespace {

constexpr int32_t kInitialRingCapacity = 8;
// A power of two, as every size of the map must be: slots are found by masking with size - 1.
constexpr int32_t kInitialTokenMapSize = 8;
constexpr int32_t kMaxProbes = 8;
constexpr int64_t kIdleSleep = 250;

// Shared by all queues and not reset by Init. A push that fails after taking an id leaves a gap.
std::atomic<int64_t> s_nextJobId{0};

}  // namespace

// ---- TaskTokenMap ------------------------------------------------------------

TaskTokenMap::TaskTokenMap() { Resize(kInitialTokenMapSize); }

TaskTokenMap::~TaskTokenMap() { MemoryManager::Free(m_entries); }

// (key x 0x9E3779B1 + 1) in 32 bits, 31 bits kept; the one key whose hash
// would be 0 (the empty mark) takes 1 instead.
int32_t TaskTokenMap::Hash(int32_t key) {
    // The multiplier is 1 modulo 8, so in the first table of 8 slots a key's home is (key + 1) &
    // 7: tokens 0, 1 and 2 go to slots 1, 2 and 3.
    auto hash = static_cast<int32_t>((static_cast<uint32_t>(key) * 0x9E3779B1u + 1u) & 0x7FFFFFFFu);
    return hash ? hash : 1;
}

// Walks from the home slot and gives up at an empty slot, or at an entry nearer its own home than
// the walk is from the key's: Place would have put the key there instead. The walk ends because
// the load limit keeps some slots empty.
int32_t TaskTokenMap::FindSlot(int32_t key) const {
    int32_t hash = Hash(key);
    int32_t slot = hash & m_mask;
    for (int32_t steps = 0;; ++steps, slot = (slot + 1) & m_mask) {
        const Entry& entry = m_entries[slot];
        if (entry.hash == 0 || steps > Distance(slot, entry.hash)) return -1;
        // The key is compared too, since dropping the top bit lets two keys share a hash.
        if (entry.hash == hash && entry.key == key) return slot;
    }
}

// The pointer leads into the table, so it is good only until the next Insert, Remove or Clear; the
// manager uses it under its lock.
int32_t* TaskTokenMap::Find(int32_t key) {
    int32_t slot = FindSlot(key);
    return slot < 0 ? nullptr : &m_entries[slot].value;
}

// Does not look for the key, so the caller must know it is absent. The entry comes by value
// because the loop swaps it for the ones it displaces.
void TaskTokenMap::Place(Entry entry) {
    int32_t slot = entry.hash & m_mask;
    for (int32_t distance = 0;; ++distance, slot = (slot + 1) & m_mask) {
        Entry& here = m_entries[slot];
        if (here.hash == 0) {
            here = entry;
            ++m_count;
            return;
        }
        int32_t hereDistance = Distance(slot, here.hash);
        // An entry carried 2 slots from home takes the place of one that is 0 or 1 away; the
        // displaced entry is then carried on, counting from its own distance. FindSlot's early
        // stop depends on this order.
        if (hereDistance < distance) {
            std::swap(here, entry);
            distance = hereDistance;
        }
    }
}

void TaskTokenMap::Insert(int32_t key, int32_t value) {
    // With 8 slots the threshold is 4, so five entries fit and the sixth insertion first doubles
    // the table to 16.
    if (m_count > m_threshold) Resize(m_size * 2);
    Place(Entry{value, key, Hash(key)});
}

bool TaskTokenMap::Remove(int32_t key) {
    int32_t slot = FindSlot(key);
    if (slot < 0) return false;
    // Shift the followers back until an empty entry or one at its home slot.
    for (int32_t next = (slot + 1) & m_mask; m_entries[next].hash != 0 && Distance(next, m_entries[next].hash) != 0;
         slot = next, next = (next + 1) & m_mask) {
        // Each follower comes one slot nearer its home. Merely emptying the removed slot would cut
        // the probe path, and FindSlot would miss the entries behind it.
        m_entries[slot] = m_entries[next];
    }
    m_entries[slot] = Entry{0, 0, 0};
    --m_count;
    return true;
}

void TaskTokenMap::Clear() {
    MemoryManager::Free(m_entries);
    // Resize takes a non-null table for one to rehash and free, so the freed pointer must go
    // first.
    m_entries = nullptr;
    Resize(kInitialTokenMapSize);
}

void TaskTokenMap::Resize(int32_t size) {
    Entry* old = m_entries;
    int32_t oldSize = m_entries ? m_size : 0;
    // Asked for zeroed, which makes every new slot empty (hash 0).
    m_entries = static_cast<Entry*>(MemoryManager::Alloc(sizeof(Entry) * size, __FILE__, __LINE__, true));
    if (!m_entries) {
        // Out of memory (already reported): the map cannot work without room.
        WF_FATAL("no memory for the task token map");
    }
    m_size = size;
    m_mask = size - 1;
    m_threshold = static_cast<int32_t>(size * 0.6);
    m_count = 0;
    // Place uses the new mask and counts each entry itself, so the fields above are set, and the
    // count zeroed, before this loop.
    for (int32_t i = 0; i < oldSize; ++i)
        if (old[i].hash != 0) Place(old[i]);
    MemoryManager::Free(old);
}

// ---- JobWorker -----------------------------------------------------------------

JobWorker::JobWorker(JobManager* manager, int32_t index, bool withThread)
    : m_manager(manager), m_thread(withThread ? new Thread : nullptr), m_index(index) {
    m_ring = static_cast<Job**>(MemoryManager::Alloc(sizeof(Job*) * kInitialRingCapacity, __FILE__, __LINE__, true));
    // If the ring could not be had, the capacity stays 0 and the first Push tries again with 2
    // slots.
    if (m_ring) m_capacity = kInitialRingCapacity;
}

static void FreeJob(Job* job) {
    MemoryManager::Free(job->dependencies);
    delete job;
}

JobWorker::~JobWorker() {
    if (m_thread) {
        m_thread->RequestStop();
        Wake();
    }
    m_thread.reset();  // joins a running thread
    // The thread has been joined, so the ring is read without the lock.
    for (int32_t i = m_head, n = m_count.load(); n > 0; i = (i + 1) % m_capacity, --n) FreeJob(m_ring[i]);
    MemoryManager::Free(m_ring);
}

int64_t JobWorker::Push(JobFunction function, void* reserved, void* argument, int32_t token,
                        const int32_t* dependencies, int32_t dependencyCount) {
    if (!function) return -1;
    // Taken before the job is queued, so the token is live from submission on and a job depending
    // on it cannot slip ahead. Each failure below gives it back through drop.
    if (token >= 0) m_manager->AcquireTaskToken(token);
    auto* job = new Job{s_nextJobId.fetch_add(1, std::memory_order_relaxed), function, reserved, argument, token >= 0 ? token : -1, nullptr, 0};
    auto drop = [&] {
        if (job->token >= 0) m_manager->ReleaseTaskToken(job->token);
        FreeJob(job);
        return int64_t(-1);
    };
    if (dependencies && dependencyCount > 0) {
        uint64_t bytes = sizeof(int32_t) * uint64_t(dependencyCount);
        // A copy of its own, so the caller's array need not outlive the call.
        job->dependencies = static_cast<int32_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
        if (!job->dependencies) return drop();
        memcpy(job->dependencies, dependencies, bytes);
        job->dependencyCount = dependencyCount;
    }

    MutexLock lock(m_lock);
    int32_t count = m_count.load();
    // One slot always stays free, so head and tail meet only in an empty ring; RunOne's scan
    // relies on that. A ring of 8 holds 7 jobs and grows on the eighth push.
    if (count >= m_capacity - 1) {
        int32_t oldCapacity = m_capacity;
        int32_t capacity = oldCapacity ? oldCapacity * 2 : 2;
        auto* ring = static_cast<Job**>(MemoryManager::ReAlloc(m_ring, sizeof(Job*) * capacity, __FILE__, __LINE__));
        if (!ring) return drop();
        m_ring = ring;
        // A wrapped queue: its first part moves to just after the old end.
        if (m_tail < m_head) {
            // With 8 slots, head 5 and tail 4, slots 0 to 3 are copied to 8 to 11 and the tail
            // becomes 12: the seven jobs lie in one run from 5 to 11.
            std::copy(m_ring, m_ring + m_tail, m_ring + oldCapacity);
            m_tail += oldCapacity;
        }
        m_capacity = capacity;
    }
    m_ring[m_tail] = job;
    m_tail = (m_tail + 1) % m_capacity;
    m_count.store(count + 1, std::memory_order_release);
    m_largestCount = std::max(m_largestCount, count + 1);
    Wake();
    // Read while the lock is still held: once it is released, the worker may run and free the job.
    return job->id;
}

void JobWorker::Wake() {
    // The value must change before the notification, since a waiting thread goes back to sleep if
    // it finds the value it last saw.
    m_wake.fetch_add(1, std::memory_order_release);
    m_wake.notify_one();
}

bool JobWorker::RunOne() {
    if (Count() == 0) return true;
    Job* job;
    {
        MutexLock lock(m_lock);
        int32_t count = m_count.load();
        if (count == 0) return true;
        int32_t slot = m_head;
        // Skips jobs that still wait on a live token; reaching the tail means that all of them do.
        // The token check takes the manager's lock inside this one.
        while (m_ring[slot]->dependencyCount > 0 &&
               m_manager->AnyTokenLive(m_ring[slot]->dependencies, m_ring[slot]->dependencyCount)) {
            slot = (slot + 1) % m_capacity;
            if (slot == m_tail) return false;
        }
        // The head job takes the runnable job's place.
        job = m_ring[slot];
        // Filling the gap this way costs one move but not the order: from A, B, C with only C
        // runnable, C runs and B, A remain.
        m_ring[slot] = m_ring[m_head];
        m_ring[m_head] = nullptr;
        m_head = (m_head + 1) % m_capacity;
        m_count.store(count - 1, std::memory_order_release);
    }
    // Outside the lock, so the job may itself submit to this queue.
    Run(job);
    return true;
}

// Runs a job with no lock held. A failure on a worker thread is logged; on
// the main thread it goes on to the caller once the job is finished with.
void JobWorker::Run(Job* job) {
    m_runningJob.store(job->id, std::memory_order_relaxed);
    if (!m_thread) {
        try {
            job->function(job->argument);
        } catch (...) {
            // Finished before the exception goes on; otherwise the job would leak and its token
            // would hold back its dependents for good.
            Finish(job);
            throw;
        }
    } else {
        try {
            job->function(job->argument);
        } catch (const std::exception& e) {
            g_ReleaseConsole->Output("JobManager: job %lld failed: %s\n", static_cast<long long>(job->id), e.what());
        } catch (...) {
            g_ReleaseConsole->Output("JobManager: job %lld failed\n", static_cast<long long>(job->id));
        }
    }
    Finish(job);
}

void JobWorker::Finish(Job* job) {
    // Copied out because FreeJob destroys the job. The token is released last, so by the time
    // dependents may run this job is entirely gone.
    int32_t token = job->token;
    FreeJob(job);
    m_runningJob.store(-1, std::memory_order_release);
    if (token >= 0) m_manager->ReleaseTaskToken(token);
}

// An empty queue puts the thread to sleep until the next push or stop
// request; only jobs held back by live task tokens are polled, at the idle
// interval, since a token's release does not wake anyone.
void JobWorker::ThreadLoop(Thread* thread) {
    auto* worker = static_cast<JobWorker*>(thread->Argument());
    while (!thread->StopRequested()) {
        // Read before looking at the queue: a push after the look changes it,
        // so the wait below returns at once instead of missing the job.
        const uint32_t seen = worker->m_wake.load(std::memory_order_acquire);
        if (worker->Count() > 0) {
            worker->SetState(kHasJobs);
            if (worker->RunOne()) continue;
            Timing_Sleep(kIdleSleep);
            continue;
        }
        worker->SetState(kFoundEmpty);
        // A stop request and its wake may both fall between the loop's test and the read of
        // m_wake. The value seen is then already the new one and the wait would not return, so the
        // request is tested again here.
        if (thread->StopRequested()) break;
        worker->m_wake.wait(seen, std::memory_order_acquire);
        worker->m_idleWakeups.fetch_add(1, std::memory_order_relaxed);
    }
}

int32_t JobWorker::Capacity() { return Mutex_Read(m_lock, m_capacity); }

int32_t JobWorker::LargestCount() { return Mutex_Read(m_lock, m_largestCount); }

// ---- JobManager ----------------------------------------------------------------

JobManager::~JobManager() { Shutdown(); }

// 8 hardware threads give 6 workers; 2, 1 or an unknown count reported as 0 give 1.
int32_t JobManager::WorkerCountFor(int32_t hardwareThreads) { return std::max(1, hardwareThreads - 2); }

void JobManager::Init() {
    Shutdown();
    m_mainThread = std::this_thread::get_id();
    int32_t count = WorkerCountFor(static_cast<int32_t>(std::thread::hardware_concurrency()));
    for (int32_t i = 0; i < count; ++i) m_workers.push_back(std::make_unique<JobWorker>(this, i, true));
    m_mainQueue = std::make_unique<JobWorker>(this, -1, false);
    MutexLock lock(m_lock);
    // Numbering starts over at 0, so a token kept from before Init must not be used: its number
    // may be handed out again.
    m_tokenCounter.store(0);
    m_tokens.Clear();
}

void JobManager::StartThreads() {
    for (auto& worker : m_workers) {
        Thread* thread = worker->GetThread();
        if (thread && !thread->IsRunning() && !thread->Start(&JobWorker::ThreadLoop, worker.get(), "Job Worker Thread"))
            g_ReleaseConsole->Output("JobManager: unable to start worker thread %d (error %d)\n", worker->Index(),
                                     thread->StartError());
    }
}

void JobManager::Shutdown() {
    // Ask every worker to stop before waiting for any of them.
    for (auto& worker : m_workers)
        if (Thread* thread = worker->GetThread()) {
            thread->RequestStop();
            worker->Wake();
        }
    // Destroying the workers joins their threads, so none of their jobs can still push to the main
    // queue when it is dropped next.
    m_workers.clear();
    m_mainQueue.reset();
}

int64_t JobManager::SubmitJob(JobFunction function, void* reserved, void* argument, int32_t token,
                              const int32_t* dependencies, int32_t dependencyCount, bool mainThread) {
    if (!function) return -1;
    JobWorker* queue = m_mainQueue.get();
    int32_t workers = WorkerCount();
    if (workers > 0 && !mainThread) {
        // The least loaded of up to 8 probed workers; an empty one wins at once.
        JobWorker* best = nullptr;
        int32_t bestCount = 0;
        for (int32_t probe = 0; probe < std::min(workers, kMaxProbes); ++probe) {
            // Up to 8 workers are looked at in turn; with more, each probe is a random pick and
            // may repeat. Counts are read without a lock and leave out the job being run, so they
            // are only a hint. Queues of 3, 1 and 2 jobs give the second.
            JobWorker* worker = m_workers[workers <= kMaxProbes ? probe : rand() % workers].get();
            int32_t count = worker->Count();
            if (count == 0) {
                best = worker;
                break;
            }
            if (!best || count < bestCount) {
                best = worker;
                bestCount = count;
            }
        }
        queue = best;
    }
    return queue ? queue->Push(function, reserved, argument, token, dependencies, dependencyCount) : -1;
}

int64_t JobManager::RunMainThreadJobs(int64_t budget) {
    JobWorker* queue = m_mainQueue.get();
    if (!queue || queue->Count() == 0) return std::max<int64_t>(budget, 0);
    int64_t deadline = Timing_Time() + budget;
    int64_t now;
    do {
        queue->SetState(JobWorker::kHasJobs);
        // A false result is ignored: when every job waits on a token, the loop keeps trying until
        // the deadline, in case a worker releases one. An exception from a job leaves through
        // here.
        queue->RunOne();
        now = Timing_Time();
    } while (queue->Count() > 0 && now < deadline);
    if (queue->Count() == 0) queue->SetState(JobWorker::kFoundEmpty);
    return std::max<int64_t>(deadline - now, 0);
}

int32_t JobManager::CreateTaskToken() {
    MutexLock lock(m_lock);
    int32_t token;
    do {
        token = m_tokenCounter.load();
        // Wraps to 0 rather than overflowing, which keeps tokens non-negative; Push takes a
        // negative one to mean none.
        int32_t next = token == INT32_MAX ? 0 : token + 1;
        m_tokenCounter.store(next);
    } while (m_tokens.Find(token));  // after a wrap-around, skip tokens still live
    // The first reference is the caller's, to be given up with ReleaseTaskToken. After two jobs
    // are pushed with the token the count is 3, and it dies once both have ended and the caller
    // has released it.
    m_tokens.Insert(token, 1);
    return token;
}

void JobManager::AcquireTaskToken(int32_t token) {
    {
        MutexLock lock(m_lock);
        if (int32_t* count = m_tokens.Find(token)) {
            ++*count;
            return;
        }
    }
    // Reported after the lock's scope has closed, so the error path runs without it.
    ReportError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
}

void JobManager::ReleaseTaskToken(int32_t token) {
    bool exists;
    int32_t stored = 0;
    {
        MutexLock lock(m_lock);
        int32_t* count = m_tokens.Find(token);
        exists = count != nullptr;
        if (exists) {
            stored = *count;
            if (stored == 1) {
                // Removing the entry is what ends the token: AnyTokenLive looks only for its
                // presence, not its count.
                m_tokens.Remove(token);
                return;
            }
            if (stored > 1) {
                --*count;
                return;
            }
        }
    }
    if (!exists)
        ReportError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
    else
        ReportError("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an acquire?\n",
                    token, stored - 1);
}

// A token that is not in the map counts as finished, whether it was released or never made.
bool JobManager::AnyTokenLive(const int32_t* tokens, int32_t count) {
    if (!tokens || count <= 0) return false;
    MutexLock lock(m_lock);
    for (int32_t i = 0; i < count; ++i)
        if (m_tokens.Find(tokens[i])) return true;
    return false;
}

void JobManager::ReportError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Before Init no thread matches the stored id, so errors are then only logged. Text beyond
    // 1023 characters has been cut off above.
    if (std::this_thread::get_id() == m_mainThread)
        Core_Error("%s", text);
    else
        g_ReleaseConsole->Output("%s", text);
}
