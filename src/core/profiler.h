// The frame profiler: one call tree of timing markers per run, with call
// counts, accumulated times and per-frame totals, less the profiler's own
// cost. Engine phases, every piece of script code the virtual machine runs
// and every built-in call open and close markers; the frame loop brackets
// each pass with StartFrame and EndFrame and the game frame with
// PushFrameMarker and PopFrame.
//
// The tree and its arithmetic live here so that every layer can place
// markers; what leaves the engine lives in the debug tools: the text report
// of "-profiledump" (Profiler::Dump calls the report writer installed with
// Profiler_SetReportWriter) and the block the remote debugger reads
// (debug/profiler_report.h, which resets the totals through ResetTotals).
//
// Call sites test the one-byte g_ProfilerActive before they call at all
// (ProfilerScope does it for them), so an inactive profiler costs one load
// and branch per marker. g_ProfilerActive is decided at StartFrame (enabled
// and not paused) and can only be cleared during a frame, so a marker pushed
// while active is popped while active; Pop also ignores an empty stack.
//
// Times are microseconds of the profiler's clock (Timing_Time unless a test
// installs another with Profiler_SetClock). Main thread only; no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Marker kinds.
enum ProfilerKind : int32_t {
    kProfilerBuiltin = 0,  // id: the built-in function's table index
    kProfilerCode = 1,     // id: the code entry's index
    kProfilerPhase = 6,    // id: a ProfilerPhase
};

// Engine phases (kind 6); the report names them (debug/profiler_report.cpp).
enum ProfilerPhase : int32_t {
    kProfHandleCollision = 0,
    kProfCollisionInstance = 1,
    kProfComputeBoundingBox = 2,
    kProfPreciseCollision = 3,
    kProfHandleStep = 4,
    kProfHandleInstanceMovement = 5,
    kProfPhysicsWorldUpdate = 6,
    kProfUpdateActiveLists = 7,
    kProfHandleAlarm = 8,
    kProfHandleMouse = 9,
    kProfHandleOther = 10,
    kProfParticleSystemUpdateAll = 11,
    kProfDrawRoom = 12,
    kProfDrawTheRoom = 13,
    kProfSpriteDraw = 15,
    kProfSpriteDrawSimple = 16,
    kProfRoomSpeedSync = 20,  // the frame loop's pacing wait
    kProfDoAStep = 21,        // one game frame (the frame marker)
    kProfStartFrame = 25,
    kProfEndFrame = 26,
    kProfPhaseCount = 27,
};

struct ProfilerMarker {
    int32_t kind;
    int32_t id;
    int32_t node;
    int64_t start;  // in overhead-corrected time
};

// One marker at one place of the call tree: the same kind and id under two
// parents are two nodes. Node 0 is the root (key 0).
struct ProfilerNode {
    uint32_t key;  // kind << 28 | (id & 0x0FFFFFFF)
    uint64_t calls;
    uint64_t time;  // each closed call adds its time truncated to 32 bits
    int32_t firstChild;
    int32_t nextSibling;
};

inline uint32_t Profiler_Key(int32_t kind, int32_t id) {
    return (static_cast<uint32_t>(kind) << 28) | (static_cast<uint32_t>(id) & 0x0FFFFFFFu);
}

class Profiler {
public:
    static constexpr int32_t kMarkerStackStart = 10, kMarkerStackGrowth = 10;
    static constexpr int32_t kNodeTableStart = 128;

    // Sets the profiler up (as the main loop is entered): with a dump path it
    // is enabled at once and reports to that file (a path without a folder
    // part is mapped by the path mapper, Profiler_SetPathMapper), every
    // `interval` seconds when the interval is at least 1. Null and 0: off
    // until the debugger enables it.
    void Init(const char* dumpPath, int32_t interval);
    void StartFrame();
    void EndFrame();
    void Push(int32_t kind, int32_t id);
    void Pop();
    void PushFrameMarker();
    void PopFrame();
    // The node of that marker under the current node, appended when new.
    int32_t FindOrAddNode(int32_t kind, int32_t id);
    void SetPaused(bool paused);
    void SetEnabled(bool enabled);
    // The text report (through the report writer), and the same only when
    // dumping to a file was asked for (the end of a run).
    void Dump();
    void DumpIfEnabled();
    // Frees everything; a second call does nothing.
    void Shutdown();
    // The debugger's read resets: no frames, no totals, the root alone.
    void ResetTotals();

    // Read by the report and the debugger's block.
    bool Initialised() const { return m_initialised; }
    bool Enabled() const { return m_enabled; }
    bool Paused() const { return m_paused; }
    bool InFrame() const { return m_inFrame; }
    bool DumpToFile() const { return m_dumpToFile; }
    const char* DumpPath() const { return m_dumpPath; }
    int32_t FrameCount() const { return m_frameCount; }
    int64_t FrameTimeTotal() const { return m_frameTimeTotal; }
    int64_t StepTimeTotal() const { return m_stepTimeTotal; }
    int64_t FrameIntervalTotal() const { return m_frameIntervalTotal; }
    int64_t LastStepTime() const { return m_lastStepTime; }
    int64_t Overhead() const { return m_overhead; }
    int32_t NodeCount() const { return m_nodeCount; }
    int32_t NodeCapacity() const { return m_nodeCapacity; }
    const ProfilerNode* Nodes() const { return m_nodes; }
    int32_t MarkerCount() const { return m_markerCount; }
    int32_t MarkerCapacity() const { return m_markerCapacity; }
    int32_t CurrentNode() const { return m_currentNode; }

    // The report's code-name table: built at the first report, kept until Shutdown.
    std::vector<std::string> codeNames;
    bool codeNamesBuilt = false;

private:
    void MakeTables();
    void FreeTables();
    void AddRoot();

    int64_t m_overhead = 0;
    ProfilerMarker* m_markers = nullptr;
    int32_t m_markerCount = 0, m_markerCapacity = 0;
    ProfilerNode* m_nodes = nullptr;
    int32_t m_nodeCount = 0, m_nodeCapacity = 0;
    bool m_initialised = false, m_enabled = false, m_paused = false, m_inFrame = false, m_dumpToFile = false;
    char* m_dumpPath = nullptr;
    int64_t m_lastDumpTime = 0;
    int32_t m_dumpInterval = 0;
    int32_t m_frameCount = 0;
    int64_t m_frameStart = 0, m_frameTimeTotal = 0, m_frameIntervalTotal = 0, m_frameMarkerStart = 0;
    int64_t m_stepTimeTotal = 0, m_lastStepTime = 0;
    int32_t m_currentNode = 0;
};

extern Profiler g_Profiler;

// What watches script calls, a byte each, side by side so that the script
// interpreter's call entry tests them all as one word (vm/interpreter.h).
struct CallWatchers {
    bool profiler;  // g_ProfilerActive
    bool trace;     // the interpreter names every script it starts
};
extern CallWatchers g_CallWatchers;
// Profiling runs in this frame: every marker site tests it first.
inline bool& g_ProfilerActive = g_CallWatchers.profiler;
// The profiler's own time in the previous frame, published at each frame
// start; the frame loop's pacing subtracts it while profiling is active.
extern int64_t g_ProfilerOverhead;

using ProfilerClockFn = int64_t (*)();
// Null puts Timing_Time back.
void Profiler_SetClock(ProfilerClockFn clock);
// Writes the text report of the profiler's figures to its dump path.
using ProfilerReportFn = void (*)(Profiler& profiler);
void Profiler_SetReportWriter(ProfilerReportFn writer);
// Maps a dump path without a folder part to its full path (the save area):
// (path, out, out size). Null keeps such paths as they are.
using ProfilerPathMapFn = void (*)(const char* path, char* out, int32_t size);
void Profiler_SetPathMapper(ProfilerPathMapFn mapper);

// The clean-up action of every profiled scope: pops the innermost marker
// while profiling is active; returns its argument.
void* Profiler_EndScope(void* any);

// A marker for the rest of a C++ scope, closed also when an exception
// leaves it.
class ProfilerScope {
public:
    ProfilerScope(int32_t kind, int32_t id) : m_pushed(g_ProfilerActive) {
        if (m_pushed) g_Profiler.Push(kind, id);
    }
    ~ProfilerScope() {
        if (m_pushed && g_ProfilerActive) g_Profiler.Pop();
    }
    ProfilerScope(const ProfilerScope&) = delete;
    ProfilerScope& operator=(const ProfilerScope&) = delete;

private:
    bool m_pushed;
};
