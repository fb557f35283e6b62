// The collision tree: an R-tree of the instances' axis-aligned bounding boxes
// for the running room, searched by the collision queries and the Collision
// event pass (collision_queries.h, collision_events.h).
//
// Shape: every node holds up to 6 entries from slot 0 upward; a full node
// splits into two of at least 2 by the cheapest cut along an axis; a removal
// that leaves a node with one entry hands it to a sibling (or takes one from
// a full sibling).
//
// Moves are cheap: an instance's leaf entry holds a fattened box (its own box
// grown by a margin and stretched along its last move) in `rect`, which the
// covers above are made of, and its own box in the leaf's `exact` slot. A
// move whose new box still lies inside the fattened one only rewrites the
// exact box; only a box that leaves it (or whose fattened box has grown far
// too large for it) is taken out and entered again. Searches descend by the
// covers and report a leaf by its exact box only, so a fattened box never
// adds or loses an answer.
//
// Order: every leaf entry keeps an order key, taken from a counter when it
// enters the tree and kept while it moves. A search reports its answers in
// key order (the instance that entered first comes first), so callers that
// take the first hit get the same one whatever shape the moves gave the tree.
//
// Filling is lazy: an instance enters once something may ask about it (its
// object takes part in a Collision event or was named by a query, every
// instance was asked for, or it is solid). Moving an instance only queues it
// on the dirty queue; every query flushes that queue first. A second queue
// lists the instances whose Collision events the next event pass tests. Both
// queues are intrusive circular lists through two links of the instance
// (m_SolidLink for the dirty queue, m_CollisionLink for the event queue);
// queuing inserts at the front, moving an already queued instance there.
//
// An instance keeps its entry's handle (m_CollisionHandle): a move or a
// removal goes straight to the leaf and climbs by parent links. A handle is
// taken only when the tree's record of it names that instance, so one left
// from an earlier tree, or copied with another instance's flags, is ignored.
//
// Nodes come from 1024-node chunks with a free list: a move allocates nothing.
// A new room's tree reuses the chunks of the one before (up to a few).
// Main thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

class Instance;
struct InstanceLink;

struct CollisionRect {
    float minx, miny, maxx, maxy;
};

struct CollisionTreeNode;

struct CollisionTreeEntry {
    CollisionRect rect;
    CollisionTreeNode* child;  // internal nodes
    Instance* instance;        // leaves
};

constexpr int32_t kCollisionNodeEntries = 6;

struct CollisionTreeNode {
    int32_t count;  // entries in use
    int32_t level;  // 0 leaf; -1 just taken from the pool
    CollisionTreeEntry entries[kCollisionNodeEntries];
    CollisionTreeNode* parent;  // null at the root
    // Leaves only: each entry's handle, its own box (entries[i].rect is its
    // fattened box) and its order key.
    int32_t handle[kCollisionNodeEntries];
    CollisionRect exact[kCollisionNodeEntries];
    uint64_t order[kCollisionNodeEntries];
};

// Called for each leaf a search reports; false stops the whole search.
using CollisionVisitor = bool (*)(Instance* inst, void* context);

class CollisionTree {
public:
    CollisionTree();
    virtual ~CollisionTree();
    CollisionTree(const CollisionTree&) = delete;
    CollisionTree& operator=(const CollisionTree&) = delete;

    // Empties the tree, keeping some of its node memory for what comes next.
    // Every handle given before is stale afterwards.
    void Clear();

    // Inserts at a level; true when the root split. A leaf entry (level 0) is
    // entered as it is (its box unfattened) with a handle and an order key.
    bool InsertRect(const CollisionTreeEntry& entry, int32_t level);

    // Enters an instance's box, fattened; gives the entry's handle.
    int32_t Enter(const CollisionRect& box, Instance* inst);
    // The entry's box moved: rewritten in place while it stays inside the
    // fattened box, else entered again (keeping its handle and order key).
    // True when it was entered again.
    bool Move(int32_t handle, const CollisionRect& box);
    // Takes the entry out; the handle is free again.
    void Delete(int32_t handle);
    // The instance of a live handle, else null.
    Instance* HandleInstance(int32_t handle) const;
    // The entry's fattened box (a live handle).
    CollisionRect FatBox(int32_t handle) const;
    // Removes the leaf entry of the instance, looking only below entries that
    // overlap the rectangle. False when it was found and removed.
    bool RemoveRect(const CollisionRect& rect, Instance* inst);
    // Removes an instance's entry: first under its rectangle, then anywhere.
    bool Remove(const CollisionRect& rect, Instance* inst);

    // Leaves whose exact box overlaps the rectangle (closed bounds), in order
    // key order. False when stopped.
    bool Search(const CollisionRect& query, int32_t* count, CollisionVisitor visit, void* context) const;
    // Leaves whose rectangle, grown by one unit right and down, the line from
    // (x0, y0) with extent (dx, dy), dx >= 0, crosses.
    bool SearchLine(float x0, float y0, float dx, float dy, int32_t* count, CollisionVisitor visit,
                    void* context) const;

    CollisionTreeNode* Root() const { return m_root; }
    // The cover of the root's entries (all zero for an empty tree).
    CollisionRect RootCover() const;
    int32_t NodesInUse() const { return m_nodesInUse; }

    // One entry with what its slot carries, as it moves between nodes.
    struct Item {
        CollisionTreeEntry entry;
        CollisionRect exact;
        int32_t handle;
        uint64_t order;
    };

private:
    // Where an entry lies (its slot is found in the leaf, so that entries
    // moving between slots of one node need not come here).
    struct Handle {
        CollisionTreeNode* leaf;  // null while free
        Instance* instance;
        int32_t nextFree;
    };

    CollisionTreeNode* TakeNode();
    void ReturnNode(CollisionTreeNode* node);
    int32_t TakeHandle(Instance* inst);
    Item ItemAt(const CollisionTreeNode* node, int32_t slot) const;
    void Place(CollisionTreeNode* node, int32_t slot, const Item& item, bool sameNode = false);
    static int32_t SlotOf(const CollisionTreeNode* leaf, int32_t handle);
    void RemoveSlot(CollisionTreeNode* node, int32_t slot);
    bool InsertItem(const Item& item, int32_t level);
    bool InsertAtLevel(CollisionTreeNode* node, const Item& item, int32_t level, CollisionTreeNode** split);
    bool AddEntry(CollisionTreeNode* node, const Item& item, CollisionTreeNode** split);
    void SplitNode(CollisionTreeNode* node, const Item& item, CollisionTreeNode** split);
    void RemoveLeafEntry(CollisionTreeNode* leaf, int32_t slot);
    void MendUnderflow(CollisionTreeNode* parent, int32_t slot);
    bool FindLeaf(const CollisionTreeNode* node, const CollisionRect& rect, const Instance* inst, bool contained,
                  CollisionTreeNode** leaf, int32_t* slot) const;
    bool RemoveUnder(const CollisionRect& rect, Instance* inst, bool contained);

    CollisionTreeNode** m_chunks = nullptr;
    int32_t m_chunkCount = 0;
    int32_t m_chunksInUse = 0;
    int32_t m_usedInNewest = 0;
    CollisionTreeNode* m_freeList = nullptr;
    CollisionTreeNode* m_root = nullptr;
    int32_t m_nodesInUse = 0;
    std::vector<Handle> m_handles;
    int32_t m_freeHandle = -1;
    uint64_t m_nextOrder = 0;
};

// Inline: the tree's inner loops are made of these.
inline CollisionRect CollisionRect_Cover(const CollisionRect& a, const CollisionRect& b) {
    return {std::min(a.minx, b.minx), std::min(a.miny, b.miny), std::max(a.maxx, b.maxx), std::max(a.maxy, b.maxy)};
}
inline bool CollisionRect_Overlap(const CollisionRect& a, const CollisionRect& b) {
    return !(a.maxx < b.minx || b.maxx < a.minx || a.maxy < b.miny || b.maxy < a.miny);
}
// The line search's test of one rectangle: the line from (x0, y0) to (x1, y1),
// x0 <= x1, against the rectangle grown by one unit right and down.
bool CollisionRect_LineMeets(float x0, float y0, float x1, float y1, const CollisionRect& r);
// The rectangle of an instance's i_bbox (min and max of each pair).
CollisionRect CollisionRect_OfInstance(const Instance* inst);

// ---- the running room's tree -----------------------------------------------------------

extern CollisionTree* g_pCollisionTree;  // null before the first room
// Every instance was asked for at once (target -3): the collision option, which
// the value layer reads through InstanceServices::collisionAllIndexed.
extern bool g_CollisionAllIndexed;
extern uint32_t g_CollisionExcludeMask;  // m_Instflags bits that keep an instance out
extern bool g_RollbackRunning;           // a rollback game runs: managed instances stay out

constexpr uint32_t kCollisionExcludeDefault = 0x108003;

// A new empty tree and empty queues (room end, game end).
void CollisionTree_Reset();
// A new tree holding the current room's qualifying instances; clearQueryMarks
// also clears every object's query mark first.
void CollisionTree_Rebuild(bool clearQueryMarks);
// A new instance of the room: enters it when it qualifies and queues it for
// the event pass when its object takes part in a Collision event.
void CollisionTree_Insert(Instance* inst);
// Re-enters an instance after ComputeBoundingBox changed its box.
void CollisionTree_OnBBoxChanged(Instance* inst, const float previousBox[4]);
// Queues a moved or changed instance (dirty queue; event queue too when its
// object takes part in a Collision event).
void CollisionTree_MarkDirty(Instance* inst);
// Takes the instance's entry out and unlinks it from both queues.
void CollisionTree_RemoveInstance(Instance* inst);
// Re-enters every queued instance that is in play, then empties the queue.
void CollisionTree_FlushDirty();
// Rollback: managed instances leave the tree, and come back after.
void CollisionTree_RebuildForRollback();
void CollisionTree_RebuildAfterRollback();
// Deletes the tree (teardown).
void CollisionTree_Free();

// Whether the instance may have an entry (see the header comment).
bool CollisionTree_Qualifies(const Instance* inst);
// Makes the tree when there is none; gives it.
CollisionTree* CollisionTree_Get();
// Enters an instance whose box is up to date (query-time entry).
void CollisionTree_EnterNow(Instance* inst);

// The two queues, front first (tests and the event pass).
InstanceLink* CollisionQueue_DirtyHead();
InstanceLink* CollisionQueue_EventHead();
void CollisionQueue_PushEvent(Instance* inst);
void CollisionQueue_UnlinkEvent(Instance* inst);
void CollisionQueue_ClearEvent();
