// A new page's blocks are handed out from the highest down without reading
// their links; blocks given back meanwhile come first, and the page goes on
// where it stopped, as if all of it were on the free list.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory_manager.h"

namespace {

struct RunCase {
    const char* name;
    MemoryBucket* bucket;
};

// A bucket of small blocks (a per-thread chain, batches cut from the page)
// and one of large blocks (no chain: each block under the lock).
MemoryBucket s_runSmall(64, 1023);
MemoryBucket s_runLarge(1024, 63);

TEST(MemoryBucketRun, FreedBlocksComeBeforeTheRestOfTheNewPage) {
    for (const RunCase& c : {RunCase{"small", &s_runSmall}, RunCase{"large", &s_runLarge}}) {
        SCOPED_TRACE(c.name);
        MemoryBucket& bucket = *c.bucket;
        bucket.Init();
        const auto size = static_cast<int64_t>(bucket.BlockSize());
        const int32_t perPage = static_cast<int32_t>(bucket.BlocksPerPage());
        std::vector<char*> taken;
        for (int i = 0; i < 40; ++i) taken.push_back(static_cast<char*>(bucket.Pop(false)));
        for (size_t i = 1; i < taken.size(); ++i) ASSERT_EQ(taken[i], taken[i - 1] - size) << i;
        EXPECT_EQ(bucket.UsedCount(), 40);
        EXPECT_EQ(bucket.FreeCount(), perPage - 40);
        g_MemoryFreeBlockCount = 0;
        EXPECT_EQ(bucket.CountFreeBlocks(), perPage - 40);

        // Two blocks back: they come out first, last given first; then the
        // page goes on below the 40 taken.
        bucket.FreeBlock(taken[3]);
        bucket.FreeBlock(taken[7]);
        bucket.FlushThreadCache();
        EXPECT_EQ(bucket.Pop(false), taken[7]);
        EXPECT_EQ(bucket.Pop(false), taken[3]);
        char* next = static_cast<char*>(bucket.Pop(false));
        EXPECT_EQ(next, taken.back() - size);

        // The rest of the page, then a new page from its top.
        std::vector<char*> rest{next};
        for (int32_t i = 41; i < perPage; ++i) rest.push_back(static_cast<char*>(bucket.Pop(false)));
        for (size_t i = 1; i < rest.size(); ++i) ASSERT_EQ(rest[i], rest[i - 1] - size) << i;
        EXPECT_EQ(bucket.FreeCount(), 0);
        g_MemoryFreeBlockCount = 0;
        EXPECT_EQ(bucket.CountFreeBlocks(), 0);
        char* fresh = static_cast<char*>(bucket.Pop(false));
        EXPECT_EQ(fresh, static_cast<char*>(bucket.NewestPage()) + 16 + (perPage + 1) * size -
                             (reinterpret_cast<uintptr_t>(bucket.NewestPage()) + 16) % uint64_t(size) - size);
        EXPECT_EQ(bucket.UsedCount(), perPage + 1);
    }
}

}  // namespace
