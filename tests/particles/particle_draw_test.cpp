// Particle drawing on the headless device, compared with checked-in
// 128 x 128 PNGs: every built-in shape, an additive particle between two
// normal ones (the blend states as they were afterwards), both draw orders,
// global against local space after the matrix changes, and a particle of
// life 0 ending its emitter's drawing. Also the whole-pixel snapping of the
// shapes' vertices, and the frames of a skeleton sprite's particles.
#include <gtest/gtest.h>

#include <cmath>

#include "core/random.h"
#include "draw/sprite_table.h"
#include "graphics/embedded_images.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "graphics/batch_hooks.h"
#include "particles/particle_draw.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "particles/particle_update.h"
#include "runner/run_globals.h"
#include "support/graphics_device.h"

namespace {

class ParticleDrawTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        BuiltinImage_InstallProgramTable();
        ParticleSystem_CreateShapeTextures();
        GR_Draw_Reset();
        GR_Batch_Reset();
        Random_Seed(5);
    }
    void TearDown() override {
        GR_Batch_Reset();
        ParticleSystem_FreeAll();
        GraphicsDeviceTest::TearDown();
    }
};

void Scene() {
    GR_D3D_SetView2D(0, 0, 128, 128, 0);
    GR_D3D_SetViewAreaFromRect(0, 0, 128, 128, 0);
    GR_Draw_Clear(0xFF303030);
}

// A type of the shape, size and colour that lives long.
int32_t Type(int32_t shape, float size, uint32_t colour) {
    const int32_t t = ParticleType_Create();
    ParticleType_SetShape(t, shape);
    ParticleType_SetSize(t, size, size, 0, 0);
    ParticleType_SetColour1(t, colour);
    ParticleType_SetLife(t, 100, 100);
    return t;
}

void SetWorld(float x, float y) {
    Matrix44 m;
    Matrix_Identity(&m);
    m.m[12] = x;
    m.m[13] = y;
    GR_D3D_SetMatrix(kMatrixWorld, m);
}

// Two systems emitting at (20, 30) with the system matrix moved 40 right: the
// global one's particle is placed in the world at once, the local one's
// follows the world matrix it is drawn under.
int32_t s_global = -1, s_local = -1;

TEST_F(ParticleDrawTest, Pictures) {
    const struct {
        const char* name;
        void (*draw)();
    } pictures[] = {
        {"particle_shapes", [] {
             Scene();
             const int32_t ps = ParticleSystem_Create(-1, true);
             for (int32_t shape = 0; shape < kParticleShapeCount; ++shape) {
                 const uint32_t colour = shape % 3 == 0 ? 0xFFFFFF : shape % 3 == 1 ? 0x40C0FF : 0xFF80C0;
                 const int32_t t = Type(shape, 0.45f, colour);
                 if (shape == 3) ParticleType_SetOrientation(t, 30, 30, 0, 0, false);
                 ParticleSystem_CreateParticles(ps, t, 1, 16 + 32 * float(shape % 4), 16 + 32 * float(shape / 4));
             }
             ParticleSystem_Draw(ps, 0xFFFFFF, 1);
             GR_Batch_Flush();
         }},
        {"particle_additive", [] {
             Scene();
             const int32_t ps = ParticleSystem_Create(-1, true);
             const int32_t red = Type(2, 0.6f, 0x0000FF), green = Type(1, 0.8f, 0x00C000), blue = Type(2, 0.6f, 0xFF0000);
             ParticleType_SetBlend(green, true);
             ParticleSystem_CreateParticles(ps, red, 1, 44, 64);
             ParticleSystem_CreateParticles(ps, green, 1, 64, 64);
             ParticleSystem_CreateParticles(ps, blue, 1, 84, 64);
             int32_t before[4], after[4];
             const int ids[4] = {kRS_SrcBlend, kRS_DestBlend, kRS_SrcBlendAlpha, kRS_DestBlendAlpha};
             for (int i = 0; i < 4; ++i) before[i] = g_RenderStates.GetRenderState(ids[i]);
             ParticleSystem_Draw(ps, 0xFFFFFF, 1);
             for (int i = 0; i < 4; ++i) after[i] = g_RenderStates.GetRenderState(ids[i]);
             for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i]) << "blend state " << ids[i];
             GR_Batch_Flush();
         }},
        {"particle_draw_orders", [] {
             Scene();
             const int32_t red = Type(2, 0.5f, 0x0000FF), green = Type(2, 0.5f, 0x00FF00);
             for (bool oldToNew : {true, false}) {
                 const int32_t ps = ParticleSystem_Create(-1, true);
                 ParticleSystem_SetDrawOrder(ps, oldToNew);
                 const float x = oldToNew ? 32 : 88;
                 ParticleSystem_CreateParticles(ps, red, 1, x - 6, 60);
                 ParticleSystem_CreateParticles(ps, green, 1, x + 6, 68);
                 ParticleSystem_Draw(ps, 0xFFFFFF, 1);
             }
             GR_Batch_Flush();
         }},
        {"particle_global_local", [] {
             Scene();
             const int32_t t = Type(1, 0.4f, 0xFFFFFF);
             float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 40, 0, 0, 1};
             for (int32_t* ps : {&s_global, &s_local}) {
                 *ps = ParticleSystem_Create(-1, true);
                 ParticleSystem_SetGlobalSpace(*ps, ps == &s_global);
                 ParticleSystem_SetMatrix(*ps, moved);
                 const int32_t em = ParticleEmitter_Create(*ps);
                 ParticleEmitter_SetRegion(*ps, em, 20, 20, 30, 30, 0, 0);
                 ParticleSystem_BurstEmitter(*ps, em, t, 1);
             }
             ParticleSystem_SetColour(s_local, 0x00FFFF, 1);
             // The matrix changes: both drawn under a world matrix 20 down.
             SetWorld(0, 20);
             float down[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 20, 0, 1};
             ParticleSystem_SetMatrix(s_global, down);
             ParticleSystem_SetMatrix(s_local, down);
             ParticleSystem_Draw(s_global, 0xFFFFFF, 1);
             ParticleSystem_Draw(s_local, 0xFFFFFF, 1);
             SetWorld(0, 0);
             GR_Batch_Flush();
         }},
        {"particle_life_zero", [] {
             Scene();
             const int32_t ps = ParticleSystem_Create(-1, true);
             const int32_t red = Type(2, 0.5f, 0x0000FF), blue = Type(2, 0.5f, 0xFF0000);
             const int32_t none = Type(2, 0.5f, 0x00FF00);
             ParticleType_SetLife(none, 0, 0);
             ParticleSystem_CreateParticles(ps, red, 1, 32, 64);
             ParticleSystem_CreateParticles(ps, none, 1, 64, 64);
             ParticleSystem_CreateParticles(ps, blue, 1, 96, 64);
             ParticleSystem_Draw(ps, 0xFFFFFF, 1);
             GR_Batch_Flush();
         }},
    };
    for (const auto& p : pictures) {
        EXPECT_EQ(TestGraphics_CompareGolden(p.name, p.draw, 2, 128), "") << p.name;
        ParticleSystem_DestroyAll();
    }
}

TEST_F(ParticleDrawTest, ShapesSnapToWholePixelsAndGlobalParticlesStayPut) {
    const int32_t t = Type(2, 0.5f, 0xFFFFFF);
    const int32_t ps = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(ps, t, 1, 10.7f, 20.3f);
    GR_Batch_Reset();
    ParticleSystem_Draw(ps, 0xFFFFFF, 1);
    ASSERT_EQ(g_Batch.count, 6);
    const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.vertices);
    EXPECT_EQ(v[0].x, 10 - 16);
    EXPECT_EQ(v[0].y, 20 - 16);
    EXPECT_EQ(v[2].x, 10 + 16);
    EXPECT_EQ(v[2].u, 1);
    EXPECT_EQ(v[4].v, 1);
    GR_Batch_Reset();
    // In global space the world matrix is the identity while drawing, and as it was after.
    SetWorld(5, 5);
    ParticleSystem_SetGlobalSpace(ps, true);
    ParticleSystem_Draw(ps, 0xFFFFFF, 1);
    Matrix44 world;
    GR_D3D_GetMatrix(kMatrixWorld, &world);
    EXPECT_EQ(world.m[12], 5);
    SetWorld(0, 0);
}

}  // namespace

// A skeleton sprite animates its particles by its first animation's seconds:
// stretched over the life by that duration, else 1 / the game's rate per draw.
TEST_F(ParticleDrawTest, SkeletonSpritesCountTheirFirstAnimationsSeconds) {
    const SpriteSkeletonServices saved = Sprite_GetSkeletonServices();
    SpriteSkeletonServices services = saved;
    services.firstAnimationDuration = [](const SkeletonSpriteData*) { return 2.5f; };
    services.dispose = [](SkeletonSpriteData*) {};
    Sprite_SetSkeletonServices(services);
    const double savedFps = g_GameTimer.GetFPS();
    g_GameTimer.SetFPS(50);
    static char record;  // stands for the sprite's skeleton data; never read
    Sprite_Init();
    const int32_t index = Sprite_TableGrow();
    CSprite* sprite = Sprite_Data(index);
    ASSERT_NE(sprite, nullptr);
    sprite->kind = kSpriteKindSpine;
    sprite->frameCount = 1;
    sprite->skeletonData.reset(reinterpret_cast<SkeletonSpriteData*>(&record));

    const int32_t ps = ParticleSystem_Create(-1, true);
    const int32_t stretched = Type(0, 1, 0xFFFFFF), stepped = Type(0, 1, 0xFFFFFF);
    ParticleType_SetSprite(stretched, index, true, true, false);
    ParticleType_SetSprite(stepped, index, true, false, false);
    ParticleSystem_CreateParticles(ps, stretched, 1, 10, 10);
    ParticleSystem_CreateParticles(ps, stepped, 1, 10, 10);
    ParticleEmitter* em = ParticleEmitter_Get(ps, 0);
    ASSERT_NE(em, nullptr);
    ASSERT_EQ(em->count, 2);
    em->particles[0]->age = 40;  // of a life of 100
    ParticleSystem_Draw(ps, 0xFFFFFF, 1);
    ParticleSystem_Draw(ps, 0xFFFFFF, 1);
    EXPECT_FLOAT_EQ(em->particles[0]->subimage, em->particles[0]->firstSubimage + 2.5f * 40 / 100);
    EXPECT_FLOAT_EQ(em->particles[1]->subimage, em->particles[1]->firstSubimage + 2 / 50.0f);

    GR_Batch_Reset();
    Sprite_Free();
    g_GameTimer.SetFPS(savedFps);
    Sprite_SetSkeletonServices(saved);
}
