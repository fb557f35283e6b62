// IntMap removal: the entries probed past a removed one move back, so that
// every key left is still found, whatever the order of the removals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "world/event_map.h"

namespace {

struct Item {
    int32_t n;
};

TEST(IntMapRemove, KeepsEveryOtherKeyFoundThroughLongProbeChains) {
    Item items[64];
    IntMap<Item> map(8);
    std::map<int32_t, Item*> expected;
    for (int32_t i = 0; i < 64; ++i) {
        items[i].n = i;
        const int32_t key = i * 1024 - 30000;  // spread keys, many sharing home slots
        map.Insert(key, &items[i]);
        expected[key] = &items[i];
    }
    std::mt19937 random(7);
    std::vector<int32_t> keys;
    for (const auto& [key, item] : expected) keys.push_back(key);
    std::shuffle(keys.begin(), keys.end(), random);
    for (size_t r = 0; r < keys.size(); r += 2) {
        Item* removed = nullptr;
        ASSERT_TRUE(map.Remove(keys[r], &removed));
        EXPECT_EQ(removed, expected[keys[r]]);
        expected.erase(keys[r]);
        ASSERT_EQ(map.count, static_cast<int32_t>(expected.size()));
        for (const auto& [key, item] : expected) ASSERT_EQ(map.Find(key), item) << "key " << key << " lost";
        EXPECT_FALSE(map.Contains(keys[r]));
    }
    EXPECT_FALSE(map.Remove(keys[0])) << "a missing key changes nothing";
    EXPECT_EQ(map.count, 32);
    int32_t visited = 0;
    map.ForEach([&](int32_t, Item*) { ++visited; });
    EXPECT_EQ(visited, 32) << "no empty slot left marked as used";
}

TEST(IntMapRemove, KeyWhoseHashIsZeroIsRemovedLikeAnyOther) {
    // The one key whose hash would be 0 (the empty mark) hashes to 1 instead.
    // k = -1 / 0x9E3779B1 modulo 2^32 (the inverse by Newton's iteration).
    uint32_t inverse = 0x9E3779B1u;
    for (int i = 0; i < 5; ++i) inverse *= 2u - 0x9E3779B1u * inverse;
    const int32_t zeroKey = static_cast<int32_t>(0u - inverse);
    ASSERT_EQ(Hash_Int(static_cast<uint32_t>(zeroKey)) & kHashMask31, 0u);
    Item a{1}, b{2};
    IntMap<Item> map(8);
    map.Insert(zeroKey, &a);
    map.Insert(zeroKey + 1, &b);
    EXPECT_TRUE(map.Remove(zeroKey));
    EXPECT_EQ(map.Find(zeroKey), nullptr);
    EXPECT_EQ(map.Find(zeroKey + 1), &b);
}

}  // namespace
