// Grid searches against an independent breadth-first search
// (tools/make_grid_path_fixture.py) on seeded random grids, the cells left
// after every search, rectangles, and grids that cannot be made.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "world/motion_grid.h"
#include "world/path.h"
#include "world_fixture.h"

namespace {

struct GridPathCase {
    int columns, rows;
    const char* cells;
    int xs, ys, xg, yg;
    bool diagonal, found;
    std::vector<std::pair<double, double>> points;
};

#include "grid_path_cases.inc"

class MotionGridTest : public ::testing::Test {
protected:
    void TearDown() override { MotionGrid_FreeAll(); }
};

TEST_F(MotionGridTest, SearchesMatchTheReference) {
    CPath path;
    for (size_t n = 0; n < std::size(kGridPathCases); ++n) {
        const GridPathCase& c = kGridPathCases[n];
        SCOPED_TRACE(testing::Message() << "case " << n);
        const int32_t id = MotionGrid_Create(8, 4, c.columns, c.rows, 16, 12);
        for (int x = 0; x < c.columns; ++x)
            for (int y = 0; y < c.rows; ++y)
                if (c.cells[y + x * c.rows] == '#') MotionGrid_AddCell(id, x, y);
        path.ClearPoints();
        path.AddPoint(1, 2, 3);  // left alone when nothing is found
        ASSERT_EQ(MotionGrid_Path(id, &path, c.xs, c.ys, c.xg, c.yg, c.diagonal), c.found);
        if (c.found) {
            ASSERT_EQ(path.GetPointCount(), static_cast<int32_t>(c.points.size()));
            for (size_t i = 0; i < c.points.size(); ++i) {
                EXPECT_EQ(path.GetPoint(static_cast<int32_t>(i)).x, c.points[i].first) << i;
                EXPECT_EQ(path.GetPoint(static_cast<int32_t>(i)).y, c.points[i].second) << i;
                EXPECT_EQ(path.GetPoint(static_cast<int32_t>(i)).speed, 100);
            }
            EXPECT_EQ(path.GetKind(), 0);
            EXPECT_FALSE(path.GetClosed());
        } else {
            EXPECT_EQ(path.GetPointCount(), 1);
        }
        for (int x = 0; x < c.columns; ++x)
            for (int y = 0; y < c.rows; ++y)
                ASSERT_EQ(MotionGrid_GetCell(id, x, y), c.cells[y + x * c.rows] == '#' ? -1 : 0);
        MotionGrid_Destroy(id);
    }
}

TEST_F(MotionGridTest, LongSearchGrowsTheSharedQueue) {
    // A 300 x 300 open grid queues more than the first 4096 cells.
    const int32_t id = MotionGrid_Create(0, 0, 300, 300, 1, 1);
    CPath path;
    ASSERT_TRUE(MotionGrid_Path(id, &path, 0, 0, 299, 299, false));
    EXPECT_EQ(path.GetPointCount(), 2 + 597);
    EXPECT_EQ(MotionGrid_GetCell(id, 150, 150), 0);
}

TEST_F(MotionGridTest, TableRectanglesAndRefusedSizes) {
    const int32_t a = MotionGrid_Create(0, 0, 4, 3, 10, 10);
    const int32_t b = MotionGrid_Create(0, 0, 2, 2, 0, 0);
    EXPECT_EQ(std::vector<int32_t>({a, b}), std::vector<int32_t>({0, 1}));
    MotionGrid_AddRectangle(a, 35, 25, 15, -50);  // columns 1..3, rows 0..2
    std::string cells;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) cells += MotionGrid_GetCell(a, x, y) < 0 ? '#' : '.';
    EXPECT_EQ(cells, ".###.###.###");
    MotionGrid_ClearRectangle(a, 20, 10, 20, 10);
    EXPECT_EQ(MotionGrid_GetCell(a, 2, 1), 0);
    MotionGrid_AddRectangle(a, 100, 100, 200, 200);  // beyond the grid: nothing
    EXPECT_EQ(MotionGrid_GetCell(a, 3, 2), -1);
    MotionGrid_ClearAll(a);
    EXPECT_EQ(MotionGrid_GetCell(a, 3, 2), 0);
    EXPECT_EQ(MotionGrid_GetCell(a, 4, 0), -1);
    EXPECT_EQ(MotionGrid_GetCell(7, 0, 0), -1);

    // Cell size 0: every place is cell 0.
    CPath path;
    EXPECT_TRUE(MotionGrid_Path(b, &path, 500, 500, -30, 9, true));
    EXPECT_EQ(path.GetPointCount(), 2);

    EXPECT_EQ(MotionGrid_Create(0, 0, -1, 5, 8, 8), -1);
    EXPECT_EQ(MotionGrid_Create(0, 0, 100000, 100000, 8, 8), -1);
    MotionGrid_Destroy(a);
    int32_t highest = 0, table = 0;
    EXPECT_EQ(MotionGrid_Count(&highest, &table), 1);
    EXPECT_EQ(highest, 1);
    EXPECT_EQ(MotionGrid_Create(0, 0, 1, 1, 1, 1), 0);  // the first free slot
}

// The step planners' paths: a long one costs a step per point (its length
// is read after every step), the potential path's as the linear path's.
class MotionPathTest : public WorldTest {};

TEST_F(MotionPathTest, LongPathsCostAStepAPoint) {
    AddObject(0);
    Link();
    Instance mover(100001, 0, false, 0, 0);
    for (const bool potential : {false, true}) {
        SCOPED_TRACE(potential ? "potential" : "linear");
        CPath path;
        const uint64_t before = CPath::ComputedPointsMade();
        // 5,000 steps of 1 to (3000, 4000); the potential path adds the
        // goal after its last step that reached it.
        EXPECT_TRUE(potential ? Motion_PotentialPath(&mover, &path, -3, false, 3000, 4000, 1, 4)
                              : Motion_LinearPath(&mover, &path, -3, false, 3000, 4000, 1));
        EXPECT_EQ(path.GetPointCount(), potential ? 5002 : 5001);
        EXPECT_NEAR(path.GetLength(), 5000, 1);
        EXPECT_LE(CPath::ComputedPointsMade() - before, 2u * 5002);
        EXPECT_EQ(mover.i_x, 0);
        EXPECT_EQ(mover.i_y, 0);
    }
}

}  // namespace
