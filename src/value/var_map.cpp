#include "value/var_map.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/fault.h"
#include "core/robin_hood.h"
#include "value/gc_barrier.h"

// ---- member map -------------------------------------------------------------------

namespace {

bool SameId(const VarMapEntry& a, const VarMapEntry& b) { return a.id == b.id; }

// Maps are made and changed on the script thread, and cleared on the
// collector's too. Each thread hands out stamps from a run it reserves from
// the shared count: a new map then costs no locked instruction, which would
// wait for the stores to the map's block (a line the thread does not own
// yet) to finish.
constexpr uint64_t kStampRun = uint64_t{1} << 16;
std::atomic<uint64_t> s_stampRuns{0};

struct StampRun {
    uint64_t next = 0;
    uint64_t end = 0;
};
thread_local StampRun t_stamps;

[[gnu::noinline]] uint64_t NewStampRun() {
    StampRun& run = t_stamps;
    // Run 0 would hand out the stamp 0: the runs start at 1.
    run.next = (s_stampRuns.fetch_add(1, std::memory_order_relaxed) + 1) * kStampRun;
    run.end = run.next + kStampRun;
    return run.next++;
}

}  // namespace

uint64_t VarMap::NewStamp() {
    StampRun& run = t_stamps;
    return run.next != run.end ? run.next++ : NewStampRun();
}

static_assert(sizeof(RValue) == 16, "a value cell is 16 bytes");
static_assert(sizeof(VarMap) <= VarMap::kCellsOffset && VarMap::kCellsOffset % 16 == 0, "the block's cells follow the map");
static_assert((VarMap::kLargeBlockBytes - VarMap::kCellsOffset) / sizeof(RValue) <= 16, "the block's cells fit the free-cell bits");
static_assert(robin_hood::GrowThreshold(VarMap::kSmallCapacity) >= VarMap::kSmallMembers, "a small map takes its members without growing");
static_assert(VarMap::kSmallBlockBytes == MemoryManager::kApartBlockBytes, "small maps come from the class apart");

namespace {
// A block's shape, worked out once for each of the two sizes.
struct BlockShape {
    int32_t capacity;
    int32_t growThreshold;
    uint8_t blockCells;
    uint8_t firstCells;
};
constexpr BlockShape ShapeOf(uint32_t bytes, int32_t capacity) {
    const auto cells = static_cast<uint8_t>((bytes - VarMap::kCellsOffset) / sizeof(RValue));
    return {capacity, robin_hood::GrowThreshold(capacity), cells, static_cast<uint8_t>(cells - capacity)};
}
constexpr BlockShape kSmallShape = ShapeOf(VarMap::kSmallBlockBytes, VarMap::kSmallCapacity);
constexpr BlockShape kLargeShape = ShapeOf(VarMap::kLargeBlockBytes, VarMap::kLargeCapacity);
}  // namespace

VarMap* VarMap::Create(int32_t members) {
    const bool small = members <= kSmallMembers;
    const BlockShape& shape = small ? kSmallShape : kLargeShape;
    // The small blocks come from a class of their own: made among the
    // objects of their size, they would lie between them, and a tree walk
    // that reads each object's map would touch twice the lines.
    auto* map = static_cast<VarMap*>(small ? MemoryManager::AllocApart(kSmallBlockBytes, false) : MEM_ALLOC_RAW(kLargeBlockBytes));
    map->blockCells = shape.blockCells;
    map->firstCells = shape.firstCells;
    map->entries = map->BlockEntries();
    // Only the entries need clearing: the cells are written when taken.
    // Plain stores: a string instruction's fill waits on each line it has
    // not fetched yet.
    for (int32_t i = 0; i < kSmallCapacity; ++i) map->entries[i] = VarMapEntry{nullptr, 0, 0};
    if (!small)
        for (int32_t i = kSmallCapacity; i < kLargeCapacity; ++i) map->entries[i] = VarMapEntry{nullptr, 0, 0};
    map->mask = shape.capacity - 1;
    map->growThreshold = shape.growThreshold;
    map->count = 0;
    map->stamp = NewStamp();
    map->freeBlockCells = static_cast<uint16_t>((1u << shape.firstCells) - 1);
    return map;
}

void VarMap::Destroy(VarMap* map) {
    if (!map) return;
    if (!map->EntriesInBlock()) MEM_FREE(map->entries);
    MEM_FREE(map);
}

[[gnu::noinline]] void VarMap::Grow() {
    if (robin_hood::Rehash(this, Capacity() * 2, SameId, [](VarMapEntry*) {})) stamp = NewStamp();
}

void VarMap::ReleaseEntries(VarMapEntry* old) {
    if (old != BlockEntries()) {
        MEM_FREE(old);
        return;
    }
    freeBlockCells |= static_cast<uint16_t>(((1u << blockCells) - 1) & ~((1u << firstCells) - 1));
}

bool VarMap::Insert(int32_t id, RValue* cell) {
    int32_t h = HashOf(id);
    if (h == 0) return false;
    // The shared growth rule (robin_hood::Insert), its growth out of line.
    if (count > growThreshold) [[unlikely]] {
        Grow();
        if (count > growThreshold && count + 1 >= Capacity()) WF_FATAL("out of memory: a full table could not grow");
    }
    bool replaced = false;
    robin_hood::Place(this, VarMapEntry{cell, id, h}, SameId, [&replaced](VarMapEntry*) { replaced = true; });
    if (replaced) stamp = NewStamp();
    return true;
}

RValue* VarMap::FindDisplaced(int32_t id) const {
    int32_t i = IndexOf(id);
    return i < 0 ? nullptr : entries[i].cell;
}

int32_t VarMap::IndexOf(int32_t id) const {
    int32_t h = HashOf(id);
    if (h == 0) return -1;
    // The hash is the id itself plus one, so an equal hash is the id.
    return robin_hood::Find(this, h, [](const VarMapEntry&) { return true; });
}

RValue* VarMap::Remove(int32_t id) {
    int32_t i = IndexOf(id);
    if (i < 0) return nullptr;
    RValue* cell = entries[i].cell;
    robin_hood::RemoveAt(this, i);
    stamp = NewStamp();
    return cell;
}

void VarMap::Clear() {
    memset(static_cast<void*>(entries), 0, sizeof(VarMapEntry) * static_cast<size_t>(Capacity()));
    count = 0;
    stamp = NewStamp();
}

// ---- value cells ------------------------------------------------------------------

FreeCellList g_FreeCells = {nullptr, 0};

RValuePool& RValuePool_Get() {
    // Never destroyed: cells may be released during static destruction.
    static auto* pool = new RValuePool;
    return *pool;
}

void RValuePool::AddPage() {
    auto* page = static_cast<uint8_t*>(MemoryManager::Alloc(kPageBytes, __FILE__, __LINE__, false));
    Memory_FillNewPage(page + 16, kPageBytes - 16, 0x78);
    *reinterpret_cast<uint8_t**>(page) = m_pages;
    m_pages = page;
    ++m_pageCount;
    auto first = (reinterpret_cast<uintptr_t>(page) + 32) & ~static_cast<uintptr_t>(15);
    auto* cells = reinterpret_cast<RValue*>(first);
    for (int32_t i = kCellsPerPage - 1; i >= 0; --i) {
        Cell_Next(&cells[i]) = m_freeList;
        m_freeList = &cells[i];
    }
    m_freeCount += kCellsPerPage;
}

RValue* RValuePool::Alloc(bool clear) {
    MutexLock lock(m_mutex);
    if (!m_freeList) AddPage();
    RValue* cell = m_freeList;
    m_freeList = Cell_Next(cell);
    ++m_usedCount;
    --m_freeCount;
    if (clear) memset(static_cast<void*>(cell), 0, sizeof(RValue));
    return cell;
}

bool RValuePool::Owns(const RValue* cell) {
    MutexLock lock(m_mutex);
    auto p = reinterpret_cast<uintptr_t>(cell);
    for (uint8_t* page = m_pages; page; page = *reinterpret_cast<uint8_t**>(page)) {
        auto start = reinterpret_cast<uintptr_t>(page);
        if (p >= start && p < start + kPageBytes) return true;
    }
    return false;
}

bool RValuePool::FreeIfOwned(RValue* cell) {
    if (!Owns(cell)) return false;
    MutexLock lock(m_mutex);
    Cell_Next(cell) = m_freeList;
    m_freeList = cell;
    --m_usedCount;
    ++m_freeCount;
    return true;
}

void RValuePool::FreeChain(RValue* head, RValue* tail, int64_t count) {
    MutexLock lock(m_mutex);
    Cell_Next(tail) = m_freeList;
    m_freeList = head;
    m_usedCount -= count;
    m_freeCount += count;
}

void RValuePool::CheckFreeList() {
    MutexLock lock(m_mutex);
    for (RValue* cell = m_freeList; cell; cell = Cell_Next(cell)) {
        if (Owns(cell)) continue;
        g_DebugConsole->Output("RValuePool: free cell %p lies outside the pool\n", static_cast<void*>(cell));
        WF_FATAL("a free value cell lies outside its pool");
    }
}

int64_t RValuePool::UsedCount() {
    MutexLock lock(m_mutex);
    return m_usedCount;
}

int64_t RValuePool::FreeCount() {
    MutexLock lock(m_mutex);
    return m_freeCount;
}

int32_t RValuePool::PageCount() {
    MutexLock lock(m_mutex);
    return m_pageCount;
}

RValue* RValuePool_TakeCell() {
    RValue* cell = g_FreeCells.head;
    if (!cell) return RValuePool_Get().Alloc(false);
    g_FreeCells.head = Cell_Next(cell);
    --g_FreeCells.count;
    return cell;
}

void RValuePool_FreeCell(RValue* cell, GCDecrefList* list) {
    if (!list) {
        Cell_Next(cell) = g_FreeCells.head;
        g_FreeCells.head = cell;
        ++g_FreeCells.count;
    } else {
        // The collector thread's cells: counted into the free cells when the
        // main thread splices the chain in.
        Cell_Next(cell) = list->cellChainHead;
        if (!list->cellChainHead) list->cellChainTail = cell;
        list->cellChainHead = cell;
        ++list->cellChainCount;
    }
}

void RValuePool_ReturnChain(RValue* head, RValue* tail, int64_t count) {
    if (!head) return;
    if (g_FreeCells.count >= kFreeCellsKept) {
        RValuePool_Get().FreeChain(head, tail, count);
        return;
    }
    Cell_Next(tail) = g_FreeCells.head;
    g_FreeCells.head = head;
    g_FreeCells.count += count;
}

int64_t RValuePool_GetMemoryUsage() { return (RValuePool_Get().FreeCount() + g_FreeCells.count) * 16; }
