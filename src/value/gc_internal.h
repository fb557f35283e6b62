// What the collector's files share: the hand-over of sweep batches to the
// collector thread and the verification mark.
#pragma once

#include <cstddef>
#include <cstdint>

class ScriptObject;
struct GCStopRecord;

// ---- sweep batches (gc_thread.cpp) -------------------------------------------------

// The main thread fills the batch only while the thread is idle. The room
// left in the batch's last chunk: GCBatch_Grow adds a chunk once it is full.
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
// Hands the batch to the collector thread.
void GCBatch_Post();
// Frees the batch on the calling (main) thread as the collector thread would,
// then finishes the deferred releases at once.
void GCBatch_FreeNow();
// True while the thread has not finished a posted batch.
bool GCBatch_Pending();
// Spins until every posted batch is done.
void GCBatch_Wait();
void GCBatch_SetLastTime(uint32_t microseconds);
// Waits for the thread, processes the decrement list and deletes the arrays
// whose deletion it deferred: nothing of a past sweep is left pending.
void GCBatch_Drain();
// GC_ProcessDecrefList a piece at a time: releases up to maxValues of the
// deferred values (counted in *released) and finishes the list once none is
// left (true). Between pieces the collector thread must stay idle.
bool GC_ProcessDecrefListPiece(int32_t maxValues, int32_t* released);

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
// True when an observer or the trace wants the stops (the processor time is
// read only then).
bool GCStop_Watched();
void GCStop_Report(const GCStopRecord& stop);
