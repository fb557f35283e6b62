// Liquid particles through the world's operations, at 0.1 m a pixel: groups
// filled from the script's side, steps of the world at 60 frames a second,
// static boxes for the fluid to rest on, and positions read back in pixels.
#pragma once

#include "physics_test_fixture.h"

class LiquidTest : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        PhysicsObject(0);
        Prepare();
        LiquidParticles_SetEngineCap(kLiquidDefaultEngineCap);
    }
    void TearDown() override {
        LiquidParticles_SetEngineCap(kLiquidDefaultEngineCap);
        PhysicsTest::TearDown();
    }
    LiquidParticleSystem& Liquid() { return World().Particles(); }
    void RadiusPixels(float px) { Liquid().SetRadius(px * World().scale); }
    // A group of water at (x, y) pixels.
    void Begin(float x, float y, float angle = 0, uint32_t flags = 0, uint32_t groupFlags = 0, float vx = 0,
               float vy = 0, float spin = 0) {
        World().ParticleGroupBegin(flags, groupFlags, 0xFFFFFF, 0, x, y, angle, vx, vy, spin, 1, 1);
    }
    int32_t BoxGroup(float x, float y, float hw, float hh, uint32_t flags = 0) {
        Begin(x, y, 0, flags);
        World().ParticleGroupBox(hw, hh);
        return World().ParticleGroupEnd();
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) World().Update(60, false);
    }
    // A static box body of half sizes (pixels) centred at (x, y) pixels.
    Instance* StaticBox(float x, float y, float hw, float hh) {
        Instance* inst = Make(0, x, y);
        EXPECT_EQ(Bind(Box(hw * World().scale, hh * World().scale, 0), inst), 0);
        return inst;
    }
    b2Vec2 PositionPx(int32_t i) { return (1.0f / World().scale) * Liquid().Positions()[i]; }
};
