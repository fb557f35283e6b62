// The collision tree on its own: seeded random insertions, removals, moves
// and searches against a brute-force list (hit order as well as hit sets),
// with the tree's shape checked after each step; the split and underflow
// cases; touching rectangles and the line search's extra unit; fattened boxes
// that must never show in an answer. Entries are stand-in instance pointers:
// the tree never reads through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "world/collision_tree.h"

namespace {

Instance* Fake(int32_t n) { return reinterpret_cast<Instance*>(static_cast<uintptr_t>(n + 1) * 16); }

bool Collect(Instance* inst, void* context) {
    static_cast<std::vector<Instance*>*>(context)->push_back(inst);
    return true;
}

// The tree beside a brute-force list of every entry's own box and order (the
// count of entries made before it: a move keeps it).
class TreeModel {
public:
    struct Entry {
        CollisionRect rect;
        uint64_t order;
        int32_t handle;  // -1 for entries made by InsertRect
    };
    CollisionTree tree;
    std::map<Instance*, Entry> entries;

    void Insert(Instance* inst, const CollisionRect& r) {
        tree.InsertRect({r, nullptr, inst}, 0);
        entries[inst] = {r, m_next++, -1};
    }
    void Enter(Instance* inst, const CollisionRect& r) {
        const int32_t h = tree.Enter(r, inst);
        EXPECT_EQ(tree.HandleInstance(h), inst);
        entries[inst] = {r, m_next++, h};
    }
    // A handle moves in place or is entered again; others go out under their
    // old box and come back in (a fresh order).
    void Move(Instance* inst, const CollisionRect& r) {
        Entry& e = entries.at(inst);
        if (e.handle >= 0) {
            tree.Move(e.handle, r);
            e.rect = r;
            return;
        }
        EXPECT_TRUE(tree.Remove(e.rect, inst));
        tree.InsertRect({r, nullptr, inst}, 0);
        e = {r, m_next++, -1};
    }
    void Remove(Instance* inst) {
        const Entry& e = entries.at(inst);
        if (e.handle >= 0) {
            tree.Delete(e.handle);
            EXPECT_EQ(tree.HandleInstance(e.handle), nullptr);
        } else {
            EXPECT_TRUE(tree.Remove(e.rect, inst));
        }
        entries.erase(inst);
    }
    std::vector<Instance*> Search(const CollisionRect& q, int32_t* count) const {
        std::vector<Instance*> hits;
        *count = 0;
        EXPECT_TRUE(tree.Search(q, count, Collect, &hits));
        return hits;
    }
    std::vector<Instance*> BruteSearch(const CollisionRect& q) const {
        return Brute([&](const CollisionRect& r) { return CollisionRect_Overlap(r, q); });
    }
    std::vector<Instance*> SearchLine(float x0, float y0, float x1, float y1, int32_t* count) const {
        std::vector<Instance*> hits;
        *count = 0;
        EXPECT_TRUE(tree.SearchLine(x0, y0, x1 - x0, y1 - y0, count, Collect, &hits));
        return hits;
    }
    std::vector<Instance*> BruteLine(float x0, float y0, float x1, float y1) const {
        return Brute([&](const CollisionRect& r) { return CollisionRect_LineMeets(x0, y0, x1, y1, r); });
    }

    // Counts 0 to 6 (2 or more below the root), levels one apart down to
    // leaves at 0, parents linked, every internal rectangle covering what lies
    // below it, each leaf's fattened box holding its own box, and each entry
    // held once.
    void CheckShape() const {
        std::multiset<Instance*> leaves;
        EXPECT_EQ(tree.Root()->parent, nullptr);
        CheckNode(tree.Root(), true, &leaves);
        EXPECT_EQ(leaves.size(), entries.size());
        for (const auto& [inst, e] : entries) EXPECT_EQ(leaves.count(inst), 1u);
    }

private:
    template <typename Test>
    std::vector<Instance*> Brute(Test test) const {
        std::vector<std::pair<uint64_t, Instance*>> hits;
        for (const auto& [inst, e] : entries)
            if (test(e.rect)) hits.emplace_back(e.order, inst);
        std::sort(hits.begin(), hits.end());
        std::vector<Instance*> out;
        for (const auto& h : hits) out.push_back(h.second);
        return out;
    }
    static bool Covers(const CollisionRect& outer, const CollisionRect& inner) {
        return outer.minx <= inner.minx && outer.miny <= inner.miny && outer.maxx >= inner.maxx &&
               outer.maxy >= inner.maxy;
    }
    void CheckNode(const CollisionTreeNode* node, bool root, std::multiset<Instance*>* leaves) const {
        ASSERT_LE(node->count, kCollisionNodeEntries);
        if (!root) {
            ASSERT_GE(node->count, 2);
        }
        ASSERT_GE(node->level, 0);
        for (int32_t i = 0; i < node->count; ++i) {
            const CollisionTreeEntry& e = node->entries[i];
            if (node->level == 0) {
                leaves->insert(e.instance);
                const Entry& model = entries.at(e.instance);
                EXPECT_TRUE(Covers(node->exact[i], model.rect) && Covers(model.rect, node->exact[i]));
                EXPECT_TRUE(Covers(e.rect, node->exact[i]));
                EXPECT_EQ(node->order[i], model.order);
                if (model.handle >= 0) {
                    EXPECT_EQ(node->handle[i], model.handle);
                }
                continue;
            }
            ASSERT_EQ(e.child->level, node->level - 1);
            ASSERT_EQ(e.child->parent, node);
            for (int32_t j = 0; j < e.child->count; ++j) EXPECT_TRUE(Covers(e.rect, e.child->entries[j].rect));
            CheckNode(e.child, false, leaves);
        }
    }

    uint64_t m_next = 0;
};

CollisionRect RandomRect(std::mt19937& rng, float world, float size) {
    std::uniform_real_distribution<float> pos(0, world), extent(0, size);
    const float x = pos(rng), y = pos(rng);
    return {x, y, x + extent(rng), y + extent(rng)};
}

TEST(CollisionTree, EmptyTreeIsALeafRootThatFindsNothing) {
    CollisionTree tree;
    EXPECT_EQ(tree.Root()->level, 0);
    EXPECT_EQ(tree.Root()->count, 0);
    int32_t count = 0;
    EXPECT_TRUE(tree.Search({-1e9f, -1e9f, 1e9f, 1e9f}, &count, nullptr, nullptr));
    EXPECT_TRUE(tree.SearchLine(-10, 0, 20, 0, &count, nullptr, nullptr));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(tree.Remove({0, 0, 1, 1}, Fake(1))) << "nothing to remove";
}

TEST(CollisionTree, SeventhEntrySplitsIntoTwoNodesOfAtLeastTwo) {
    TreeModel m;
    for (int32_t i = 0; i < 6; ++i) m.Insert(Fake(i), {i * 10.0f, 0, i * 10.0f + 5, 5});
    EXPECT_EQ(m.tree.Root()->level, 0);
    EXPECT_EQ(m.tree.Root()->count, 6);
    m.Insert(Fake(6), {60, 0, 65, 5});
    const CollisionTreeNode* root = m.tree.Root();
    ASSERT_EQ(root->level, 1);
    ASSERT_EQ(root->count, 2);
    EXPECT_EQ(root->entries[0].child->count + root->entries[1].child->count, 7);
    EXPECT_GE(root->entries[0].child->count, 2);
    EXPECT_GE(root->entries[1].child->count, 2);
    m.CheckShape();
}

TEST(CollisionTree, UnderflowHandsTheLastEntryToASiblingAndTheRootShrinks) {
    TreeModel m;
    for (int32_t i = 0; i < 7; ++i) m.Insert(Fake(i), {i * 10.0f, 0, i * 10.0f + 5, 5});
    ASSERT_EQ(m.tree.Root()->level, 1);
    const int32_t nodes = m.tree.NodesInUse();
    // Empty the smaller node down to one entry: the entry moves to its
    // sibling and the root, left with one child, gives way to it.
    const CollisionTreeNode* small = m.tree.Root()->entries[0].child->count <= m.tree.Root()->entries[1].child->count
                                         ? m.tree.Root()->entries[0].child
                                         : m.tree.Root()->entries[1].child;
    std::vector<Instance*> members;
    for (int32_t i = 0; i < small->count; ++i) members.push_back(small->entries[i].instance);
    for (size_t i = 0; i + 1 < members.size(); ++i) m.Remove(members[i]);
    m.CheckShape();
    EXPECT_EQ(m.tree.Root()->level, 0);
    EXPECT_EQ(m.tree.Root()->count, static_cast<int32_t>(m.entries.size()));
    EXPECT_LT(m.tree.NodesInUse(), nodes) << "nodes go back to the pool";
}

TEST(CollisionTree, UnderflowBesideAFullSiblingTakesItsNearestEntry) {
    TreeModel m;
    // Five boxes on the left and two far right split 5 + 2; a sixth on the
    // left fills its leaf.
    for (int32_t i = 0; i < 5; ++i) m.Enter(Fake(i), {i * 10.0f, 0, i * 10.0f + 5, 5});
    m.Enter(Fake(5), {1000, 0, 1005, 5});
    m.Enter(Fake(6), {1010, 0, 1015, 5});
    m.Enter(Fake(7), {50, 0, 55, 5});
    const CollisionTreeNode* root = m.tree.Root();
    ASSERT_EQ(root->level, 1);
    ASSERT_EQ(root->count, 2);
    const CollisionTreeNode* right = root->entries[0].child->count == 2 ? root->entries[0].child : root->entries[1].child;
    ASSERT_EQ(right->count, 2);
    m.Remove(Fake(5));
    m.CheckShape();
    ASSERT_EQ(m.tree.Root(), root);
    ASSERT_EQ(right->count, 2);
    // The left box nearest the one left over comes across.
    std::set<Instance*> moved = {right->entries[0].instance, right->entries[1].instance};
    EXPECT_EQ(moved, (std::set<Instance*>{Fake(6), Fake(7)}));
    int32_t count = 0;
    EXPECT_EQ(m.Search({-10, -10, 2000, 10}, &count), m.BruteSearch({-10, -10, 2000, 10}));
    EXPECT_EQ(m.Search({45, 0, 1012, 1}, &count), m.BruteSearch({45, 0, 1012, 1}));
}

TEST(CollisionTree, TouchingRectanglesOverlapAndTheLineSearchReachesOneUnitFurther) {
    TreeModel m;
    m.Insert(Fake(0), {10, 10, 20, 20});
    int32_t count = 0;
    EXPECT_EQ(m.Search({20, 20, 30, 30}, &count).size(), 1u) << "corners touch";
    EXPECT_EQ(m.Search({20.001f, 10, 30, 30}, &count).size(), 0u);
    // A horizontal line just below the bottom edge, within the extra unit.
    EXPECT_EQ(m.SearchLine(0, 20.5f, 40, 20.5f, &count).size(), 1u);
    EXPECT_EQ(m.SearchLine(0, 21, 40, 21, &count).size(), 0u) << "at max y + 1 it misses";
    // A vertical line half a unit right of the right edge.
    EXPECT_EQ(m.SearchLine(20.5f, 0, 20.5f, 40, &count).size(), 1u);
    EXPECT_EQ(m.SearchLine(21, 0, 21, 40, &count).size(), 0u);
    // A diagonal that passes above the box's top-right corner.
    EXPECT_EQ(m.SearchLine(0, -30, 40, 10, &count).size(), 0u);
    EXPECT_EQ(m.SearchLine(0, 0, 30, 30, &count).size(), 1u);
}

TEST(CollisionTree, VisitorStopsTheWholeSearch) {
    TreeModel m;
    for (int32_t i = 0; i < 50; ++i) m.Insert(Fake(i), {static_cast<float>(i), 0, i + 1.0f, 1});
    int32_t count = 0, visits = 0;
    auto stopAtThree = [](Instance*, void* c) { return ++*static_cast<int32_t*>(c) < 3; };
    EXPECT_FALSE(m.tree.Search({0, 0, 100, 1}, &count, stopAtThree, &visits));
    EXPECT_EQ(visits, 3);
    EXPECT_EQ(count, 3);
}

// Seeded random operations (entries made with handles and by InsertRect,
// moves small and large, removals): every search's and line search's hits
// come in the brute-force list's order, and the shape holds after each step.
// Seed 3 grows to 10,000 entries.
TEST(CollisionTree, RandomOperationsAgreeWithABruteForceListInOrder) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        TreeModel m;
        const bool big = seed == 3;
        const int32_t steps = big ? 20000 : 3000;
        const float world = big ? 4000.0f : 300.0f + 40.0f * static_cast<float>(seed);
        std::vector<Instance*> live;
        int32_t next = 0;
        auto check = [&] {
            for (int32_t q = 0; q < 3; ++q) {
                const CollisionRect r = RandomRect(rng, world, world / 8);
                int32_t count = 0;
                const auto hits = m.Search(r, &count);
                ASSERT_EQ(hits, m.BruteSearch(r));
                ASSERT_EQ(count, static_cast<int32_t>(hits.size()));
                std::uniform_real_distribution<float> pos(-10, world + 10);
                float x0 = pos(rng), y0 = pos(rng), x1 = pos(rng), y1 = pos(rng);
                if (x1 < x0) {
                    std::swap(x0, x1);
                    std::swap(y0, y1);
                }
                const auto lineHits = m.SearchLine(x0, y0, x1, y1, &count);
                ASSERT_EQ(lineHits, m.BruteLine(x0, y0, x1, y1));
                ASSERT_EQ(count, static_cast<int32_t>(lineHits.size()));
            }
        };
        for (int32_t step = 0; step < steps; ++step) {
            std::uniform_int_distribution<int32_t> op(0, 9);
            const int32_t o = live.empty() ? 0 : op(rng);
            std::uniform_int_distribution<size_t> pick(0, live.empty() ? 0 : live.size() - 1);
            if (o < (big ? 6 : 3)) {
                Instance* inst = Fake(next++);
                const CollisionRect r = RandomRect(rng, world, 20);
                if (next % 4 == 0) {
                    m.Insert(inst, r);
                } else {
                    m.Enter(inst, r);
                }
                live.push_back(inst);
            } else if (o < (big ? 7 : 5)) {
                const size_t i = pick(rng);
                m.Remove(live[i]);
                live[i] = live.back();
                live.pop_back();
            } else {
                // Mostly small steps (kept in place), now and then a jump or a
                // change of size (entered again).
                Instance* inst = live[pick(rng)];
                CollisionRect r = m.entries.at(inst).rect;
                std::uniform_real_distribution<float> small(-2, 2), jump(-60, 60), grow(0, 6);
                const bool far = o == 9;
                const float dx = far ? jump(rng) : small(rng), dy = far ? jump(rng) : small(rng);
                const float dw = o == 8 ? grow(rng) : 0;
                m.Move(inst, {r.minx + dx, r.miny + dy, r.maxx + dx + dw, r.maxy + dy + dw});
            }
            if (step % (big ? 1000 : 5) == 0) {
                m.CheckShape();
                check();
                if (HasFatalFailure()) return;
            }
        }
        m.CheckShape();
        check();
        // Removing everything gives back an empty leaf root.
        for (Instance* inst : live) m.Remove(inst);
        EXPECT_EQ(m.tree.Root()->level, 0);
        EXPECT_EQ(m.tree.Root()->count, 0);
        EXPECT_EQ(m.tree.NodesInUse(), 1);
    }
}

// A moved box is searched by where it is, never by its fattened box; small
// moves keep it in place, a move out of the fattened box enters it again,
// and a box that stopped after a long stretch sheds it.
TEST(CollisionTree, FattenedBoxesNeverShowInAnAnswer) {
    TreeModel m;
    for (int32_t i = 0; i < 30; ++i) m.Enter(Fake(i), {i * 40.0f, 0, i * 40.0f + 16, 16});
    Instance* mover = Fake(7);
    const int32_t h = m.entries.at(mover).handle;
    const CollisionRect fat = m.tree.FatBox(h);
    EXPECT_LT(fat.minx, 280) << "the entry is fattened";
    EXPECT_FALSE(m.tree.Move(h, {281, 1, 297, 17}));
    m.entries.at(mover).rect = {281, 1, 297, 17};
    EXPECT_EQ(m.tree.FatBox(h).minx, fat.minx) << "a small move is kept in place";
    m.CheckShape();

    int32_t count = 0;
    // Inside the fattened box, outside the box: left of it, above it, a
    // point just off its corner, and a line beside it.
    EXPECT_TRUE(m.Search({279, 5, 280.5f, 6}, &count).empty());
    EXPECT_TRUE(m.Search({285, -1, 290, 0.5f}, &count).empty());
    EXPECT_TRUE(m.Search({297.5f, 17.5f, 297.5f, 17.5f}, &count).empty());
    EXPECT_TRUE(m.SearchLine(270, 0.5f, 279.9f, -0.5f, &count).empty());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m.Search({297, 17, 297, 17}, &count), std::vector<Instance*>{mover}) << "the corner itself";

    // Steps of 2 in one direction: most stay in place, the box is always found
    // where it is and nowhere else.
    int32_t reentered = 0;
    for (int32_t s = 1; s <= 40; ++s) {
        const CollisionRect r{281.0f + 2 * s, 1, 297.0f + 2 * s, 17};
        reentered += m.tree.Move(h, r);
        m.entries.at(mover).rect = r;
        EXPECT_EQ(m.Search({r.minx - 0.5f, 5, r.minx - 0.25f, 6}, &count), m.BruteSearch({r.minx - 0.5f, 5, r.minx - 0.25f, 6}));
        EXPECT_EQ(m.Search(r, &count), m.BruteSearch(r));
    }
    EXPECT_LT(reentered, 20);
    EXPECT_GT(reentered, 0);
    m.CheckShape();

    // A jump leaves the fattened box, and is not stretched along far; the
    // box then rests in place.
    EXPECT_TRUE(m.tree.Move(h, {600, 200, 616, 216}));
    m.entries.at(mover).rect = {600, 200, 616, 216};
    const CollisionRect rest = m.tree.FatBox(h);
    EXPECT_TRUE(rest.minx < 600 && rest.maxx > 616 && rest.maxx - rest.minx < 40);
    EXPECT_TRUE(rest.miny < 200 && rest.maxy > 216 && rest.maxy - rest.miny < 40);
    EXPECT_FALSE(m.tree.Move(h, {600, 200, 616, 216}));
    // Creeping to the far side of the fattened box: once the box lies far
    // inside one edge it is entered again, tight around where it is.
    bool shed = false;
    for (float x = 600; x < 640 && !shed; x += 1) {
        shed = m.tree.Move(h, {x, 200, x + 16, 216});
        m.entries.at(mover).rect = {x, 200, x + 16, 216};
    }
    EXPECT_TRUE(shed);
    m.CheckShape();
    EXPECT_TRUE(m.Search({590, 190, 599.9f, 215}, &count).empty());
}

// Hits come in the order their entries were made, whatever the moves did to
// the tree; a visitor that stops takes the first of them.
TEST(CollisionTree, HitsComeInEntryOrderThroughMoves) {
    TreeModel m;
    for (int32_t i = 0; i < 40; ++i) m.Enter(Fake(i), {i * 5.0f, 0, i * 5.0f + 10, 10});
    for (int32_t i = 39; i >= 0; --i) m.Move(Fake(i), {i * 5.0f + 1, 1, i * 5.0f + 11, 11});
    for (int32_t i = 0; i < 40; i += 3) m.Move(Fake(i), {100, 100, 110, 110});
    m.CheckShape();
    int32_t count = 0;
    const auto hits = m.Search({0, 0, 300, 300}, &count);
    ASSERT_EQ(hits.size(), 40u);
    for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(hits[i], Fake(i));
    struct First {
        Instance* seen = nullptr;
    } first;
    count = 0;
    EXPECT_FALSE(m.tree.Search({100, 100, 100, 100}, &count,
                               [](Instance* inst, void* c) {
                                   static_cast<First*>(c)->seen = inst;
                                   return false;
                               },
                               &first));
    EXPECT_EQ(first.seen, Fake(0));
    EXPECT_EQ(count, 1);
}

TEST(CollisionTree, RemovalOfAStaleRectangleSearchesTheWholeTree) {
    TreeModel m;
    for (int32_t i = 0; i < 40; ++i) m.Insert(Fake(i), {i * 3.0f, i * 2.0f, i * 3.0f + 2, i * 2.0f + 2});
    // The entry is asked for under a rectangle far from where it lies.
    EXPECT_TRUE(m.tree.Remove({-500, -500, -400, -400}, Fake(17)));
    m.entries.erase(Fake(17));
    m.CheckShape();
    EXPECT_FALSE(m.tree.Remove({0, 0, 1000, 1000}, Fake(17))) << "already gone";
}

// A cleared tree keeps node memory for the next room's entries: it starts
// empty, with order keys from the start and every earlier handle stale, and
// fills again through more than the chunks it kept.
TEST(CollisionTree, ClearedTreeStartsOverOnItsKeptMemory) {
    CollisionTree tree;
    std::vector<int32_t> handles;
    for (int32_t i = 0; i < 20000; ++i)
        handles.push_back(tree.Enter({i % 200 * 20.0f, i / 200 * 20.0f, i % 200 * 20.0f + 8, i / 200 * 20.0f + 8},
                                     Fake(i)));
    tree.Clear();
    EXPECT_EQ(tree.NodesInUse(), 1);
    EXPECT_EQ(tree.Root()->count, 0);
    int32_t count = 0;
    EXPECT_TRUE(tree.Search({-1e9f, -1e9f, 1e9f, 1e9f}, &count, nullptr, nullptr));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(tree.HandleInstance(handles[0]), nullptr);
    EXPECT_EQ(tree.HandleInstance(handles[19999]), nullptr);

    for (int32_t round = 0; round < 2; ++round) {
        // Entered backwards, so that entry order and instance order differ.
        for (int32_t i = 29999; i >= 0; --i)
            tree.Enter({i % 300 * 20.0f, i / 300 * 20.0f, i % 300 * 20.0f + 8, i / 300 * 20.0f + 8}, Fake(i));
        std::vector<Instance*> hits;
        count = 0;
        EXPECT_TRUE(tree.Search({0, 0, 50, 10}, &count, Collect, &hits));
        EXPECT_EQ(hits, (std::vector<Instance*>{Fake(2), Fake(1), Fake(0)}));
        count = 0;
        EXPECT_TRUE(tree.Search({-1e9f, -1e9f, 1e9f, 1e9f}, &count, nullptr, nullptr));
        EXPECT_EQ(count, 30000);
        tree.Clear();
    }
}

}  // namespace
