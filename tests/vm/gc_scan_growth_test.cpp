// The collector thread's scan over a range that grows from cycle to cycle:
// the block its entries go to grows in place or moves (its old entries are
// not kept), and every cycle's sweep and compaction still free exactly the
// unreachable objects and keep the reachable ones, with nothing left in a
// slot the table does not account for. The blocks it outgrows are freed by
// the collector thread.
#include <thread>
#include <vector>

#include "gc_thread_fixture.h"
#include "value/gc_internal.h"

namespace {

class GCScanGrowth : public GCThreadTest {};

TEST_F(GCScanGrowth, EachWiderRangeIsSweptAndCompactedWhole) {
    LoadGame();
    StartThread();
    const GCRetiredCounts retiredBefore = GCBatch_RetiredCounts();
    ScriptObject* link = Global();
    int32_t kept = 0;
    std::vector<WeakRef*> keptWatches;
    // Each round makes four times the last one's objects (a quarter kept),
    // so each cycle's range is wider than any scan before it.
    for (int32_t round = 0, made = 2000; round < 5; ++round, made *= 4) {
        std::vector<WeakRef*> garbageWatches;
        for (int32_t i = 0; i < made; ++i) {
            ScriptObject* garbage = NewStruct();
            if (i % 97 == 0) garbageWatches.push_back(Watch(garbage));
            if (i % 4 != 0) continue;
            ScriptObject* node = NewStruct();
            Set(link, "next", node);
            link = node;
            ++kept;
            if (i % 388 == 0) keptWatches.push_back(Watch(node));
        }
        // A young cycle (sweep) and one of generation 2 (sweep and compaction).
        GC_Collect(round % 2 == 0 ? 0 : 2);
        for (WeakRef* w : garbageWatches) ASSERT_FALSE(Alive(w)) << "round " << round;
        for (WeakRef* w : keptWatches) ASSERT_TRUE(Alive(w)) << "round " << round;
        ExpectTableConsistent();
    }
    GC_Collect(2);
    // The blocks the scan outgrew went back to the system on the collector
    // thread (each one after the job that followed its retirement), none on
    // this one.
    const GCRetiredCounts after = GCBatch_RetiredCounts();
    EXPECT_EQ(after.here, retiredBefore.here);
    for (int32_t i = 0; i < 1000000 && GCBatch_RetiredCounts().byThread < retiredBefore.byThread + 3; ++i)
        std::this_thread::yield();
    EXPECT_GE(GCBatch_RetiredCounts().byThread, retiredBefore.byThread + 3);
    int32_t chain = 0;
    for (ScriptObject* node = Member(Global(), "next"); node; node = Member(node, "next")) ++chain;
    EXPECT_EQ(chain, kept);
}

}  // namespace
