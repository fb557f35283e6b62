// The per-object member map (variable id -> value cell) and the shared pool
// of 16-byte value cells that hold member values.
//
// A member's value lives in a cell owned by the map, never inside the map's
// entry, so a cell's address stays valid while the map grows.
#pragma once

#include <cstdint>

#include "core/mutex.h"
#include "value/rvalue.h"

struct GCDecrefList;

struct VarMapEntry {
    RValue* cell;
    int32_t id;
    int32_t hash;  // (id + 1) & 0x7FFFFFFF; 0 = empty
};
static_assert(sizeof(VarMapEntry) == 16, "a member map entry is 16 bytes");

// A map is made as one block: this record, room for the first cells and the
// entries of the first capacity. A small struct's members thus cost one
// allocation and no cell from the pool. When the map grows, its entries move
// to storage of their own and the block's entry room becomes more cells.
// A map made for at most kSmallMembers members takes a small block (128
// bytes: 2 cells, 4 entries), any other a large one (256 bytes: 6 cells, 8
// entries).
struct VarMap {
    VarMapEntry* entries;
    // Names this map and the set of cells it holds: a number no other map
    // has had, renewed whenever an id loses its cell or changes it (removal,
    // replacement, clearing) and when the map rehashes. Two looks at a map
    // with the same stamp find every id at the same cell, which is what the
    // interpreter's member caches rest on. Never 0.
    uint64_t stamp;
    int32_t count;
    int32_t mask;           // the capacity (a power of two) less one
    int32_t growThreshold;  // trunc(capacity x 0.6)
    // Bit i set: the block's cell i is free to be taken.
    uint16_t freeBlockCells;
    // The block's cells once its entries have moved out, and those before
    // its entries (the ones it starts with).
    uint8_t blockCells;
    uint8_t firstCells;

    // The block: this record, then its cells from kCellsOffset on; the
    // first firstCells of them come before the first entries, the rest lie
    // where those entries were and serve once the map has grown.
    static constexpr uint32_t kCellsOffset = 32;
    static constexpr int32_t kSmallMembers = 2;
    static constexpr int32_t kSmallCapacity = 4;
    static constexpr int32_t kLargeCapacity = 8;
    static constexpr uint32_t kSmallBlockBytes = 128;
    static constexpr uint32_t kLargeBlockBytes = 256;

    // A map for `members` first members (any count when unknown).
    static VarMap* Create(int32_t members = kLargeCapacity);
    // The entries and the map; the cells outside the block are the caller's.
    static void Destroy(VarMap* map);
    // A stamp no map has had (any thread may ask).
    static uint64_t NewStamp();

    // The hash of an id, or 0 for the two ids (-1 and 0x7FFFFFFF) whose hash
    // would be the empty marker: those can never be members.
    static int32_t HashOf(int32_t id) { return static_cast<int32_t>((static_cast<uint32_t>(id) + 1) & 0x7FFFFFFF); }

    // Stores a cell under an id (replacing the cell of an id already present,
    // which renews the stamp, as a rehash does). False, and nothing stored,
    // for an id that cannot be a member.
    bool Insert(int32_t id, RValue* cell);
    // Insert of an id known to be absent, when its home position is empty
    // and the map needs no growth: the entry is written there, as Insert
    // would place it (the stamp stays: no id lost or changed its cell).
    // False, and nothing stored, otherwise.
    bool InsertAtEmptyHome(int32_t id, RValue* cell) {
        const int32_t h = HashOf(id);
        VarMapEntry& home = entries[h & mask];
        if (home.hash != 0 || h == 0 || count > growThreshold) return false;
        home = VarMapEntry{cell, id, h};
        ++count;
        return true;
    }
    // The id's cell, or null (also when the entry holds no cell). Most
    // members sit at their home position, which is tried inline.
    RValue* Find(int32_t id) const {
        RValue* cell = FindHome(id);
        return cell ? cell : FindDisplaced(id);
    }
    // The id's cell when it sits at its home position, else null.
    RValue* FindHome(int32_t id) const {
        int32_t h = HashOf(id);
        const VarMapEntry& home = entries[h & mask];
        return home.hash == h && h != 0 ? home.cell : nullptr;
    }
    // Find past the home position.
    RValue* FindDisplaced(int32_t id) const;
    // Whether the id's home position is empty, which proves it absent: every
    // entry lies at or after its home with no empty position between.
    bool HomeIsEmpty(int32_t id) const { return entries[HashOf(id) & mask].hash == 0; }
    // The position of the id's entry, or -1.
    int32_t IndexOf(int32_t id) const;
    // The id's cell when its entry sits at position `at` taken modulo the
    // capacity (any number will do), else null. Whatever the map went
    // through, an entry that holds the id holds its cell, so a position
    // remembered from this map or any other needs no further check.
    RValue* CellAt(int32_t at, int32_t id) const {
        const VarMapEntry& e = entries[at & mask];
        // An empty entry holds no cell, so the ids with the empty marker's
        // hash find none.
        return e.hash == HashOf(id) ? e.cell : nullptr;
    }
    // Removes the id by backward shift and gives its cell, or null; a
    // removal renews the stamp.
    RValue* Remove(int32_t id);
    // Forgets every entry, keeping the capacity; renews the stamp.
    void Clear();

    // Grows the map now when the next insertion would, so that a cell taken
    // for that insertion may be one of the block's that the growth frees.
    void MakeRoom() {
        if (count > growThreshold) Grow();
    }
    int32_t Capacity() const { return mask + 1; }
    // A cell for a new member: one of the block's when one is free, else a
    // recycled one or one from the pool. Its content is undefined.
    inline RValue* TakeCell();
    // Gives back a cell of this map's block (true); false for any other
    // cell, which the caller returns to the free cells.
    bool ReleaseBlockCell(RValue* cell) {
        if (!HoldsBlockCell(cell)) return false;
        freeBlockCells |= static_cast<uint16_t>(1u << BlockCellIndex(cell));
        return true;
    }
    bool HoldsBlockCell(const RValue* cell) const { return BlockCellIndex(cell) < uintptr_t{blockCells}; }
    // The cell's position among the block's cells; blockCells or more for a
    // cell outside the block (one below it wraps around to a huge value).
    uintptr_t BlockCellIndex(const RValue* cell) const {
        return (reinterpret_cast<uintptr_t>(cell) - reinterpret_cast<uintptr_t>(this) - kCellsOffset) / sizeof(RValue);
    }
    // Where the block keeps the entries of the first capacity.
    VarMapEntry* BlockEntries() const {
        return reinterpret_cast<VarMapEntry*>(reinterpret_cast<uintptr_t>(this) + kCellsOffset + firstCells * sizeof(RValue));
    }
    bool EntriesInBlock() const { return entries == BlockEntries(); }
    uint32_t BlockBytes() const { return kCellsOffset + blockCells * uint32_t{sizeof(RValue)}; }
    void Grow();
    // Storage given up by a rehash (robin_hood::Rehash): the block's own
    // entries turn into cells.
    void ReleaseEntries(VarMapEntry* old);

    // Visits every used entry in entry order.
    template <typename Fn>
    void ForEach(Fn&& fn) const {
        for (int32_t i = 0; i <= mask; ++i)
            if (entries[i].hash > 0) fn(entries[i].id, entries[i].cell);
    }
};

// ---- value cells ----------------------------------------------------------------

// The pool that cells come from once the free cells run out: pages of
// 1,048,608 bytes holding 65,535 cells each, guarded by "BucketMutex".
class RValuePool {
public:
    static constexpr uint64_t kPageBytes = 1048608;
    static constexpr int32_t kCellsPerPage = 65535;

    RValue* Alloc(bool clear);
    // A cell inside one of the pool's pages goes back on its free list (true);
    // any other cell is left alone (false).
    bool FreeIfOwned(RValue* cell);
    // A chain of the pool's cells (linked through Cell_Next, head to tail)
    // goes back on its free list at once.
    void FreeChain(RValue* head, RValue* tail, int64_t count);
    // Every free cell must lie inside one of the pages; a stray one is
    // reported and stops the process.
    void CheckFreeList();
    static int32_t CellSize() { return 16; }
    bool Owns(const RValue* cell);

    int64_t UsedCount();
    int64_t FreeCount();
    int32_t PageCount();

private:
    void AddPage();

    Mutex m_mutex{"BucketMutex"};
    uint8_t* m_pages = nullptr;  // each page's first 8 bytes link to the previous page
    RValue* m_freeList = nullptr;
    int64_t m_usedCount = 0;
    int64_t m_freeCount = 0;
    int32_t m_pageCount = 0;
};

RValuePool& RValuePool_Get();

// The main thread's unlocked list of recycled cells, linked through their
// first 8 bytes.
struct FreeCellList {
    RValue* head;
    int64_t count;
};
extern FreeCellList g_FreeCells;

// A cell for a new member: a recycled one, else one from the pool. Its
// content is undefined.
RValue* RValuePool_TakeCell();
// Returns a cell: onto g_FreeCells without a list, onto the list's private
// chain with one (the first cell pushed becomes the chain's tail).
void RValuePool_FreeCell(RValue* cell, GCDecrefList* list);
// The collector thread's returned cells (the decrement list's chain) join
// g_FreeCells while it holds fewer than this; past it they go back to the
// pool, where the thread takes its cells too. A program whose maps keep their
// members in their blocks takes nothing from g_FreeCells, which would
// otherwise grow by every cell the thread used while the pool made new pages.
constexpr int64_t kFreeCellsKept = RValuePool::kCellsPerPage;
// Returns the collector thread's chain of cells: to g_FreeCells, or to the
// pool once g_FreeCells holds kFreeCellsKept.
void RValuePool_ReturnChain(RValue* head, RValue* tail, int64_t count);
// Bytes held by free cells (the pool's free cells and g_FreeCells).
int64_t RValuePool_GetMemoryUsage();

// Singly linked cell lists use the cell's first 8 bytes as the link.
inline RValue*& Cell_Next(RValue* cell) { return *reinterpret_cast<RValue**>(cell); }

inline RValue* VarMap::TakeCell() {
    if (freeBlockCells == 0) return RValuePool_TakeCell();
    const int i = __builtin_ctz(freeBlockCells);
    freeBlockCells &= static_cast<uint16_t>(freeBlockCells - 1);
    return reinterpret_cast<RValue*>(reinterpret_cast<char*>(this) + kCellsOffset) + i;
}
