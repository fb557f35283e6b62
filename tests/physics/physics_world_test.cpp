// The physics world over instances of the world's test objects: the frame's
// sub-steps, the write-back into instances, gravity, pausing, binding with
// offsets, collision categories, the lifetime of bodies and the match of a
// falling box with the library stepped by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "physics_test_fixture.h"
#include "world/instance_motion.h"
#include "world/path.h"

namespace {

// A sub-step lasts 1/updateSpeed seconds and the last one is cut to what is left of the frame: 90
// at 60 is 1.5 steps, so 1/90 and then 1/180. A speed that needs more than 100 steps shares the
// frame out in 100 equal ones, so 6001 at 60 steps by 1/6000. A zero or negative speed, or a frame
// rate of zero, gives no step.
TEST(PhysicsSubSteps, AddUpToOneFrameAtTheGameSpeed) {
    struct Case {
        int32_t updateSpeed, fps;
        std::vector<float> steps;
    } cases[] = {
        {60, 60, {1.0f / 60}},
        {30, 60, {1.0f / 60}},  // half a step of 1/30
        {90, 60, {1.0f / 90, 1.0f / 180}},
        {150, 60, {1.0f / 150, 1.0f / 150, 1.0f / 300}},
        {120, 60, {1.0f / 120, 1.0f / 120}},
        {0, 60, {}},
        {-30, 60, {}},
        {60, 0, {}},
        // Held to 100 sub-steps a frame (a float count of 2^31 / 60 steps
        // never went down by 1 and never ended).
        {1000000, 60, std::vector<float>(100, 1.0f / 6000)},
        {INT32_MAX, 60, std::vector<float>(100, 1.0f / 6000)},
        {INT32_MAX, 1, std::vector<float>(100, 1.0f / 100)},
        {6001, 60, std::vector<float>(100, 1.0f / 6000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.updateSpeed) + " at " + std::to_string(c.fps));
        std::vector<float> steps;
        PhysicsWorld_ForEachSubStep(c.updateSpeed, c.fps, [&](float dt) { steps.push_back(dt); });
        ASSERT_EQ(steps.size(), c.steps.size());
        for (size_t i = 0; i < steps.size(); ++i) EXPECT_FLOAT_EQ(steps[i], c.steps[i]);
    }
}

using PhysicsWorld = PhysicsTest;

// A free body under gravity integrates each sub-step: with steps of 1/150,
// 1/150 and 1/300 s it falls g (h1 h1 + (h1 + h2) h2 + (h1 + h2 + h3) h3).
TEST_F(PhysicsWorld, SubStepsAreStepsOfTheLibrary) {
    PhysicsObject(0);
    Prepare();
    World().updateSpeed = 150;
    Instance* inst = Make(0, 100, 100);
    ASSERT_EQ(Bind(Circle(0.5f, 1), inst), 0);
    World().Update(60, false);
    const double h1 = 1.0 / 150, h2 = 1.0 / 150, h3 = 1.0 / 300;
    // The library updates the velocity before the position, so a step already moves by the speed
    // it has just gained. The sum is 1.889e-4, a fall of 0.00189 m; a single step of 1/60 would
    // fall 0.00278 m, far outside the tolerance.
    const double fall = 10 * (h1 * h1 + (h1 + h2) * h2 + (h1 + h2 + h3) * h3);
    EXPECT_NEAR(Body(inst)->GetPosition().y, 10 + fall, 1e-5);
    EXPECT_NEAR(inst->i_y, 100 + fall / 0.1, 1e-3);
    EXPECT_NEAR(inst->m_pPhysicsObject->previousY, 10, 1e-6) << "the position before the frame's steps";
}

TEST_F(PhysicsWorld, WriteBackTurnsTheLibraryAngleIntoImageAngle) {
    PhysicsObject(0);
    Prepare();
    Instance* inst = Make(0, 50, 60);
    ASSERT_EQ(Bind(Box(1, 1, 0), inst), 0);
    // The body is turned directly in the library, so the instance learns of it only from the
    // write-back in Update. Radians become degrees and the sign is reversed: 0.5 gives -28.64789.
    Body(inst)->SetTransform(Body(inst)->GetPosition(), 0.5f);
    World().Update(60, false);
    EXPECT_NEAR(inst->i_imageangle, -28.64789, 1e-4);
    EXPECT_NEAR(inst->i_x, 50, 1e-4) << "static bodies are written back too";
    EXPECT_TRUE(inst->m_Instflags & INSTFLAG_BBOX_DIRTY);
}

TEST_F(PhysicsWorld, GravityOtherThanZeroWakesSleepingDynamicBodiesOnly) {
    PhysicsObject(0);
    Prepare();
    Instance* dynamic = Make(0, 0, 0);
    Instance* kinematic = Make(0, 100, 0);
    ASSERT_EQ(Bind(Circle(0.5f, 1), dynamic), 0);
    CPhysicsFixture* k = Circle(0.5f, 0);
    k->SetKinematic();
    ASSERT_EQ(Bind(k, kinematic), 0);
    ASSERT_EQ(Body(kinematic)->GetType(), b2_kinematicBody);
    // Both are put to sleep by hand, so a body found awake further down was woken by SetGravity.
    for (Instance* i : {dynamic, kinematic}) Body(i)->SetAwake(false);

    World().SetGravity(0, 0);
    EXPECT_FALSE(Body(dynamic)->IsAwake());
    World().SetGravity(0, 5);
    EXPECT_TRUE(Body(dynamic)->IsAwake());
    EXPECT_FALSE(Body(kinematic)->IsAwake());
    EXPECT_EQ(World().Gravity().y, 5);
    // The vector is refused as a whole: the valid 1 beside the NaN is not taken either.
    World().SetGravity(NAN, 1);
    EXPECT_EQ(World().Gravity().y, 5) << "refused";
}

TEST_F(PhysicsWorld, OffsetsTurnWithTheInstance) {
    PhysicsObject(0);
    Prepare();
    // Without keeping the offset, the shape moves: at image angle 90 an
    // offset (10, 0) puts it 10 pixels above the body's origin.
    Instance* turned = Make(0, 200, 100);
    turned->SetImageAngle(90);
    ASSERT_EQ(Bind(Circle(0.5f, 0), turned, false, 10, 0), 0);
    // The cast holds because a circle was bound and it is the body's only fixture. Its centre is
    // in the body's own coordinates, where the 10 pixels are 1 m.
    const auto* circle = static_cast<const b2CircleShape*>(Body(turned)->GetFixtureList()->GetShape());
    EXPECT_NEAR(circle->m_p.x, 0, 1e-6);
    EXPECT_NEAR(circle->m_p.y, -1, 1e-6);
    EXPECT_NEAR(Body(turned)->GetPosition().x, 20, 1e-5);
    EXPECT_NEAR(Body(turned)->GetAngle(), -kPhysicsPi / 2, 1e-6);

    // Keeping it, the body moves instead and the write-back brings the
    // instance back to its place.
    Instance* kept = Make(0, 200, 100);
    kept->SetImageAngle(90);
    ASSERT_EQ(Bind(Circle(0.5f, 0), kept, true, 10, 0), 0);
    EXPECT_NEAR(Body(kept)->GetPosition().x, 20, 1e-5);
    // The offset is added here with the opposite sign to the shape's above: 10 + 1 = 11. The
    // write-back has to undo it, or the instance would jump by 10 pixels in its first frame.
    EXPECT_NEAR(Body(kept)->GetPosition().y, 11, 1e-5);
    World().Update(60, false);
    EXPECT_NEAR(kept->i_x, 200, 1e-3);
    EXPECT_NEAR(kept->i_y, 100, 1e-3);
}

TEST_F(PhysicsWorld, APausedWorldStandsStillWhilePathsGoOn) {
    PhysicsObject(0);
    AddEvent(Object_Get(0), EV_COLLISION, 0, "hit");
    Prepare();
    Instance* a = Make(0, 100, 100);
    Instance* b = Make(0, 100, 109);  // overlapping: a contact at the first step
    // The boxes are 10 pixels high and their centres 9 apart, so they overlap by 1 pixel. Density
    // 1 makes the first dynamic and density 0 the second static, so only the first can be pushed
    // away.
    ASSERT_EQ(Bind(Box(0.5f, 0.5f, 1), a), 0);
    ASSERT_EQ(Bind(Box(0.5f, 0.5f, 0), b), 0);
    Instance* walker = Make(0, 0, 0);
    CPhysicsFixture* k = Box(0.5f, 0.5f, 0);
    k->SetKinematic();
    ASSERT_EQ(Bind(k, walker), 0);
    const int32_t path = Path_Add();
    Path_Get(path)->AddPoint(0, 0, 100);
    Path_Get(path)->AddPoint(100, 0, 100);
    Instance_StartPath(walker, path, false, 0, 10, 1, 0);

    World().paused = true;
    World().Update(60, true);
    EXPECT_EQ(a->i_y, 100);
    EXPECT_EQ(Body(a)->GetPosition().y, 10);
    EXPECT_TRUE(m_log.empty()) << "no Collision events";
    EXPECT_NEAR(walker->i_x, 10, 1e-4) << "the path moves the instance";
    EXPECT_NEAR(Body(walker)->GetPosition().x, 1, 1e-5) << "and a kinematic body with it";

    World().paused = false;
    World().Update(60, false);
    EXPECT_NE(a->i_y, 100);
    // The contact begins only now that the world steps. Both instances are of object 0, which has
    // the event, so both log it.
    EXPECT_EQ(m_log.size(), 2u) << "one event on each instance";
}

// ---- collision categories ------------------------------------------------------------------------

TEST_F(PhysicsWorld, CategoriesFollowTheCollisionPairs) {
    PhysicsObject(0);  // A
    PhysicsObject(1);  // B
    PhysicsObject(2);  // loner: no Collision event at all
    PhysicsObject(3);  // P
    PhysicsObject(4, 3);  // C, child of P: inherits P's event, so as many pairs
    PhysicsObject(5);  // X
    AddEventWithoutCode(Object_Get(0), EV_COLLISION, 1);
    AddEventWithoutCode(Object_Get(3), EV_COLLISION, 5);
    Prepare();

    Instance* a = Make(0, 0, 0);
    ASSERT_EQ(Bind(Box(1, 1, 1), a), 0);
    // The entry is kept and read again after B is bound, which shows that a mask already given is
    // updated in place.
    const PhysicsFixtureEntry* aEntry = a->m_pPhysicsObject->FindFixture(0);
    EXPECT_EQ(a->m_pPhysicsObject->category, 0);
    EXPECT_EQ(aEntry->maskBits, 0u) << "no partner bound yet";

    Instance* b = Make(1, 0, 0);
    ASSERT_EQ(Bind(Box(1, 1, 1), b), 0);
    // Categories are numbered in the order in which the objects get their first body: A has 0 and
    // bit 1, B has 1 and bit 2. Each mask holds the partner's bit, so A's is 2 and B's is 1,
    // although only A has the event.
    EXPECT_EQ(b->m_pPhysicsObject->category, 1);
    EXPECT_EQ(World().categories[0].maskBits, 2);
    EXPECT_EQ(World().categories[1].maskBits, 1);
    EXPECT_EQ(aEntry->maskBits, 2u) << "A's body took the new mask when B's was made";
    EXPECT_EQ(b->m_pPhysicsObject->FindFixture(0)->categoryBits, 2u);

    Instance* loner = Make(2, 0, 0);
    ASSERT_EQ(Bind(Box(1, 1, 1), loner), 0);
    EXPECT_EQ(loner->m_pPhysicsObject->category, -1);
    EXPECT_EQ(loner->m_pPhysicsObject->FindFixture(0)->categoryBits, 0u);

    Instance* child = Make(4, 0, 0);
    ASSERT_EQ(Bind(Box(1, 1, 1), child), 0);
    EXPECT_EQ(World().categories[child->m_pPhysicsObject->category].objectIndex, 3) << "the parent's record";
}

TEST_F(PhysicsWorld, TheThirtyThirdObjectGetsNoCategory) {
    for (int32_t i = 0; i < 34; ++i) PhysicsObject(i);
    // Objects 0 to 32 each pair with object 33, so 34 objects need a category and there are 32 to
    // give.
    for (int32_t i = 0; i < 33; ++i) AddEventWithoutCode(Object_Get(i), EV_COLLISION, 33);
    Prepare();
    Instance* x = Make(33, 0, 0);
    ASSERT_EQ(Bind(Box(1, 1, 1), x), 0);
    // Object 33 was bound first and has category 0. Objects 0 to 30 then fill 1 to 31, which puts
    // object 30 in the last one and leaves none for object 31, the thirty-third to ask.
    for (int32_t i = 0; i < 31; ++i) ASSERT_EQ(Bind(Box(1, 1, 1), Make(i, 0, 0)), 0);
    EXPECT_EQ(World().categories[31].objectIndex, 30);
    EXPECT_EQ(World().categories[31].categoryBits, int64_t(int32_t(0x80000000u))) << "1 << 31, signed, widened";
    EXPECT_EQ(ThrownMessage([&] { Bind(Box(1, 1, 1), Make(31, 0, 0)); }),
              "Unable to assign a collision category for object obj31.\nConsider using parenting to reduce "
              "collision overheads where possible.");
}

// ---- bodies ------------------------------------------------------------------------------------------

TEST_F(PhysicsWorld, BodyTypeAndFixtureIds) {
    PhysicsObject(0);
    Prepare();
    Instance* inst = Make(0, 0, 0);
    CPhysicsFixture* box = Box(1, 1, 0);
    EXPECT_EQ(Bind(box, inst), 0);
    EXPECT_EQ(Body(inst)->GetType(), b2_staticBody);
    EXPECT_EQ(Bind(box, inst), 1) << "the same fixture twice: ids 0 and 1";
    EXPECT_TRUE(inst->m_pPhysicsObject->RemoveFixture(0));
    EXPECT_FALSE(inst->m_pPhysicsObject->RemoveFixture(0));
    EXPECT_EQ(Bind(box, inst), 2) << "a removed id is not used again";
    EXPECT_TRUE(PhysicsFixture_Delete(box->Id()));
    EXPECT_EQ(inst->m_pPhysicsObject->FixtureCount(), 2) << "deleting a fixture keeps what it made";

    Instance* dynamic = Make(0, 0, 0);
    EXPECT_EQ(Bind(Circle(1, 2), dynamic), 0);
    EXPECT_EQ(Body(dynamic)->GetType(), b2_dynamicBody);
    EXPECT_NEAR(Body(dynamic)->GetMass(), 2 * kPhysicsPi, 1e-5);
}

TEST_F(PhysicsWorld, BodiesOfDestroyedInstancesGoBeforeTheStep) {
    PhysicsObject(0);
    Prepare();
    Instance* inst = Make(0, 0, 0);
    ASSERT_EQ(Bind(Circle(1, 1), inst), 0);
    // Only the flag is set; the instance itself stays, so its cleared link can be read after the
    // update.
    inst->m_Instflags |= INSTFLAG_DESTROYED;
    World().Update(60, false);
    EXPECT_EQ(inst->m_pPhysicsObject, nullptr);
    EXPECT_EQ(World().Library()->GetBodyCount(), 0);
}

// The world goes with every body in it, a deactivated instance's too; the
// instances are left without links (ASan checks that nothing dangles).
TEST_F(PhysicsWorld, TheWorldsEndClearsEveryInstancesBody) {
    PhysicsObject(0);
    Prepare();
    Instance* active = Make(0, 0, 0);
    Instance* deactivated = Make(0, 10, 0);
    ASSERT_EQ(Bind(Circle(1, 1), active), 0);
    ASSERT_EQ(Bind(Circle(1, 1), deactivated), 0);
    deactivated->m_Instflags |= INSTFLAG_DEACTIVATED;
    delete m_room->physicsWorld;
    // Cleared so that the room does not delete the world a second time when it goes in TearDown.
    m_room->physicsWorld = nullptr;
    EXPECT_EQ(active->m_pPhysicsObject, nullptr);
    EXPECT_EQ(deactivated->m_pPhysicsObject, nullptr);
}

// A body dies through the world that made it even while another room is
// current.
TEST_F(PhysicsWorld, ABodyDiesThroughItsOwnWorld) {
    PhysicsObject(0);
    Prepare();
    Instance* inst = Make(0, 0, 0);
    ASSERT_EQ(Bind(Circle(1, 1), inst), 0);
    CRoom other;
    other.physicsWorld = new CPhysicsWorld(60, 0.1f);
    g_RunRoom = &other;
    // The current room is now the other one, whose world does not hold this body. World() still
    // reads m_room, so the first count below is that of the world that made it.
    inst->DestroyPhysicsBody();
    EXPECT_EQ(World().Library()->GetBodyCount(), 0);
    EXPECT_EQ(other.physicsWorld->Library()->GetBodyCount(), 0);
    // Put back before the local room goes out of scope, or the global would point to a dead room.
    g_RunRoom = m_room.get();
}

// The same scene stepped by the world and by the library by hand: a box
// dropped on a static floor, 120 frames at update speed 90 (two sub-steps).
TEST_F(PhysicsWorld, AFallingBoxMatchesTheLibraryFrameByFrame) {
    PhysicsObject(0);
    PhysicsObject(1);
    // Without a pair between the two objects their masks would let the box fall through the floor,
    // while the raw world's default filter makes them collide.
    AddEventWithoutCode(Object_Get(0), EV_COLLISION, 1);
    Prepare();
    World().updateSpeed = 90;
    Instance* floor = Make(1, 320, 400);
    Instance* box = Make(0, 300, 300);
    box->SetImageAngle(10);
    ASSERT_EQ(Bind(Box(20, 1, 0), floor), 0);
    CPhysicsFixture* crate = Box(1, 1, 2);
    crate->SetFriction(0.4f);
    crate->SetRestitution(0.2f);
    ASSERT_EQ(Bind(crate, box), 0);

    b2World raw(b2Vec2(0, 10));
    b2BodyDef floorDef;
    floorDef.position.Set(32, 40);
    b2Body* rawFloor = raw.CreateBody(&floorDef);
    b2PolygonShape floorShape;
    floorShape.SetAsBox(20, 1);
    b2FixtureDef floorFixture;
    floorFixture.shape = &floorShape;
    // No friction was set on the bound floor, so this 0.2 has to equal its default. Contact
    // friction is mixed from both surfaces, so another value could drive the two boxes apart after
    // landing.
    floorFixture.friction = 0.2f;
    rawFloor->CreateFixture(&floorFixture);
    b2BodyDef boxDef;
    boxDef.type = b2_dynamicBody;
    boxDef.position.Set(30, 30);
    boxDef.angle = 10 * -kPhysicsPi / 180.0f;
    b2Body* rawBox = raw.CreateBody(&boxDef);
    b2PolygonShape boxShape;
    boxShape.SetAsBox(1, 1);
    b2FixtureDef boxFixture;
    boxFixture.shape = &boxShape;
    boxFixture.density = 2;
    boxFixture.friction = 0.4f;
    boxFixture.restitution = 0.2f;
    rawBox->CreateFixture(&boxFixture);

    for (int frame = 0; frame < 120; ++frame) {
        World().Update(60, false);
        // The raw world takes the same sub-steps, 1/90 and 1/180, with 10 velocity and 10 position
        // iterations. These counts affect how contacts are solved, so they have to match the
        // world's own.
        PhysicsWorld_ForEachSubStep(90, 60, [&](float dt) { raw.Step(dt, 10, 10); });
        raw.ClearForces();
        // The comparison is exact and ends the test at the first frame that differs, before the
        // difference can grow.
        ASSERT_EQ(Body(box)->GetPosition().x, rawBox->GetPosition().x) << "frame " << frame;
        ASSERT_EQ(Body(box)->GetPosition().y, rawBox->GetPosition().y) << "frame " << frame;
        ASSERT_EQ(Body(box)->GetAngle(), rawBox->GetAngle()) << "frame " << frame;
    }
    EXPECT_NEAR(box->i_y, rawBox->GetPosition().y / 0.1f, 1e-3);
    // The top of the floor is at 390 pixels and the box is 10 from centre to side, so lying flat
    // it rests near 380. The fall of about 8 m takes some 76 of the 120 frames.
    EXPECT_GT(box->i_y, 370) << "landed";
    EXPECT_LT(box->i_y, 390) << "on the floor, not through it";
}

}  // namespace
