/*
 * Cuts a polygon outline into triangles one corner at a time, and joins such triangles into convex
 * pieces. Triangulate shrinks a list of vertex numbers beside a parallel list of concave marks and
 * writes each cut as previous, cut and next vertex. Decompose walks the triangles in order, grows
 * a fan while they share their first vertex, then merges lone triangles into the fans they touch.
 * For the clockwise square (0,0), (0,1), (1,1), (1,0), the first gives 3,0,1 and 3,1,2, and the
 * second joins these into 3,0,1,2. Results live in arrays owned by the triangulator, so a caller
 * must finish with them before repeating the operation.
 */
#include "skeleton/spine_triangulator.h"

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_arrays.h"

namespace {

constexpr int32_t kMaxVertices = 65536;

// Widens without sign extension: a stored -1 reads as 65535. A plain conversion would turn every
// vertex number from 32768 up into a negative offset.
inline int32_t Unsigned(int16_t value) { return static_cast<uint16_t>(value); }
// The inverse of Unsigned: 40000 is stored as -25536 and reads back as 40000.
inline int16_t Stored(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

// Index is a position in the remaining outline, not a vertex number, and its neighbours wrap round
// the ends. The sum is twice the signed area of the corner: (0,0), (0,1), (1,1) gives 1, convex,
// and (0,0), (1,0), (1,1) gives -1, concave. Zero, a straight corner, counts as convex, and so
// does NaN, because the comparison fails.
bool IsConcave(int32_t index, int32_t count, const float* v, const int16_t* indices) {
    const int32_t p = Unsigned(indices[(count + index - 1) % count]) * 2;
    const int32_t c = Unsigned(indices[index]) * 2;
    const int32_t x = Unsigned(indices[(index + 1) % count]) * 2;
    return v[c] * (v[p + 1] - v[x + 1]) + v[p] * (v[x + 1] - v[c + 1]) + v[x] * (v[c + 1] - v[p + 1]) < 0;
}

// Tells on which side of the edge a to b the point c lies. Zero passes, so a point on the edge
// counts as inside, while NaN fails and cannot block an ear.
bool PositiveArea(float ax, float ay, float bx, float by, float cx, float cy) {
    return ax * (cy - by) + bx * (ay - cy) + cx * (by - ay) >= 0;
}

// The side of the line from point 1 to point 2 on which point 3 lies. A point on the line gives 1,
// never 0, so callers can compare two results directly.
int32_t Winding(float x1, float y1, float x2, float y2, float x3, float y3) {
    const float px = x2 - x1, py = y2 - y1;
    return x3 * py - y3 * px + px * y1 - x1 * py >= 0 ? 1 : -1;
}

SpineFloatArray* TakePolygon(SpineTriangulator* t) {
    // A pooled array still holds its old points, hence the clear before it is handed out. The
    // caller owns it until Keep files it.
    SpineFloatArray* polygon = SpineFloatArrayArray_Pop(t->polygonPool);
    if (!polygon) polygon = SpineFloatArray_Create(16);
    SpineFloatArray_Clear(polygon);
    return polygon;
}

SpineShortArray* TakeIndices(SpineTriangulator* t) {
    SpineShortArray* indices = SpineShortArrayArray_Pop(t->polygonIndicesPool);
    if (!indices) indices = SpineShortArray_Create(16);
    SpineShortArray_Clear(indices);
    return indices;
}

void AddPoint(SpineFloatArray* polygon, float x, float y) {
    SpineFloatArray_Add(polygon, x);
    SpineFloatArray_Add(polygon, y);
}

// Stores a finished polygon in the results, or returns an empty one to the pools.
void Keep(SpineTriangulator* t, SpineFloatArray* polygon, SpineShortArray* indices) {
    // Both arrays of a pair take the same branch, which keeps the polygon list and the number list
    // parallel: entry i of one describes entry i of the other.
    if (polygon->size > 0) {
        SpineFloatArrayArray_Add(t->convexPolygons, polygon);
        SpineShortArrayArray_Add(t->convexPolygonsIndices, indices);
    } else {
        SpineFloatArrayArray_Add(t->polygonPool, polygon);
        SpineShortArrayArray_Add(t->polygonIndicesPool, indices);
    }
}

void DisposeAll(SpineFloatArrayArray* arrays) {
    for (int32_t i = 0; i < arrays->size; ++i) SpineFloatArray_Dispose(arrays->items[i]);
    SpineFloatArrayArray_Dispose(arrays);
}

void DisposeAll(SpineShortArrayArray* arrays) {
    for (int32_t i = 0; i < arrays->size; ++i) SpineShortArray_Dispose(arrays->items[i]);
    SpineShortArrayArray_Dispose(arrays);
}

}  // namespace

SpineTriangulator* SpineTriangulator_Create() {
    SpineTriangulator* t = SPINE_NEW(SpineTriangulator);
    t->convexPolygons = SpineFloatArrayArray_Create(16);
    t->convexPolygonsIndices = SpineShortArrayArray_Create(16);
    t->indices = SpineShortArray_Create(128);
    t->isConcave = SpineIntArray_Create(128);
    t->triangles = SpineShortArray_Create(128);
    t->polygonPool = SpineFloatArrayArray_Create(16);
    t->polygonIndicesPool = SpineShortArrayArray_Create(128);
    return t;
}

void SpineTriangulator_Dispose(SpineTriangulator* t) {
    // Between calls each polygon array sits either in the results or in its pool, not in both, so
    // disposing the two lists frees it once.
    if (!t) return;
    DisposeAll(t->convexPolygons);
    DisposeAll(t->convexPolygonsIndices);
    DisposeAll(t->polygonPool);
    DisposeAll(t->polygonIndicesPool);
    SpineShortArray_Dispose(t->indices);
    SpineIntArray_Dispose(t->isConcave);
    SpineShortArray_Dispose(t->triangles);
    Spine_Free(t);
}

SpineShortArray* SpineTriangulator_Triangulate(SpineTriangulator* t, const SpineFloatArray* polygon) {
    const float* v = polygon->items;
    // Two floats make a vertex; an odd trailing float is ignored.
    int32_t n = polygon->size >> 1;
    SpineShortArray_Clear(t->triangles);
    if (n < 3 || n > kMaxVertices) return t->triangles;

    // The raw pointers taken here stay in use while RemoveAt shortens the arrays below, so removal
    // has to shift the elements in place.
    int16_t* indices = SpineShortArray_SetSize(t->indices, n)->items;
    for (int32_t i = 0; i < n; ++i) indices[i] = Stored(i);
    int32_t* concave = SpineIntArray_SetSize(t->isConcave, n)->items;
    // Needs the complete index list, since each test reads both neighbours.
    for (int32_t i = 0; i < n; ++i) concave[i] = IsConcave(i, n, v, indices);

    // Each pass cuts one vertex and lowers n, which bounds the loop whatever the coordinates are.
    while (n > 3) {
        int32_t previous = n - 1, i = 0, next = 1;
        for (;;) {
            if (!concave[i]) {
                const int32_t p1 = Unsigned(indices[previous]) * 2, p2 = Unsigned(indices[i]) * 2,
                              p3 = Unsigned(indices[next]) * 2;
                const float x1 = v[p1], y1 = v[p1 + 1], x2 = v[p2], y2 = v[p2 + 1], x3 = v[p3], y3 = v[p3 + 1];
                bool ear = true;
                // Starts after next and stops at previous, which leaves out the triangle's own
                // three corners. Only concave vertices are tested.
                for (int32_t ii = (next + 1) % n; ii != previous; ii = (ii + 1) % n) {
                    if (!concave[ii]) continue;
                    const int32_t w = Unsigned(indices[ii]) * 2;
                    const float vx = v[w], vy = v[w + 1];
                    if (PositiveArea(x3, y3, x1, y1, vx, vy) && PositiveArea(x1, y1, x2, y2, vx, vy) &&
                        PositiveArea(x2, y2, x3, y3, vx, vy)) {
                        ear = false;
                        break;
                    }
                }
                if (ear) break;
            }
            // Next wraps to 0 only when i is the last position, so every vertex has been tried by
            // now. If all are concave, the walk back stops at position 0 and that one is cut.
            if (next == 0) {
                // No ear: cut the last convex vertex before the scan's end.
                while (concave[i] && i > 0) --i;
                break;
            }
            previous = i;
            i = next;
            next = (next + 1) % n;
        }
        // Written before the removal, while i and its neighbours still have their old positions.
        SpineShortArray_Add(t->triangles, indices[(n + i - 1) % n]);
        SpineShortArray_Add(t->triangles, indices[i]);
        SpineShortArray_Add(t->triangles, indices[(i + 1) % n]);
        SpineShortArray_RemoveAt(t->indices, i);
        SpineIntArray_RemoveAt(t->isConcave, i);
        --n;
        // Only the two corners beside the cut have changed. Cutting position 4 of 5 leaves n = 4,
        // so before is 3 and after wraps to 0; cutting position 2 gives 1 and 2.
        const int32_t before = (n + i - 1) % n, after = i == n ? 0 : i;
        concave[before] = IsConcave(before, n, v, indices);
        concave[after] = IsConcave(after, n, v, indices);
    }
    if (n == 3) {
        // The same previous, cut, next order as above, with position 0 as the cut vertex.
        SpineShortArray_Add(t->triangles, indices[2]);
        SpineShortArray_Add(t->triangles, indices[0]);
        SpineShortArray_Add(t->triangles, indices[1]);
    }
    return t->triangles;
}

SpineFloatArrayArray* SpineTriangulator_Decompose(SpineTriangulator* t, const SpineFloatArray* polygon,
                                                  const SpineShortArray* triangles) {
    const float* v = polygon->items;
    SpineFloatArrayArray* convex = t->convexPolygons;
    SpineShortArrayArray* convexIndices = t->convexPolygonsIndices;
    // The last call's polygons go back to the pools first and the lists are cleared after, so no
    // array is in both places when TakePolygon draws from the pool.
    for (int32_t i = 0; i < convex->size; ++i) SpineFloatArrayArray_Add(t->polygonPool, convex->items[i]);
    for (int32_t i = 0; i < convexIndices->size; ++i)
        SpineShortArrayArray_Add(t->polygonIndicesPool, convexIndices->items[i]);
    SpineFloatArrayArray_Clear(convex);
    SpineShortArrayArray_Clear(convexIndices);

    SpineFloatArray* current = TakePolygon(t);
    SpineShortArray* currentIndices = TakeIndices(t);
    // No vertex number is -1, so the first triangle always opens a new fan and current holds at
    // least three points whenever the fan test reads it.
    int32_t fanBase = -1, lastWinding = 0;
    const int32_t vertexCount = polygon->size >> 1;
    for (int32_t i = 0; i + 2 < triangles->size; i += 3) {
        const int32_t t1 = Unsigned(triangles->items[i]), t2 = Unsigned(triangles->items[i + 1]),
                      t3 = Unsigned(triangles->items[i + 2]);
        if (t1 >= vertexCount || t2 >= vertexCount || t3 >= vertexCount) continue;
        const float x1 = v[t1 * 2], y1 = v[t1 * 2 + 1], x2 = v[t2 * 2], y2 = v[t2 * 2 + 1], x3 = v[t3 * 2],
                    y3 = v[t3 * 2 + 1];
        if (fanBase == t1) {
            const float* p = current->items;
            const int32_t o = current->size - 4;
            // The new point must turn the same way at the fan's last edge and at the closing
            // corner by its first edge; otherwise the polygon would stop being convex.
            if (Winding(p[o], p[o + 1], p[o + 2], p[o + 3], x3, y3) == lastWinding &&
                Winding(x3, y3, p[0], p[1], p[2], p[3]) == lastWinding) {
                AddPoint(current, x3, y3);
                SpineShortArray_Add(currentIndices, Stored(t3));
                continue;
            }
        }
        // On the first triangle this pair is still empty and returns to the pools, from where it
        // can be taken again at once.
        Keep(t, current, currentIndices);
        current = TakePolygon(t);
        currentIndices = TakeIndices(t);
        AddPoint(current, x1, y1);
        AddPoint(current, x2, y2);
        AddPoint(current, x3, y3);
        SpineShortArray_Add(currentIndices, Stored(t1));
        SpineShortArray_Add(currentIndices, Stored(t2));
        SpineShortArray_Add(currentIndices, Stored(t3));
        lastWinding = Winding(x1, y1, x2, y2, x3, y3);
        fanBase = t1;
    }
    Keep(t, current, currentIndices);

    // Merge the triangles that continue a polygon's fan from its far side.
    const int32_t n = convex->size;
    for (int32_t i = 0; i < n; ++i) {
        SpineShortArray* indices = convexIndices->items[i];
        if (indices->size == 0) continue;
        const int32_t firstIndex = indices->items[0], lastIndex = indices->items[indices->size - 1];
        SpineFloatArray* poly = convex->items[i];
        const int32_t o = poly->size - 4;
        float prevPrevX = poly->items[o], prevPrevY = poly->items[o + 1];
        float prevX = poly->items[o + 2], prevY = poly->items[o + 3];
        const float firstX = poly->items[0], firstY = poly->items[1];
        const float secondX = poly->items[2], secondY = poly->items[3];
        const int32_t winding = Winding(prevPrevX, prevPrevY, prevX, prevY, firstX, firstY);
        for (int32_t j = 0; j < n; ++j) {
            if (j == i) continue;
            SpineShortArray* otherIndices = convexIndices->items[j];
            if (otherIndices->size != 3) continue;
            // The triangle must share the edge between the polygon's last and first vertices:
            // 3,1,2 fits 3,0,1 and adds vertex 2.
            if (otherIndices->items[0] != firstIndex || otherIndices->items[1] != lastIndex) continue;
            SpineFloatArray* other = convex->items[j];
            const float x3 = other->items[other->size - 2], y3 = other->items[other->size - 1];
            if (Winding(prevPrevX, prevPrevY, prevX, prevY, x3, y3) != winding ||
                Winding(x3, y3, firstX, firstY, secondX, secondY) != winding)
                continue;
            // Read before the clear below empties the array.
            const int16_t otherLast = otherIndices->items[2];
            SpineFloatArray_Clear(other);
            SpineShortArray_Clear(otherIndices);
            AddPoint(poly, x3, y3);
            SpineShortArray_Add(indices, otherLast);
            // The appended point becomes the end of the last edge, against which the next
            // candidate is tested.
            prevPrevX = prevX;
            prevPrevY = prevY;
            prevX = x3;
            prevY = y3;
            j = 0;  // the scan resumes at polygon 1
        }
    }
    // Runs backwards so that a removal shifts only entries already visited. Both lists lose the
    // same position and stay parallel.
    for (int32_t i = n - 1; i >= 0; --i) {
        if (convex->items[i]->size != 0) continue;
        SpineFloatArrayArray_Add(t->polygonPool, convex->items[i]);
        SpineShortArrayArray_Add(t->polygonIndicesPool, convexIndices->items[i]);
        SpineFloatArrayArray_RemoveAt(convex, i);
        SpineShortArrayArray_RemoveAt(convexIndices, i);
    }
    return convex;
}
