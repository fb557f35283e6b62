// Paths: polylines or smoothed curves through control points (x, y and a
// speed factor in percent) that instances follow and scripts build. A path
// keeps its control points and the computed points an instance traverses,
// with the distance of each from the first; every change of points, kind,
// closed flag or precision recomputes both at once, so readers never see
// stale data.
//
// The path table holds every path of the game by index, designed (the PATH
// chunk) or made at run time, with a parallel table of names.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct PathPoint {
    float x, y, speed;
};
struct PathComputedPoint {
    float x, y, speed, length;
};

class CPath {
public:
    // Computed points a designed path may produce at most: a PATH entry whose
    // precision and legs would let its corners pass this is refused.
    static constexpr int64_t kComputedPointBudget = 1 << 20;
    // Control points a path takes from scripts: far past any motion path, it
    // bounds what a runaway path_append or point loop can hold.
    static constexpr int32_t kPointLimit = 1 << 16;

    // Every change of the points or settings is bounded: one that would let
    // the computation pass kComputedPointBudget is refused (false, or -1)
    // and leaves the path as it was. The bound of the present state is kept
    // (edits of a point rework only the corners about it).

    // Kind, closed flag, precision (as it stands) and the points; recomputes.
    // The caller has checked the bound (a PATH entry).
    void Load(int32_t kind, bool closed, int32_t precision, std::vector<PathPoint> points);
    // A copy of a path, which fits as its source does.
    void Assign(const CPath& source);
    bool ClearPoints();
    // The new point's index; -1 (nothing added) at kPointLimit points or past the budget.
    int32_t AddPoint(float x, float y, float speed);
    // False (nothing inserted) at kPointLimit points or past the budget; an
    // index outside 0 .. count inserts nothing.
    bool InsertPoint(int32_t index, float x, float y, float speed);
    // An index outside 0 .. count - 1 changes nothing (true).
    bool ChangePoint(int32_t index, float x, float y, float speed);
    bool DeletePoint(int32_t index);
    // The control point, or (0, 0, 1) outside 0 .. count - 1.
    PathPoint GetPoint(int32_t index) const;

    bool SetKind(int32_t kind);
    bool SetClosed(bool closed);
    bool SetPrecision(int32_t precision);  // clamped to 0..8

    // The computed points follow the control points lazily: edits only mark
    // them stale, so a loop of edits costs one computation at the next read.
    // A point added to an open straight path whose computed points are
    // current extends them at once (a leg, not the whole path).
    float GetLength() const {
        if (m_stale) Compute();
        return m_length;
    }
    int32_t GetPointCount() const { return static_cast<int32_t>(m_points.size()); }
    int32_t GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int32_t GetPrecision() const { return m_precision; }
    const std::vector<PathComputedPoint>& Computed() const {
        if (m_stale) Compute();
        return m_computed;
    }

    // The place at fraction t of the length.
    void GetPosition(float t, float* x, float* y, float* speed) const;
    float GetX(float t) const;
    float GetY(float t) const;
    float GetSpeed(float t) const;

    bool Reverse();
    bool Mirror();
    bool Flip();
    bool Rotate(float angle);
    bool Rescale(float xscale, float yscale);
    bool Shift(float dx, float dy);
    // False (nothing appended) when the points would pass kPointLimit or the
    // computation the budget.
    bool Append(const CPath* other);

    // The computed points that all paths have made so far, whole
    // computations and added legs alike: the cost of keeping them current.
    static uint64_t ComputedPointsMade();

    // An upper bound of the computed points the computation gives for these
    // settings and points (the straight one gives count + 1 at most): a smooth
    // corner gives at most 2^levels - 1, its levels bounded by the precision
    // and by how often its legs can halve before they are 4 pixels long. Once
    // the sum passes kComputedPointBudget the answer is only above it.
    static int64_t ComputedPointBound(int32_t kind, bool closed, int32_t precision,
                                      const std::vector<PathPoint>& points);

private:
    void Compute() const;
    void ComputeStraight() const;
    void ComputeSmooth() const;
    void SubdivideCorner(int32_t depth, PathPoint a, PathPoint b, PathPoint q) const;
    template <typename F>
    bool AboutCentre(F transform);
    // The bound's share of the corner about control point `centre` (taken
    // round a closed path; 0 where an open path has no corner), and of the
    // corners about first .. last.
    int64_t CornerCostAt(int64_t centre) const;
    int64_t WindowCost(int64_t first, int64_t last) const;
    // Whether the kept bound changes by the corners about an edit alone.
    bool EditsCornersAlone() const;
    // An edit of points (apply, and undo when refused) that changes the
    // corners about first..last before (by the indices before) into those
    // about first..last after.
    template <typename Apply, typename Undo>
    bool EditPoints(int64_t firstBefore, int64_t lastBefore, int64_t firstAfter, int64_t lastAfter, Apply apply,
                    Undo undo);
    // A change of the whole path, undone when refused.
    template <typename Change>
    bool Reshape(Change change);

    std::vector<PathPoint> m_points;
    mutable std::vector<PathComputedPoint> m_computed;
    mutable bool m_stale = false;
    int32_t m_kind = 0;
    bool m_closed = true;
    int32_t m_precision = 4;
    mutable float m_length = 0;
    int64_t m_bound = -1;  // ComputedPointBound of the present state; -1 not yet known
};

// ---- the path table ----

// The PATH chunk handler: replaces the table with the chunk's paths. Offsets,
// counts and point budgets are checked against the file (false refuses it).
bool Path_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base);
void Path_FreeAll();
int32_t Path_TableSize();
int32_t Path_Capacity();
int32_t Path_Count();
bool Path_Exists(int32_t index);
CPath* Path_Get(int32_t index);
const char* Path_GetName(int32_t index);  // "<undefined>" for a bad index or empty slot
int32_t Path_FindByName(const char* name);
void Path_ListIds(std::vector<int32_t>* ids);
int32_t Path_Add();
bool Path_Delete(int32_t index);
int32_t Path_Duplicate(int32_t index);
bool Path_Assign(int32_t destination, int32_t source);
