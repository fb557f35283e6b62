// Instance collision tests on case tables (whole-pixel boxes on and off,
// rotated rectangles, the precise stage through stand-in mask services), the
// queries against a brute-force walk (tree and direct modes), the place
// queries, and the Collision event pass.
#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "collision_fixture.h"
#include "data/ds_list.h"
#include "value/instance_map.h"
#include "world/collision_events.h"
#include "world/collision_queries.h"
#include "world/instance_iterator.h"

namespace {

// Object indices, assigned in SetUp. kCollisionChild has kCollisionBox as its parent, so naming
// the parent as a target also matches the child's instances, while the other four stand alone.
constexpr int32_t kCollisionBox = 0, kCollisionChild = 1, kRot = 2, kPrecise = 3, kEmpty = 4, kLonely = 5;

// Registers the six objects before the room starts. None of them is solid at this point, so their
// instances stay out of the collision tree until a query names their object. Tests that need an
// instance in the tree from its creation set OBJECT_SOLID before calling Make.
class Collision : public CollisionRoomTest {
protected:
    void SetUp() override {
        CollisionRoomTest::SetUp();
        AddSpriteObject(kCollisionBox, kSpriteBox);
        AddSpriteObject(kCollisionChild, kSpriteBox, kCollisionBox);
        AddSpriteObject(kRot, kSpriteRotated);
        AddSpriteObject(kPrecise, kSpritePrecise);
        AddSpriteObject(kEmpty, kSpriteEmpty);
        AddSpriteObject(kLonely, kSpriteBox);
        StartRoom();
    }
};

// An instance of the 16 x 16 box sprite at (10, 10): its box is 10..26
// (10..25 with whole-pixel boxes).
TEST_F(Collision, PointRectangleEllipseAndLineTestsOnCaseTables) {
    struct Case {
        const char* what;
        char shape;  // p point, r rectangle, e ellipse, l line
        float x1, y1, x2, y2;
        bool hit, hitWholePixels;
    };
    // The last two columns are the answers with whole-pixel boxes off and on. With them off, an
    // overlap must hold a pixel centre: 10..11.4 holds 10.5 and hits, 10.6..11.4 holds neither
    // 10.5 nor 11.5 and misses. The ellipse over 0..12 has centre 6 and radius 6, so the corner
    // (10, 10) gives 2 * (4/6)^2 = 0.89 and is inside; over 0..11 it gives 2 * (4.5/5.5)^2 = 1.34
    // and is outside. The last line is at y = 29.2 where x = 10, already below the box.
    const Case cases[] = {
        {"point at the left edge", 'p', 10, 12, 0, 0, true, true},
        {"point just left", 'p', 9.99f, 12, 0, 0, false, false},
        {"point on the right edge", 'p', 26, 12, 0, 0, false, false},
        {"point just inside the right edge", 'p', 25.99f, 12, 0, 0, true, true},
        {"point on the bottom edge", 'p', 12, 26, 0, 0, false, false},
        {"point up to one unit past the whole-pixel edge", 'p', 25.5f, 12, 0, 0, true, true},
        {"rectangle overlapping a pixel centre", 'r', 0, 0, 11.4f, 40, true, true},
        {"rectangle whose overlap lies between pixel centres", 'r', 10.6f, 0, 11.4f, 40, false, true},
        {"rectangle corners in any order", 'r', 11.4f, 40, 0, 0, true, true},
        {"rectangle over the last half pixel", 'r', 25.5f, 0, 40, 40, false, true},
        {"rectangle past the whole-pixel edge", 'r', 27, 0, 40, 40, false, false},
        {"ellipse reaching the box corner", 'e', 0, 0, 12, 12, true, true},
        {"ellipse whose rectangle overlaps but misses the corner", 'e', 0, 0, 11, 11, false, false},
        {"ellipse rounding to zero width is a rectangle", 'e', 10.6f, 0, 10.8f, 40, false, true},
        {"ellipse around the centre", 'e', 14, 14, 20, 20, true, true},
        {"line through the box", 'l', 0, 0, 30, 30, true, true},
        {"line with its ends swapped", 'l', 30, 30, 0, 0, true, true},
        {"line above the box", 'l', 0, 9, 40, 9, false, false},
        {"line along the bottom edge", 'l', 0, 26, 40, 26, false, false},
        {"line within the whole-pixel bottom", 'l', 0, 25.5f, 40, 25.5f, true, true},
        {"line clipped to the box misses below", 'l', 0, 40, 12, 27, false, false},
    };
    for (bool whole : {false, true}) {
        // The mode is set before Make so that the new instance's box is computed under it. An
        // instance kept from the other mode would need its box recomputed first.
        g_IntegerBBoxOption = whole;
        Instance* inst = Make(kCollisionBox, 10, 10);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (whole ? " (whole pixels)" : ""));
            bool hit = false;
            switch (c.shape) {
                case 'p': hit = Instance_CollidesWithPoint(inst, true, c.x1, c.y1); break;
                case 'r': hit = Instance_CollidesWithRectangle(inst, true, c.x1, c.y1, c.x2, c.y2); break;
                case 'e': hit = Instance_CollidesWithEllipse(inst, true, c.x1, c.y1, c.x2, c.y2); break;
                default: hit = Instance_CollidesWithLine(inst, true, c.x1, c.y1, c.x2, c.y2);
            }
            EXPECT_EQ(hit, whole ? c.hitWholePixels : c.hit);
        }
    }
}

// The rotated sprite is 16 x 16 and centred, so at 45 degrees it covers the points where |dx| +
// |dy| is at most about 11.3 from (50, 50). The point (59, 59) gives 18 and misses, (59.5, 49.5)
// gives 10 and hits. The nearest corner of the 58..61 rectangle gives 16, as does the whole line
// from (55, 61) to (61, 55). Precision is off in these shape calls, so the oriented box does not
// depend on it.
TEST_F(Collision, RotatedRectanglesAnswerFromTheOrientedBoxEvenWithoutPrecision) {
    Instance* rot = Make(kRot, 50, 50);
    rot->SetImageAngle(45);
    Instance* box = Make(kCollisionBox, 50, 50);
    box->SetImageAngle(45);  // box mode: the axis-aligned box alone decides
    // (59, 59) lies inside both axis-aligned boxes but outside the diamond.
    EXPECT_FALSE(Instance_CollidesWithPoint(rot, false, 59, 59));
    EXPECT_TRUE(Instance_CollidesWithPoint(box, false, 59, 59));
    EXPECT_TRUE(Instance_CollidesWithPoint(rot, false, 59.5f, 49.5f)) << "a point of the diamond's right half";
    EXPECT_FALSE(Instance_CollidesWithRectangle(rot, false, 58, 58, 61, 61));
    EXPECT_TRUE(Instance_CollidesWithRectangle(rot, false, 55, 48, 61, 52));
    EXPECT_FALSE(Instance_CollidesWithLine(rot, false, 55, 61, 61, 55));
    EXPECT_TRUE(Instance_CollidesWithLine(rot, false, 40, 50, 70, 50));
    EXPECT_FALSE(Instance_CollidesWithEllipse(rot, false, 57, 57, 61, 61));
    EXPECT_TRUE(Instance_CollidesWithEllipse(rot, false, 52, 46, 64, 54));

    // Two diamonds whose axis-aligned boxes overlap at a corner but whose sides do not meet.
    Instance* other = Make(kRot, 70, 70);
    other->SetImageAngle(45);
    // Each diamond reaches 11.3 from its centre, so the axis-aligned boxes 38.7..61.3 and
    // 58.7..81.3 overlap on both axes. The centres are 20 + 20 = 40 apart in |dx| + |dy|, more
    // than the 22.6 the two can span together. At (60, 50) the distance is 10 and they meet.
    EXPECT_FALSE(Instance_CollidesWithInstance(rot, other, true));
    other->SetPosition(60, 50);
    EXPECT_TRUE(Instance_CollidesWithInstance(rot, other, true));
}

TEST_F(Collision, InstanceAgainstInstanceOnPixelCentresAndWholePixels) {
    Instance* a = Make(kCollisionBox, 0, 0);
    Instance* b = Make(kCollisionBox, 16, 0);
    EXPECT_FALSE(Instance_CollidesWithInstance(a, b, true)) << "edges only touch";
    // The shared strip 15..16 holds the pixel centre 15.5, so this counts as a hit. At 15.6 the
    // strip starts past that centre, although the boxes still overlap.
    b->SetPosition(15, 0);
    EXPECT_TRUE(Instance_CollidesWithInstance(a, b, true));
    b->SetPosition(15.6f, 0);
    EXPECT_FALSE(Instance_CollidesWithInstance(a, b, true)) << "the overlap holds no pixel centre";
    g_IntegerBBoxOption = true;
    // Both boxes were computed with the option off, and changing the option does not by itself
    // change a stored box. They are recomputed here so that the comparisons below see two
    // whole-pixel boxes.
    a->ComputeBoundingBox(true);
    b->ComputeBoundingBox(true);
    b->SetPosition(15.6f, 0);
    EXPECT_FALSE(Instance_CollidesWithInstance(a, b, true)) << "rounded to 16: next to 0..15";
    b->SetPosition(15.4f, 0);
    EXPECT_TRUE(Instance_CollidesWithInstance(a, b, true)) << "rounded to 15: the last column is shared";
    // b now lies well inside a's box, so the misses below come from the identity check and the
    // destroy flag, not from the positions.
    b->SetPosition(5, 5);
    EXPECT_FALSE(Instance_CollidesWithInstance(a, a, true)) << "never with itself";
    b->m_Instflags |= INSTFLAG_AWAITING_DESTROY;
    EXPECT_FALSE(Instance_CollidesWithInstance(a, b, true)) << "removed instances never collide";
    b->m_Instflags &= ~INSTFLAG_AWAITING_DESTROY;
    Instance* empty = Make(kEmpty, 5, 5);
    EXPECT_FALSE(Instance_CollidesWithInstance(a, empty, true)) << "a sprite without frames never collides";
    EXPECT_FALSE(Instance_CollidesWithPoint(empty, false, 6, 6));
}

// The mask stage comes through the services; unrotated precise pairs skip the
// oriented-box stage, rotated ones pass it first.
TEST_F(Collision, PreciseStageUsesTheMaskServicesAfterTheOrientedBoxFilter) {
    static int s_maskCalls = 0;
    // The counter is a static local so that a lambda without captures can reach it. It outlives
    // the test body, so it is reset for the case where the test runs again in the same process.
    s_maskCalls = 0;
    CollisionMaskServices masks{};
    masks.collisionSprite = [](const CollisionMaskPose&, const CollisionMaskPose&, bool) {
        ++s_maskCalls;
        return true;
    };
    // Only the four columns from the pose's x count as solid. With b at x = 14 the limit is 18: a
    // point at 16 hits and one at 20 misses, though both lie within the box. The last check asks
    // at 20 without precision and hits, which shows that the mask was not consulted.
    masks.collisionPoint = [](const CollisionMaskPose& pose, float px, float) { return px < pose.x + 4; };
    Collision_SetMaskServices(masks);
    Instance* a = Make(kPrecise, 0, 0);
    Instance* b = Make(kPrecise, 14, 14);
    EXPECT_TRUE(Instance_CollidesWithInstance(a, b, true));
    EXPECT_EQ(s_maskCalls, 1);
    // Rotated by 45 degrees around the top-left origin, the boxes' corners
    // still overlap but the oriented boxes do not: no mask test.
    a->SetImageAngle(45);
    b->SetPosition(18, -27);
    // Guards the setup: if the boxes no longer overlapped here, the miss below would follow from
    // the boxes alone and say nothing about the oriented-box filter. The call count staying at 1
    // is the other half of the proof.
    ASSERT_TRUE(a->i_bbox[BBOX_RIGHT] > b->i_bbox[BBOX_LEFT] && a->i_bbox[BBOX_TOP] < b->i_bbox[BBOX_BOTTOM]);
    EXPECT_FALSE(Instance_CollidesWithInstance(a, b, true));
    EXPECT_EQ(s_maskCalls, 1);
    // Points: precise asks the mask, otherwise the box answers.
    b->SetPosition(14, 14);
    EXPECT_TRUE(Instance_CollidesWithPoint(b, true, 16, 16));
    EXPECT_FALSE(Instance_CollidesWithPoint(b, true, 20, 16));
    EXPECT_TRUE(Instance_CollidesWithPoint(b, false, 20, 16));
}

TEST_F(Collision, EllipseContainsPointInDoublePrecision) {
    // The centre is (5, 2) with radii 5 and 2. The points (10, 2) and (5, 0) give exactly 1 in the
    // ellipse equation and count as inside; (9, 0.5) gives 0.64 + 0.5625 = 1.2 and is outside.
    const CollisionRect r{0, 0, 10, 4};
    EXPECT_TRUE(Ellipse_ContainsPoint(r, 5, 2));
    EXPECT_TRUE(Ellipse_ContainsPoint(r, 10, 2)) << "on the boundary";
    EXPECT_TRUE(Ellipse_ContainsPoint(r, 5, 0));
    EXPECT_FALSE(Ellipse_ContainsPoint(r, 9, 0.5f));
}

// ---- queries ----

std::set<int32_t> Ids(const CollisionResults& results) {
    // A set drops the order of the results, which depends on how a query walks its candidates, so
    // comparisons look only at which instances were found. The values must be raw instance
    // pointers, as the queries return them, not the references that Collision_FillList writes.
    std::set<int32_t> ids;
    for (const RValue& v : results) ids.insert(static_cast<Instance*>(v.ptr)->m_ID);
    return ids;
}

// Checks which instances a query selects, not the shape arithmetic: the brute-force side calls the
// same per-instance tests as its measure. A difference therefore points to the tree, the dirty
// queue or the matching of targets.
TEST_F(Collision, TreeAndDirectQueriesAgreeWithABruteForceWalk) {
    // The fixed seed repeats the same layout and moves on each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0, 300);
    std::vector<Instance*> all;
    for (int32_t i = 0; i < 120; ++i)
        all.push_back(Make(i % 3 == 0 ? kCollisionChild : i % 3 == 1 ? kCollisionBox : kRot, pos(rng), pos(rng)));
    // One rotated instance is flagged destroyed and one child is deactivated, both while still in
    // the room. The queries must leave them out, just as Instance_InPlay does on the brute-force
    // side.
    all[5]->m_Instflags |= INSTFLAG_DESTROYED;
    all[6]->SetDeactivated(true);
    auto brute = [&](int32_t target, auto test) {
        std::set<int32_t> ids;
        for (Instance* inst : all) {
            // The rules for a target: -3 matches any instance, an exact id matches one, and a
            // value from 0 to 99999 is an object index that also matches descendants through
            // Instance_IsOf. The bound keeps instance ids from being looked up as objects.
            const bool matches = target == -3 || inst->m_ID == target || (target >= 0 && target < 100000 &&
                                                                           Instance_IsOf(inst, target));
            if (matches && Instance_InPlay(inst) && test(inst)) ids.insert(inst->m_ID);
        }
        return ids;
    };
    for (int32_t round = 0; round < 40; ++round) {
        const float x1 = pos(rng), y1 = pos(rng), x2 = pos(rng), y2 = pos(rng);
        // The last target is an instance id, which changes with the round. Rounds 5 and 6 name the
        // destroyed and the deactivated instance, so there the expected answer is the empty set.
        for (int32_t target : {kCollisionBox, kCollisionChild, kRot, -3, all[round]->m_ID}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " target " << target);
            CollisionResults rect, line, point, ellipse;
            // The two flags are precise and notme. With a result list the query collects all hits;
            // with a null list, as further down, it answers with a single instance or null.
            Collision_Rectangle(nullptr, target, true, false, &rect, x1, y1, x2, y2);
            EXPECT_EQ(Ids(rect), brute(target, [&](Instance* i) {
                          return Instance_CollidesWithRectangle(i, true, x1, y1, x2, y2);
                      }));
            Collision_Line(nullptr, target, true, false, &line, x1, y1, x2, y2);
            EXPECT_EQ(Ids(line),
                      brute(target, [&](Instance* i) { return Instance_CollidesWithLine(i, true, x1, y1, x2, y2); }));
            Collision_Ellipse(nullptr, target, true, false, &ellipse, x1, y1, x2, y2);
            EXPECT_EQ(Ids(ellipse), brute(target, [&](Instance* i) {
                          return Instance_CollidesWithEllipse(i, true, x1, y1, x2, y2);
                      }));
            Instance_AtPosition(target, &point, x1, y1);
            EXPECT_EQ(Ids(point), brute(target, [&](Instance* i) { return Instance_CollidesWithPoint(i, true, x1, y1); }));
            // A single answer is one of the set.
            Instance* first = Collision_Rectangle(nullptr, target, true, false, nullptr, x1, y1, x2, y2);
            EXPECT_EQ(first != nullptr, !rect.empty());
            if (first) {
                EXPECT_TRUE(Ids(rect).count(first->m_ID));
            }
        }
        // Moves between rounds only queue; the next query flushes.
        for (int32_t k = 0; k < 10; ++k) all[(round * 10 + k) % all.size()]->SetPosition(pos(rng), pos(rng));
    }
    // The rounds above asked for -3, which covers all objects, so the tree must now be marked as
    // holding the instances of all of them.
    EXPECT_TRUE(g_CollisionAllIndexed);
    // notme leaves the caller out.
    Instance* me = all[0];
    CollisionResults mine;
    // The rectangle starts at the caller's own position and covers part of its box, so without
    // notme the caller would be among the hits. The next two checks show both settings on the
    // caller's own id: null with notme, itself without.
    Collision_Rectangle(me, -3, false, true, &mine, me->i_x, me->i_y, me->i_x + 4, me->i_y + 4);
    EXPECT_FALSE(Ids(mine).count(me->m_ID));
    EXPECT_EQ(Collision_Rectangle(me, me->m_ID, false, true, nullptr, 0, 0, 400, 400), nullptr);
    EXPECT_EQ(Collision_Rectangle(me, me->m_ID, false, false, nullptr, 0, 0, 400, 400), me);
}

// Walks through the ways an instance gets into the tree: nothing at creation for a plain object,
// entry on the first query that names its object or a parent, immediate entry for a solid object,
// and removal and return around a rollback game.
TEST_F(Collision, QueriesEnterInstancesLazily) {
    Instance* a = Make(kCollisionBox, 0, 0);
    Instance* lonelyObjectless = Make(kLonely, 100, 100);
    EXPECT_FALSE(a->m_Instflags & INSTFLAG_IN_COLLISION_TREE) << "nobody asked about kBox yet";
    // An object without instances answers none and enters nothing.
    Object_Get(kLonely)->flags &= ~OBJECT_TREE_ON_DEMAND;
    Instance_RemoveFromRoomLists(lonelyObjectless);
    lonelyObjectless->m_Instflags |= INSTFLAG_DESTROYED;
    Instance* self = Make(kCollisionChild, 3, 3);
    // The node count is taken before the query so that it can be compared afterwards. A query for
    // an object without instances must neither mark the object nor change the tree, otherwise
    // merely asking would have a lasting cost.
    const int32_t nodes = g_pCollisionTree->NodesInUse();
    EXPECT_FALSE(Instance_PlaceMeeting(self, kEmpty, 0, 0));
    EXPECT_FALSE(Object_Get(kEmpty)->flags & OBJECT_TREE_ON_DEMAND);
    EXPECT_EQ(g_pCollisionTree->NodesInUse(), nodes);
    EXPECT_EQ(g_pCollisionTree->Root()->count, 0);
    // Naming kCollisionBox marks it and its child and enters their instances.
    EXPECT_EQ(Instance_Place(self, kCollisionBox, nullptr, 1, 1), a);
    EXPECT_TRUE(Object_Get(kCollisionBox)->flags & OBJECT_TREE_ON_DEMAND);
    EXPECT_TRUE(Object_Get(kCollisionChild)->flags & OBJECT_TREE_ON_DEMAND);
    EXPECT_TRUE(a->m_Instflags & INSTFLAG_IN_COLLISION_TREE);
    // Instance_Place tests by moving the caller to (1, 1), where it overlaps a, and then restoring
    // it. Both the position and the box are checked, because a box left at the tested place would
    // mislead later collision tests.
    EXPECT_EQ(self->i_x, 3) << "self is moved back";
    EXPECT_EQ(self->i_bbox[BBOX_LEFT], 3);
    // A solid instance is in the tree without any query.
    Object_Get(kRot)->flags |= OBJECT_SOLID;
    // The solid flag is set on the object before this call because entry into the tree is decided
    // as the instance is made.
    Instance* wall = Make(kRot, 200, 200);
    EXPECT_TRUE(wall->m_Instflags & INSTFLAG_IN_COLLISION_TREE);
    // While a rollback game runs, managed instances stay out.
    wall->m_Instflags |= INSTFLAG_MANAGED;
    // The flag changes first and the matching rebuild follows, in both directions, since the
    // rebuild is what takes the managed instance out or puts it back.
    g_RollbackRunning = true;
    CollisionTree_RebuildForRollback();
    EXPECT_FALSE(wall->m_Instflags & INSTFLAG_IN_COLLISION_TREE);
    g_RollbackRunning = false;
    CollisionTree_RebuildAfterRollback();
    EXPECT_TRUE(wall->m_Instflags & INSTFLAG_IN_COLLISION_TREE);
    // The exclude mask must be back at its default, or managed instances would go on being kept
    // out after the rollback game has ended.
    EXPECT_EQ(g_CollisionExcludeMask, kCollisionExcludeDefault);
}

TEST_F(Collision, PlaceEmptyFreeAndMeeting) {
    Object_Get(kRot)->flags |= OBJECT_SOLID;
    Instance* self = Make(kCollisionBox, 0, 0);
    // On the x axis self is 16 wide, the wall covers 40..56 and the child 100..116. Moved to 30,
    // self spans 30..46 and meets the wall; moved to 90, it spans 90..106 and meets only the
    // child, which is not solid. The answers below differ only by which of the two the call
    // considers.
    Instance* wall = Make(kRot, 48, 8);  // centred sprite: covers 40..56
    Instance* other = Make(kCollisionChild, 100, 0);
    EXPECT_TRUE(Instance_PlaceFree(self, 0, 0));
    EXPECT_FALSE(Instance_PlaceFree(self, 30, 0));
    EXPECT_TRUE(Instance_PlaceFree(self, 90, 0)) << "a non-solid instance does not block";
    EXPECT_FALSE(Instance_PlaceEmpty(self, -3, 90, 0));
    EXPECT_TRUE(Instance_PlaceEmpty(self, kRot, 90, 0));
    EXPECT_FALSE(Instance_PlaceEmpty(self, wall->m_ID, 30, 0)) << "an id target walks directly";
    EXPECT_TRUE(Instance_PlaceMeeting(self, kCollisionBox, 90, 0)) << "the child counts for its parent";
    EXPECT_FALSE(Instance_PlaceMeeting(self, kCollisionBox, 0, 0)) << "self is skipped";
    EXPECT_TRUE(Instance_PlaceMeeting(self, other->m_ID, 95, 5));
    CollisionResults list;
    // At x = 40 self covers exactly the wall's span and ends well before the child at 100. The
    // list must hold the wall alone, without self, although the target -3 would match all three.
    EXPECT_NE(Instance_Place(self, -3, &list, 40, 0), nullptr);
    EXPECT_EQ(Ids(list), (std::set<int32_t>{wall->m_ID}));
    EXPECT_EQ(self->i_x, 0);
    EXPECT_EQ(self->i_y, 0);
    // Not an instance: the error, and the answers none / true.
    EXPECT_EQ(ThrownMessage([&] { Instance_PlaceFree(g_GlobalObject, 0, 0); }).find("current self is not an instance") !=
                  std::string::npos,
              true);
}

// A box that is not a number could never be found for its removal: the
// instance stays out of the tree, and freeing it leaves nothing behind.
TEST_F(Collision, ANotANumberPositionKeepsTheInstanceOutOfTheTree) {
    Object_Get(kCollisionBox)->flags |= OBJECT_SOLID;
    Instance* a = Make(kCollisionBox, 0, 0);
    Instance* b = Make(kCollisionBox, 4, 4);
    ASSERT_TRUE(a->m_Instflags & INSTFLAG_IN_COLLISION_TREE);
    a->SetPosition(std::nanf(""), 0);
    // The move above only queues the instance. This query flushes the queue, finds a box that
    // cannot be entered and leaves a out, while b is still found in the usual way.
    EXPECT_EQ(Collision_Rectangle(nullptr, kCollisionBox, false, false, nullptr, -100, -100, 100, 100), b);
    EXPECT_FALSE(a->m_Instflags & INSTFLAG_IN_COLLISION_TREE);
    EXPECT_TRUE(Instance_PlaceFree(b, 4, 4));
    // The three steps take the instance through its whole end: it is marked destroyed, removed
    // from the room, then released by a collection of the highest generation. An entry left in the
    // tree would afterwards refer to a freed instance, so the search below must count only b.
    Instance_DestroyOne(a, false, false);
    Room_ProcessDestroyed(&m_room2, false);
    GC_Collect(kGCGenerations - 1);
    int32_t count = 0;
    g_pCollisionTree->Search({-1e9f, -1e9f, 1e9f, 1e9f}, &count, nullptr, nullptr);
    EXPECT_EQ(count, 1);
    a = Make(kCollisionBox, 8, 8);
    a->SetPosition(20, 20);
    // The new instance covers 20..36 after its move and b covers 4..20 with the right edge
    // excluded, so the point (21, 21) can only belong to the new one. This shows that the tree
    // still enters and moves instances properly.
    EXPECT_EQ(Collision_Point(nullptr, -3, true, false, nullptr, 21, 21), a);
}

// An instance's entry goes with it even when copied flags cleared its bit,
// and a handle left from an earlier tree is not taken for an entry.
TEST_F(Collision, RemovalFollowsTheEntryNotTheFlag) {
    Object_Get(kCollisionBox)->flags |= OBJECT_SOLID;
    Instance* a = Make(kCollisionBox, 0, 0);
    Instance* b = Make(kCollisionBox, 4, 4);
    ASSERT_TRUE(a->m_Instflags & INSTFLAG_IN_COLLISION_TREE);
    // Clears the bit by hand while the entry stays in the tree, as copying flags from another
    // instance would do. Removal must go by the entry, so the search count drops from two to one.
    a->m_Instflags &= ~INSTFLAG_IN_COLLISION_TREE;
    CollisionTree_RemoveInstance(a);
    int32_t count = 0;
    g_pCollisionTree->Search({-1e9f, -1e9f, 1e9f, 1e9f}, &count, nullptr, nullptr);
    EXPECT_EQ(count, 1);
    // A new tree: b enters it afresh, with a handle of that tree.
    CollisionTree_Rebuild(false);
    count = 0;
    g_pCollisionTree->Search({-1e9f, -1e9f, 1e9f, 1e9f}, &count, nullptr, nullptr);
    // a was only taken out of the tree, not destroyed, so it is still in the room and the rebuild
    // enters it again along with b.
    EXPECT_EQ(count, 2);
    // The handle stored in the instance must be valid for the current tree, since the removal that
    // follows relies on it to find the entry.
    EXPECT_EQ(g_pCollisionTree->HandleInstance(b->m_CollisionHandle), b);
    CollisionTree_RemoveInstance(b);
    count = 0;
    g_pCollisionTree->Search({-1e9f, -1e9f, 1e9f, 1e9f}, &count, nullptr, nullptr);
    EXPECT_EQ(count, 1);
}

// The tree belongs to the running room: rooms made, filled or emptied beside
// it leave it as it is.
TEST_F(Collision, OtherRoomsLeaveTheRunningRoomsTreeAlone) {
    Object_Get(kCollisionBox)->flags |= OBJECT_SOLID;
    Instance* a = Make(kCollisionBox, 0, 0);
    // Asking for -3 indexes all objects, which gives the test a second piece of tree state to
    // check at the end besides a's own entry.
    EXPECT_EQ(Collision_Rectangle(nullptr, -3, false, false, nullptr, 0, 0, 4, 4), a);
    CRoom source;
    // The entry names a solid object. In the running room such an instance would enter the tree as
    // it is made, so its staying out can only be due to the room it belongs to.
    source.creationList.push_back(RoomInstanceEntry{50, 50, kCollisionBox, 100900, -1, 1, 1, 1, 0, 0xFFFFFFFF, 0, -1});
    source.hasCreationList = true;
    auto* copy = new CRoom;
    Room_LoadFromData(copy, &source, false, true);
    ASSERT_EQ(copy->active.count, 1);
    EXPECT_FALSE(copy->active.head->m_Instflags & INSTFLAG_IN_COLLISION_TREE);
    // The copy is unloaded before it is deleted. Both steps must leave the running room, its tree
    // and the indexed mark untouched, which the checks below confirm.
    Room_Unload(copy);
    delete copy;
    EXPECT_EQ(g_RunRoom, &m_room2);
    EXPECT_TRUE(a->m_Instflags & INSTFLAG_IN_COLLISION_TREE);
    EXPECT_EQ(Collision_Rectangle(nullptr, -3, false, false, nullptr, 0, 0, 4, 4), a);
    EXPECT_TRUE(g_CollisionAllIndexed);
}

TEST_F(Collision, FillListOrdersBySquaredDistanceOrKeepsCollectionOrder) {
    Instance* far = Make(kCollisionBox, 100, 0);
    Instance* near = Make(kCollisionBox, 10, 0);
    Instance* middle = Make(kCollisionBox, 50, 0);
    // The x positions in collection order are 100, 10 and 50. Unordered filling must keep that
    // sequence; ordering from (0, 0) must give 10, 50, 100, so the two expected lists cannot be
    // confused.
    CollisionResults results{RValue_MakePtr(far), RValue_MakePtr(near), RValue_MakePtr(middle)};
    CDS_List unordered, ordered;
    Collision_FillList(results, &unordered, false, 0, 0);
    Collision_FillList(results, &ordered, true, 0, 0);
    std::vector<int32_t> a, b;
    for (int32_t i = 0; i < 3; ++i) {
        // The payload of a list item means something only for a reference, so the kind is asserted
        // before it is unpacked. The list holds typed instance references carrying ids, not the
        // pointers found in the results.
        ASSERT_EQ(RValue_Kind(unordered.GetItem(i)), RVK_REF);
        EXPECT_EQ(Ref_PayloadType(unordered.GetItem(i)->i64), static_cast<uint32_t>(REFID_INSTANCE));
        a.push_back(Ref_PayloadIndex(unordered.GetItem(i)->i64));
        b.push_back(Ref_PayloadIndex(ordered.GetItem(i)->i64));
    }
    EXPECT_EQ(a, (std::vector<int32_t>{far->m_ID, near->m_ID, middle->m_ID}));
    EXPECT_EQ(b, (std::vector<int32_t>{near->m_ID, middle->m_ID, far->m_ID}));
}

TEST_F(Collision, DestructionPassRebuildsTheTreeAfterManyRemovals) {
    std::vector<Instance*> all;
    // Set before the instances are made so that all 300 are in the tree without a query.
    Object_Get(kCollisionBox)->flags |= OBJECT_SOLID;
    for (int32_t i = 0; i < 300; ++i)
        all.push_back(Make(kCollisionBox, static_cast<float>(i % 20) * 20, static_cast<float>(i / 20) * 20));
    // The grid has 20 columns and 15 rows at a step of 20, so the 16-unit boxes do not touch.
    // Destroying the first 260 empties rows 0 to 12 and leaves the 40 instances of rows 13 and 14.
    for (int32_t i = 0; i < 260; ++i) Instance_DestroyOne(all[i], false, false);
    Room_ProcessDestroyed(&m_room2, false);
    int32_t count = 0;
    g_pCollisionTree->Search({-1e6f, -1e6f, 1e6f, 1e6f}, &count, nullptr, nullptr);
    EXPECT_EQ(count, 40);
    EXPECT_EQ(Collision_Rectangle(nullptr, kCollisionBox, false, false, nullptr, 0, 0, 5, 5), nullptr);
    // The instance in the last column of row 13 sits at (380, 260) and covers 380..396 by
    // 260..276. The rectangle reaches only its bottom-right corner, where the overlap holds the
    // pixel centre (395.5, 275.5), so the survivors' boxes must have stayed exact.
    EXPECT_NE(Collision_Rectangle(nullptr, kCollisionBox, false, false, nullptr, 395, 275, 399, 279), nullptr);
}

// ---- the event pass ----

constexpr int32_t kPlayer = 10, kCoin = 11, kWall = 12;

// Sets up three objects whose Collision events are logged by label. A player and a coin have an
// event for each other, so one touching pair gives two labels; the wall has none of its own, so a
// player and a wall give one. Events are added before the room starts.
class CollisionEvents : public CollisionRoomTest {
protected:
    void SetUp() override {
        CollisionRoomTest::SetUp();
        AddSpriteObject(kPlayer, kSpriteBox);
        AddSpriteObject(kCoin, kSpriteBox);
        AddSpriteObject(kWall, kSpriteBox, -1, true);
        // The hook is read when the event fires, so a test can install its own behaviour after
        // SetUp. While it is empty the event is only logged.
        AddEvent(Object_Get(kPlayer), EV_COLLISION, kCoin, "player-coin",
                 [this](ScriptObject* self, ScriptObject* other) {
                     if (m_onCoin) m_onCoin(static_cast<Instance*>(self), static_cast<Instance*>(other));
                 });
        AddEvent(Object_Get(kCoin), EV_COLLISION, kPlayer, "coin-player");
        AddEvent(Object_Get(kPlayer), EV_COLLISION, kWall, "player-wall", [this](ScriptObject* self, ScriptObject*) {
            auto* p = static_cast<Instance*>(self);
            // Records where the player stands while the event runs, which can differ from its
            // position after the pass.
            m_seenAt.push_back(p->i_x);
        });
        StartRoom();
    }
    // Returns the labels logged since the last call and clears the log, so each call covers only
    // the passes in between. Sorting them keeps the tests independent of the order in which the
    // events of a pair run.
    std::vector<std::string> Fired() {
        std::vector<std::string> labels;
        for (const std::string& line : m_log) labels.push_back(line.substr(0, line.find(' ')));
        m_log.clear();
        std::sort(labels.begin(), labels.end());
        return labels;
    }
    std::function<void(Instance*, Instance*)> m_onCoin;
    std::vector<float> m_seenAt;
};

TEST_F(CollisionEvents, EachTouchingPairFiresOncePerFrameAndKeepsFiringWhileResting) {
    Instance* player = Make(kPlayer, 0, 0);
    Instance* coin = Make(kCoin, 8, 8);
    Make(kCoin, 100, 100);  // far away
    const std::vector<std::string> both{"coin-player", "player-coin"};
    const int64_t creationStamp = player->m_PassStamp;
    Collision_EventPass();
    EXPECT_EQ(Fired(), both);
    EXPECT_EQ(player->m_PassStamp, creationStamp) << "the time-line pass's stamp is its own";
    Collision_EventPass();
    EXPECT_EQ(Fired(), both) << "a resting pair fires again";
    Collision_EventPass();
    EXPECT_EQ(Fired(), both);
    // The pair separates and two passes must stay silent, so no earlier contact is carried over.
    // Moving the coin back must then fire the pair as if it were new.
    coin->SetPosition(200, 200);
    Collision_EventPass();
    EXPECT_TRUE(Fired().empty());
    Collision_EventPass();
    EXPECT_TRUE(Fired().empty());
    coin->SetPosition(4, 4);
    Collision_EventPass();
    EXPECT_EQ(Fired(), both);
}

TEST_F(CollisionEvents, SolidPairsMoveBackBeforeAndAfterTheEvents) {
    Instance* wall = Make(kWall, 40, 0);
    Instance* player = Make(kPlayer, 20, 0);
    Collision_EventPass();  // apart
    EXPECT_TRUE(Fired().empty());
    // The player steps into the wall.
    player->i_xprevious = 20;
    // The wall covers 40..56. From x = 20 the player spans 20..36 and is clear; the step to 30
    // makes it 30..46 and overlaps. The pass returns it to 20, runs the event, moves it to 30 by
    // its speed and, as it still touches, returns it to 20.
    player->SetHspeed(10);
    player->SetPosition(30, 0);
    Collision_EventPass();
    EXPECT_EQ(Fired(), (std::vector<std::string>{"player-wall"}));
    EXPECT_EQ(m_seenAt, (std::vector<float>{20})) << "moved back before the event";
    EXPECT_EQ(player->i_x, 20) << "moved on by its speed, still touching, moved back";
    EXPECT_EQ(wall->i_x, 40);
    // Apart again: the pass leaves both where they are.
    Collision_EventPass();
    EXPECT_TRUE(Fired().empty());
    EXPECT_EQ(player->i_x, 20);
}

TEST_F(CollisionEvents, NonSolidPairsStayWhereTheyAre) {
    Instance* player = Make(kPlayer, 0, 0);
    // The previous position and the speed are chosen so that solid handling would show: it would
    // move the player to -50 or on from there. With neither object solid, x must remain 0.
    player->i_xprevious = -50;
    player->SetHspeed(7);
    Make(kCoin, 5, 0);
    Collision_EventPass();
    EXPECT_EQ(Fired(), (std::vector<std::string>{"coin-player", "player-coin"}));
    EXPECT_EQ(player->i_x, 0);
}

TEST_F(CollisionEvents, EventCodeMayDestroyDeactivateCreateAndMove) {
    Instance* player = Make(kPlayer, 0, 0);
    Instance* coins[4] = {Make(kCoin, 2, 2), Make(kCoin, 4, 4), Make(kCoin, 6, 6), Make(kCoin, 8, 8)};
    int32_t calls = 0;
    // Each firing takes the next action: destroy the coin, deactivate the others, move the coin
    // away, then create coins from the fourth on. How many firings happen depends on which coins
    // are still touching, so the test checks a range and not an exact count.
    m_onCoin = [&](Instance*, Instance* coin) {
        switch (calls++) {
            case 0: Instance_DestroyOne(coin, false, false); break;
            case 1:
                for (Instance* c : coins)
                    if (c != coin) c->SetDeactivated(true);
                break;
            case 2: coin->SetPosition(300, 300); break;
            default: Make(kCoin, 1, 1);
        }
    };
    Collision_EventPass();
    EXPECT_LE(calls, 4);
    EXPECT_GE(calls, 1);
    // Nothing else fires in this pass for a coin that is gone.
    Room_ProcessDestroyed(&m_room2, false);
    for (Instance* c : coins) c->SetDeactivated(false);
    m_log.clear();
    calls = 3;  // from now on each event creates a coin
    Collision_EventPass();
    Collision_EventPass();
    EXPECT_FALSE(player->m_Instflags & INSTFLAG_DESTROYED);
    int32_t inPlay = 0;
    for (Instance* i = m_room2.active.head; i; i = Room_NextInList(i)) inPlay += Instance_InPlay(i) ? 1 : 0;
    // The player and the three coins that were not destroyed make four instances in play. More
    // than four shows that coins created inside an event joined the room and survived the passes.
    EXPECT_GT(inPlay, 4);
}

// While a rollback game runs, managed instances stay out of the tree and the
// pass tests the managed object pairs directly.
TEST_F(CollisionEvents, RollbackGamesTestManagedPairsDirectly) {
    // The object's flag and the global one are both set before CreateColPairs, which builds the
    // pairs from them. The instance carries its own managed flag as well, because that is what
    // keeps it out of the tree on the rebuild.
    Object_Get(kPlayer)->flags |= OBJECT_MANAGED;
    g_SomeObjectManaged = true;
    CreateColPairs();  // the pairs are kept when an object is managed
    Instance* player = Make(kPlayer, 0, 0);
    player->m_Instflags |= INSTFLAG_MANAGED;
    Make(kCoin, 4, 4);
    g_RollbackRunning = true;
    CollisionTree_RebuildForRollback();
    EXPECT_FALSE(player->m_Instflags & INSTFLAG_IN_COLLISION_TREE);
    Collision_EventPass();
    // The player has no entry in the tree here, so these labels can only come from the direct test
    // of the pair.
    EXPECT_EQ(Fired(), (std::vector<std::string>{"coin-player", "player-coin"}));
    g_SomeObjectManaged = false;
}

TEST_F(CollisionEvents, RemovalUnlinksBothQueues) {
    Instance* player = Make(kPlayer, 0, 0);
    Instance* coin = Make(kCoin, 4, 4);
    // The move queues the coin, so that it is linked at the moment it is removed and the checks
    // after the removal have something to prove.
    coin->SetPosition(5, 5);
    EXPECT_NE(player->m_CollisionLink.ownerList, nullptr);
    EXPECT_NE(coin->m_SolidLink.ownerList, nullptr);
    CollisionTree_RemoveInstance(coin);
    EXPECT_EQ(coin->m_SolidLink.ownerList, nullptr);
    EXPECT_EQ(coin->m_CollisionLink.ownerList, nullptr);
    EXPECT_FALSE(coin->m_Instflags & INSTFLAG_IN_COLLISION_TREE);
    // Queued twice: once, at the front.
    CollisionTree_MarkDirty(player);
    CollisionTree_MarkDirty(coin);
    CollisionTree_MarkDirty(player);
    EXPECT_EQ(CollisionQueue_DirtyHead()->next->instance, player);
    EXPECT_EQ(CollisionQueue_DirtyHead()->next->next->instance, coin);
    // The queue is a ring through its head, and new marks go to the front. Marking player, coin,
    // player moves the player's one link forward and does not add a second, so the third step from
    // the head arrives back at the head.
    EXPECT_EQ(CollisionQueue_DirtyHead()->next->next->next, CollisionQueue_DirtyHead());
}

}  // namespace
