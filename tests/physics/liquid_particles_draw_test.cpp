// Liquid particles drawn with a sprite on a real headless device, against
// golden images: the particles' own colours over frame -1 of four (the
// last), flag-0 particles only for type flags 0; and the one-colour drawing
// scaled and turned.
#include <gtest/gtest.h>

#include "draw/sprite_runtime.h"
#include "draw/sprite_table.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "physics_test_fixture.h"
#include "support/graphics_device.h"

namespace {

CPhysicsWorld* s_world = nullptr;
int32_t s_sprite = -1;

void RoomView() {
    GR_D3D_SetView2D(0, 0, 64, 64, 0);
    GR_D3D_SetViewAreaFromRect(0, 0, 64, 64, 0);
    GR_D3D_Clear(0xFF000000, 0, kClearColour, 1.0f);
}

class LiquidDrawing : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        ASSERT_TRUE(TestGraphics_Start(64, 64)) << "no OpenGL ES device";
        GR_Texture_ResetTable();
        GR_Draw_Reset();
        Sprite_Init();
        // The page's quadrants, red, green, blue and yellow, as four frames
        // drawn 8 x 8 about the origin (4, 4).
        const auto page = static_cast<int16_t>(TestGraphics_PageFromFile("page.png"));
        const int16_t xs[4] = {2, 34, 2, 34}, ys[4] = {2, 2, 34, 34};
        for (int i = 0; i < 4; ++i) m_frames[i] = {xs[i], ys[i], 28, 28, 0, 0, 8, 8, 8, 8, page};
        s_sprite = Sprite_AddNew();
        CSprite* sprite = Sprite_Data(s_sprite);
        sprite->width = sprite->height = 8;
        sprite->frameCount = 4;
        sprite->originX = sprite->originY = 4;
        for (TexturePageEntry& e : m_frames) sprite->pageEntries.push_back(&e);
        s_world = &World();
        // White, red, and blue at half alpha: water; one wall particle.
        World().CreateParticle(0, 0xFFFFFF, 1, 12, 12, 0, 0, 1);
        World().CreateParticle(0, 0x0000FF, 2, 32, 20, 0, 0, 1);
        World().CreateParticle(0, 0xFF0000, 1, 50, 40, 0, 0, 0.5f);
        World().CreateParticle(kLiquidWall, 0xFFFFFF, 1, 20, 50, 0, 0, 1);
    }
    void TearDown() override {
        s_world = nullptr;
        Sprite_Data(s_sprite)->pageEntries.clear();
        Sprite_Free();
        GR_Batch_Reset();
        GR_Texture_FreeAll();
        TestGraphics_Stop();
        PhysicsTest::TearDown();
    }
    TexturePageEntry m_frames[4];
};

TEST_F(LiquidDrawing, OwnColoursOverTheLastFrameForFrameMinusOne) {
    EXPECT_EQ(TestGraphics_CompareGolden("liquid_particles_draw",
                                         [] {
                                             RoomView();
                                             s_world->DrawParticles(0, 0, s_sprite, -1);
                                         }),
              "");
}

TEST_F(LiquidDrawing, OneColourScaledAndTurned) {
    EXPECT_EQ(TestGraphics_CompareGolden("liquid_particles_draw_ext",
                                         [] {
                                             RoomView();
                                             // Category 1, every type: the white water, the blue and the wall.
                                             s_world->DrawParticlesExt(0xFFFF, 1, s_sprite, 5, 0xFFFFFF, 2, 1,
                                                                       45 * kPhysicsPi / 180, 0.5f);
                                         }),
              "");
}

TEST_F(LiquidDrawing, NothingWithoutAFrameOrAParticle) {
    GR_Batch_Reset();
    const int32_t before = g_Batch.count;
    s_world->DrawParticles(0, 0, s_sprite + 1, 0);  // no such sprite
    s_world->DrawParticles(0, 99, s_sprite, 0);     // no particle of category 99
    s_world->DrawParticlesExt(0, 99, s_sprite, 0, 0, 1, 1, 0, 1);
    EXPECT_EQ(g_Batch.count, before);
}

}  // namespace
