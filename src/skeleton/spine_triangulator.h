// The triangulator: splits a simple polygon (x, y pairs) into triangles by
// ear clipping, and merges the triangles of such a split back into convex
// polygons (the clipper clips against each of those in turn).
//
// Polygons come wound as SpineSkeletonClipping_MakeClockwise leaves them
// (negative shoelace sum); the other winding takes every vertex for concave.
//
// Ear clipping: a convex vertex is an ear when no concave vertex lies inside
// (or on) the triangle it makes with its neighbours; when no ear exists (a
// self-crossing or degenerate outline) the last convex vertex before the
// scan's end is cut anyway. Every step removes one vertex, so any input ends
// in n - 2 triangles, however malformed: repeated, collinear or non-finite
// points give degenerate triangles, never a loop. Vertex numbers are 16 bits:
// a polygon of more than 65,536 vertices gives no triangles.
//
// Results (the triangles, the convex polygons and their vertex numbers) stay
// valid until the next call of the same operation; the arrays handed out as
// convex polygons come from pools and return to them at the next
// decomposition, so repeated use allocates nothing once the pools are full.
#pragma once

#include <cstdint>

struct SpineFloatArray;
struct SpineFloatArrayArray;
struct SpineIntArray;
struct SpineShortArray;
struct SpineShortArrayArray;

struct SpineTriangulator {
    SpineFloatArrayArray* convexPolygons;
    SpineShortArrayArray* convexPolygonsIndices;
    SpineShortArray* indices;  // vertex numbers, read as unsigned
    SpineIntArray* isConcave;
    SpineShortArray* triangles;  // three vertex numbers per triangle, read as unsigned
    SpineFloatArrayArray* polygonPool;
    SpineShortArrayArray* polygonIndicesPool;
};

SpineTriangulator* SpineTriangulator_Create();
// Frees the pooled arrays, the current results and the scratch arrays.
void SpineTriangulator_Dispose(SpineTriangulator* triangulator);
SpineShortArray* SpineTriangulator_Triangulate(SpineTriangulator* triangulator, const SpineFloatArray* polygon);
// The convex polygons (x, y pairs) made by merging the fans of triangles;
// triangles naming a vertex the polygon lacks are skipped.
SpineFloatArrayArray* SpineTriangulator_Decompose(SpineTriangulator* triangulator, const SpineFloatArray* polygon,
                                                  const SpineShortArray* triangles);
