// The ds_grid container: cells, regions, disks, rectangle copies, queries,
// sorting, resizing and its text.
#include <gtest/gtest.h>

#include "data/ds_grid.h"
#include "ds_test_support.h"

namespace {

class DsGrid : public DsTest {
protected:
    // Rows separated by '|', cells by ','.
    static std::string Contents(CDS_Grid& grid) {
        std::string out;
        for (int32_t y = 0; y < grid.Height(); ++y) {
            if (y) out += "|";
            for (int32_t x = 0; x < grid.Width(); ++x) out += (x ? "," : "") + Ds_Describe(*grid.Cell(x, y));
        }
        return out;
    }
    // A grid whose cell (x, y) holds 10 * y + x.
    static void Number(CDS_Grid& grid) {
        for (int32_t y = 0; y < grid.Height(); ++y)
            for (int32_t x = 0; x < grid.Width(); ++x) {
                RValue v = RValue_MakeReal(10 * y + x);
                grid.SetCell(x, y, &v);
            }
    }
};

}  // namespace

TEST_F(DsGrid, CellOperations) {
    CDS_Grid grid(3, 1);
    RValue a = Str("a"), b = Str("b"), two = Real(2), three = Real(3);
    grid.SetCell(0, 0, &a);
    grid.CellOp(7, DSOP_ADD, 0, 0, &b);  // string + string joins
    grid.SetCell(1, 0, &a);
    grid.CellOp(7, DSOP_ADD, 1, 0, &two);  // string + number takes the number
    grid.CellOp(7, DSOP_MULTIPLY, 0, 0, &three);  // multiplying a string changes nothing
    grid.SetCell(2, 0, &two);
    grid.CellOp(7, DSOP_ADD, 2, 0, &three);
    grid.CellOp(7, DSOP_MULTIPLY, 2, 0, &two);
    EXPECT_EQ(Contents(grid), "\"ab\",2,10");

    grid.CellOp(7, DSOP_ADD, 3, 0, &two);
    ASSERT_EQ(Console().size(), 1u);
    EXPECT_EQ(Console()[0], "Grid 7, index out of bounds writing [3,0] - size is [3,1]\n");

    // Joined strings are cut to 1023 bytes.
    std::string longText(1000, 'x');
    RValue big = Str(longText.c_str());
    grid.SetCell(0, 0, &big);
    grid.CellOp(7, DSOP_ADD, 0, 0, &big);
    EXPECT_EQ(strlen(SharedString_Text(grid.Cell(0, 0)->str)), 1023u);
}

TEST_F(DsGrid, RegionsClipAndDisksAreRound) {
    CDS_Grid grid(4, 4);
    RValue one = Real(1), two = Real(2);
    grid.RegionOp(DSOP_SET, 5, -3, -2, 10, &one);  // corners outside on every side: the whole grid
    EXPECT_EQ(Contents(grid), "1,1,1,1|1,1,1,1|1,1,1,1|1,1,1,1");
    grid.DiskOp(DSOP_ADD, &two, 1, 1, 1);
    EXPECT_EQ(Contents(grid), "1,3,1,1|3,3,3,1|1,3,1,1|1,1,1,1");
    grid.DiskOp(DSOP_SET, &two, 1e300, NAN, 5);  // nowhere
    grid.RegionOp(DSOP_SET, 9, 9, 20, 20, &two);  // nowhere
    EXPECT_EQ(Contents(grid), "1,3,1,1|3,3,3,1|1,3,1,1|1,1,1,1");
}

TEST_F(DsGrid, OverlappingCopyInsideOneGrid) {
    for (auto [x, y] : {std::pair{1, 1}, {-1, -1}, {1, -1}, {-1, 1}, {0, 0}}) {
        CDS_Grid grid(4, 4), reference(4, 4), expected(4, 4);
        Number(grid);
        Number(reference);
        Number(expected);
        expected.GridRegionOp(DSOP_SET, &reference, 0, 0, 2, 2, x, y);
        grid.GridRegionOp(DSOP_SET, &grid, 0, 0, 2, 2, x, y);
        EXPECT_EQ(Contents(grid), Contents(expected)) << x << "," << y;
    }
    CDS_Grid target(2, 2), source(3, 3);
    Number(source);
    target.GridRegionOp(DSOP_ADD, &source, -5, -5, 1, 1, 1, 0);  // clipped to (0,0)-(1,1), placed at (1,0)
    EXPECT_EQ(Contents(target), "0,0|0,10");
}

TEST_F(DsGrid, Queries) {
    CDS_Grid grid(3, 1);
    RValue one = Real(1), x = Str("x"), three = Real(3);
    grid.SetCell(0, 0, &one);
    grid.SetCell(1, 0, &x);
    grid.SetCell(2, 0, &three);
    RValue& result = Hold(g_undefinedRV);
    // An unconvertible string compares as 1 against a number in both orders,
    // so it never replaces the best so far of a maximum.
    grid.GetMax(&result, 0, 0, 2, 0);
    EXPECT_EQ(Ds_Describe(result), "3");
    ASSERT_EQ(Console().size(), 1u);
    EXPECT_EQ(Console()[0], "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
    grid.GetMean(&result, 0, 0, 2, 0);
    EXPECT_EQ(Ds_Describe(result), "2");
    EXPECT_NE(ThrownMessage([&] { grid.GetSum(&result, 0, 0, 2, 0); }), "<no exception>");
    grid.GetSum(&result, 2, 0, 2, 0);
    EXPECT_EQ(Ds_Describe(result), "3");

    g_DsGridChecks = false;
    grid.GetMin(&result, 0, 0, 0, 0);
    g_DsGridChecks = true;
    EXPECT_EQ(Ds_Describe(result), "1");
    EXPECT_EQ(Console().size(), 1u);

    grid.ValueX(&result, 0, 0, 2, 0, &three);
    EXPECT_EQ(Ds_Describe(result), "2");
    grid.ValueY(&result, 0, 0, 1, 0, &three);
    EXPECT_EQ(Ds_Describe(result), "-1");
    grid.ValueDiskExists(&result, &x, 1, 0, 0.5);
    EXPECT_EQ(Ds_Describe(result), "1");

    // An empty region leaves the result of max and min alone; the mean of strings is 0.
    RValue& untouched = Str("keep");
    grid.GetMax(&untouched, 5, 5, 6, 6);
    EXPECT_EQ(Ds_Describe(untouched), "\"keep\"");
    grid.GetMean(&result, 1, 0, 1, 0);
    EXPECT_EQ(Ds_Describe(result), "0");
}

TEST_F(DsGrid, SortResizeAndText) {
    CDS_Grid grid(2, 3);
    double keys[] = {2, 3, 1};
    for (int32_t y = 0; y < 3; ++y) {
        RValue k = Real(keys[y]), tag = Real(100 + y);
        grid.SetCell(0, y, &k);
        grid.SetCell(1, y, &tag);
    }
    grid.Sort(0, 1);
    EXPECT_EQ(Contents(grid), "1,102|2,100|3,101");
    grid.Sort(0, -1);
    EXPECT_EQ(Contents(grid), "3,101|2,100|1,102");
    grid.Sort(2, 1);  // no such column: unchanged
    EXPECT_EQ(Contents(grid), "3,101|2,100|1,102");

    CDS_Grid ones(2, 2);
    RValue one = Real(1);
    ones.Clear(&one);
    ones.Resize(3, 1);
    EXPECT_EQ(Contents(ones), "1,1,0");

    // A 3 x 2 grid is written column by column.
    CDS_Grid small(3, 2);
    Number(small);
    std::string text = Ds_Text(small);
    std::string expected = "5B0200000300000002000000";
    for (double v : {0, 10, 1, 11, 2, 12}) {
        MemoryStream one;
        RValue cell = Real(v);
        Ds_WriteValue(&one, &cell);
        char* h = one.ToHex();
        expected += h;
        MEM_FREE(h);
    }
    EXPECT_EQ(text, expected);
    CDS_Grid back(1, 1);
    ASSERT_EQ(back.Read(text.c_str(), false), 1);
    EXPECT_EQ(Contents(back), Contents(small));
    // Refused: a side below 0, a size too large to hold.
    EXPECT_EQ(back.Read("5B020000FFFFFFFFFFFFFFFF", false), 0);
    EXPECT_EQ(back.Read("5B020000FFFFFF7FFFFFFF7F", false), 0);
    EXPECT_EQ(back.Read("5B020000" "0200007E" "00000000", false), 0);  // no cells, but a side beyond the limit
    EXPECT_EQ(back.Width(), 3);
}

TEST_F(DsGrid, ShuffleKeepsTheCells) {
    CDS_Grid grid(5, 4);
    Number(grid);
    grid.Shuffle();
    grid.Sort(0, 1);
    double sum = 0;
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) sum += grid.Cell(x, y)->real;
    EXPECT_EQ(sum, 4 * (0 + 1 + 2 + 3 + 4) + 5 * (0 + 10 + 20 + 30));
}
