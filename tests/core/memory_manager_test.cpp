#include "core/memory_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/allocation_handover.h"
#include "core/fault.h"
#include "core/robin_hood.h"
#include "support/capture_console.h"

namespace {

uint32_t WordBefore(const void* p, int bytes) {
    uint32_t v;
    memcpy(&v, static_cast<const char*>(p) - bytes, sizeof v);
    return v;
}

bool AllBytesAre(const void* p, size_t n, unsigned char value) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != value) return false;
    return true;
}

// Pools on for this process, whatever the build (every test is its own
// process under ctest).
class PooledMemory : public ::testing::Test {
protected:
    void SetUp() override { MemoryManager::EnablePoolsForTesting(); }
};

TEST(MemoryManager, ZeroSizesAndNullAddresses) {
    EXPECT_EQ(MemoryManager::Alloc(0, __FILE__, __LINE__, true), nullptr);
    EXPECT_EQ(MemoryManager::AllocRaw(0), nullptr);
    EXPECT_EQ(MemoryManager::AllocArray(0, 8), nullptr);
    EXPECT_EQ(MemoryManager::AllocArray(8, 0), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(0, 64, __FILE__, __LINE__, true), nullptr);
    EXPECT_EQ(::operator new(0, std::nothrow), nullptr);
    MemoryManager::Free(nullptr);
    EXPECT_EQ(MemoryManager::ReAlloc(nullptr, 0, __FILE__, __LINE__), nullptr);

    uint64_t before = MemoryManager::BytesInUse();
    auto* fresh = static_cast<unsigned char*>(MemoryManager::ReAlloc(nullptr, 600, __FILE__, __LINE__));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(AllBytesAre(fresh, 600, 0));
    EXPECT_EQ(MemoryManager::BytesInUse(), before + 600);
    EXPECT_EQ(MemoryManager::ReAlloc(fresh, 0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(MemoryManager::BytesInUse(), before);

    // The throwing operator new never gives null, not even for 0 bytes.
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
}

TEST(MemoryManager, SystemBlockHeaderAndExactStatistics) {
    uint64_t before = MemoryManager::BytesInUse();
    uint64_t peakBefore = MemoryManager::PeakBytes();
    void* p = MEM_ALLOC(5000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(WordBefore(p, 24), 5000u);
    EXPECT_EQ(WordBefore(p, 20), 0xDEADC0DEu);
    EXPECT_EQ(WordBefore(p, 16), 0xBAADB00Bu);
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    EXPECT_EQ(MemoryManager::PooledBlockSize(p), 0u);
    EXPECT_TRUE(AllBytesAre(p, 5000, 0));
    EXPECT_EQ(MemoryManager::BytesInUse(), before + 5000);
    EXPECT_GE(MemoryManager::PeakBytes(), before + 5000);
    EXPECT_GE(MemoryManager::PeakBytes(), peakBefore);

    uint64_t peak = MemoryManager::PeakBytes();
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::BytesInUse(), before);
    EXPECT_EQ(MemoryManager::PeakBytes(), peak);
}

TEST(MemoryManager, ScalarNewIsZeroFilledAndManaged) {
    uint64_t before = MemoryManager::BytesInUse();
    void* p = ::operator new(700);
    EXPECT_TRUE(AllBytesAre(p, 700, 0));
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    EXPECT_EQ(MemoryManager::BytesInUse(), before + 700);
    ::operator delete(p, 700);
    EXPECT_EQ(MemoryManager::BytesInUse(), before);

    auto* values = new std::vector<std::string>(100, std::string(40, 'x'));
    EXPECT_EQ((*values)[99], std::string(40, 'x'));
    delete values;
}

TEST(MemoryManager, ForeignMemoryIsRefused) {
    CaptureConsole console;
    alignas(16) unsigned char foreign[64] = {};
    MemoryManager::Free(foreign + 32);
    EXPECT_TRUE(console.Contains("refusing to free"));
    EXPECT_FALSE(MemoryManager::IsAllocated(foreign + 32));
}

TEST(MemoryManagerDeathTest, ReallocOfForeignMemoryStops) {
    alignas(16) static unsigned char foreign[64] = {};
    EXPECT_DEATH(
        {
            CaptureConsole console(true);
            MemoryManager::ReAlloc(foreign + 32, 10, __FILE__, __LINE__);
        },
        "Why are we reallocing a block that we didn't alloc\\?!");
}

TEST(MemoryManager, ResizeKeepsContentsAndSystemBlockOfSameSizeStays) {
    auto* p = static_cast<char*>(MEM_ALLOC(600));
    memcpy(p, "abcdef", 6);
    EXPECT_EQ(MemoryManager::ReAlloc(p, 600, __FILE__, __LINE__), p);

    uint64_t before = MemoryManager::BytesInUse();
    auto* grown = static_cast<char*>(MemoryManager::ReAlloc(p, 3000, __FILE__, __LINE__));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(memcmp(grown, "abcdef", 6), 0);
    EXPECT_TRUE(AllBytesAre(grown + 600, 2400, 0));
    EXPECT_EQ(MemoryManager::BytesInUse(), before + 2400);

    void* ref = grown;
    EXPECT_EQ(MemoryManager::ReAllocRef(&ref, 4, __FILE__, __LINE__), ref);
    EXPECT_EQ(memcmp(ref, "abcd", 4), 0);
    MemoryManager::Free(ref);
}

TEST(MemoryManager, AlignedBlocks) {
    for (uint64_t alignment : {1, 8, 16, 64, 256, 4096}) {
        for (uint64_t size : {1, 100, 1000, 16384}) {
            SCOPED_TRACE(testing::Message() << "alignment " << alignment << " size " << size);
            // Once over first: with the pools on (an earlier test of this
            // process), the first block of a size class takes a page that
            // stays.
            MemoryManager::Free(MemoryManager::ReAlloc(MemoryManager::AllocAligned(size, alignment, __FILE__, __LINE__, true),
                                                       size + 10, __FILE__, __LINE__));
            uint64_t before = MemoryManager::BytesInUse();
            auto* p = static_cast<unsigned char*>(MemoryManager::AllocAligned(size, alignment, __FILE__, __LINE__, true));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
            EXPECT_TRUE(AllBytesAre(p, size, 0));
            EXPECT_TRUE(MemoryManager::IsAllocated(p) || MemoryManager::PooledBlockSize(p) != 0);
            memset(p, 0xC3, size);

            // Resizing gives an ordinary block holding the old contents.
            auto* moved = static_cast<unsigned char*>(MemoryManager::ReAlloc(p, size + 10, __FILE__, __LINE__));
            ASSERT_NE(moved, nullptr);
            EXPECT_TRUE(AllBytesAre(moved, size, 0xC3));
            EXPECT_TRUE(AllBytesAre(moved + size, 10, 0));
            MemoryManager::Free(moved);
            EXPECT_EQ(MemoryManager::BytesInUse(), before);
        }
    }
    CaptureConsole console;
    EXPECT_EQ(MemoryManager::AllocAligned(10, 24, __FILE__, __LINE__, false), nullptr);
    EXPECT_TRUE(console.Contains("bad alignment 24"));
}

TEST(MemoryManager, ArrayAndTextForms) {
    auto* zeroed = static_cast<unsigned char*>(MemoryManager::AllocArray(25, 40));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_TRUE(AllBytesAre(zeroed, 1000, 0));
    MemoryManager::Free(zeroed);

    char* copy = MemoryManager::StrDup("pooled text");
    EXPECT_STREQ(copy, "pooled text");
    MemoryManager::Free(copy);
    EXPECT_EQ(MemoryManager::StrDup(nullptr), nullptr);

    void* raw = MemoryManager::AllocRaw(24);
    EXPECT_NE(raw, nullptr);
    MemoryManager::Free(raw);
}

TEST(MemoryManager, DumpMemoryPassesAndPrintsOnlyNonZeroFigures) {
    if (MemoryManager::GetFreePooledBytes() != 0) GTEST_SKIP() << "pools already hold free blocks in this process";
    void* held = MEM_ALLOC(3 << 20);
    std::vector<std::pair<std::string, int64_t>> figures;
    CaptureConsole console;
    MemoryManager::DumpMemory(
        [](void* user, const char* key, int64_t value) {
            static_cast<decltype(figures)*>(user)->emplace_back(key, value);
        },
        &figures, 0);
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[0].first, "totalUsed");
    EXPECT_GE(figures[0].second, int64_t(3) << 20);
    EXPECT_EQ(figures[1].first, "peakUsage");
    std::string text = console.Text();
    EXPECT_THAT(text, testing::MatchesRegex("Total memory used = [0-9]+ \\(0x[0-9a-f]{8,}\\) bytes [0-9]+\\.[0-9]{2}MB\n"
                                            "Peak memory used = [0-9]+ \\(0x[0-9a-f]{8,}\\) bytes [0-9]+\\.[0-9]{2}MB\n"));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("Free memory")));
    MemoryManager::Free(held);
}

TEST_F(PooledMemory, DumpMemoryReportsThreeFiguresInOrder) {
    void* pooled = MEM_ALLOC(40);  // makes a page with free blocks
    void* held = MEM_ALLOC(1 << 20);
    std::vector<std::string> keys;
    CaptureConsole console;
    MemoryManager::DumpMemory(
        [](void* user, const char* key, int64_t value) {
            EXPECT_GT(value, 0);
            static_cast<std::vector<std::string>*>(user)->push_back(key);
        },
        &keys, 1);
    EXPECT_THAT(keys, testing::ElementsAre("totalUsed", "free", "peakUsage"));
    EXPECT_EQ(console.Text(), "");  // quiet
    MemoryManager::Free(held);
    MemoryManager::Free(pooled);
}

TEST_F(PooledMemory, SizeClassBoundaries) {
    const struct {
        uint64_t size;
        uint64_t blockSize;  // 0: a system block
    } cases[] = {
        {1, 8},     {8, 8},     {9, 16},    {16, 16},   {17, 32},      {64, 64},          {65, 128},
        {200, 256}, {257, 512}, {512, 512}, {513, 0},   {16383, 0},    {16384, 16384},    {16385, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        void* p = MEM_ALLOC(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(MemoryManager::PooledBlockSize(p), c.blockSize);
        EXPECT_EQ(MemoryManager::IsAllocated(p), c.blockSize == 0);
        if (c.blockSize) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.blockSize, 0u);
        }
        MemoryManager::Free(p);
    }
}

TEST_F(PooledMemory, PooledBlocksMoveFreeBytesNotBytesInUse) {
    MemoryManager::Free(MEM_ALLOC(100));  // the 128-byte class has its page now
    uint64_t inUse = MemoryManager::BytesInUse();
    uint64_t freePooled = MemoryManager::GetFreePooledBytes();
    void* p = MEM_ALLOC(100);
    EXPECT_EQ(MemoryManager::BytesInUse(), inUse);
    EXPECT_EQ(MemoryManager::GetFreePooledBytes(), freePooled - 128);
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::GetFreePooledBytes(), freePooled);

    // The first page of a class is one system block of the page's size.
    uint64_t beforePage = MemoryManager::BytesInUse();
    void* first = MEM_ALLOC(16384);
    uint64_t pageBytes = MemoryManager::BytesInUse() - beforePage;
    EXPECT_TRUE(pageBytes == 0 || pageBytes == 278544u) << pageBytes;
    MemoryManager::Free(first);
}

// Held frees go back to their pools in chains: nothing returns before the
// outermost End (or a chain's limit), then every block does, in both size
// classes, while system blocks are freed at once.
TEST_F(PooledMemory, HeldFreesReturnToThePoolsTogether) {
    MemoryManager::Free(MEM_ALLOC(24));
    MemoryManager::Free(MEM_ALLOC(200));
    std::vector<void*> small, large, many;  // (their own storage comes from the manager too)
    small.reserve(10);
    large.reserve(10);
    many.reserve(1000);
    uint64_t freePooled = MemoryManager::GetFreePooledBytes();
    uint64_t inUse = MemoryManager::BytesInUse();
    for (int i = 0; i < 10; ++i) {
        small.push_back(MEM_ALLOC(24));
        large.push_back(MEM_ALLOC(200));
    }
    void* system = MEM_ALLOC(5000);
    EXPECT_EQ(MemoryManager::GetFreePooledBytes(), freePooled - 10 * (32 + 256));
    MemoryManager::BeginHeldFrees();
    MemoryManager::BeginHeldFrees();
    for (int i = 0; i < 10; ++i) {
        MemoryManager::Free(small[i]);
        MemoryManager::Free(large[i]);
    }
    MemoryManager::Free(system);
    EXPECT_EQ(MemoryManager::BytesInUse(), inUse);
    MemoryManager::EndHeldFrees();
    EXPECT_EQ(MemoryManager::GetFreePooledBytes(), freePooled - 10 * (32 + 256));  // still held
    MemoryManager::EndHeldFrees();
    EXPECT_EQ(MemoryManager::GetFreePooledBytes(), freePooled);
    // The blocks are usable again, last freed first.
    EXPECT_EQ(MEM_ALLOC(200), large[9]);
    MemoryManager::Free(large[9]);

    // A long run of held frees goes back in bounded chains as it grows.
    for (int i = 0; i < 1000; ++i) many.push_back(MEM_ALLOC(24));
    MemoryManager::BeginHeldFrees();
    for (void* p : many) MemoryManager::Free(p);
    EXPECT_GT(MemoryManager::GetFreePooledBytes(), freePooled - 1000 * 32);
    MemoryManager::EndHeldFrees();
    EXPECT_EQ(MemoryManager::GetFreePooledBytes(), freePooled);
}

// The class apart hands out blocks of its size from pages of its own: never
// one that the size class of the same size holds, freed alone or in held
// chains back to its own pool, and counted in the free pooled bytes.
TEST_F(PooledMemory, ClassApartKeepsItsBlocksOffTheSizeClassPages) {
    constexpr uint64_t kBytes = MemoryManager::kApartBlockBytes;
    MemoryManager::Free(MemoryManager::AllocApart(kBytes, false));
    MemoryManager::Free(MEM_ALLOC(kBytes));
    std::vector<void*> apart, plain;
    apart.reserve(300);
    plain.reserve(300);
    const uint64_t freePooled = MemoryManager::GetFreePooledBytes();
    const uint64_t inUse = MemoryManager::BytesInUse();
    for (int i = 0; i < 300; ++i) {
        apart.push_back(MemoryManager::AllocApart(kBytes, i % 2 == 0));
        plain.push_back(MEM_ALLOC(kBytes));
    }
    EXPECT_EQ(MemoryManager::BytesInUse(), inUse);
    EXPECT_EQ(MemoryManager::GetFreePooledBytes(), freePooled - 600 * kBytes);
    EXPECT_TRUE(AllBytesAre(apart[0], kBytes, 0));
    const auto [lowest, highest] = std::minmax_element(plain.begin(), plain.end());
    for (void* p : apart) {
        EXPECT_EQ(MemoryManager::PooledBlockSize(p), kBytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kBytes, 0u);
        EXPECT_FALSE(p >= *lowest && p <= *highest) << "a block apart among the size class's blocks";
    }
    MemoryManager::BeginHeldFrees();
    for (int i = 0; i < 300; ++i) {
        MemoryManager::Free(apart[i]);
        MemoryManager::Free(plain[i]);
    }
    MemoryManager::EndHeldFrees();
    EXPECT_EQ(MemoryManager::GetFreePooledBytes(), freePooled);
    // Each pool hands its own blocks out again.
    void* again = MemoryManager::AllocApart(kBytes, false);
    EXPECT_NE(std::find(apart.begin(), apart.end(), again), apart.end());
    MemoryManager::Free(again);

    // Any other size is a system block.
    void* other = MemoryManager::AllocApart(kBytes + 1, true);
    EXPECT_TRUE(MemoryManager::IsAllocated(other));
    EXPECT_TRUE(AllBytesAre(other, kBytes + 1, 0));
    MemoryManager::Free(other);
    EXPECT_EQ(MemoryManager::BytesInUse(), inUse);
}

// Another thread's held frees come back as chains taken whole, whose blocks
// name a block further down in their second word: every block is still
// handed out once and cleared whole, and an 8-byte block, with no second
// word, has none written over its neighbour.
TEST_F(PooledMemory, HeldFreesOfAnotherThreadComeBackOnceEachAndSmallBlocksKeepTheirNeighbours) {
    constexpr int kCount = 600;  // more than two held chains
    std::vector<void*> maps, smalls;
    maps.reserve(kCount);
    smalls.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        maps.push_back(MEM_ALLOC(200));
        smalls.push_back(MEM_ALLOC(8));
        memset(smalls.back(), i & 0x7F, 8);
    }
    std::thread([&] {
        MemoryManager::BeginHeldFrees();
        for (int i = 0; i < kCount; ++i) {
            MemoryManager::Free(maps[size_t(i)]);
            if (i % 2) MemoryManager::Free(smalls[size_t(i)]);
        }
        MemoryManager::EndHeldFrees();
    }).join();
    for (int i = 0; i < kCount; i += 2) EXPECT_TRUE(AllBytesAre(smalls[size_t(i)], 8, i & 0x7F)) << i;

    std::vector<void*> again;
    again.reserve(4 * kCount);
    for (int i = 0; i < 4 * kCount; ++i) {
        again.push_back(MEM_ALLOC(200));
        ASSERT_TRUE(AllBytesAre(again.back(), 256, 0)) << i;
    }
    std::vector<void*> sorted = again;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (void* p : maps) EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), p));
    for (void* p : again) MemoryManager::Free(p);
    for (int i = 0; i < kCount; i += 2) MemoryManager::Free(smalls[size_t(i)]);
}

TEST_F(PooledMemory, ClearedPooledBlockIsZeroOverItsWholeSlot) {
    void* p = MEM_ALLOC_RAW(200);
    ASSERT_EQ(MemoryManager::PooledBlockSize(p), 256u);
    memset(p, 0xAB, 256);
    MemoryManager::Free(p);
    void* again = MEM_ALLOC(200);
    ASSERT_EQ(again, p);  // the free list hands back the block just freed
    EXPECT_TRUE(AllBytesAre(again, 256, 0));
    MemoryManager::Free(again);
}

TEST_F(PooledMemory, ResizeWithinTheSizeClassKeepsTheAddress) {
    auto* p = static_cast<char*>(MEM_ALLOC(10));
    memcpy(p, "0123456789", 10);
    EXPECT_EQ(MemoryManager::ReAlloc(p, 16, __FILE__, __LINE__), p);
    auto* moved = static_cast<char*>(MemoryManager::ReAlloc(p, 100, __FILE__, __LINE__));
    EXPECT_EQ(MemoryManager::PooledBlockSize(moved), 128u);
    EXPECT_EQ(memcmp(moved, "0123456789", 10), 0);
    auto* system = static_cast<char*>(MemoryManager::ReAlloc(moved, 1000, __FILE__, __LINE__));
    EXPECT_TRUE(MemoryManager::IsAllocated(system));
    EXPECT_EQ(memcmp(system, "0123456789", 10), 0);
    MemoryManager::Free(system);
}

TEST(MemoryManager, BlockFromBeforeThePoolsIsFreedAfterThem) {
    void* early = MEM_ALLOC(24);
    if (MemoryManager::PooledBlockSize(early) != 0) {
        MemoryManager::Free(early);
        GTEST_SKIP() << "pools were already on in this process";
    }
    MemoryManager::EnablePoolsForTesting();
    void* pooled = MEM_ALLOC(24);
    EXPECT_EQ(MemoryManager::PooledBlockSize(pooled), 32u);
    uint64_t before = MemoryManager::BytesInUse();
    MemoryManager::Free(early);
    EXPECT_EQ(MemoryManager::BytesInUse(), before - 24);
    MemoryManager::Free(pooled);
}

TEST(MemoryBucket, FreshPageHandsOutItsHighestBlockFirst) {
    static MemoryBucket bucket(8, 16383);  // a pool of its own, like the value cells'
    bucket.Init();
    EXPECT_EQ(bucket.PageBytes(), 131096u);
    auto* first = static_cast<char*>(bucket.Pop(false));
    auto* page = static_cast<char*>(bucket.NewestPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(first - page, 131080);
    auto* second = static_cast<char*>(bucket.Pop(true));
    EXPECT_EQ(second, first - 8);
    EXPECT_TRUE(AllBytesAre(second, 8, 0));
    EXPECT_TRUE(AllBytesAre(page + 16, 8, 0x78));  // the gap before block 0
    EXPECT_EQ(bucket.UsedCount(), 2);
    EXPECT_EQ(bucket.FreeCount(), 16381);
    EXPECT_EQ(bucket.CountFreeBlocks(), 16381);

    // The page is registered, so the manager returns its blocks to this bucket.
    EXPECT_EQ(MemoryManager::PooledBlockSize(first), 8u);
    EXPECT_FALSE(MemoryManager::IsAllocated(first));
    MemoryManager::Free(first);
    MemoryManager::Free(second);
    EXPECT_EQ(bucket.UsedCount(), 0);
    EXPECT_EQ(bucket.FreeCount(), 16383);
    EXPECT_EQ(bucket.Pop(false), second);
}

TEST(MemoryBucket, AThreadsChainOfFreeBlocksGoesBackWhenItEnds) {
    static MemoryBucket bucket(16, 4095);
    bucket.Init();
    std::vector<void*> kept(100);
    std::thread worker([&] {
        // More than a refill's batch, freed again: part of them stays in the
        // thread's chain until it ends.
        for (void*& p : kept) p = bucket.Pop(false);
        for (void* p : kept) bucket.FreeBlock(p);
        kept.assign(3, nullptr);
        for (void*& p : kept) p = bucket.Pop(true);
    });
    worker.join();
    EXPECT_EQ(bucket.UsedCount(), 3);
    EXPECT_EQ(bucket.FreeCount(), 4092);
    EXPECT_EQ(bucket.CountFreeBlocks(), 4092);
    for (void* p : kept) bucket.FreeBlock(p);  // freed on another thread than the one that took them
    EXPECT_EQ(bucket.UsedCount(), 0);
    EXPECT_EQ(bucket.CountFreeBlocks(), 4095);

    // Init abandons the chains with the free list: what follows comes from a new page.
    void* before = bucket.Pop(false);
    bucket.Init();
    auto* after = static_cast<char*>(bucket.Pop(false));
    auto* page = static_cast<char*>(bucket.NewestPage());
    EXPECT_NE(after, before);
    EXPECT_TRUE(after > page && after < page + bucket.PageBytes());
    EXPECT_EQ(bucket.UsedCount(), 1);
}

// Links blocks[from, to) through their first words, in order; the last one
// is left pointing at a stray block, which FreeChain must not follow.
void LinkChain(const std::vector<void*>& blocks, size_t from, size_t to) {
    for (size_t i = from; i + 1 < to; ++i) memcpy(blocks[i], &blocks[i + 1], sizeof(void*));
    memcpy(blocks[to - 1], &blocks[0], sizeof(void*));
}

// A chain given back whole is handed out in its own order, the last chain
// given back first, and counts as free until its blocks are taken; a thread
// holding part of one gives the rest back when asked for the counts.
TEST(MemoryBucket, ChainsGivenBackWholeAreHandedOutInOrderAndCounted) {
    static MemoryBucket bucket(64, 1023);
    bucket.Init();
    std::vector<void*> blocks(300);
    for (void*& p : blocks) p = bucket.Pop(false);
    LinkChain(blocks, 0, 100);
    LinkChain(blocks, 100, 300);
    bucket.FreeChain(blocks[0], blocks[99], 100);
    bucket.FreeChain(blocks[100], blocks[299], 200);
    EXPECT_EQ(bucket.UsedCount(), 0);
    EXPECT_EQ(bucket.FreeCount(), 1023);
    EXPECT_EQ(bucket.CountFreeBlocks(), 1023);
    for (size_t i = 100; i < 300; ++i) ASSERT_EQ(bucket.Pop(false), blocks[i]) << i;
    EXPECT_EQ(bucket.Pop(true), blocks[0]);
    EXPECT_TRUE(AllBytesAre(blocks[0], 64, 0));
    EXPECT_EQ(bucket.FreeCount(), 1023 - 201);
    EXPECT_EQ(bucket.CountFreeBlocks(), 1023 - 201);
    EXPECT_EQ(bucket.Pop(false), blocks[1]);  // the rest of the chain, given back whole, is taken again
    EXPECT_EQ(bucket.UsedCount(), 202);

    // A bucket of large blocks has no thread chains: a chain joins its free list.
    static MemoryBucket large(1024, 63);
    large.Init();
    std::vector<void*> big(63);
    for (void*& p : big) p = large.Pop(false);
    LinkChain(big, 0, 63);
    large.FreeChain(big[0], big[62], 63);
    for (size_t i = 0; i < 63; ++i) ASSERT_EQ(large.Pop(false), big[i]) << i;
    EXPECT_EQ(large.FreeCount(), 0);
    EXPECT_EQ(large.UsedCount(), 63);
}

// Pages made ahead by the manager's own thread hand out their blocks as a
// page made on the spot does (highest first, filled with 0x78 past the
// link) and count in the bytes in use only once a bucket takes them.
TEST(MemoryBucket, PagesMadeAheadServeAsPagesMadeOnTheSpot) {
    ASSERT_TRUE(MemoryManager::PreparePagesAhead());
    static MemoryBucket bucket(64, 1023);
    bucket.Init();
    constexpr int kPages = 20;
    std::vector<char*> blocks;
    blocks.reserve(kPages * 1023);
    const uint64_t before = MemoryManager::BytesInUse();
    for (int i = 0; i < kPages * 1023; ++i) blocks.push_back(static_cast<char*>(bucket.Pop(false)));
    EXPECT_EQ(MemoryManager::BytesInUse() - before, kPages * bucket.PageBytes());
    for (size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_TRUE(AllBytesAre(blocks[i] + 8, 56, 0x78)) << i;
        if ((i + 1) % 1023 != 0) {
            ASSERT_EQ(blocks[i + 1], blocks[i] - 64) << i;
        }
    }
    EXPECT_EQ(bucket.UsedCount(), kPages * 1023);
    EXPECT_EQ(bucket.FreeCount(), 0);
}

TEST(MemoryBucket, StackBlockPoolCountsAsFreePooledMemory) {
    static MemoryBucket stackBlocks(32768, 4);
    stackBlocks.Init();
    uint64_t before = MemoryManager::GetFreePooledBytes();
    MemoryManager::RegisterStackBlockPool(&stackBlocks);
    void* block = stackBlocks.Pop(false);
    EXPECT_EQ(MemoryManager::GetFreePooledBytes(), before + 3 * 32768);
    stackBlocks.FreeBlock(block);
    EXPECT_EQ(MemoryManager::GetFreePooledBytes(), before + 4 * 32768);
    MemoryManager::RegisterStackBlockPool(nullptr);
}

TEST_F(PooledMemory, ThreadsShareThePools) {
    constexpr int kThreads = 4;
    std::atomic<int> corrupt{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &corrupt] {
            std::vector<std::pair<unsigned char*, size_t>> live;
            uint32_t seed = 12345u + t;
            const bool holds = t % 2 == 1;  // these hand their frees back in chains
            for (int i = 0; i < 20000; ++i) {
                if (holds && i % 1000 == 0) {
                    if (i > 0) MemoryManager::EndHeldFrees();
                    MemoryManager::BeginHeldFrees();
                }
                seed = seed * 1103515245u + 12345u;
                size_t size = (seed >> 8) % 8 == 0 ? 16384 : 1 + (seed >> 12) % 700;
                if (live.size() < 64 && (seed >> 20) % 3 != 0) {
                    auto* p = static_cast<unsigned char*>(MEM_ALLOC_RAW(size));
                    memset(p, t + 1, size);
                    live.emplace_back(p, size);
                } else if (!live.empty()) {
                    auto [p, n] = live[(seed >> 4) % live.size()];
                    if (!AllBytesAre(p, n, static_cast<unsigned char>(t + 1))) ++corrupt;
                    if ((seed >> 24) % 2) {
                        p = static_cast<unsigned char*>(MemoryManager::ReAlloc(p, n + 40, __FILE__, __LINE__));
                        memset(p, t + 1, n + 40);
                        live[(seed >> 4) % live.size()] = {p, n + 40};
                    } else {
                        MemoryManager::Free(p);
                        live[(seed >> 4) % live.size()] = live.back();
                        live.pop_back();
                    }
                }
            }
            for (auto [p, n] : live) {
                if (!AllBytesAre(p, n, static_cast<unsigned char>(t + 1))) ++corrupt;
                MemoryManager::Free(p);
            }
            if (holds) MemoryManager::EndHeldFrees();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(corrupt.load(), 0);
}

// ---- Huge requests --------------------------------------------------------------
//
// These run in a fresh copy of the test program (gtest's "threadsafe" death
// tests re-execute it) whose sanitizer, if any, lets a failed system
// allocation return null instead of ending the process.

class InChildProcess : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* old = getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name, ("allocator_may_return_null=1:" + std::string(old ? old : "")).c_str(), 1);
        }
    }
    void TearDown() override {
        for (auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Counts failed checks and ends the child with that count as its status.
class ChildChecks {
public:
    void Expect(bool ok, const char* what) {
        if (!ok) {
            fprintf(stderr, "FAILED: %s\n", what);
            ++m_failures;
        }
    }
    [[noreturn]] void Exit() {
        fflush(stderr);
        _exit(m_failures);
    }

private:
    int m_failures = 0;
};

void BigBlock() {
    ChildChecks checks;
    const uint64_t size = (uint64_t(5) << 30) + 3;  // low 32 bits: 0x40000003
    uint64_t before = MemoryManager::BytesInUse();
    auto* p = static_cast<unsigned char*>(MemoryManager::AllocRaw(size));
    if (!p) {
        fprintf(stderr, "no 5 GiB of address space here\n");
        checks.Exit();
    }
    checks.Expect(WordBefore(p, 24) == 0x40000003u, "the size field holds the low 32 bits");
    checks.Expect(MemoryManager::BytesInUse() == before + size, "bytes in use grow by the full size");
    p[size - 1] = 0x5A;
    checks.Expect(MemoryManager::ReAlloc(p, size, __FILE__, __LINE__) == p, "resizing to the same size keeps the block");
    MemoryManager::Free(p);
    checks.Expect(MemoryManager::BytesInUse() == before, "bytes in use fall by the full size");
    checks.Exit();
}

TEST_F(InChildProcess, BlocksAbove4GiBKeepTheirFullSize) { EXPECT_EXIT(BigBlock(), testing::ExitedWithCode(0), ""); }

constexpr uint64_t kHuge = uint64_t(1) << 60;

// Every failing form reports and gives null (the throwing new throws).
void FailEveryForm() {
    CaptureConsole console(true);
    ChildChecks checks;
    checks.Expect(MEM_ALLOC(kHuge) == nullptr, "Alloc gives null");
    checks.Expect(MemoryManager::AllocRaw(kHuge) == nullptr, "AllocRaw gives null");
    checks.Expect(MemoryManager::AllocArray(uint64_t(1) << 40, uint64_t(1) << 40) == nullptr, "AllocArray overflow");
    checks.Expect(::operator new(kHuge, std::nothrow) == nullptr, "nothrow new gives null");
    bool threw = false;
    try {
        // Kept in a volatile so that no optimisation level drops the unused allocation.
        void* volatile block = ::operator new(kHuge);
        ::operator delete(block);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    checks.Expect(threw, "operator new throws std::bad_alloc");

    auto* kept = static_cast<unsigned char*>(MEM_ALLOC(100));
    memset(kept, 7, 100);
    checks.Expect(MemoryManager::ReAlloc(kept, kHuge, __FILE__, __LINE__) == nullptr, "ReAlloc gives null");
    checks.Expect(AllBytesAre(kept, 100, 7), "a failed resize keeps the old block");
    MemoryManager::Free(kept);
    checks.Exit();
}

TEST_F(InChildProcess, FailureIsReportedWithTheStatisticsAndGivesNull) {
    EXPECT_EXIT(FailEveryForm(), testing::ExitedWithCode(0),
                "Total memory used = [0-9]+ .*MB\n.*"
                "Memory allocation failed: Attempting to allocate 1152921504606846976 bytes");
}

// The error hook's calls, with whether each came from the main thread.
std::atomic<int> g_reportsOnMain{0}, g_reportsElsewhere{0};
std::thread::id g_mainThread;
char g_lastReport[256];
void CountReport(const char* text) {
    if (std::this_thread::get_id() == g_mainThread) {
        ++g_reportsOnMain;
        snprintf(g_lastReport, sizeof g_lastReport, "%s", text);
    } else {
        ++g_reportsElsewhere;
    }
}

// A worker that hands its failures over gets null and reports nothing; the
// main thread's next look reports the first failure once, with its size.
void HandOverAWorkersFailure() {
    CaptureConsole console(true);
    ChildChecks checks;
    g_mainThread = std::this_thread::get_id();
    Core_SetErrorHook(CountReport);
    Memory_RaiseHandedOverFailure();
    checks.Expect(g_reportsOnMain == 0, "nothing to report before a failure");
    std::thread worker([&] {
        Memory_HandFailuresToMainThread();
        checks.Expect(MEM_ALLOC(kHuge) == nullptr, "the worker's block is null");
        checks.Expect(MEM_ALLOC(kHuge / 2) == nullptr, "a second one too");
        checks.Expect(::operator new(kHuge, std::nothrow) == nullptr, "nothrow new gives null");
    });
    worker.join();
    checks.Expect(g_reportsElsewhere == 0, "the worker reports nothing");
    checks.Expect(g_reportsOnMain == 0, "nothing is reported before the main thread looks");
    Memory_RaiseHandedOverFailure();
    checks.Expect(g_reportsOnMain == 1, "the main thread reports once");
    checks.Expect(strstr(g_lastReport, "Memory allocation failed: Attempting to allocate 1152921504606846976 bytes") !=
                      nullptr,
                  "the report names the first failure");
    Memory_RaiseHandedOverFailure();
    checks.Expect(g_reportsOnMain == 1, "a failure is reported once");
    // The main thread's own failures are reported where they happen.
    checks.Expect(MEM_ALLOC(kHuge) == nullptr, "the main thread's block is null");
    checks.Expect(g_reportsOnMain == 2, "and reported at once");
    Core_SetErrorHook(nullptr);
    checks.Exit();
}

TEST_F(InChildProcess, AWorkerThreadsFailureIsReportedByTheMainThread) {
    EXPECT_EXIT(HandOverAWorkersFailure(), testing::ExitedWithCode(0), "");
}

// ---- Tables that cannot grow --------------------------------------------------------

// An entry so large that a table of 2^30 of them exceeds any address space.
struct HugeEntry {
    int32_t hash;
    char pad[1 << 20];
};
struct HugeTable {
    int32_t capacity, count, mask, growThreshold;
    HugeEntry* entries;
};

// A growth whose storage cannot be had leaves the table as it was, whether
// the failure report throws (as a script error does) or returns.
void TableKeepsItsStorage() {
    CaptureConsole console(true);
    ChildChecks checks;
    static HugeEntry one{};
    HugeTable table{1 << 29, 7, (1 << 29) - 1, 11, &one};
    const HugeTable before = table;
    auto same = [](const HugeEntry&, const HugeEntry&) { return false; };
    auto unchanged = [&] {
        return table.capacity == before.capacity && table.count == before.count && table.mask == before.mask &&
               table.growThreshold == before.growThreshold && table.entries == before.entries;
    };

    checks.Expect(!robin_hood::Rehash(&table, 1 << 30, same, [](HugeEntry*) {}), "a failed growth says so");
    checks.Expect(unchanged(), "a failed growth keeps the table");

    CoreErrorHook previous = Core_SetErrorHook([](const char* text) { throw std::runtime_error(text); });
    bool threw = false;
    try {
        robin_hood::Rehash(&table, 1 << 30, same, [](HugeEntry*) {});
    } catch (const std::runtime_error&) {
        threw = true;
    }
    Core_SetErrorHook(previous);
    checks.Expect(threw, "the report's error reaches the caller");
    checks.Expect(unchanged(), "a growth ended by the report keeps the table");
    checks.Exit();
}

TEST_F(InChildProcess, ATableThatCannotGrowKeepsItsStorage) {
    EXPECT_EXIT(TableKeepsItsStorage(), testing::ExitedWithCode(0), "");
}

}  // namespace
