#include "world/collision_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory_manager.h"
#include "value/instance.h"
#include "world/object_table.h"
#include "world/room.h"

CollisionTree* g_pCollisionTree = nullptr;
bool g_CollisionAllIndexed = false;
uint32_t g_CollisionExcludeMask = kCollisionExcludeDefault;
bool g_RollbackRunning = false;

namespace {

constexpr int32_t kNodesPerChunk = 1024;
constexpr int32_t kGroupMax = 5;  // 7 entries, minimum fill 2
constexpr uint32_t kOutOfPlay = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;

float Area(const CollisionRect& r) { return (r.maxx - r.minx) * (r.maxy - r.miny); }

bool Contains(const CollisionRect& outer, const CollisionRect& inner) {
    return outer.minx <= inner.minx && outer.miny <= inner.miny && outer.maxx >= inner.maxx && outer.maxy >= inner.maxy;
}

CollisionRect CoverOf(const CollisionTreeNode* node) {
    CollisionRect r = node->entries[0].rect;
    for (int32_t i = 1; i < node->count; ++i) r = CollisionRect_Cover(r, node->entries[i].rect);
    return r;
}

void RemoveEntryAt(CollisionTreeNode* node, int32_t slot) {
    node->entries[slot] = node->entries[node->count - 1];
    --node->count;
}

bool SearchNode(const CollisionTreeNode* node, const CollisionRect& q, int32_t* count, CollisionVisitor visit,
                void* context) {
    for (int32_t i = 0; i < node->count; ++i) {
        const CollisionTreeEntry& e = node->entries[i];
        if (!CollisionRect_Overlap(e.rect, q)) continue;
        if (node->level > 0) {
            if (!SearchNode(e.child, q, count, visit, context)) return false;
        } else {
            ++*count;
            if (visit && !visit(e.instance, context)) return false;
        }
    }
    return true;
}

struct Line {
    float x0, y0, x1, y1;
};

bool LineMeets(const Line& l, const CollisionRect& r) {
    if (!(l.x0 < r.maxx + 1 && r.minx <= l.x1)) return false;
    if (!(std::min(l.y0, l.y1) < r.maxy + 1 && r.miny <= std::max(l.y0, l.y1))) return false;
    float xa = l.x0, ya = l.y0;
    if (l.x0 < r.minx) {
        ya = l.y0 + (l.y1 - l.y0) * (r.minx - l.x0) / (l.x1 - l.x0);
        xa = r.minx;
    }
    if (l.x1 - xa == 0) return true;
    float yb = l.y1;
    if (r.maxx < l.x1) yb = l.y1 + (r.maxx - l.x1) * (l.y1 - ya) / (l.x1 - xa);
    if (ya < r.miny && yb < r.miny) return false;
    if (ya >= r.maxy + 1 && yb >= r.maxy + 1) return false;
    return true;
}

bool SearchLineNode(const CollisionTreeNode* node, const Line& l, int32_t* count, CollisionVisitor visit,
                    void* context) {
    for (int32_t i = 0; i < node->count; ++i) {
        const CollisionTreeEntry& e = node->entries[i];
        if (!LineMeets(l, e.rect)) continue;
        if (node->level > 0) {
            if (!SearchLineNode(e.child, l, count, visit, context)) return false;
        } else {
            ++*count;
            if (visit && !visit(e.instance, context)) return false;
        }
    }
    return true;
}

}  // namespace

bool CollisionRect_LineMeets(float x0, float y0, float x1, float y1, const CollisionRect& r) {
    return LineMeets({x0, y0, x1, y1}, r);
}

CollisionRect CollisionRect_Cover(const CollisionRect& a, const CollisionRect& b) {
    return {std::min(a.minx, b.minx), std::min(a.miny, b.miny), std::max(a.maxx, b.maxx), std::max(a.maxy, b.maxy)};
}

bool CollisionRect_Overlap(const CollisionRect& a, const CollisionRect& b) {
    return !(a.maxx < b.minx || b.maxx < a.minx || a.maxy < b.miny || b.maxy < a.miny);
}

CollisionRect CollisionRect_OfInstance(const Instance* inst) {
    const float* b = inst->i_bbox;
    return {std::min(b[BBOX_LEFT], b[BBOX_RIGHT]), std::min(b[BBOX_TOP], b[BBOX_BOTTOM]),
            std::max(b[BBOX_LEFT], b[BBOX_RIGHT]), std::max(b[BBOX_TOP], b[BBOX_BOTTOM])};
}

// ---- the tree ---------------------------------------------------------------------------

CollisionTree::CollisionTree() {
    m_root = TakeNode();
    m_root->level = 0;
}

CollisionTree::~CollisionTree() {
    for (int32_t i = 0; i < m_chunkCount; ++i) MemoryManager::Free(m_chunks[i]);
    MemoryManager::Free(m_chunks);
}

CollisionTreeNode* CollisionTree::TakeNode() {
    CollisionTreeNode* node;
    if (m_freeList) {
        node = m_freeList;
        memcpy(&m_freeList, node, sizeof m_freeList);
    } else {
        if (m_chunkCount == 0 || m_usedInNewest == kNodesPerChunk) {
            m_chunks = static_cast<CollisionTreeNode**>(
                MemoryManager::ReAlloc(m_chunks, sizeof(CollisionTreeNode*) * (m_chunkCount + 1), __FILE__, __LINE__));
            m_chunks[m_chunkCount++] = static_cast<CollisionTreeNode*>(
                MemoryManager::Alloc(sizeof(CollisionTreeNode) * kNodesPerChunk, __FILE__, __LINE__, true));
            m_usedInNewest = 0;
        }
        node = &m_chunks[m_chunkCount - 1][m_usedInNewest++];
    }
    node->count = 0;
    node->level = -1;
    ++m_nodesInUse;
    return node;
}

void CollisionTree::ReturnNode(CollisionTreeNode* node) {
    memcpy(node, &m_freeList, sizeof m_freeList);
    m_freeList = node;
    --m_nodesInUse;
}

CollisionRect CollisionTree::RootCover() const {
    return m_root->count ? CoverOf(m_root) : CollisionRect{0, 0, 0, 0};
}

bool CollisionTree::InsertRect(const CollisionTreeEntry& entry, int32_t level) {
    CollisionTreeNode* split = nullptr;
    if (!InsertAtLevel(m_root, entry, level, &split)) return false;
    CollisionTreeNode* root = TakeNode();
    root->level = m_root->level + 1;
    root->entries[0] = {CoverOf(m_root), m_root, nullptr};
    root->entries[1] = {CoverOf(split), split, nullptr};
    root->count = 2;
    m_root = root;
    return true;
}

bool CollisionTree::InsertAtLevel(CollisionTreeNode* node, const CollisionTreeEntry& entry, int32_t level,
                                  CollisionTreeNode** split) {
    if (node->level <= level) return AddEntry(node, entry, split);
    int32_t best = 0;
    float bestGrowth = 0, bestArea = 0;
    for (int32_t i = 0; i < node->count; ++i) {
        const CollisionRect& r = node->entries[i].rect;
        const float area = Area(r);
        const float growth = Area(CollisionRect_Cover(r, entry.rect)) - area;
        if (i == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea)) {
            best = i;
            bestGrowth = growth;
            bestArea = area;
        }
    }
    CollisionTreeEntry& chosen = node->entries[best];
    CollisionTreeNode* childSplit = nullptr;
    if (!InsertAtLevel(chosen.child, entry, level, &childSplit)) {
        chosen.rect = CollisionRect_Cover(chosen.rect, entry.rect);
        return false;
    }
    chosen.rect = CoverOf(chosen.child);
    return AddEntry(node, {CoverOf(childSplit), childSplit, nullptr}, split);
}

bool CollisionTree::AddEntry(CollisionTreeNode* node, const CollisionTreeEntry& entry, CollisionTreeNode** split) {
    if (node->count < kCollisionNodeEntries) {
        node->entries[node->count++] = entry;
        return false;
    }
    SplitNode(node, entry, split);
    return true;
}

// Quadratic split of a full node and one more entry into the node and a new one.
void CollisionTree::SplitNode(CollisionTreeNode* node, const CollisionTreeEntry& extra, CollisionTreeNode** split) {
    constexpr int32_t kTotal = kCollisionNodeEntries + 1;
    CollisionTreeEntry all[kTotal];
    for (int32_t i = 0; i < kCollisionNodeEntries; ++i) all[i] = node->entries[i];
    all[kCollisionNodeEntries] = extra;
    CollisionRect cover = all[0].rect;
    for (int32_t i = 1; i < kTotal; ++i) cover = CollisionRect_Cover(cover, all[i].rect);

    // Seeds: the pair that wastes the most area.
    int32_t seedA = 0, seedB = 1;
    float worst = -Area(cover) - 1;
    bool first = true;
    for (int32_t i = 0; i < kTotal; ++i)
        for (int32_t j = i + 1; j < kTotal; ++j) {
            const float waste = Area(CollisionRect_Cover(all[i].rect, all[j].rect)) - Area(all[i].rect) - Area(all[j].rect);
            if (first || waste > worst) {
                worst = waste;
                seedA = i;
                seedB = j;
                first = false;
            }
        }

    int32_t group[kTotal];
    for (int32_t& g : group) g = -1;
    int32_t counts[2] = {1, 1};
    CollisionRect covers[2] = {all[seedA].rect, all[seedB].rect};
    float areas[2] = {Area(covers[0]), Area(covers[1])};
    group[seedA] = 0;
    group[seedB] = 1;
    int32_t assigned = 2;
    while (assigned < kTotal && counts[0] < kGroupMax && counts[1] < kGroupMax) {
        int32_t chosen = -1, chosenGroup = 0;
        float best = -1;
        for (int32_t k = 0; k < kTotal; ++k) {
            if (group[k] >= 0) continue;
            const float g0 = Area(CollisionRect_Cover(covers[0], all[k].rect)) - areas[0];
            const float g1 = Area(CollisionRect_Cover(covers[1], all[k].rect)) - areas[1];
            float diff = g1 - g0;
            int32_t prefer = 0;
            if (diff < 0) {
                prefer = 1;
                diff = -diff;
            }
            if (diff > best || (diff == best && chosen >= 0 && counts[prefer] < counts[chosenGroup])) {
                best = diff;
                chosen = k;
                chosenGroup = prefer;
            }
        }
        group[chosen] = chosenGroup;
        ++counts[chosenGroup];
        covers[chosenGroup] = CollisionRect_Cover(covers[chosenGroup], all[chosen].rect);
        areas[chosenGroup] = Area(covers[chosenGroup]);
        ++assigned;
    }
    if (assigned < kTotal) {
        const int32_t rest = counts[0] >= kGroupMax ? 1 : 0;
        for (int32_t& g : group)
            if (g < 0) g = rest;
    }

    CollisionTreeNode* other = TakeNode();
    other->level = node->level;
    node->count = 0;
    for (int32_t i = 0; i < kTotal; ++i) {
        CollisionTreeNode* to = group[i] == 0 ? node : other;
        to->entries[to->count++] = all[i];
    }
    *split = other;
}

bool CollisionTree::RemoveRecursive(CollisionTreeNode* node, const CollisionRect& rect, Instance* inst,
                                    bool contained) {
    if (node->level > 0) {
        for (int32_t i = 0; i < node->count; ++i) {
            CollisionTreeEntry& e = node->entries[i];
            if (contained ? !Contains(e.rect, rect) : !CollisionRect_Overlap(e.rect, rect)) continue;
            CollisionTreeNode* child = e.child;
            if (!RemoveRecursive(child, rect, inst, contained)) continue;
            if (child->count >= 2) {
                e.rect = CoverOf(child);
            } else {
                m_reinsert.push_back(child);
                RemoveEntryAt(node, i);
            }
            return true;
        }
        return false;
    }
    for (int32_t i = 0; i < node->count; ++i)
        if (node->entries[i].instance == inst) {
            RemoveEntryAt(node, i);
            return true;
        }
    return false;
}

bool CollisionTree::RemoveRect(const CollisionRect& rect, Instance* inst) { return RemoveUnder(rect, inst, false); }

bool CollisionTree::RemoveUnder(const CollisionRect& rect, Instance* inst, bool contained) {
    m_reinsert.clear();
    if (!RemoveRecursive(m_root, rect, inst, contained)) return true;
    // Newest first.
    for (size_t n = m_reinsert.size(); n-- > 0;) {
        CollisionTreeNode* node = m_reinsert[n];
        for (int32_t i = 0; i < node->count; ++i) InsertRect(node->entries[i], node->level);
        ReturnNode(node);
    }
    m_reinsert.clear();
    if (m_root->level > 0 && m_root->count == 1) {
        CollisionTreeNode* old = m_root;
        m_root = old->entries[0].child;
        ReturnNode(old);
    }
    return false;
}

// An entry entered under this rectangle lies below entries that contain it,
// so the first search follows only those: the path, and so the removal, is
// the one an overlap search finds. When the entry was entered under another
// rectangle, the whole tree is searched.
bool CollisionTree::Remove(const CollisionRect& rect, Instance* inst) {
    if (!RemoveUnder(rect, inst, true)) return true;
    if (m_root->count == 0) return false;
    return !RemoveRect(RootCover(), inst);
}

bool CollisionTree::Search(const CollisionRect& query, int32_t* count, CollisionVisitor visit, void* context) const {
    return SearchNode(m_root, query, count, visit, context);
}

bool CollisionTree::SearchLine(float x0, float y0, float dx, float dy, int32_t* count, CollisionVisitor visit,
                               void* context) const {
    return SearchLineNode(m_root, {x0, y0, x0 + dx, y0 + dy}, count, visit, context);
}

// ---- the queues ----------------------------------------------------------------------------

namespace {

struct InstanceQueue {
    InstanceLink head;
    InstanceLink Instance::*member;
};

InstanceQueue s_dirty{{&s_dirty.head, &s_dirty.head, nullptr, nullptr}, &Instance::m_SolidLink};
InstanceQueue s_events{{&s_events.head, &s_events.head, nullptr, nullptr}, &Instance::m_CollisionLink};

void UnlinkLink(InstanceLink* link) {
    if (!link->ownerList) return;
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link->prev = link;
    link->ownerList = nullptr;
}

void PushFront(InstanceQueue& q, Instance* inst) {
    InstanceLink* link = &(inst->*q.member);
    UnlinkLink(link);
    link->next = q.head.next;
    link->prev = &q.head;
    q.head.next->prev = link;
    q.head.next = link;
    link->ownerList = &q;
}

void Clear(InstanceQueue& q) {
    for (InstanceLink* l = q.head.next; l != &q.head;) {
        InstanceLink* next = l->next;
        l->next = l->prev = l;
        l->ownerList = nullptr;
        l = next;
    }
    q.head.next = q.head.prev = &q.head;
}

uint32_t ObjectFlags(const Instance* inst) { return inst->m_pObject ? inst->m_pObject->flags : 0; }

void NewTree() {
    delete g_pCollisionTree;
    g_pCollisionTree = new CollisionTree;
}

void RemoveEntryOf(Instance* inst, const CollisionRect& rect) {
    if (g_pCollisionTree) g_pCollisionTree->Remove(rect, inst);
    inst->m_Instflags &= ~INSTFLAG_IN_COLLISION_TREE;
}

}  // namespace

InstanceLink* CollisionQueue_DirtyHead() { return &s_dirty.head; }
InstanceLink* CollisionQueue_EventHead() { return &s_events.head; }
void CollisionQueue_PushEvent(Instance* inst) { PushFront(s_events, inst); }
void CollisionQueue_UnlinkEvent(Instance* inst) { UnlinkLink(&inst->m_CollisionLink); }
void CollisionQueue_ClearEvent() { Clear(s_events); }

// ---- process-level operations ------------------------------------------------------------------

bool CollisionTree_Qualifies(const Instance* inst) {
    if ((inst->m_Instflags & kOutOfPlay) && !(inst->m_Instflags & INSTFLAG_IN_COLLISION_TREE)) return false;
    if (!inst->m_pObject) return false;
    if (g_RollbackRunning && (inst->m_Instflags & INSTFLAG_MANAGED)) return false;
    return g_CollisionAllIndexed || (ObjectFlags(inst) & (OBJECT_COLLISION | OBJECT_TREE_ON_DEMAND)) ||
           (inst->m_Instflags & INSTFLAG_SOLID);
}

CollisionTree* CollisionTree_Get() {
    if (!g_pCollisionTree) g_pCollisionTree = new CollisionTree;
    return g_pCollisionTree;
}

// A box that is not a number anywhere could never be found again for its
// removal: such an instance stays out until its box is a number again.
void CollisionTree_EnterNow(Instance* inst) {
    const CollisionRect r = CollisionRect_OfInstance(inst);
    if (std::isnan(r.minx) || std::isnan(r.miny) || std::isnan(r.maxx) || std::isnan(r.maxy)) {
        inst->m_Instflags &= ~INSTFLAG_IN_COLLISION_TREE;
        return;
    }
    CollisionTree_Get()->InsertRect({r, nullptr, inst}, 0);
    inst->m_Instflags |= INSTFLAG_IN_COLLISION_TREE;
}

void CollisionTree_Reset() {
    NewTree();
    Clear(s_dirty);
    Clear(s_events);
}

void CollisionTree_Free() {
    delete g_pCollisionTree;
    g_pCollisionTree = nullptr;
    Clear(s_dirty);
    Clear(s_events);
}

// Without a room the tree is left out until something needs one.
void CollisionTree_Rebuild(bool clearQueryMarks) {
    if (!g_RunRoom) {
        delete g_pCollisionTree;
        g_pCollisionTree = nullptr;
        return;
    }
    NewTree();
    if (clearQueryMarks) Object_ForEach([](CObject* object) { object->flags &= ~OBJECT_TREE_ON_DEMAND; });
    for (Instance* inst = g_RunRoom->active.head; inst; inst = Room_NextInList(inst)) {
        inst->m_Instflags = (inst->m_Instflags & ~INSTFLAG_IN_COLLISION_TREE) | INSTFLAG_BBOX_DIRTY;
        CollisionTree_MarkDirty(inst);
        if (!(inst->m_Instflags & g_CollisionExcludeMask)) inst->ComputeBoundingBox(true);
    }
    for (Instance* inst = g_RunRoom->deactivated.head; inst; inst = Room_NextInList(inst))
        inst->m_Instflags &= ~INSTFLAG_IN_COLLISION_TREE;
}

void CollisionTree_Insert(Instance* inst) {
    CollisionTree_Get();
    inst->ComputeBoundingBox(true);
    if (ObjectFlags(inst) & OBJECT_COLLISION) PushFront(s_events, inst);
}

void CollisionTree_OnBBoxChanged(Instance* inst, const float previousBox[4]) {
    const bool entered = inst->m_Instflags & INSTFLAG_IN_COLLISION_TREE;
    if (!entered && (inst->m_Instflags & kOutOfPlay)) return;
    if (!CollisionTree_Qualifies(inst)) return;
    CollisionTree* tree = CollisionTree_Get();
    if (entered) {
        const CollisionRect previous{std::min(previousBox[BBOX_LEFT], previousBox[BBOX_RIGHT]),
                                     std::min(previousBox[BBOX_TOP], previousBox[BBOX_BOTTOM]),
                                     std::max(previousBox[BBOX_LEFT], previousBox[BBOX_RIGHT]),
                                     std::max(previousBox[BBOX_TOP], previousBox[BBOX_BOTTOM])};
        tree->Remove(previous, inst);
    }
    CollisionTree_EnterNow(inst);
}

void CollisionTree_MarkDirty(Instance* inst) {
    if (!inst->m_pObject) return;
    const uint32_t flags = ObjectFlags(inst);
    if (!(flags & (OBJECT_COLLISION | OBJECT_TREE_ON_DEMAND)) && !(inst->m_Instflags & INSTFLAG_SOLID)) return;
    PushFront(s_dirty, inst);
    if (flags & OBJECT_COLLISION) PushFront(s_events, inst);
}

void CollisionTree_RemoveInstance(Instance* inst) {
    if (g_pCollisionTree && (inst->m_Instflags & INSTFLAG_IN_COLLISION_TREE))
        RemoveEntryOf(inst, CollisionRect_OfInstance(inst));
    UnlinkLink(&inst->m_SolidLink);
    UnlinkLink(&inst->m_CollisionLink);
}

void CollisionTree_FlushDirty() {
    for (InstanceLink* link = s_dirty.head.next; link != &s_dirty.head;) {
        InstanceLink* next = link->next;
        Instance* inst = link->instance;
        if (!(inst->m_Instflags & kOutOfPlay)) inst->ComputeBoundingBox(true);
        UnlinkLink(link);
        link = next;
    }
    Clear(s_dirty);
}

void CollisionTree_RebuildForRollback() {
    g_CollisionExcludeMask |= INSTFLAG_MANAGED;
    CollisionTree_Rebuild(true);
}

void CollisionTree_RebuildAfterRollback() {
    g_CollisionExcludeMask &= ~INSTFLAG_MANAGED;
    CollisionTree_Rebuild(true);
}
