// IdMap against std::unordered_map on the same operations: every lookup
// agrees after every step, through growth, shrinking and the entries that
// removals pull back; copies and moves carry the entries; a table emptied
// every frame keeps its room while its recent peak lasts.
#include "core/id_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/memory_manager.h"

namespace {

struct Ref {
    int32_t a = -1;
    int64_t b = 0;
};

void ExpectSame(const IdMap<Ref>& map, const std::unordered_map<int32_t, Ref>& model, int32_t lowest,
                int32_t highest) {
    ASSERT_EQ(map.size(), model.size());
    for (int32_t id = lowest; id <= highest; ++id) {
        const auto* e = map.find(id);
        auto m = model.find(id);
        ASSERT_EQ(e != map.end(), m != model.end()) << "id " << id;
        if (!e) continue;
        EXPECT_EQ(e->first, id);
        EXPECT_EQ(e->second.a, m->second.a);
        EXPECT_EQ(e->second.b, m->second.b);
    }
}

TEST(IdMapTest, AgreesWithAnUnorderedMapThroughInsertsReplacementsAndRemovals) {
    std::mt19937 random(7);
    IdMap<Ref> map;
    std::unordered_map<int32_t, Ref> model;
    // Ids from a narrow range (many collisions and replacements) and a wide
    // one (growth), negative ids included.
    for (int step = 0; step < 20000; ++step) {
        const bool wide = step % 3 == 0;
        const auto id = static_cast<int32_t>(wide ? random() % 20000 : random() % 97) - 40;
        const Ref value{static_cast<int32_t>(step), int64_t{step} * 3};
        switch (random() % 4) {
        case 0:
            map.Set(id, value);
            model[id] = value;
            break;
        case 1: {
            const auto [entry, added] = map.emplace(id, value);
            const bool modelAdded = model.emplace(id, value).second;
            ASSERT_EQ(added, modelAdded);
            EXPECT_EQ(entry->second.a, model[id].a);
            break;
        }
        case 2:
            ASSERT_EQ(map.erase(id), model.erase(id));
            break;
        default:
            if (auto* e = map.find(id)) {
                map.erase(e);
                model.erase(id);
            }
            break;
        }
        if (step % 997 == 0) ExpectSame(map, model, -40, 20000);
    }
    ExpectSame(map, model, -40, 20000);
    while (!model.empty()) {
        const int32_t id = model.begin()->first;
        ASSERT_EQ(map.erase(id), 1u);
        model.erase(id);
    }
    ExpectSame(map, model, -40, 20000);
    EXPECT_TRUE(map.empty());
}

TEST(IdMapTest, AtThrowsForAMissingIdAndCopiesAndMovesCarryTheEntries) {
    IdMap<int32_t> map;
    EXPECT_THROW(map.at(5), std::out_of_range);
    EXPECT_FALSE(map.contains(5));
    for (int32_t id = 0; id < 100; ++id) map.Set(id, id * 2);
    map.at(7) = 70;

    IdMap<int32_t> copy(map);
    copy.Set(7, 71);
    EXPECT_EQ(map.at(7), 70) << "the copy has tables of its own";
    EXPECT_EQ(copy.at(99), 198);

    IdMap<int32_t> moved(std::move(copy));
    EXPECT_EQ(moved.size(), 100u);
    EXPECT_EQ(moved.at(7), 71);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from map is empty
    EXPECT_EQ(copy.find(7), copy.end());

    copy = map;
    EXPECT_EQ(copy.at(7), 70);
    map.clear();
    EXPECT_FALSE(map.contains(7));
    EXPECT_EQ(copy.size(), 100u);
    map = std::move(copy);
    EXPECT_EQ(map.at(50), 100);
}

TEST(IdMapTest, ATableFilledAndEmptiedEveryFrameKeepsItsRoomWhileItsPeakLasts) {
    IdMap<int32_t> map;
    const uint64_t before = MemoryManager::BytesInUse();
    auto frame = [&](int32_t n, int32_t base) {
        for (int32_t i = 0; i < n; ++i) map.Set(base + i, i);
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(map.erase(base + i), 1u);
        MemoryManager::NextFrame();
    };
    frame(5000, 0);
    const uint64_t held = MemoryManager::BytesInUse() - before;
    EXPECT_GT(held, 5000u * sizeof(IdMap<int32_t>::Entry)) << "emptied in the frame of its peak, it keeps its table";
    for (int32_t f = 1; f < 4; ++f) {
        frame(5000, f * 5000);
        EXPECT_EQ(MemoryManager::BytesInUse() - before, held) << "frame " << f;
    }
    for (int32_t f = 0; f < 20; ++f) frame(10, 100000 + f * 10);
    EXPECT_LT(MemoryManager::BytesInUse() - before, held / 8) << "the peak gone, the table shrinks";
}

// Ids that live long (made first) beside ids made and freed every frame,
// the new ones' home positions wrapping round onto the living ones' again
// and again: no entry lies far from home. With the ids' order kept as the
// table's, each new id whose home fell in the living run probed to its end.
TEST(IdMapTest, NewIdsBesideLongLivedOnesStayNearTheirHomes) {
    IdMap<int32_t> map;
    constexpr int32_t kLiving = 10000;
    for (int32_t id = 100001; id <= 100000 + kLiving; ++id) map.Set(id, id);
    int32_t next = 100001 + kLiving, longest = 0;
    for (int32_t frame = 0; frame < 12; ++frame) {
        for (int32_t i = 0; i < kLiving; ++i) map.Set(next + i, i);
        longest = std::max(longest, map.LongestProbe());
        for (int32_t i = 0; i < kLiving; ++i) ASSERT_EQ(map.erase(next + i), 1u);
        next += kLiving;
    }
    EXPECT_EQ(map.size(), static_cast<size_t>(kLiving));
    EXPECT_LE(longest, 128) << "about a run of 64 ids past home at most";
    for (int32_t id = 100001; id <= 100000 + kLiving; id += 997) EXPECT_EQ(map.at(id), id);
}

}  // namespace
