// Operations on existing bodies: forces and impulses (dynamic bodies only,
// local forms through the body's frame), mass data with the inertia about
// the centre, fixture materials by id, the overlap test, and the setters'
// conversions seen after the write-back.
#include <gtest/gtest.h>

#include <cmath>

#include "physics_test_fixture.h"

namespace {

class PhysicsBodyOps : public PhysicsStillTest {
protected:
    // Binds the fixture to a new instance of object 0 at (x, y) pixels and returns its physics
    // object. The bind is checked with EXPECT because gtest's ASSERT macros need a function that
    // returns void.
    CPhysicsObject* Made(CPhysicsFixture* f, float x = 0, float y = 0) {
        Instance* inst = Make(0, x, y);
        EXPECT_EQ(Bind(f, inst), 0);
        return inst->m_pPhysicsObject;
    }
};

TEST_F(PhysicsBodyOps, SettersAndTheWriteBack) {
    // Density 0 makes the body static. Box2D ignores velocities set on static bodies, so a
    // velocity other than zero has to change the type first.
    CPhysicsObject* still = Made(Box(1, 1, 0));
    still->SetLinearVelocity(0, 0);
    EXPECT_EQ(still->body->GetType(), b2_staticBody) << "(0, 0) leaves a static body static";
    still->SetLinearVelocity(1, 0);
    EXPECT_EQ(still->body->GetType(), b2_kinematicBody);
    EXPECT_FLOAT_EQ(still->body->GetLinearVelocity().x, 1);

    Instance* turned = Make(0, 100, 100);
    ASSERT_EQ(Bind(Box(1, 1, 1), turned), 0);
    // Takes degrees in the body's sense and stores radians. The instance's angle turns the other
    // way, so the write-back in Update gives -90.
    turned->m_pPhysicsObject->SetAngle(90);
    EXPECT_FLOAT_EQ(turned->m_pPhysicsObject->body->GetAngle(), kPhysicsPi / 2);
    World().Update(60, false);
    EXPECT_NEAR(turned->i_imageangle, -90, 1e-4);
}

TEST_F(PhysicsBodyOps, ForcesAndImpulsesMoveDynamicBodiesOnly) {
    CPhysicsObject* kinematic = Made([] {
        CPhysicsFixture* f = Box(1, 1, 0);
        // The body gets its type when the fixture is bound, so this has to come before Made binds
        // it.
        f->SetKinematic();
        return f;
    }());
    // Put to sleep first, so that a call which wakes the body without moving it would still be
    // noticed.
    kinematic->body->SetAwake(false);
    kinematic->ApplyForce(b2Vec2(0, 0), b2Vec2(100, 0));
    kinematic->ApplyImpulse(b2Vec2(0, 0), b2Vec2(100, 0));
    kinematic->ApplyTorque(5);
    World().Update(60, false);
    EXPECT_EQ(kinematic->body->GetLinearVelocity(), b2Vec2(0, 0));
    EXPECT_FALSE(kinematic->body->IsAwake()) << "not woken either";

    CPhysicsObject* sleeper = Made(Box(1, 1, 1), 500, 0);
    sleeper->body->SetAwake(false);
    // Applied at the centre of mass, so the whole impulse goes into linear velocity and none into
    // spin.
    sleeper->ApplyImpulse(sleeper->body->GetWorldCenter(), b2Vec2(4, 0));
    EXPECT_TRUE(sleeper->body->IsAwake());
    EXPECT_FLOAT_EQ(sleeper->body->GetLinearVelocity().x, 4 / sleeper->body->GetMass()) << "at once";

    // Each force lasts one frame's first sub-step: v = F / m x dt.
    CPhysicsObject* pushed = Made(Box(1, 1, 1), 1000, 0);
    pushed->ApplyForce(pushed->body->GetWorldCenter(), b2Vec2(0, 8));
    // A frame of 1/60 s now has two sub-steps of 1/120 s. With a mass of 4 the force gives 8 / 4 /
    // 120 = 0.0167; acting in both sub-steps it would give twice that.
    World().updateSpeed = 120;
    World().Update(60, false);
    EXPECT_NEAR(pushed->body->GetLinearVelocity().y, 8 / pushed->body->GetMass() / 120, 1e-5);
}

// A local impulse at local (1, 0) on a body turned by 90 degrees acts at
// world position + (0, 1): the same as a world impulse there.
TEST_F(PhysicsBodyOps, LocalFormsGoThroughTheBodysFrame) {
    CPhysicsObject* local = Made(Box(1, 1, 1), 0, 0);
    CPhysicsObject* world = Made(Box(1, 1, 1), 500, 0);
    for (CPhysicsObject* o : {local, world}) o->SetAngle(90);
    // Both arguments are turned by the body's 90 degrees: the point (1, 0) becomes (0, 1) and the
    // impulse (0, -2) becomes (2, 0), the values used in the world form below.
    local->ApplyLocalImpulse(b2Vec2(1, 0), b2Vec2(0, -2));
    world->ApplyImpulse(world->body->GetPosition() + b2Vec2(0, 1), b2Vec2(2, 0));
    EXPECT_NEAR(local->body->GetAngularVelocity(), world->body->GetAngularVelocity(), 1e-5);
    EXPECT_NEAR(local->body->GetLinearVelocity().x, world->body->GetLinearVelocity().x, 1e-5);
    EXPECT_NEAR(local->body->GetLinearVelocity().y, world->body->GetLinearVelocity().y, 1e-5);
    // Keeps the comparisons above from passing merely because neither body was turned.
    EXPECT_NE(local->body->GetAngularVelocity(), 0);

    local->ApplyAngularImpulse(1);
    // Both bodies spun alike before this impulse, so the other one serves as the baseline, and the
    // difference is the impulse divided by the inertia.
    EXPECT_NEAR(local->body->GetAngularVelocity() - world->body->GetAngularVelocity(),
                1 / local->body->GetInertia(), 1e-5);
}

TEST_F(PhysicsBodyOps, MaterialsByFixtureId) {
    CPhysicsObject* o = Made(Box(1, 1, 1));
    const float mass = o->body->GetMass();
    // In Box2D a new fixture density does not reach the body's mass until the mass is computed
    // again, so the setter has to do that too.
    o->SetDensity(0, 3);
    EXPECT_FLOAT_EQ(o->body->GetMass(), 3 * mass) << "the mass follows at once";
    EXPECT_FLOAT_EQ(o->GetDensity(0), 3);
    o->SetFriction(0, -2);
    EXPECT_EQ(o->GetFriction(0), 0) << "a negative friction is 0";
    o->SetRestitution(0, 0.5f);
    EXPECT_EQ(o->GetRestitution(0), 0.5f);
    EXPECT_EQ(o->GetDensity(7), 0) << "unknown id";
    o->SetDensity(7, 5);
    EXPECT_FLOAT_EQ(o->body->GetMass(), 3 * mass);

    RefusalLog log;
    // Unlike a negative friction, which becomes 0, a negative density leaves the old value in
    // place and logs one line.
    o->SetDensity(0, -1);
    EXPECT_FLOAT_EQ(o->GetDensity(0), 3) << "refused";
    EXPECT_EQ(log.lines.size(), 1u);
}

// The inertia given is about the centre of mass, as phy_inertia reads it.
TEST_F(PhysicsBodyOps, MassDataTakesTheInertiaAboutTheCentre) {
    CPhysicsObject* o = Made(Box(1, 1, 1));
    o->SetMassData(2, 0.5f, 0, 3);
    const b2Body* b = o->body;
    EXPECT_FLOAT_EQ(b->GetMass(), 2);
    EXPECT_FLOAT_EQ(b->GetLocalCenter().x, 0.5f);
    // Box2D reports the inertia about the body's origin: 3 + 2 x 0.25 = 3.5 here. Taking off mass
    // times the squared distance of the centre gives back the 3 that was passed in.
    EXPECT_NEAR(b->GetInertia() - b->GetMass() * b2Dot(b->GetLocalCenter(), b->GetLocalCenter()), 3, 1e-5);

    RefusalLog log;
    o->SetMassData(2, 0, 0, NAN);
    o->SetMassData(INFINITY, 0, 0, 1);
    EXPECT_FLOAT_EQ(b->GetMass(), 2) << "refused, unchanged";
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST_F(PhysicsBodyOps, OverlapTestPlacesTheShapesWithoutMovingTheBody) {
    Instance* probe = Make(0, 0, 0);
    ASSERT_EQ(Bind(Box(1, 1, 1), probe), 0);
    Instance* target = Make(0, 500, 0);
    ASSERT_EQ(Bind(Box(1, 1, 0), target), 0);
    // The place is in metres and the angle in radians, while instances are placed in pixels: 50
    // metres is the target's x of 500.
    EXPECT_TRUE(World().TestOverlap(probe, target, 50, 0, 0));
    // The probe's right side is at 48.7 and the target's left side at 49. Turned by 45 degrees the
    // probe reaches 1.414 from its centre, to 49.11, and touches.
    EXPECT_FALSE(World().TestOverlap(probe, target, 47.7f, 0, 0));
    EXPECT_TRUE(World().TestOverlap(probe, target, 47.7f, 0, kPhysicsPi / 4)) << "the corner reaches";
    EXPECT_EQ(probe->m_pPhysicsObject->body->GetPosition(), b2Vec2(0, 0));
    EXPECT_TRUE(World().TestOverlap(probe, probe, 0, 0, 0)) << "itself, where it is";

    // Against a chain only its first edge counts.
    Instance* chained = Make(0, 1000, 0);
    CPhysicsFixture* chain = PhysicsFixture_Create();
    chain->SetChainShape(false);
    // Points are in metres from the body at 100, so the edges run from 100 to 110 and from 110 to
    // 120. The probe at 105 lies on the first, and at 115 on the second alone.
    chain->AddPoint(0, 0);
    chain->AddPoint(10, 0);
    chain->AddPoint(20, 0);
    ASSERT_EQ(Bind(chain, chained), 0);
    EXPECT_TRUE(World().TestOverlap(probe, chained, 105, 0, 0));
    EXPECT_FALSE(World().TestOverlap(probe, chained, 115, 0, 0));
    Instance* bare = Make(0, 0, 0);
    EXPECT_FALSE(World().TestOverlap(probe, bare, 0, 0, 0)) << "no body";
}

}  // namespace
