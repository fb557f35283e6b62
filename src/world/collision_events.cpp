/*
 * Builds a list of candidate pairs and then plays it back, so no event code runs while the queue
 * or the tree is being walked. Collision_EventPass drains the event queue and searches the tree
 * from each instance still in play, and CollectPair filters the finds into s_pairs. Playback tests
 * each pair exactly and hands the touching ones to RunPair, which performs the events and settles
 * solid pairs. While rollback runs, ManagedPairs reaches RunPair by a second route, through object
 * lists instead of the tree.
 */
#include "world/collision_events.h"

#include <vector>

#include "core/profiler.h"
#include "value/instance.h"
#include "world/collision_tests.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/instance_motion.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/room.h"

int64_t g_CollisionPassNumber = 1;

namespace {

constexpr uint32_t kOutOfPlay = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;

struct CollisionPair {
    Instance* querier;
    Instance* candidate;
};

std::vector<CollisionPair> s_pairs;         // reused from frame to frame
std::vector<Instance*> s_stayQueued;        // animated precise masks

struct Collector {
    Instance* querier;
};

// Looks one way only, from owner's object to other's object index. CollectPair asks both ways,
// since an event on either side is enough to keep the pair.
bool HasCollisionWith(const Instance* owner, const Instance* other) {
    return owner->m_pObject && Object_HasEvent(owner->m_pObject, EV_COLLISION, other->i_objectindex);
}

bool CollectPair(Instance* candidate, void* context) {
    Instance* q = static_cast<Collector*>(context)->querier;
    // A stamped candidate has already searched in this pass and had its chance to collect the
    // pair. With A and B both queued and A first, A's search pushes {A, B} and stamps A, then B's
    // search finds A stamped and skips it. Returning true lets the search go on.
    if (candidate == q || candidate->m_CollisionPassStamp == g_CollisionPassNumber) return true;
    if (!HasCollisionWith(q, candidate) && !HasCollisionWith(candidate, q)) return true;
    s_pairs.push_back({q, candidate});
    return true;
}

// More than one frame means the mask can change while the instance stands still, so the pass
// queues it again. A mask index of 0 or more wins over the sprite index.
bool AnimatedPreciseMask(const Instance* inst) {
    if (!(inst->m_Instflags & INSTFLAG_RECT_COLLISION)) return false;
    const InstanceServices& s = Instance_GetServices();
    const int32_t index = inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex;
    SpriteInfo info{};
    return index >= 0 && s.spriteInfo && s.spriteInfo(index, &info) && info.frameCount > 1;
}

bool Solid(const Instance* inst) { return (inst->m_Instflags & INSTFLAG_SOLID) != 0; }
bool Deactivated(const Instance* inst) { return (inst->m_Instflags & INSTFLAG_DEACTIVATED) != 0; }

// The path position goes back together with x and y, or the path would run ahead of the restored
// place.
void MoveBack(Instance* inst) {
    inst->SetPosition(inst->i_xprevious, inst->i_yprevious);
    if (inst->pPath) inst->pPath->i_pathposition = inst->pPath->i_pathpositionprevious;
}

void MoveOn(Instance* inst) { inst->SetPosition(inst->i_x + inst->i_hspeed, inst->i_y + inst->i_vspeed); }

// Steps of one touching pair: solid move-back, both events, move on and back.
void RunPair(Instance* p, Instance* q, bool updateBoxes) {
    if (Solid(p) || Solid(q)) {
        MoveBack(p);
        MoveBack(q);
    }
    Event_Perform(p, q, EV_COLLISION, q->i_objectindex);
    Event_Perform(q, p, EV_COLLISION, p->i_objectindex);
    // Read again because the events may have changed the solid flags. Take xprevious 10, x 14 and
    // hspeed 4 with no path: the solid pair was put back to 10, moves on to 14 here, and returns
    // to 10 if the two still touch.
    if (!Solid(p) && !Solid(q)) return;
    Instance_AdvancePath(p);
    Instance_AdvancePath(q);
    MoveOn(p);
    MoveOn(q);
    if (Instance_CollidesWithInstance(p, q, updateBoxes)) {
        MoveBack(p);
        MoveBack(q);
    }
}

// Rollback games test the managed object pairs directly.
void ManagedPairs() {
    std::vector<std::pair<int32_t, int32_t>> pairs;
    CollisionPairs_ForEach(
        [](int32_t low, int32_t high, void* context) {
            static_cast<std::vector<std::pair<int32_t, int32_t>>*>(context)->emplace_back(low, high);
        },
        &pairs);
    for (auto [low, high] : pairs) {
        CObject* a = Object_Get(low);
        CObject* b = Object_Get(high);
        if (!a || !b || !((a->flags | b->flags) & OBJECT_MANAGED)) continue;
        for (ObjectInstanceNode* na = a->instances.first; na; na = na->next)
            for (ObjectInstanceNode* nb = b->instances.first; nb; nb = nb->next) {
                Instance* p = na->instance;
                Instance* q = nb->instance;
                if (!p || !q || p == q || (p->m_Instflags & kOutOfPlay) || (q->m_Instflags & kOutOfPlay)) continue;
                if (Instance_CollidesWithInstance(p, q, true)) RunPair(p, q, true);
            }
    }
}

}  // namespace

void Collision_EventPass() {
    ProfilerScope profiled(kProfilerPhase, kProfHandleCollision);
    // Cleared even without a tree, or the loop below would play back pairs of an earlier pass.
    s_pairs.clear();
    if (g_pCollisionTree) {
        CollisionTree_FlushDirty();
        s_stayQueued.clear();
        InstanceLink* head = CollisionQueue_EventHead();
        for (InstanceLink* link = head->next; link != head;) {
            InstanceLink* next = link->next;
            Instance* q = link->instance;
            if (q->m_Instflags & kOutOfPlay) {
                CollisionQueue_UnlinkEvent(q);
                link = next;
                continue;
            }
            Collector collector{q};
            int32_t count = 0;
            g_pCollisionTree->Search(CollisionRect_OfInstance(q), &count, CollectPair, &collector);
            CollisionQueue_UnlinkEvent(q);
            if (AnimatedPreciseMask(q)) s_stayQueued.push_back(q);
            q->m_CollisionPassStamp = g_CollisionPassNumber;
            link = next;
        }
        ++g_CollisionPassNumber;
        CollisionQueue_ClearEvent();
        // Pushing at the front: the last first, so they keep their order.
        for (size_t i = s_stayQueued.size(); i-- > 0;) CollisionQueue_PushEvent(s_stayQueued[i]);
        s_stayQueued.clear();
    }
    for (size_t i = 0; i < s_pairs.size(); ++i) {
        Instance* p = s_pairs[i].querier;
        Instance* q = s_pairs[i].candidate;
        if (!Instance_CollidesWithInstance(p, q, false) || Deactivated(p) || Deactivated(q)) continue;
        // Queuing q is enough for the next pass to find the pair again from q's side, as
        // CollectPair accepts an event on either side.
        if (q->m_pObject && (q->m_pObject->flags & OBJECT_COLLISION)) CollisionQueue_PushEvent(q);
        RunPair(p, q, false);
    }
    if (g_RollbackRunning) ManagedPairs();
}
