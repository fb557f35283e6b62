/*
 * Checks the built-ins that test a point or a rectangle against a rectangle, triangle or circle,
 * with tables of arguments and expected results. Each row goes through one helper, which turns its
 * numbers into script values, calls the built-in by name and hands back the numeric result. The
 * rows concentrate on borders, swapped corners and degenerate shapes, where the built-ins differ
 * from one another.
 */
#include <gtest/gtest.h>

#include <vector>

#include "value_builtin_call.h"

namespace {

class GeometryBuiltins : public ValueBuiltinTest {
protected:
    double Test(const char* name, const std::vector<double>& values) {
        std::vector<RValue> args;
        for (double v : values) args.push_back(N(v));
        // The argument lists of these built-ins have at most ten entries.
        args.resize(10, N(0));
        // The call takes a fixed list, so shorter rows are filled with zeros: a circle test passes
        // its five numbers and five zeros.
        RValue& r = Call(name, {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9]});
        return r.real;
    }
};

struct Case {
    const char* name;
    std::vector<double> args;
    double expected;
};

}  // namespace

TEST_F(GeometryBuiltins, PointTests) {
    // Borders count as inside for rectangles and circles: (3, 4) is exactly 5 from the centre.
    // Swapped rectangle corners match nothing, and a negative radius excludes even the centre.
    const Case cases[] = {
        {"point_in_rectangle", {5, 5, 0, 0, 5, 5}, 1},
        {"point_in_rectangle", {5, 5, 5, 5, 0, 0}, 0},
        {"point_in_rectangle", {5.01, 5, 0, 0, 5, 5}, 0},
        // First vertex, the two edges through it, the far edge, outside.
        {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, 1},
        {"point_in_triangle", {5, 0, 0, 0, 10, 0, 0, 10}, 1},
        {"point_in_triangle", {0, 5, 0, 0, 10, 0, 0, 10}, 1},
        {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0},
        {"point_in_triangle", {2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"point_in_triangle", {-1, 2, 0, 0, 10, 0, 0, 10}, 0},
        // A degenerate triangle holds nothing, not even its vertex.
        {"point_in_triangle", {0, 0, 0, 0, 5, 5, 10, 10}, 0},
        {"point_in_circle", {3, 4, 0, 0, 5}, 1},
        {"point_in_circle", {3, 4.01, 0, 0, 5}, 0},
        {"point_in_circle", {0, 0, 0, 0, -1}, 0},
    };
    // The row number comes from the address of c, so c must stay a reference into the table.
    for (const Case& c : cases) EXPECT_EQ(Test(c.name, c.args), c.expected) << c.name << " case " << (&c - cases);
}

TEST_F(GeometryBuiltins, RectangleTests) {
    // 0 is apart, 1 is wholly inside and 2 is a partial overlap, which includes a first rectangle
    // that surrounds the second shape. Swapped corners and a negative radius are accepted here.
    // Rectangles sharing only the edge x = 10 give 2, but touching a triangle's corner gives 0.
    // The one from (6, 6) lies past the slanted side, as 6 + 6 exceeds 10.
    const Case cases[] = {
        {"rectangle_in_rectangle", {0, 0, 10, 10, 0, 0, 10, 10}, 1},
        {"rectangle_in_rectangle", {10, 10, 2, 2, 0, 0, 10, 10}, 1},
        {"rectangle_in_rectangle", {10, 0, 20, 10, 0, 0, 10, 10}, 2},
        {"rectangle_in_rectangle", {5, 5, 15, 15, 10, 10, 0, 0}, 2},
        {"rectangle_in_rectangle", {11, 0, 20, 10, 0, 0, 10, 10}, 0},
        {"rectangle_in_rectangle", {-5, -5, 15, 15, 0, 0, 10, 10}, 2},
        {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"rectangle_in_triangle", {4, 4, 8, 8, 0, 0, 10, 0, 0, 10}, 2},
        {"rectangle_in_triangle", {-5, -5, 20, 20, 0, 0, 10, 0, 0, 10}, 2},
        {"rectangle_in_triangle", {10, 0, 12, 2, 0, 0, 10, 0, 0, 10}, 0},
        {"rectangle_in_triangle", {-3, 2, -1, 4, 0, 0, 10, 0, 0, 10}, 0},
        {"rectangle_in_triangle", {6, 6, 9, 9, 0, 0, 10, 0, 0, 10}, 0},
        {"rectangle_in_circle", {-10, -10, 10, 10, 0, 0, 5}, 2},
        {"rectangle_in_circle", {-3, -4, 3, 4, 0, 0, 5}, 1},
        {"rectangle_in_circle", {-3, -4, 3, 4, 0, 0, -5}, 1},
        {"rectangle_in_circle", {6, 0, 8, 2, 0, 0, 5}, 0},
        {"rectangle_in_circle", {4, -1, 8, 1, 0, 0, 5}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(Test(c.name, c.args), c.expected) << c.name << " case " << (&c - cases);
}
