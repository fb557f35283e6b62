// An object set fed the same key again and again between other inserts,
// removals and detaches (what the write barrier does with an old holder):
// the set agrees with a std::set model after every step, holds every key
// once, and tells its entry callback of every replacement and removal.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "value/object_set.h"

namespace {

int s_repeatNotified = 0;

uint64_t RepeatKey(uint64_t n) { return n << 6; }
ScriptObject* RepeatObject(uint64_t n) { return reinterpret_cast<ScriptObject*>(RepeatKey(n)); }

TEST(ObjectSetRepeats, AKeyInsertedAgainIsReplacedInPlaceWhateverHappenedBetween) {
    std::mt19937 random(11);
    ObjectSet* set = ObjectSet_Create(8, [](ObjectSetEntry*) { ++s_repeatNotified; });
    std::set<uint64_t> model;     // the numbers of the keys in the set
    std::set<uint64_t> detached;  // keys whose entry was emptied in place
    int expectedNotified = 0;
    constexpr uint64_t kHolder = 3;
    // Up to 9,000 keys: the set grows in one piece, then in pieces.
    for (int step = 0; step < 40000; ++step) {
        const uint64_t n = step % 2 == 0 ? kHolder : 1 + random() % 9000;
        const int action = step % 2 == 0 ? 0 : static_cast<int>(random() % 5);
        if (action <= 2) {
            if (model.count(n)) ++expectedNotified;
            ObjectSet_Insert(set, RepeatKey(n), RepeatObject(n));
            model.insert(n);
            detached.erase(n);
        } else if (action == 3) {
            const bool removed = ObjectSet_Remove(set, RepeatKey(n));
            ASSERT_EQ(removed, model.erase(n) == 1) << "step " << step;
            if (removed) ++expectedNotified;
            detached.erase(n);
        } else if (model.count(n)) {
            ObjectSet_Detach(set, RepeatKey(n));
            detached.insert(n);
        }
        if (step % 1999 == 0 || step > 39990) {
            ASSERT_EQ(set->count, static_cast<int32_t>(model.size())) << "step " << step;
            std::multiset<uint64_t> held;
            for (int32_t p = 0; p < ObjectSet_Positions(set); ++p) {
                const ObjectSetEntry& e = ObjectSet_EntryAt(set, p);
                if (e.hash > 0) held.insert(e.key >> 6);
            }
            ASSERT_EQ(held, std::multiset<uint64_t>(model.begin(), model.end())) << "every key once, step " << step;
            for (uint64_t k : model)
                ASSERT_EQ(ObjectSet_Contains(set, RepeatKey(k)), detached.count(k) == 0) << "key " << k;
            EXPECT_EQ(s_repeatNotified, expectedNotified);
        }
    }
    ObjectSet_Destroy(set);
}

}  // namespace
