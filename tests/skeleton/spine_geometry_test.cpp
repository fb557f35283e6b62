// Skeleton bounds, clipping and triangulation: bounding polygons gathered
// from a posed skeleton with their box, the half-open point rule and the
// inclusive segment rule, rotated bounds; ear clipping, convex decomposition
// and triangle clipping checked by tools/check_skeleton_geometry.py against
// shapely; clip start and end, the 16-bit index limit, and malformed
// polygons (repeated, collinear, non-finite points) ending in bounded steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_arrays.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_bounds.h"
#include "skeleton/spine_skeleton_clipping.h"
#include "skeleton/spine_slot.h"
#include "skeleton/spine_triangulator.h"
#include "skeleton_document.h"

namespace {

// Two bounding boxes on "arm" and "tail" (the tail's bone listed by skin
// "full" only), and a clipping polygon ending at slot "after".
const char* kBoundsDocument = R"({
  "bones": [ { "name": "root" }, { "name": "arm", "parent": "root", "x": 5, "y": 2 },
             { "name": "tail", "parent": "root", "skin": true } ],
  "slots": [ { "name": "hit", "bone": "arm", "attachment": "box" },
             { "name": "tail", "bone": "tail", "attachment": "box" },
             { "name": "clip", "bone": "root", "attachment": "clip" },
             { "name": "after", "bone": "root" } ],
  "skins": [
    { "name": "default", "attachments": {
        "hit": { "box": { "type": "boundingbox", "vertexCount": 4, "vertices": [ 0, 0, 10, 0, 10, 10, 0, 10 ] } },
        "tail": { "box": { "type": "boundingbox", "vertexCount": 3, "vertices": [ -4, -4, -1, -4, -1, -1 ] } },
        "clip": { "clip": { "type": "clipping", "end": "after", "vertexCount": 6,
                            "vertices": [ 0, 0, 20, 0, 20, 20, 10, 5, 0, 20, 5, 10 ] } } } },
    { "name": "full", "bones": [ "tail" ] }
  ]
})";

// The document is parsed in the constructor, and the skeleton and bounds are built on it in SetUp.
// The parsed data must outlive the skeleton, which holds because TearDown runs before the doc_
// member is destroyed.
class Bounds : public ::testing::Test {
protected:
    Bounds() : doc_(kBoundsDocument) {}
    void SetUp() override {
        // A fatal failure here makes the test framework skip the test body, so no test runs on a
        // document that failed to parse.
        ASSERT_NE(doc_.data(), nullptr) << doc_.error();
        skeleton_ = SpineSkeleton_Create(doc_.data());
        bounds_ = SpineSkeletonBounds_Create();
    }
    void TearDown() override {
        SpineSkeletonBounds_Dispose(bounds_);
        SpineSkeleton_Dispose(skeleton_);
    }
    void Pose() {
        // The bounds are gathered from the bones' world positions, so these must be computed
        // first; otherwise the polygons would show the pose before the latest change. The last
        // argument of the update asks for the surrounding box as well.
        SpineSkeleton_UpdateWorldTransform(skeleton_);
        SpineSkeletonBounds_Update(bounds_, skeleton_, true);
    }
    SkeletonDocument doc_;
    SpineSkeleton* skeleton_ = nullptr;
    SpineSkeletonBounds* bounds_ = nullptr;
};

TEST_F(Bounds, GathersActiveBoundingBoxesWithTheirBox) {
    Pose();
    // The tail's bone is skin-only and no skin lists it yet.
    ASSERT_EQ(bounds_->count, 1);
    EXPECT_STREQ(bounds_->boundingBoxes[0]->name, "box");
    // The square runs from 0 to 10 in the arm's own space, and the arm sits at (5, 2), which gives
    // 5 to 15 across and 2 to 12 up.
    EXPECT_FLOAT_EQ(bounds_->minX, 5);
    EXPECT_FLOAT_EQ(bounds_->minY, 2);
    EXPECT_FLOAT_EQ(bounds_->maxX, 15);
    EXPECT_FLOAT_EQ(bounds_->maxY, 12);

    // Skin "full" lists the tail's bone, which makes that bone active. It has no attachments of
    // its own, so the look-up on the next line finds "box" in the default skin.
    ASSERT_TRUE(SpineSkeleton_SetSkinByName(skeleton_, "full"));
    SpineSlot_SetAttachment(skeleton_->slots[1], SpineSkeleton_GetAttachment(skeleton_, 1, "box"));
    Pose();
    ASSERT_EQ(bounds_->count, 2);
    // The tail's triangle spans -4 to -1 around the root and sets the minimum, while the arm's
    // square still sets the maximum.
    EXPECT_FLOAT_EQ(bounds_->minX, -4);
    EXPECT_FLOAT_EQ(bounds_->minY, -4);
    EXPECT_FLOAT_EQ(bounds_->maxX, 15);

    // A polygon that would not fit is replaced; the others are reused.
    SpinePolygon* first = bounds_->polygons[0];
    // Moving the skeleton keeps the vertex counts the same, so the polygon records can be refilled
    // in place; the lowest x becomes -4 + 100 = 96.
    skeleton_->x = 100;
    Pose();
    EXPECT_EQ(bounds_->polygons[0], first);
    EXPECT_FLOAT_EQ(bounds_->minX, 96);

    // Taking the attachment away empties the bounds and leaves the empty box.
    for (int32_t i = 0; i < skeleton_->slotCount; ++i) SpineSlot_SetAttachment(skeleton_->slots[i], nullptr);
    Pose();
    EXPECT_EQ(bounds_->count, 0);
    // The empty box is turned inside out, with its minimum above its maximum, so no point can lie
    // within it and the first real vertex replaces both ends.
    EXPECT_EQ(bounds_->minX, 2147483648.0f);
    EXPECT_EQ(bounds_->maxY, -2147483648.0f);
}

TEST(PolygonQueries, PointsAreInsideByTheHalfOpenRuleAndSegmentTouchesCount) {
    float square[] = {0, 0, 10, 0, 10, 10, 0, 10};
    // The polygon borrows the local array, and both counts are in floats: 8 for four points. Later
    // writes to the array are therefore seen through the polygon.
    SpinePolygon polygon{square, 8, 8};
    struct {
        float x, y;
        bool inside;
    } points[] = {
        {5, 5, true},   {5, 10, true},  // the edge at the higher y belongs to the polygon
        {5, 0, false},  {-0.1f, 5, false}, {11, 5, false}, {5, 10.01f, false},
    };
    // Of the two horizontal edges just the one at y = 10 counts as inside. With two polygons
    // stacked on a shared edge, a point on that edge thus belongs to one of them and not to both.
    for (const auto& p : points)
        EXPECT_EQ(SpinePolygon_ContainsPoint(&polygon, p.x, p.y), p.inside) << p.x << ", " << p.y;

    // The segment query looks at edges alone, so a segment lying wholly inside is a miss. Code
    // that wants any overlap has to test an end point with the point query too.
    struct {
        float x1, y1, x2, y2;
        bool hits;
    } segments[] = {
        {-5, 5, 15, 5, true},     // through
        {10, 10, 20, 20, true},   // touching the corner exactly
        {-5, 0, 0, 0, true},      // ending on the other corner
        {11, -5, 11, 15, false},  // beside
        {2, 2, 8, 8, false},      // wholly inside: no edge crossed
    };
    for (const auto& s : segments)
        EXPECT_EQ(SpinePolygon_IntersectsSegment(&polygon, s.x1, s.y1, s.x2, s.y2), s.hits)
            << s.x1 << ", " << s.y1 << " - " << s.x2 << ", " << s.y2;

    // Non-finite vertices fail the segment's range tests.
    square[0] = std::numeric_limits<float>::quiet_NaN();
    // The first vertex now has a NaN x and the second an infinite y, so three of the four edges
    // have a non-finite end. The query must still return, and must not report a hit.
    square[3] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(SpinePolygon_IntersectsSegment(&polygon, 100, 100, 200, 200));
}

TEST_F(Bounds, QueriesGiveTheFirstPolygonHit) {
    Pose();  // the square (5, 2) .. (15, 12)
    // The result is the attachment whose polygon was hit, not the polygon itself, and null stands
    // for no hit.
    EXPECT_EQ(SpineSkeletonBounds_ContainsPoint(bounds_, 10, 7), bounds_->boundingBoxes[0]);
    EXPECT_EQ(SpineSkeletonBounds_ContainsPoint(bounds_, 1, 1), nullptr);
    EXPECT_EQ(SpineSkeletonBounds_IntersectsSegment(bounds_, 0, 7, 30, 7), bounds_->boundingBoxes[0]);
    // This segment runs straight up at x = 0, left of the square, which starts at x = 5.
    EXPECT_EQ(SpineSkeletonBounds_IntersectsSegment(bounds_, 0, 0, 0, 30), nullptr);
}

TEST_F(Bounds, RotationTurnsPolygonsAboutTheCentreAndRebuildsTheBox) {
    Pose();
    // The angle is in degrees and the last two arguments are the pivot, here the square's lower
    // left corner. The corner (15, 2) goes to (5, 12) and (5, 12) goes to (-5, 2), so the square
    // ends up to the left of the pivot.
    SkeletonInstance_RotateBounds(bounds_, 90, 5, 2);
    EXPECT_NEAR(bounds_->minX, -5, 1e-4);
    EXPECT_NEAR(bounds_->maxX, 5, 1e-4);
    EXPECT_NEAR(bounds_->minY, 2, 1e-4);
    EXPECT_NEAR(bounds_->maxY, 12, 1e-4);
    // The rotation changes the gathered vertices themselves. Posing again refills them from the
    // skeleton, without which the 45 degrees would be added to the earlier 90.
    Pose();
    SkeletonInstance_RotateBounds(bounds_, 45, 0, 0);
    // Corners (5, 2), (15, 2), (15, 12), (5, 12) turned by 45 degrees.
    const float r = std::sqrt(0.5f);
    // Turning by 45 degrees sends (x, y) to ((x - y) r, (x + y) r). The lowest x therefore comes
    // from the corner (5, 12), about -4.95, and the highest from (15, 2), about 9.19.
    EXPECT_NEAR(bounds_->minX, (5 - 12) * r, 1e-4);
    EXPECT_NEAR(bounds_->maxX, (15 - 2) * r, 1e-4);
    EXPECT_NEAR(bounds_->minY, (5 + 2) * r, 1e-4);
    EXPECT_NEAR(bounds_->maxY, (15 + 12) * r, 1e-4);
    // The old centre (10, 7) now lies right of the highest x of about 9.19.
    EXPECT_FALSE(SpineSkeletonBounds_ContainsPoint(bounds_, 10, 7));
    // The point is (10, 5) turned by 45 degrees and then raised by 1. Turned back it is about
    // (10.7, 5.7), well inside the original square.
    EXPECT_TRUE(SpineSkeletonBounds_ContainsPoint(bounds_, 10 * r - 5 * r, 10 * r + 5 * r + 1));

    SpineSkeletonBounds* empty = SpineSkeletonBounds_Create();
    // Rebuilding the box has to cope with bounds that were never filled and hold no polygon.
    SkeletonInstance_RotateBounds(empty, 30, 1, 1);
    EXPECT_EQ(empty->count, 0);
    SpineSkeletonBounds_Dispose(empty);
}

// ---- triangulation, decomposition and clipping against shapely ----

SpineFloatArray* Polygon(const std::vector<float>& points) {
    // The values are copied into a new array that the caller must dispose, so changing its winding
    // leaves the source points alone.
    SpineFloatArray* polygon = SpineFloatArray_Create(0);
    SpineFloatArray_AddAllValues(polygon, points.data(), 0, static_cast<int32_t>(points.size()));
    return polygon;
}

std::string Numbers(const float* values, int32_t count) {
    std::ostringstream out;
    // Nine significant digits are enough to read a float back to exactly the same value, so the
    // checker works on the numbers the code produced.
    out.precision(9);
    for (int32_t i = 0; i < count; ++i) out << ' ' << values[i];
    return out.str();
}

std::string Indices(const SpineShortArray* indices) {
    std::ostringstream out;
    // The indices are stored as signed shorts but mean unsigned values; without the cast an index
    // of 40000 would be printed as -25536.
    for (int32_t i = 0; i < indices->size; ++i) out << ' ' << static_cast<uint16_t>(indices->items[i]);
    return out.str();
}

// The points are a flat run of x and y pairs, and the name labels the shape's lines in the dump.
struct NamedPolygon {
    const char* name;
    std::vector<float> points;
};

// Simple polygons (given in either winding), with reflex notches, collinear runs and
// a comb of deep notches.
const std::vector<NamedPolygon>& Shapes() {
    // The table is built on first use and lives until the program ends, so the returned reference
    // stays valid. The quad must stay first, because the triangulator test picks entry 0 for its
    // fixed counts.
    static const std::vector<NamedPolygon> shapes = {
        {"quad", {0, 0, 10, 0, 10, 10, 0, 10}},
        {"quad_reversed", {0, 10, 10, 10, 10, 0, 0, 0}},
        {"ell", {0, 0, 20, 0, 20, 5, 5, 5, 5, 20, 0, 20}},
        {"arrow", {0, 0, 20, 10, 0, 20, 6, 10}},
        {"collinear", {0, 0, 5, 0, 10, 0, 10, 5, 10, 10, 5, 10, 0, 10, 0, 5}},
        {"comb", {0, 0, 30, 0, 30, 20, 25, 20, 25, 4, 20, 4, 20, 20, 15, 20, 15, 4, 10, 4, 10, 20, 5, 20, 5, 4, 0, 4}},
        {"star", {10, 0, 12.5f, 7, 20, 7, 14, 11.5f, 16, 19, 10, 14.5f, 4, 19, 6, 11.5f, 0, 7, 7.5f, 7}},
        {"spiral", {0, 0, 30, 0, 30, 30, 6, 30, 6, 12, 18, 12, 18, 18, 12, 18, 12, 24, 24, 24, 24, 6, 0, 6}},
    };
    return shapes;
}

// The test writes the polygon, its triangles and its convex parts as labelled lines, then lets the
// outside checker judge the geometry. Its own fixed expectations cover just the plain quad.
TEST(Triangulator, TilesPolygonsWithoutCoveringNotches) {
    const std::string dumpPath = ::testing::TempDir() + "skeleton_geometry.txt";
    std::ofstream dump(dumpPath);
    SpineTriangulator* t = SpineTriangulator_Create();
    for (const NamedPolygon& shape : Shapes()) {
        SpineFloatArray* polygon = Polygon(shape.points);
        // The array is put into the required order in place, so the dump below must come after
        // this call: the triangle indices refer to the reordered points.
        SpineSkeletonClipping_MakeClockwise(polygon);  // the winding the clipper hands over
        SpineShortArray* triangles = SpineTriangulator_Triangulate(t, polygon);
        dump << "triangulate " << shape.name << " | P" << Numbers(polygon->items, polygon->size) << " | T"
             << Indices(triangles) << '\n';
        // This is a second header over the same items, with its own size and capacity. It owns
        // nothing, so it must be neither disposed nor made to grow.
        SpineShortArray copy{triangles->size, triangles->capacity, triangles->items};
        // The returned parts belong to the triangulator, as the triangles do; they are written out
        // before the next shape and are not disposed here.
        SpineFloatArrayArray* parts = SpineTriangulator_Decompose(t, polygon, &copy);
        dump << "decompose " << shape.name << " | P" << Numbers(polygon->items, polygon->size);
        for (int32_t i = 0; i < parts->size; ++i) dump << " | C" << Numbers(parts->items[i]->items, parts->items[i]->size);
        dump << '\n';
        SpineFloatArray_Dispose(polygon);
    }
    // The convex quad is two triangles and one part.
    SpineFloatArray* quad = Polygon(Shapes()[0].points);
    EXPECT_EQ(SpineTriangulator_Triangulate(t, quad)->size, 6);
    // Uses the triangles that the call just above left in the triangulator, so the two lines must
    // keep their order.
    EXPECT_EQ(SpineTriangulator_Decompose(t, quad, t->triangles)->size, 1);
    SpineFloatArray_Dispose(quad);
    SpineTriangulator_Dispose(t);
    // The stream is buffered, so the file has to be closed before the checker reads it.
    dump.close();
    const std::string command =
        std::string("/usr/bin/python3 ") + WF_SOURCE_DIR + "/tools/check_skeleton_geometry.py " + dumpPath;
    // The status is zero just when the command could be started and succeeded, so a missing
    // interpreter or library fails the test as well.
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << "the dump is kept at " << dumpPath;
    // A failed run leaves the dump in place so that the shape at fault can be looked up.
    if (status == 0) std::filesystem::remove(dumpPath);
}

TEST(Triangulator, MalformedPolygonsEndInBoundedSteps) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<std::vector<float>> cases = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},                 // one point repeated
        {0, 0, 1, 1, 2, 2, 3, 3, 4, 4},                 // all on one line
        {0, 0, 10, 10, 10, 0, 0, 10},                   // self-crossing bow tie
        {0, 0, nan, 1, 5, 5, inf, -inf, 2, 8, 0, 9},    // non-finite
        {0, 0, 4, 0},                                   // too short to triangulate
        {0, 0, 4, 0, 4, 4, 7},                          // odd float count
    };
    SpineTriangulator* t = SpineTriangulator_Create();
    for (const auto& points : cases) {
        SpineFloatArray* polygon = Polygon(points);
        // The division drops a stray last float: 7 floats count as 3 points.
        const int32_t n = polygon->size / 2;
        SpineShortArray* triangles = SpineTriangulator_Triangulate(t, polygon);
        // Ear clipping removes one point per triangle, so n points give n - 2 triangles even where
        // no proper ear exists: 5 points give 9 indices, and 2 points give none.
        EXPECT_EQ(triangles->size, n >= 3 ? 3 * (n - 2) : 0);
        // Whatever the shape, an index must name an existing point, or later steps would read past
        // the polygon.
        for (int32_t i = 0; i < triangles->size; ++i) EXPECT_LT(static_cast<uint16_t>(triangles->items[i]), n);
        SpineFloatArrayArray* parts = SpineTriangulator_Decompose(t, polygon, triangles);
        // Six floats are three points, the fewest that enclose an area; smaller leftovers must not
        // come out as parts.
        for (int32_t i = 0; i < parts->size; ++i) EXPECT_GE(parts->items[i]->size, 6);
        SpineFloatArray_Dispose(polygon);
    }
    SpineTriangulator_Dispose(t);
}

class Clipping : public Bounds {
protected:
    void SetUp() override {
        Bounds::SetUp();
        clipping_ = SpineSkeletonClipping_Create();
        // The clip polygon is placed through its bone, so the world transforms have to be ready
        // before a clip starts.
        SpineSkeleton_UpdateWorldTransform(skeleton_);
        // Slots keep the order of the document, where "clip" is the third; adding a slot before it
        // would break this index.
        clipSlot_ = skeleton_->slots[2];
    }
    void TearDown() override {
        // The clipper goes first, while the slots it may still refer to exist; the base class then
        // disposes the skeleton.
        SpineSkeletonClipping_Dispose(clipping_);
        Bounds::TearDown();
    }
    // Returns the number of convex parts the clip polygon was split into, or 0 if a clip was
    // already in force. The cast is unchecked, so the slot must still hold its clipping
    // attachment.
    int32_t Start() {
        return SpineSkeletonClipping_ClipStart(clipping_, clipSlot_,
                                               static_cast<SpineClippingAttachment*>(clipSlot_->attachment));
    }
    // Passes one triangle as 6 floats with 3 indices and a step of 2 floats per vertex. The result
    // stays in clipping_ and is replaced by the next call.
    void ClipOne(const float tri[6], const float uvs[6]) {
        const uint16_t indices[] = {0, 1, 2};
        SpineSkeletonClipping_ClipTriangles(clipping_, tri, 6, indices, 3, uvs, 2);
    }
    SpineSkeletonClipping* clipping_ = nullptr;
    SpineSlot* clipSlot_ = nullptr;
};

TEST_F(Clipping, TrianglesInsideStayOutsideVanishAndAcrossAreCut) {
    // The clip polygon: a square with notches in its top and left sides.
    ASSERT_GE(Start(), 2);
    EXPECT_TRUE(SpineSkeletonClipping_IsClipping(clipping_));
    EXPECT_EQ(Start(), 0);  // a clip is already in force

    const float uvs[] = {0, 0, 1, 0, 0, 1};
    const float inside[] = {8, 1, 12, 1, 10, 3};  // within the part below the top notch
    ClipOne(inside, uvs);
    ASSERT_EQ(clipping_->clippedVertices->size, 6);
    for (int32_t i = 0; i < 6; ++i) {
        // Compared for exact equality: a triangle wholly inside one part is passed through as
        // given, without recomputing its points.
        EXPECT_EQ(clipping_->clippedVertices->items[i], inside[i]);
        EXPECT_EQ(clipping_->clippedUVs->items[i], uvs[i]);
    }
    ASSERT_EQ(clipping_->clippedTriangles->size, 3);

    // The clip polygon ends at 20 in both directions, so nothing is left. The zero sizes also show
    // that the previous triangle's output was cleared.
    const float outside[] = {30, 30, 40, 30, 40, 40};
    ClipOne(outside, uvs);
    EXPECT_EQ(clipping_->clippedVertices->size, 0);
    EXPECT_EQ(clipping_->clippedTriangles->size, 0);

    // Triangles across edges and notches, checked against shapely.
    const std::string dumpPath = ::testing::TempDir() + "skeleton_clipping.txt";
    std::ofstream dump(dumpPath);
    // These numbers repeat the clip polygon of the document and must be changed together with it.
    // They can be used as they stand because the root bone sits at the origin without rotation or
    // scale.
    const float clipPolygon[] = {0, 0, 20, 0, 20, 20, 10, 5, 0, 20, 5, 10};
    const std::vector<std::vector<float>> triangles = {
        {-5, -5, 25, -5, 10, 30}, {2, 2, 18, 2, 10, 18}, {8, 3, 12, 3, 10, 12}, {-10, 10, 30, 10, 10, 11},
        {15, 15, 30, 15, 15, 30}, {1, 19, 4, 19, 2, 25}};
    const float tuvs[] = {0.1f, 0.2f, 0.9f, 0.3f, 0.5f, 1};
    int32_t n = 0;
    // The one clip started above stays in force for the whole loop, so the triangles are cut
    // independently by the same parts.
    for (const auto& tri : triangles) {
        ClipOne(tri.data(), tuvs);
        dump << "clip t" << n++ << " | K" << Numbers(clipPolygon, 12) << " | R" << Numbers(tri.data(), 6)
             << Numbers(tuvs, 6) << " | V";
        // Vertices and texture coordinates are parallel arrays, so the same offset v picks the
        // matching pair from both.
        for (int32_t v = 0; v + 1 < clipping_->clippedVertices->size; v += 2)
            dump << Numbers(clipping_->clippedVertices->items + v, 2) << Numbers(clipping_->clippedUVs->items + v, 2);
        dump << " | T";
        for (int32_t i = 0; i < clipping_->clippedTriangles->size; ++i)
            dump << ' ' << clipping_->clippedTriangles->items[i];
        dump << '\n';
    }
    dump.close();
    const std::string command =
        std::string("/usr/bin/python3 ") + WF_SOURCE_DIR + "/tools/check_skeleton_geometry.py " + dumpPath;
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << "the dump is kept at " << dumpPath;
    if (status == 0) std::filesystem::remove(dumpPath);
}

TEST_F(Clipping, EndsAtItsEndSlotOrAtTheEndOfThePass) {
    Start();
    SpineSkeletonClipping_ClipEnd(clipping_, skeleton_->slots[0]);  // not the end slot
    EXPECT_TRUE(SpineSkeletonClipping_IsClipping(clipping_));
    // Slot 3 is "after", which the clipping attachment names as its end. Ending there must also
    // drop the parts and empty the polygon, so that nothing is carried into the next clip.
    SpineSkeletonClipping_ClipEnd(clipping_, skeleton_->slots[3]);
    EXPECT_FALSE(SpineSkeletonClipping_IsClipping(clipping_));
    EXPECT_EQ(clipping_->clippingPolygons, nullptr);
    EXPECT_EQ(clipping_->clippingPolygon->size, 0);

    // An end slot never reached: the end of the pass ends it.
    Start();
    // This form takes no slot and ends whatever clip is in force; without it an unreached end slot
    // would leave the clip active for the next pass.
    SpineSkeletonClipping_ClipEnd2(clipping_);
    EXPECT_FALSE(SpineSkeletonClipping_IsClipping(clipping_));
    SpineSkeletonClipping_ClipEnd2(clipping_);  // nothing in force: nothing happens
    EXPECT_GT(Start(), 0);                     // and a new clip can start
}

TEST_F(Clipping, OutputStopsBeforeIndicesWouldPass16Bits) {
    Start();
    // 30,000 copies of one triangle inside: 90,000 output vertices wanted.
    const float vertices[] = {8, 1, 12, 1, 10, 3};
    const float uvs[] = {0, 0, 1, 0, 0, 1};
    // 90,000 indices are 30,000 triangles, and the output shares no vertices between them, so
    // three new vertices are wanted for each.
    std::vector<uint16_t> indices(90000);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint16_t>(i % 3);
    SpineSkeletonClipping_ClipTriangles(clipping_, vertices, 6, indices.data(), static_cast<int32_t>(indices.size()),
                                        uvs, 2);
    // 65,535 vertices are exactly 21,845 whole triangles. One more would need 65,538 vertices and
    // an index of 65,537, which does not fit in 16 bits, so the output stops at the end of a
    // triangle.
    EXPECT_EQ(clipping_->clippedVertices->size / 2, 65535);
    uint16_t highest = 0;
    for (int32_t i = 0; i < clipping_->clippedTriangles->size; ++i)
        highest = std::max(highest, clipping_->clippedTriangles->items[i]);
    // Had an index wrapped round, the counts could still look right; the highest index being one
    // below the vertex count shows that the last vertex is really reached.
    EXPECT_EQ(highest, 65534);
    EXPECT_EQ(clipping_->clippedTriangles->size, 65535);

    // Indices past the given vertices are skipped.
    const uint16_t bad[] = {0, 1, 7};
    // Index 7 lies outside the three vertices given, so the triangle is dropped as a whole. The
    // size of 0 also shows that the large output before it was cleared.
    SpineSkeletonClipping_ClipTriangles(clipping_, vertices, 6, bad, 3, uvs, 2);
    EXPECT_EQ(clipping_->clippedVertices->size, 0);
}

}  // namespace
