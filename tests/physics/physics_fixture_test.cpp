// Fixtures: their table and ids, shapes, the point rules of polygons and
// chains, and the shapes each bind makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics_test_fixture.h"

namespace {

using PhysicsFixtures = PhysicsTest;

// Ids come from a running count, not from free slots: a's number stays empty after its delete, and
// the next fixture takes b's id plus 1. The checks are relative to a's id, so they hold whatever
// ids were given before this test.
TEST_F(PhysicsFixtures, IdsRiseAndAreNotReused) {
    CPhysicsFixture* a = PhysicsFixture_Create();
    CPhysicsFixture* b = PhysicsFixture_Create();
    EXPECT_GE(a->Id(), 1);
    EXPECT_EQ(b->Id(), a->Id() + 1);
    // Copied before the delete, so that nothing below has to read a once its fixture is gone.
    const int32_t first = a->Id();
    EXPECT_EQ(PhysicsFixture_Find(first), a);
    EXPECT_TRUE(PhysicsFixture_Delete(first));
    EXPECT_FALSE(PhysicsFixture_Delete(first));
    EXPECT_EQ(PhysicsFixture_Find(first), nullptr);
    EXPECT_EQ(PhysicsFixture_Create()->Id(), b->Id() + 1);
    // The defaults of the definition.
    EXPECT_FLOAT_EQ(b->Definition().friction, 0.2f);
    // Category 1 under a full mask is what b2FixtureDef itself starts with.
    EXPECT_EQ(b->Definition().filter.categoryBits, 1);
    EXPECT_EQ(b->Definition().filter.maskBits, 0xFFFF);
    EXPECT_TRUE(b->awake);
    EXPECT_FALSE(b->HasShape());
}

// AddPoint's rules, each case a fresh polygon: which points are taken and
// the error, if any, with the fixture's id.
TEST_F(PhysicsFixtures, PolygonPointsStayConvexClockwiseAndAtMostEight) {
    // One polygon built point by point. taken runs parallel to points and needs the same length,
    // since the loop indexes both with i.
    struct Case {
        const char* name;
        std::vector<b2Vec2> points;
        std::vector<bool> taken;
        bool concaveError;
    } cases[] = {
        {"clockwise on screen", {{0, 0}, {1, 0}, {1, 1}}, {true, true, true}, false},
        {"anti-clockwise", {{0, 0}, {1, 1}, {1, 0}}, {true, true, false}, true},
        {"four on a line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {true, true, true, true}, false},
        {"ninth point",
         {{0, -2}, {1.4f, -1.4f}, {2, 0}, {1.4f, 1.4f}, {0, 2}, {-1.4f, 1.4f}, {-2, 0}, {-1.4f, -1.4f}, {0, -1.9f}},
         {true, true, true, true, true, true, true, true, false},
         false},
    };
    // With y pointing down, clockwise means that the cross product of successive edges is
    // positive. For (0, 0), (1, 0), (1, 1) it is 1 x 1 - 0 x 0 = 1; for (0, 0), (1, 1), (1, 0) it
    // is 1 x -1 - 1 x 0 = -1, the error. Points on a line give 0 and are taken.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPhysicsFixture* f = PhysicsFixture_Create();
        f->SetPolygonShape();
        bool thrown = false;
        for (size_t i = 0; i < c.points.size(); ++i) {
            // Starts false, so a call that throws before assigning counts as a point not taken.
            bool taken = false;
            const std::string message = ThrownMessage([&] { taken = f->AddPoint(c.points[i].x, c.points[i].y); });
            if (message != "<no exception>") {
                thrown = true;
                EXPECT_EQ(message, "ERROR: The polygon shape for fixture " + std::to_string(f->Id()) +
                                       " is concave or ordered anti-clockwise");
            }
            EXPECT_EQ(taken, bool(c.taken[i])) << "point " << i;
        }
        EXPECT_EQ(thrown, c.concaveError);
        // The anti-clockwise row keeps all 3 points, the one that raised the error included; the
        // last row keeps min(9, 8) = 8.
        EXPECT_EQ(f->PointCount(), c.concaveError ? int32_t(c.points.size()) : std::min<int32_t>(int32_t(c.points.size()), 8))
            << "a concave point stays; a ninth does not";
    }
}

TEST_F(PhysicsFixtures, ChainsGrowByHalvesAndShapesStartAfresh) {
    CPhysicsFixture* f = PhysicsFixture_Create();
    f->SetChainShape(false);
    std::vector<int32_t> capacities;
    for (int i = 0; i < 13; ++i) {
        // The zigzag turns both ways, which a polygon would report as concave; a chain has no such
        // rule.
        ASSERT_TRUE(f->AddPoint(float(i), float(i % 2)));
        capacities.push_back(f->PointCapacity());
    }
    // A full array grows by half its capacity: 8 + 4 = 12, then 12 + 6 = 18.
    EXPECT_EQ(capacities[7], 8);
    EXPECT_EQ(capacities[8], 12) << "the ninth point";
    EXPECT_EQ(capacities[12], 18) << "the thirteenth";

    // Setting a shape drops the chain's 13 points and its grown capacity of 18.
    f->SetPolygonShape();
    EXPECT_EQ(f->PointCount(), 0);
    EXPECT_EQ(f->PointCapacity(), 8);
    f->SetCircleShape(2);
    // A shape without points answers false, while a fixture with no shape at all raises an error.
    EXPECT_FALSE(f->AddPoint(1, 1)) << "circles take no points";
    EXPECT_EQ(ThrownMessage([] { PhysicsFixture_Create()->AddPoint(0, 0); }),
              "physics_fixture_add_point called without shape having been set");
}

TEST_F(PhysicsFixtures, BindingReportsMissingShapesAndTooFewPoints) {
    PhysicsObject(0);
    Prepare();
    Instance* inst = Make(0, 0, 0);
    EXPECT_EQ(ThrownMessage([&] { Bind(PhysicsFixture_Create(), inst); }), "No fixture shape data present for obj0\n");
    CPhysicsFixture* f = PhysicsFixture_Create();
    f->SetPolygonShape();
    f->AddPoint(0, 0);
    f->AddPoint(1, 0);
    EXPECT_EQ(ThrownMessage([&] { Bind(f, inst); }), "Too few vertices in polygon shape fixture for obj0");
    // The two failed binds left no half-made body behind, and the same fixture can still be bound
    // once its third point is there.
    EXPECT_EQ(inst->m_pPhysicsObject, nullptr);
    f->AddPoint(1, 1);
    EXPECT_EQ(Bind(f, inst), 0) << "bound with its points as they are now";
    const auto* polygon = static_cast<const b2PolygonShape*>(Body(inst)->GetFixtureList()->GetShape());
    EXPECT_EQ(polygon->m_count, 3);
}

// Each bind copies the shape moved by the offset; the fixture keeps its own.
TEST_F(PhysicsFixtures, BindShapesMoveWithoutChangingTheFixture) {
    CPhysicsFixture* edge = PhysicsFixture_Create();
    edge->SetEdgeShape(0, 0, 1, 0);
    std::unique_ptr<b2Shape> shape, twin;
    ASSERT_TRUE(edge->MakeBindShapes(b2Vec2(2, 3), &shape, &twin));
    EXPECT_EQ(static_cast<b2EdgeShape*>(shape.get())->m_vertex2, b2Vec2(3, 3));
    EXPECT_EQ(twin, nullptr);
    // The copy's end moved from (1, 0) to (3, 3); the fixture's own edge must stay put, or a
    // second bind would add its offset to the first.
    EXPECT_EQ(static_cast<const b2EdgeShape*>(edge->Definition().shape)->m_vertex2, b2Vec2(1, 0));

    CPhysicsFixture* chain = PhysicsFixture_Create();
    chain->SetChainShape(false);
    for (float x : {0.0f, 1.0f, 2.0f}) chain->AddPoint(x, x * x);
    // A chain is finalised after its last point and before its copies are asked for; the edge
    // above needed no such call.
    ASSERT_TRUE(chain->FinaliseShape(nullptr));
    ASSERT_TRUE(chain->MakeBindShapes(b2Vec2(1, 0), &shape, &twin));
    const auto* forward = static_cast<const b2ChainShape*>(shape.get());
    const auto* reversed = static_cast<const b2ChainShape*>(twin.get());
    ASSERT_EQ(forward->m_count, 3);
    ASSERT_EQ(reversed->m_count, 3);
    // The points (0, 0), (1, 1), (2, 4) moved by (1, 0) are (1, 0), (2, 1), (3, 4). The twin runs
    // through them backwards, so it starts at (3, 4).
    EXPECT_EQ(forward->m_vertices[0], b2Vec2(1, 0));
    EXPECT_EQ(reversed->m_vertices[0], b2Vec2(3, 4));
    // Twice the first point less the second: 2 x (1, 0) - (2, 1) = (0, -1). At the other end, 2 x
    // (3, 4) - (2, 1) = (4, 7) follows the forward chain and so precedes the reversed one.
    EXPECT_EQ(forward->m_prevVertex, b2Vec2(0, -1)) << "the ghost vertex continues the first segment";
    EXPECT_EQ(reversed->m_prevVertex, forward->m_nextVertex);

    EXPECT_FALSE(edge->MakeBindShapes(b2Vec2(NAN, 0), &shape, &twin));
    CPhysicsFixture* point = PhysicsFixture_Create();
    point->SetEdgeShape(1, 1, 1, 1.001f);
    EXPECT_FALSE(point->MakeBindShapes(b2Vec2(0, 0), &shape, &twin)) << "shorter than the linear slop";
}

}  // namespace
