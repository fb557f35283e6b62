// Geometry built-ins: every argument is read as a float and all arithmetic is
// single precision; the results are the numbers 0, 1 or 2.
#include "data/geometry_builtins.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "data/builtin_support.h"
#include "value/arg_readers.h"
#include "value/rvalue.h"

namespace {

// These built-ins tell whether a point or an axis-aligned rectangle lies in a rectangle, triangle
// or circle. Each handler fills a float array as long as the argument count registered for it in
// kTable, then computes from that array alone, with no shared state. Point tests answer 0 or 1;
// rectangle tests answer 0 for apart, 1 for wholly inside and 2 for partial contact.
// GeometryBuiltins_Table hands the table out for registration.
struct Vec {
    float x, y;
};

Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

// Barycentric test: points on the two edges through the first vertex are
// inside, points on the edge between the second and third are not; a
// degenerate triangle holds nothing.
bool PointInTriangle(Vec p, const Vec (&t)[3]) {
    // u weighs the third vertex and v the second. For (0,0), (4,0), (0,4), the point (1,1) gives u
    // = v = 0.25 and is inside; (2,2) gives 0.5 each, and their sum of 1 puts it outside.
    Vec e = t[2] - t[0], f = t[1] - t[0], w = p - t[0];
    float ee = Dot(e, e), ef = Dot(e, f), ff = Dot(f, f), ew = Dot(e, w), fw = Dot(f, w);
    // Collinear or coinciding vertices make the divisor 0 and inv infinite, which the next test
    // catches.
    float inv = 1.0f / (ee * ff - ef * ef);
    if (!std::isfinite(inv)) return false;
    float u = (ff * ew - ef * fw) * inv;
    float v = (ee * fw - ef * ew) * inv;
    return u >= 0 && v >= 0 && u + v < 1;
}

// Whether the projections of both shapes on the axis overlap strictly.
bool OverlapOnAxis(Vec axis, const Vec (&triangle)[3], const Vec (&corners)[4]) {
    float tMin = Dot(axis, triangle[0]), tMax = tMin;
    for (const Vec& p : triangle) {
        tMin = std::min(tMin, Dot(axis, p));
        tMax = std::max(tMax, Dot(axis, p));
    }
    float rMin = Dot(axis, corners[0]), rMax = rMin;
    for (const Vec& p : corners) {
        rMin = std::min(rMin, Dot(axis, p));
        rMax = std::max(rMax, Dot(axis, p));
    }
    // Ranges 0 to 2 and 2 to 5 only touch and give false. A zero-length axis projects everything
    // to 0, so it also gives false.
    return tMin < rMax && rMin < tMax;
}

void F_PointInRectangle(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a[6];
    Args_ReadFloats(args, a);
    // Borders count as inside. The corners are not sorted here, so the lower bounds must come
    // first for a 1 to be possible.
    Result_SetReal(result, a[2] <= a[0] && a[0] <= a[4] && a[3] <= a[1] && a[1] <= a[5] ? 1 : 0);
}

void F_PointInTriangle(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a[8];
    Args_ReadFloats(args, a);
    Result_SetReal(result, PointInTriangle({a[0], a[1]}, {{a[2], a[3]}, {a[4], a[5]}, {a[6], a[7]}}) ? 1 : 0);
}

void F_PointInCircle(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a[5];
    Args_ReadFloats(args, a);
    float dx = a[0] - a[2], dy = a[1] - a[3];
    // The border counts: (3,4) lies at distance 5 from the origin, so radius 5 gives 1.
    Result_SetReal(result, std::sqrt(dx * dx + dy * dy) <= a[4] ? 1 : 0);
}

void F_RectangleInRectangle(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a[8];
    Args_ReadFloats(args, a);
    // The first four arguments are the rectangle being tested and the last four its container;
    // sorting lets corners come in either order.
    float sx1 = std::min(a[0], a[2]), sx2 = std::max(a[0], a[2]), sy1 = std::min(a[1], a[3]), sy2 = std::max(a[1], a[3]);
    float dx1 = std::min(a[4], a[6]), dx2 = std::max(a[4], a[6]), dy1 = std::min(a[5], a[7]), dy2 = std::max(a[5], a[7]);
    // The rectangles are normalised, so all four corners lie inside exactly
    // when both x bounds and both y bounds do.
    bool inside = dx1 <= sx1 && sx2 <= dx2 && dy1 <= sy1 && sy2 <= dy2;
    // Shared edges count, so x ranges 0 to 2 and 2 to 5 with overlapping y give 2. A tested
    // rectangle that surrounds the other also gives 2.
    bool touching = sx1 <= dx2 && dx1 <= sx2 && sy1 <= dy2 && dy1 <= sy2;
    Result_SetReal(result, inside ? 1 : touching ? 2 : 0);
}

void F_RectangleInTriangle(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a[10];
    Args_ReadFloats(args, a);
    const Vec corners[4] = {{a[0], a[1]}, {a[2], a[1]}, {a[2], a[3]}, {a[0], a[3]}};
    const Vec triangle[3] = {{a[4], a[5]}, {a[6], a[7]}, {a[8], a[9]}};
    int inside = 0;
    for (const Vec& c : corners) inside += PointInTriangle(c, triangle);
    // A triangle is convex, so four corners inside mean the whole rectangle is inside.
    if (inside > 0) return Result_SetReal(result, inside == 4 ? 1 : 2);
    // With no corner inside, the shapes may still cross, as when a triangle's tip pokes into the
    // rectangle. The separating axis test settles this using the two rectangle axes and the three
    // edge normals.
    Vec axes[5] = {{0, 1}, {1, 0}};
    for (int i = 0; i < 3; ++i) {
        Vec edge = triangle[(i + 1) % 3] - triangle[i];
        // The edge turned by 90 degrees: (4,0) becomes (0,4). Its length need not be 1, since both
        // projections scale alike.
        axes[2 + i] = {-edge.y, edge.x};
    }
    for (const Vec& axis : axes)
        if (!OverlapOnAxis(axis, triangle, corners)) return Result_SetReal(result, 0);
    Result_SetReal(result, 2);
}

void F_RectangleInCircle(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a[7];
    Args_ReadFloats(args, a);
    float cx = a[4], cy = a[5], r2 = a[6] * a[6];
    auto distance2 = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
    // Clamping the centre to the rectangle gives its nearest point, which needs the lower bounds
    // first. For a square from 0 to 4 and a circle at (7,2) with radius 3, that is (4,2): squared
    // distance 9 equals r2, so they touch and the result is 2.
    float nearX = std::min(a[2], std::max(a[0], cx)), nearY = std::min(a[3], std::max(a[1], cy));
    if (distance2(nearX, nearY) > r2) return Result_SetReal(result, 0);
    // A circle is convex, so checking the four corners covers the whole rectangle.
    bool all = distance2(a[0], a[1]) <= r2 && distance2(a[2], a[1]) <= r2 && distance2(a[2], a[3]) <= r2 &&
               distance2(a[0], a[3]) <= r2;
    Result_SetReal(result, all ? 1 : 2);
}

const BuiltinFunction kTable[] = {
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
};

}  // namespace

const BuiltinFunction* GeometryBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kTable));
    // The table has static storage, so the pointer stays valid for the whole run.
    return kTable;
}
