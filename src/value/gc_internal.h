// What the collector's files share: the hand-over of sweep batches to the
// collector thread and the verification mark.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

class ScriptObject;
struct GCStopRecord;

// ---- sweep batches (gc_thread.cpp) -------------------------------------------------

// The main thread fills the batch while a sweep runs; the thread reads only
// what GCBatch_Publish has published. The room left in the batch's last
// chunk: GCBatch_Grow adds a chunk once it is full.
struct GCBatchTail {
    ScriptObject** next = nullptr;
    ScriptObject** end = nullptr;
};
extern GCBatchTail g_GCBatchTail;
void GCBatch_Grow();
inline void GCBatch_Add(ScriptObject* obj) {
    if (__builtin_expect(g_GCBatchTail.next == g_GCBatchTail.end, 0)) GCBatch_Grow();
    *g_GCBatchTail.next++ = obj;
}
int32_t GCBatch_Count();
// Hands the batch to the collector thread; a compaction's scan given with it
// runs first (the batch may be empty then).
struct GCSweepScan;
void GCBatch_Post(GCSweepScan* compactionScan = nullptr);
// Main thread, during a sweep whose scan runs on the thread: the objects in
// the batch so far may be freed before the sweep ends (between the pieces of
// the scan, or in a job of their own once the scan is done), so that the
// program's new objects reuse them rather than fresh memory.
void GCBatch_Publish();
// The thread's scan, after each piece it publishes: wakes whoever waits for
// the thread's progress and frees what has been published (only inside a
// sweep's scan job).
void GCBatch_FreeDuringScan();
// Frees the batch on the calling (main) thread as the collector thread would,
// then finishes the deferred releases at once (the arrays freed by the
// sweep's earlier pieces with them).
void GCBatch_FreeNow();
// True while the thread has not finished a posted batch.
bool GCBatch_Pending();
// Sleeps until every posted batch is done.
void GCBatch_Wait();
// Sleeps until `done` holds or the thread has nothing posted, testing again
// each time the thread reports progress: a piece of its scan published, a
// piece of objects freed, a job done. Main thread only.
void GCBatch_WaitForProgress(const std::function<bool()>& done);
// How many times the thread has reported progress so far (for tests).
uint32_t GCBatch_Progress();
void GCBatch_SetLastTime(uint32_t microseconds);
// Hands a block of `count` entries made with new[] that nothing reads any
// more to the collector thread, which frees it once its job in progress (or
// the next one posted) is done: a large block written by the thread goes
// back to the system page by page, milliseconds this thread's step should
// not spend. Blocks retired meanwhile wait together (each names the next in
// its first bytes). Freed here at once when the thread is not running, or
// when the block has no room to name another. Main thread only.
void GCBatch_Retire(uint32_t* block, size_t count);
// Retired blocks freed so far by the collector thread and by the main thread.
struct GCRetiredCounts {
    int64_t byThread;
    int64_t here;
};
GCRetiredCounts GCBatch_RetiredCounts();
// Blocks of fresh memory that a step needs now and then (a chunk more for
// the sweep's batch or the remembered list): the first write to a fresh page
// is dear on some hosts (a 128 KB chunk has cost a step half a millisecond),
// so the collector thread keeps a few blocks of each size asked for made
// and written ahead, in its idle time and between the pieces of a sweep's
// scan. Returns a zero-filled block of `bytes` from operator new (freed with
// operator delete): one made ahead when one is ready (the thread then makes
// another), otherwise one made here. A few sizes at most (kGCReadySizes); a
// size beyond them is always made here.
// Main thread only.
constexpr int32_t kGCReadySizes = 4;
void* GCReady_Take(size_t bytes);
// Blocks taken made ahead and blocks made here since the start.
struct GCReadyCounts {
    int64_t ahead;
    int64_t here;
};
GCReadyCounts GCReady_Counts();
// Waits for the thread, processes the decrement list and deletes the arrays
// whose deletion it deferred: nothing of a past sweep is left pending. The
// arrays freed by a sweep still in progress stay until its batch (what it
// has not freed yet may hold them): GCBatch_FreeNow ends such a sweep.
void GCBatch_Drain();
// GC_ProcessDecrefList a piece at a time: releases up to maxValues of the
// deferred values (counted in *released) and finishes the list once none is
// left (true). Between pieces the collector thread must stay idle.
bool GC_ProcessDecrefListPiece(int32_t maxValues, int32_t* released);
// Deferred values of finished batches are left to release (main thread,
// while the collector thread is idle).
bool GC_DeferredReleasesLeft();

// Releases a value that a dead object held, as the collector frees the
// object (on either thread), and leaves it undefined. With a decrement list:
// a string that nothing else holds is freed at once, another string's
// release is deferred to the list (only the main thread raises string
// counts, without a locked step); an array value drops its array's count
// through the collector's own count (SharedArray_ReleaseFromCollector), so
// that it needs nothing of the main thread. Without a list: the ordinary
// release.
struct RValue;
struct GCDecrefList;
void ScriptObject_ReleaseDeadValue(RValue* v, GCDecrefList* list);

// ---- the sweep's scan (garbage_collector.cpp, run by gc_thread.cpp) ---------------------

// Unmarked and of a generation the cycle collects: the slot's object, if it
// has one, is freed by the sweep. Read from the bitmap and the table's
// generation column only.
inline bool GC_SlotCondemned(const uint32_t* bitmap, const uint8_t* generations, int32_t slot, int32_t g) {
    return !((bitmap[size_t(slot) >> 5] >> (slot & 31)) & 1u) && generations[slot] <= g;
}

// One sweep's scan of its cycle's closed slot range, run by the collector
// thread while the main thread takes what it has found (the protocol is
// described above GCSweepScan_Run). The main thread sets the inputs before
// GCSweepScan_Post and does not change them until the scan has finished.
struct GCSweepScan {
    // An entry: the slot of an object the sweep frees, and what the main
    // thread must do for it beyond releasing the slot and handing the object
    // to the batch.
    static constexpr uint32_t kSlotMask = (1u << 30) - 1;
    static constexpr uint32_t kInstance = 1u << 30;  // freed on the main thread: an allocation-paced step stops before it
    static constexpr uint32_t kGameThread = 1u << 31;  // the main thread's full path (sets, weak references, values)

    const uint32_t* bitmap = nullptr;
    ScriptObject* const* objects = nullptr;
    const uint8_t* generations = nullptr;
    int32_t start = 0;
    int32_t end = 0;
    int32_t generation = 0;
    // A compaction's scan: the entries are the slots that hold an object,
    // read from the object column alone (bitmap and generations unused).
    bool compaction = false;
    uint32_t* entries = nullptr;  // room for end - start entries

    // Written by the scan.
    std::atomic<int32_t> entryCount{0};  // entries final
    std::atomic<int32_t> scannedTo{0};   // slots below it scanned: the main thread may reuse them
    std::atomic<bool> finished{false};   // survivorMin and survivorMax final
    int32_t survivorMin = 0;             // slots of marked objects of the collected generations
    int32_t survivorMax = -1;
};
// Scans the range, on whichever thread runs it.
void GCSweepScan_Run(GCSweepScan& scan);
// Hands the scan to the collector thread, which must be idle (no batch
// pending); GCBatch_Pending is true until it has finished and GCBatch_Wait
// waits for it (running it on the calling thread if the collector thread is
// gone).
void GCSweepScan_Post(GCSweepScan* scan);

// ---- roots ------------------------------------------------------------------------------

// Reports the roots outside the object graph through GC_MarkRoot: the shared
// prototypes, the holder contexts and what the root enumerators report; with
// withGlobals also the global object and the object container, which the
// collector itself reaches through the generation object sets (the loader
// puts the global object in generation 4's set and the container is one of
// its members).
void GC_ReportRoots(bool withGlobals);

// The frame timer that paces the collector thread, or null.
class FrameTimer;
const FrameTimer* GC_FrameTimer();

// ---- verification (gc_verify.cpp) -----------------------------------------------------

#if WF_GC_VERIFY
bool GCVerify_Active();
// GC_MarkObject while verifying: true when newly reached.
bool GCVerify_Visit(ScriptObject* obj);
// GC_Remember while verifying.
void GCVerify_Push(ScriptObject* obj);
// Checks the sweep of [start, end) for generation g about to run with the
// given mark bitmap; reported objects get their bit set (kept).
void GCVerify_CheckSweep(uint32_t* bitmap, int32_t start, int32_t end, int32_t g);
#endif

// ---- stops (gc_stop_trace.cpp) ----------------------------------------------------------

// Units of work done where no clock reading can stop a step (roots reported,
// values released, the references a marked object holds beyond a check
// interval, what a move announced by a holder traced in pieces remembers):
// every step reports how many it added, and its budget counts them.
extern int64_t g_GCUntimedWork;
// Wall-clock microseconds the game thread has slept for the collector
// thread's progress (SleepForProgress), read only while the trace is on:
// a traced stop reports what of it was waiting rather than work.
extern int64_t g_GCWaitMicros;
// True when an observer or the trace wants the stops (the processor time is
// read only then).
bool GCStop_Watched();
// True while the trace is on (a threshold set): the stops are probed.
bool GCStop_Traced();
// What the game thread has met so far: its page faults, context switches and
// time in the kernel (getrusage) and the machine's stolen processor time (/proc/stat's first
// line; -1 when it cannot be read). A few system calls: trace mode only.
struct GCStopProbe {
    int64_t minorFaults = 0;
    int64_t majorFaults = 0;
    int64_t voluntarySwitches = 0;
    int64_t involuntarySwitches = 0;
    int64_t systemMicros = 0;  // the thread's processor time in the kernel
    int64_t stealMicros = -1;
};
GCStopProbe GCStop_Probe();
void GCStop_Report(const GCStopRecord& stop);
