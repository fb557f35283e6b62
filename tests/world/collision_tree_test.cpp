// The collision tree on its own: seeded random insertions, removals, moves
// and searches against a brute-force list, with the tree's shape checked
// after each step; the split and underflow cases; touching rectangles and the
// line search's extra unit. Entries are stand-in instance pointers: the tree
// never reads through them.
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
    static_cast<std::multiset<Instance*>*>(context)->insert(inst);
    return true;
}

class TreeModel {
public:
    CollisionTree tree;
    std::map<Instance*, CollisionRect> entries;

    void Insert(Instance* inst, const CollisionRect& r) {
        tree.InsertRect({r, nullptr, inst}, 0);
        entries[inst] = r;
    }
    void Remove(Instance* inst) {
        EXPECT_TRUE(tree.Remove(entries.at(inst), inst));
        entries.erase(inst);
    }
    std::multiset<Instance*> Search(const CollisionRect& q, int32_t* count) const {
        std::multiset<Instance*> hits;
        *count = 0;
        EXPECT_TRUE(tree.Search(q, count, Collect, &hits));
        return hits;
    }
    std::multiset<Instance*> BruteSearch(const CollisionRect& q) const {
        std::multiset<Instance*> hits;
        for (const auto& [inst, r] : entries)
            if (CollisionRect_Overlap(r, q)) hits.insert(inst);
        return hits;
    }
    std::multiset<Instance*> SearchLine(float x0, float y0, float x1, float y1, int32_t* count) const {
        std::multiset<Instance*> hits;
        *count = 0;
        EXPECT_TRUE(tree.SearchLine(x0, y0, x1 - x0, y1 - y0, count, Collect, &hits));
        return hits;
    }
    std::multiset<Instance*> BruteLine(float x0, float y0, float x1, float y1) const {
        std::multiset<Instance*> hits;
        for (const auto& [inst, r] : entries)
            if (CollisionRect_LineMeets(x0, y0, x1, y1, r)) hits.insert(inst);
        return hits;
    }

    // Counts 0 to 6 (2 or more below the root), levels one apart down to
    // leaves at 0, every internal rectangle covering what lies below it, and
    // each entry held once.
    void CheckShape() const {
        std::multiset<Instance*> leaves;
        CheckNode(tree.Root(), true, &leaves);
        EXPECT_EQ(leaves.size(), entries.size());
        for (const auto& [inst, r] : entries) EXPECT_EQ(leaves.count(inst), 1u);
    }

private:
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
                EXPECT_TRUE(Covers(e.rect, entries.at(e.instance)) && Covers(entries.at(e.instance), e.rect));
                continue;
            }
            ASSERT_EQ(e.child->level, node->level - 1);
            for (int32_t j = 0; j < e.child->count; ++j) EXPECT_TRUE(Covers(e.rect, e.child->entries[j].rect));
            CheckNode(e.child, false, leaves);
        }
    }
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
    // Far apart clusters separate: the seeds are the pair that wastes most area.
    m.CheckShape();
}

TEST(CollisionTree, UnderflowReinsertsTheRestAndTheRootShrinks) {
    TreeModel m;
    for (int32_t i = 0; i < 7; ++i) m.Insert(Fake(i), {i * 10.0f, 0, i * 10.0f + 5, 5});
    ASSERT_EQ(m.tree.Root()->level, 1);
    const int32_t nodes = m.tree.NodesInUse();
    // Empty the smaller node down to one entry: it is re-inserted and the
    // root, left with one child, gives way to it.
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

// Random operations up to 10,000 entries: every search's hit set and count
// agree with the brute-force list, and the shape holds after each step.
TEST(CollisionTree, RandomOperationsAgreeWithABruteForceList) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        TreeModel m;
        const int32_t target = seed == 3 ? 10000 : 600;
        const float world = seed == 3 ? 4000.0f : 500.0f;
        std::vector<Instance*> live;
        int32_t next = 0, steps = 0;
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
        while (next < target) {
            std::uniform_int_distribution<int32_t> op(0, 9);
            const int32_t o = live.empty() ? 0 : op(rng);
            if (o < 5) {
                Instance* inst = Fake(next++);
                m.Insert(inst, RandomRect(rng, world, 20));
                live.push_back(inst);
            } else if (o < 7) {
                std::uniform_int_distribution<size_t> pick(0, live.size() - 1);
                const size_t i = pick(rng);
                m.Remove(live[i]);
                live[i] = live.back();
                live.pop_back();
            } else {
                // A move: out under the old rectangle, in under the new one.
                std::uniform_int_distribution<size_t> pick(0, live.size() - 1);
                Instance* inst = live[pick(rng)];
                CollisionRect r = m.entries.at(inst);
                std::uniform_real_distribution<float> step(-4, 4);
                const float dx = step(rng), dy = step(rng);
                EXPECT_TRUE(m.tree.Remove(r, inst));
                r = {r.minx + dx, r.miny + dy, r.maxx + dx, r.maxy + dy};
                m.tree.InsertRect({r, nullptr, inst}, 0);
                m.entries[inst] = r;
            }
            if (++steps % (target > 1000 ? 500 : 7) == 0) {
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

TEST(CollisionTree, RemovalOfAStaleRectangleSearchesTheWholeTree) {
    TreeModel m;
    for (int32_t i = 0; i < 40; ++i) m.Insert(Fake(i), {i * 3.0f, i * 2.0f, i * 3.0f + 2, i * 2.0f + 2});
    // The entry is asked for under a rectangle far from where it lies.
    EXPECT_TRUE(m.tree.Remove({-500, -500, -400, -400}, Fake(17)));
    m.entries.erase(Fake(17));
    m.CheckShape();
    EXPECT_FALSE(m.tree.Remove({0, 0, 1000, 1000}, Fake(17))) << "already gone";
}

}  // namespace
