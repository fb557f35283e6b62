// Blocks the collector thread makes ahead for the steps: a block taken is
// made again by the thread, zero-filled, and a sweep whose batch outgrows
// the chunks it has takes its new chunks (made ahead or here) without losing
// or repeating an object.
#include <cstring>
#include <thread>
#include <vector>

#include "gc_thread_fixture.h"
#include "value/gc_internal.h"

namespace {

class GCReadyBlocks : public GCThreadTest {
protected:
    // Steps the next automatic cycle to its end a clock check at a time,
    // the thread idle between steps.
    static void StepThroughCycle() {
        g_GC.timeBudget = kSpentBudget;
        bool begun = false;
        for (int32_t i = 0; i < 1000000; ++i) {
            g_GC.minimumWork = 0;
            g_GC.previousObjectCount = GC_ObjectCount();
            GC_Collect(-1);
            while (!GC_ThreadIdle()) std::this_thread::yield();
            if (g_GC.state == GC_STATE_MARKING)
                begun = true;
            else if (begun)
                break;
        }
        g_GC.timeBudget = kGCDefaultTimeBudget;
    }
};

TEST_F(GCReadyBlocks, ATakenBlockIsMadeAgainAheadZeroFilled) {
    LoadGame();
    StartThread();
    // A size of its own: none made ahead before its first request.
    constexpr size_t kBytes = 3 * 4096 + 24;
    const GCReadyCounts before = GCReady_Counts();
    void* first = GCReady_Take(kBytes);
    EXPECT_EQ(GCReady_Counts().here, before.here + 1);
    EXPECT_EQ(GCReady_Counts().ahead, before.ahead);
    ::operator delete(first);
    // The request woke the thread, which makes the next ones.
    void* ahead = nullptr;
    for (int32_t i = 0; i < 100000 && !ahead; ++i) {
        const int64_t taken = GCReady_Counts().ahead;
        void* block = GCReady_Take(kBytes);
        if (GCReady_Counts().ahead > taken) {
            ahead = block;
        } else {
            ::operator delete(block);
            std::this_thread::yield();
        }
    }
    ASSERT_NE(ahead, nullptr);
    std::vector<unsigned char> zeros(kBytes, 0);
    EXPECT_EQ(std::memcmp(ahead, zeros.data(), kBytes), 0);
    ::operator delete(ahead);
}

TEST_F(GCReadyBlocks, ABatchOutgrowingItsChunksFreesEveryObjectOnce) {
    LoadGame();
    StartThread();
    ScriptObject* link = Global();
    std::vector<WeakRef*> keptWatches;
    // Each round's sweep frees three times the last one's objects, so that
    // (run alone) it takes new chunks while the thread scans and frees the
    // batch's front; the batch's chunks outlive a test, so in a run of many
    // tests the largest sweep before may have left enough.
    for (int32_t round = 0, made = 20000; round < 3; ++round, made *= 3) {
        std::vector<WeakRef*> garbageWatches;
        for (int32_t i = 0; i < made; ++i) {
            ScriptObject* garbage = NewStruct();
            if (i % 101 == 0) garbageWatches.push_back(Watch(garbage));
            if (i % 8 != 0) continue;
            ScriptObject* node = NewStruct();
            Set(link, "next", node);
            link = node;
            if (i % 808 == 0) keptWatches.push_back(Watch(node));
        }
        StepThroughCycle();
        GC_Collect(kGCGenerations - 1);  // what the stepped cycle did not collect
        for (WeakRef* w : garbageWatches) ASSERT_FALSE(Alive(w)) << "round " << round;
        for (WeakRef* w : keptWatches) ASSERT_TRUE(Alive(w)) << "round " << round;
        ExpectTableConsistent();
    }
}

}  // namespace
