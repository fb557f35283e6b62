// The "GC Thread": scans the slot range of each sweep for what it frees, and
// frees the unreachable objects of each finished sweep (one job in flight at
// a time, run as soon as it is posted; between jobs the thread sleeps until
// the next post), handing the releases of shared strings back to the main
// thread through the decrement list (an array value's release is counted
// in the array's own collector count: SharedArray_ReleaseFromCollector).
//
// Hand-over: the main thread sets a job's record and increments posted with
// release order; the thread sees the job after an acquire load of posted.
// Two jobs may be posted at once (a record each): the sweep's end posts its
// batch while a piece of it is still being freed. A batch's objects the
// thread frees, writing only the released objects, the per-kind pending pools
// and a decrement list, and increments done with release order; the main
// thread's acquire load of done makes all of that visible before it touches
// those records again, which it does only while the thread is idle (done
// equals posted). A sweep's scan publishes its results as it goes (see
// GCSweepScan_Run).
//
// The sweep's objects are freed while the sweep runs: the main thread
// publishes how many it has put in the batch (streamable), and the thread
// frees those between the pieces of its scan and, once the scan is done, in
// jobs of their own the main thread posts while the sweep goes on. What the
// thread frees during the sweep defers its releases to a list of its own
// (the main thread adds the sweep's instances to the decrement list
// meanwhile); the batch posted at the sweep's end joins that list to the
// decrement list and frees the rest.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/cpu_time.h"
#include "core/allocation_handover.h"
#include "core/memory_manager.h"
#include "core/owning_list.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "core/timing.h"
#include "value/garbage_collector.h"
#include "value/gc_barrier.h"
#include "value/gc_internal.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/var_map.h"

GCDecrefList g_GCDecrefList = {};

namespace {

// The batch lives in fixed chunks that are kept for the next sweeps once
// made: a sweep step adds to the batch at the cost of one chunk at most, and
// after the first sweeps of the largest size never writes to fresh memory,
// where every page would fault (a contiguous list reserved for each sweep
// was new memory whenever the heap had grown, and its page faults made
// sweep steps of several milliseconds). A chunk more comes made and written
// ahead by the collector thread (GCReady_Take).
constexpr size_t kBatchChunk = 16384;  // objects per chunk: 128 KB, made in one sweep unit's time

struct BatchChunk {
    ScriptObject* objects[kBatchChunk];
};

// The batch's last chunk has room from g_GCBatchTail.next to its end, so
// that GCBatch_Add is a store and an increment; the count follows from it.
class ChunkedBatch {
public:
    // The thread reads the objects of the batch while the main thread adds
    // chunks during a sweep: the directory of chunks moves only while the
    // thread is idle (Full first).
    ChunkedBatch() { m_chunks.reserve(kReservedChunks); }
    bool Full() const { return m_chunks.size() == m_chunks.capacity(); }

    size_t size() const {
        if (m_chunks.empty()) return 0;
        return (m_chunks.size() - 1) * kBatchChunk + size_t(g_GCBatchTail.next - m_chunks.back()->objects);
    }
    ScriptObject* operator[](size_t i) const { return m_chunks[i / kBatchChunk]->objects[i % kBatchChunk]; }

    // The tail is full: a chunk more.
    void AddChunk() {
        OwningList_MakeRoom(m_chunks);  // a refused place loses no chunk
        if (m_spare.empty()) {
            m_chunks.push_back(static_cast<BatchChunk*>(GCReady_Take(sizeof(BatchChunk))));
        } else {
            m_chunks.push_back(m_spare.back());
            m_spare.pop_back();
        }
        SetTail(0);
    }

    // Drops the first n objects; the rest (a sweep still in progress) move up.
    void DropFront(size_t n) {
        const size_t count = size();
        n = std::min(n, count);
        for (size_t i = n; i < count; ++i) Set(i - n, (*this)[i]);
        const size_t left = count - n;
        const size_t needed = (left + kBatchChunk - 1) / kBatchChunk;
        while (m_chunks.size() > needed) {
            m_spare.push_back(m_chunks.back());
            m_chunks.pop_back();
        }
        SetTail(left - (needed > 0 ? (needed - 1) * kBatchChunk : 0));
    }

private:
    // 16 M objects: more than a sweep of any game frees.
    static constexpr size_t kReservedChunks = 1024;

    void Set(size_t i, ScriptObject* obj) { m_chunks[i / kBatchChunk]->objects[i % kBatchChunk] = obj; }
    // The last chunk holds `filled` objects (no chunk: no room).
    void SetTail(size_t filled) {
        if (m_chunks.empty()) {
            g_GCBatchTail = GCBatchTail{};
            return;
        }
        ScriptObject** first = m_chunks.back()->objects;
        g_GCBatchTail = GCBatchTail{first + filled, first + kBatchChunk};
    }

    std::vector<BatchChunk*> m_chunks;
    std::vector<BatchChunk*> m_spare;
};

// A posted job: a sweep's scan, or the batch up to `end` (a compaction's scan
// first, when posted with it).
struct BatchJob {
    GCSweepScan* scan = nullptr;
    GCSweepScan* compactionScan = nullptr;
    int32_t end = 0;
    // A piece of a sweep still in progress (its releases go to the sweep's
    // own list), not the batch of a finished sweep.
    bool piece = false;
};

struct BatchState {
    ChunkedBatch objects;
    BatchJob jobs[2];  // the job posted as number n is jobs[n % 2]
    // The batch's first `freed` objects are freed: written by whichever
    // thread runs the jobs, read by the main thread while the thread is idle.
    int32_t freed = 0;
    // While a sweep runs: how many of the batch's objects the thread may free
    // between the pieces of its scan (main thread writes, release order).
    std::atomic<int32_t> streamable{0};
    // Whether the job in progress is a sweep's scan that frees the batch as
    // it goes (set with the job).
    bool scanStreams = false;
    // The releases deferred by the objects freed during the sweep: joined to
    // the decrement list by the sweep's batch (or, the thread stopped
    // meanwhile, by the main thread).
    GCDecrefList sweepList = {};
    // Time spent freeing the sweep's objects before its batch (thread side).
    int64_t streamTime = 0;
    std::atomic<int32_t> posted{0};
    std::atomic<int32_t> done{0};
    std::atomic<uint32_t> lastTime{0};
    // Bumped by every post and stop request: the idle thread sleeps until
    // it changes rather than waking on a timer to look for work.
    std::atomic<uint32_t> wake{0};
    // Bumped when a job is done, when the thread is asked to stop and after
    // each piece of a scan or of freed objects: a main thread waiting for the
    // thread sleeps until it changes. Woken only while waiting is set (a
    // piece's note is then one atomic add).
    std::atomic<uint32_t> progress{0};
    std::atomic<bool> waiting{false};
    // The blocks retired by the main thread (GCBatch_Retire), the last one
    // first, each naming the one before in its first bytes: the main thread
    // only adds, and whichever thread frees them takes them all with one
    // exchange, so that handing one over needs the thread neither idle nor
    // busy.
    std::atomic<uint32_t*> retired{nullptr};
    std::atomic<int64_t> retiredByThread{0};
    int64_t retiredHere = 0;  // main thread only
};

BatchState& Batch() {
    static auto* batch = new BatchState;
    return *batch;
}

Thread* s_thread = nullptr;  // main thread only
thread_local bool t_collectorThread = false;
// WF_GC_THREAD_PIECE_SLEEP_US: microseconds the thread sleeps after each
// piece of its work, for the tests that show the game's garbage bounded
// however slow the thread runs against it (0: none). Read as the thread starts.
std::atomic<int32_t> s_pieceSleepMicros{0};

void WakeThread() {
    BatchState& b = Batch();
    b.wake.fetch_add(1, std::memory_order_release);
    b.wake.notify_one();
}

void NoteProgress() {
    BatchState& b = Batch();
    // Sequentially consistent with the waiter's flag and reading: either the
    // waiter reads the new count or this reads its flag and wakes it.
    b.progress.fetch_add(1, std::memory_order_seq_cst);
    if (b.waiting.load(std::memory_order_seq_cst)) b.progress.notify_all();
}

// The thread has finished a piece of its work (a scan's piece published,
// objects freed): whoever waits for it wakes.
void PieceDone() {
    NoteProgress();
    if (const int32_t micros = s_pieceSleepMicros.load(std::memory_order_relaxed); micros > 0 && t_collectorThread)
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

// Main thread: sleeps until the thread notes progress after `seen` (read
// before the caller's test of what it waits for).
void SleepForProgress(uint32_t seen) {
    BatchState& b = Batch();
    const int64_t start = GCStop_Traced() ? Timing_Time() : -1;
    b.waiting.store(true, std::memory_order_seq_cst);
    if (b.progress.load(std::memory_order_seq_cst) == seen) b.progress.wait(seen, std::memory_order_seq_cst);
    b.waiting.store(false, std::memory_order_relaxed);
    if (start >= 0) g_GCWaitMicros += Timing_Time() - start;
}

// Asks the thread to stop and wakes it, and a main thread waiting for it.
void RequestThreadStop() {
    s_thread->RequestStop();
    WakeThread();
    NoteProgress();
}

// Blocks made ahead (GCReady_Take): a few per size asked for, written by
// the thread between jobs and between the pieces of a sweep's scan (a sweep
// that grows its batch by several chunks takes them while the thread scans),
// each taken by the main thread with one exchange.
constexpr int32_t kReadyDepth = 4;

struct ReadyBlock {
    std::atomic<size_t> bytes{0};  // set once by the main thread's first request
    // Set by the thread only, emptied by the main thread only.
    std::atomic<void*> blocks[kReadyDepth] = {};
};

struct ReadyBlocks {
    ReadyBlock sizes[kGCReadySizes];
    GCReadyCounts counts{0, 0};  // main thread only
};

ReadyBlocks& Ready() {
    static auto* ready = new ReadyBlocks;
    return *ready;
}

// Thread side: makes one of the blocks that have been taken, written whole
// here so that the step that takes it writes no fresh page (a fresh 128 KB
// has taken up to half a millisecond to write: one block at a time, so that
// a job posted meanwhile waits for one at most). True when it made one.
bool MakeReadyBlock() {
    for (ReadyBlock& r : Ready().sizes) {
        const size_t bytes = r.bytes.load(std::memory_order_acquire);
        if (bytes == 0) continue;
        for (std::atomic<void*>& slot : r.blocks) {
            if (slot.load(std::memory_order_relaxed)) continue;
            void* block = ::operator new(bytes, std::nothrow);
            if (!block) return false;  // left to the main thread, which makes its own
            std::memset(block, 0, bytes);
            slot.store(block, std::memory_order_release);
            return true;
        }
    }
    return false;
}

// Objects of the pooled kinds that the thread has freed so far in its batch,
// handed over a piece at a time while it works: a sweep of a million objects
// keeps the thread busy for a tenth of a second or more, in which the
// program would otherwise make its new objects from fresh memory. One chain
// per kind with both ends known, so that handing a piece over and taking
// them all are a few stores each; the thread takes the lock once a piece,
// the main thread only when one of its pools is empty.
struct FreedChains {
    Mutex mutex{"GCFreedMutex"};
    ScriptObject* head[kObjectKindCount] = {};
    ScriptObject* tail[kObjectKindCount] = {};
    std::atomic<bool> any{false};
};

FreedChains& Freed() {
    static auto* freed = new FreedChains;
    return *freed;
}

constexpr int32_t kFreedPiece = 1024;  // objects freed between hand-overs: lower refills the pools sooner, for more locks

// Thread side: moves the pending pools' chains into the handed-over ones.
void HandOverFreed() {
    FreedChains& f = Freed();
    MutexLock lock(f.mutex);
    bool any = false;
    for (int32_t k = 0; k < kObjectKindCount; ++k) {
        ObjectPool& pool = g_ObjectPools[k];
        if (!pool.pendingHead || !pool.pendingTail) continue;
        pool.pendingTail->m_pPoolNext = f.head[k];
        if (!f.tail[k]) f.tail[k] = pool.pendingTail;
        f.head[k] = pool.pendingHead;
        pool.pendingHead = pool.pendingTail = nullptr;
        any = true;
    }
    if (any) f.any.store(true, std::memory_order_release);
}

// Main thread: puts the handed-over chains in front of the pools.
void TakeHandedOver() {
    FreedChains& f = Freed();
    if (!f.any.load(std::memory_order_acquire)) return;
    MutexLock lock(f.mutex);
    f.any.store(false, std::memory_order_relaxed);
    for (int32_t k = 0; k < kObjectKindCount; ++k) {
        if (!f.head[k]) continue;
        ObjectPool& pool = g_ObjectPools[k];
        f.tail[k]->m_pPoolNext = pool.head;
        pool.head = f.head[k];
        f.head[k] = f.tail[k] = nullptr;
    }
}

constexpr int32_t kFreeAhead = 16;  // objects between the one freed and the one fetched
// Objects of a sweep in progress that the thread frees at once between the
// pieces of its scan, and that make a job of their own once the scan is done
// (each post wakes the thread: a system call of the main thread).
constexpr int32_t kSweepPieceInScan = 1024;
constexpr int32_t kSweepPieceJob = 8192;

// What the release reads beyond the object's first line, fetched once that
// line is in: the second line (what release sets), an array's record and
// its elements held in its own block, and the member map's block (its
// record and the entries of a map that has not grown: reading where the
// entries are would wait for the record).
void PrefetchContents(const ScriptObject* obj) {
    const auto* at = reinterpret_cast<const char*>(obj);
    const uint32_t bytes = obj->m_Kind == OBJKIND_ARRAY ? sizeof(ArrayObject) : sizeof(ScriptObject);
    for (uint32_t line = 64; line < bytes; line += 64) __builtin_prefetch(at + line);
    const auto* block = reinterpret_cast<const char*>(obj->m_pMembers);
    if (!block) return;
    for (uint32_t line = 0; line < VarMap::kLargeBlockBytes; line += 64) __builtin_prefetch(block + line);
}

// The count the release of a value changes: a string's, and with
// copy-on-write an array's collector releases.
void PrefetchRecord(const RValue* v) {
    const uint32_t kind = RValue_Kind(v);
    if (kind == RVK_STRING && v->str) __builtin_prefetch(v->str, 1);
    else if (kind == RVK_ARRAY && v->array && g_ArrayCopyOnWrite) __builtin_prefetch(&v->array->collectorReleases, 1);
}

// The records whose counts the release of the object's values changes,
// once the lines above are in: those of an array's elements in its own
// block and of the members of a map whose entries are in its block.
void PrefetchValueRecords(ScriptObject* obj) {
    if (obj->m_Kind == OBJKIND_ARRAY) {
        auto* array = static_cast<ArrayObject*>(obj);
        const SharedArray* a = array->m_pArray;
        if (!array->ElementsInline()) return;
        for (int32_t i = 0; i < a->length && i < ArrayObject::kInlineElements; ++i) PrefetchRecord(&a->elements[i]);
        return;
    }
    const VarMap* map = obj->m_pMembers;
    if (!map || !map->EntriesInBlock()) return;
    for (int32_t i = 0; i < map->Capacity(); ++i) {
        const VarMapEntry& e = map->entries[i];
        if (e.hash > 0 && e.cell) PrefetchRecord(e.cell);
    }
}

// Frees the batch's objects from `freed` up to `end`, deferring their
// releases to `list`.
void FreeObjects(int32_t end, GCDecrefList* list) {
    BatchState& b = Batch();
    MemoryManager::BeginHeldFrees();
    for (int32_t i = b.freed; i < end; ++i) {
        // The objects of a large batch were last touched long ago: each is
        // fetched a few objects ahead, its other lines and its member map
        // once it is in, and the records its values hold after that.
        if (i + kFreeAhead < end) __builtin_prefetch(b.objects[size_t(i + kFreeAhead)]);
        if (i + kFreeAhead / 2 < end) PrefetchContents(b.objects[size_t(i + kFreeAhead / 2)]);
        if (i + kFreeAhead / 4 < end) PrefetchValueRecords(b.objects[size_t(i + kFreeAhead / 4)]);
        ScriptObject* obj = b.objects[size_t(i)];
        // The sweep left the slot of an object that needed nothing else from
        // the main thread in the object: nothing reads it any more.
        obj->m_TableSlot = -1;
        ScriptObject_FreeToPendingPool(obj, false, list);
        if ((i + 1 - b.freed) % kFreedPiece == 0) {
            HandOverFreed();
            PieceDone();
        }
    }
    MemoryManager::EndHeldFrees();
    b.freed = std::max(b.freed, end);
}

// Moves what `from` defers to the end of `into`'s lists; its arrays only
// `withArrays`.
void JoinDecrefLists(GCDecrefList* into, GCDecrefList* from, bool withArrays) {
    for (int32_t i = 0; i < from->valueCount; ++i) GCDecrefList_AddValue(into, &from->values[i]);
    if (withArrays) {
        for (int32_t i = 0; i < from->arrayCount; ++i) GCDecrefList_AddArray(into, from->arrays[i]);
        from->arrayCount = 0;
    }
    if (from->cellChainHead) {
        Cell_Next(from->cellChainTail) = into->cellChainHead;
        if (!into->cellChainHead) into->cellChainTail = from->cellChainTail;
        into->cellChainHead = from->cellChainHead;
        into->cellChainCount += from->cellChainCount;
    }
    from->cellChainHead = from->cellChainTail = nullptr;
    from->cellChainCount = 0;
    from->valueCount = 0;
}

// Frees the sweep's objects published so far (a piece of a sweep in
// progress) and hands them over at once.
void FreeSweepPiece(int32_t end) {
    BatchState& b = Batch();
    if (end <= b.freed) return;
    const int64_t start = Timing_Time();
    FreeObjects(end, &b.sweepList);
    HandOverFreed();
    b.streamTime += Timing_Time() - start;
}

// The batch of a finished sweep: the releases of the objects freed during
// the sweep join the decrement list, with the arrays they freed, the rest of
// the batch is freed, and then the sweep's arrays are deleted. Nothing reads
// them after that: a dead holder's array value drops the count through the
// collector's own count as the holder is freed (SharedArray_ReleaseFromCollector),
// the sweep's instances and slot arrays released theirs on the main thread
// before the batch was posted, and the decrement list defers strings only.
void FreeBatch(int32_t end, GCDecrefList* list) {
    BatchState& b = Batch();
    JoinDecrefLists(list, &b.sweepList, true);
    FreeObjects(end, list);
    GCDecrefList_DeleteArrays(list);
}

// The posted job, on whichever thread runs it.
void RunJob() {
    BatchState& b = Batch();
    const BatchJob& job = b.jobs[b.done.load(std::memory_order_relaxed) % 2];
    if (job.scan) {
        // Read first: once the scan has finished, the main thread may set the
        // same record up for the compaction's scan.
        const bool sweep = !job.scan->compaction;
        b.scanStreams = sweep;
        GCSweepScan_Run(*job.scan);
        b.scanStreams = false;
        // What the main thread took while the scan ran.
        if (sweep) FreeSweepPiece(b.streamable.load(std::memory_order_acquire));
        return;
    }
    if (job.piece) {
        FreeSweepPiece(job.end);
        return;
    }
    if (job.compactionScan) GCSweepScan_Run(*job.compactionScan);
    const int64_t start = Timing_Time();
    FreeBatch(job.end, &g_GCDecrefList);
    b.lastTime.store(static_cast<uint32_t>(Timing_Time() - start + b.streamTime), std::memory_order_relaxed);
    b.streamTime = 0;
}

// Main thread: a job's record, then the post. At most two jobs wait.
void Post(const BatchJob& job) {
    BatchState& b = Batch();
    const int32_t posted = b.posted.load(std::memory_order_relaxed);
    if (posted - b.done.load(std::memory_order_acquire) >= 2) GCBatch_Wait();
    b.jobs[posted % 2] = job;
    b.posted.store(posted + 1, std::memory_order_release);
    WakeThread();
}

// The retired block that a retired block names (null: none).
uint32_t* NextRetired(const uint32_t* block) {
    uint32_t* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

// Frees the retired blocks; how many there were.
int64_t FreeRetired() {
    int64_t freed = 0;
    for (uint32_t* block = Batch().retired.exchange(nullptr, std::memory_order_acq_rel); block; ++freed) {
        uint32_t* next = NextRetired(block);
        delete[] block;
        block = next;
    }
    return freed;
}

void ThreadMain(Thread* thread) {
    BatchState& b = Batch();
    t_collectorThread = true;
    // Nothing here catches a runtime error: memory running out on this
    // thread is the main thread's to report, at its next frame.
    Memory_HandFailuresToMainThread();
    for (;;) {
        // Read before looking for a stop request or a batch: a request or a
        // post after the look changes it, so the wait returns at once instead
        // of missing it.
        const uint32_t seen = b.wake.load(std::memory_order_acquire);
        if (thread->StopRequested()) break;
        if (b.done.load(std::memory_order_relaxed) < b.posted.load(std::memory_order_acquire)) {
            RunJob();
            b.done.fetch_add(1, std::memory_order_release);
            NoteProgress();
            // After the job is reported done: the main thread never waits
            // for the release of a block.
            if (const int64_t freed = FreeRetired()) b.retiredByThread.fetch_add(freed, std::memory_order_relaxed);
            continue;
        }
        // Jobs first: a post meanwhile changes wake, so nothing is missed.
        if (MakeReadyBlock()) continue;
        b.wake.wait(seen, std::memory_order_acquire);
    }
    // WF_GC_THREAD_TIME=1: the thread's processor time over its life (what
    // the game thread handed it, against the game's own work) for benchmarks.
    if (const char* wanted = getenv("WF_GC_THREAD_TIME"); wanted && strcmp(wanted, "1") == 0)
        g_DebugConsole->Output("GC Thread: %lld us processor\n", static_cast<long long>(Timing_ThreadCpuTime()));
}

void StopAtExit() {
    if (!s_thread) return;
    RequestThreadStop();
    s_thread->Join();
}

}  // namespace

// ---- the batch --------------------------------------------------------------------------

GCBatchTail g_GCBatchTail;

void GCBatch_Grow() {
    BatchState& b = Batch();
    if (b.objects.Full()) GCBatch_Wait();
    b.objects.AddChunk();
}

int32_t GCBatch_Count() { return static_cast<int32_t>(Batch().objects.size()); }

void GCBatch_Post(GCSweepScan* compactionScan) {
    BatchJob job;
    job.compactionScan = compactionScan;
    job.end = GCBatch_Count();
    Post(job);
}

void GCSweepScan_Post(GCSweepScan* scan) {
    BatchJob job;
    job.scan = scan;
    Post(job);
}

void GCBatch_Publish() {
    BatchState& b = Batch();
    const int32_t count = GCBatch_Count();
    b.streamable.store(count, std::memory_order_release);
    // Once the scan is done, the thread idles until the sweep's end: what
    // has gathered meanwhile goes to it in a job of its own.
    if (!GCBatch_Pending() && count - b.freed >= kSweepPieceJob && GC_ThreadRunning()) {
        BatchJob job;
        job.piece = true;
        job.end = count;
        Post(job);
    }
}

void GCBatch_FreeDuringScan() {
    BatchState& b = Batch();
    PieceDone();  // the piece just published
    if (!b.scanStreams) return;
    if (t_collectorThread) MakeReadyBlock();
    const int32_t end = b.streamable.load(std::memory_order_acquire);
    if (end - b.freed >= kSweepPieceInScan) FreeSweepPiece(end);
}

bool GCBatch_Pending() {
    BatchState& b = Batch();
    return b.done.load(std::memory_order_acquire) < b.posted.load(std::memory_order_relaxed);
}

void GCBatch_Wait() {
    BatchState& b = Batch();
    // Sleeps until the thread reports progress rather than keep a processor
    // busy (a batch of a million objects takes the thread a tenth of a
    // second). Progress is read before the tests, so a job finished or a stop
    // asked for after them ends the sleep at once.
    for (;;) {
        const uint32_t seen = b.progress.load(std::memory_order_seq_cst);
        if (!GCBatch_Pending()) break;
        if (!GC_ThreadRunning()) {
            // The thread is gone: its jobs are done here.
            while (b.done.load(std::memory_order_relaxed) < b.posted.load(std::memory_order_relaxed)) {
                RunJob();
                b.done.fetch_add(1, std::memory_order_release);
            }
            break;
        }
        if (s_thread->StopRequested())
            std::this_thread::yield();
        else
            SleepForProgress(seen);
    }
}

uint32_t GCBatch_Progress() { return Batch().progress.load(std::memory_order_seq_cst); }

void GCBatch_WaitForProgress(const std::function<bool()>& done) {
    BatchState& b = Batch();
    for (;;) {
        const uint32_t seen = b.progress.load(std::memory_order_seq_cst);
        if (done() || !GCBatch_Pending()) return;
        if (!GC_ThreadRunning() || s_thread->StopRequested()) {
            GCBatch_Wait();
            return;
        }
        SleepForProgress(seen);
    }
}

void GCBatch_FreeNow() {
    BatchState& b = Batch();
    // A batch posted before the thread stopped goes first, its deferred
    // releases with it: its objects lie at the batch's front (the release
    // moves the rest up), and its arrays go once their values are released.
    GCBatch_Drain();
    int64_t start = Timing_Time();
    FreeBatch(GCBatch_Count(), &g_GCDecrefList);
    GC_ProcessDecrefList();
    GCDecrefList_DeleteArrays(&g_GCDecrefList);
    b.lastTime.store(static_cast<uint32_t>(Timing_Time() - start), std::memory_order_relaxed);
}

void GCBatch_Retire(uint32_t* block, size_t count) {
    if (!block) return;
    BatchState& b = Batch();
    if (!GC_ThreadRunning() || count * sizeof(uint32_t) < sizeof(uint32_t*)) {
        delete[] block;
        ++b.retiredHere;
        return;
    }
    uint32_t* last = b.retired.load(std::memory_order_relaxed);
    do {
        std::memcpy(block, &last, sizeof last);
    } while (!b.retired.compare_exchange_weak(last, block, std::memory_order_release, std::memory_order_relaxed));
}

GCRetiredCounts GCBatch_RetiredCounts() {
    const BatchState& b = Batch();
    return {b.retiredByThread.load(std::memory_order_relaxed), b.retiredHere};
}

void* GCReady_Take(size_t bytes) {
    ReadyBlocks& ready = Ready();
    for (ReadyBlock& r : ready.sizes) {
        size_t size = r.bytes.load(std::memory_order_relaxed);
        if (size == 0) {
            size = bytes;
            r.bytes.store(bytes, std::memory_order_release);
        }
        if (size != bytes) continue;
        void* block = nullptr;
        for (std::atomic<void*>& slot : r.blocks) {
            if (!slot.load(std::memory_order_relaxed)) continue;
            block = slot.exchange(nullptr, std::memory_order_acquire);
            break;
        }
        // The thread makes the next one (this size's first ones, the first
        // time), between the pieces of its scan when it is scanning.
        if (GC_ThreadRunning()) WakeThread();
        if (!block) break;
        ++ready.counts.ahead;
        return block;
    }
    ++ready.counts.here;
    return ::operator new(bytes);
}

GCReadyCounts GCReady_Counts() { return Ready().counts; }

void GCBatch_SetLastTime(uint32_t microseconds) { Batch().lastTime.store(microseconds, std::memory_order_relaxed); }

void GCBatch_Drain() {
    GCBatch_Wait();
    GC_ProcessDecrefList();
    GCDecrefList_DeleteArrays(&g_GCDecrefList);
}

uint32_t GC_LastBatchTime() { return Batch().lastTime.load(std::memory_order_relaxed); }

bool GC_ThreadIdle() { return !GCBatch_Pending(); }

// ---- the thread -------------------------------------------------------------------------

void GC_StartThread() {
    if (s_thread) return;
    Batch();
    const char* sleep = getenv("WF_GC_THREAD_PIECE_SLEEP_US");
    s_pieceSleepMicros.store(sleep ? std::clamp(atoi(sleep), 0, 1000000) : 0, std::memory_order_relaxed);
    GC_FrameTimer();  // the collector's data exist before the thread reads them
    s_thread = new Thread;
    if (!s_thread->Start(ThreadMain, s_thread, "GC Thread")) {
        g_DebugConsole->Output("Unable to start the GC Thread (%d)\n", s_thread->StartError());
        delete s_thread;
        s_thread = nullptr;
        return;
    }
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(StopAtExit);
    }
}

void GC_StopThread() {
    if (!s_thread) return;
    GCBatch_Drain();
    RequestThreadStop();
    s_thread->Join();
    delete s_thread;
    s_thread = nullptr;
    Batch().retiredHere += FreeRetired();
}

bool GC_ThreadRunning() { return s_thread && s_thread->IsRunning(); }

// ---- the decrement list -------------------------------------------------------------------

void GCDecrefList_AddValue(GCDecrefList* list, const RValue* value) {
    if (list->valueCount >= list->valueCapacity) {
        const int32_t capacity = list->valueCapacity ? list->valueCapacity * 2 : 16;
        auto* grown = static_cast<RValue*>(MEM_REALLOC(list->values, uint64_t(capacity) * sizeof(RValue)));
        if (!grown) return;
        list->values = grown;
        list->valueCapacity = capacity;
    }
    list->values[list->valueCount++] = *value;
}

void GCDecrefList_AddArray(GCDecrefList* list, ArrayObject* array) {
    if (list->arrayCount >= list->arrayCapacity) {
        const int32_t capacity = list->arrayCapacity ? list->arrayCapacity * 2 : 16;
        auto* grown = static_cast<ArrayObject**>(MEM_REALLOC(list->arrays, uint64_t(capacity) * sizeof(ArrayObject*)));
        if (!grown) return;  // the array is never deleted: as a value the list cannot take
        list->arrays = grown;
        list->arrayCapacity = capacity;
    }
    list->arrays[list->arrayCount++] = array;
}

void GCDecrefList_DeleteArrays(GCDecrefList* list) {
    // The arrays' records and storage go back to their buckets as whole
    // chains, which the allocating thread takes without walking them (freed
    // one at a time they would join the free list, whose walk under the
    // bucket's lock misses on every block).
    MemoryManager::BeginHeldFrees();
    for (int32_t i = list->arrayCount - 1; i >= 0; --i) {
        // Freed long ago in a large batch: each is fetched a few arrays
        // ahead, the lines its deletion reads (the object's record and the
        // array's record after it).
        if (i >= kFreeAhead)
            if (const auto* ahead = reinterpret_cast<const char*>(list->arrays[i - kFreeAhead]))
                for (uint32_t line = 0; line < sizeof(ScriptObject) + 64; line += 64) __builtin_prefetch(ahead + line, 1);
        ArrayObject* array = list->arrays[i];
        if (!array)
            g_DebugConsole->Output("NULL array found in free list\n");
        else if (!array->m_pArray)
            g_DebugConsole->Output("Array in free list is malformed\n");
        else
            delete array;
    }
    MemoryManager::EndHeldFrees();
    list->arrayCount = 0;
}

void GC_ProcessDecrefList() {
    g_GCUntimedWork += g_GCDecrefList.valueCount;
    int32_t released = 0;
    GC_ProcessDecrefListPiece(INT32_MAX, &released);
}

namespace {

void SplicePendingPools() {
    TakeHandedOver();
    if (!g_ObjectPoolsPending) return;
    g_ObjectPoolsPending = false;
    for (ObjectPool& pool : g_ObjectPools) {
        if (!pool.pendingHead || !pool.pendingTail) continue;
        pool.pendingTail->m_pPoolNext = pool.head;
        pool.head = pool.pendingHead;
        pool.pendingHead = pool.pendingTail = nullptr;
    }
}

}  // namespace

void GC_TakeFreedObjects() {
    // The thread writes the pending pools only while its batch is pending;
    // meanwhile what it has handed over is taken.
    if (!GCBatch_Pending())
        SplicePendingPools();
    else
        TakeHandedOver();
}

bool GC_DeferredReleasesLeft() { return g_GCDecrefList.valueCount > 0 || Batch().sweepList.valueCount > 0; }

bool GC_ProcessDecrefListPiece(int32_t maxValues, int32_t* released) {
    SplicePendingPools();
    GCDecrefList* list = &g_GCDecrefList;
    BatchState& b = Batch();
    // Pieces of a sweep that has not posted its batch (the thread stopped or
    // drained meanwhile): their releases are made here too. Their arrays stay
    // with the sweep until its batch: objects it has not freed yet may hold
    // them, and the releases those defer read them.
    JoinDecrefLists(list, &b.sweepList, false);
    // Last to first: the values left are always the list's first ones.
    const int32_t end = list->valueCount > maxValues ? list->valueCount - maxValues : 0;
    *released = list->valueCount - end;
    for (int32_t i = list->valueCount - 1; i >= end; --i) {
        // Strings only: an array value's release never waits for this thread
        // (ScriptObject_ReleaseDeadValue).
        RValue* v = &list->values[i];
        if (RValue_Kind(v) == RVK_STRING)
            RValue_Free(v);
        else
            g_DebugConsole->Output("Invalid rval found in decref list\n");
    }
    list->valueCount = end;
    if (end > 0) return false;
    RValuePool_ReturnChain(list->cellChainHead, list->cellChainTail, list->cellChainCount);
    list->cellChainHead = list->cellChainTail = nullptr;
    list->cellChainCount = 0;
    list->valueCount = 0;
    // The freed objects leave the batch; those of a sweep still in progress
    // that are not freed yet stay.
    b.objects.DropFront(size_t(b.freed));
    b.streamable.store(std::max(0, b.streamable.load(std::memory_order_relaxed) - b.freed), std::memory_order_relaxed);
    b.freed = 0;
    return true;
}
