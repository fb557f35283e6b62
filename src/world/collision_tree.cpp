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
// Chunks a cleared tree keeps for the next one (about 3 MB): rebuilding a
// room's tree then reuses memory that is already mapped.
constexpr int32_t kKeptChunks = 8;
constexpr int32_t kMinFill = 2;  // entries of a node below the root
constexpr uint32_t kOutOfPlay = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;

// Fattening, in room units: the margin on every side, how far the box is
// stretched along its last move (so that steady motion stays inside), and how
// far beyond the box a kept fattened box may reach before it is entered again
// (a box that stopped moving sheds its stretch that way).
constexpr float kFatMargin = 3.0f;
constexpr float kMoveStretch = 2.0f;
constexpr float kOversize = 5 * kFatMargin;

float Area(const CollisionRect& r) { return (r.maxx - r.minx) * (r.maxy - r.miny); }

bool Contains(const CollisionRect& outer, const CollisionRect& inner) {
    return outer.minx <= inner.minx && outer.miny <= inner.miny && outer.maxx >= inner.maxx && outer.maxy >= inner.maxy;
}

bool Same(const CollisionRect& a, const CollisionRect& b) {
    return a.minx == b.minx && a.miny == b.miny && a.maxx == b.maxx && a.maxy == b.maxy;
}

CollisionRect Grow(const CollisionRect& r, float by) { return {r.minx - by, r.miny - by, r.maxx + by, r.maxy + by}; }

// A jump is no steady motion: the stretch stays within what a kept box may
// reach, so a fresh fattened box always passes the size test.
CollisionRect Fatten(const CollisionRect& box, float dx, float dy) {
    constexpr float kMaxStretch = kOversize - kFatMargin;
    CollisionRect r = Grow(box, kFatMargin);
    (dx < 0 ? r.minx : r.maxx) += std::clamp(kMoveStretch * dx, -kMaxStretch, kMaxStretch);
    (dy < 0 ? r.miny : r.maxy) += std::clamp(kMoveStretch * dy, -kMaxStretch, kMaxStretch);
    return r;
}

CollisionRect CoverOf(const CollisionTreeNode* node) {
    CollisionRect r = node->entries[0].rect;
    for (int32_t i = 1; i < node->count; ++i) r = CollisionRect_Cover(r, node->entries[i].rect);
    return r;
}

// A search's answers, gathered before they are handed out in order key order.
// Small searches stay on the stack; a visitor may search again meanwhile.
class Hits {
public:
    struct Hit {
        uint64_t order;
        Instance* instance;
    };
    Hits() = default;
    Hits(const Hits&) = delete;
    Hits& operator=(const Hits&) = delete;

    void Add(uint64_t order, Instance* inst) {
        if (m_size == m_capacity) Grow();
        m_data[m_size++] = {order, inst};
    }

    bool Report(int32_t* count, CollisionVisitor visit, void* context) {
        if (!visit) {
            *count += m_size;
            return true;
        }
        Hit* end = m_data + m_size;
        auto before = [](const Hit& a, const Hit& b) { return a.order < b.order; };
        if (m_size <= 16) {
            for (Hit* i = m_data + 1; i < end; ++i)
                for (Hit* j = i; j > m_data && before(*j, j[-1]); --j) std::swap(*j, j[-1]);
        } else {
            std::sort(m_data, end, before);
        }
        for (const Hit* h = m_data; h < end; ++h) {
            ++*count;
            if (!visit(h->instance, context)) return false;
        }
        return true;
    }

private:
    void Grow() {
        std::vector<Hit> bigger(static_cast<size_t>(m_capacity) * 2);
        std::copy(m_data, m_data + m_size, bigger.begin());
        m_heap.swap(bigger);
        m_data = m_heap.data();
        m_capacity *= 2;
    }

    Hit m_local[32];
    Hit* m_data = m_local;
    int32_t m_size = 0;
    int32_t m_capacity = 32;
    std::vector<Hit> m_heap;
};

// The slots whose rectangle overlaps the query, as bits: tested without
// branches, then visited in slot order.
uint32_t OverlapMask(const CollisionRect* rects, size_t stride, int32_t count, const CollisionRect& q) {
    uint32_t mask = 0;
    const auto* bytes = reinterpret_cast<const char*>(rects);
    for (int32_t i = 0; i < count; ++i) {
        const auto& r = *reinterpret_cast<const CollisionRect*>(bytes + stride * static_cast<size_t>(i));
        // As CollisionRect_Overlap, not a number included.
        const bool hit = !((r.maxx < q.minx) | (q.maxx < r.minx) | (r.maxy < q.miny) | (q.maxy < r.miny));
        mask |= static_cast<uint32_t>(hit) << i;
    }
    return mask;
}

void SearchNode(const CollisionTreeNode* node, const CollisionRect& q, Hits* hits) {
    if (node->level > 0) {
        for (uint32_t m = OverlapMask(&node->entries[0].rect, sizeof(CollisionTreeEntry), node->count, q); m;
             m &= m - 1)
            SearchNode(node->entries[__builtin_ctz(m)].child, q, hits);
        return;
    }
    for (uint32_t m = OverlapMask(node->exact, sizeof(CollisionRect), node->count, q); m; m &= m - 1) {
        const int32_t i = __builtin_ctz(m);
        hits->Add(node->order[i], node->entries[i].instance);
    }
}

struct Line {
    float x0, y0, x1, y1;
};

// The line's bounds against the rectangle grown by one unit right and down:
// the first step of the line test, and one that holds for every cover of a
// rectangle that passes it.
bool LineBoundsMeet(const Line& l, const CollisionRect& r) {
    return l.x0 < r.maxx + 1 && r.minx <= l.x1 && std::min(l.y0, l.y1) < r.maxy + 1 && r.miny <= std::max(l.y0, l.y1);
}

bool LineMeets(const Line& l, const CollisionRect& r) {
    if (!LineBoundsMeet(l, r)) return false;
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

// Covers are descended by the bounds test alone: the full line test, with its
// clipping at max x, is not sure to pass a cover whenever it passes a
// rectangle inside it, and a cover must never hide an answer.
void SearchLineNode(const CollisionTreeNode* node, const Line& l, Hits* hits) {
    if (node->level > 0) {
        for (int32_t i = 0; i < node->count; ++i)
            if (LineBoundsMeet(l, node->entries[i].rect)) SearchLineNode(node->entries[i].child, l, hits);
        return;
    }
    for (int32_t i = 0; i < node->count; ++i)
        if (LineMeets(l, node->exact[i])) hits->Add(node->order[i], node->entries[i].instance);
}

}  // namespace

bool CollisionRect_LineMeets(float x0, float y0, float x1, float y1, const CollisionRect& r) {
    return LineMeets({x0, y0, x1, y1}, r);
}

CollisionRect CollisionRect_OfInstance(const Instance* inst) {
    const float* b = inst->i_bbox;
    return {std::min(b[BBOX_LEFT], b[BBOX_RIGHT]), std::min(b[BBOX_TOP], b[BBOX_BOTTOM]),
            std::max(b[BBOX_LEFT], b[BBOX_RIGHT]), std::max(b[BBOX_TOP], b[BBOX_BOTTOM])};
}

// ---- the tree ---------------------------------------------------------------------------

CollisionTree::CollisionTree() {
    try {
        m_root = TakeNode();
    } catch (...) {
        // No destructor runs for a tree left unmade: its chunk list goes here.
        MemoryManager::Free(m_chunks);
        throw;
    }
    m_root->level = 0;
}

CollisionTree::~CollisionTree() {
    for (int32_t i = 0; i < m_chunkCount; ++i) MemoryManager::Free(m_chunks[i]);
    MemoryManager::Free(m_chunks);
}

void CollisionTree::Clear() {
    for (int32_t i = kKeptChunks; i < m_chunkCount; ++i) MemoryManager::Free(m_chunks[i]);
    m_chunkCount = std::min(m_chunkCount, kKeptChunks);
    m_chunksInUse = 0;
    m_usedInNewest = 0;
    m_freeList = nullptr;
    m_nodesInUse = 0;
    m_handles.clear();
    m_freeHandle = -1;
    m_nextOrder = 0;
    m_root = TakeNode();
    m_root->level = 0;
}

CollisionTreeNode* CollisionTree::TakeNode() {
    CollisionTreeNode* node;
    if (m_freeList) {
        node = m_freeList;
        memcpy(&m_freeList, static_cast<const void*>(node), sizeof m_freeList);  // the link in a free node's first bytes
    } else {
        // A node's fields are all written before they are read: the chunks
        // are not cleared.
        if (m_chunksInUse == 0 || m_usedInNewest == kNodesPerChunk) {
            if (m_chunksInUse == m_chunkCount) {
                m_chunks = static_cast<CollisionTreeNode**>(MemoryManager::ReAlloc(
                    m_chunks, sizeof(CollisionTreeNode*) * (m_chunkCount + 1), __FILE__, __LINE__));
                m_chunks[m_chunkCount++] = static_cast<CollisionTreeNode*>(
                    MemoryManager::Alloc(sizeof(CollisionTreeNode) * kNodesPerChunk, __FILE__, __LINE__, false));
            }
            ++m_chunksInUse;
            m_usedInNewest = 0;
        }
        node = &m_chunks[m_chunksInUse - 1][m_usedInNewest++];
    }
    node->count = 0;
    node->level = -1;
    node->parent = nullptr;
    ++m_nodesInUse;
    return node;
}

void CollisionTree::ReturnNode(CollisionTreeNode* node) {
    memcpy(static_cast<void*>(node), &m_freeList, sizeof m_freeList);
    m_freeList = node;
    --m_nodesInUse;
}

int32_t CollisionTree::TakeHandle(Instance* inst) {
    int32_t h = m_freeHandle;
    if (h >= 0) {
        m_freeHandle = m_handles[h].nextFree;
    } else {
        h = static_cast<int32_t>(m_handles.size());
        m_handles.emplace_back();
    }
    m_handles[h] = {nullptr, inst, -1};
    return h;
}

CollisionTree::Item CollisionTree::ItemAt(const CollisionTreeNode* node, int32_t slot) const {
    if (node->level > 0) return {node->entries[slot], {}, -1, 0};
    return {node->entries[slot], node->exact[slot], node->handle[slot], node->order[slot]};
}

// Puts an entry in a slot of a node whose level is set, and points what it
// refers to (a child's parent, a leaf entry's handle) at its new place;
// within one node a leaf entry's handle already points there.
void CollisionTree::Place(CollisionTreeNode* node, int32_t slot, const Item& item, bool sameNode) {
    node->entries[slot] = item.entry;
    if (node->level > 0) {
        item.entry.child->parent = node;
        return;
    }
    node->exact[slot] = item.exact;
    node->handle[slot] = item.handle;
    node->order[slot] = item.order;
    if (item.handle >= 0 && !sameNode) m_handles[item.handle].leaf = node;
}

int32_t CollisionTree::SlotOf(const CollisionTreeNode* leaf, int32_t handle) {
    int32_t slot = 0;
    while (leaf->handle[slot] != handle) ++slot;
    return slot;
}

// Moves the node's last entry into the slot.
void CollisionTree::RemoveSlot(CollisionTreeNode* node, int32_t slot) {
    const int32_t last = node->count - 1;
    if (slot != last) Place(node, slot, ItemAt(node, last), true);
    node->count = last;
}

CollisionRect CollisionTree::RootCover() const {
    return m_root->count ? CoverOf(m_root) : CollisionRect{0, 0, 0, 0};
}

bool CollisionTree::InsertRect(const CollisionTreeEntry& entry, int32_t level) {
    if (level > 0) return InsertItem({entry, {}, -1, 0}, level);
    return InsertItem({entry, entry.rect, TakeHandle(entry.instance), m_nextOrder++}, 0);
}

int32_t CollisionTree::Enter(const CollisionRect& box, Instance* inst) {
    const int32_t h = TakeHandle(inst);
    InsertItem({{Fatten(box, 0, 0), nullptr, inst}, box, h, m_nextOrder++}, 0);
    return h;
}

bool CollisionTree::Move(int32_t handle, const CollisionRect& box) {
    CollisionTreeNode* leaf = m_handles[handle].leaf;
    const int32_t slot = SlotOf(leaf, handle);
    const CollisionRect& fat = leaf->entries[slot].rect;
    if (Contains(fat, box) && Contains(Grow(box, kOversize), fat)) {
        leaf->exact[slot] = box;
        return false;
    }
    Item item = ItemAt(leaf, slot);
    RemoveLeafEntry(leaf, slot);
    item.entry.rect = Fatten(box, box.minx - item.exact.minx, box.miny - item.exact.miny);
    item.exact = box;
    InsertItem(item, 0);
    return true;
}

void CollisionTree::Delete(int32_t handle) {
    Handle& h = m_handles[handle];
    CollisionTreeNode* leaf = h.leaf;
    h.leaf = nullptr;
    h.instance = nullptr;
    h.nextFree = m_freeHandle;
    m_freeHandle = handle;
    RemoveLeafEntry(leaf, SlotOf(leaf, handle));
}

Instance* CollisionTree::HandleInstance(int32_t handle) const {
    if (handle < 0 || handle >= static_cast<int32_t>(m_handles.size()) || !m_handles[handle].leaf) return nullptr;
    return m_handles[handle].instance;
}

CollisionRect CollisionTree::FatBox(int32_t handle) const {
    const CollisionTreeNode* leaf = m_handles[handle].leaf;
    return leaf->entries[SlotOf(leaf, handle)].rect;
}

bool CollisionTree::InsertItem(const Item& item, int32_t level) {
    CollisionTreeNode* split = nullptr;
    if (!InsertAtLevel(m_root, item, level, &split)) return false;
    CollisionTreeNode* old = m_root;
    CollisionTreeNode* root = TakeNode();
    root->level = old->level + 1;
    Place(root, 0, {{CoverOf(old), old, nullptr}, {}, -1, 0});
    Place(root, 1, {{CoverOf(split), split, nullptr}, {}, -1, 0});
    root->count = 2;
    m_root = root;
    return true;
}

bool CollisionTree::InsertAtLevel(CollisionTreeNode* node, const Item& item, int32_t level,
                                  CollisionTreeNode** split) {
    if (node->level <= level) return AddEntry(node, item, split);
    const CollisionRect& rect = item.entry.rect;
    int32_t best = 0;
    float bestGrowth = 0, bestArea = 0;
    for (int32_t i = 0; i < node->count; ++i) {
        const CollisionRect& r = node->entries[i].rect;
        const float area = Area(r);
        const float growth = Area(CollisionRect_Cover(r, rect)) - area;
        if (i == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea)) {
            best = i;
            bestGrowth = growth;
            bestArea = area;
        }
    }
    CollisionTreeEntry& chosen = node->entries[best];
    CollisionTreeNode* childSplit = nullptr;
    if (!InsertAtLevel(chosen.child, item, level, &childSplit)) {
        chosen.rect = CollisionRect_Cover(chosen.rect, rect);
        return false;
    }
    chosen.rect = CoverOf(chosen.child);
    return AddEntry(node, {{CoverOf(childSplit), childSplit, nullptr}, {}, -1, 0}, split);
}

bool CollisionTree::AddEntry(CollisionTreeNode* node, const Item& item, CollisionTreeNode** split) {
    if (node->count < kCollisionNodeEntries) {
        Place(node, node->count++, item);
        return false;
    }
    SplitNode(node, item, split);
    return true;
}

// Splits a full node and one more entry into the node and a new one: the
// entries are ordered along each axis by their centres, and of the cuts that
// leave each side at least 2 the one whose two covers have the least area
// in all is taken (the lesser margin on a tie).
void CollisionTree::SplitNode(CollisionTreeNode* node, const Item& extra, CollisionTreeNode** split) {
    constexpr int32_t kTotal = kCollisionNodeEntries + 1;
    Item all[kTotal];
    for (int32_t i = 0; i < kCollisionNodeEntries; ++i) all[i] = ItemAt(node, i);
    all[kCollisionNodeEntries] = extra;

    int32_t bestOrder[kTotal];
    int32_t bestCut = 0;
    float bestArea = 0, bestMargin = 0;
    bool first = true;
    for (int32_t axis = 0; axis < 2; ++axis) {
        int32_t order[kTotal];
        float centre[kTotal];
        for (int32_t i = 0; i < kTotal; ++i) {
            const CollisionRect& r = all[i].entry.rect;
            order[i] = i;
            centre[i] = axis == 0 ? r.minx + r.maxx : r.miny + r.maxy;
        }
        for (int32_t i = 1; i < kTotal; ++i)
            for (int32_t j = i; j > 0 && centre[order[j]] < centre[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
        // Covers of the first k and of the last k entries in that order.
        CollisionRect head[kTotal], tail[kTotal];
        head[0] = all[order[0]].entry.rect;
        for (int32_t i = 1; i < kTotal; ++i) head[i] = CollisionRect_Cover(head[i - 1], all[order[i]].entry.rect);
        tail[kTotal - 1] = all[order[kTotal - 1]].entry.rect;
        for (int32_t i = kTotal - 1; i-- > 0;) tail[i] = CollisionRect_Cover(tail[i + 1], all[order[i]].entry.rect);
        for (int32_t cut = kMinFill; cut <= kTotal - kMinFill; ++cut) {
            const CollisionRect& a = head[cut - 1];
            const CollisionRect& b = tail[cut];
            const float area = Area(a) + Area(b);
            const float margin = (a.maxx - a.minx) + (a.maxy - a.miny) + (b.maxx - b.minx) + (b.maxy - b.miny);
            if (first || area < bestArea || (area == bestArea && margin < bestMargin)) {
                first = false;
                bestArea = area;
                bestMargin = margin;
                bestCut = cut;
                std::copy(order, order + kTotal, bestOrder);
            }
        }
    }

    CollisionTreeNode* other = TakeNode();
    other->level = node->level;
    node->count = 0;
    for (int32_t i = 0; i < kTotal; ++i) {
        CollisionTreeNode* to = i < bestCut ? node : other;
        Place(to, to->count++, all[bestOrder[i]]);
    }
    *split = other;
}

// Takes a leaf entry out: the covers above it shrink to what is left (up to
// the first that does not change: every cover is the exact cover of its
// child, so nothing above it changes either). A node left with one entry is
// mended beside its siblings rather than from the root: the entry moves into
// the sibling it enlarges least that has room, and the emptied node leaves
// its parent; when every sibling is full, the node takes the nearest entry of
// one instead. Either way the entries below the parent stay the same, so the
// climb goes on from the parent. A root left with one child gives way to it.
void CollisionTree::RemoveLeafEntry(CollisionTreeNode* leaf, int32_t slot) {
    RemoveSlot(leaf, slot);
    for (CollisionTreeNode* node = leaf; node->parent;) {
        CollisionTreeNode* parent = node->parent;
        int32_t i = 0;
        while (parent->entries[i].child != node) ++i;
        if (node->count < 2) {
            // The covers below the parent are mended; the parent's own may
            // still shrink by the entry taken out.
            MendUnderflow(parent, i);
        } else {
            const CollisionRect cover = CoverOf(node);
            if (Same(cover, parent->entries[i].rect)) break;
            parent->entries[i].rect = cover;
        }
        node = parent;
    }
    if (m_root->level > 0 && m_root->count == 1) {
        CollisionTreeNode* old = m_root;
        m_root = old->entries[0].child;
        m_root->parent = nullptr;
        ReturnNode(old);
    }
}

// The child in the parent's slot holds fewer than 2 entries (a node below the
// root always has a sibling). Every cover in the parent is left exact: one
// grows by exactly the entry it gains, the others are refitted.
void CollisionTree::MendUnderflow(CollisionTreeNode* parent, int32_t slot) {
    CollisionTreeNode* node = parent->entries[slot].child;
    if (node->count == 0) {
        RemoveSlot(parent, slot);
        ReturnNode(node);
        return;
    }
    const CollisionRect& lone = node->entries[0].rect;
    int32_t best = -1, bestFull = -1;
    float bestGrowth = 0, bestFullGrowth = 0;
    for (int32_t j = 0; j < parent->count; ++j) {
        if (j == slot) continue;
        const CollisionRect& r = parent->entries[j].rect;
        const float growth = Area(CollisionRect_Cover(r, lone)) - Area(r);
        if (parent->entries[j].child->count < kCollisionNodeEntries) {
            if (best < 0 || growth < bestGrowth) {
                best = j;
                bestGrowth = growth;
            }
        } else if (bestFull < 0 || growth < bestFullGrowth) {
            bestFull = j;
            bestFullGrowth = growth;
        }
    }
    if (best >= 0) {
        CollisionTreeNode* to = parent->entries[best].child;
        Place(to, to->count++, ItemAt(node, 0));
        parent->entries[best].rect = CollisionRect_Cover(parent->entries[best].rect, lone);
        node->count = 0;
        RemoveSlot(parent, slot);
        ReturnNode(node);
        return;
    }
    // Every sibling is full: the nearest entry of the nearest one comes over.
    CollisionTreeNode* from = parent->entries[bestFull].child;
    int32_t take = 0;
    float takeArea = 0;
    for (int32_t k = 0; k < from->count; ++k) {
        const float area = Area(CollisionRect_Cover(from->entries[k].rect, lone));
        if (k == 0 || area < takeArea) {
            take = k;
            takeArea = area;
        }
    }
    Place(node, node->count++, ItemAt(from, take));
    RemoveSlot(from, take);
    parent->entries[bestFull].rect = CoverOf(from);
    parent->entries[slot].rect = CoverOf(node);
}

// Looks for the instance's leaf entry below entries that contain the
// rectangle (contained) or overlap it; leaves compare instance pointers only.
bool CollisionTree::FindLeaf(const CollisionTreeNode* node, const CollisionRect& rect, const Instance* inst,
                             bool contained, CollisionTreeNode** leaf, int32_t* slot) const {
    if (node->level > 0) {
        for (int32_t i = 0; i < node->count; ++i) {
            const CollisionTreeEntry& e = node->entries[i];
            if (contained ? !Contains(e.rect, rect) : !CollisionRect_Overlap(e.rect, rect)) continue;
            if (FindLeaf(e.child, rect, inst, contained, leaf, slot)) return true;
        }
        return false;
    }
    for (int32_t i = 0; i < node->count; ++i)
        if (node->entries[i].instance == inst) {
            *leaf = const_cast<CollisionTreeNode*>(node);
            *slot = i;
            return true;
        }
    return false;
}

bool CollisionTree::RemoveRect(const CollisionRect& rect, Instance* inst) { return RemoveUnder(rect, inst, false); }

bool CollisionTree::RemoveUnder(const CollisionRect& rect, Instance* inst, bool contained) {
    CollisionTreeNode* leaf = nullptr;
    int32_t slot = 0;
    if (!FindLeaf(m_root, rect, inst, contained, &leaf, &slot)) return true;
    const int32_t h = leaf->handle[slot];
    if (h >= 0) {
        Delete(h);
    } else {
        RemoveLeafEntry(leaf, slot);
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
    Hits hits;
    SearchNode(m_root, query, &hits);
    return hits.Report(count, visit, context);
}

bool CollisionTree::SearchLine(float x0, float y0, float dx, float dy, int32_t* count, CollisionVisitor visit,
                               void* context) const {
    Hits hits;
    SearchLineNode(m_root, {x0, y0, x0 + dx, y0 + dy}, &hits);
    return hits.Report(count, visit, context);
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

// A queue's link of the instance leaves it. Each link only ever enters its
// own queue, so an empty queue holds none, and the link (a line of the record
// that nothing else reads as it is freed) is not read.
void UnlinkFrom(InstanceQueue& q, Instance* inst) {
    if (q.head.next != &q.head) UnlinkLink(&(inst->*q.member));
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
    if (g_pCollisionTree) {
        g_pCollisionTree->Clear();
    } else {
        g_pCollisionTree = new CollisionTree;
    }
}

// The instance's live handle in the current tree, or -1. A handle left from
// an earlier tree, or copied with the flags of another instance, names
// another instance (or none) and so is not taken.
// Inline for the common instance that has no entry (its handle is -1).
[[gnu::always_inline]] inline int32_t HandleOf(const Instance* inst) {
    const int32_t h = inst->m_CollisionHandle;
    return h >= 0 && g_pCollisionTree && g_pCollisionTree->HandleInstance(h) == inst ? h : -1;
}

void RemoveEntryOf(Instance* inst) {
    const int32_t h = HandleOf(inst);
    if (h >= 0) g_pCollisionTree->Delete(h);
    inst->m_CollisionHandle = -1;
    inst->m_Instflags &= ~INSTFLAG_IN_COLLISION_TREE;
}

bool IsNan(const CollisionRect& r) {
    return std::isnan(r.minx) || std::isnan(r.miny) || std::isnan(r.maxx) || std::isnan(r.maxy);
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
// An instance that still has an entry is moved, never entered twice.
void CollisionTree_EnterNow(Instance* inst) {
    const CollisionRect r = CollisionRect_OfInstance(inst);
    CollisionTree* tree = CollisionTree_Get();
    if (IsNan(r)) {
        RemoveEntryOf(inst);
        return;
    }
    const int32_t h = HandleOf(inst);
    if (h >= 0) {
        tree->Move(h, r);
    } else {
        inst->m_CollisionHandle = tree->Enter(r, inst);
    }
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
    // The entry is found by its handle, not under the box it had before.
    (void)previousBox;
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
    // The handle is the surer sign of an entry: flags copied from another
    // instance may have cleared the bit of one that is still there.
    if (g_pCollisionTree && ((inst->m_Instflags & INSTFLAG_IN_COLLISION_TREE) || HandleOf(inst) >= 0))
        RemoveEntryOf(inst);
    UnlinkFrom(s_dirty, inst);
    UnlinkFrom(s_events, inst);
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
