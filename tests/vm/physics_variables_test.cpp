// The phy_ variables over a stand-in body and world: unit conversion, the
// answers without a body, room or world, and the contact-point index rule.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin_variables_fixture.h"
#include "core/timing.h"

namespace {

// Stand-ins handed to the variables as the engine's opaque body and world
// (the real classes are the physics subsystem's, linked into this program).
struct StandInBody {
    // Held in world units, with the angle in radians; the tests see room units and degrees through
    // the variables.
    PhysicsBodyState state{};
    int wakes = 0;
};

struct StandInWorld {
    // World units per room unit: at 0.1, a body at x = 3 reads as 30 in the room.
    float scale = 0.1f;
    std::vector<std::pair<float, float>> points;
};

// The cast back is valid because SetUp stores the address of a StandInBody in the instance's body
// pointer.
StandInBody* B(CPhysicsObject* b) { return reinterpret_cast<StandInBody*>(b); }
StandInWorld* W(CPhysicsWorld* w) { return reinterpret_cast<StandInWorld*>(w); }

// Looked up on each roomWorld call, so a test can clear or restore the world after the services
// are installed.
StandInWorld* s_world = nullptr;

VariablePhysicsServices StandInPhysics() {
    VariablePhysicsServices p{};
    p.roomWorld = [] { return reinterpret_cast<CPhysicsWorld*>(s_world); };
    p.worldScale = [](CPhysicsWorld* w) { return W(w)->scale; };
    p.readBody = [](CPhysicsObject* b, PhysicsBodyState* out) {
        *out = B(b)->state;
        return true;
    };
    p.setPosition = [](CPhysicsObject* b, float x, float y) {
        B(b)->state.x = x;
        B(b)->state.y = y;
        ++B(b)->wakes;
    };
    p.setLinearVelocity = [](CPhysicsObject* b, float vx, float vy) {
        B(b)->state.vx = vx;
        B(b)->state.vy = vy;
    };
    // Degrees come in and radians are stored: 90 becomes about 1.5708.
    p.setAngle = [](CPhysicsObject* b, float degrees) { B(b)->state.angle = degrees * 3.1415927f / 180; };
    p.setBullet = [](CPhysicsObject* b, bool on) { B(b)->state.bullet = on; };
    p.setLinearDamping = [](CPhysicsObject* b, float d) { B(b)->state.linearDamping = d; };
    p.collisionPointCount = [](CPhysicsWorld* w, Instance*) { return int32_t(W(w)->points.size()); };
    p.collisionPoint = [](CPhysicsWorld* w, Instance*, int32_t n, float* x, float* y) {
        // An index at or past the count reports failure and leaves x and y unwritten.
        if (n >= int32_t(W(w)->points.size())) return false;
        *x = W(w)->points[size_t(n)].first;
        *y = W(w)->points[size_t(n)].second;
        return true;
    };
    return p;
}

class PhysicsVariables : public VariableTest {
protected:
    void SetUp() override {
        VariableTest::SetUp();
        Variables_SetPhysicsServices(StandInPhysics());
        s_world = &world;
        // The name matters: the error for a missing body quotes it.
        AddObject(0, "obj_crate");
        inst = AddInstance(0);
        body.state.x = 3;
        body.state.y = 2;
        // 6 world units a second is 60 room units a second, or 1 per frame at 60 fps.
        body.state.vx = 6;
        body.state.mass = 2;
        body.state.inertia = 1;
        // An off-centre mass makes the inertia read differ from the stored 1, by mass times the
        // squared offset: 2 * 0.25.
        body.state.localCentreX = 0.5f;
        body.state.type = 2;
        inst->m_pPhysicsObject = reinterpret_cast<CPhysicsObject*>(&body);
        EnterRoom();
        g_GameInfo.frameTimer->SetFPS(60);
    }
    void TearDown() override {
        // The body and world are fixture members, so both pointers are dropped before the base
        // teardown runs.
        inst->m_pPhysicsObject = nullptr;
        s_world = nullptr;
        VariableTest::TearDown();
    }
    StandInBody body;
    StandInWorld world;
    Instance* inst = nullptr;
};

TEST_F(PhysicsVariables, PositionsAndVelocitiesAreInRoomUnits) {
    EXPECT_NEAR(Real(inst, "phy_position_x"), 30, 1e-4);
    EXPECT_NEAR(Real(inst, "phy_linear_velocity_x"), 60, 1e-4);
    EXPECT_NEAR(Real(inst, "phy_speed_x"), 1, 1e-6);
    EXPECT_NEAR(Real(inst, "phy_speed"), 1, 1e-6);
    EXPECT_EQ(Real(inst, "phy_dynamic"), 1);
    EXPECT_EQ(Real(inst, "phy_kinematic"), 0);
    EXPECT_EQ(Real(inst, "phy_sleeping"), 1);
    EXPECT_NEAR(Real(inst, "phy_inertia"), 1 + 2 * 0.25, 1e-6);

    // 50 room units * 0.1 = 5. The service takes both coordinates, so y staying 2 shows the setter
    // passes the current one along.
    ASSERT_TRUE(Set(inst, "phy_position_x", Num(50)));
    EXPECT_NEAR(body.state.x, 5, 1e-6);
    EXPECT_EQ(body.state.y, 2);
    // Speed is per frame: 2 * 60 fps * 0.1 = 12 world units a second.
    ASSERT_TRUE(Set(inst, "phy_speed_x", Num(2)));
    EXPECT_NEAR(body.state.vx, 12, 1e-5);
    ASSERT_TRUE(Set(inst, "phy_rotation", Num(90)));
    EXPECT_NEAR(Real(inst, "phy_rotation"), 90, 1e-4);
    // Numbers become booleans by a strict test against a half: 0.6 turns the flag on, exactly 0.5
    // turns it off.
    ASSERT_TRUE(Set(inst, "phy_bullet", Num(0.6)));
    EXPECT_TRUE(body.state.bullet);
    ASSERT_TRUE(Set(inst, "phy_bullet", Num(0.5)));
    EXPECT_FALSE(body.state.bullet);
}

TEST_F(PhysicsVariables, WithoutABodyReadsAreUndefinedAndWritesFail) {
    inst->m_pPhysicsObject = nullptr;
    RValue v = Get(inst, "phy_position_x");
    EXPECT_EQ(RValue_Kind(&v), uint32_t(RVK_UNDEFINED));
    RValue mass = Get(inst, "phy_mass");
    EXPECT_EQ(RValue_Kind(&mass), uint32_t(RVK_UNDEFINED));
    EXPECT_EQ(ThrownMessage([&] { Set(inst, "phy_linear_damping", Num(1)); }),
              "Can not set the physics property for object \"obj_crate\", as physics have not been enabled for "
              "this object.");
    // The collision count needs the world only.
    world.points = {{1, 2}};
    EXPECT_EQ(Real(inst, "phy_collision_points"), 1);
}

TEST_F(PhysicsVariables, RoomAndWorldDecideTheWorldVariables) {
    // The body stays attached, so only the absent world can cause the results below.
    s_world = nullptr;
    RValue v = Get(inst, "phy_com_x");
    EXPECT_EQ(RValue_Kind(&v), uint32_t(RVK_UNDEFINED));
    EXPECT_EQ(ThrownMessage([&] { Set(inst, "phy_position_y", Num(1)); }),
              "Can not set any physics properties as physics has not been in this room.");
    // Body-only variables do not need the world.
    EXPECT_EQ(Real(inst, "phy_mass"), 2);
    // Before any room a world setter quietly does nothing.
    g_World.hasRoom = false;
    // With the world back, the missing room is the only thing stopping the write.
    s_world = &world;
    // The set reports success although y keeps its 2; a write that went through would have stored
    // 0.1.
    EXPECT_TRUE(Set(inst, "phy_position_y", Num(1)));
    EXPECT_EQ(body.state.y, 2);
}

TEST_F(PhysicsVariables, ContactPointsAreIndexedFromZero) {
    world.points = {{4, 5}, {6, 7}};
    // Index 1 is the second point, and its y comes back as 7, not divided by the world scale.
    EXPECT_EQ(Real(inst, "phy_collision_y", 1), 7);
    EXPECT_EQ(ThrownMessage([&] { Get(inst, "phy_collision_x", -1); }), "Invalid index passed to phy_collision_x -1");
    EXPECT_EQ(ThrownMessage([&] { Get(inst, "phy_col_normal_y", -2); }),
              "Invalid index passed to phy_col_normal_y -2");
    // No such point: the result is left as it was.
    RValue out = RValue_MakeReal(123);
    // The getter is called directly so that the result can be filled beforehand. Index 5 is past
    // the two points, yet the getter still returns true and 123 survives.
    EXPECT_TRUE(Variable_BuiltIn_Get(Builtin("phy_collision_x"))->getter(inst, 5, &out));
    EXPECT_EQ(out.real, 123);
}

}  // namespace
