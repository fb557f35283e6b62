// "DsMutex" between the game thread running map built-ins (the biased way)
// and a network-like thread that fills a map the game thread reads and makes
// and frees event maps of its own (the shared way). Run under the thread
// checker, any hole in the exclusion is a reported race on the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "data/ds_builtins.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "ds_test_support.h"
#include "value/rvalue.h"

namespace {

class DsMapLockThreads : public DsTest {};

TEST_F(DsMapLockThreads, AFillingThreadAndTheGameThreadsMapBuiltinsExcludeEachOther) {
    constexpr int kAdded = 2000;
    RValue map = Hold(Call("ds_map_create", {}));
    const int32_t index = Ref_PayloadIndex(map.i64);
    std::atomic<bool> done{false};
    std::thread network([&] {
        for (int i = 0; i < kAdded; ++i) {
            DsMap_AddReal(index, ("k" + std::to_string(i)).c_str(), i);
            {
                // A whole-number key as well: the dense part the game thread's
                // short look-ups read grows under the lock.
                DsLockGuard lock;
                const RValue key = RValue_MakeReal(1000 + i), value = RValue_MakeReal(i);
                DsMap_GetByIndex(index)->Set(&key, &value, nullptr);
            }
            // An event's map, made, filled and freed as a callback would.
            const int32_t event = DsMap_CreateWithEntries(1, "id", double(i), static_cast<const char*>(nullptr));
            DsMap_AddString(event, "status", "done");
            DsMap_DestroyByIndex(event);
        }
        done = true;
    });
    // The game thread reads and writes the same map meanwhile: the keys come
    // in order, so the last one a size counts is there with its value.
    double lastSize = 0;
    int64_t rounds = 0;
    for (bool finished = false; !finished; ++rounds) {
        finished = done.load();
        RValue size = Call("ds_map_size", {map});
        const double entries = size.real;  // the game thread's own keys (-1 .. -8) included
        EXPECT_GE(entries, lastSize);
        lastSize = entries;
        const int added = (static_cast<int>(entries) - static_cast<int>(std::min<int64_t>(rounds, 8))) / 2;
        if (added > 0) {
            RValue key = Test_String(("k" + std::to_string(added - 1)).c_str());
            RValue found = Call("ds_map_find_value", {map, key});
            EXPECT_EQ(Ds_Describe(found), std::to_string(added - 1));
            RValue_Free(&found);
            RValue_Free(&key);
        }
        RValue byNumber = Call("ds_map_find_value", {map, Real(1000 + double(rounds % kAdded))});
        if (RValue_Kind(&byNumber) != RVK_UNDEFINED) {
            EXPECT_EQ(byNumber.real, double(rounds % kAdded));
        }
        RValue set = Call("ds_map_set", {map, Real(-1 - double(rounds % 8)), Real(double(rounds))});
        RValue_Free(&set);
        EXPECT_EQ(Call("ds_map_exists", {map, Real(-1 - double(rounds % 8))}).real, 1);
    }
    network.join();
    EXPECT_EQ(Call("ds_map_size", {map}).real, 2 * kAdded + std::min<int64_t>(rounds, 8));
    if (!g_DsMutex.BiasedHere()) GTEST_SKIP() << "no process-wide barrier here: the game thread took the shared way";
}

}  // namespace
