// The ds_grid: a two-dimensional array of values (cell (x, y) is element
// x + y * width) with operations over single cells, rectangles and disks of
// cells, rectangle copies between grids (or inside one), row sorting by a
// column, shuffling, resizing and the text form.
#pragma once

#include <cstdint>

#include "data/ds_value.h"

// Cell operations.
enum DsCellOp : int32_t {
    DSOP_SET = 1,
    DSOP_ADD = 2,
    DSOP_MULTIPLY = 3,
};

class CDS_Grid {
public:
    // Sizes are checked by the callers (CDS_Grid::SizeAllowed).
    CDS_Grid(int32_t width = 0, int32_t height = 0);
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    // Whether a script may ask for a grid of this size: no negative side, and
    // neither a side nor the cell count above DS_MAX_ELEMENTS.
    static bool SizeAllowed(int64_t width, int64_t height);

    // Releases every cell; with a side below 1 the grid has no cells (the two
    // numbers are kept as given), else every cell holds the real 0.
    void SetSize(int32_t width, int32_t height);
    // New size keeping the cells inside both sizes; new cells hold the real 0.
    void Resize(int32_t width, int32_t height);
    void Copy(const CDS_Grid* source);
    // Every cell becomes a copy of the value.
    void Clear(const RValue* value);

    bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < m_Width && y < m_Height; }
    // The cell at (x, y); the caller checks the bounds.
    RValue* Cell(int32_t x, int32_t y) const { return &m_pCells[x + static_cast<int64_t>(y) * m_Width]; }
    void SetCell(int32_t x, int32_t y, const RValue* value);

    // Add or multiply one cell; outside the grid prints the bounds message
    // naming gridIndex and changes nothing.
    void CellOp(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue* value);
    void RegionOp(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
    void DiskOp(int32_t op, const RValue* value, double xm, double ym, double r);
    // The source rectangle, clipped to the source, applied with its first
    // cell at (x, y); cells that land outside this grid are skipped.
    void GridRegionOp(int32_t op, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x, int32_t y);

    void GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetDiskSum(RValue* result, double xm, double ym, double r);
    void GetDiskMean(RValue* result, double xm, double ym, double r);
    void GetDiskMax(RValue* result, double xm, double ym, double r);
    void GetDiskMin(RValue* result, double xm, double ym, double r);

    void ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
    void ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
    void ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
    void ValueDiskExists(RValue* result, const RValue* value, double xm, double ym, double r);
    void ValueDiskX(RValue* result, const RValue* value, double xm, double ym, double r);
    void ValueDiskY(RValue* result, const RValue* value, double xm, double ym, double r);

    void Shuffle();
    // Rows reordered by the cells of one column (direction +1 or -1).
    void Sort(int32_t column, int direction);

    void Write(MemoryStream* stream) const;
    // 1, or 0 (grid unchanged) for a wrong version or bad text.
    int Read(const char* text, bool legacy);

    int32_t Width() const { return m_Width; }
    int32_t Height() const { return m_Height; }
    const CDS_GCProxy* Proxy() const { return m_pProxy; }
    // What the collector traces, by position (CDS_GCProxy::TracePositions).
    int64_t Positions() const;
    void VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user);

    // A cell region: columns x0..x1 and rows y0..y1 of the grid, or a disk
    // within them.
    struct Region {
        int32_t x0, y0, x1, y1;
        bool disk;
        double xm, ym, r;
        bool Contains(int32_t x, int32_t y) const;
    };

private:
    Region Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    Region Disk(double xm, double ym, double r) const;
    // Calls f(x, y, cell) for every cell of the region in walk order (x outer,
    // y inner) until f returns false.
    template <class F>
    void Walk(const Region& region, F f);
    void ValueOp(int32_t op, RValue* cell, const RValue* value);
    void Sum(RValue* result, const Region& region);
    void Mean(RValue* result, const Region& region);
    void Best(RValue* result, const Region& region, int sign, const char* warningName);
    void Search(RValue* result, const Region& region, const RValue* value, int what);
    int64_t CellCount() const;

    RValue* m_pCells = nullptr;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    CDS_GCProxy* m_pProxy = nullptr;
};

// Stores a copy of a value in a cell; the caller checks the bounds.
namespace DSGrid {
inline void SetCell(CDS_Grid* grid, int32_t x, int32_t y, const RValue* value) { grid->SetCell(x, y, value); }
}

// Whether ds_grid_get_max and its siblings warn about grids mixing strings
// and numbers (the engine's checks flag; on at start).
extern bool g_DsGridChecks;
