// The engine's allocator: size-class pools for small blocks, tagged system
// blocks for the rest, running statistics, and the replacement of the global
// scalar operator new/delete.
//
// Built with WF_SYSTEM_ALLOC=1 (the sanitizer builds), every block is a tagged
// system block and the pools stay off, so that the sanitizers and valgrind see
// each allocation; MemoryManager::EnablePoolsForTesting still forces them on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/mutex.h"

// A pool of equal-sized blocks carved from large pages that are never given
// back. Free blocks form a list threaded through their first 8 bytes. Besides
// the manager's eight size classes and its class apart, the value-cell pool
// and the virtual machine's stack-block pool are buckets too.
//
// A bucket of small blocks (512 bytes or less) also keeps a short chain of
// free blocks per thread: a thread takes blocks from its own chain without
// the bucket's lock, refills it with a batch taken under one lock, frees into
// it and gives half of it back once it is long. Beside it a thread holds at
// most one chain that another thread gave back whole (FreeChain), taken from
// the bucket in one step and used once its own chain is empty. The bucket counts the blocks
// in these chains as used; UsedCount, FreeCount and CountFreeBlocks first
// give back the calling thread's chain, and a thread's chains go back when it
// ends. Init abandons the chains as it abandons the free list.
class MemoryBucket {
public:
    // A page (PageBytes) must span at least 64 KB: the manager's page lookup
    // holds at most two pages per 64 KB of address space.
    constexpr MemoryBucket(uint32_t blockSize, uint32_t blocksPerPage) noexcept
        : m_blockSize(blockSize), m_blocksPerPage(blocksPerPage) {}
    MemoryBucket(const MemoryBucket&) = delete;
    MemoryBucket& operator=(const MemoryBucket&) = delete;

    // Clears both lists and the counts (pages already made are kept alive).
    virtual void Init();
    // Gives the calling thread's chain of this bucket back to the free list.
    void FlushThreadCache();
    // Debug walk: counts the free blocks that lie in one of this bucket's
    // pages, adds the count to g_MemoryFreeBlockCount and returns it.
    virtual int64_t CountFreeBlocks();
    virtual uint64_t BlockSize() const { return m_blockSize; }
    // Returns a block to the free list; true.
    virtual bool FreeBlock(void* block);
    // Returns count blocks linked through their first word, head to tail.
    // The chain is kept whole: a thread's chain later takes it at once,
    // without walking its blocks (each a cache miss when another thread
    // freed them long before). A block of kChainAheadMinBlock bytes or more
    // may name in its second word a block to fetch ahead when it is handed
    // out (that block is only fetched, never read: any value is safe).
    void FreeChain(void* head, void* tail, int32_t count);

    // Takes a block (the whole block zeroed with clear), adding a page when
    // the free list is empty; null when no page could be had.
    void* Pop(bool clear);

    // 16 bytes of page header, then room for blocksPerPage + 2 blocks.
    uint64_t PageBytes() const { return 16 + (uint64_t(m_blocksPerPage) + 2) * m_blockSize; }
    uint32_t BlocksPerPage() const { return m_blocksPerPage; }
    int32_t UsedCount();
    int32_t FreeCount();
    // The page added last (each page links to the one before), or null.
    void* NewestPage();

private:
    friend struct BlockCacheFlusher;
    bool AddPage();
    void* PopSlow(bool clear);
    void* TakeFresh(int32_t slot);
    // Gives a chain of the calling thread's cache (slot) back: count blocks
    // from its head on, or all of them when count is negative.
    void ReturnCached(int32_t slot, int32_t count);
    // Gives a thread's chain taken whole back as it is (called with the
    // mutex held).
    void ReturnWholeChain(void* head, int32_t count);
    // Starts the loads of a free block that is about to be handed out.
    void PrefetchBlock(const void* block) const;
    // The block to fetch ahead once `block` of a chain taken whole is handed
    // out: the one its second word names (a chain of held frees records the
    // block some places further down), else `next`.
    const void* AheadOrNext(const void* block, const void* next) const;

    uint32_t m_blockSize;
    uint32_t m_blocksPerPage;
    void* m_pages = nullptr;
    void* m_freeList = nullptr;
    // The newest page's blocks not yet handed out, from m_freshTop down (the
    // page's lowest block linking what the free list held when it was
    // added): handed out after the free list, as if they were its end.
    void* m_freshTop = nullptr;
    int32_t m_freshCount = 0;
    int32_t m_usedCount = 0;
    int32_t m_freeCount = 0;
    // Chains given back whole (FreeChain), each ending in null, counted in
    // the free count. Their records live in system memory, outside the
    // manager; when that cannot grow, a chain joins the free list.
    struct WholeChain {
        void* head;
        int32_t count;
    };
    bool KeepWholeChain(void* head, int32_t count);
    // The page maker's side (PreparePagesAhead): a page made ahead of need
    // (counted and recorded only now) or null, and the request for more.
    // The maker keeps the pages in records of its own (record m_spareRecord;
    // -1 none yet, -2 none to be had), so that it never touches a bucket.
    char* TakeSparePage();
    void AskForSparePage();
    int32_t m_spareRecord = -1;  // under the mutex
    WholeChain* m_wholeChains = nullptr;
    int32_t m_wholeChainCount = 0;
    int32_t m_wholeChainCapacity = 0;
    Mutex m_mutex{"BucketMutex"};
    std::atomic<int32_t> m_cacheSlot{-1};  // the bucket's per-thread chain; -1 none yet, -2 never
    std::atomic<uint32_t> m_epoch{0};      // Init's count: a chain made before it is abandoned
};

// The smallest block that holds a fetch-ahead hint after its link.
constexpr uint32_t kChainAheadMinBlock = 16;

// Process-wide sum of MemoryBucket::CountFreeBlocks results.
extern int64_t g_MemoryFreeBlockCount;

class MemoryManager {
public:
    static void* Alloc(uint64_t size, const char* file, int line, bool clear);
    static void Free(void* p);
    static void* ReAlloc(void* p, uint64_t size, const char* file, int line);
    static void* ReAllocRef(void** pp, uint64_t size, const char* file, int line);
    static void* ReAllocDefault(void* p, uint64_t size);
    static void* AllocAligned(uint64_t size, uint64_t alignment, const char* file, int line, bool clear);
    static void* AllocArray(uint64_t count, uint64_t elementSize);
    static void* AllocRaw(uint64_t size);
    // A block of kApartBlockBytes from a pool of its own, apart from the
    // size class of the same size, so that many such blocks made among
    // blocks of that class do not lie interleaved with them (the small
    // member maps among the objects). Freed with Free, reported as Alloc
    // reports a failure; any other size, or pools off, gets a system block.
    static constexpr uint32_t kApartBlockBytes = 128;
    static void* AllocApart(uint64_t size, bool clear);
    static char* StrDup(const char* text);
    static bool IsAllocated(const void* p);
    static uint64_t PooledBlockSize(const void* p);
    static void EnablePools();
    // The statistics report: "totalUsed" (bytes in use less the free pooled
    // bytes), "free" (the free pooled bytes) and "peakUsage"; each non-zero
    // figure goes to the callback and, unless bit 0 of quiet is set, to
    // g_ReleaseConsole.
    using DumpCallback = void (*)(void* user, const char* key, int64_t value);
    static void DumpMemory(DumpCallback callback, void* user, int quiet);
    static uint64_t GetFreePooledBytes();
    static void NextFrame();
    // Between these (they nest), the calling thread's frees of pooled blocks
    // are held back and returned to their pools in chains; everything held
    // is returned by the outermost End. For threads that free in bulk.
    static void BeginHeldFrees();
    static void EndHeldFrees();
    static uint64_t BytesInUse();
    static uint64_t PeakBytes();
    // True once the process is ending because even the report of a failed
    // allocation found no memory (the exit hook is then running): nothing
    // may be freed or joined on the way out.
    static bool OutOfMemoryExit();
    // Ends the process when memory ran out where nothing can report it or
    // unwind: prints the message (made without memory) on stdout, then the
    // exit hook gets 1 with OutOfMemoryExit true. Any thread.
    [[noreturn]] static void EndOutOfMemory(const char* message);

    // Notifications with nothing to do on this platform: game start, and a
    // value-cell or stack-block pool taking a new page.
    static void NotifyGameStart() {}
    static void NotifyPoolGrowth() {}
    // The virtual machine's stack-block pool, counted in GetFreePooledBytes.
    static void RegisterStackBlockPool(MemoryBucket* pool);
    // Tests only: switches the pools on even in a WF_SYSTEM_ALLOC build.
    static void EnablePoolsForTesting();
    // From the first call on (EnablePools makes it), a thread of the manager's
    // own takes, fills and links pages ahead for each bucket that has added
    // more than one (one page, up to four for a bucket that keeps growing),
    // so that the bucket's next page costs its thread neither the system's
    // clearing nor the fill. A page made ahead counts in the statistics only
    // once a bucket takes it. False when the thread could not be started.
    static bool PreparePagesAhead();

    // Internals shared with MemoryBucket.
    // A pooled block or a new system block (null on failure, nothing reported).
    static void* AllocBlock(uint64_t size, bool clear);
    // A pooled block, or null when pools are off or no class serves the size.
    static void* BucketAlloc(uint64_t size, bool clear);
    // Records a pool page; false when the records cannot be had (out of memory).
    static bool RegisterPage(const void* first, const void* last);
    // The bucket whose pool page holds the address, or null.
    static MemoryBucket* FindPage(const void* p);
    // Locks and returns the stripe mutex that serialises freeing and resizing
    // of this address; the caller unlocks it.
    static Mutex& LockStripe(const void* p);
};

// Fills the bytes of a pool page just taken from the system (new memory,
// none of it touched yet): the pages under it are asked for in one call
// first, so that the fill does not stop at a page fault every 4 KB.
void Memory_FillNewPage(void* start, uint64_t bytes, int value);

#define MEM_ALLOC(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define MEM_ALLOC_RAW(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define MEM_REALLOC(p, size) MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__)
#define MEM_FREE(p) MemoryManager::Free(p)
