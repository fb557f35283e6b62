#include <gtest/gtest.h>

#include "builtin_call.h"

namespace {

class LoadCsv : public BuiltinTest {
protected:
    // The grid as rows of cells joined by '|', rows joined by '/'.
    std::string GridText(const RValue& grid) {
        int32_t w = int32_t(Call("ds_grid_width", {grid}).real);
        int32_t h = int32_t(Call("ds_grid_height", {grid}).real);
        std::string out;
        for (int32_t y = 0; y < h; ++y) {
            if (y) out += '/';
            for (int32_t x = 0; x < w; ++x) {
                if (x) out += '|';
                RValue& cell = Call("ds_grid_get", {grid, Num(x), Num(y)});
                out += RValue_Kind(&cell) == RVK_STRING ? Text(cell) : "#";
            }
        }
        return out;
    }
};

TEST_F(LoadCsv, ReadsRowsAndFieldsWithQuoting) {
    struct Case {
        const char* file;
        const char* grid;
    } const cases[] = {
        {"a,b\nc\nd,e,f", "a|b/c|#/d|e"},                  // width from the first row; f dropped
        {"a,b\n\n\nc,d\n", "a|b/c|d"},                      // blank lines make no row
        {"a,b\r\nc,d\re,f", "a|b/c|d/e|f"},                 // CR LF and CR end rows
        {"\"x,y\",z\n\"say \"\"hi\"\"\",w", "x,y|z/say \"hi\"|w"},  // quoted commas and doubled quotes
        {"\"two\nlines\",b", "two\nlines|b"},              // a line end inside quotes stays in the field
        {"\"\"\n", ""},                                     // a lone quoted field is a row of its own
    };
    for (const Case& c : cases) {
        PutSave("t.csv", c.file);
        RValue& grid = Call("load_csv", {Str("t.csv")});
        ASSERT_GE(grid.real, 0) << c.file;
        EXPECT_EQ(GridText(grid), c.grid) << c.file;
        Call("ds_grid_destroy", {grid});
    }
}

TEST_F(LoadCsv, FallsBackToTheBundleAndRefusesMissingOrEmptyFiles) {
    PutBundle("levels.csv", "1,2");
    RValue& grid = Call("load_csv", {Str("levels.csv")});
    ASSERT_GE(grid.real, 0);
    EXPECT_EQ(GridText(grid), "1|2");

    EXPECT_EQ(Call("load_csv", {Str("missing.csv")}).real, -1);
    PutSave("empty.csv", "\n\r\n");
    EXPECT_EQ(Call("load_csv", {Str("empty.csv")}).real, -1);
    EXPECT_EQ(Call("load_csv", {Str("../outside.csv")}).real, -1);
    Errors();
    Console();

    EXPECT_EQ(Call("load_csv", {Num(3)}).real, -1);
    std::vector<std::string> errors = Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("load_csv - parameter should be a filename"), std::string::npos);
}

}  // namespace
