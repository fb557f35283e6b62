/*
 * Keeps planning grids in a table indexed by id, searches them for cell paths, and moves instances
 * step by step towards a goal. A search floods outward from the start through the shared queue,
 * writes distances into the free cells, walks back from the goal along falling distances and then
 * zeroes them again. The step functions test places through one helper and move the instance
 * itself; the path builders run those same steps, record each position and put the instance back.
 * The script built-ins at the end convert arguments and pass them on.
 */
#include "world/motion_grid.h"

#include <cmath>
#include <iterator>
#include <vector>

#include "core/console.h"
#include "data/builtin_support.h"
#include "data/ds_grid.h"
#include "data/ds_tables.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "vm/calls.h"
#include "world/collision_queries.h"
#include "world/collision_tests.h"
#include "world/instance_iterator.h"
#include "world/path.h"

namespace {

// 2^28 is 268,435,456 cells, or 1 GiB of int32_t. The bound also keeps each cell index within
// int32_t, the type the search queue stores.
constexpr int64_t kMostCells = int64_t{1} << 28;

// A cell holds 0 when free and -1 when blocked. Values above 0 are search distances and exist only
// while MotionGrid_Path runs.
struct MotionGrid {
    int32_t left, top, cellWidth, cellHeight, columns, rows;
    std::vector<int32_t> cells;  // column-major: cell (x, y) at y + x * rows

    // Unchecked, so callers test Inside or clamp first. With 10 rows, cell (2, 3) is at 3 + 2 * 10
    // = 23.
    int32_t& At(int32_t x, int32_t y) { return cells[static_cast<size_t>(y) + static_cast<size_t>(x) * rows]; }
    bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < columns && y < rows; }
    // With corner 100 and size 32, coordinate 164 gives (164 - 100) / 32 = 2. A size of 0 is
    // allowed at creation, so it maps to cell 0 here instead of dividing by zero.
    static int32_t ToCell(int32_t v, int32_t corner, int32_t size) { return size == 0 ? 0 : (v - corner) / size; }
    int32_t CellX(int32_t v) const { return ToCell(v, left, cellWidth); }
    int32_t CellY(int32_t v) const { return ToCell(v, top, cellHeight); }
};

// The index is the grid id. The table owns the grids, and a destroyed one leaves a null slot so
// that the other ids stay valid.
std::vector<MotionGrid*> s_grids;

// Null for an id out of range and for an emptied slot alike, so callers need a single test.
MotionGrid* Grid(int32_t id) {
    return id >= 0 && id < static_cast<int32_t>(s_grids.size()) ? s_grids[static_cast<size_t>(id)] : nullptr;
}

// ---- the shared ring queue of cell indices ----

struct RingQueue {
    // The size must stay a power of two, because the indices wrap with a mask of size - 1. It
    // starts at 4096 and only doubles.
    std::vector<int32_t> data;
    int32_t head = 0, tail = 0, count = 0;

    void Reset() {
        // The buffer survives between searches at the size it last grew to; only the indices are
        // reset.
        if (data.empty()) data.resize(4096);
        head = tail = count = 0;
    }
    void Push(int32_t cell) {
        // Grows while one slot is still unused: at size 4096 this happens on the push that finds
        // 4095 entries queued. The tail therefore never catches up with the head.
        if (count + 1 >= static_cast<int32_t>(data.size())) Grow();
        data[static_cast<size_t>(tail)] = cell;
        tail = (tail + 1) & static_cast<int32_t>(data.size() - 1);
        ++count;
    }
    // Has no check for an empty queue; the caller must see count above 0 first.
    int32_t Pop() {
        const int32_t cell = data[static_cast<size_t>(head)];
        head = (head + 1) & static_cast<int32_t>(data.size() - 1);
        --count;
        return cell;
    }
    // Doubles the buffer with the queued entries, in order, at its start.
    void Grow() {
        std::vector<int32_t> bigger(data.size() * 2);
        // Unwraps the ring as it copies. With size 4096 and head 4000, entry 100 comes from (4000
        // + 100) & 4095 = 4 and lands at 100.
        for (int32_t i = 0; i < count; ++i)
            bigger[static_cast<size_t>(i)] = data[(static_cast<size_t>(head) + i) & (data.size() - 1)];
        data.swap(bigger);
        head = 0;
        tail = count;
    }
};
// One queue serves every grid, so a second search started inside a running one would reset it.
RingQueue s_queue;

// Takes the two corners in any order and fills each cell from the first to the last, both
// included. With left 0, width 32 and 10 columns, x from 40 to 500 gives columns 1 to 15, cut to 1
// to 9.
void FillRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
    MotionGrid* g = Grid(id);
    if (!g) return;
    int32_t c1 = g->CellX(std::min(x1, x2)), c2 = g->CellX(std::max(x1, x2));
    int32_t r1 = g->CellY(std::min(y1, y2)), r2 = g->CellY(std::max(y1, y2));
    c1 = std::max(c1, 0), r1 = std::max(r1, 0);
    // A rectangle wholly past the right or bottom edge leaves the first index above the last, so
    // the loops do not run.
    c2 = std::min(c2, g->columns - 1), r2 = std::min(r2, g->rows - 1);
    for (int32_t x = c1; x <= c2; ++x)
        for (int32_t y = r1; y <= r2; ++y) g->At(x, y) = value;
}

}  // namespace

namespace {
// Null until a drawer is installed, and MotionGrid_Draw returns early while it is.
MotionGridRectangleDrawer s_rectangleDrawer = nullptr;
}  // namespace

// Leaves out unwritten when the id names no grid, so the result must be checked before out is
// read.
bool MotionGrid_GetGeometry(int32_t id, MotionGridGeometry* out) {
    const MotionGrid* g = Grid(id);
    if (!g) return false;
    *out = {g->left, g->top, g->cellWidth, g->cellHeight, g->columns, g->rows};
    return true;
}

void MotionGrid_SetRectangleDrawer(MotionGridRectangleDrawer drawer) { s_rectangleDrawer = drawer; }

void MotionGrid_Draw(int32_t id) {
    MotionGrid* g = Grid(id);
    if (!g || !s_rectangleDrawer) return;
    for (int32_t x = 0; x < g->columns; ++x)
        for (int32_t y = 0; y < g->rows; ++y) {
            // Computed in 64 bits, since the corner plus a cell offset can exceed int32_t in a
            // large grid.
            const float x1 = static_cast<float>(int64_t{g->left} + int64_t{x} * g->cellWidth);
            const float y1 = static_cast<float>(int64_t{g->top} + int64_t{y} * g->cellHeight);
            // The far edge equals the next cell's near edge: with left 0 and width 32, cell 1
            // spans 32 to 64.
            const float x2 = static_cast<float>(int64_t{g->left} + int64_t{x + 1} * g->cellWidth);
            const float y2 = static_cast<float>(int64_t{g->top} + int64_t{y + 1} * g->cellHeight);
            s_rectangleDrawer(x1, y1, x2, y2, g->At(x, y) == -1 ? 0x0000FFu : 0x008000u);
        }
}

int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth,
                          int32_t cellHeight) {
    // The product is taken in 64 bits; 65536 by 65536 would wrap to 0 in 32 bits and pass. Zero
    // columns or rows are accepted and give a grid without cells, for which Inside is false
    // everywhere.
    if (columns < 0 || rows < 0 || cellWidth < 0 || cellHeight < 0 || int64_t{columns} * rows > kMostCells) {
        g_DebugConsole->Output("mp_grid_create :: invalid grid size (%d, %d)\n", columns, rows);
        return -1;
    }
    auto* grid = new MotionGrid{left, top, cellWidth, cellHeight, columns, rows, {}};
    grid->cells.assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0);
    // The lowest empty slot is taken before the table grows, so the id of a destroyed grid can
    // later name a new one.
    for (size_t i = 0; i < s_grids.size(); ++i)
        if (!s_grids[i]) {
            s_grids[i] = grid;
            return static_cast<int32_t>(i);
        }
    s_grids.push_back(grid);
    return static_cast<int32_t>(s_grids.size() - 1);
}

// The slot is nulled and not erased, which would shift the ids after it. Destroying the same id
// again does nothing.
void MotionGrid_Destroy(int32_t id) {
    if (!Grid(id)) return;
    delete s_grids[static_cast<size_t>(id)];
    s_grids[static_cast<size_t>(id)] = nullptr;
}

void MotionGrid_ClearAll(int32_t id) {
    if (MotionGrid* g = Grid(id)) std::fill(g->cells.begin(), g->cells.end(), 0);
}

void MotionGrid_ClearCell(int32_t id, int32_t x, int32_t y) {
    MotionGrid* g = Grid(id);
    if (g && g->Inside(x, y)) g->At(x, y) = 0;
}

void MotionGrid_AddCell(int32_t id, int32_t x, int32_t y) {
    MotionGrid* g = Grid(id);
    if (g && g->Inside(x, y)) g->At(x, y) = -1;
}

// An unknown id also reads as -1, the same as a blocked cell.
int32_t MotionGrid_GetCell(int32_t id, int32_t x, int32_t y) {
    MotionGrid* g = Grid(id);
    return g && g->Inside(x, y) ? g->At(x, y) : -1;
}

void MotionGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    FillRectangle(id, x1, y1, x2, y2, 0);
}
void MotionGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    FillRectangle(id, x1, y1, x2, y2, -1);
}

// Blocks the cells under the instance's bounding box, or with testing on only those of them where
// the instance collides with the cell's own rectangle. Cells are only ever blocked here, never
// freed, so calls for several instances add up.
void MotionGrid_AddInstances(int32_t id, Instance* inst, bool precise) {
    MotionGrid* g = Grid(id);
    if (!g) return;
    // Without the integer box option the box is drawn in slightly, so an edge lying exactly on a
    // cell border does not claim the next cell. A right edge at 64 with cells of 32 becomes
    // 63.9999 and falls in column 1, not 2.
    const float e = g_IntegerBBoxOption ? 0.0f : 0.0001f;
    // Must come before the box is read, as the cell range below is taken from it.
    inst->UpdateBoundingBoxIfDirty(true);
    const float* box = inst->i_bbox;
    auto cell = [](float v, int32_t corner, int32_t size) {
        return size == 0 ? 0 : static_cast<int32_t>((v - static_cast<float>(corner)) / static_cast<float>(size));
    };
    // The range is clamped to the grid, so At needs no further check in the loops. An instance
    // past the right or bottom edge gives an empty range.
    const int32_t c1 = std::max(0, cell(box[BBOX_LEFT] + e, g->left, g->cellWidth));
    const int32_t c2 = std::min(g->columns - 1, cell(box[BBOX_RIGHT] - e, g->left, g->cellWidth));
    const int32_t r1 = std::max(0, cell(box[BBOX_TOP] + e, g->top, g->cellHeight));
    const int32_t r2 = std::min(g->rows - 1, cell(box[BBOX_BOTTOM] - e, g->top, g->cellHeight));
    bool test = precise;
    SpriteInfo info{};
    const InstanceServices& s = Instance_GetServices();
    // Turns on the per-cell test even when precise is false, for an instance that has no mask of
    // its own and whose sprite reports this collision kind. A missing spriteInfo service leaves
    // precise as given.
    if (inst->i_maskindex < 0 && inst->i_spriteindex >= 0 && s.spriteInfo && s.spriteInfo(inst->i_spriteindex, &info) &&
        info.collisionKind == 2)
        test = true;
    for (int32_t x = c1; x <= c2; ++x)
        for (int32_t y = r1; y <= r2; ++y) {
            int32_t& c = g->At(x, y);
            if (!test) {
                c = -1;
                continue;
            }
            const float x1 = static_cast<float>(g->left + x * g->cellWidth);
            const float y1 = static_cast<float>(g->top + y * g->cellHeight);
            // The cheap check on c comes first, so cells already blocked cost no collision test.
            // The rectangle stops one unit short of the next cell: a cell at 32 with width 32 is
            // tested from 32 to 63.
            if (c >= 0 && Instance_CollidesWithRectangle(inst, true, x1, y1, x1 + static_cast<float>(g->cellWidth) - 1,
                                                         y1 + static_cast<float>(g->cellHeight) - 1))
                c = -1;
        }
}

// Works in three stages: a breadth-first flood from the start, a walk back from the goal that
// builds the path in reverse, and a reset of the distances. When no route is found the given path
// is left as it was.
bool MotionGrid_Path(int32_t id, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal) {
    MotionGrid* g = Grid(id);
    if (!g || !path) return false;
    const int32_t sx = g->CellX(xs), sy = g->CellY(ys), gx = g->CellX(xg), gy = g->CellY(yg);
    // Returning here is harmless to the grid, since no distance has been written yet.
    if (!g->Inside(sx, sy) || !g->Inside(gx, gy) || g->At(sx, sy) < 0 || g->At(gx, gy) < 0) return false;
    const int32_t rows = g->rows;
    const int32_t start = sy + sx * rows, goal = gy + gx * rows;
    int32_t* cells = g->cells.data();
    // The start counts as 1 because 0 means free and not yet visited; with 0 the flood would enter
    // it again.
    cells[start] = 1;
    s_queue.Reset();
    s_queue.Push(start);
    bool found = false;
    // The distance is written when a cell is queued and not when it is popped, so a cell enters
    // the queue at most once and keeps its first value.
    auto visit = [&](int32_t x, int32_t y, int32_t value) {
        int32_t& c = g->At(x, y);
        if (c != 0) return;
        c = value;
        s_queue.Push(y + x * rows);
    };
    while (s_queue.count > 0) {
        const int32_t c = s_queue.Pop();
        // Undoes the column-major index: with 10 rows, 23 gives x = 2 and y = 3.
        const int32_t x = c / rows, y = c % rows, v = cells[c];
        if (c == goal) {
            found = true;
            break;
        }
        // All four flags are read before the first visit, because visit overwrites the zeros they
        // test. The diagonal moves below need both of their side flags, which keeps a move from
        // cutting a blocked corner.
        const bool left = x > 0 && g->At(x - 1, y) == 0, right = x + 1 < g->columns && g->At(x + 1, y) == 0;
        const bool up = y > 0 && g->At(x, y - 1) == 0, down = y + 1 < rows && g->At(x, y + 1) == 0;
        if (left) visit(x - 1, y, v + 1);
        if (right) visit(x + 1, y, v + 1);
        if (up) visit(x, y - 1, v + 1);
        if (down) visit(x, y + 1, v + 1);
        if (diagonal) {
            if (down && left) visit(x - 1, y + 1, v + 1);
            if (up && left) visit(x - 1, y - 1, v + 1);
            if (down && right) visit(x + 1, y + 1, v + 1);
            if (up && right) visit(x + 1, y - 1, v + 1);
        }
    }
    if (found) {
        path->ClearPoints();
        path->SetKind(0);
        path->SetClosed(false);
        // The path is built from goal to start and reversed at the end. Its two ends are the exact
        // coordinates given; the points between are cell centres.
        path->AddPoint(static_cast<float>(xg), static_cast<float>(yg), 100);
        int32_t x = gx, y = gy;
        // The -2 for a place outside can never match, since want is at least 1 for every cell
        // walked back from.
        auto valueAt = [&](int32_t cx, int32_t cy) { return g->Inside(cx, cy) ? g->At(cx, cy) : -2; };
        // Only -1 closes a side cell here. By now the free side cells may hold distances, so a
        // test for 0 as in the flood would reject valid diagonals.
        auto open = [&](int32_t cx, int32_t cy) { return !g->Inside(cx, cy) || g->At(cx, cy) != -1; };
        // Each round moves to a neighbour whose distance is one lower, until the start. A goal at
        // distance 4 passes cells of 3 and 2 and adds two centres. When start and goal share a
        // cell the loop is skipped and the path has just the two end points.
        while (x != sx || y != sy) {
            const int32_t want = g->At(x, y) - 1;
            const int32_t orth[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            const int32_t diag[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
            bool moved = false;
            // Straight neighbours are tried before diagonal ones, so a straight move wins when
            // both carry the wanted distance.
            for (const auto& d : orth)
                if (!moved && valueAt(x + d[0], y + d[1]) == want) {
                    x += d[0], y += d[1];
                    moved = true;
                }
            for (const auto& d : diag)
                if (diagonal && !moved && valueAt(x + d[0], y + d[1]) == want && open(x + d[0], y) &&
                    open(x, y + d[1])) {
                    x += d[0], y += d[1];
                    moved = true;
                }
            if (!moved) break;  // cannot happen with distances from a search
            // The start cell adds no centre, as the exact start point follows the loop. With left
            // 0 and width 32, column 2 has its centre at 64 + 16 = 80.
            if (x != sx || y != sy)
                path->AddPoint(static_cast<float>(g->left + x * g->cellWidth) + static_cast<float>(g->cellWidth) * 0.5f,
                               static_cast<float>(g->top + y * g->cellHeight) + static_cast<float>(g->cellHeight) * 0.5f,
                               100);
        }
        path->AddPoint(static_cast<float>(xs), static_cast<float>(ys), 100);
        path->Reverse();
    }
    // Runs after failed searches too. A leftover distance would look like a visited cell to the
    // next search and close it off; blocked cells keep their -1.
    for (int32_t& c : g->cells)
        if (c > 0) c = 0;
    return found;
}

int32_t MotionGrid_Count(int32_t* highest, int32_t* tableCount) {
    int32_t live = 0;
    *highest = -1;
    // The last live slot met is the highest, as the scan goes upward. Null slots still count
    // towards the table size.
    for (size_t i = 0; i < s_grids.size(); ++i)
        if (s_grids[i]) ++live, *highest = static_cast<int32_t>(i);
    *tableCount = static_cast<int32_t>(s_grids.size());
    return live;
}

// Deleting the null slots is harmless. With the table emptied, new ids start again at 0.
void MotionGrid_FreeAll() {
    for (MotionGrid* g : s_grids) delete g;
    s_grids.clear();
    s_grids.shrink_to_fit();
}

// Blocks each cell whose source value is not zero or, when a function is given, each cell for
// which function(value, x, y) returns true. The two grids must have equal dimensions.
void MotionGrid_FromDsGrid(int32_t id, int32_t dsGrid, RValue* function) {
    MotionGrid* g = Grid(id);
    CDS_Grid* ds = g_DsGrids.Get(dsGrid);
    if (!g || !ds) {
        VM_Error("ds_grid_to_mp_grid :: Invalid source or destination grid");
        return;
    }
    if (ds->Width() != g->columns || ds->Height() != g->rows) {
        VM_Error("ds_grid_to_mp_grid :: Error, grid sizes do not match");
        return;
    }
    for (int32_t y = 0; y < g->rows; ++y)
        for (int32_t x = 0; x < g->columns; ++x) {
            const RValue* v = ds->Cell(x, y);
            if (function) {
                RValue args[3];
                // The argument holds its own reference to the value during the call and is freed
                // afterwards; the two reals need no freeing.
                RValue_CopyRef(&args[0], v);
                args[1] = RValue_MakeReal(x);
                args[2] = RValue_MakeReal(y);
                RValue result = RValue_MakeReal(0);
                VM_CallValue(nullptr, nullptr, &result, function, 3, args);
                // The grids may have gone while the function ran.
                const bool blocked = RValue_ToBool(&result);
                RValue_Free(&result);
                RValue_Free(&args[0]);
                // Both pointers are looked up again because the script may have destroyed either
                // grid. The id may even name a new, smaller grid by now, hence the Inside test
                // before the write.
                g = Grid(id);
                ds = g_DsGrids.Get(dsGrid);
                if (!g || !ds || !g->Inside(x, y)) return;
                g->At(x, y) = blocked ? -1 : 0;
            } else {
                const bool zero = RValue_Kind(v) == RVK_NUMBER ? v->real == 0 : RValue_ToReal(v) == 0;
                g->At(x, y) = zero ? 0 : -1;
            }
        }
}

// ---- steps ----

namespace {

constexpr float kPi = 3.1415927f;

// Angles are in degrees and the look-ahead is a number of steps. These settings are shared by
// every instance, so a change affects all potential steps that follow.
float s_maxTurn = 30, s_turnStep = 10, s_lookAhead = 3;
bool s_turnOnSpot = true;

// checkAll matters only for target -3, where it chooses between two place tests. For another
// target a place is free when the instance would not meet that target there.
bool FreeAt(Instance* inst, int32_t target, bool checkAll, float x, float y) {
    if (target == -3) return checkAll ? Instance_PlaceEmpty(inst, -3, x, y) : Instance_PlaceFree(inst, x, y);
    return !Instance_PlaceMeeting(inst, target, x, y);
}

// The direction from the instance to (x, y).
float DirectionTo(const Instance* inst, float x, float y) {
    const float dx = x - inst->i_x, dy = y - inst->i_y;
    // Straight up and down are answered exactly, without rounding from atan2. The same point gives
    // 0.
    if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
    const float a = std::atan2(dy, dx) * 180.0f / kPi;
    // Room y grows downward while directions grow counter-clockwise, so the sign is flipped. A
    // goal at dx 1, dy 1 has a = 45 and gives 315, down and to the right.
    return a <= 0 ? -a : 360.0f - a;
}

void FaceTowards(Instance* inst, float x, float y) { inst->SetDirection(DirectionTo(inst, x, y)); }

float Wrap360(float a) {
    a = std::fmod(a, 360.0f);
    // fmod keeps the sign of its input: -30 stays -30 and becomes 330 here.
    return a < 0 ? a + 360.0f : a;
}

// Moves one step along the heading if the turn is small enough and the way is free. On failure the
// instance is unchanged, which lets Motion_PotentialStep go on trying other headings.
bool TryDirection(Instance* inst, int32_t target, bool checkAll, float heading, float speed) {
    heading = Wrap360(heading);
    float diff = std::fabs(Wrap360(inst->i_direction) - heading);
    // Takes the shorter way round: 350 against 10 differs by 340, which becomes 20.
    if (diff > 180) diff = 360 - diff;
    if (diff > s_maxTurn) return false;
    const float r = heading * kPi / 180.0f, c = std::cos(r), s = std::sin(r);
    // The far place is tested first, then the place of the step itself; nothing between them is.
    // With heading 90, speed 4 and look-ahead 3 these are 12 and then 4 above the instance. The
    // sine is subtracted because up is smaller y.
    if (!FreeAt(inst, target, checkAll, inst->i_x + s_lookAhead * speed * c, inst->i_y - s_lookAhead * speed * s))
        return false;
    const float x = inst->i_x + speed * c, y = inst->i_y - speed * s;
    if (!FreeAt(inst, target, checkAll, x, y)) return false;
    inst->SetDirection(heading);
    inst->SetPosition(x, y);
    return true;
}

// Position and direction kept across a path build.
struct SavedPlace {
    Instance* inst;
    float x, y, direction;
    // Reads the instance at construction, so it must be made before the first trial step.
    explicit SavedPlace(Instance* i) : inst(i), x(i->i_x), y(i->i_y), direction(i->i_direction) {}
    // There is no destructor to do this, so each way out of a path builder after the first step
    // has to call it.
    void Restore() const {
        inst->SetPosition(x, y);
        inst->SetDirection(direction);
    }
};

void StartPath(CPath* path, Instance* inst) {
    path->ClearPoints();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(inst->i_x, inst->i_y, 100);
}

}  // namespace

// The result tells whether the goal was within this step's reach, not whether the instance moved.
// A blocked step leaves both position and direction alone.
bool Motion_LinearStep(Instance* inst, int32_t target, bool checkAll, float x, float y, float speed) {
    const float px = inst->i_x, py = inst->i_y;
    if (px == x && py == y) return true;
    const float dist = std::sqrt((x - px) * (x - px) + (y - py) * (y - py));
    float nx = x, ny = y;
    // Scales the offset to the length of the step: from (0, 0) to (30, 40) the distance is 50, so
    // speed 10 leads to (6, 8). The early return above rules out a distance of 0.
    if (speed < dist) nx = px + (x - px) * speed / dist, ny = py + (y - py) * speed / dist;
    const bool reached = speed >= dist;
    if (!FreeAt(inst, target, checkAll, nx, ny)) return reached;
    FaceTowards(inst, nx, ny);
    inst->SetPosition(nx, ny);
    return reached;
}

// Steps the real instance towards the goal, recording each position, and restores it on success
// and failure alike. On failure the points gathered so far stay in the path.
bool Motion_LinearPath(Instance* inst, CPath* path, int32_t target, bool checkAll, float x, float y, float step) {
    // Written as a negation because every comparison with NaN is false; step <= 0 would let NaN
    // through.
    if (!path || !(step > 0) || !std::isfinite(x) || !std::isfinite(y)) return false;
    const SavedPlace saved(inst);
    StartPath(path, inst);
    float lastX = inst->i_x, lastY = inst->i_y;
    while (!Motion_LinearStep(inst, target, checkAll, x, y, step)) {
        // A step that went nowhere, or a path full of points (the steps of
        // a goal too far for the step size), ends the search.
        if ((inst->i_x == lastX && inst->i_y == lastY) || path->AddPoint(inst->i_x, inst->i_y, 100) < 0) {
            saved.Restore();
            return false;
        }
        lastX = inst->i_x, lastY = inst->i_y;
    }
    // The loop ends on the step that reaches the goal without recording it, so the goal is added
    // here.
    path->AddPoint(x, y, 100);
    saved.Restore();
    return true;
}

void Motion_PotentialSettings(bool turnOnSpot, float maxTurn, float turnStep, float lookAhead) {
    s_maxTurn = std::fmax(1.0f, maxTurn);
    // The floor of 1 keeps the heading loop in Motion_PotentialStep finite, as a turn step of 0
    // would never advance it. fmax also turns NaN into 1.
    s_turnStep = std::fmax(1.0f, turnStep);
    s_lookAhead = std::fmax(1.0f, lookAhead);
    s_turnOnSpot = turnOnSpot;
}

bool Motion_PotentialStep(Instance* inst, int32_t target, bool checkAll, float x, float y, float speed) {
    const float px = inst->i_x, py = inst->i_y;
    if (px == x && py == y) return true;
    const float dist = std::sqrt((x - px) * (x - px) + (y - py) * (y - py));
    // A goal within one step is taken directly, without the turn limit or look-ahead. The result
    // is true even if the place is not free, and the instance then stays put.
    if (dist <= speed) {
        if (!FreeAt(inst, target, checkAll, x, y)) return true;
        FaceTowards(inst, x, y);
        inst->SetPosition(x, y);
        return true;
    }
    const float h = DirectionTo(inst, x, y);
    // Tries the direct heading first, then fans out to both sides. With a turn step of 10 the
    // offsets run 0, -10, +10, -20, +20 up to 170. TryDirection measures the turn limit from the
    // current direction, not from the goal's, so headings near the goal can still be refused.
    for (float t = 0; t < 180; t += s_turnStep)
        if (TryDirection(inst, target, checkAll, h - t, speed) || TryDirection(inst, target, checkAll, h + t, speed))
            return false;
    // With no heading open, turning in place brings other headings within the limit for the next
    // call. From direction 0 with a maximum of 30, the reachable range moves from -30..30 to
    // 0..60.
    if (s_turnOnSpot) inst->SetDirection(inst->i_direction + s_maxTurn);
    return false;
}

// Runs potential steps on the real instance and records each position, giving up when the route
// grows too long, stops growing or fills the path. The instance is restored in every case.
bool Motion_PotentialPath(Instance* inst, CPath* path, int32_t target, bool checkAll, float x, float y, float step,
                          float factor) {
    if (!(step > 0) || !path || !(factor >= 1) || !std::isfinite(x) || !std::isfinite(y)) return false;
    const SavedPlace saved(inst);
    StartPath(path, inst);
    // The longest route accepted: a goal 200 away with factor 4 allows a length of 800.
    const float limit = factor * std::sqrt((x - inst->i_x) * (x - inst->i_x) + (y - inst->i_y) * (y - inst->i_y));
    float previous = -1;
    int32_t same = 0;
    while (!Motion_PotentialStep(inst, target, checkAll, x, y, step)) {
        const bool full = path->AddPoint(inst->i_x, inst->i_y, 100) < 0;
        const float length = path->GetLength();
        // Counts rounds in a row that added no length, as when the instance only turns on the
        // spot. Some of those are normal while it looks for a way out, so the search gives up only
        // at 101.
        same = length == previous ? same + 1 : 0;
        previous = length;
        if (length > limit || same >= 101 || full) {
            saved.Restore();
            return false;
        }
    }
    path->AddPoint(x, y, 100);
    saved.Restore();
    return true;
}

// ---- built-ins ----

namespace {

constexpr int32_t kAll = -3;

// The kind is checked before the cast, since self may be an object that is no instance. The
// movement built-ins then answer 0.
Instance* AsInstance(ScriptObject* obj) {
    return obj && obj->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(obj) : nullptr;
}

// The path argument; null (and the error) when it names no path.
CPath* PathArg(RValue* args, int32_t position) {
    CPath* path = Path_Get(static_cast<int32_t>(Arg_ReadRef(args, position, REFID_PATH, 1)));
    if (!path) VM_Error("Trying to assign to a non-existing path.");
    return path;
}

void F_Create(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, MotionGrid_Create(Arg_ReadInt32(args, 0), Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2),
                                             Arg_ReadInt32(args, 3), Arg_ReadInt32(args, 4), Arg_ReadInt32(args, 5)));
}
void F_Destroy(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) { MotionGrid_Destroy(Arg_ReadInt32(args, 0)); }
void F_ClearAll(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) { MotionGrid_ClearAll(Arg_ReadInt32(args, 0)); }

// The grid function is a template argument, so each use becomes a plain function with the
// signature the table needs.
template <void (*Cell)(int32_t, int32_t, int32_t)>
void F_Cell(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Cell(Arg_ReadInt32(args, 0), Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2));
}
void F_GetCell(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, MotionGrid_GetCell(Arg_ReadInt32(args, 0), Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2)));
}
template <void (*Rect)(int32_t, int32_t, int32_t, int32_t, int32_t)>
void F_Rectangle(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Rect(Arg_ReadInt32(args, 0), Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), Arg_ReadInt32(args, 3),
         Arg_ReadInt32(args, 4));
}

void F_AddInstances(RValue*, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    const int32_t id = Arg_ReadInt32(args, 0), target = Arg_ReadInt32(args, 1);
    const bool precise = Arg_ReadBool(args, 2);
    InstanceIterator it;
    // The iterator may yield instances that are no longer in play, so they are filtered out here.
    for (it.Begin(target, self, other, false); Instance* inst = it.Current(); it.Next())
        if (!(inst->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY)))
            MotionGrid_AddInstances(id, inst, precise);
}

void F_Path(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t id = Arg_ReadInt32(args, 0);
    CPath* path = PathArg(args, 1);
    const int32_t xs = Arg_ReadInt32(args, 2), ys = Arg_ReadInt32(args, 3);
    const int32_t xg = Arg_ReadInt32(args, 4), yg = Arg_ReadInt32(args, 5);
    const bool diagonal = Arg_ReadBool(args, 6);
    // The path is tested first, so a missing one gives 0 after PathArg has reported it.
    Result_SetReal(result, path && MotionGrid_Path(id, path, xs, ys, xg, yg, diagonal) ? 1 : 0);
}

void F_Draw(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) { MotionGrid_Draw(Arg_ReadInt32(args, 0)); }

// Registered with one argument: the second is read here when given.
void F_ToDsGrid(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    MotionGrid* g = Grid(Arg_ReadInt32(args, 0));
    // Arguments past argc must not be read; a missing second one ends in the error below.
    CDS_Grid* ds = argc > 1 ? g_DsGrids.Get(static_cast<int32_t>(Arg_ReadRef(args, 1, REFID_DS_GRID, 1))) : nullptr;
    if (!g || !ds) {
        VM_Error("Invalid source or destination grid");
        return;
    }
    if (ds->Width() != g->columns || ds->Height() != g->rows) {
        VM_Error("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    // Writes 0 for free and -1 for blocked. MotionGrid_FromDsGrid without a function turns these
    // back into the same cells.
    for (int32_t x = 0; x < g->columns; ++x)
        for (int32_t y = 0; y < g->rows; ++y) {
            const RValue v = RValue_MakeReal(g->At(x, y));
            ds->SetCell(x, y, &v);
        }
}

// Step built-ins: (x, y, speed, check all) or (x, y, speed, object).
template <bool (*Step)(Instance*, int32_t, bool, float, float, float), bool ByObject>
void F_Step(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1), speed = Arg_ReadFloat(args, 2);
    const int32_t target = ByObject ? Arg_ReadInt32(args, 3) : kAll;
    // FreeAt reads this flag only for target -3, so in the object form it matters just when a
    // script passes -3 as the object.
    const bool checkAll = ByObject ? true : Arg_ReadBool(args, 3);
    Instance* inst = AsInstance(self);
    Result_SetReal(result, inst && Step(inst, target, checkAll, x, y, speed) ? 1 : 0);
}

template <bool ByObject>
void F_LinearPath(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    CPath* path = PathArg(args, 0);
    const float x = Arg_ReadFloat(args, 1), y = Arg_ReadFloat(args, 2), step = Arg_ReadFloat(args, 3);
    const int32_t target = ByObject ? Arg_ReadInt32(args, 4) : kAll;
    const bool checkAll = ByObject ? true : Arg_ReadBool(args, 4);
    Instance* inst = AsInstance(self);
    Result_SetReal(result, inst && path && Motion_LinearPath(inst, path, target, checkAll, x, y, step) ? 1 : 0);
}

// The factor takes position 4, which moves the last argument to position 5, one later than in the
// linear form.
template <bool ByObject>
void F_PotentialPath(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    CPath* path = PathArg(args, 0);
    const float x = Arg_ReadFloat(args, 1), y = Arg_ReadFloat(args, 2), step = Arg_ReadFloat(args, 3);
    const float factor = Arg_ReadFloat(args, 4);
    const int32_t target = ByObject ? Arg_ReadInt32(args, 5) : kAll;
    const bool checkAll = ByObject ? true : Arg_ReadBool(args, 5);
    Instance* inst = AsInstance(self);
    Result_SetReal(result,
                   inst && path && Motion_PotentialPath(inst, path, target, checkAll, x, y, step, factor) ? 1 : 0);
}

void F_PotentialSettings(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Scripts pass the on-the-spot flag last, while the function takes it first.
    Motion_PotentialSettings(Arg_ReadBool(args, 3), Arg_ReadFloat(args, 0), Arg_ReadFloat(args, 1),
                             Arg_ReadFloat(args, 2));
}

// The number is the argument count, and it must cover what the handler reads without checking
// argc. Only mp_grid_to_ds_grid reads beyond its count, and it checks argc first.
const BuiltinFunction kMotionGridBuiltins[] = {
    {"mp_grid_add_cell", F_Cell<MotionGrid_AddCell>, 3},
    {"mp_grid_add_instances", F_AddInstances, 3},
    {"mp_grid_add_rectangle", F_Rectangle<MotionGrid_AddRectangle>, 5},
    {"mp_grid_clear_all", F_ClearAll, 1},
    {"mp_grid_clear_cell", F_Cell<MotionGrid_ClearCell>, 3},
    {"mp_grid_clear_rectangle", F_Rectangle<MotionGrid_ClearRectangle>, 5},
    {"mp_grid_create", F_Create, 6},
    {"mp_grid_destroy", F_Destroy, 1},
    {"mp_grid_draw", F_Draw, 1},
    {"mp_grid_get_cell", F_GetCell, 3},
    {"mp_grid_path", F_Path, 7},
    {"mp_grid_to_ds_grid", F_ToDsGrid, 1},
    {"mp_linear_path", F_LinearPath<false>, 5},
    {"mp_linear_path_object", F_LinearPath<true>, 5},
    {"mp_linear_step", F_Step<Motion_LinearStep, false>, 4},
    {"mp_linear_step_object", F_Step<Motion_LinearStep, true>, 4},
    {"mp_potential_path", F_PotentialPath<false>, 6},
    {"mp_potential_path_object", F_PotentialPath<true>, 6},
    {"mp_potential_settings", F_PotentialSettings, 4},
    {"mp_potential_step", F_Step<Motion_PotentialStep, false>, 4},
    {"mp_potential_step_object", F_Step<Motion_PotentialStep, true>, 4},
};

}  // namespace

// Returns the static table itself, so the caller must not free it. The count follows the array
// when entries are added.
const BuiltinFunction* MotionGridBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kMotionGridBuiltins));
    return kMotionGridBuiltins;
}
