// The garbage collector: a generational, incremental mark-and-sweep over the
// table of every registered script object. It lives with the value model
// that owns the object table and the write barrier (value/gc_barrier.h);
// the virtual machine reports its roots through GC_AddRootEnumerator. Five generations, 0 (youngest) to
// 4 (oldest); each cycle collects one generation together with all younger
// ones and is spread over frames by a per-step time budget: marking, the
// dispose pass, the sweep and the compaction each stop when the step's time
// is up (after a minimum amount of work that follows the growth of the
// object count) or its work reaches kGCMaxStepWork units (its minimum work,
// when more), and go on at the
// next step; work that grows with the heap (a generation's object set, a
// long array's elements, the object container, the sets merged after a deep
// sweep or shrunk, the releases the collector thread hands back) is walked in
// place or taken at once and worked off in pieces, and weak references to what the sweep will free read
// as cleared from the end of the marking instead of being cleared all at
// once. Old-to-young references recorded by the write barrier
// (value/gc_barrier.h) in per-generation object sets act as extra roots: the
// stored object, or the holder itself when it holds few references (a cycle
// traces it again and drops it from the set once it holds nothing young, so
// that what it held once is no root for ever). Between frame steps the allocation pays for the cycle in
// progress: every so many new objects a short step traces, sweeps or
// compacts as much as they owe (never starting a cycle, ending the marking or
// running dispose methods, which need the frame step's complete roots), and
// the frame step's minimum work is reduced by what those steps did. What a
// frame step's time leaves of its minimum work is handed to the allocation
// steps before the next frame step, up to a limit beyond which the frame
// step is forced past its budget (and counted). A timed frame step stops
// once it has done what the allocation owes it (or a floor that follows the
// time since the last one), and an automatic cycle starts as soon as the last
// one has ended while the table grows (cycleStartObjects new objects; a heap
// that the last cycle left with 64 K live objects or more waits for twice
// as many new ones, since its cycles cost what it holds), or half a second
// after the last one ended, so that a game's garbage lives a cycle or two
// whatever the rate it is made at.
// Unreachable objects are freed in batches by the "GC Thread"
// unless its thread mode is off. An unreachable object's "@@Dispose@@" method
// runs once before it is freed: the object (with all it holds) survives the
// cycle that runs the method, whose other garbage is swept as usual, and the
// next cycle, of the same generation, frees it if it is still unreachable.
//
// Everything here runs on the main thread, except the collector thread's loop
// (gc_thread.cpp).
#pragma once

#include <cstdint>

class FrameTimer;
class ScriptObject;
struct ObjectSet;

constexpr int32_t kGCGenerations = 5;  // 0-3 by age, 4 what the game data made (lives as long as the game)
constexpr int64_t kGCDefaultTimeBudget = 100;  // microseconds per step: higher frees sooner, lower keeps frames smoother
// Units of minimum work that frame steps may leave to the allocation-paced
// steps in all; beyond it a frame step is forced past its time budget, so
// that the collection keeps pace with the allocation. A forced step is sized
// by time (kGCForcedStepTime) and hands on what that leaves too, up to the
// hard limit; the work beyond the hard limit is done whatever the budget says,
// but never past the step's time limit (kGCStepTimeLimit): the rest stays
// handed over (never dropped below what collecting the whole table costs)
// and each allocation-paced step pays more of it (each a bounded step too),
// so the unpaid work, and with it the heap, stays bounded without a long
// stop.
constexpr int64_t kGCCarriedWorkLimit = 64 * 1024;
constexpr int64_t kGCCarriedWorkHardLimit = 4 * kGCCarriedWorkLimit;
constexpr int64_t kGCForcedStepTime = 1000;  // microseconds of a forced frame step (GCCollector::forcedStepTime)
// Microseconds after which a frame or allocation-paced step stops even while
// it owes work it must do whatever its time budget says (GCCollector::
// stepTimeLimit): what it still owes is carried to the allocation-paced
// steps, which come more often while they owe work the clock left unpaid.
// The clock is read every kGCStepLimitCheck units of that owed work, so a
// step passes the limit by one such batch at most (and by its untimed work).
constexpr int64_t kGCStepTimeLimit = 1000;
constexpr int32_t kGCStepLimitCheck = 128;
// New objects since the last cycle began (those outside its range) before an
// automatic one starts once it has ended (GCCollector::cycleStartObjects):
// higher makes fewer cycles in a game that makes little, but lets the
// garbage of one that makes much wait for them.
constexpr int64_t kGCCycleStartObjects = 1;
// Units a frame step does per millisecond since the previous one when the
// allocation owes less (GCCollector::frameStepFloorPerMs): what finishes a
// cycle in a game that makes nothing.
constexpr int64_t kGCFrameStepFloorPerMs = 128;
// Microseconds after which an automatic cycle starts however few objects
// were made (GCCollector::cycleStartInterval).
constexpr int64_t kGCCycleStartInterval = 500 * 1000;
// A sweep whose slot range is smaller than this goes on the main thread even
// in thread mode (GCCollector::threadSweepMinSlots): it is one piece of the
// collector thread's scan, tens of microseconds of work, while handing it over
// costs the thread's wake-up (milliseconds on a loaded machine, every frame
// of them garbage waiting), and a small game's garbage then stays bounded by
// its own pacing whatever the thread's speed.
constexpr int32_t kGCThreadSweepMinSlots = 4096;
constexpr float kGCDefaultRatio = 4096.0f;  // a generation's remembered freed/touched ratio until a cycle has measured one

// The table of every registered object. Objects never move in memory; only
// their slots are compacted. The table's columns never move either: it grows
// in place, by half its size and kGCTableGrowthSlots at most each time, up to
// kGCMaxTableSlots.
constexpr int32_t kGCTableGrowthSlots = 64 * 1024;
constexpr int32_t kGCMaxTableSlots = 1 << 30;
// Entries a new object pops off the free-slot stack at most while it looks
// for a slot outside the range of the cycle in progress (those inside it are
// set aside until the cycle ends).
constexpr int32_t kGCSlotsPoppedPerObject = 64;

struct GCObjectTable {
    ScriptObject** objects;  // null = free slot
    int32_t capacity;
    int32_t count;           // registered objects
    int32_t lowestFree;      // hint
    int32_t* freeSlots;      // stack; slot 0 is popped first at start
    int32_t freeCount;
    uint8_t* generations;    // each slot's object's generation, kept beside the object's own
    int32_t scanFrom;        // a free slot below it is on the free-slot stack or deferred
};

struct GCGeneration {
    ObjectSet* objectSet;     // roots of every collection of this generation (stored objects, or their holders)
    ScriptObject** rootItems; // per-step scratch list of fixed roots
    int32_t rootCount;
    int32_t rootCapacity;
    int32_t number;
    int32_t rangeMin;         // lowest table slot of an object of this generation (0x7FFFFFFF: none)
    int32_t rangeMax;         // highest (-1: none)
    int32_t lastCollection;   // collection counter when last collected; -1 never
    int32_t baselineTouched;
    int32_t baselineFreed;
    int32_t touched;          // objects marked in the last cycle of this generation
    int32_t freed;            // objects freed by its last sweep
    float ratio;              // freed / touched kept as reference
    int64_t time;             // microseconds of the current or last cycle
};

enum GCCycleState : int32_t {
    GC_STATE_IDLE = 0,
    GC_STATE_MARKING = 1,  // a cycle is in progress, in one of the phases below
};

enum GCCyclePhase : int32_t {
    GC_PHASE_MARK = 0,     // tracing from the roots
    GC_PHASE_DISPOSE = 1,  // running the dispose methods of unreachable objects
    GC_PHASE_REMARK = 2,   // tracing from what the dispose methods may have kept
    GC_PHASE_SWEEP = 3,
    GC_PHASE_COMPACT = 4,
};

struct GCCollector {
    int32_t state = GC_STATE_IDLE;
    int32_t phase = GC_PHASE_MARK;
    uint32_t cycleCounter = 1;
    int32_t collectedGeneration = 0;
    int32_t rangeStart = 0;  // [start, end) of the cycle in progress; 0, 0 when idle
    int32_t rangeEnd = 0;
    int32_t markingLimit = 5;  // highest generation traced
    bool force = true;         // the next Mark ignores the marking limit
    int32_t nextGeneration = 0;
    int32_t lastCollectedGeneration = 0;
    int32_t collectionCounter = 0;  // completed cycles (and cycles ended by dispose)
    bool stepCompleted = false;
    bool collectionRequested = false;
    bool automatic = true;
    bool threadMode = true;
    bool requestedThreadMode = true;
    int32_t threadSweepMinSlots = kGCThreadSweepMinSlots;  // smaller sweeps stay on the main thread
    bool headless = false;
    int64_t timeBudget = kGCDefaultTimeBudget;
    int64_t forcedStepTime = kGCForcedStepTime;  // microseconds of a forced frame step (at least timeBudget)
    int64_t stepTimeLimit = kGCStepTimeLimit;    // microseconds a timed step runs at most (at least its budget)
    // New objects since the last cycle began that an automatic cycle waits
    // for; 0: a frame step that finds no cycle in progress starts one.
    int64_t cycleStartObjects = kGCCycleStartObjects;
    // Microseconds after the last cycle ended when an automatic one starts
    // whatever was made.
    int64_t cycleStartInterval = kGCCycleStartInterval;
    int64_t frameStepFloorPerMs = kGCFrameStepFloorPerMs;  // units a frame step owes per millisecond since the last
    double minimumWork = 0.0;
    int32_t previousObjectCount = -1;
    int32_t newObjectGeneration = 0;
    int32_t touchedCounter = 0;  // objects marked in the cycle in progress
    // Running totals (never reset): registrations, slot releases (sweeps and
    // explicit frees) and objects freed by sweeps.
    int64_t totalRegistered = 0;
    int64_t totalReleased = 0;
    int64_t totalSwept = 0;
    // Timed steps that the minimum work carried past the time budget: the
    // collector keeping pace with the allocation at the cost of the frame
    // (with handed-over work past kGCCarriedWorkLimit, every frame step is).
    int64_t forcedSteps = 0;
    // Allocation-paced steps that did work (see GC_RegisterObject).
    int64_t allocationSteps = 0;
    // Slots of the object table the compactions have read: each object
    // visited, each empty slot walked over, each object made meanwhile walked
    // past on the way to a free slot.
    int64_t compactionSlotsRead = 0;
};

extern GCCollector g_GC;
extern GCGeneration g_GCGenerations[kGCGenerations];
// Widens the generation's slot range to take in the slot (nothing for a
// generation out of range).
inline void GC_ExtendRange(int32_t generation, int32_t slot) {
    if (static_cast<uint32_t>(generation) >= static_cast<uint32_t>(kGCGenerations)) return;
    GCGeneration& gen = g_GCGenerations[generation];
    if (slot < gen.rangeMin) gen.rangeMin = slot;
    if (slot > gen.rangeMax) gen.rangeMax = slot;
}

// What a registration writes besides the table and the generation's slot
// range, kept where the inline registration (value/gc_barrier.h) reaches it
// without a call: the new objects until the next allocation-paced step and,
// by generation, the slots of what is made while a cycle runs (what a young
// cycle's end narrows its ranges to).
struct GCNewObjects {
    int32_t countdown;
    int32_t newMin[kGCGenerations];  // 0x7FFFFFFF: nothing made yet
    int32_t newMax[kGCGenerations];  // -1: nothing made yet
};
extern GCNewObjects g_GCNew;
// The object table, made on first use (every allocation reads it).
extern GCObjectTable* g_GCTable;
GCObjectTable& GC_MakeTable();
inline GCObjectTable& GC_Table() { return __builtin_expect(g_GCTable != nullptr, 1) ? *g_GCTable : GC_MakeTable(); }

// One collection step: generation -1 continues the cycle in progress or
// starts the automatic next one (time-limited); 0..4 stops the cycle in
// progress (one that is sweeping or compacting is first finished, one that
// is marking is dropped) and collects that generation and all younger ones
// in full. A pending request (gc_collect) also makes the step full.
void GC_Collect(int32_t generation);
// Full collection of every generation with automatic collection forced on,
// then waits for the collector thread and processes the decrement list.
// Skipped in headless runs.
void GC_FinalCollect();
// Waits for the collector thread, takes the global object out of the object
// sets and forgets the global object, the object container and the shared
// prototypes (GC_ForgetOnFreeAll), then runs the release hooks.
void GC_ReleaseRoots();
// Waits for the collector thread; next generation 0, collection counter 0,
// every generation record reset (the times are kept).
void GC_Reset();
// Starts the "GC Thread" once; GC_StopThread asks it to stop and waits.
void GC_StartThread();
void GC_StopThread();
bool GC_ThreadRunning();

// The loader gives new objects generation 4 while it builds what the game
// data holds, and 0 afterwards.
void GC_SetGeneration(int32_t generation);
// Makes an object a root of every collection of a generation (the loader
// adds the global object to generation 4's set).
void GC_AddToGenerationSet(int32_t generation, ScriptObject* obj);
// Removes the object from the object sets of the generations up to its own
// (before a call-scope object is freed directly).
void GC_ForgetObject(ScriptObject* obj);
// An object leaves the object container: when the container was the only
// holder that entered it into the generation sets, it leaves them too, so
// that a destroyed instance is no root of the young cycles that follow.
void GC_ForgetContainerEntry(ScriptObject* obj);

// ---- stress mode ----------------------------------------------------------------------
//
// Every `interval` new objects a collection is forced at the next point where
// every root is visible: the virtual machine's next instruction in its
// outermost execution (none of the native code that called into it holds an
// object of its own there) or the next frame step, whichever comes first.
// Objects made by native code are never collected under it. A forced
// collection finishes the cycle in progress or, with none, starts one (of the
// automatic next generation, or deeper: generation min(trailing zero bits of
// the count of started cycles, 4)) with a timed step, so that the program runs
// between a cycle's start and its end and the write barrier's incremental
// rule is exercised; in the verification build every sweep is checked
// against a full mark. Automatic collection off (gc_enable(false), headless)
// turns the forced collections off too. WF_GC_STRESS=<interval> turns the
// mode on from the start (read once, when the collector's table is made).
// Off (interval 0), it costs nothing beyond the allocation-paced countdown
// every registration already counts down and one test when a script starts.
struct GCStress {
    int32_t interval = 0;  // 0: off
    bool due = false;      // a collection waits for the next safe point
};
extern GCStress g_GCStress;
inline bool GC_StressOn() { return g_GCStress.interval > 0; }
inline bool GC_StressDue() { return g_GCStress.due; }
// 0 turns the mode off; a negative interval counts as 0.
void GC_SetStressInterval(int32_t interval);
// The forced collection, at a safe point (the flag is cleared).
void GC_StressCollect();
// Forced collections run so far, and how many of them finished a cycle.
int64_t GC_StressCollections();
int64_t GC_StressCyclesFinished();

// The frame timer whose rate paces the collector thread (null: 30 frames a
// second).
void GC_SetFrameTimer(const FrameTimer* timer);
// The microsecond clock that times the steps (their budgets and limits);
// null restores the monotonic clock (Timing_Time). For tests that count work.
void GC_SetStepClock(int64_t (*clock)());
// The headless start option: automatic collection off, final collection skipped.
void GC_SetHeadless(bool headless);
// Called by GC_ReleaseRoots (the call path's cached member id and the like).
void GC_AddReleaseRootsHook(void (*hook)());

// ---- stops of the game thread ---------------------------------------------------------
//
// Every collector step that runs on the game thread is a stop of the game.
// What forced it (the step's cause) and the units of work it did explain a
// long one: a frame step within its time budget, one that the handed-over
// work carried past it, a full collection that runs the cycle to its end
// (gc_collect, a generation given, the final collection) and the short steps
// that allocation pays for. Work units are the collector's own measure:
// objects traced, swept or compacted, 32 slots passed over, dispose methods
// called, values released on the game thread, set entries merged, and the
// work no clock reading interrupts: roots reported, the references of an
// object marked in one go beyond 32, and what a move announced by a holder
// traced in pieces remembers (32 a unit).
enum GCStopCause : int32_t {
    GC_STOP_FRAME = 0,       // a frame step within its time budget
    GC_STOP_FORCED = 1,      // a frame step run past its budget for the work handed over beyond the limit
    GC_STOP_FULL = 2,        // a full collection: the cycle runs to its end whatever it costs
    GC_STOP_ALLOCATION = 3,  // an allocation-paced step
};
constexpr int32_t kGCStopCauses = 4;
const char* GC_StopCauseName(int32_t cause);

struct GCStopRecord {
    int32_t cause;          // GCStopCause
    int32_t generation;     // of the cycle the step worked on
    int32_t phaseBefore;    // GCCyclePhase, -1 idle
    int32_t phaseAfter;
    int64_t work;           // units the step's budget counted
    int64_t untimedWork;    // units done where no clock reading could stop the step
    int64_t requiredWork;   // units the step had to do whatever the clock said
    int64_t wallMicros;
    int64_t cpuMicros;      // the game thread's processor time (0 unless traced or observed)
    int32_t objects;        // registered objects when the step began
    // What the thread met during the stop, read only while the trace is on
    // (-1 otherwise): page faults, context switches, kernel time, the
    // machine's stolen processor time (all processors, at the system's tick)
    // and the longest stretch between two clock readings of the step (its
    // batches of units, and what comes before the first and after the last).
    int64_t minorFaults = -1;
    int64_t majorFaults = -1;
    int64_t voluntarySwitches = -1;
    int64_t involuntarySwitches = -1;
    int64_t systemMicros = -1;  // the thread's processor time in the kernel (at the tick's resolution)
    int64_t stealMicros = -1;
    int64_t longestGapMicros = -1;
    int64_t longestGapAfter = -1;  // units the step had counted when that stretch began
    int64_t waitMicros = -1;       // wall time slept waiting for the collector thread's progress
};
// Called after every game-thread step that did something; null: none. The
// processor time is read only while an observer or the trace is on.
using GCStopObserver = void (*)(const GCStopRecord& stop, void* user);
void GC_SetStopObserver(GCStopObserver observer, void* user);
// Prints every stop of at least the threshold's processor or wall time
// (microseconds; 0: every stop) on the release console; a negative threshold
// turns the trace off. The environment variable WF_GC_STOP_TRACE=<microseconds>
// turns it on from the start.
void GC_SetStopTrace(int64_t thresholdMicros);
int64_t GC_StopTraceThreshold();
// The line the trace prints for a stop (without the newline).
int32_t GC_FormatStop(const GCStopRecord& stop, char* out, int32_t size);
// Units of work one game-thread step does at most beyond what it must do
// (full collections aside, which run a cycle to its end by definition): the
// work the step's budget counts together with the untimed work. The budget
// stops a step once the two together reach the cap, or its minimum work and
// a check interval when that is more (the minimum work follows the garbage,
// and no cap undercuts it; the step's time limit bounds the stop), so only
// an untimed piece begun below it can carry a step past it; the rest waits
// for the next step.
constexpr int64_t kGCMaxStepWork = 8 * 1024;
// Units of collector work each new object pays for while a cycle is in
// progress: kGCAllocationRate for an object made before the cycle has seen as
// many new objects as the table held when it began, one more unit for each
// further such span, kGCAllocationMaxRate at most. A cycle visits each object
// of its range about twice (marking or the dispose pass, then the sweep or
// the compaction), so two units per new object end it before the heap has
// doubled; the higher rates catch up with a cycle that fell behind.
constexpr int32_t kGCAllocationRate = 2;
// New objects between allocation-paced steps: lower makes shorter stops (a
// step's units are its objects' rate times this; in the cold parts of a large
// heap a unit of marking costs up to a microsecond), but more of them break
// up the program's use of the caches.
constexpr int32_t kGCAllocationStepInterval = 512;
constexpr int32_t kGCAllocationMaxRate = 4;
// Units each new object pays now (kGCAllocationRate .. kGCAllocationMaxRate).
int32_t GC_AllocationRate();
// What allocation-paced steps did beyond what the frame steps' minimum work
// has taken off yet: the credit the next frame step's minimum work uses first.
int64_t GC_AllocationCredit();

// The generation the next cycle collects after a cycle of generation p ended,
// from p's statistics (the rule may also update them); GC_Collect applies it.
int32_t GC_SelectNextGeneration(int32_t p);

// Counts the registered objects per generation (slot order, stopping once
// the table's count is reached).
void GC_CountObjectsPerGeneration(int32_t counts[kGCGenerations]);
// Minimum work that frame steps left to the allocation-paced steps and
// these have not done yet (four times kGCCarriedWorkHardLimit, or four units
// an object of the table, at most).
int64_t GC_CarriedWork();
// Microseconds the collector thread spent on its last batch.
uint32_t GC_LastBatchTime();
// True when the collector thread has finished every batch posted to it.
bool GC_ThreadIdle();

#if WF_GC_VERIFY
// Verification: every sweep is checked against a full stop-the-world mark
// from the true roots (the global object, the object container, the shared
// prototypes, the root enumerators and the holder contexts). An object that
// the sweep would free while the full mark reaches it is reported: the
// handler gets the report; without a handler the report is printed and the
// process aborts. When a handler returns, the reported objects are kept.
using GCVerifyFailureHandler = void (*)(const char* report);
void GC_SetVerifyFailureHandler(GCVerifyFailureHandler handler);
// Sweeps checked so far.
int64_t GC_VerifiedSweeps();
#endif
