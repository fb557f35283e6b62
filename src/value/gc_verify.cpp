// Verification mode (WF_GC_VERIFY): before every sweep, a full stop-the-world
// mark from the true roots; an object that the sweep would free while that
// mark reaches it means a missing write barrier or a lost root, and is
// reported with the path by which it is reached.
#if WF_GC_VERIFY

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/fault.h"
#include "value/garbage_collector.h"
#include "value/gc_barrier.h"
#include "value/gc_internal.h"
#include "value/script_object.h"

namespace {

constexpr int32_t kNoParent = -2;
constexpr int32_t kRootParent = -1;
constexpr int32_t kReportedObjects = 16;
constexpr int32_t kPathLinks = 32;

struct VerifyState {
    bool active = false;
    bool withParents = false;
    std::vector<uint32_t> reached;  // one bit per table slot
    std::vector<int32_t> parents;   // slot of the object that first reached it
    std::vector<ScriptObject*> work;
    int32_t currentSlot = kRootParent;
    GCVerifyFailureHandler handler = nullptr;
    int64_t checkedSweeps = 0;
};

VerifyState& State() {
    static auto* state = new VerifyState;
    return *state;
}

// The object's slot when it is registered; objects outside the table (pooled,
// or in the collector thread's batch) are not traced.
int32_t RegisteredSlot(const ScriptObject* obj) {
    const GCObjectTable& t = GC_Table();
    int32_t slot = obj->m_TableSlot;
    return slot >= 0 && slot < t.capacity && t.objects[slot] == obj ? slot : -1;
}

bool IsReached(int32_t slot) { return (State().reached[size_t(slot) >> 5] >> (slot & 31)) & 1u; }

void FullMark(bool withParents) {
    VerifyState& v = State();
    int32_t capacity = GC_Table().capacity;
    v.reached.assign(size_t(capacity + 31) / 32, 0u);
    v.withParents = withParents;
    if (withParents) v.parents.assign(size_t(capacity), kNoParent);
    v.work.clear();
    v.active = true;
    // Off again also when a block the mark needs is refused: the collector's
    // own marking would otherwise go on feeding this one.
    struct EndMark {
        VerifyState& v;
        ~EndMark() { v.active = false; }
    } endMark{v};
    v.currentSlot = kRootParent;
    GC_ReportRoots(true);
    while (!v.work.empty()) {
        ScriptObject* obj = v.work.back();
        v.work.pop_back();
        v.currentSlot = obj->m_TableSlot;
        obj->Mark(nullptr, 0);
    }
}

std::string Describe(const ScriptObject* obj, int32_t slot) {
    char text[256];
    snprintf(text, sizeof text, "slot %d (kind %d, class %s, generation %d, made in cycle %u, marked in cycle %u)",
             slot, obj->m_Kind, obj->m_pClassName ? obj->m_pClassName : "-", obj->m_Generation,
             obj->m_CreationCycle, obj->m_MarkCycle);
    return text;
}

std::string PathOf(int32_t slot) {
    const VerifyState& v = State();
    std::string path;
    for (int32_t link = 0; link < kPathLinks; ++link) {
        int32_t parent = v.parents[size_t(slot)];
        if (parent == kRootParent) return path + "\n      <- a root";
        if (parent < 0) return path + "\n      <- ?";
        const ScriptObject* holder = GC_ObjectAt(parent);
        if (!holder) return path + "\n      <- a freed slot";
        path += "\n      <- " + Describe(holder, parent);
        slot = parent;
    }
    return path + "\n      <- ...";
}

}  // namespace

bool GCVerify_Active() { return State().active; }

bool GCVerify_Visit(ScriptObject* obj) {
    VerifyState& v = State();
    int32_t slot = RegisteredSlot(obj);
    if (slot < 0 || IsReached(slot)) return false;
    v.reached[size_t(slot) >> 5] |= 1u << (slot & 31);
    return true;
}

void GCVerify_Push(ScriptObject* obj) {
    VerifyState& v = State();
    int32_t slot = RegisteredSlot(obj);
    if (slot < 0 || IsReached(slot)) return;
    if (v.withParents && v.parents[size_t(slot)] == kNoParent) v.parents[size_t(slot)] = v.currentSlot;
    v.work.push_back(obj);
}

void GCVerify_CheckSweep(uint32_t* bitmap, int32_t start, int32_t end, int32_t g) {
    VerifyState& v = State();
    ++v.checkedSweeps;
    FullMark(false);
    const GCObjectTable& t = GC_Table();
    auto doomed = [&](int32_t s) {
        const ScriptObject* obj = t.objects[s];
        return obj && !((bitmap[s >> 5] >> (s & 31)) & 1u) && t.generations[s] <= g && obj->m_TableSlot == s;
    };
    std::vector<int32_t> failures;
    for (int32_t s = start; s < end; ++s)
        if (doomed(s) && IsReached(s)) failures.push_back(s);
    if (failures.empty()) return;

    FullMark(true);
    char header[256];
    snprintf(header, sizeof header,
             "GC verification failed: the collection of generation %d (cycle %u, slots %d..%d) would free %zu "
             "reachable object(s):",
             g, g_GC.cycleCounter, start, end - 1, failures.size());
    std::string report = header;
    int32_t shown = 0;
    for (int32_t s : failures) {
        if (shown++ < kReportedObjects) report += "\n  " + Describe(t.objects[s], s) + PathOf(s);
        bitmap[s >> 5] |= 1u << (s & 31);  // kept
    }
    if (v.handler) {
        v.handler(report.c_str());
        return;
    }
    fprintf(stderr, "%s\n", report.c_str());
    fflush(stderr);
    WF_FATAL("the collector's verification found a fault");
}

void GC_SetVerifyFailureHandler(GCVerifyFailureHandler handler) { State().handler = handler; }

int64_t GC_VerifiedSweeps() { return State().checkedSweeps; }

#endif
