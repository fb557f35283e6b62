// The memory manager: size-class pools, tagged system blocks, statistics, and
// the global scalar operator new/delete (defined here so they are always
// linked together with the manager).
#include "core/memory_manager.h"

#include "core/allocation_failure.h"
#include "core/allocation_handover.h"
#include "core/memory_frames.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/console.h"
#include "core/fault.h"
#include "core/prefetch.h"

#if defined(WF_SYSTEM_ALLOC) && WF_SYSTEM_ALLOC
static constexpr bool kSystemAlloc = true;
#else
static constexpr bool kSystemAlloc = false;
#endif

// Whether a sanitizer runtime supplies (and checks) the array forms of new.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WF_SANITIZER_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WF_SANITIZER_NEW 1
#endif
#endif

int64_t g_MemoryFreeBlockCount = 0;

namespace {

// The 32 bytes in front of every system block.
struct MemoryBlockHeader {
    uint64_t fullSize;  // the exact 64-bit size (a reserved word of the layout)
    int32_t size;       // its low 32 bits
    uint32_t magic1;
    uint32_t magic2;
    uint32_t reserved0;
    uint32_t reserved1;
    uint32_t reservedUnwritten;
};
static_assert(sizeof(MemoryBlockHeader) == 32);

constexpr uint64_t kHeaderBytes = sizeof(MemoryBlockHeader);
constexpr uint32_t kMagic1 = 0xDEADC0DE;
constexpr uint32_t kMagic2 = 0xBAADB00B;
constexpr uint32_t kAlignTag = 0x1234ABCD;
constexpr uint32_t kAlignedBit = 0x80000000u;
constexpr uint64_t kMaxAlignment = uint64_t(1) << 30;
constexpr int kSizeClassCount = 8;  // the classes an allocation reaches by its size
constexpr int kApartBucket = kSizeClassCount;  // the class of its own (AllocApart)
constexpr int kBucketCount = kSizeClassCount + 1;
constexpr uint64_t kLargestPooledClass = 512;
constexpr uint64_t kExactPooledSize = 16384;  // the one larger size that is pooled

constexpr struct {
    uint32_t blockSize;
    uint32_t blocksPerPage;
} kSizeClasses[kBucketCount] = {
    {8, 16383}, {16, 16383}, {32, 8191}, {64, 8191}, {128, 4095}, {256, 4095}, {512, 4095}, {16384, 15},
    {MemoryManager::kApartBlockBytes, 4095},
};

uint32_t LoadU32(const char* at) {
    uint32_t v;
    memcpy(&v, at, sizeof v);
    return v;
}

Mutex& ManagerMutex() { return WF_STATIC_MUTEX("MemoryManagerMutex"); }

// Statistics and the page table, guarded by "MemoryManagerMutex".
uint64_t s_bytesInUse = 0;
uint64_t s_peakBytes = 0;
struct PageRange {
    uintptr_t first;
    uintptr_t last;
};
PageRange* s_pages = nullptr;
std::atomic<int32_t> s_pageCount{0};  // written under the mutex; read early without it
int32_t s_pageCapacity = 0;

// The page lookup of every free, without a lock: each 64 KB granule of the
// address space that a pool page overlaps names that page's record. No page
// is smaller than a granule, so at most two pages share one. Records and
// leaves are written under "MemoryManagerMutex" before they are published and
// never freed (pages live as long as the process). Addresses beyond 48 bits
// fall back to the sorted table.
struct PageRecord {
    uintptr_t first;
    uintptr_t last;
    MemoryBucket* owner;
};
constexpr int kGranuleBits = 16;
constexpr int kLeafBits = 16;
constexpr int kAddressBits = 48;
constexpr size_t kLeafSize = size_t{1} << kLeafBits;
struct PageLeaf {
    std::atomic<const PageRecord*> records[kLeafSize][2];
};
std::atomic<PageLeaf*> s_pageRoot[size_t{1} << (kAddressBits - kGranuleBits - kLeafBits)];

bool InGranuleMap(uintptr_t address) { return (address >> kAddressBits) == 0; }

// Makes sure every granule of [first, last] has its leaf (zeroed memory,
// outside the manager's own accounting). False when one cannot be had: the
// leaves made so far stay, empty, which is harmless.
bool EnsureLeaves(uintptr_t first, uintptr_t last) {
    for (uintptr_t g = first >> kGranuleBits; g <= last >> kGranuleBits; ++g) {
        std::atomic<PageLeaf*>& root = s_pageRoot[g >> kLeafBits];
        if (root.load(std::memory_order_relaxed)) continue;
        auto* leaf = static_cast<PageLeaf*>(calloc(1, sizeof(PageLeaf)));
        if (!leaf) return false;
        root.store(leaf, std::memory_order_release);
    }
    return true;
}

// Publishes the record in every granule it covers (their leaves exist).
void MapPage(const PageRecord* record) {
    for (uintptr_t g = record->first >> kGranuleBits; g <= record->last >> kGranuleBits; ++g) {
        PageLeaf* leaf = s_pageRoot[g >> kLeafBits].load(std::memory_order_relaxed);
        auto& slots = leaf->records[g & (kLeafSize - 1)];
        (slots[0].load(std::memory_order_relaxed) ? slots[1] : slots[0]).store(record, std::memory_order_release);
    }
}

MemoryBucket* LookUpPage(uintptr_t address) {
    uintptr_t g = address >> kGranuleBits;
    const PageLeaf* leaf = s_pageRoot[g >> kLeafBits].load(std::memory_order_acquire);
    if (!leaf) return nullptr;
    for (const auto& slot : leaf->records[g & (kLeafSize - 1)]) {
        const PageRecord* record = slot.load(std::memory_order_acquire);
        if (record && address >= record->first && address <= record->last) return record->owner;
    }
    return nullptr;
}

std::atomic<bool> s_poolsEnabled{false};
std::atomic<MemoryBucket*> s_stackBlockPool{nullptr};

void AddBytesInUse(uint64_t size) {
    MutexLock lock(ManagerMutex());
    s_bytesInUse += size;
    s_peakBytes = std::max(s_peakBytes, s_bytesInUse);
}

void SubtractBytesInUse(uint64_t size) {
    MutexLock lock(ManagerMutex());
    s_bytesInUse -= size;
}

// The size-class buckets and the class apart, made on first use and never
// destroyed.
MemoryBucket* const* Buckets() {
    static MemoryBucket* const* const buckets = [] {
        alignas(MemoryBucket) static unsigned char storage[kBucketCount][sizeof(MemoryBucket)];
        static MemoryBucket* made[kBucketCount];
        for (int i = 0; i < kBucketCount; ++i) {
            made[i] = new (storage[i]) MemoryBucket(kSizeClasses[i].blockSize, kSizeClasses[i].blocksPerPage);
            made[i]->Init();
        }
        return made;
    }();
    return buckets;
}

int SizeClassIndex(uint64_t size) {
    if (size == kExactPooledSize) return kSizeClassCount - 1;
    if (size <= 8) return 0;
    return std::bit_width(size - 1) - 3;
}

// Memory held back from the start so that the report of a failed allocation
// (its text, the error record, a script's catch) finds some: given back when
// an allocation fails and taken again once the report is made.
constexpr size_t kReserveBytes = size_t{8} << 20;
std::atomic<void*> s_reserve{malloc(kReserveBytes)};

// WF_MEMORY_LIMIT_MB=<n>: the system blocks in use, with the reserve while it
// is held, stay within n MiB; a block past that is refused as the system
// refuses one when memory runs out. Tests reach the out-of-memory paths with
// it where no address-space limit can be set (a sanitizer's shadow memory
// fits in none). 0 (unset): no limit.
uint64_t MemoryLimit() {
    static const uint64_t limit = [] {
        const char* text = getenv("WF_MEMORY_LIMIT_MB");
        if (!text || !*text) return uint64_t{0};
        char* end = nullptr;
        const unsigned long long mib = strtoull(text, &end, 10);
        return *end || mib > (UINT64_MAX >> 20) ? uint64_t{0} : uint64_t{mib} << 20;
    }();
    return limit;
}

bool WithinLimit(uint64_t size) {
    const uint64_t limit = MemoryLimit();
    if (limit == 0) return true;
    const uint64_t held = s_reserve.load(std::memory_order_relaxed) ? kReserveBytes : 0;
    MutexLock lock(ManagerMutex());
    return size <= limit && s_bytesInUse + held <= limit - size;
}

// Present in the sanitizer builds only.
extern "C" [[gnu::weak]] void __sanitizer_print_stack_trace();

// The failure switch (core/allocation_failure.h): off (at 0) until
// this file's initialisation reads it, so the count starts there.
struct FailSwitch {
    uint64_t at = 0;
    bool onward = false;     // "<n>+": every counted block from the nth on
    bool inLibrary = false;  // "lib:<n>": the blocks of foreign calls are counted
    bool trace = false;      // WF_ALLOC_FAIL_TRACE: the nth block's stack is shown
};
thread_local int32_t t_foreignDepth = 0;
std::atomic<bool> s_unraisedThrow{false};
std::atomic<uint64_t> s_counted{0};

void PrintCountedAllocations() {
    fprintf(stderr, "WF_ALLOC_FAIL_AT: %llu allocations counted\n",
            static_cast<unsigned long long>(s_counted.load()));
}

FailSwitch ReadFailSwitch() {
    FailSwitch made;
    const char* text = getenv("WF_ALLOC_FAIL_AT");
    if (!text || !*text) return made;
    if (strncmp(text, "lib:", 4) == 0) {
        made.inLibrary = true;
        text += 4;
    }
    char* end = nullptr;
    const unsigned long long at = strtoull(text, &end, 10);
    made.onward = *end == '+';
    if (end == text || *(end + made.onward) != 0) return FailSwitch{};
    made.at = at;
    made.trace = getenv("WF_ALLOC_FAIL_TRACE") != nullptr;
    if (made.at) atexit(PrintCountedAllocations);
    return made;
}
const FailSwitch s_failSwitch = ReadFailSwitch();

// Counts a block asked for under the switch; true when it is to be refused.
[[gnu::noinline]] bool CountedFailure() {
    // Only the process's first thread counts: the other threads' blocks come
    // in an order that changes from run to run.
    static thread_local int8_t firstThread = -1;
    if (firstThread < 0) firstThread = gettid() == getpid();
    if (!firstThread || (t_foreignDepth > 0) != s_failSwitch.inLibrary) return false;
    const uint64_t n = s_counted.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == s_failSwitch.at && s_failSwitch.trace && __sanitizer_print_stack_trace) {
        fprintf(stderr, "WF_ALLOC_FAIL_AT: block %llu refused here:\n", static_cast<unsigned long long>(n));
        __sanitizer_print_stack_trace();
    }
    return s_failSwitch.onward ? n >= s_failSwitch.at : n == s_failSwitch.at;
}

bool InjectedFailure() { return s_failSwitch.at != 0 && CountedFailure(); }

// A system block not yet counted in the statistics (SystemBlockAlloc).
void* UncountedSystemBlockAlloc(uint64_t size, bool clear) {
    if (size > SIZE_MAX - kHeaderBytes || !WithinLimit(size)) return nullptr;
    void* raw = clear ? calloc(1, size + kHeaderBytes) : malloc(size + kHeaderBytes);
    if (!raw) return nullptr;
    auto* header = static_cast<MemoryBlockHeader*>(raw);
    header->fullSize = size;
    header->size = static_cast<int32_t>(static_cast<uint32_t>(size));
    header->magic1 = kMagic1;
    header->magic2 = kMagic2;
    header->reserved0 = 0;
    header->reserved1 = 0;
    return static_cast<char*>(raw) + kHeaderBytes;
}

// A system block: size + 32 bytes from the system allocator, header in front.
void* SystemBlockAlloc(uint64_t size, bool clear) {
    void* block = UncountedSystemBlockAlloc(size, clear);
    if (block) AddBytesInUse(size);
    return block;
}

MemoryBlockHeader* HeaderOf(const void* p) {
    return reinterpret_cast<MemoryBlockHeader*>(const_cast<char*>(static_cast<const char*>(p)) - kHeaderBytes);
}

// The header magics sit 20 and 16 bytes before the block; the low word of the
// full size must agree with the size field too.
bool IsSystemBlock(const void* p) {
    const char* at = static_cast<const char*>(p);
    if (LoadU32(at - 20) != kMagic1 || LoadU32(at - 16) != kMagic2) return false;
    const MemoryBlockHeader* header = HeaderOf(p);
    uint64_t fullSize;
    int32_t size;
    memcpy(&fullSize, &header->fullSize, sizeof fullSize);
    memcpy(&size, &header->size, sizeof size);
    return static_cast<uint32_t>(fullSize) == static_cast<uint32_t>(size);
}

uint64_t SystemBlockSize(const void* p) {
    uint64_t fullSize;
    memcpy(&fullSize, &HeaderOf(p)->fullSize, sizeof fullSize);
    return fullSize;
}

// The system block under an aligned block (tag 0x1234ABCD, then the distance
// with bit 31 set, just before the aligned address), or null.
const char* AlignedUnderlying(const void* p) {
    const char* at = static_cast<const char*>(p);
    if (LoadU32(at - 8) != kAlignTag) return nullptr;
    uint32_t distance = LoadU32(at - 4);
    if (!(distance & kAlignedBit)) return nullptr;
    const char* under = at - (distance & ~kAlignedBit);
    return IsSystemBlock(under) ? under : nullptr;
}

void ReleaseSystemBlock(void* p) {
    MemoryBlockHeader* header = HeaderOf(p);
    uint64_t size = header->fullSize;
    // Clear the magics so that a second free of the block is refused.
    header->magic1 = 0;
    header->magic2 = 0;
    SubtractBytesInUse(size);
    free(header);
}

std::atomic<bool> s_outOfMemoryExit{false};

// The end of the process when even the report of a failed allocation found
// no memory: the message is made on the stack.
[[noreturn]] void ExitOutOfMemory(uint64_t size) {
    char text[160];
    snprintf(text, sizeof text, "ERROR!!! :: Memory allocation failed: Attempting to allocate %llu bytes\n",
             static_cast<unsigned long long>(size));
    MemoryManager::EndOutOfMemory(text);
}

// A worker thread's failed allocation waiting for the main thread's report:
// its size (at least 1), or 0.
thread_local bool t_handsFailuresOver = false;
std::atomic<uint64_t> s_handedOverFailure{0};

// Reports a failed allocation: statistics, then the runtime error. Guarded so
// that an error path that itself runs out of memory does not recurse. A
// worker that hands its failures over only leaves the size for the main thread.
void ReportAllocationFailure(uint64_t size) {
    // Inside a foreign library nothing may unwind, and the library's state is
    // whatever it was when its block was refused: the process ends here.
    if (t_foreignDepth > 0) ExitOutOfMemory(size);
    if (t_handsFailuresOver) {
        uint64_t none = 0;
        s_handedOverFailure.compare_exchange_strong(none, size ? size : 1);
        return;
    }
    static thread_local bool reporting = false;
    if (reporting) {
        // A block the report itself needed: the report ends the process.
        if (s_unraisedThrow.load(std::memory_order_relaxed)) throw std::bad_alloc();
        return;
    }
    reporting = true;
    free(s_reserve.exchange(nullptr));
    struct Reset {
        ~Reset() {
            reporting = false;
            // Under a limit the reserve comes back only when it fits again.
            if (!s_reserve.load() && WithinLimit(kReserveBytes)) {
                void* fresh = malloc(kReserveBytes);
                void* none = nullptr;
                if (!s_reserve.compare_exchange_strong(none, fresh)) free(fresh);
            }
        }
    } reset;
    try {
        MemoryManager::DumpMemory(nullptr, nullptr, 0);
        Core_Error("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(size));
    } catch (const std::bad_alloc&) {
        ExitOutOfMemory(size);
    }
    // Reported, but no script error carries it.
    if (s_unraisedThrow.load(std::memory_order_relaxed)) throw std::bad_alloc();
}

class StripeGuard {
public:
    explicit StripeGuard(const void* p) : m_mutex(MemoryManager::LockStripe(p)) {}
    ~StripeGuard() { m_mutex.Unlock(); }
    StripeGuard(const StripeGuard&) = delete;
    StripeGuard& operator=(const StripeGuard&) = delete;

private:
    Mutex& m_mutex;
};

}  // namespace

// ---- MemoryBucket ---------------------------------------------------------

namespace {

// The per-thread chains of free blocks. Slots are given to buckets of small
// blocks once, in the order they are first used; a bucket beyond the last
// slot has no chain. The chains are plain thread-locals (no guard on the
// common path); a thread that fills one also arms the object that gives
// them back when it ends.
constexpr int kCacheSlots = 32;
constexpr int32_t kCacheBatch = 32;          // blocks a refill takes, and a long chain gives back: more means fewer locks, more blocks idle per thread
constexpr int32_t kCacheLimit = 2 * kCacheBatch;  // a chain this long gives back a batch on the next free
constexpr uint32_t kLargestCachedBlock = 512;
std::atomic<int32_t> s_cacheSlotsUsed{0};
std::atomic<MemoryBucket*> s_cacheOwner[kCacheSlots];

struct BlockCache {
    void* head;
    int32_t count;
    void* whole;  // a chain taken whole from the bucket (ends in null), used once the chain above is empty
    int32_t wholeCount;
    uint32_t epoch;
};
thread_local BlockCache t_blockCache[kCacheSlots];

}  // namespace

struct BlockCacheFlusher {
    bool armed = false;
    ~BlockCacheFlusher() {
        for (int32_t slot = 0; slot < kCacheSlots; ++slot)
            if (MemoryBucket* owner = s_cacheOwner[slot].load(std::memory_order_acquire))
                owner->ReturnCached(slot, -1);
    }
};

namespace {
thread_local BlockCacheFlusher t_blockCacheFlusher;

void ArmBlockCacheFlusher() {
    if (!t_blockCacheFlusher.armed) t_blockCacheFlusher.armed = true;
}

// The calling thread's chain of a slot, emptied (abandoned) when it was made
// before the bucket's last Init.
BlockCache& CurrentChain(int32_t slot, uint32_t epoch) {
    BlockCache& c = t_blockCache[slot];
    if (c.epoch != epoch) {
        c.head = c.whole = nullptr;
        c.count = c.wholeCount = 0;
        c.epoch = epoch;
    }
    return c;
}
}  // namespace

void MemoryBucket::Init() {
    MutexLock lock(m_mutex);
    m_pages = nullptr;
    m_freeList = nullptr;
    m_freshTop = nullptr;
    m_freshCount = 0;
    m_usedCount = 0;
    m_freeCount = 0;
    m_wholeChainCount = 0;
    m_epoch.fetch_add(1, std::memory_order_relaxed);
}

bool MemoryBucket::KeepWholeChain(void* head, int32_t count) {
    if (m_wholeChainCount == m_wholeChainCapacity) {
        const int32_t capacity = m_wholeChainCapacity ? m_wholeChainCapacity * 2 : 64;
        auto* grown = static_cast<WholeChain*>(realloc(m_wholeChains, sizeof(WholeChain) * size_t(capacity)));
        if (!grown) return false;
        m_wholeChains = grown;
        m_wholeChainCapacity = capacity;
    }
    m_wholeChains[m_wholeChainCount++] = {head, count};
    return true;
}

void MemoryBucket::ReturnWholeChain(void* head, int32_t count) {
    if (!KeepWholeChain(head, count)) {
        void* tail = head;
        for (void* next; memcpy(&next, tail, sizeof(void*)), next;) tail = next;
        memcpy(tail, &m_freeList, sizeof(void*));
        m_freeList = head;
    }
    m_usedCount -= count;
    m_freeCount += count;
}

const void* MemoryBucket::AheadOrNext(const void* block, const void* next) const {
    if (m_blockSize < kChainAheadMinBlock) return next;
    const void* ahead;
    memcpy(&ahead, static_cast<const char*>(block) + sizeof(void*), sizeof(void*));
    return ahead ? ahead : next;
}

void MemoryBucket::PrefetchBlock(const void* block) const {
    // The lines a small block's user writes first (a large block's first
    // few), for writing: the thread that freed the block wrote it last.
    const uint32_t bytes = std::min<uint32_t>(m_blockSize, 256);
    for (uint32_t at = 0; at < bytes; at += 64) Prefetch_ForWrite(static_cast<const char*>(block) + at);
}

void MemoryBucket::ReturnCached(int32_t slot, int32_t count) {
    BlockCache& c = t_blockCache[slot];
    if (c.count == 0 && (count >= 0 || c.wholeCount == 0)) return;
    MutexLock lock(m_mutex);
    if (c.epoch != m_epoch.load(std::memory_order_relaxed)) {
        c.head = c.whole = nullptr;  // made before Init: abandoned with the old free list
        c.count = c.wholeCount = 0;
        return;
    }
    if (count < 0 && c.wholeCount > 0) {
        ReturnWholeChain(c.whole, c.wholeCount);
        c.whole = nullptr;
        c.wholeCount = 0;
    }
    if (c.count == 0) return;
    const int32_t n = count < 0 || count > c.count ? c.count : count;
    void* head = c.head;
    void* tail = head;
    for (int32_t i = 1; i < n; ++i) memcpy(&tail, tail, sizeof(void*));
    memcpy(&c.head, tail, sizeof(void*));
    c.count -= n;
    if (c.count == 0) c.head = nullptr;
    memcpy(tail, &m_freeList, sizeof(void*));
    m_freeList = head;
    m_usedCount -= n;
    m_freeCount += n;
}

void MemoryBucket::FlushThreadCache() {
    int32_t slot = m_cacheSlot.load(std::memory_order_acquire);
    if (slot >= 0) ReturnCached(slot, -1);
}

void* MemoryBucket::Pop(bool clear) {
    int32_t slot = m_cacheSlot.load(std::memory_order_acquire);
    if (slot >= 0) {
        BlockCache& c = t_blockCache[slot];
        if (c.epoch == m_epoch.load(std::memory_order_relaxed)) {
            void* block;
            if (c.count > 0) {
                block = c.head;
                memcpy(&c.head, block, sizeof(void*));
                --c.count;
            } else if (c.wholeCount > 0) {
                // Blocks another thread freed long ago: the one some blocks
                // down the chain (or, without a hint, the next) is fetched
                // while this one is used.
                block = c.whole;
                memcpy(&c.whole, block, sizeof(void*));
                if (--c.wholeCount > 0) PrefetchBlock(AheadOrNext(block, c.whole));
            } else {
                return PopSlow(clear);
            }
            if (clear) memset(block, 0, m_blockSize);
            return block;
        }
    }
    return PopSlow(clear);
}

// The next block of the newest page's run, and for a bucket with a
// per-thread chain a batch more of it for the chain (called with the mutex
// held, the run not empty). The run's blocks lie one below the other and are
// linked so already: the batch's ends are found by arithmetic, not by a walk
// of its links (a dependent miss per block on a page just made).
void* MemoryBucket::TakeFresh(int32_t slot) {
    char* block = static_cast<char*>(m_freshTop);
    int32_t taken = 1;
    if (slot >= 0 && m_freshCount > 1) {
        BlockCache& c = CurrentChain(slot, m_epoch.load(std::memory_order_relaxed));
        const int32_t n = std::min(kCacheBatch, m_freshCount - 1);
        char* tail = block - uint64_t(n) * m_blockSize;
        // Each block's link is read as it is handed out: all of them are
        // fetched now, side by side, rather than one miss at a time later.
        for (int32_t i = 1; i <= n; ++i) Prefetch_ForWrite(block - uint64_t(i) * m_blockSize);
        memcpy(tail, &c.head, sizeof(void*));
        c.head = block - m_blockSize;
        c.count += n;
        taken += n;
    }
    m_freshCount -= taken;
    m_freshTop = block - uint64_t(taken) * m_blockSize;
    m_usedCount += taken;
    m_freeCount -= taken;
    return block;
}

// One block for the caller and, for a bucket with a per-thread chain, a batch
// more for the chain, under one lock.
void* MemoryBucket::PopSlow(bool clear) {
    void* block;
    bool cached = false;
    {
        MutexLock lock(m_mutex);
        int32_t slot = m_cacheSlot.load(std::memory_order_relaxed);
        if (slot == -1) {
            slot = m_blockSize <= kLargestCachedBlock ? s_cacheSlotsUsed.fetch_add(1, std::memory_order_relaxed) : -2;
            if (slot >= kCacheSlots) slot = -2;
            if (slot >= 0) s_cacheOwner[slot].store(this, std::memory_order_release);
            m_cacheSlot.store(slot, std::memory_order_release);
        }
        // A chain given back whole goes to the thread's chain in one step:
        // its blocks are read one at a time as they are handed out.
        if (slot >= 0 && m_wholeChainCount > 0) {
            BlockCache& c = CurrentChain(slot, m_epoch.load(std::memory_order_relaxed));
            if (c.wholeCount == 0) {
                const WholeChain chain = m_wholeChains[--m_wholeChainCount];
                m_usedCount += chain.count;
                m_freeCount -= chain.count;
                block = chain.head;
                memcpy(&c.whole, block, sizeof(void*));
                c.wholeCount = chain.count - 1;
                if (c.wholeCount > 0) PrefetchBlock(AheadOrNext(block, c.whole));
                ArmBlockCacheFlusher();
                if (clear) memset(block, 0, m_blockSize);
                return block;
            }
        }
        if (!m_freeList && m_freshCount == 0 && m_wholeChainCount > 0)
            m_freeList = m_wholeChains[--m_wholeChainCount].head;
        if (!m_freeList && m_freshCount == 0 && !AddPage()) return nullptr;
        if (!m_freeList) {
            block = TakeFresh(slot);
            cached = slot >= 0 && t_blockCache[slot].count > 0;
        } else {
            block = m_freeList;
            memcpy(&m_freeList, block, sizeof(void*));
            ++m_usedCount;
            --m_freeCount;
            if (slot >= 0 && m_freeList) {
                BlockCache& c = CurrentChain(slot, m_epoch.load(std::memory_order_relaxed));
                // The batch keeps the free list's order, so blocks still come
                // in the order the list holds them.
                void* head = m_freeList;
                void* tail = head;
                int32_t n = 1;
                for (void* next; n < kCacheBatch; ++n) {
                    memcpy(&next, tail, sizeof(void*));
                    if (!next) break;
                    tail = next;
                }
                memcpy(&m_freeList, tail, sizeof(void*));
                memcpy(tail, &c.head, sizeof(void*));
                c.head = head;
                c.count += n;
                m_usedCount += n;
                m_freeCount -= n;
                cached = true;
            }
        }
    }
    if (cached) ArmBlockCacheFlusher();
    if (clear) memset(block, 0, m_blockSize);
    return block;
}

void MemoryBucket::FreeChain(void* head, void* tail, int32_t count) {
    MutexLock lock(m_mutex);
    void* none = nullptr;
    memcpy(tail, &none, sizeof(void*));
    if (!KeepWholeChain(head, count)) {
        memcpy(tail, &m_freeList, sizeof(void*));
        m_freeList = head;
    }
    m_usedCount -= count;
    m_freeCount += count;
}

bool MemoryBucket::FreeBlock(void* block) {
    int32_t slot = m_cacheSlot.load(std::memory_order_acquire);
    if (slot >= 0) {
        BlockCache& c = CurrentChain(slot, m_epoch.load(std::memory_order_relaxed));
        if (c.count >= kCacheLimit) ReturnCached(slot, kCacheBatch);
        memcpy(block, &c.head, sizeof(void*));
        c.head = block;
        if (++c.count == 1) ArmBlockCacheFlusher();
        return true;
    }
    MutexLock lock(m_mutex);
    memcpy(block, &m_freeList, sizeof(void*));
    m_freeList = block;
    --m_usedCount;
    ++m_freeCount;
    return true;
}

namespace {

// Block i of a new page: the blocks are carved from the first multiple of the
// block size above the page's 16 bytes of header.
char* PageBlock(char* page, uint64_t blockSize, uint32_t i) {
    const uintptr_t first = (reinterpret_cast<uintptr_t>(page) + 16) / blockSize * blockSize + blockSize;
    return reinterpret_cast<char*>(first + uint64_t(i) * blockSize);
}

// Links each block of a new page to the one below it; the lowest block's link
// is left for AddPage, which joins the page to the free list.
void LinkPageBlocks(char* page, uint64_t blockSize, uint32_t blocks) {
    for (uint32_t i = 1; i < blocks; ++i) {
        char* below = PageBlock(page, blockSize, i - 1);
        memcpy(PageBlock(page, blockSize, i), &below, sizeof(void*));
    }
}

}  // namespace

// Called with the bucket's mutex held. Page layout: next page (u64), owner
// bucket (u64), then bytes of 0x78 out of which the blocks are carved from the
// first multiple of the block size above page start + 16; the highest block
// ends up at the head of the free list.
bool MemoryBucket::AddPage() {
    uint64_t pageBytes = PageBytes();
    char* page = TakeSparePage();
    const bool madeAhead = page != nullptr;
    if (!page) page = static_cast<char*>(SystemBlockAlloc(pageBytes, false));
    AskForSparePage();
    if (!page) return false;
    MemoryBucket* self = this;
    memcpy(page + 8, &self, sizeof(void*));
    // A page the manager cannot record is given back: the request then takes
    // a system block of its own.
    if (!MemoryManager::RegisterPage(page, page + pageBytes - 1)) {
        ReleaseSystemBlock(page);
        return false;
    }
    if (!madeAhead) Memory_FillNewPage(page + 16, pageBytes - 16, 0x78);
    memcpy(page, &m_pages, sizeof(void*));
    m_pages = page;

    if (!madeAhead) LinkPageBlocks(page, m_blockSize, m_blocksPerPage);
    // The lowest block links what the free list held (nothing: a page is
    // added only once it and the run are empty). The blocks are handed out
    // from the highest down, as the free list would hand them out, but from
    // the run, whose ends are known without reading the links.
    memcpy(PageBlock(page, m_blockSize, 0), &m_freeList, sizeof(void*));
    m_freshTop = PageBlock(page, m_blockSize, m_blocksPerPage - 1);
    m_freshCount = static_cast<int32_t>(m_blocksPerPage);
    m_freeCount += static_cast<int32_t>(m_blocksPerPage);
    MemoryManager::NotifyPoolGrowth();
    return true;
}

// ---- pages made ahead ---------------------------------------------------------------


// The thread that takes pages from the system and fills and links them for
// the buckets that have added more than one page: one each, and up to
// kSparePages for a bucket that keeps taking them. Started once, by a plain
// system call (nothing of its start comes from the pools), and left running
// for the life of the process; its records are never freed and it touches no
// bucket (a bucket may be destroyed at exit while it works).
struct PageMaker {
    static constexpr int32_t kMaxRecords = 32;
    static constexpr int kSparePages = 4;  // for the runs of pages a growing heap takes
    struct Record {
        uint64_t pageBytes;
        uint64_t blockSize;
        uint32_t blocksPerPage;
        std::atomic<bool> wanted;
        std::atomic<int32_t> keep;  // pages to keep made: one more for each taken, up to kSparePages
        std::atomic<char*> pages[kSparePages];
    };
    std::atomic<bool> running{false};
    std::atomic<uint32_t> wake{0};
    std::atomic<int32_t> recordCount{0};  // records are written before they are counted
    Record records[kMaxRecords] = {};

    static PageMaker& Get() {
        alignas(PageMaker) static unsigned char storage[sizeof(PageMaker)];
        static PageMaker* const maker = new (storage) PageMaker;
        return *maker;
    }

    static void* Main(void*) {
        PageMaker& m = Get();
        for (;;) {
            const uint32_t seen = m.wake.load(std::memory_order_acquire);
            const int32_t n = m.recordCount.load(std::memory_order_acquire);
            for (int32_t i = 0; i < n; ++i) {
                Record& r = m.records[i];
                if (!r.wanted.exchange(false, std::memory_order_acq_rel)) continue;
                const int32_t keep = r.keep.load(std::memory_order_relaxed);
                for (int32_t k = 0; k < keep; ++k) {
                    std::atomic<char*>& spare = r.pages[k];
                    if (spare.load(std::memory_order_acquire)) continue;
                    auto* page = static_cast<char*>(UncountedSystemBlockAlloc(r.pageBytes, false));
                    if (!page) break;
                    Memory_FillNewPage(page + 16, r.pageBytes - 16, 0x78);
                    LinkPageBlocks(page, r.blockSize, r.blocksPerPage);
                    spare.store(page, std::memory_order_release);
                }
            }
            m.wake.wait(seen, std::memory_order_acquire);
        }
        return nullptr;
    }
};

// Called with the mutex held.
char* MemoryBucket::TakeSparePage() {
    if (m_spareRecord < 0) return nullptr;
    PageMaker::Record& r = PageMaker::Get().records[m_spareRecord];
    for (std::atomic<char*>& spare : r.pages) {
        if (!spare.load(std::memory_order_relaxed)) continue;
        if (char* page = spare.exchange(nullptr, std::memory_order_acq_rel)) {
            // A bucket that takes pages in a run has more of them made.
            const int32_t keep = r.keep.load(std::memory_order_relaxed);
            if (keep < PageMaker::kSparePages) r.keep.store(keep + 1, std::memory_order_relaxed);
            AddBytesInUse(PageBytes());
            return page;
        }
    }
    return nullptr;
}

// Called with the mutex held, before the page being added is linked in: a
// bucket's first page asks for nothing (most buckets never need a second).
void MemoryBucket::AskForSparePage() {
    PageMaker& m = PageMaker::Get();
    if (!m_pages || m_spareRecord == -2 || !m.running.load(std::memory_order_acquire)) return;
    if (m_spareRecord == -1) {
        // Records are handed out under the manager's mutex: buckets ask from
        // any thread.
        MutexLock lock(ManagerMutex());
        const int32_t at = m.recordCount.load(std::memory_order_relaxed);
        if (at >= PageMaker::kMaxRecords) {
            m_spareRecord = -2;
            return;
        }
        PageMaker::Record& r = m.records[at];
        r.pageBytes = PageBytes();
        r.blockSize = m_blockSize;
        r.blocksPerPage = m_blocksPerPage;
        r.keep.store(1, std::memory_order_relaxed);
        m.recordCount.store(at + 1, std::memory_order_release);
        m_spareRecord = at;
    }
    m.records[m_spareRecord].wanted.store(true, std::memory_order_release);
    m.wake.fetch_add(1, std::memory_order_release);
    m.wake.notify_one();
}

bool MemoryManager::PreparePagesAhead() {
    PageMaker& m = PageMaker::Get();
    MutexLock lock(ManagerMutex());
    if (m.running.load(std::memory_order_relaxed)) return true;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, &PageMaker::Main, nullptr) == 0;
    pthread_attr_destroy(&attr);
    if (started) {
        pthread_setname_np(thread, "PageMaker");
        m.running.store(true, std::memory_order_release);
    }
    return started;
}

int64_t MemoryBucket::CountFreeBlocks() {
    FlushThreadCache();
    MutexLock lock(m_mutex);
    int64_t found = 0;
    auto countList = [&](void* head) {
        for (char* block = static_cast<char*>(head); block;) {
            for (char* page = static_cast<char*>(m_pages); page;) {
                if (block >= page + 16 && block < page + PageBytes()) {
                    ++found;
                    break;
                }
                memcpy(&page, page, sizeof(void*));
            }
            memcpy(&block, block, sizeof(void*));
        }
    };
    countList(m_freeList);
    found += m_freshCount;
    for (int32_t i = 0; i < m_wholeChainCount; ++i) countList(m_wholeChains[i].head);
    __atomic_add_fetch(&g_MemoryFreeBlockCount, found, __ATOMIC_RELAXED);
    return found;
}

int32_t MemoryBucket::UsedCount() {
    FlushThreadCache();
    return Mutex_Read(m_mutex, m_usedCount);
}

int32_t MemoryBucket::FreeCount() {
    FlushThreadCache();
    return Mutex_Read(m_mutex, m_freeCount);
}

void* MemoryBucket::NewestPage() { return Mutex_Read(m_mutex, m_pages); }

// ---- MemoryManager: internals ----------------------------------------------

void* MemoryManager::BucketAlloc(uint64_t size, bool clear) {
    if (!s_poolsEnabled.load(std::memory_order_acquire)) return nullptr;
    if (size == 0 || (size > kLargestPooledClass && size != kExactPooledSize)) return nullptr;
    return Buckets()[SizeClassIndex(size)]->Pop(clear);
}

void* MemoryManager::AllocApart(uint64_t size, bool clear) {
    if (InjectedFailure()) {
        ReportAllocationFailure(size);
        return nullptr;
    }
    void* p = size == kApartBlockBytes && s_poolsEnabled.load(std::memory_order_acquire) ? Buckets()[kApartBucket]->Pop(clear)
                                                                                        : nullptr;
    if (!p) p = SystemBlockAlloc(size, clear);
    if (!p) ReportAllocationFailure(size);
    return p;
}

// A pool whose new page cannot be had hands out nothing; the request then
// falls through to a system block of its own.
void* MemoryManager::AllocBlock(uint64_t size, bool clear) {
    if (InjectedFailure()) return nullptr;
    if (void* p = BucketAlloc(size, clear)) return p;
    return SystemBlockAlloc(size, clear);
}

bool MemoryManager::RegisterPage(const void* first, const void* last) {
    MutexLock lock(ManagerMutex());
    int32_t count = s_pageCount.load(std::memory_order_relaxed);
    if (!s_pages || count + 1 >= s_pageCapacity) {
        int32_t capacity = s_pages ? s_pageCapacity * 3 / 2 : 16;
        // The table lives in system memory, outside the manager's own accounting.
        auto* grown = static_cast<PageRange*>(realloc(s_pages, sizeof(PageRange) * capacity));
        if (!grown) {
            static std::atomic<bool> said{false};
            if (!said.exchange(true)) g_ReleaseConsole->Output("MemoryManager: unable to grow the pool page table\n");
            return false;
        }
        s_pages = grown;
        s_pageCapacity = capacity;
    }
    PageRange range{reinterpret_cast<uintptr_t>(first), reinterpret_cast<uintptr_t>(last)};
    // Everything the granule map needs is had before anything is published.
    PageRecord* record = nullptr;
    if (InGranuleMap(range.first) && InGranuleMap(range.last)) {
        MemoryBucket* owner;
        memcpy(&owner, static_cast<const char*>(first) + 8, sizeof owner);
        void* memory = calloc(1, sizeof(PageRecord));
        if (!memory || !EnsureLeaves(range.first, range.last)) {
            free(memory);
            // Said once: every later pool page meets the same shortage.
            static std::atomic<bool> said{false};
            if (!said.exchange(true)) g_ReleaseConsole->Output("MemoryManager: unable to grow the pool page map\n");
            return false;
        }
        record = new (memory) PageRecord{range.first, range.last, owner};
    }
    PageRange* at = std::upper_bound(s_pages, s_pages + count, range.first,
                                     [](uintptr_t a, const PageRange& r) { return a < r.first; });
    std::move_backward(at, s_pages + count, s_pages + count + 1);
    *at = range;
    s_pageCount.store(count + 1, std::memory_order_release);
    if (record) MapPage(record);
    return true;
}

MemoryBucket* MemoryManager::FindPage(const void* p) {
    // A pooled block's page is registered before any of its blocks is handed
    // out, so a table that is still empty holds no page of this block.
    if (s_pageCount.load(std::memory_order_acquire) == 0) return nullptr;
    auto address = reinterpret_cast<uintptr_t>(p);
    if (InGranuleMap(address)) return LookUpPage(address);
    MutexLock lock(ManagerMutex());
    // The pairs as one ascending array: first, last, first, last, ...
    const auto* bounds = reinterpret_cast<const uintptr_t*>(s_pages);
    const uintptr_t* end = bounds + 2 * s_pageCount.load(std::memory_order_relaxed);
    const uintptr_t* found = std::lower_bound(bounds, end, address);
    if (found == end || (found - bounds) % 2 == 0) return nullptr;
    MemoryBucket* owner;
    memcpy(&owner, reinterpret_cast<const char*>(found[-1]) + 8, sizeof owner);
    return owner;
}

Mutex& MemoryManager::LockStripe(const void* p) {
    static Mutex* const stripes = [] {
        alignas(Mutex) static unsigned char storage[32 * sizeof(Mutex)];
        MutexLock lock(ManagerMutex());
        for (int i = 0; i < 32; ++i) Mutex::Init(storage + i * sizeof(Mutex), "MemoryManagerReallocMutex");
        return reinterpret_cast<Mutex*>(storage);
    }();
    auto a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    Mutex& stripe = stripes[((a ^ (a >> 8)) * 7) & 31];
    stripe.Lock();
    return stripe;
}

// ---- MemoryManager: interface -----------------------------------------------

void* MemoryManager::Alloc(uint64_t size, const char*, int, bool clear) {
    if (size == 0) return nullptr;
    void* p = AllocBlock(size, clear);
    if (!p) ReportAllocationFailure(size);
    return p;
}

namespace {

// A thread's frees of pooled blocks, held back while it frees many and handed
// to each size-class bucket as one chain: one lock per chain instead of one
// per block, so a thread freeing in bulk (the collector's) does not fight the
// allocating thread for the bucket's lock.
//
// A block of 16 bytes or more held here names, in its second word, the block
// held kChainAhead before it, which lies that far down the chain: a hint the
// taking thread fetches ahead (MemoryBucket::AheadOrNext), never a link.
constexpr uint32_t kChainAhead = 8;
struct HeldFrees {
    int32_t depth = 0;
    void* head[kBucketCount] = {};
    void* tail[kBucketCount] = {};
    int32_t count[kBucketCount] = {};
    void* recent[kBucketCount][kChainAhead] = {};
    uint32_t pushed[kBucketCount] = {};
};
thread_local HeldFrees t_heldFrees;
constexpr int32_t kHeldChainLimit = 256;

void ReleaseHeld(int i) {
    HeldFrees& h = t_heldFrees;
    if (h.count[i] == 0) return;
    Buckets()[i]->FreeChain(h.head[i], h.tail[i], h.count[i]);
    h.head[i] = h.tail[i] = nullptr;
    h.count[i] = 0;
}

// Keeps a pooled block of one of the manager's buckets back; false for anything else.
bool HoldFree(void* p) {
    MemoryBucket* bucket = MemoryManager::FindPage(p);
    if (!bucket) return false;
    MemoryBucket* const* buckets = Buckets();
    int i = 0;
    while (i < kBucketCount && buckets[i] != bucket) ++i;
    if (i == kBucketCount) return false;
    HeldFrees& h = t_heldFrees;
    memcpy(p, &h.head[i], sizeof(void*));
    if (kSizeClasses[i].blockSize >= kChainAheadMinBlock) {
        void*& oldest = h.recent[i][h.pushed[i]++ % kChainAhead];
        memcpy(static_cast<char*>(p) + sizeof(void*), &oldest, sizeof(void*));
        oldest = p;
    }
    h.head[i] = p;
    if (!h.tail[i]) h.tail[i] = p;
    if (++h.count[i] >= kHeldChainLimit) ReleaseHeld(i);
    return true;
}

}  // namespace

void MemoryManager::BeginHeldFrees() { ++t_heldFrees.depth; }

void MemoryManager::EndHeldFrees() {
    if (--t_heldFrees.depth > 0) return;
    t_heldFrees.depth = 0;
    for (int i = 0; i < kBucketCount; ++i) ReleaseHeld(i);
}

void MemoryManager::Free(void* p) {
    if (!p) return;
    if (t_heldFrees.depth > 0 && HoldFree(p)) return;
    {
        StripeGuard stripe(p);
        if (MemoryBucket* bucket = FindPage(p)) {
            bucket->FreeBlock(p);
            return;
        }
        if (const char* under = AlignedUnderlying(p)) {
            ReleaseSystemBlock(const_cast<char*>(under));
            return;
        }
        if (IsSystemBlock(p)) {
            ReleaseSystemBlock(p);
            return;
        }
    }
    // Handing foreign memory to the system would corrupt its heap. (Reported
    // with no stripe held: the console may allocate and lock.)
    g_ReleaseConsole->Output("MemoryManager::Free() - refusing to free %p: not a block of the memory manager\n", p);
}

void* MemoryManager::ReAlloc(void* p, uint64_t size, const char*, int) {
    if (!p) {
        if (size == 0) return nullptr;
        void* fresh = AllocBlock(size, true);
        if (!fresh) ReportAllocationFailure(size);
        return fresh;
    }
    {
        StripeGuard stripe(p);
        uint64_t oldSize;
        bool aligned = false;
        if (MemoryBucket* bucket = FindPage(p)) {
            oldSize = bucket->BlockSize();
        } else if (const char* under = AlignedUnderlying(p)) {
            // An aligned block moves to an ordinary block; what follows the
            // aligned address inside the underlying block is what it holds.
            oldSize = SystemBlockSize(under) - uint64_t(static_cast<const char*>(p) - under);
            aligned = true;
        } else if (IsSystemBlock(p)) {
            oldSize = SystemBlockSize(p);
        } else {
            g_DebugConsole->Output("Why are we reallocing a block that we didn't alloc?!\n");
            WF_FATAL("realloc of a block the memory manager did not allocate");
        }
        if (size == oldSize && !aligned) return p;
        if (size == 0) {
            Free(p);
            return nullptr;
        }
        if (void* fresh = AllocBlock(size, true)) {
            memcpy(fresh, p, std::min(oldSize, size));
            Free(p);
            return fresh;
        }
    }
    // Reported with no lock held; the old block stays valid.
    ReportAllocationFailure(size);
    return nullptr;
}

void* MemoryManager::ReAllocRef(void** pp, uint64_t size, const char* file, int line) {
    *pp = ReAlloc(*pp, size, file, line);
    return *pp;
}

void* MemoryManager::ReAllocDefault(void* p, uint64_t size) { return ReAlloc(p, size, "../Platform/MemoryManager", 97); }

void* MemoryManager::AllocAligned(uint64_t size, uint64_t alignment, const char*, int, bool clear) {
    if (size == 0) return nullptr;
    if (alignment == 0) alignment = 1;
    if ((alignment & (alignment - 1)) != 0 || alignment > kMaxAlignment) {
        g_ReleaseConsole->Output("MemoryManager::AllocAligned() - bad alignment %llu\n",
                                 static_cast<unsigned long long>(alignment));
        return nullptr;
    }
    if (size > UINT64_MAX - alignment) {
        ReportAllocationFailure(size);
        return nullptr;
    }
    // With clear the whole underlying block is zeroed: an aligned address that
    // needs no tag is an ordinary block, and a resize copies all of it.
    auto* block = static_cast<char*>(AllocBlock(size + alignment - 1, clear));
    if (!block) {
        ReportAllocationFailure(size);
        return nullptr;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    auto* aligned = reinterpret_cast<char*>((address + alignment - 1) & ~uintptr_t(alignment - 1));
    if (aligned != block) {
        // Pooled blocks are aligned to their class size, which is at least the
        // alignment asked for; so only system blocks (16-byte aligned) get here
        // and the distance is at least 16, leaving room for the tag.
        uint32_t tag[2] = {kAlignTag, static_cast<uint32_t>(aligned - block) | kAlignedBit};
        memcpy(aligned - 8, tag, sizeof tag);
    }
    return aligned;
}

void* MemoryManager::AllocArray(uint64_t count, uint64_t elementSize) {
    uint64_t size;
    if (__builtin_mul_overflow(count, elementSize, &size)) {
        ReportAllocationFailure(UINT64_MAX);
        return nullptr;
    }
    return Alloc(size, "../Platform/MemoryManager", 93, true);
}

void* MemoryManager::AllocRaw(uint64_t size) { return Alloc(size, "../Platform/MemoryManager", 95, false); }

char* MemoryManager::StrDup(const char* text) {
    if (!text) return nullptr;
    size_t length = strlen(text);
    auto* copy = static_cast<char*>(Alloc(length + 1, "../Platform/MemoryManager", 93, true));
    if (copy) memcpy(copy, text, length);
    return copy;
}

bool MemoryManager::IsAllocated(const void* p) {
    if (!p || FindPage(p)) return false;
    return AlignedUnderlying(p) || IsSystemBlock(p);
}

uint64_t MemoryManager::PooledBlockSize(const void* p) {
    MemoryBucket* bucket = p ? FindPage(p) : nullptr;
    return bucket ? bucket->BlockSize() : 0;
}

namespace {

// Blocks larger than the pools' come from the C library's heap, and a game
// frees and makes them again frame after frame (arrays that grow, maps' entry
// chunks, surfaces). The library hands freed memory back to the system and
// raises its two thresholds only after a large block has gone that way; on a
// machine where a page fault is dear, every frame then pays to fault the same
// bytes in again. Start at the ceilings the library would raise them to
// (32 MB for a block of its own mapping, twice that of free heap top), so
// what is freed stays with the process as the pools' pages do.
constexpr int kOwnMappingFrom = 32 << 20;
constexpr int kHeapTopKept = 64 << 20;

void KeepFreedSystemMemory() {
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    mallopt(M_TRIM_THRESHOLD, kHeapTopKept);
}

}  // namespace

void MemoryManager::EnablePools() {
    (void)ManagerMutex();
    if (kSystemAlloc) return;
    KeepFreedSystemMemory();
    s_poolsEnabled.store(true, std::memory_order_release);
    PreparePagesAhead();
}

void MemoryManager::EnablePoolsForTesting() {
    (void)ManagerMutex();
    s_poolsEnabled.store(true, std::memory_order_release);
}

void MemoryManager::RegisterStackBlockPool(MemoryBucket* pool) { s_stackBlockPool.store(pool, std::memory_order_release); }

void MemoryManager::DumpMemory(DumpCallback callback, void* user, int quiet) {
    // Read the pools first: a bucket's mutex may not be taken while
    // "MemoryManagerMutex" is held.
    uint64_t freePooled = GetFreePooledBytes();
    uint64_t inUse, peak;
    {
        MutexLock lock(ManagerMutex());
        inUse = s_bytesInUse;
        peak = s_peakBytes;
    }
    const struct {
        const char* key;
        const char* format;
        int64_t value;
    } figures[] = {
        {"totalUsed", "Total memory used = %lld (0x%08llx) bytes %.2fMB\n",
         static_cast<int64_t>(inUse > freePooled ? inUse - freePooled : 0)},
        {"free", "Free memory = %lld (0x%08llx) bytes %.2fMB\n", static_cast<int64_t>(freePooled)},
        {"peakUsage", "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", static_cast<int64_t>(peak)},
    };
    for (const auto& figure : figures) {
        if (figure.value == 0) continue;
        if (callback) callback(user, figure.key, figure.value);
        if (!(quiet & 1)) {
            g_ReleaseConsole->Output(figure.format, static_cast<long long>(figure.value),
                                     static_cast<unsigned long long>(figure.value), figure.value / 1048576.0);
        }
    }
}

uint64_t MemoryManager::GetFreePooledBytes() {
    uint64_t total = 0;
    auto add = [&total](MemoryBucket* bucket) { total += uint64_t(bucket->FreeCount()) * bucket->BlockSize(); };
    if (s_pageCount.load(std::memory_order_acquire) > 0)
        for (int i = 0; i < kBucketCount; ++i) add(Buckets()[i]);
    if (MemoryBucket* stack = s_stackBlockPool.load(std::memory_order_acquire)) add(stack);
    return total;
}

void Memory_FillNewPage(void* start, uint64_t bytes, int value) {
#ifdef MADV_POPULATE_WRITE
    // Only whole system pages inside the range (its ends may share a page
    // with other blocks). Failure (an older system) leaves the faults to the fill.
    constexpr uintptr_t kSystemPage = 4096;
    const auto first = (reinterpret_cast<uintptr_t>(start) + kSystemPage - 1) & ~(kSystemPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kSystemPage - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#endif
    memset(start, value, bytes);
}

MemoryFrameClock g_memoryFrameClock;

void MemoryManager::NextFrame() { g_memoryFrameClock.count.fetch_add(1, std::memory_order_relaxed); }

void Memory_HandFailuresToMainThread() { t_handsFailuresOver = true; }

void Memory_RaiseHandedOverFailure() {
    if (s_handedOverFailure.load(std::memory_order_relaxed) == 0) return;
    const uint64_t size = s_handedOverFailure.exchange(0);
    if (size != 0) ReportAllocationFailure(size);
}

bool Memory_PoolsEnabled() { return s_poolsEnabled.load(std::memory_order_acquire); }

uint64_t MemoryManager::BytesInUse() { return Mutex_Read(ManagerMutex(), s_bytesInUse); }

uint64_t MemoryManager::PeakBytes() { return Mutex_Read(ManagerMutex(), s_peakBytes); }

bool MemoryManager::OutOfMemoryExit() { return s_outOfMemoryExit.load(); }

void MemoryManager::EndOutOfMemory(const char* message) {
    fputs(message, stdout);
    fflush(stdout);
    s_outOfMemoryExit.store(true);
    Core_GetExitHook()(1);
    _Exit(1);
}

void Memory_EnterForeignCall() { ++t_foreignDepth; }

void Memory_LeaveForeignCall() { --t_foreignDepth; }

void Memory_SetUnraisedFailuresThrow(bool on) { s_unraisedThrow.store(on); }

// ---- Global operator new and delete ------------------------------------------
//
// The scalar forms go through the manager and hand out zero-filled blocks. The
// throwing form never returns null: a request of 0 bytes gets a block of its
// own, and a failure is reported and then thrown as std::bad_alloc.

void* operator new(std::size_t size) {
    if (void* p = MemoryManager::AllocBlock(size ? size : 1, true)) return p;
    ReportAllocationFailure(size);
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (size == 0) return nullptr;
    void* p = MemoryManager::AllocBlock(size, true);
    if (!p) {
        try {
            ReportAllocationFailure(size);
        } catch (...) {
            // A raised script error cannot leave a nothrow allocation.
        }
    }
    return p;
}

void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }

// The array forms stay with the system allocator. The C++ library's own array
// forms would forward to the scalar ones above, so they are spelled out here;
// under a sanitizer its runtime provides them (and checks them).
#ifndef WF_SANITIZER_NEW
void* operator new[](std::size_t size) {
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return malloc(size ? size : 1); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
#endif
