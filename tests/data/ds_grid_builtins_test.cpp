// The ds_grid built-ins through the registry, the release-mode switch and
// the size limits.
#include <gtest/gtest.h>

#include "data/ds_builtins.h"
#include "data/ds_grid.h"
#include "data/ds_tables.h"
#include "ds_test_support.h"
#include "value/builtin_registry.h"

namespace {

class DsGridBuiltins : public DsTest {
protected:
    void TearDown() override {
        // True selects the checked cell functions and false the unchecked ones. The choice
        // outlives a test, so it is reset here, where it also runs after a failed ASSERT has left
        // the test early.
        DsGrid_SetReleaseMode(true);
        DsTest::TearDown();
    }
};

}  // namespace

TEST_F(DsGridBuiltins, CreateAndItsLimits) {
    // A grid without cells is valid; only a negative side is refused.
    RValue empty = Call("ds_grid_create", {Real(0), Real(0)});
    EXPECT_EQ(Ds_Describe(empty), "ref:ds_grid:0");
    EXPECT_EQ(Call("ds_grid_width", {empty}).real, 0);
    EXPECT_EQ(CallError("ds_grid_create", {Real(-1), Real(2)}), "ds_grid_create :: invalid ds_grid size (-1, 2)");
    // Sizes whose product passes the limit, or overflows 32 bits, are refused the same way.
    EXPECT_EQ(CallError("ds_grid_create", {Real(65536), Real(65536)}),
              "ds_grid_create :: invalid ds_grid size (65536, 65536)");
    // 25,000,000 cells fit 32 bits easily, so this one is refused by the limit itself.
    EXPECT_EQ(CallError("ds_grid_create", {Real(5000), Real(5000)}),
              "ds_grid_create :: invalid ds_grid size (5000, 5000)");
    RValue grid = Call("ds_grid_create", {Real(2), Real(2)});
    EXPECT_EQ(CallError("ds_grid_resize", {grid, Real(1 << 20), Real(1 << 20)}),
              "ds_grid_resize :: invalid ds_grid size (1048576, 1048576)");
    Call("ds_grid_resize", {grid, Real(3), Real(1)});
    EXPECT_EQ(Call("ds_grid_width", {grid}).real, 3);
    EXPECT_EQ(Call("ds_grid_height", {grid}).real, 1);
    Call("ds_grid_destroy", {grid});
    // The grid had index 1, and the max of 2 still counts it although it is gone.
    EXPECT_EQ(CallError("ds_grid_destroy", {grid}),
              "ds_grid_destroy argument 1 invalid reference to (ds_grid) - requested 1 max is 2");
}

TEST_F(DsGridBuiltins, CheckedAndUncheckedCells) {
    RValue grid = Call("ds_grid_create", {Real(2), Real(2)});
    Call("ds_grid_set", {grid, Real(1), Real(1), Str("v")});
    EXPECT_EQ(Ds_Describe(Call("ds_grid_get", {grid, Real(1), Real(1)})), "\"v\"");
    EXPECT_EQ(Ds_Describe(Call("ds_grid_get", {grid, Real(2), Real(0)})), "undefined");
    Call("ds_grid_set", {grid, Real(2), Real(0), Real(5)});
    // One bad write prints the same line twice. The bad read before it printed nothing, as the
    // first line already speaks of writing.
    ASSERT_EQ(Console().size(), 2u);
    EXPECT_EQ(Console()[0], "Grid 0, index out of bounds writing [2,0] - size is [2,2]\n");
    EXPECT_EQ(Console()[1], Console()[0]);

    EXPECT_EQ(Ds_Describe(Call("ds_grid_set_post", {grid, Real(1), Real(1), Real(8)})), "\"v\"");
    EXPECT_EQ(Ds_Describe(Call("ds_grid_set_pre", {grid, Real(1), Real(1), Real(9)})), "9");

    // Release mode swaps in the unchecked pair: no messages, still no access outside.
    int32_t id;
    ASSERT_TRUE(Function_Lookup("ds_grid_set", &id));
    // The switch replaces the function inside the registry entry, so the id stays valid and only
    // the pointer has to be compared.
    BuiltinFn checked = Function_Get(id)->function;
    DsGrid_SetReleaseMode(false);
    EXPECT_NE(Function_Get(id)->function, checked);
    Call("ds_grid_set", {grid, Real(-7), Real(99), Real(5)});
    EXPECT_EQ(Ds_Describe(Call("ds_grid_get", {grid, Real(99), Real(0)})), "undefined");
    // Still the two lines from the checked write: neither unchecked call added one.
    EXPECT_EQ(Console().size(), 2u);
    DsGrid_SetReleaseMode(true);
    EXPECT_EQ(Function_Get(id)->function, checked);
}

TEST_F(DsGridBuiltins, RegionsQueriesAndText) {
    RValue grid = Call("ds_grid_create", {Real(3), Real(3)});
    Call("ds_grid_set_region", {grid, Real(0), Real(0), Real(2), Real(2), Real(1)});
    // The disk of radius 1 covers the centre and its four neighbours, raising them from 1 to 3.
    // With the corner then multiplied to 10, the sum is 10 + 5 * 3 + 3 * 1 = 28.
    Call("ds_grid_add_disk", {grid, Real(1), Real(1), Real(1), Real(2)});
    Call("ds_grid_multiply", {grid, Real(0), Real(0), Real(10)});
    EXPECT_EQ(Call("ds_grid_get_sum", {grid, Real(0), Real(0), Real(2), Real(2)}).real, 10 + 3 * 5 + 3);
    EXPECT_EQ(Call("ds_grid_get_max", {grid, Real(0), Real(0), Real(2), Real(2)}).real, 10);
    EXPECT_EQ(Call("ds_grid_get_disk_min", {grid, Real(1), Real(1), Real(1)}).real, 3);
    EXPECT_EQ(Call("ds_grid_value_x", {grid, Real(0), Real(0), Real(2), Real(2), Real(10)}).real, 0);
    // Five cells hold 3. The answer 1 comes from (0,1), met first when going column by column; a
    // search by rows would meet (1,0) and give 0.
    EXPECT_EQ(Call("ds_grid_value_disk_y", {grid, Real(1), Real(1), Real(1), Real(3)}).real, 1);

    RValue copy = Call("ds_grid_create", {Real(1), Real(1)});
    Call("ds_grid_copy", {copy, grid});
    // Copies the single source cell (0,0), a 10, to (2,2). That cell exists only because
    // ds_grid_copy has enlarged the 1 x 1 grid to 3 x 3.
    Call("ds_grid_set_grid_region", {copy, grid, Real(0), Real(0), Real(0), Real(0), Real(2), Real(2)});
    EXPECT_EQ(Call("ds_grid_get", {copy, Real(2), Real(2)}).real, 10);

    RValue text = Call("ds_grid_write", {grid});
    RValue back = Call("ds_grid_create", {Real(0), Real(0)});
    Call("ds_grid_read", {back, text});
    EXPECT_EQ(Call("ds_grid_width", {back}).real, 3);
    EXPECT_EQ(Call("ds_grid_get", {back, Real(0), Real(0)}).real, 10);
    // Column 0 holds 10, 3, 1 from the top, so ascending order moves the 10 to the last row.
    Call("ds_grid_sort", {back, Real(0), RValue_MakeBool(true)});
    EXPECT_EQ(Call("ds_grid_get", {back, Real(0), Real(2)}).real, 10);
}

TEST_F(DsGridBuiltins, ProxyIsMadeOnceForObjects) {
    RValue grid = Call("ds_grid_create", {Real(2), Real(1)});
    CDS_Grid* g = g_DsGrids.Get(0);
    Call("ds_grid_set", {grid, Real(0), Real(0), Real(1)});
    // Storing a number makes no proxy; the first struct does, and the second must reuse it.
    EXPECT_EQ(g->Proxy(), nullptr);
    std::unique_ptr<ScriptObject> obj = std::make_unique<ScriptObject>(OBJKIND_STRUCT);
    Call("ds_grid_set", {grid, Real(0), Real(0), Test_Struct(obj.get())});
    const CDS_GCProxy* proxy = g->Proxy();
    ASSERT_NE(proxy, nullptr);
    Call("ds_grid_set", {grid, Real(1), Real(0), Test_Struct(obj.get())});
    EXPECT_EQ(g->Proxy(), proxy);
    // Destroyed while obj is still alive, since the cells refer to an object that the unique_ptr
    // frees at the end of the test.
    Call("ds_grid_destroy", {grid});
}

TEST_F(DsGridBuiltins, ToMotionGridCallsTheHook) {
    // Static, because a lambda passed as a plain function pointer cannot capture locals.
    static int32_t seen[2];
    DsGrid_SetToMpGridHook([](int32_t motion, int32_t ds, RValue* fn) {
        seen[0] = motion;
        seen[1] = ds;
        EXPECT_EQ(fn, nullptr);
    });
    // The script passes the ds grid first, but the hook receives the motion grid first. 4.7 is cut
    // to 4, and without a third argument the function pointer is null.
    Call("ds_grid_to_mp_grid", {Real(4.7), Real(2)});
    DsGrid_SetToMpGridHook(nullptr);
    EXPECT_EQ(seen[0], 2);
    EXPECT_EQ(seen[1], 4);
}
