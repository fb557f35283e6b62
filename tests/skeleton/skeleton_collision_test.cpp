// Skeleton collision tests on bounding polygons posed at the origin, against
// the cases tools/make_skeleton_collision_fixture.py made with shapely
// (points, segments, rectangles, ellipses on a concave L, a triangle and a
// thin diagonal sliver); then the hand cases: a polygon crossing only a
// rectangle's diagonal, skeleton against skeleton (crossing, apart, one
// wholly inside the other), and poses with a zero scale or a value that is
// not finite, which never hit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "skeleton/skeleton_instance.h"
#include "skeleton_document.h"
#include "skeleton_fixtures.h"

namespace {

std::string Document(const std::vector<float>& polygon) {
    std::ostringstream v;
    for (size_t i = 0; i < polygon.size(); ++i) v << (i ? ", " : "") << polygon[i];
    return R"({ "bones": [ { "name": "root" } ],
      "slots": [ { "name": "hit", "bone": "root", "attachment": "box" } ],
      "skins": [ { "name": "default", "attachments": { "hit": { "box": { "type": "boundingbox", "vertexCount": )" +
           std::to_string(polygon.size() / 2) + R"(, "vertices": [ )" + v.str() + R"( ] } } } } ],
      "animations": { "still": { } } })";
}

const SkeletonInstance::Pose kOrigin{nullptr, 0, 0, 0, 1, 1, 0};

TEST(SkeletonCollision, ShapesAgainstPolygonsMatchShapely) {
    std::istringstream cases(ReadSkeletonFixture("collision_cases.txt"));
    std::unique_ptr<SkeletonDocument> doc;
    std::unique_ptr<SkeletonInstance> state;
    std::string line;
    int checked = 0;
    while (std::getline(cases, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "polygon") {
            std::vector<float> polygon;
            for (float f; in >> f;) polygon.push_back(f);
            // Each document puts back the y-down switch it found: the old one
            // goes first so the new one sees (and later restores) the outer value.
            state.reset();
            doc.reset();
            doc = std::make_unique<SkeletonDocument>(Document(polygon), 0);
            ASSERT_NE(doc->data(), nullptr) << doc->error();
            state = std::make_unique<SkeletonInstance>(doc->data());
            continue;
        }
        float a = 0, b = 0, c = 0, d = 0;
        int expected = 0;
        bool hit = false;
        if (kind == "point") {
            in >> a >> b >> expected;
            hit = state->CollidesWithPoint(kOrigin, a, b);
        } else {
            in >> a >> b >> c >> d >> expected;
            if (kind == "segment") hit = state->CollidesWithLine(kOrigin, a, b, c, d);
            if (kind == "rectangle") hit = state->CollidesWithRectangle(kOrigin, a, b, c, d);
            if (kind == "ellipse") hit = state->CollidesWithEllipse(kOrigin, a, b, c, d);
        }
        EXPECT_EQ(hit, expected != 0) << line;
        ++checked;
    }
    EXPECT_GT(checked, 400);
}

TEST(SkeletonCollision, RectanglesSkeletonsAndUnusablePoses) {
    // A sliver from (-2, 8) to (8, -2): inside the rectangle (0, 0)-(10, 10)
    // except its ends, it crosses none of the edges, only the diagonal.
    SkeletonDocument sliverDoc(Document({-1, 9, 0, 10, 10, 0, 9, -1}), 0);
    SkeletonInstance sliver(sliverDoc.data());
    EXPECT_TRUE(sliver.CollidesWithRectangle(kOrigin, 0.5f, 0.5f, 9.5f, 9.5f));
    EXPECT_FALSE(sliver.CollidesWithRectangle(kOrigin, 0.5f, 0.5f, 3.5f, 3.5f));
    EXPECT_FALSE(sliver.CollidesWithLine(kOrigin, 0.5f, 0.5f, 3.5f, 3.5f));

    SkeletonDocument squareDoc(Document({-5, -5, 5, -5, 5, 5, -5, 5}), 0);
    SkeletonInstance square(squareDoc.data()), other(squareDoc.data());
    auto at = [](float x, float y, float scale = 1) { return SkeletonInstance::Pose{nullptr, 0, x, y, scale, scale, 0}; };
    EXPECT_TRUE(square.CollidesWithSkeleton(at(0, 0), other, at(8, 3)));
    EXPECT_FALSE(square.CollidesWithSkeleton(at(0, 0), other, at(11, 0)));
    // Wholly inside: no outline crosses another.
    EXPECT_FALSE(square.CollidesWithSkeleton(at(0, 0), other, at(0, 0, 0.5f)));

    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    for (const SkeletonInstance::Pose& bad :
         {at(0, 0, 0), SkeletonInstance::Pose{nullptr, 0, 0, 0, 1, 0, 0}, at(inf, 0), at(0, nan),
          SkeletonInstance::Pose{nullptr, nan, 0, 0, 1, 1, 0}, SkeletonInstance::Pose{nullptr, 0, 0, 0, 1, 1, inf}}) {
        EXPECT_FALSE(square.CollidesWithPoint(bad, 0, 0));
        EXPECT_FALSE(square.CollidesWithEllipse(bad, -3, -3, 3, 3));
        EXPECT_FALSE(square.CollidesWithRectangle(bad, -8, -8, 8, 8));
        EXPECT_FALSE(square.CollidesWithSkeleton(bad, other, at(3, 3)));
        EXPECT_FALSE(other.CollidesWithSkeleton(at(3, 3), square, bad));
    }
    // The same pose with usable values still hits.
    EXPECT_TRUE(square.CollidesWithPoint(at(0, 0), 0, 0));
    EXPECT_TRUE(square.CollidesWithEllipse(at(0, 0), -3, -3, 3, 3));
}

}  // namespace
