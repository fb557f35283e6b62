/*
 * Keeps paths as control points and turns them into a polyline whose points carry speed and
 * distance from the start, so that GetPosition can map a fraction from 0 to 1 to a place. Changes
 * mark the polyline stale and the next lookup rebuilds it, except that a point added to an open
 * straight path can extend it directly. A change is undone when an upper bound on the computed
 * points passes a budget; m_bound caches that bound, with -1 for unknown. A table owns the paths,
 * with a parallel table of names.
 */
#include "world/path.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "core/owning_list.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "value/runtime_error.h"

namespace {

constexpr float kPi = 3.1415927f;

PathPoint Midpoint(const PathPoint& a, const PathPoint& b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2};
}

// One computed leg's length, the same wherever a length is summed.
float LegLength(const PathComputedPoint& from, float x, float y) {
    const float dx = x - from.x, dy = y - from.y;
    return std::sqrt(dx * dx + dy * dy);
}

uint64_t s_computedPoints = 0;

bool LegAboveFour(const PathPoint& a, const PathPoint& b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy > 16.0f;
}

}  // namespace

// ---- the record ----

void CPath::Load(int32_t kind, bool closed, int32_t precision, std::vector<PathPoint> points) {
    // A kind other than 1 becomes 0, a straight path. Precision is stored as given, without the 0
    // to 8 clamp of SetPrecision, and no budget is checked here, so the caller does that first.
    m_kind = kind == 1 ? 1 : 0;
    m_closed = closed;
    m_precision = precision;
    m_points = std::move(points);
    m_bound = -1;
    m_stale = true;
}

// The computed points are left to be made again at the next lookup; the bound can be copied
// because what it depends on is copied too.
void CPath::Assign(const CPath& source) {
    m_kind = source.m_kind;
    m_closed = source.m_closed;
    m_precision = source.m_precision;
    m_points = source.m_points;
    m_bound = source.m_bound;
    m_stale = true;
}

bool CPath::ClearPoints() {
    m_points.clear();
    m_points.shrink_to_fit();
    m_bound = -1;
    m_stale = true;
    return true;
}

int32_t CPath::AddPoint(float x, float y, float speed) {
    if (GetPointCount() >= kPointLimit) return -1;
    // The shortcut needs computed points that are up to date. A closed path would have its closing
    // point in the way, and a smooth one would gain a corner.
    if (!m_stale && m_kind == 0 && !m_closed) {
        // An open straight path only gains a leg: its computed points and
        // length follow at once, so a loop that adds a point and reads the
        // length costs a step per point, not the whole path.
        m_points.push_back({x, y, speed});
        m_bound = -1;  // count + 1 when next asked
        // Compute adds its legs in this same order, so the total agrees with a full computation.
        // From a last point (0, 0) at length 10, adding (3, 4) gives a leg of 5 and length 15.
        if (!m_computed.empty()) m_length += LegLength(m_computed.back(), x, y);
        m_computed.push_back({x, y, speed, m_length});
        ++s_computedPoints;
        return GetPointCount() - 1;
    }
    return InsertPoint(GetPointCount(), x, y, speed) ? GetPointCount() - 1 : -1;
}

// An index out of range changes nothing and still returns true; false means the point limit or the
// budget refused the point.
bool CPath::InsertPoint(int32_t index, float x, float y, float speed) {
    if (GetPointCount() >= kPointLimit) return false;
    if (index < 0 || index > GetPointCount()) return true;
    // The corners about the new point: those of its two neighbours before,
    // and its own with theirs after.
    return EditPoints(
        index - 1, index, index - 1, index + 1,
        [&] { m_points.insert(m_points.begin() + index, PathPoint{x, y, speed}); },
        [&] { m_points.erase(m_points.begin() + index); });
}

bool CPath::ChangePoint(int32_t index, float x, float y, float speed) {
    if (index < 0 || index >= GetPointCount()) return true;
    PathPoint& point = m_points[static_cast<size_t>(index)];
    const PathPoint old = point;
    return EditPoints(
        index - 1, index + 1, index - 1, index + 1, [&] { point = {x, y, speed}; }, [&] { point = old; });
}

// Deleting can be refused too: the neighbours may be joined by a longer leg, and longer legs allow
// deeper subdivision. Deleting point 3 trades corners 2, 3 and 4 for 2 and 3.
bool CPath::DeletePoint(int32_t index) {
    if (index < 0 || index >= GetPointCount()) return true;
    const PathPoint old = m_points[static_cast<size_t>(index)];
    return EditPoints(
        index - 1, index + 1, index - 1, index, [&] { m_points.erase(m_points.begin() + index); },
        [&] { m_points.insert(m_points.begin() + index, old); });
}

PathPoint CPath::GetPoint(int32_t index) const {
    if (index < 0 || index >= GetPointCount()) return {0, 0, 1};
    return m_points[static_cast<size_t>(index)];
}

bool CPath::SetKind(int32_t kind) {
    return Reshape([&] { m_kind = kind == 1 ? 1 : 0; });
}

bool CPath::SetClosed(bool closed) {
    return Reshape([&] { m_closed = closed; });
}

bool CPath::SetPrecision(int32_t precision) {
    return Reshape([&] { m_precision = precision < 0 ? 0 : precision > 8 ? 8 : precision; });
}

// ---- computation ----

namespace {

// Doubles, because the square of a float coordinate near 1e30 is past what a float can hold.
double ControlLegLength(const PathPoint& a, const PathPoint& b) {
    const double dx = double(b.x) - double(a.x), dy = double(b.y) - double(a.y);
    return std::sqrt(dx * dx + dy * dy);
}

// How many levels deep the subdivision of the corner at c1 can go: every
// level halves both legs of the level above (the middle legs are a quarter of
// the corner's span), and a leg of 4 pixels or less is not split again, so
// with the longer leg `leg` a level j >= 1 is reached only when
// leg / 2^(j-1) > 4. The legs are computed in floats, so a little slack; a
// corner past any room (a point whose midpoints could overflow to infinity,
// or that is not a number) splits to the full depth.
int32_t CornerLevels(const PathPoint& c0, const PathPoint& c1, const PathPoint& c2, int32_t precision) {
    // Written as a negated test so that a NaN, for which the comparison is false, also takes the
    // full depth.
    for (const PathPoint* c : {&c0, &c1, &c2})
        if (!(std::fabs(c->x) <= 1e30f && std::fabs(c->y) <= 1e30f)) return precision;
    // The corner's legs run from the midpoints to c1: half the control legs.
    const double leg = std::max(ControlLegLength(c0, c1), ControlLegLength(c1, c2)) / 2;
    // The corner's middle point is made however short its legs are, so the least is 1. Precision
    // must be above 0, which ComputedPointBound and EditsCornersAlone see to.
    int32_t levels = 1;
    // With control legs of 20, leg is 10: reach goes 10.1, 5.05, 2.525 and stops, giving 3 levels,
    // or 7 points in CornerCost, if precision allows.
    for (double reach = leg * 1.01; reach > 4 && levels < precision; reach /= 2) ++levels;
    return levels;
}

// The computed points the corner at c1 gives at most, 2^levels - 1; a corner
// that alone passes the budget counts as just past it.
int64_t CornerCost(const PathPoint& c0, const PathPoint& c1, const PathPoint& c2, int32_t precision) {
    const int32_t levels = CornerLevels(c0, c1, c2, precision);
    return levels > 20 ? CPath::kComputedPointBudget + 1 : (int64_t{1} << levels) - 1;
}

}  // namespace

int64_t CPath::ComputedPointBound(int32_t kind, bool closed, int32_t precision, const std::vector<PathPoint>& points) {
    const int64_t count = static_cast<int64_t>(points.size());
    if (kind != 1) return count + 1;
    if (count == 0) return 0;
    const int64_t corners = closed ? count : (count > 2 ? count - 2 : 0);
    if (corners == 0 || precision <= 0) return 2;
    // The 2 stands for the first and last points of an open curve; a closed one adds just its
    // closing point, so the bound still holds.
    int64_t bound = 2;
    for (int64_t i = 0; i < corners; ++i) {
        // Corner i has its centre at i + 1. On a closed path of 4 points the last corner, i = 3,
        // uses points 3, 0 and 1.
        const PathPoint& c0 = points[static_cast<size_t>(i % count)];
        const PathPoint& c1 = points[static_cast<size_t>((i + 1) % count)];
        const PathPoint& c2 = points[static_cast<size_t>((i + 2) % count)];
        bound += CornerCost(c0, c1, c2, precision);
        if (bound > kComputedPointBudget) return bound;  // past the budget: the rest adds nothing to the answer
    }
    return bound;
}

// ---- the bound kept through edits ----

int64_t CPath::CornerCostAt(int64_t centre) const {
    const int64_t n = GetPointCount();
    // The second % brings negatives into range: with n = 6, centre -1 becomes 5 and centre 6
    // becomes 0.
    if (m_closed) centre = ((centre % n) + n) % n;
    else if (centre < 1 || centre > n - 2) return 0;
    const auto at = [&](int64_t k) -> const PathPoint& { return m_points[static_cast<size_t>((k + n) % n)]; };
    return CornerCost(at(centre - 1), at(centre), at(centre + 1), m_precision);
}

int64_t CPath::WindowCost(int64_t first, int64_t last) const {
    int64_t cost = 0;
    for (int64_t c = first; c <= last; ++c) cost += CornerCostAt(c);
    return cost;
}

bool CPath::EditsCornersAlone() const {
    // Three corners about an edit are distinct, and none of the special
    // cases of the bound (a straight path, no subdivision, no corner) holds.
    return m_bound >= 0 && m_kind == 1 && m_precision > 0 && GetPointCount() >= 6;
}

// The new bound is the old one less the corners the edit touched plus those it leaves: 100, with
// corners of 3 and 7 replaced by 3, 7 and 7, becomes 107. When the shortcut does not hold, the
// whole path is counted. False means the edit was undone.
template <typename Apply, typename Undo>
bool CPath::EditPoints(int64_t firstBefore, int64_t lastBefore, int64_t firstAfter, int64_t lastAfter, Apply apply,
                       Undo undo) {
    const bool alone = EditsCornersAlone();
    const int64_t before = alone ? WindowCost(firstBefore, lastBefore) : 0;
    apply();
    // Asked again because a deletion may have left too few points for the shortcut.
    const int64_t bound = alone && EditsCornersAlone()
                              ? m_bound - before + WindowCost(firstAfter, lastAfter)
                              : ComputedPointBound(m_kind, m_closed, m_precision, m_points);
    if (bound > kComputedPointBudget) {
        // The points are back as they were, so m_bound and the computed points still match them
        // and are not touched.
        undo();
        return false;
    }
    m_bound = bound;
    m_stale = true;
    return true;
}

template <typename Change>
bool CPath::Reshape(Change change) {
    const int32_t kind = m_kind, precision = m_precision;
    const bool closed = m_closed;
    // A full copy, since a transform done in floats cannot be undone exactly by its inverse.
    std::vector<PathPoint> points = m_points;
    change();
    const int64_t bound = ComputedPointBound(m_kind, m_closed, m_precision, m_points);
    if (bound > kComputedPointBudget) {
        m_kind = kind, m_closed = closed, m_precision = precision;
        m_points.swap(points);
        return false;
    }
    m_bound = bound;
    m_stale = true;
    return true;
}

void CPath::Compute() const {
    m_stale = false;
    m_computed.clear();
    if (m_kind == 1)
        ComputeSmooth();
    else
        ComputeStraight();
    m_length = 0;
    // Each length is the distance along the polyline from its start: (0, 0), (3, 4), (18, 4) get
    // 0, 5 and 20.
    for (size_t i = 0; i < m_computed.size(); ++i) {
        if (i > 0) m_length += LegLength(m_computed[i - 1], m_computed[i].x, m_computed[i].y);
        m_computed[i].length = m_length;
    }
    if (m_computed.size() < 2) m_length = 0;
    s_computedPoints += m_computed.size();
}

uint64_t CPath::ComputedPointsMade() { return s_computedPoints; }

void CPath::ComputeStraight() const {
    for (const PathPoint& p : m_points) m_computed.push_back({p.x, p.y, p.speed, 0});
    if (m_closed && !m_points.empty()) m_computed.push_back({m_points[0].x, m_points[0].y, m_points[0].speed, 0});
}

void CPath::ComputeSmooth() const {
    const size_t n = m_points.size();
    if (n == 0) return;
    // A closed curve of precision 0 has no subdivided point to close with:
    // it computes no points at all.
    if (m_closed && m_precision <= 0) return;
    if (!m_closed) m_computed.push_back({m_points[0].x, m_points[0].y, m_points[0].speed, 0});
    const size_t corners = m_closed ? n : (n >= 3 ? n - 2 : 0);
    for (size_t i = 0; i < corners; ++i) {
        const PathPoint& c0 = m_points[i % n];
        const PathPoint& c1 = m_points[(i + 1) % n];
        const PathPoint& c2 = m_points[(i + 2) % n];
        // A corner's piece runs from the middle of one control leg to the middle of the next,
        // where the following piece begins. Inner control points pull the curve and need not lie
        // on it.
        SubdivideCorner(m_precision, Midpoint(c0, c1), c1, Midpoint(c1, c2));
    }
    if (m_closed) {
        if (!m_computed.empty()) m_computed.push_back(m_computed[0]);
    } else {
        const PathPoint& last = m_points[n - 1];
        m_computed.push_back({last.x, last.y, last.speed, 0});
    }
}

// Splits a quadratic Bezier curve with ends a and q and control point b at its middle, m. For (0,
// 0), (10, 0), (10, 10) m is (7.5, 2.5), and the halves have control points (5, 0) and (10, 5).
// Left half, m, right half is the order along the curve, which the running lengths rely on.
void CPath::SubdivideCorner(int32_t depth, PathPoint a, PathPoint b, PathPoint q) const {
    if (depth <= 0) return;
    const PathPoint m = {(a.x + 2 * b.x + q.x) / 4, (a.y + 2 * b.y + q.y) / 4, (a.speed + 2 * b.speed + q.speed) / 4};
    if (LegAboveFour(a, b)) SubdivideCorner(depth - 1, a, Midpoint(a, b), m);
    m_computed.push_back({m.x, m.y, m.speed, 0});
    if (LegAboveFour(b, q)) SubdivideCorner(depth - 1, m, Midpoint(b, q), q);
}

void CPath::GetPosition(float t, float* x, float* y, float* speed) const {
    if (m_stale) Compute();
    *x = 0;
    *y = 0;
    *speed = 100;
    const size_t count = m_computed.size();
    if (count == 0) return;
    // A NaN would pass the clamp below unchanged, as both comparisons are false.
    if (std::isnan(t)) t = 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const PathComputedPoint* p = m_computed.data();
    // With a length of 0 there is no distance to measure along, so even t = 1 gives the first
    // point and its speed.
    if (count == 1 || m_length == 0 || t <= 0) {
        *x = p[0].x, *y = p[0].y, *speed = p[0].speed;
        return;
    }
    if (t == 1) {
        *x = p[count - 1].x, *y = p[count - 1].y, *speed = p[count - 1].speed;
        return;
    }
    const float d = t * m_length;
    // The last leg is the fallback when the search finds none earlier. With lengths 0, 5 and 20
    // and t = 0.5, d is 10, leg 1 is taken, and f below is (10 - 5) / 15, a third.
    size_t i = count - 2;
    for (size_t k = 0; k + 3 <= count; ++k)
        if (d < p[k + 1].length) {
            i = k;
            break;
        }
    *x = p[i].x, *y = p[i].y, *speed = p[i].speed;
    const float span = p[i + 1].length - p[i].length;
    // Two points at the same place make a leg of length 0; the division is skipped and the leg's
    // start stands.
    if (span != 0) {
        const float f = (d - p[i].length) / span;
        *x += (p[i + 1].x - p[i].x) * f;
        *y += (p[i + 1].y - p[i].y) * f;
        *speed += (p[i + 1].speed - p[i].speed) * f;
    }
}

float CPath::GetX(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return x;
}
float CPath::GetY(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return y;
}
float CPath::GetSpeed(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return s;
}

// ---- transforms ----

bool CPath::Reverse() {
    // The first half swaps with the second; an odd middle point stays, and
    // a path without points has nothing to swap. Every corner keeps its legs,
    // so the bound stays.
    const int32_t count = GetPointCount();
    for (int32_t k = 0; k < count / 2; ++k) std::swap(m_points[k], m_points[count - 1 - k]);
    m_stale = true;
    return true;
}

// The centre is that of the bounding box, not the mean of the points: x values from 10 to 30 turn
// about 20. An empty path gives centre 0 and nothing to move.
template <typename F>
bool CPath::AboutCentre(F transform) {
    float minX = 1e8f, minY = 1e8f, maxX = -1e8f, maxY = -1e8f;
    for (const PathPoint& p : m_points) {
        minX = std::fmin(minX, p.x), maxX = std::fmax(maxX, p.x);
        minY = std::fmin(minY, p.y), maxY = std::fmax(maxY, p.y);
    }
    const float cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    return Reshape([&] {
        for (PathPoint& p : m_points) {
            float x = p.x - cx, y = p.y - cy;
            transform(&x, &y);
            p.x = x + cx;
            p.y = y + cy;
        }
    });
}

bool CPath::Mirror() {
    return AboutCentre([](float* x, float*) { *x = -*x; });
}
bool CPath::Flip() {
    return AboutCentre([](float*, float* y) { *y = -*y; });
}
bool CPath::Rotate(float angle) {
    // The angle is in degrees. At 90 the offset (1, 0) becomes (0, -1), so where y grows downward
    // the turn is counter-clockwise.
    const float r = angle * kPi / 180.0f, s = std::sin(r), c = std::cos(r);
    return AboutCentre([s, c](float* x, float* y) {
        const float x0 = *x, y0 = *y;
        *x = c * x0 + s * y0;
        *y = -s * x0 + c * y0;
    });
}
bool CPath::Rescale(float xscale, float yscale) {
    return AboutCentre([xscale, yscale](float* x, float* y) {
        *x *= xscale;
        *y *= yscale;
    });
}

bool CPath::Shift(float dx, float dy) {
    return Reshape([&] {
        for (PathPoint& p : m_points) p.x += dx, p.y += dy;
    });
}

bool CPath::Append(const CPath* other) {
    if (!other || other->m_points.empty()) return true;
    if (other->GetPointCount() > kPointLimit - GetPointCount()) return false;
    // Copied first: the source may be this path.
    const std::vector<PathPoint> extra = other->m_points;
    return Reshape([&] { m_points.insert(m_points.end(), extra.begin(), extra.end()); });
}

// ---- the table ----

namespace {

// Matches s_names index for index; a null path is a hole.
std::vector<CPath*> s_paths;
std::vector<char*> s_names;
int32_t s_capacity = 0;

void Grow(int32_t capacity) {
    s_capacity = capacity;
    s_paths.reserve(static_cast<size_t>(capacity));
    s_names.reserve(static_cast<size_t>(capacity));
}

char* NewName(int32_t index) {
    char text[32];
    snprintf(text, sizeof text, "__newpath%d", index);
    return MemoryManager::StrDup(text);
}

// One PATH entry at file offset `at`; false with the refusal's text when it
// does not fit the file or its points would pass the budget.
bool LoadEntry(CPath* path, uint32_t index, uint32_t at, const char** name, std::string* why) {
    DataReader file(g_GameFileBase, g_GameFileSize);
    bool ok = true;
    *name = GameFile_Text(file.U32(at), &ok);
    const int32_t kind = file.I32(at + 4);
    const bool closed = file.U32(at + 8) != 0;
    const int32_t precision = file.I32(at + 12);
    const int32_t count = file.I32(at + 16);
    char text[256];
    // Checked before the vector is made, so a bad count cannot ask for huge memory.
    if (!ok || !file.ok || count < 0 || !file.Table(uint64_t{at} + 20, static_cast<uint64_t>(count), 12)) {
        snprintf(text, sizeof text, "PATH entry %u at %u does not fit the file", index, at);
        *why = text;
        return false;
    }
    std::vector<PathPoint> points(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        const uint64_t p = uint64_t{at} + 20 + uint64_t(k) * 12;
        points[static_cast<size_t>(k)] = {file.F32(p), file.F32(p + 4), file.F32(p + 8)};
    }
    if (CPath::ComputedPointBound(kind, closed, precision, points) > CPath::kComputedPointBudget) {
        snprintf(text, sizeof text,
                 "PATH entry %u (%.64s): a smooth path of %d points at precision %d could compute more than %lld "
                 "points",
                 index, *name ? *name : "", count, precision, static_cast<long long>(CPath::kComputedPointBudget));
        *why = text;
        return false;
    }
    path->Load(kind, closed, precision, std::move(points));
    return true;
}

}  // namespace

bool Path_LoadChunk(uint8_t* body, uint32_t size, uint8_t*) {
    DataReader in(body, size);
    uint32_t count = 0;
    // A bad header returns before the old table is freed; a bad entry later leaves the table
    // empty.
    if (!in.Count("PATH", &count)) return false;
    Path_FreeAll();
    s_paths.assign(count, nullptr);
    s_names.assign(count, nullptr);
    s_capacity = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = in.U32(4 + uint64_t{i} * 4);
        if (at == 0) continue;
        auto* path = new CPath();
        // Stored before it is loaded, so that Path_FreeAll also deletes a path whose entry is
        // refused.
        s_paths[i] = path;
        const char* name = nullptr;
        std::string why;
        if (!LoadEntry(path, i, at, &name, &why)) {
            GameFile_Refuse("%s", why.c_str());
            Path_FreeAll();
            return false;
        }
        s_names[i] = MemoryManager::StrDup(name ? name : "");
    }
    return true;
}

void Path_FreeAll() {
    for (CPath* p : s_paths) delete p;
    for (char* n : s_names) MemoryManager::Free(n);
    s_paths.clear();
    s_paths.shrink_to_fit();
    s_names.clear();
    s_names.shrink_to_fit();
    s_capacity = 0;
}

int32_t Path_TableSize() { return static_cast<int32_t>(s_paths.size()); }
int32_t Path_Capacity() { return s_capacity; }

int32_t Path_Count() {
    int32_t n = 0;
    for (CPath* p : s_paths) n += p != nullptr;
    return n;
}

CPath* Path_Get(int32_t index) {
    return index >= 0 && index < Path_TableSize() ? s_paths[static_cast<size_t>(index)] : nullptr;
}
bool Path_Exists(int32_t index) { return Path_Get(index) != nullptr; }

const char* Path_GetName(int32_t index) {
    if (!Path_Get(index) || !s_names[static_cast<size_t>(index)]) return "<undefined>";
    return s_names[static_cast<size_t>(index)];
}

// With equal names the lowest index wins; name must not be null.
int32_t Path_FindByName(const char* name) {
    for (int32_t i = 0; i < Path_TableSize(); ++i)
        if (s_paths[i] && s_names[i] && strcmp(s_names[i], name) == 0) return i;
    return -1;
}

void Path_ListIds(std::vector<int32_t>* ids) {
    for (int32_t i = 0; i < Path_TableSize(); ++i)
        if (s_paths[i]) ids->push_back(i);
}

int32_t Path_Add() {
    const int32_t i = Path_TableSize();
    // Half as much again when that makes room, else 11 more than i: a full table of capacity 10
    // grows to 15, of 0 to 11 and of 1 to 12.
    if (i >= s_capacity) Grow(s_capacity * 3 / 2 > i ? s_capacity * 3 / 2 : i + 11);
    OwningList_Append(s_paths);
    s_names.push_back(NewName(i));
    return i;
}

// The slot becomes a hole and is not reused by Path_Add, so other indices stay valid.
bool Path_Delete(int32_t index) {
    if (!Path_Exists(index)) return false;
    delete s_paths[index];
    s_paths[index] = nullptr;
    MemoryManager::Free(s_names[index]);
    s_names[index] = nullptr;
    return true;
}

int32_t Path_Duplicate(int32_t index) {
    const CPath* source = Path_Get(index);
    if (!source) return -1;
    const int32_t i = Path_TableSize();
    // Growing may move the array of pointers but not the paths, so source stays good.
    Grow(i + 1);
    auto* copy = new CPath();
    copy->Assign(*source);
    s_paths.push_back(copy);
    s_names.push_back(NewName(i));
    return i;
}

bool Path_Assign(int32_t destination, int32_t source) {
    const CPath* from = Path_Get(source);
    if (!from || destination < 0 || destination >= Path_TableSize()) return false;
    if (destination == source) {
        VM_Error("ERROR: Can not assign a path to itself!");
        return false;
    }
    if (!s_paths[destination]) s_paths[destination] = new CPath();
    s_paths[destination]->Assign(*from);
    return true;
}
