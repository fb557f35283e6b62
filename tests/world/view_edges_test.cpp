// The edge tests of the Outside View and Boundary View events: boxes and
// positions wholly inside a view raise neither, a box across an edge raises
// Boundary View, one wholly beyond an edge Outside View; the corners' order
// (the camera's orientation) does not change the answers.
#include <gtest/gtest.h>

#include "world/update_phase.h"

namespace {

TEST(ViewEdges, InsideAcrossAndBeyondAnEdgeForBothCornerOrders) {
    const ViewEdges upright{{0, 100, 100, 0}, {100, 100, 0, 0}, true};
    const ViewEdges flipped{{0, 100, 100, 0}, {0, 0, 100, 100}, true};
    struct Case {
        float box[4];  // left, top, right, bottom
        bool outside, boundary;
    };
    const Case cases[] = {
        {{10, 10, 20, 20}, false, false},    // inside
        {{90, 10, 110, 20}, false, true},    // across the right edge
        {{-5, -5, 105, 105}, false, true},   // over the whole view
        {{110, 10, 120, 20}, true, false},   // beyond the right edge
        {{10, -30, 20, -10}, true, false},   // beyond the edge at y = 0
    };
    for (const ViewEdges& edges : {upright, flipped}) {
        for (const Case& c : cases) {
            EXPECT_EQ(ViewEdges_Outside(edges, c.box, 0, 0), c.outside) << c.box[0] << "," << c.box[1];
            EXPECT_EQ(ViewEdges_Boundary(edges, c.box), c.boundary) << c.box[0] << "," << c.box[1];
        }
        EXPECT_FALSE(ViewEdges_Outside(edges, nullptr, 50, 50));
        EXPECT_TRUE(ViewEdges_Outside(edges, nullptr, 150, 50));
        EXPECT_TRUE(ViewEdges_Outside(edges, nullptr, 50, -1));
    }
    const ViewEdges none{};
    EXPECT_FALSE(ViewEdges_Outside(none, nullptr, 500, 500));
}

}  // namespace
