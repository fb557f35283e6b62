// Blocks recycled across frames: the same work each frame takes back the
// blocks the frame before gave, and the blocks of a burst go back to the
// memory manager within a few frames after it. Counted, never timed.
#include "core/recycled_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/memory_manager.h"

namespace {

constexpr size_t kBlock = 600;

bool AllZero(const void* p) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < kBlock; ++i)
        if (bytes[i]) return false;
    return true;
}

// Takes n blocks, dirties them, gives them back; the blocks taken.
std::set<void*> Frame(RecycledBlocks& blocks, int n) {
    std::vector<void*> taken;
    for (int i = 0; i < n; ++i) {
        void* p = blocks.Take();
        EXPECT_TRUE(AllZero(p));
        memset(p, 0xAB, kBlock);
        taken.push_back(p);
    }
    for (void* p : taken) blocks.Give(p);
    MemoryManager::NextFrame();
    return {taken.begin(), taken.end()};
}

class RecycledBlocksTest : public ::testing::Test {
protected:
    void SetUp() override { MemoryManager::EnablePoolsForTesting(); }
};

TEST_F(RecycledBlocksTest, RepeatedFramesReuseTheirBlocksAndABurstGoesBackWithinAFewFrames) {
    RecycledBlocks blocks(kBlock);
    const std::set<void*> first = Frame(blocks, 100);
    EXPECT_EQ(blocks.Waiting(), 100);
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(Frame(blocks, 100), first) << "the same blocks, none new";
        EXPECT_EQ(blocks.Waiting(), 100);
    }
    Frame(blocks, 5000);
    EXPECT_EQ(blocks.Waiting(), 5000) << "the burst's frame keeps its peak";
    int frames = 0;
    while (blocks.Waiting() > 100 && frames < 40) {
        Frame(blocks, 100);
        ++frames;
    }
    EXPECT_LE(blocks.Waiting(), 100);
    EXPECT_LE(frames, 12) << "halving from 5,000 towards 100, a few blocks at each give";
    // Nothing taken for many frames: the next give finds its peak gone.
    for (int i = 0; i < 70; ++i) MemoryManager::NextFrame();
    blocks.Give(blocks.Take());
    EXPECT_LE(blocks.Waiting(), 100 - 8);
}

TEST_F(RecycledBlocksTest, AnotherThreadsBlocksGoStraightToTheMemoryManager) {
    RecycledBlocks blocks(kBlock);
    blocks.Give(blocks.Take());  // this thread owns the list
    EXPECT_EQ(blocks.Waiting(), 1);
    void* mine = blocks.Take();
    std::thread other([&] {
        void* p = blocks.Take();
        EXPECT_TRUE(AllZero(p));
        blocks.Give(p);
        blocks.Give(mine);
    });
    other.join();
    EXPECT_EQ(blocks.Waiting(), 0);
}

// A block taken without clearing comes back as the last user left it; one
// new to the list is zeroed all the same.
TEST_F(RecycledBlocksTest, ABlockTakenWithoutClearingKeepsItsBytes) {
    RecycledBlocks blocks(kBlock);
    void* fresh = blocks.Take(false);
    EXPECT_TRUE(AllZero(fresh));
    memset(fresh, 0xAB, kBlock);
    blocks.Give(fresh);
    void* again = blocks.Take(false);
    ASSERT_EQ(again, fresh);
    const auto* bytes = static_cast<const unsigned char*>(again);
    EXPECT_EQ(bytes[kBlock - 1], 0xAB);
    blocks.Give(again);
    void* cleared = blocks.Take();
    EXPECT_TRUE(AllZero(cleared)) << "cleared when asked";
    blocks.Give(cleared);
}

}  // namespace
