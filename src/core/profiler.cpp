/*
 * Times nested markers and adds them up in a call tree. Push finds or makes a node under the
 * current one and puts a marker on a stack; Pop takes it off, books the elapsed time on its node
 * and returns to the node below. Both share m_overhead, the time spent inside Push since the frame
 * began, which is taken out of the marker, step and frame times. Init must build the tables before
 * markers count, and StartFrame decides whether a frame is measured.
 */
#include "core/profiler.h"

#include <cstring>

#include "core/memory_manager.h"
#include "core/timing.h"

Profiler g_Profiler;
CallWatchers g_CallWatchers = {};
int64_t g_ProfilerOverhead = 0;

namespace {
ProfilerClockFn s_clock = Timing_Time;
ProfilerReportFn s_reportWriter = nullptr;
ProfilerPathMapFn s_pathMapper = nullptr;
constexpr int32_t kMappedPathSize = 1024;

int64_t Now() { return s_clock(); }

// Neither a '/' nor a '\' in the path.
bool HasNoFolder(const char* path) { return !strchr(path, '/') && !strchr(path, '\\'); }
}  // namespace

void Profiler_SetClock(ProfilerClockFn clock) { s_clock = clock ? clock : Timing_Time; }
void Profiler_SetReportWriter(ProfilerReportFn writer) { s_reportWriter = writer; }
void Profiler_SetPathMapper(ProfilerPathMapFn mapper) { s_pathMapper = mapper; }

void* Profiler_EndScope(void* any) {
    if (g_ProfilerActive) g_Profiler.Pop();
    return any;
}

// Searches begin at a node's first child, so the root is not matched even though kind 0 with id 0
// also gives key 0.
void Profiler::AddRoot() {
    m_nodes[0] = ProfilerNode{0, 0, 0, -1, -1};
    m_nodeCount = 1;
    m_currentNode = 0;
}

void Profiler::MakeTables() {
    m_markerCapacity = kMarkerStackStart;
    m_markers = static_cast<ProfilerMarker*>(MEM_ALLOC(sizeof(ProfilerMarker) * kMarkerStackStart));
    m_markerCount = 0;
    m_nodeCapacity = kNodeTableStart;
    m_nodes = static_cast<ProfilerNode*>(MEM_ALLOC(sizeof(ProfilerNode) * kNodeTableStart));
    AddRoot();
}

void Profiler::FreeTables() {
    MEM_FREE(m_markers);
    m_markers = nullptr;
    m_markerCount = m_markerCapacity = 0;
    MEM_FREE(m_nodes);
    m_nodes = nullptr;
    m_nodeCount = m_nodeCapacity = 0;
}

void Profiler::Init(const char* dumpPath, int32_t interval) {
    // A runner started again after its teardown initialises afresh.
    Shutdown();
    m_initialised = true;
    m_enabled = m_paused = m_inFrame = false;
    m_dumpToFile = dumpPath != nullptr;
    m_lastDumpTime = 0;
    codeNames.clear();
    codeNamesBuilt = false;
    m_dumpInterval = interval;
    m_frameCount = 0;
    m_frameStart = m_frameTimeTotal = m_frameIntervalTotal = m_frameMarkerStart = m_stepTimeTotal = 0;
    m_lastStepTime = 0;
    m_overhead = 0;
    // Built even without a dump path, so that SetEnabled can turn profiling on later; it then
    // takes effect at the next StartFrame.
    MakeTables();
    g_ProfilerActive = false;
    if (!dumpPath) return;
    m_enabled = true;
    char mapped[kMappedPathSize];
    const char* path = dumpPath;
    if (HasNoFolder(dumpPath) && s_pathMapper) {
        // Leaves an empty path, not stray bytes, should the mapper write nothing.
        mapped[0] = 0;
        s_pathMapper(dumpPath, mapped, kMappedPathSize);
        path = mapped;
    }
    m_dumpPath = MemoryManager::StrDup(path);
}

void Profiler::StartFrame() {
    if (!m_enabled || !m_initialised) {
        g_ProfilerActive = false;
        // Zero marks a gap: the next measured frame then adds no interval, so time spent off or
        // paused stays out of the total.
        m_frameStart = 0;
        return;
    }
    g_ProfilerActive = !m_paused;
    if (m_paused) {
        m_frameStart = 0;
        return;
    }
    m_inFrame = true;
    g_ProfilerOverhead = m_overhead;
    m_overhead = 0;
    // Markers still open from the last frame are dropped; their starts were relative to the
    // overhead just cleared.
    m_markerCount = 0;
    m_currentNode = 0;
    const int64_t t = Now();
    if (m_frameStart != 0) m_frameIntervalTotal += t - m_frameStart;
    m_frameStart = t;
}

void Profiler::EndFrame() {
    m_inFrame = false;
    if (!g_ProfilerActive) return;
    ++m_frameCount;
    const int64_t t = Now();
    m_frameTimeTotal += t - (m_frameStart + m_overhead);
    if (!m_dumpToFile || m_dumpInterval < 1) return;
    // The first measured frame only starts the timer, so the first report comes after a full
    // interval.
    if (m_lastDumpTime == 0) {
        m_lastDumpTime = t;
    } else if (t - m_lastDumpTime > int64_t{m_dumpInterval} * 1000000) {
        Dump();
        m_lastDumpTime = t;
    }
}

int32_t Profiler::FindOrAddNode(int32_t kind, int32_t id) {
    const uint32_t key = Profiler_Key(kind, id);
    int32_t last = -1;
    for (int32_t n = m_nodes[m_currentNode].firstChild; n >= 0; n = m_nodes[n].nextSibling) {
        if (m_nodes[n].key == key) return n;
        last = n;
    }
    // Grows early, from 128 to 256 places once 127 are used. The block may move, so nodes refer to
    // each other by index, not by pointer.
    if (m_nodeCount >= m_nodeCapacity - 1) {
        m_nodeCapacity *= 2;
        m_nodes = static_cast<ProfilerNode*>(MEM_REALLOC(m_nodes, sizeof(ProfilerNode) * uint64_t(m_nodeCapacity)));
    }
    const int32_t added = m_nodeCount++;
    m_nodes[added] = ProfilerNode{key, 0, 0, -1, -1};
    if (last < 0) m_nodes[m_currentNode].firstChild = added;
    else m_nodes[last].nextSibling = added;
    return added;
}

void Profiler::Push(int32_t kind, int32_t id) {
    if (!m_nodes) return;
    const int64_t t0 = Now();
    const int32_t node = FindOrAddNode(kind, id);
    m_currentNode = node;
    if (m_markerCount == m_markerCapacity) {
        // A new block, the old entries copied.
        const int32_t capacity = m_markerCapacity + kMarkerStackGrowth;
        auto* grown = static_cast<ProfilerMarker*>(MEM_ALLOC(sizeof(ProfilerMarker) * uint64_t(capacity)));
        memcpy(grown, m_markers, sizeof(ProfilerMarker) * uint64_t(m_markerCount));
        MEM_FREE(m_markers);
        m_markers = grown;
        m_markerCapacity = capacity;
    }
    ProfilerMarker& marker = m_markers[m_markerCount++];
    // The start is filled in last, so that the search and any growth above count as overhead and
    // not as the marker's time.
    marker = ProfilerMarker{kind, id, node, 0};
    const int64_t t1 = Now();
    m_overhead += t1 - t0;
    marker.start = t1 - m_overhead;
}

void Profiler::Pop() {
    if (m_markerCount <= 0) return;
    const int64_t t = Now();
    const ProfilerMarker& marker = m_markers[--m_markerCount];
    // Only overhead added since the marker's start is removed. With an outer Push over 100 to 102
    // (start 100) and an inner one over 110 to 113 (overhead 5), an outer Pop at 130 gives 130 -
    // (5 + 100) = 25.
    const int64_t elapsed = t - (m_overhead + marker.start);
    ProfilerNode& node = m_nodes[marker.node];
    ++node.calls;
    node.time += static_cast<uint32_t>(elapsed);
    m_currentNode = m_markerCount > 0 ? m_markers[m_markerCount - 1].node : 0;
}

void Profiler::PushFrameMarker() {
    // Kept in overhead-corrected time, so PopFrame must follow in the same frame, before
    // StartFrame clears m_overhead.
    m_frameMarkerStart = Now() - m_overhead;
    m_lastStepTime = 0;
    Push(kProfilerPhase, kProfDoAStep);
}

void Profiler::PopFrame() {
    Pop();
    const int64_t step = Now() - (m_overhead + m_frameMarkerStart);
    m_stepTimeTotal += step;
    m_lastStepTime = step;
}

void Profiler::SetPaused(bool paused) {
    // Unpausing does not set g_ProfilerActive; the next StartFrame does, so no scope is caught
    // half open.
    m_paused = paused;
    if (paused) g_ProfilerActive = false;
}

void Profiler::SetEnabled(bool enabled) {
    m_enabled = enabled;
    if (!enabled) g_ProfilerActive = false;
}

void Profiler::Dump() {
    if (s_reportWriter && m_initialised) s_reportWriter(*this);
}

void Profiler::DumpIfEnabled() {
    // Does not test m_enabled, so a run whose profiling was switched off still gets its report.
    if (m_initialised && m_dumpToFile && m_dumpPath) Dump();
}

void Profiler::ResetTotals() {
    m_frameCount = 0;
    m_stepTimeTotal = m_frameTimeTotal = m_frameIntervalTotal = 0;
    // Open markers hold indices of nodes that are about to go; their later Pops find an empty
    // stack and return.
    m_markerCount = 0;
    if (m_nodes) AddRoot();
}

void Profiler::Shutdown() {
    if (!m_initialised) return;
    m_initialised = m_enabled = false;
    // Cleared before the tables go, so that scopes still open do not pop.
    g_ProfilerActive = false;
    FreeTables();
    codeNames.clear();
    codeNames.shrink_to_fit();
    codeNamesBuilt = false;
    MEM_FREE(m_dumpPath);
    m_dumpPath = nullptr;
}
