// The ds container blocks of sub-command 13 and the writes of sub-command 17.
#include <algorithm>

#include "core/console.h"
#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_stack_queue_priority.h"
#include "data/ds_tables.h"
#include "debug/debug_packets.h"
#include "debug/debugger_dumps.h"
#include "value/rvalue.h"

namespace {

// Serves both as the page size for a request with a start and as the largest size that is sent
// whole without one.
constexpr int32_t kMaxEntries = 50;
constexpr int64_t kMaxGridCells = 400;

// Entries sent of n from start: all of a small container when start is
// negative, else at most 50 from start (none when start is past the end).
int32_t EntriesSent(int32_t n, int32_t start) {
    // With a negative start, 50 entries are sent in full but 51 give 0. The size still goes out,
    // so the debugger can then ask page by page with start 0, 50 and so on.
    if (start < 0) return n <= kMaxEntries ? n : 0;
    // For n = 120, start 100 gives 20 and start 0 gives 50; start 130 gives -10, which the clamp
    // turns into 0.
    return std::clamp(n - start, 0, kMaxEntries);
}

// A stored value as scripts see it (nested-container marks stripped).
void WriteStored(DebugReply& out, const RValue* stored) {
    // The marks are stripped from a local copy because the container still needs them on the
    // stored value.
    RValue copy = *stored;
    Ds_StripMarks(&copy);
    VMDebug_WriteValue(out, &copy);
}

// The map entry at an iteration position, or null.
DsMapEntry* MapEntryAt(CDS_Map* map, int32_t position) {
    // Positions follow the FindFirst/FindNext order and are walked from the first entry, so the
    // cost grows with the position. Reads and writes both come through here, so a position means
    // the same entry to both while the map is unchanged.
    DsMapEntry* e = map->FindFirst();
    for (int32_t i = 0; e && i < position; ++i) e = map->FindNext(&e->key);
    return e;
}

void WriteList(DebugReply& out, CDS_List* list, int32_t start) {
    const int32_t n = list->Size();
    const int32_t k = EntriesSent(n, start);
    out.U32(static_cast<uint32_t>(n));
    out.U32(static_cast<uint32_t>(k));
    // A negative start asks for the whole container, so reading then begins at entry 0.
    const int32_t from = std::max(start, 0);
    for (int32_t i = 0; i < k; ++i) WriteStored(out, list->GetItem(from + i));
}

void WriteMap(DebugReply& out, CDS_Map* map, int32_t start) {
    // Held from the size to the last FindNext, so the count sent and the entries walked belong to
    // the same state of the map.
    Ds_Lock();
    const int32_t n = map->Size();
    const int32_t k = EntriesSent(n, start);
    out.U32(static_cast<uint32_t>(n));
    out.U32(static_cast<uint32_t>(k));
    DsMapEntry* e = MapEntryAt(map, std::max(start, 0));
    for (int32_t i = 0; i < k; ++i) {
        if (!e) {
            g_DebugConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", n, start, k);
            continue;
        }
        WriteStored(out, &e->key);
        WriteStored(out, &e->value);
        e = map->FindNext(&e->key);
    }
    Ds_Unlock();
}

// Shared by stacks and queues; the at callback turns a position into an entry, counted from the
// top of a stack or the head of a queue.
template <typename Container, typename At>
void WriteSequence(DebugReply& out, Container* c, int32_t start, At at) {
    const int32_t n = c->Size();
    const int32_t k = EntriesSent(n, start);
    out.U32(static_cast<uint32_t>(n));
    out.U32(static_cast<uint32_t>(k));
    const int32_t from = std::max(start, 0);
    for (int32_t i = 0; i < k; ++i) WriteStored(out, at(c, from + i));
}

void WritePriority(DebugReply& out, CDS_Priority* p, int32_t start) {
    const int32_t n = p->Size();
    const int32_t k = EntriesSent(n, start);
    out.U32(static_cast<uint32_t>(n));
    out.U32(static_cast<uint32_t>(k));
    const int32_t from = std::max(start, 0);
    for (int32_t i = 0; i < k; ++i) {
        WriteStored(out, p->ValueAt(from + i));
        const RValue* priority = p->PriorityAt(from + i);
        // The priority follows its value as a bare double without a kind word, so an int32
        // priority is widened here first.
        out.F64(RValue_Kind(priority) == RVK_INT32 ? priority->i32 : priority->real);
    }
}

void WriteGrid(DebugReply& out, CDS_Grid* grid, int32_t start) {
    const int32_t width = grid->Width(), height = grid->Height();
    int32_t columns;
    // For grids start is a column, not a cell. A 20 x 20 grid has 400 cells and goes whole, 21 x
    // 20 sends no columns. The product is taken in 64 bits because two large sides can overflow
    // 32.
    if (start < 0) columns = int64_t{width} * height <= kMaxGridCells ? width : 0;
    else columns = start < width ? 1 : 0;
    out.U32(static_cast<uint32_t>(width));
    out.U32(static_cast<uint32_t>(height));
    out.U32(static_cast<uint32_t>(columns));
    const int32_t from = std::max(start, 0);
    // Cells go column by column, y running fastest, so one requested column is a run of height
    // values.
    for (int32_t x = from; x < from + columns; ++x)
        for (int32_t y = 0; y < height; ++y) WriteStored(out, grid->Cell(x, y));
}

// The write itself: the old value released, the new one stored with its
// references taken (under the container's collector proxy when it has one);
// 1 when written, 0 when there is no slot.
uint32_t Store(RValue* slot, const RValue* value, const CDS_GCProxy* proxy) {
    if (!slot) return 0;
    Ds_StoreValue(slot, value, const_cast<CDS_GCProxy*>(proxy));
    return 1;
}

}  // namespace

void VMDebug_WriteContainer(DebugReply& out, uint32_t kind, int32_t index, int32_t start) {
    switch (kind) {
        case 0:
            if (CDS_List* c = g_DsLists.Get(index)) return WriteList(out, c, start);
            break;
        case 1:
            if (CDS_Map* c = g_DsMaps.Get(index)) return WriteMap(out, c, start);
            break;
        case 2:
            if (CDS_Stack* c = g_DsStacks.Get(index))
                return WriteSequence(out, c, start, [](CDS_Stack* s, int32_t i) { return s->FromTop(i); });
            break;
        case 3:
            if (CDS_Queue* c = g_DsQueues.Get(index))
                return WriteSequence(out, c, start, [](CDS_Queue* q, int32_t i) { return q->FromHead(i); });
            break;
        case 4:
            if (CDS_Priority* c = g_DsPriorities.Get(index)) return WritePriority(out, c, start);
            break;
        case 5:
            if (CDS_Grid* c = g_DsGrids.Get(index)) return WriteGrid(out, c, start);
            break;
        default: break;
    }
    // Reached for an unknown kind and for an index with no container. It takes the place of the
    // size word, and nothing follows it.
    out.U32(0xFFFFFFFF);
}

uint32_t Debug_SetDSValue(uint32_t kind, int32_t index, int32_t position, int32_t row, const RValue* value) {
    switch (kind) {
        case 0: {
            CDS_List* c = g_DsLists.Get(index);
            return c && position >= 0 && position < c->Size() ? Store(c->GetItem(position), value, c->Proxy()) : 0;
        }
        case 1: {
            CDS_Map* c = g_DsMaps.Get(index);
            if (!c || position < 0 || position >= c->Size()) return 0;
            // Covers both the lookup and the store, so the entry found cannot be removed by
            // another holder of the lock before it is written.
            Ds_Lock();
            DsMapEntry* e = MapEntryAt(c, position);
            // Only the entry's value is replaced; its key stays, so the entry keeps its place in
            // the map.
            const uint32_t written = Store(e ? &e->value : nullptr, value, c->Proxy());
            Ds_Unlock();
            return written;
        }
        case 2: {
            CDS_Stack* c = g_DsStacks.Get(index);
            return c ? Store(c->FromTop(position), value, c->Proxy()) : 0;
        }
        case 3: {
            CDS_Queue* c = g_DsQueues.Get(index);
            return c ? Store(c->FromHead(position), value, c->Proxy()) : 0;
        }
        case 4: {
            CDS_Priority* c = g_DsPriorities.Get(index);
            // Replaces the value alone; the entry's priority, and with it its order in the queue,
            // is untouched.
            return c && position >= 0 && position < c->Size() ? Store(c->ValueAt(position), value, c->Proxy()) : 0;
        }
        case 5: {
            CDS_Grid* c = g_DsGrids.Get(index);
            // SetCell's outcome is not looked at, so the answer 1 rests on this check of both
            // column and row. Grids are the one kind that uses row.
            if (!c || !c->Inside(position, row)) return 0;
            c->SetCell(position, row, value);
            return 1;
        }
        default: return 0;
    }
}
