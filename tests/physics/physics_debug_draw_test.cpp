// Debug drawing on a real headless device against golden images: the whole
// world through the library's drawing (shapes, joints, centres of mass) and
// one body with its joints; both leave the draw colour as it was.
#include <gtest/gtest.h>

#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "physics/physics_debug_draw.h"
#include "physics/physics_joints.h"
#include "physics_test_fixture.h"
#include "support/graphics_device.h"

namespace {

CPhysicsWorld* s_physicsDebugDrawWorld = nullptr;
CPhysicsObject* s_body = nullptr;

// The room's 64 x 64 pixels on the target, cleared to black.
void PhysicsDebugDrawRoomView() {
    GR_D3D_SetView2D(0, 0, 64, 64, 0);
    GR_D3D_SetViewAreaFromRect(0, 0, 64, 64, 0);
    GR_D3D_Clear(0xFF000000, 0, kClearColour, 1.0f);
}

class PhysicsDebugDrawing : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        ASSERT_TRUE(TestGraphics_Start(64, 64)) << "no OpenGL ES device";
        PhysicsObject(0);
        Prepare();
        // At 0.1 m a pixel: a static floor, a box hung from it by a revolute
        // joint, a ball tied to the box by a distance joint.
        Instance* floor = Make(0, 32, 56);
        Instance* box = Make(0, 20, 30);
        Instance* ball = Make(0, 46, 30);
        EXPECT_EQ(Bind(Box(2.8f, 0.4f, 0), floor), 0);
        EXPECT_EQ(Bind(Box(0.8f, 0.8f, 1), box), 0);
        EXPECT_EQ(Bind(Circle(0.6f, 1), ball), 0);
        box->m_pPhysicsObject->SetAngle(30);
        EXPECT_GT(World().CreateRevoluteJoint(floor->m_pPhysicsObject, box->m_pPhysicsObject, 20, 40, 0, 0, false, 0,
                                              0, false, false),
                  0);
        EXPECT_GT(World().CreateDistanceJoint(box->m_pPhysicsObject, ball->m_pPhysicsObject, 20, 30, 46, 30, false), 0);
        s_physicsDebugDrawWorld = &World();
        s_body = box->m_pPhysicsObject;
    }
    void TearDown() override {
        s_physicsDebugDrawWorld = nullptr;
        s_body = nullptr;
        TestGraphics_Stop();
        PhysicsTest::TearDown();
    }
};

TEST(PhysicsDebugDrawFlags, ScriptBitsBecomeTheLibrarys) {
    EXPECT_EQ(PhysicsDebugDraw_LibraryFlags(0x1 | 0x2 | 0x4 | 0x8 | 0x40),
              uint32_t(b2Draw::e_shapeBit | b2Draw::e_jointBit | b2Draw::e_centerOfMassBit | b2Draw::e_aabbBit |
                       b2Draw::e_pairBit));
    EXPECT_EQ(PhysicsDebugDraw_LibraryFlags(0x4), uint32_t(b2Draw::e_centerOfMassBit));
    EXPECT_EQ(PhysicsDebugDraw_LibraryFlags(0x8), uint32_t(b2Draw::e_aabbBit));
    EXPECT_EQ(PhysicsDebugDraw_LibraryFlags(0x10 | 0x20 | 0x80), 0u) << "particles and the rest are never asked for";
}

TEST_F(PhysicsDebugDrawing, TheWorldAsTheLibraryDrawsIt) {
    EXPECT_EQ(TestGraphics_CompareGolden("physics_world_debug",
                                         [] {
                                             PhysicsDebugDrawRoomView();
                                             GR_Draw_SetColour(0x00FF00);
                                             s_physicsDebugDrawWorld->DrawDebug(0x1 | 0x2 | 0x4);
                                             EXPECT_EQ(GR_Draw_GetColour() & 0xFFFFFF, 0x00FF00u) << "restored";
                                         }),
              "");
}

TEST_F(PhysicsDebugDrawing, OneBodyWithItsJoints) {
    EXPECT_EQ(TestGraphics_CompareGolden("physics_body_debug",
                                         [] {
                                             PhysicsDebugDrawRoomView();
                                             GR_Draw_SetColour(0xFFFF00);
                                             s_body->DebugDraw(1.0f / s_physicsDebugDrawWorld->scale);
                                         }),
              "");
}

}  // namespace
