/*
 * Switches instances off and on, for one target, for the whole room or for a rectangle. The all
 * forms and activation by object work through a kept snapshot, deactivation by object goes through
 * the instance iterator, and the region forms pass a visitor that acts during the room walk. That
 * visitor takes its rectangle from s_region, so the rectangle must be set before the walk starts.
 * Walks filter on instance flags and not on list membership, because an instance can sit in the
 * wrong room list until the next flush.
 */
#include "world/instance_activation.h"

#include "value/instance.h"
#include "value/instance_map.h"
#include "world/instance_iterator.h"
#include "world/room.h"

namespace {

constexpr uint32_t kLiveMask = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;

bool Live(const Instance* inst) { return (inst->m_Instflags & kLiveMask) == 0; }
// Holds only when the deactivated bit stands alone. An instance that is also destroyed or awaiting
// destruction fails both this test and Live, so neither walk picks it up.
bool Deactivated(const Instance* inst) { return (inst->m_Instflags & kLiveMask) == INSTFLAG_DEACTIVATED; }
bool Gone(const Instance* inst) { return (inst->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_AWAITING_DESTROY)) != 0; }

struct Snapshot {
    std::vector<Instance*> list;
    // Starts true so that the first request without a visitor walks the room.
    bool outOfDate = true;
};
Snapshot s_active, s_deactivated;

struct Region {
    float left, top, right, bottom;
    bool inside;
} s_region;

void Visit(const RoomInstanceList& list, bool (*wanted)(const Instance*), SnapshotVisitor visit,
           std::vector<Instance*>* out) {
    for (Instance* inst = list.head; inst;) {
        // The link is read before the visitor runs, so the walk does not depend on what the
        // visitor does to this entry.
        Instance* next = Room_NextInList(inst);
        if (wanted(inst)) {
            if (visit) visit(inst);
            if (out) out->push_back(inst);
        }
        inst = next;
    }
}

bool OutsideBox(Instance* inst) {
    // Without this refresh the test would use the box from before the instance's last change.
    if (inst->m_Instflags & INSTFLAG_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    const float* b = inst->i_bbox;
    // Strict comparisons let touching edges count as inside: for a region from 100 to 150, a box
    // whose left edge is 150 is not outside.
    return b[BBOX_BOTTOM] < s_region.top || s_region.bottom < b[BBOX_TOP] || b[BBOX_LEFT] > s_region.right ||
           b[BBOX_RIGHT] < s_region.left;
}

bool OutsidePoint(const Instance* inst) {
    return inst->i_y > s_region.bottom || inst->i_y < s_region.top || inst->i_x < s_region.left ||
           inst->i_x > s_region.right;
}

// With inside true this picks what is not outside; with inside false it picks only what lies
// wholly outside.
bool Selected(bool outside) { return s_region.inside != outside; }

bool HasSprite(const Instance* inst) {
    bool (*info)(int32_t, SpriteInfo*) = Instance_GetServices().spriteInfo;
    if (!info) return false;
    SpriteInfo unused{};
    return info(inst->i_spriteindex, &unused) || info(inst->i_maskindex, &unused);
}

void DeactivateInRegion(Instance* inst) {
    if (Selected(OutsideBox(inst))) inst->Deactivate();
}

// Without a usable sprite or mask the instance's position is tested in place of its box;
// deactivation tests the box in either case.
void ActivateInRegion(Instance* inst) {
    const bool outside = HasSprite(inst) ? OutsideBox(inst) : OutsidePoint(inst);
    if (Selected(outside)) inst->Activate();
}

// Visitors are plain function pointers and carry no state, so the rectangle is left here for them.
// Left 100 and width 50 give right 150.
void SetRegion(float left, float top, float width, float height, bool inside) {
    s_region = Region{left, top, left + width, top + height, inside};
}

Instance* AsInstance(ScriptObject* obj) {
    return obj && obj->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(obj) : nullptr;
}

// Acting on a snapshot may mark it out of date or empty it: the walk reads
// its size again at every step.
template <typename Fn>
void ForEachEntry(const std::vector<Instance*>& list, Fn&& fn) {
    for (size_t i = 0; i < list.size(); ++i) fn(list[i]);
}

}  // namespace

const std::vector<Instance*>& Instance_GetActiveSnapshot(SnapshotVisitor visit) {
    if (!visit && !s_active.outOfDate) return s_active.list;
    s_active.list.clear();
    // A visiting walk collects nothing, so the emptied list must not pass for a current one.
    s_active.outOfDate = visit != nullptr;
    if (!g_RunRoom) return s_active.list;
    std::vector<Instance*>* out = visit ? nullptr : &s_active.list;
    Visit(g_RunRoom->active, Live, visit, out);
    // An instance activated since the flush has its bit cleared but still sits in the deactivated
    // list.
    if (!g_ActivationChangedInstances.empty()) Visit(g_RunRoom->deactivated, Live, visit, out);
    return s_active.list;
}

const std::vector<Instance*>& Instance_GetDeactivatedSnapshot(SnapshotVisitor visit) {
    if (!visit && !s_deactivated.outOfDate) return s_deactivated.list;
    s_deactivated.list.clear();
    // Cleared before the walk, so that a change made by the visitor can set it again; clearing it
    // afterwards would hide that change.
    s_deactivated.outOfDate = false;
    if (!g_RunRoom) return s_deactivated.list;
    if (!g_ActivationChangedInstances.empty()) Visit(g_RunRoom->active, Deactivated, visit, &s_deactivated.list);
    Visit(g_RunRoom->deactivated, Deactivated, visit, &s_deactivated.list);
    return s_deactivated.list;
}

void Instance_MarkSnapshotsOutOfDate(bool active, bool deactivated) {
    if (active) s_active.outOfDate = true;
    if (deactivated) s_deactivated.outOfDate = true;
}

void Instance_DropSnapshots() {
    s_active.list.clear();
    s_deactivated.list.clear();
    s_active.outOfDate = s_deactivated.outOfDate = true;
}

void Instance_DeactivateAll(ScriptObject* self, bool notMe) {
    ForEachEntry(Instance_GetActiveSnapshot(nullptr), [](Instance* inst) {
        if (Live(inst)) inst->Deactivate();
    });
    Instance* me = AsInstance(self);
    // The caller was switched off with the rest, so it is switched back on here unless it is
    // destroyed or about to be.
    if (me && notMe && !Gone(me)) me->Activate();
}

void Instance_DeactivateObject(ScriptObject* self, ScriptObject* other, int32_t target) {
    // The iterator may give an instance twice; the Live test skips it the second time, its bit
    // being set by then.
    InstanceIterator it;
    for (it.Begin(target, self, other, false); Instance* inst = it.Current(); it.Next())
        if (Live(inst)) inst->Deactivate();
}

void Instance_DeactivateRegion(ScriptObject* self, float left, float top, float width, float height, bool inside,
                               bool notMe) {
    SetRegion(left, top, width, height, inside);
    Instance_GetActiveSnapshot(DeactivateInRegion);
    Instance* me = AsInstance(self);
    if (me && notMe && Deactivated(me)) me->Activate();
}

void Instance_ActivateAll() {
    ForEachEntry(Instance_GetDeactivatedSnapshot(nullptr), [](Instance* inst) {
        if (Deactivated(inst)) inst->Activate();
    });
}

void Instance_ActivateTarget(ScriptObject* self, ScriptObject* other, int32_t target) {
    if (target == VM_INSTANCE_ALL) return Instance_ActivateAll();
    if (target == VM_INSTANCE_SELF || target == VM_INSTANCE_OTHER) {
        Instance* inst = AsInstance(target == VM_INSTANCE_SELF ? self : other);
        if (inst && !Gone(inst)) inst->Activate();
        return;
    }
    if (target >= kFirstInstanceId) {
        Instance* inst = InstanceMap_Find(target);
        if (inst && Deactivated(inst)) inst->Activate();
        return;
    }
    // Objects' own lists leave out instances in the deactivated list, so an object target is
    // matched against the snapshot, descendants included.
    ForEachEntry(Instance_GetDeactivatedSnapshot(nullptr), [target](Instance* inst) {
        if (Deactivated(inst) && Instance_IsOf(inst, target)) inst->Activate();
    });
}

void Instance_ActivateRegion(float left, float top, float width, float height, bool inside) {
    SetRegion(left, top, width, height, inside);
    Instance_GetDeactivatedSnapshot(ActivateInRegion);
}
