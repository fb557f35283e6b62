/*
 * Stores the cells of a two-dimensional grid in one row-by-row array and implements the cell,
 * area, query, sorting and text operations on it. Area operations turn corners or a centre and
 * radius into a clipped Region, which Walk visits cell by cell, passing each cell to ValueOp for
 * changes or to a small callback for queries. Copied values go in through Ds_StoreValue together
 * with the grid's proxy, so the proxy has to be ensured first. Operations that relocate cells as
 * raw values call GC_BeforeMove beforehand instead. Cell does no bounds test, so coordinates must
 * be clipped or checked before they reach it.
 */
#include "data/ds_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "data/ds_list.h"
#include "data/ds_tables.h"
#include "value/gc_barrier.h"
#include "value/arg_readers.h"
#include "value/shared_string.h"

bool g_DsGridChecks = true;

// The parameters are 64-bit and both sides are limited before they are multiplied, so the product
// cannot overflow. Read relies on this check when it multiplies the two sides as 32-bit numbers.
bool CDS_Grid::SizeAllowed(int64_t width, int64_t height) {
    return width >= 0 && height >= 0 && width <= DS_MAX_ELEMENTS && height <= DS_MAX_ELEMENTS &&
           width * height <= DS_MAX_ELEMENTS;
}

CDS_Grid::CDS_Grid(int32_t width, int32_t height) { SetSize(width, height); }

CDS_Grid::~CDS_Grid() {
    SetSize(0, 0);
    Ds_ReleaseProxy(&m_pProxy);
}

// Tests the signs because SetSize keeps sides as given: a grid of -3 by -4 has 0 cells, not 12.
// One side is widened before the multiplication so the product is formed in 64 bits.
int64_t CDS_Grid::CellCount() const {
    return m_Width > 0 && m_Height > 0 ? static_cast<int64_t>(m_Width) * m_Height : 0;
}

// The old cells must be released before the sides change, because CellCount derives the number of
// slots to free from the current sides. The pointer is cleared so that a grid without cells holds
// no stale array.
void CDS_Grid::SetSize(int32_t width, int32_t height) {
    Ds_FreeSlots(m_pCells, 0, CellCount());
    MEM_FREE(m_pCells);
    m_pCells = nullptr;
    m_Width = width;
    m_Height = height;
    if (CellCount()) m_pCells = Ds_ResizeSlots(nullptr, 0, static_cast<int32_t>(CellCount()));
}

// Builds a second array because an element's index depends on the width. Going from 3x2 to 2x3,
// cell (1,1) moves from element 4 to element 3, while cell (2,0) falls outside and is freed.
void CDS_Grid::Resize(int32_t width, int32_t height) {
    if (width < 1 || height < 1) {
        SetSize(width, height);
        return;
    }
    // The cells are moved by plain assignment below, which bypasses Ds_StoreValue, so this call
    // has to come while the old array is still intact.
    GC_BeforeMove(m_pProxy, 0, CellCount(), 0);
    RValue* cells = Ds_ResizeSlots(nullptr, 0, width * height);
    for (int32_t y = 0; CellCount() && y < m_Height; ++y)
        for (int32_t x = 0; x < m_Width; ++x) {
            RValue* old = Cell(x, y);
            if (x < width && y < height) cells[x + y * width] = *old;  // moved with its reference
            else RValue_Free(old);
        }
    // Frees only the array itself: each old value has either moved to the new array or been
    // released in the loop, so releasing the slots here would drop moved values twice.
    MEM_FREE(m_pCells);
    m_pCells = cells;
    m_Width = width;
    m_Height = height;
}

void CDS_Grid::Copy(const CDS_Grid* source) {
    // Without this test SetSize would release the very cells that are about to be copied.
    if (source == this) return;
    SetSize(source->m_Width, source->m_Height);
    Ds_EnsureProxyLike(&m_pProxy, DSKIND_GRID, this, source->m_pProxy);
    for (int64_t i = 0; i < CellCount(); ++i) Ds_StoreValue(&m_pCells[i], &source->m_pCells[i], m_pProxy);
}

// One call prepares the proxy for the whole loop, since every cell receives the same value.
void CDS_Grid::Clear(const RValue* value) {
    Ds_EnsureProxy(&m_pProxy, DSKIND_GRID, this, value);
    for (int64_t i = 0; i < CellCount(); ++i) Ds_StoreValue(&m_pCells[i], value, m_pProxy);
}

void CDS_Grid::SetCell(int32_t x, int32_t y, const RValue* value) {
    Ds_EnsureProxy(&m_pProxy, DSKIND_GRID, this, value);
    Ds_StoreValue(Cell(x, y), value, m_pProxy);
}

// ---- cell operations ------------------------------------------------------------------------

namespace {
constexpr size_t kMaxJoinedText = 1023;

bool IsStringOrStruct(uint32_t kind) { return kind == RVK_STRING || kind == RVK_STRUCT; }

// Reads a plain number directly and leaves the conversion of other kinds to RValue_ToReal.
double AsNumber(const RValue* v) { return RValue_Kind(v) == RVK_NUMBER ? v->real : RValue_ToReal(v); }
}  // namespace

// Picks the result from the operation and both kinds. Adding joins two strings and sums two values
// that are neither string nor struct; any other pair falls through to the store at the end, so
// adding "a" to a cell holding 5 leaves "a". Multiplying does nothing when either side is a
// string. DSOP_SET goes straight to the store.
void CDS_Grid::ValueOp(int32_t op, RValue* cell, const RValue* value) {
    const uint32_t kc = RValue_Kind(cell), kv = RValue_Kind(value);
    if (op == DSOP_ADD && kc == RVK_STRING && kv == RVK_STRING) {
        const char* a = SharedString_Text(cell->str);
        const char* b = SharedString_Text(value->str);
        // The joined text is built in its own buffer before the cell is set, because a points into
        // the string the cell still holds. A null text counts as empty.
        std::string joined = std::string(a ? a : "") + (b ? b : "");
        // The limit applies to the joined length: 1000 and 100 characters give 1100, cut to the
        // first 1023.
        if (joined.size() > kMaxJoinedText) joined.resize(kMaxJoinedText);
        RValue_SetString(cell, joined.c_str());
        return;
    }
    if (op == DSOP_ADD && !IsStringOrStruct(kc) && !IsStringOrStruct(kv)) {
        double sum = AsNumber(cell) + AsNumber(value);
        Ds_ClearSlot(cell, RValue_MakeReal(sum));
        return;
    }
    if (op == DSOP_MULTIPLY) {
        if (kc == RVK_STRING || kv == RVK_STRING) return;
        double product = AsNumber(cell) * AsNumber(value);
        Ds_ClearSlot(cell, RValue_MakeReal(product));
        return;
    }
    Ds_EnsureProxy(&m_pProxy, DSKIND_GRID, this, value);
    Ds_StoreValue(cell, value, m_pProxy);
}

void CDS_Grid::CellOp(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue* value) {
    if (!Inside(x, y)) {
        g_ReleaseConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x, y,
                                 m_Width, m_Height);
        return;
    }
    ValueOp(op, Cell(x, y), value);
}

// ---- regions ---------------------------------------------------------------------------------

bool CDS_Grid::Region::Contains(int32_t x, int32_t y) const {
    if (!disk) return true;
    double dx = x - xm, dy = y - ym;
    // Compares squares, so no root is needed, and cells exactly on the rim count. With centre
    // (2,2) and radius 1, (3,2) gives 1 >= 1 and is inside; (3,3) gives 2 and is not.
    return r * r >= dx * dx + dy * dy;
}

// Accepts the corners in either order and clips them to the grid. At width 10, columns 7 and -2
// become 0..7, while 12 and 15 become 12..9, a reversed range that Walk treats as empty.
CDS_Grid::Region CDS_Grid::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    Region region{};
    region.x0 = std::max(std::min(x1, x2), 0);
    region.x1 = std::min(std::max(x1, x2), m_Width - 1);
    region.y0 = std::max(std::min(y1, y2), 0);
    region.y1 = std::min(std::max(y1, y2), m_Height - 1);
    return region;
}

CDS_Grid::Region CDS_Grid::Disk(double xm, double ym, double r) const {
    // Bounds clamped in double first, so huge or NaN centres give an empty region.
    auto clampLow = [](double v) { return v > 0 ? (v < 2147483647.0 ? static_cast<int32_t>(v) : INT32_MAX) : 0; };
    // A value at or below -1 becomes -1, which lies under every low bound and so empties the
    // region.
    auto clampHigh = [](double v, int32_t limit) {
        return v < limit ? (v > -1.0 ? static_cast<int32_t>(v) : -1) : limit;
    };
    Region region{};
    // Rounds outwards to get a bounding box; Contains then decides each cell. For xm 2.5 and r 1
    // the columns are 1..4, although columns 1 and 4 lie 1.5 away and are rejected.
    region.x0 = clampLow(std::floor(xm - r));
    region.x1 = clampHigh(std::ceil(xm + r), m_Width - 1);
    region.y0 = clampLow(std::floor(ym - r));
    region.y1 = clampHigh(std::ceil(ym + r), m_Height - 1);
    // Needed because clampHigh turns NaN into the upper limit and clampLow turns it into 0, which
    // would otherwise span the full width.
    if (std::isnan(xm) || std::isnan(ym) || std::isnan(r)) region.x1 = -1;
    region.disk = true;
    region.xm = xm;
    region.ym = ym;
    region.r = r;
    return region;
}

// The region must come from Rectangle or Disk of this same grid, since their clipping is what
// keeps Cell inside the array. A false return from f leaves both loops at once.
template <class F>
void CDS_Grid::Walk(const Region& region, F f) {
    if (region.x0 > region.x1 || region.y0 > region.y1) return;
    for (int32_t x = region.x0; x <= region.x1; ++x)
        for (int32_t y = region.y0; y <= region.y1; ++y)
            if (region.Contains(x, y) && !f(x, y, Cell(x, y))) return;
}

void CDS_Grid::RegionOp(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
    Walk(Rectangle(x1, y1, x2, y2), [&](int32_t, int32_t, RValue* cell) {
        ValueOp(op, cell, value);
        return true;
    });
}

void CDS_Grid::DiskOp(int32_t op, const RValue* value, double xm, double ym, double r) {
    Walk(Disk(xm, ym, r), [&](int32_t, int32_t, RValue* cell) {
        ValueOp(op, cell, value);
        return true;
    });
}

void CDS_Grid::GridRegionOp(int32_t op, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x,
                            int32_t y) {
    // Clipping also moves the origin: with x1 = -2 and x = 5, source column 0 is the first one
    // left and lands in column 5, not 7.
    const Region from = source->Rectangle(x1, y1, x2, y2);
    if (from.x0 > from.x1 || from.y0 > from.y1) return;
    Ds_EnsureProxyLike(&m_pProxy, DSKIND_GRID, this, source->m_pProxy);
    // Walk against the direction of the move, so that a rectangle copied onto
    // an overlapping place of the same grid reads every cell before it is written.
    const bool xDown = from.x0 < x, yDown = from.y0 < y;
    const int32_t columns = from.x1 - from.x0 + 1, rows = from.y1 - from.y0 + 1;
    for (int32_t i = 0; i < columns; ++i) {
        // For columns 0..2 copied to x = 1, xDown is true and j runs 2, 1, 0, writing 3, 2, 1.
        // Ascending order would overwrite column 1 before it was read.
        int32_t j = xDown ? from.x1 - i : from.x0 + i;
        // Computed in 64 bits so that a target near the 32-bit limit cannot wrap round and pass
        // the bounds test below.
        int64_t dx = int64_t{x} + j - from.x0;
        for (int32_t n = 0; n < rows; ++n) {
            int32_t k = yDown ? from.y1 - n : from.y0 + n;
            int64_t dy = int64_t{y} + k - from.y0;
            if (dx < 0 || dy < 0 || dx >= m_Width || dy >= m_Height) continue;
            ValueOp(op, Cell(static_cast<int32_t>(dx), static_cast<int32_t>(dy)), source->Cell(j, k));
        }
    }
}

// ---- region queries ----------------------------------------------------------------------------

void CDS_Grid::Sum(RValue* result, const Region& region) {
    double sum = 0.0;
    Walk(region, [&](int32_t, int32_t, RValue* cell) {
        sum += Arg_ReadReal(cell, 0);
        return true;
    });
    Ds_ClearSlot(result, RValue_MakeReal(sum));
}

void CDS_Grid::Mean(RValue* result, const Region& region) {
    double sum = 0.0;
    int64_t count = 0;
    Walk(region, [&](int32_t, int32_t, RValue* cell) {
        // Cells of other kinds add to neither the sum nor the count, so 2, "x", 4 gives 3. Sum
        // differs: it passes every cell through Arg_ReadReal.
        if (cell->kind == RVK_NUMBER) {
            sum += cell->real;
            ++count;
        }
        return true;
    });
    // With no numeric cell the mean is 0, which also avoids dividing by zero.
    Ds_ClearSlot(result, RValue_MakeReal(count ? sum / static_cast<double>(count) : 0.0));
}

// sign +1: the maximum (a later cell wins when the best so far compares
// below it), -1: the minimum. Ties keep the earlier cell.
void CDS_Grid::Best(RValue* result, const Region& region, int sign, const char* warningName) {
    RValue* best = nullptr;
    bool mixed = false;
    Walk(region, [&](int32_t, int32_t, RValue* cell) {
        if (!best) {
            best = cell;
            return true;
        }
        if (g_DsGridChecks && (best->kind == RVK_STRING) != (cell->kind == RVK_STRING)) mixed = true;
        // Multiplying by sign lets one test serve both directions: with best 3 and cell 5 the
        // comparison is negative, so the maximum takes the 5 and the minimum keeps the 3.
        if (Ds_Compare(best, cell) * sign < 0) best = cell;
        return true;
    });
    // For an empty region best stays null and result is left as the caller set it.
    if (best) Ds_CopyOut(result, best);
    if (mixed)
        g_ReleaseConsole->Output("Warning:: %s called on grid with mix of strings and numerical values\n", warningName);
}

// what: 0 exists, 1 x, 2 y.
void CDS_Grid::Search(RValue* result, const Region& region, const RValue* value, int what) {
    int32_t fx = -1, fy = -1;
    Walk(region, [&](int32_t x, int32_t y, RValue* cell) {
        if (Ds_Compare(cell, value) != 0) return true;
        fx = x;
        fy = y;
        return false;
    });
    double answer = what == 0 ? (fx >= 0 ? 1.0 : 0.0) : (what == 1 ? fx : fy);
    Ds_ClearSlot(result, RValue_MakeReal(answer));
}

void CDS_Grid::GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Sum(result, Rectangle(x1, y1, x2, y2));
}
void CDS_Grid::GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Mean(result, Rectangle(x1, y1, x2, y2));
}
void CDS_Grid::GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Best(result, Rectangle(x1, y1, x2, y2), 1, "ds_grid_get_max");
}
void CDS_Grid::GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Best(result, Rectangle(x1, y1, x2, y2), -1, "ds_grid_get_min");
}
void CDS_Grid::GetDiskSum(RValue* result, double xm, double ym, double r) { Sum(result, Disk(xm, ym, r)); }
void CDS_Grid::GetDiskMean(RValue* result, double xm, double ym, double r) { Mean(result, Disk(xm, ym, r)); }
void CDS_Grid::GetDiskMax(RValue* result, double xm, double ym, double r) {
    Best(result, Disk(xm, ym, r), 1, "ds_grid_get_disk_max");
}
void CDS_Grid::GetDiskMin(RValue* result, double xm, double ym, double r) {
    Best(result, Disk(xm, ym, r), -1, "ds_grid_get_disk_min");
}

void CDS_Grid::ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
    Search(result, Rectangle(x1, y1, x2, y2), value, 0);
}
void CDS_Grid::ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
    Search(result, Rectangle(x1, y1, x2, y2), value, 1);
}
void CDS_Grid::ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
    Search(result, Rectangle(x1, y1, x2, y2), value, 2);
}
void CDS_Grid::ValueDiskExists(RValue* result, const RValue* value, double xm, double ym, double r) {
    Search(result, Disk(xm, ym, r), value, 0);
}
void CDS_Grid::ValueDiskX(RValue* result, const RValue* value, double xm, double ym, double r) {
    Search(result, Disk(xm, ym, r), value, 1);
}
void CDS_Grid::ValueDiskY(RValue* result, const RValue* value, double xm, double ym, double r) {
    Search(result, Disk(xm, ym, r), value, 2);
}

// ---- whole-grid operations -----------------------------------------------------------------------

void CDS_Grid::Shuffle() {
    // Eight random swaps per cell, so 48 for a 3x2 grid. A grid without cells makes none, and
    // Random_Int is then never called with an empty range.
    const int64_t swaps = CellCount() * 8;
    GC_BeforeMove(m_pProxy, 0, CellCount(), 0);
    for (int64_t n = 0; n < swaps; ++n) {
        int32_t x1 = static_cast<int32_t>(Random_Int(m_Width));
        int32_t x2 = static_cast<int32_t>(Random_Int(m_Width));
        int32_t y1 = static_cast<int32_t>(Random_Int(m_Height));
        int32_t y2 = static_cast<int32_t>(Random_Int(m_Height));
        if (x1 != x2 || y1 != y2) std::swap(*Cell(x1, y1), *Cell(x2, y2));
    }
}

// Sorts a list of row numbers first and moves the cells afterwards, so the comparisons read an
// unchanged grid. Multiplying by direction reverses the order for -1. A column outside the grid
// leaves everything as it is.
void CDS_Grid::Sort(int32_t column, int direction) {
    if (column < 0 || column >= m_Width || CellCount() == 0) return;
    std::vector<int32_t> order(m_Height);
    for (int32_t r = 0; r < m_Height; ++r) order[r] = r;
    Ds_MergeSort(order.data(), m_Height, [&](int32_t a, int32_t b) {
        return Ds_Compare(Cell(column, a), Cell(column, b)) * direction < 0;
    });
    GC_BeforeMove(m_pProxy, 0, CellCount(), 0);
    // Rows are rewritten from a snapshot, as a row written early may still be needed as a source.
    // With width 2 and order {2, 0, 1}, row 0 takes elements 4 and 5. References travel with the
    // raw values, so none are added or released.
    std::vector<RValue> before(m_pCells, m_pCells + CellCount());
    for (int32_t r = 0; r < m_Height; ++r)
        memcpy(static_cast<void*>(Cell(0, r)), &before[static_cast<size_t>(order[r]) * m_Width], sizeof(RValue) * m_Width);
}

void CDS_Grid::Write(MemoryStream* stream) const {
    stream->WriteInt32(603);
    stream->WriteInt32(m_Width);
    stream->WriteInt32(m_Height);
    // A grid without cells is written as the version and its two sides only.
    if (CellCount() == 0) return;
    // Values go out column by column, unlike the row-by-row array; Read fills the cells in the
    // same order, so the two loops must stay matched.
    for (int32_t x = 0; x < m_Width; ++x)
        for (int32_t y = 0; y < m_Height; ++y) Ds_WriteValue(stream, Cell(x, y));
}

int CDS_Grid::Read(const char* text, bool legacy) {
    DsTextReader reader(text);
    DsLayout layout;
    int32_t width, height;
    DsValueList values;
    // The order of the tests matters: the sides are checked before their product is used, and all
    // values are parsed before SetSize discards the old cells.
    if (!reader.ReadVersion(600, legacy, &layout) || !reader.ReadInt32(&width) || !reader.ReadInt32(&height) ||
        !SizeAllowed(width, height) || !values.Read(reader, width * height, layout))
        return 0;
    SetSize(width, height);
    int32_t i = 0;
    // With height 3, values 0..2 fill column 0 and value 3 goes to cell (1,0).
    for (int32_t x = 0; x < width; ++x)
        for (int32_t y = 0; y < height; ++y) SetCell(x, y, &values[i++]);
    return 1;
}

int64_t CDS_Grid::Positions() const { return CellCount(); }

// Positions are indexes into the cell array. The range is clipped to the current count, so one
// chosen before the grid shrank stays inside the array.
void CDS_Grid::VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user) {
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min(to, CellCount()); ++i) visit(&m_pCells[i], user);
}
