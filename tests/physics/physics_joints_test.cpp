// Joints over bodies of the world's test instances: every selector against
// the library's own read-back, writes read again, the springs' re-derivation,
// the contracts of rope, rigid and soft distance joints counted in steps, the
// gears that go before their joints, and the refused inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "physics/physics_joints.h"
#include "physics_test_fixture.h"

namespace {

// Metres in a pixel: 1 m is 10 pixels in every test here, and dividing the library's metres by
// this gives the pixels that the selectors read.
constexpr float kScale = 0.1f;  // the fixture's world

// The helpers take joint ids and look the joint up on each call, so a joint that has been
// destroyed shows as null from Joint instead of as a stale pointer. Tests that need gravity set it
// themselves.
class PhysicsJoints : public PhysicsStillTest {
protected:
    // A body of a 1 m box (density 1 dynamic, else static) at pixels (x, y).
    CPhysicsObject* BoxAt(float x, float y, float density = 1) {
        // Half sizes of 0.5 m give the 1 m side, so at density 1 the mass is 1 kg. Each call makes
        // a new instance, even at a place already taken.
        Instance* inst = Make(0, x, y);
        EXPECT_EQ(Bind(Box(0.5f, 0.5f, density), inst), 0);
        return inst->m_pPhysicsObject;
    }
    static CPhysicsJoint* Joint(int32_t id) { return PhysicsJoint_Find(id); }
    // Only reading is given the world, and only reading converts lengths: they are written in
    // metres and read back in pixels.
    float Get(int32_t id, int32_t selector) { return PhysicsJoint_GetValue(Joint(id), selector, &World()); }
    void Set(int32_t id, int32_t selector, float value) { PhysicsJoint_SetValue(Joint(id), selector, value); }
    void Steps(int n) {
        // Each Update at 60 makes one step of 1/60 s, so n is also the time in sixtieths of a
        // second.
        for (int i = 0; i < n; ++i) World().Update(60, false);
    }
};

// In metres between the body origins, which for these boxes are also the centres. It equals a
// joint's length only where the joint is anchored at both centres.
float Distance(const CPhysicsObject* a, const CPhysicsObject* b) {
    return (a->body->GetPosition() - b->body->GetPosition()).Length();
}

TEST_F(PhysicsJoints, DistanceSelectorsReadTheLibraryAndWriteMetres) {
    CPhysicsObject* a = BoxAt(100, 50);
    CPhysicsObject* b = BoxAt(200, 50);
    const int32_t id = World().CreateDistanceJoint(a, b, 100, 50, 200, 50, false);
    ASSERT_GT(id, 0);
    auto* d = static_cast<b2DistanceJoint*>(Joint(id)->joint);
    EXPECT_EQ(Joint(id)->kind, kPhysicsJointDistance);
    // Selectors 0 and 1 are the first anchor's x and y, 2 is the second anchor's x: the library's
    // 10 m and 5 m read as 100 and 50 pixels.
    EXPECT_NEAR(Get(id, 0), 100, 1e-3);
    EXPECT_NEAR(Get(id, 1), 50, 1e-3);
    EXPECT_NEAR(Get(id, 2), 200, 1e-3);
    EXPECT_NEAR(Get(id, 15), 100, 1e-3) << "rest length in pixels";
    EXPECT_FLOAT_EQ(d->GetMinLength(), d->GetMaxLength()) << "frequency 0: rigid";

    // A rigid joint is one whose least and greatest lengths both equal its rest length. If a write
    // moved the length alone, the old bounds would go on holding the bodies 10 m apart.
    Set(id, 15, 2);  // metres
    EXPECT_NEAR(Get(id, 15), 20, 1e-4);
    EXPECT_FLOAT_EQ(d->GetMinLength(), 2);
    EXPECT_FLOAT_EQ(d->GetMaxLength(), 2) << "a rigid joint's bounds move with it";

    // A selector that the joint's kind does not have ignores the write and reads 0.
    Set(id, 7, 5);
    EXPECT_EQ(Get(id, 7), 0) << "no motor on a distance joint";
    EXPECT_EQ(Get(id, 22), 0) << "maximum length is the rope's";

    // Selector 18 is the frequency and 17 the damping ratio. A frequency above 0 has to open the
    // length bounds as well, because equal bounds would keep the joint rigid whatever its
    // stiffness.
    Set(id, 18, 2);
    Set(id, 17, 0.5f);
    EXPECT_EQ(Get(id, 18), 2);
    EXPECT_EQ(Get(id, 17), 0.5f);
    EXPECT_FLOAT_EQ(d->GetMinLength(), b2_linearSlop) << "a spring from the slop";
    EXPECT_FLOAT_EQ(d->GetMaxLength(), FLT_MAX);
    // Anchored at both centres, the spring moves the two masses against each
    // other: 1 x 1 / (1 + 1) kg, at 2 Hz.
    const float omega = 2 * b2_pi * 2;
    // Writing the selectors does not yet give the final stiffness; it is worked out inside Update,
    // so a step has to pass before it is read.
    Steps(1);
    // Stiffness is mass x omega^2 and damping 2 x mass x ratio x omega. With omega = 4 pi = 12.57
    // that is 0.5 x 157.9 = 78.96 and 2 x 0.5 x 0.5 x 12.57 = 6.28.
    EXPECT_FLOAT_EQ(d->GetStiffness(), 0.5f * omega * omega) << "derived from the bodies' masses before the step";
    EXPECT_FLOAT_EQ(d->GetDamping(), 2 * 0.5f * 0.5f * omega);
    // The box covers 1 square metre, so density 3 makes its mass 3 kg. A stiffness worked out only
    // once would now give the wrong frequency.
    a->SetDensity(0, 3);
    Steps(1);
    EXPECT_FLOAT_EQ(d->GetStiffness(), 0.75f * omega * omega) << "and again after the mass changed: 3 x 1 / 4 kg";
    Set(id, 18, 0);
    EXPECT_FLOAT_EQ(d->GetMinLength(), d->GetMaxLength()) << "back to rigid";

    // The library keeps a length of at least its slop; the joint reads back
    // what was written.
    Set(id, 15, 0);
    EXPECT_EQ(Get(id, 15), 0);
    EXPECT_FLOAT_EQ(d->GetLength(), b2_linearSlop);
}

TEST_F(PhysicsJoints, RevoluteSelectors) {
    CPhysicsObject* ground = BoxAt(0, 0, 0);
    CPhysicsObject* wheel = BoxAt(0, 0);
    // After the anchor come the two limits in degrees, the limit switch, the motor's maximum
    // torque 10 and speed 2, and the motor switch; the reads below confirm that order.
    const int32_t id = World().CreateRevoluteJoint(ground, wheel, 0, 0, -45, 45, true, 10, 2, true, false);
    ASSERT_GT(id, 0);
    auto* r = static_cast<b2RevoluteJoint*>(Joint(id)->joint);
    EXPECT_NEAR(Get(id, 19), -45, 1e-4);
    EXPECT_NEAR(Get(id, 20), 45, 1e-4);
    EXPECT_EQ(Get(id, 21), 1);
    EXPECT_EQ(Get(id, 7), 2);
    EXPECT_EQ(Get(id, 10), 10);

    Set(id, 19, 30);
    EXPECT_NEAR(Get(id, 19), 30, 1e-4);
    EXPECT_NEAR(Get(id, 20), 45, 1e-4) << "the upper limit keeps its value";
    // The lower limit is 30 by now, so 10 would cross it. The write is dropped whole and not
    // clamped to 30.
    Set(id, 20, 10);  // below the lower: refused
    EXPECT_NEAR(Get(id, 20), 45, 1e-4);
    Set(id, 19, -90);
    // A switch is not simply true for any value but 0: 0.4 turns the limit off.
    Set(id, 21, 0.4f);
    EXPECT_EQ(Get(id, 21), 0);
    Set(id, 10, 1000);
    // Ten steps at 2 rad/s turn the wheel by about 2 x 10 / 60 = 0.33 radians, well past the 0.1
    // asked for below.
    Steps(10);
    EXPECT_FLOAT_EQ(Get(id, 8), r->GetJointAngle()) << "radians";
    EXPECT_GT(Get(id, 8), 0.1f) << "the motor turned it";
    // The library multiplies the motor's impulse by the argument it is given. With 1/60 the
    // reading is the impulse divided by 60, and the expected value must use the same argument to
    // agree.
    EXPECT_FLOAT_EQ(Get(id, 9), r->GetMotorTorque(1.0f / 60)) << "time argument: one step's length";
    EXPECT_FLOAT_EQ(Get(id, 4), r->GetReactionForce(1.0f / 60).x);
    EXPECT_EQ(Get(id, 6), 0) << "the limit is off";
    EXPECT_EQ(Get(id, 11), 0) << "no translation on a revolute";
}

TEST_F(PhysicsJoints, PrismaticWheelPulleyWeldFrictionAndRopeSelectors) {
    CPhysicsObject* ground = BoxAt(0, 0, 0);
    CPhysicsObject* slider = BoxAt(0, 0);
    const int32_t prismatic =
        World().CreatePrismaticJoint(ground, slider, 0, 0, 1, 0, -50, 50, true, 100, 3, true, false);
    ASSERT_GT(prismatic, 0);
    // A force of 100 on 1 kg adds at most 1.67 m/s a step, so the slider reaches 3 m/s in the
    // second step and covers about 0.23 m, or 2.3 pixels, in five.
    Steps(5);
    auto* p = static_cast<b2PrismaticJoint*>(Joint(prismatic)->joint);
    EXPECT_NEAR(Get(prismatic, 11), p->GetJointTranslation() / kScale, 1e-3);
    EXPECT_GT(Get(prismatic, 11), 1) << "moved by the motor, read in pixels";
    // Unlike the translation, the speed stays in the library's metres a second and is not divided
    // by the scale.
    EXPECT_FLOAT_EQ(Get(prismatic, 12), p->GetJointSpeed());
    EXPECT_FLOAT_EQ(Get(prismatic, 13), p->GetMotorForce(1.0f / 60));
    // Selector 14 is the greatest motor force, the counterpart of the revolute's torque in 10.
    Set(prismatic, 14, 7);
    EXPECT_EQ(Get(prismatic, 14), 7);
    Set(prismatic, 7, -1);
    EXPECT_EQ(Get(prismatic, 7), -1);

    CPhysicsObject* car = BoxAt(100, 0);
    CPhysicsObject* tyre = BoxAt(100, 20);
    // The axis (0, 1) is followed by the motor switch, its maximum torque 5 and speed 1, then the
    // spring's 4 Hz and damping ratio 0.7.
    const int32_t wheel = World().CreateWheelJoint(car, tyre, 100, 20, 0, 1, true, 5, 1, 4, 0.7f, false);
    ASSERT_GT(wheel, 0);
    EXPECT_EQ(Get(wheel, 10), 5);
    EXPECT_EQ(Get(wheel, 18), 4);
    EXPECT_FLOAT_EQ(Get(wheel, 17), 0.7f);
    // Opposite spins keep body B's less body A's clearly apart from either one alone. The motor
    // changes both during the steps, so the expected value is read from the bodies afterwards.
    car->body->SetAngularVelocity(0.5f);
    tyre->body->SetAngularVelocity(-3);
    Steps(2);
    auto* w = static_cast<b2WheelJoint*>(Joint(wheel)->joint);
    EXPECT_FLOAT_EQ(Get(wheel, 12), tyre->body->GetAngularVelocity() - car->body->GetAngularVelocity()) << "its spin";
    EXPECT_GT(w->GetStiffness(), 0) << "a suspension spring";

    CPhysicsObject* left = BoxAt(200, 100);
    CPhysicsObject* right = BoxAt(300, 100);
    // The pulley's fixed points lie at y 0 and both bodies at y 100, so each side of the rope
    // starts 100 pixels long; 15 reads the first side and 16 the second.
    const int32_t pulley = World().CreatePulleyJoint(left, right, 200, 0, 300, 0, 0, 0, 0, 0, 1, false);
    ASSERT_GT(pulley, 0);
    EXPECT_NEAR(Get(pulley, 15), 100, 1e-3);
    EXPECT_NEAR(Get(pulley, 16), 100, 1e-3);

    CPhysicsObject* beam = BoxAt(400, 0);
    CPhysicsObject* post = BoxAt(420, 0);
    const int32_t weld = World().CreateWeldJoint(beam, post, 410, 0, 90, 0, 0, false);
    ASSERT_GT(weld, 0);
    // Selector 8 gives a weld's reference angle, where on a revolute it gives the current angle.
    EXPECT_NEAR(Get(weld, 8), kPhysicsPi / 2, 1e-6) << "degrees in, radians out";
    PhysicsJoint_EnableMotor(Joint(weld), true);  // does nothing
    EXPECT_EQ(Get(weld, 7), 0);

    CPhysicsObject* puck = BoxAt(500, 0);
    // The maximum force 3 comes before the maximum torque 4, read by selectors 24 and 23.
    const int32_t friction = World().CreateFrictionJoint(ground, puck, 500, 0, 3, 4, false);
    ASSERT_GT(friction, 0);
    EXPECT_EQ(Get(friction, 24), 3);
    EXPECT_EQ(Get(friction, 23), 4);
    Set(friction, 24, -1);
    EXPECT_EQ(Get(friction, 24), 3) << "a negative maximum is refused";

    CPhysicsObject* bob = BoxAt(600, 50);
    // The bodies are 600 pixels apart and the limit is 80: selector 22 reads the greatest length
    // allowed, not the present distance.
    const int32_t rope = World().CreateRopeJoint(ground, bob, 0, 0, 600, 50, 80, false);
    ASSERT_GT(rope, 0);
    EXPECT_EQ(Joint(rope)->kind, kPhysicsJointRope);
    EXPECT_NEAR(Get(rope, 22), 80, 1e-4);
    Set(rope, 22, 3);
    EXPECT_NEAR(Get(rope, 22), 30, 1e-4);
    // The joint remembers the written length itself, so 0.001 m reads as 0.001 / 0.1 = 0.01 pixels
    // even though the library cannot hold a limit that short.
    Set(rope, 22, 0.001f);  // below the library's slop
    EXPECT_NEAR(Get(rope, 22), 0.01f, 1e-6);
    EXPECT_EQ(Get(rope, 15), 0) << "length 1 is the distance joint's";
}

// A spring's stiffness and damping come from the mass it moves: its
// constraint's effective mass, the bodies' turning about their centres of
// mass included. Bodies are 1 m boxes of density 1 (mass 1, inertia 1/6
// about the centre) or static.
TEST_F(PhysicsJoints, SpringsMoveTheMassTheirConstraintMoves) {
    // create is called only inside the loop, so a case's joint is made under its own trace. mass
    // is the expected effective mass in kg, or for the weld, which resists turning, the inertia in
    // kg m^2.
    struct Case {
        const char* name;
        std::function<int32_t()> create;
        float mass;
    };
    // A static body adds nothing to the inverse mass, so in the distance and weld cases the other
    // body alone decides: 1 / (1 + 1.5) = 0.4 and 1 / 6.
    CPhysicsObject* ground = BoxAt(0, 0, 0);
    const Case cases[] = {
        // Pulled sideways at a corner (0.5 m, 0.5 m from the centre): the
        // lever is 0.5 m, 1 / (1 + 0.5^2 x 6) kg.
        {"distance, at a corner",
         [&] { return World().CreateDistanceJoint(ground, BoxAt(100, 0), 0, 5, 105, 5, false); }, 0.4f},
        // A chassis with its wheel 1 m to the side, the axis across that arm:
        // 1 / (1 + 1 + 1^2 x 6) kg.
        {"wheel, 1 m from the chassis",
         [&] {
             // The joint is anchored at the wheel's centre, 10 pixels from the chassis's, so only
             // the chassis has a lever arm: 1 / 8 = 0.125.
             CPhysicsObject* car = BoxAt(300, 0);
             return World().CreateWheelJoint(car, BoxAt(310, 0), 310, 0, 0, 1, false, 0, 0, 1, 0.5f, false);
         },
         0.125f},
        // Turning a box whose centre lies 1 m from its origin: its own
        // inertia about the centre, 1/6 kg m^2, not the 7/6 about the origin.
        {"weld, centre off the origin",
         [&] {
             Instance* inst = Make(0, 500, 0);
             // The fixture is bound 10 pixels to the side, which puts the centre of mass 1 m from
             // the body's origin; the weld below is anchored at that origin.
             EXPECT_EQ(Bind(Box(0.5f, 0.5f, 1), inst, false, 10, 0), 0);
             return World().CreateWeldJoint(ground, inst->m_pPhysicsObject, 500, 0, 0, 1, 0.5f, false);
         },
         1.0f / 6},
    };
    const float omega = 2 * b2_pi;  // 1 Hz
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t id = c.create();
        ASSERT_GT(id, 0);
        Set(id, 18, 1);
        Set(id, 17, 0.5f);
        // Called directly instead of through a step, so the bodies have not moved and the lever
        // arms are still those laid out in the cases.
        PhysicsJoints_DeriveSprings(&World());
        b2Joint* j = Joint(id)->joint;
        float stiffness = 0, damping = 0;
        // Stiffness is not part of the library's common joint type, so each kind is tried in turn;
        // one of the three casts succeeds and fills both values.
        if (auto* d = dynamic_cast<b2DistanceJoint*>(j)) stiffness = d->GetStiffness(), damping = d->GetDamping();
        if (auto* w = dynamic_cast<b2WheelJoint*>(j)) stiffness = w->GetStiffness(), damping = w->GetDamping();
        if (auto* w = dynamic_cast<b2WeldJoint*>(j)) stiffness = w->GetStiffness(), damping = w->GetDamping();
        // For the distance case: 0.4 x 39.48 = 15.79, and a damping of 2 x 0.4 x 0.5 x 6.28 =
        // 2.51. The tolerances scale with omega, so they amount to a small error in the mass.
        EXPECT_NEAR(stiffness, c.mass * omega * omega, 1e-4f * omega * omega);
        EXPECT_NEAR(damping, 2 * c.mass * 0.5f * omega, 1e-4f * omega);
    }
}

// Hanging under gravity from a static anchor.
TEST_F(PhysicsJoints, ARopeAllowsSlackAndStopsAtItsLength) {
    World().SetGravity(0, 10);
    CPhysicsObject* anchor = BoxAt(0, 0, 0);
    CPhysicsObject* bob = BoxAt(0, 50);  // 5 m below
    ASSERT_GT(World().CreateRopeJoint(anchor, bob, 0, 0, 0, 50, 100, false), 0);  // 10 m
    Steps(1);
    // From rest, one step of free fall adds 10 / 60 = 0.167 m/s; a rope that pulled while slack
    // would change that.
    EXPECT_NEAR(bob->body->GetLinearVelocity().y, 10.0f / 60, 1e-4) << "slack: falls freely";
    // Falling the 5 m of slack takes sqrt(2 x 5 / 10) = 1 s, or 60 steps. The rest of the two
    // seconds lets the bob settle on the rope.
    Steps(120);
    EXPECT_NEAR(Distance(anchor, bob), 10, 0.05) << "held at the rope's length";
    EXPECT_NEAR(bob->body->GetLinearVelocity().y, 0, 0.05);
}

TEST_F(PhysicsJoints, ARigidDistanceJointHoldsItsLength) {
    World().SetGravity(0, 10);
    CPhysicsObject* anchor = BoxAt(0, 0, 0);
    CPhysicsObject* bob = BoxAt(50, 0);  // a pendulum let go sideways
    ASSERT_GT(World().CreateDistanceJoint(anchor, bob, 0, 0, 50, 0, false), 0);
    float worst = 0;
    // Measured after every step, because a stretch in mid-swing could be gone again by the end.
    for (int i = 0; i < 120; ++i) {
        Steps(1);
        worst = std::max(worst, std::fabs(Distance(anchor, bob) - 5));
    }
    EXPECT_LT(worst, 0.02f);
    // Guards the check above, which a bob that never moved would also pass.
    EXPECT_GT(bob->body->GetPosition().y, 1) << "it swung down";
}

// A bob on a soft joint oscillates about the rest length at the joint's
// frequency: the period between crossings in the same direction.
TEST_F(PhysicsJoints, ASoftDistanceJointSwingsAtItsFrequency) {
    CPhysicsObject* anchor = BoxAt(0, 0, 0);
    CPhysicsObject* bob = BoxAt(50, 0);
    const int32_t id = World().CreateDistanceJoint(anchor, bob, 0, 0, 50, 0, false);
    Set(id, 18, 1.5f);  // Hz, no damping
    // Placed 7 m out, 2 m beyond the rest length, so the spring has something to pull back.
    bob->body->SetTransform(b2Vec2(7, 0), 0);
    std::vector<int> crossings;
    float before = Distance(anchor, bob) - 5;
    // At 1.5 Hz a swing takes 40 steps, so four crossings come well before step 400; that bound
    // only ends the loop if the joint does not swing.
    for (int step = 1; step <= 400 && crossings.size() < 4; ++step) {
        Steps(1);
        const float now = Distance(anchor, bob) - 5;
        // Inward passes alone are counted. Outward ones lie half a period between them and would
        // halve the result.
        if (before > 0 && now <= 0) crossings.push_back(step);
        before = now;
    }
    // Three crossings give two whole periods to average, and keep the divisor below from being 0.
    ASSERT_GE(crossings.size(), 3u);
    const float period = float(crossings.back() - crossings.front()) / float(crossings.size() - 1) / 60.0f;
    // Within 5 percent, as crossings are known only to a whole step: one step is 2.5 percent of a
    // 40-step period.
    EXPECT_NEAR(period, 1 / 1.5f, 0.05f / 1.5f);
}

TEST_F(PhysicsJoints, AGearTakesTheNextIdAndGoesBeforeItsJoints) {
    CPhysicsObject* ground = BoxAt(0, 0, 0);
    CPhysicsObject* left = BoxAt(100, 0);
    CPhysicsObject* right = BoxAt(200, 0);
    const int32_t j1 = World().CreateRevoluteJoint(ground, left, 100, 0, 0, 0, false, 0, 0, false, false);
    const int32_t j2 = World().CreateRevoluteJoint(ground, right, 200, 0, 0, 0, false, 0, 0, false, false);
    const int32_t gear = World().CreateGearJoint(left, right, Joint(j1), Joint(j2), 2);
    EXPECT_EQ(j2, j1 + 1);
    EXPECT_EQ(gear, j2 + 1);
    EXPECT_EQ(Joint(gear)->kind, kPhysicsJointGear);
    left->body->SetAngularVelocity(1);
    Steps(5);
    // The gear keeps the first angle plus ratio times the second constant, here 0: when left
    // stands at 0.1, right stands at -0.05.
    EXPECT_NEAR(left->body->GetAngle() + 2 * right->body->GetAngle(), 0, 1e-3) << "geared at ratio 2";

    const int32_t distance = World().CreateDistanceJoint(left, right, 100, 0, 200, 0, false);
    // The library gears only revolute and prismatic joints together, so a distance joint is
    // refused with -1.
    EXPECT_EQ(World().CreateGearJoint(left, right, Joint(j1), Joint(distance), 1), -1);

    // Deleting a geared joint takes the gear first.
    EXPECT_TRUE(PhysicsJoint_Destroy(j1));
    EXPECT_EQ(Joint(gear), nullptr);
    // Left are j2 and the distance joint; j1 and the gear over it are gone.
    EXPECT_EQ(World().Library()->GetJointCount(), 2);
    // A body's end takes its joints' gears, and its joints.
    const int32_t j3 = World().CreateRevoluteJoint(ground, left, 100, 0, 0, 0, false, 0, 0, false, false);
    const int32_t gear2 = World().CreateGearJoint(left, right, Joint(j3), Joint(j2), 1);
    ASSERT_GT(gear2, 0);
    // The gear joins left and right, so it is not among ground's own joints. It has to be found
    // through j3 and j2, which are, and removed before them, because it refers to both.
    ground->world->DestroyBody(ground);
    EXPECT_EQ(Joint(gear2), nullptr);
    EXPECT_EQ(Joint(j2), nullptr);
    EXPECT_EQ(Joint(j3), nullptr);
    // This joint links left and right without touching ground, so it outlives ground.
    EXPECT_NE(Joint(distance), nullptr);
    Steps(2);  // nothing dangles (ASan watches)
    // The world's end takes the rest.
    const int32_t before = PhysicsJoint_Count();
    // Releasing the room ends its world, so the pointer to the running room is cleared too and
    // World() cannot be used from here on. The distance joint is the one left to go, hence one
    // less in the count.
    m_room.reset();
    g_RunRoom = nullptr;
    EXPECT_EQ(PhysicsJoint_Count(), before - 1);
}

// Refused inputs make nothing (-1) and leave values as they were.
TEST_F(PhysicsJoints, RefusedCreationsMakeNothing) {
    CPhysicsObject* ground = BoxAt(0, 0, 0);
    CPhysicsObject* a = BoxAt(100, 0);
    CPhysicsObject* b = BoxAt(200, 0);
    const int32_t r1 = World().CreateRevoluteJoint(ground, a, 100, 0, 0, 0, false, 0, 0, false, false);
    const int32_t r2 = World().CreateRevoluteJoint(ground, b, 200, 0, 0, 0, false, 0, 0, false, false);
    // The revolute itself is allowed with ground as its second body; only a gear over it is
    // refused, since a gear turns the second bodies of its joints.
    const int32_t staticSecond = World().CreateRevoluteJoint(a, ground, 100, 0, 0, 0, false, 0, 0, false, false);
    const float inf = INFINITY;
    // Created after the three good joints, so the log and the count below cover the refused calls
    // alone.
    RefusalLog log;
    const int32_t joints = World().Library()->GetJointCount();
    struct Case {
        const char* name;
        std::function<int32_t()> create;
    } cases[] = {
        {"a body with itself", [&] { return World().CreateDistanceJoint(a, a, 0, 0, 10, 0, false); }},
        {"reversed prismatic limits",
         [&] { return World().CreatePrismaticJoint(ground, a, 0, 0, 1, 0, 5, -5, true, 0, 0, false, false); }},
        {"zero prismatic axis",
         [&] { return World().CreatePrismaticJoint(ground, a, 0, 0, 0, 0, 0, 0, false, 0, 0, false, false); }},
        {"zero wheel axis", [&] { return World().CreateWheelJoint(ground, a, 0, 0, 0, 0, false, 0, 0, 0, 0, false); }},
        {"pulley ratio 0", [&] { return World().CreatePulleyJoint(a, b, 0, 0, 10, 0, 0, 0, 0, 0, 0, false); }},
        {"negative friction force", [&] { return World().CreateFrictionJoint(ground, a, 0, 0, -1, 0, false); }},
        {"negative friction torque", [&] { return World().CreateFrictionJoint(ground, a, 0, 0, 0, -1, false); }},
        {"anchor not finite", [&] { return World().CreateDistanceJoint(a, b, inf, 0, 10, 0, false); }},
        {"gear ratio not finite", [&] { return World().CreateGearJoint(a, b, Joint(r1), Joint(r2), NAN); }},
        {"gear over a static second body",
         [&] { return World().CreateGearJoint(a, b, Joint(staticSecond), Joint(r2), 1); }},
        {"gear over one joint twice", [&] { return World().CreateGearJoint(a, b, Joint(r1), Joint(r1), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so an earlier case's message cannot stand in for one that is
        // missing here.
        log.lines.clear();
        EXPECT_EQ(c.create(), -1);
        EXPECT_FALSE(log.lines.empty()) << "reported to the hook";
        // Returning -1 is not enough: the library must not have kept a joint that no id leads to.
        EXPECT_EQ(World().Library()->GetJointCount(), joints);
    }
    // A value that is not a number is dropped like a crossing limit, and the lower limit stays at
    // the 0 it was created with.
    Set(r1, 19, NAN);
    EXPECT_EQ(Get(r1, 19), 0);
}

}  // namespace
