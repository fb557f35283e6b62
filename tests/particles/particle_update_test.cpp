// The particle simulation on its own: how many particles an emission makes
// (fractions, negative odds, relative areas, numbers that are not finite,
// the emitter cap), direct creation, and the update's ageing, spawning,
// compaction, motion under gravity, frozen disabled emitters, delay and
// interval countdowns and draining emitters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/random.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "particles/particle_update.h"
#include "support/capture_console.h"
#include "vm/builtin_variables_services.h"
#include "world/room.h"

namespace {

// Steps a small particle world one ParticleSystem_Update at a time and reads the records after
// each step. The fixture supplies a room, one system, one emitter and one type whose life of 1000
// updates outlasts the tests that do not shorten it. Particles arrive by emission, burst, stream
// or direct creation and land in an emitter's particles vector, where the first count entries are
// living and dead records may follow. The fixed seed makes the statistical checks repeatable. The
// particle cap is shared by all systems, so teardown puts it back.
class ParticleUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        m_room = std::make_unique<CRoom>();
        g_RunRoom = m_room.get();
        Random_Seed(2024);
        m_ps = ParticleSystem_Create(-1, true);
        m_em = ParticleEmitter_Create(m_ps);
        m_type = ParticleType_Create();
        ParticleType_SetLife(m_type, 1000, 1000);
    }
    // The cap, its once-only notice and the room pointer are global and outlive a test. A cap left
    // at 500 would cut emissions in later tests, and a notice already given would not be printed
    // again. The room pointer is cleared after the systems are freed and before m_room destroys
    // the room.
    void TearDown() override {
        ParticleSystem_FreeAll();
        Particle_SetCap(kParticleDefaultCap);
        Particle_ResetCapNotice();
        g_RunRoom = nullptr;
    }
    // Looks the emitter up on each call, so no pointer to it is held while calls may add emitters.
    ParticleEmitter* Em() { return ParticleEmitter_Get(m_ps, m_em); }
    // Only indices below count are living particles; a higher one that is still inside the vector
    // reaches a dead record.
    const Particle& At(int32_t i) { return *Em()->particles[static_cast<size_t>(i)]; }
    // Particles one emission makes into a 100 x 100 region.
    int32_t EmitOnce(float number) {
        // Emission alone does not age or remove particles, so the change in count is exactly the
        // number made.
        const int32_t before = Em()->count;
        ParticleEmitter_Emit(m_ps, m_em, 0, 0, m_type, 0, 0, 100, 100, number);
        return Em()->count - before;
    }

    std::unique_ptr<CRoom> m_room;
    int32_t m_ps = -1, m_em = -1, m_type = -1;
};

TEST_F(ParticleUpdate, EmissionCountsFollowFractionsOddsAndArea) {
    int32_t threes = 0;
    for (int i = 0; i < 2000; ++i) {
        const int32_t n = EmitOnce(2.5f);
        ASSERT_TRUE(n == 2 || n == 3) << n;
        threes += n == 3;
    }
    // Of 2.5, two are certain and the third has even odds, giving about 1000 threes in 2000 tries.
    // The standard deviation is about 22, so 120 is a wide margin.
    EXPECT_NEAR(threes, 1000, 120) << "a half particle is one more half the time";
    ParticleSystem_ClearParticles(m_ps);
    int32_t made = 0;
    for (int i = 0; i < 10000; ++i) made += EmitOnce(-10);
    EXPECT_NEAR(made, 1000, 150) << "-10 emits one in ten";
    ParticleEmitter_SetRelative(m_ps, m_em, true);
    // The product is whole, leaving no fraction to roll for, so all fifty rounds must agree.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(EmitOnce(10), 3) << "10 x 100 x 100 x 3e-5 is 3";
    ParticleEmitter_SetRelative(m_ps, m_em, false);
    const float inf = std::numeric_limits<float>::infinity();
    // Converting NaN or infinity to an integer is undefined in C++, so such numbers have to be
    // turned away before a count is made from them. Minus infinity must not be taken for odds
    // either.
    for (float bad : {std::nanf(""), inf, -inf, 0.0f, 0.5f - 0.5f}) EXPECT_EQ(EmitOnce(bad), 0) << bad;
    // A type that is gone emits nothing.
    ParticleEmitter_Emit(m_ps, m_em, 0, 0, 99, 0, 0, 10, 10, 5);
    EXPECT_EQ(ParticleSystem_CountParticles(m_ps), Em()->count);
}

TEST_F(ParticleUpdate, ScriptCountsStopAtTheCapOnAllParticlesWithOneLine) {
    Particle_SetCap(500);
    CaptureConsole console;
    EXPECT_EQ(EmitOnce(1e30f), 500);
    EXPECT_EQ(EmitOnce(3), 0);
    // The emitter is already full at 500, and 500 + 2147483647 does not fit in an int32_t, so this
    // request also probes the arithmetic on the room left.
    ParticleSystem_CreateParticles(m_ps, m_type, 2147483647, 0, 0);
    EXPECT_EQ(Em()->count, 500);
    // The cap holds the particles of every emitter and system together.
    const int32_t other = ParticleSystem_Create(-1, true);
    const int32_t em = ParticleEmitter_Create(other);
    ParticleEmitter_Emit(other, em, 0, 0, m_type, 0, 0, 10, 10, 7);
    EXPECT_EQ(ParticleSystem_CountParticles(other), 0);
    // Particles that die make room again.
    ParticleSystem_ClearParticles(m_ps);
    EXPECT_EQ(ParticleSystem_LiveParticles(), 0);
    ParticleEmitter_Emit(other, em, 0, 0, m_type, 0, 0, 10, 10, 7);
    EXPECT_EQ(ParticleSystem_CountParticles(other), 7);
    EXPECT_EQ(ParticleSystem_LiveParticles(), 7);
    const std::string text = console.Text();
    // Several emissions above were cut short or refused. The second search starts one character
    // past the first match, so it finds any repeat of the notice.
    const size_t first = text.find("emission stopped");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("emission stopped", first + 1), std::string::npos) << "said once: " << text;
    EXPECT_LE(Em()->particles.size(), 600u) << "records grow with the emissions, not with the asked count";
}

TEST_F(ParticleUpdate, DirectCreationUsesTheFirstUsableEmitterOrMakesOne) {
    ParticleEmitter_Enable(m_ps, m_em, false);
    ParticleSystem_CreateParticles(m_ps, m_type, 0, 5, 5);
    // The fixture's emitter is disabled and so not usable, which makes this call add one at index
    // 1. The coloured creation below then finds that emitter and uses it.
    EXPECT_EQ(ParticleSystem_Get(m_ps)->emitters.size(), 2u) << "a count of 0 still makes the emitter";
    ParticleSystem_CreateParticlesColour(m_ps, m_type, 0x123456, 4, 7.5f, -2);
    const ParticleEmitter* made = ParticleEmitter_Get(m_ps, 1);
    ASSERT_EQ(made->count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(made->particles[i]->x, 7.5f);
        EXPECT_EQ(made->particles[i]->y, -2);
        EXPECT_EQ(made->particles[i]->colour, 0x123456u);
    }
    CaptureConsole console;
    ParticleSystem_CreateParticles(m_ps + 7, m_type, 1, 0, 0);
    ParticleSystem_CreateParticles(m_ps, 42, 1, 0, 0);
    EXPECT_TRUE(console.Contains("part_particles_create :: particle system does not exist!"));
    EXPECT_TRUE(console.Contains("part_particles_create :: particle type does not exist!"));
}

TEST_F(ParticleUpdate, ALifeOfOneDiesInItsFirstUpdateUnmoved) {
    ParticleType_SetLife(m_type, 1, 1);
    ParticleType_SetSpeed(m_type, 5, 5, 0, 0);
    ParticleSystem_CreateParticles(m_ps, m_type, 1, 10, 20);
    // The record is held by pointer because count drops to 0 on death while the record itself
    // stays allocated. Had it moved before dying, x would be 15.
    const Particle* record = Em()->particles[0];
    ParticleSystem_Update(m_ps);
    EXPECT_EQ(Em()->count, 0);
    EXPECT_EQ(record->x, 10);
    EXPECT_EQ(record->y, 20);
}

TEST_F(ParticleUpdate, GravityTurnsAStillParticleDownAndSpeedsItUp) {
    ParticleType_SetGravity(m_type, 0.5f, 270);
    ParticleSystem_CreateParticles(m_ps, m_type, 1, 0, 0);
    for (int k = 1; k <= 3; ++k) {
        ParticleSystem_Update(m_ps);
        EXPECT_NEAR(At(0).direction, 270, 1e-3);
        EXPECT_NEAR(At(0).speed, 0.5 * k, 1e-5);
    }
    // Gravity is added before the move, so the steps are 0.5, 1.0 and 1.5, 3 in all. Moving first
    // would give 0 + 0.5 + 1.0.
    EXPECT_NEAR(At(0).y, 0.5 + 1.0 + 1.5, 1e-4) << "y grows downward";
    EXPECT_NEAR(At(0).x, 0, 1e-4);
}

TEST_F(ParticleUpdate, DelayThenIntervalEmitAtTheirUpdates) {
    ParticleEmitter_Stream(m_ps, m_em, m_type, 1);
    ParticleEmitter_SetDelay(m_ps, m_em, kParticleUnitFrames, 30, 30);
    ParticleEmitter_SetInterval(m_ps, m_em, kParticleUnitFrames, 10, 10);
    std::vector<int32_t> emittedAt;
    for (int32_t update = 1; update <= 60; ++update) {
        const int32_t before = Em()->count;
        ParticleSystem_Update(m_ps);
        if (Em()->count > before) emittedAt.push_back(update);
    }
    // The end of the delay emits at once, at update 30, without waiting for a first interval. No
    // particle dies within 60 updates, so a rise in count cannot be masked.
    EXPECT_EQ(emittedAt, (std::vector<int32_t>{30, 40, 50, 60}));
}

TEST_F(ParticleUpdate, SecondCountdownsStepByTheFrameTime) {
    ParticleEmitter_Stream(m_ps, m_em, m_type, 1);
    ParticleEmitter_SetInterval(m_ps, m_em, kParticleUnitSeconds, 0.5, 0.5);
    const int64_t saved = g_GameInfo.deltaTime;
    g_GameInfo.deltaTime = 100000;  // a tenth of a second
    // Four updates cover 0.4 of the 0.5 seconds; the fifth completes the interval. The checks are
    // EXPECTs, which do not leave the test on failure, so the global frame time is still restored.
    for (int i = 0; i < 4; ++i) ParticleSystem_Update(m_ps);
    EXPECT_EQ(Em()->count, 0);
    ParticleSystem_Update(m_ps);
    EXPECT_EQ(Em()->count, 1);
    g_GameInfo.deltaTime = saved;
}

TEST_F(ParticleUpdate, ADisabledEmitterIsFrozenUntilEnabled) {
    ParticleType_SetSpeed(m_type, 2, 2, 0, 0);
    ParticleSystem_CreateParticles(m_ps, m_type, 2, 0, 0);
    ParticleEmitter_Enable(m_ps, m_em, false);
    for (int i = 0; i < 5; ++i) ParticleSystem_Update(m_ps);
    EXPECT_EQ(At(0).age, 0);
    EXPECT_EQ(At(0).x, 0);
    ParticleEmitter_Enable(m_ps, m_em, true);
    ParticleSystem_Update(m_ps);
    EXPECT_EQ(At(0).age, 1);
    // One update's worth of motion: the five updates spent disabled are not made up afterwards.
    EXPECT_EQ(At(0).x, 2);
}

TEST_F(ParticleUpdate, TheDeadAreCompactedAwayInOrder) {
    const int32_t brief = ParticleType_Create();
    ParticleType_SetLife(brief, 2, 2);
    // Even indices get the brief type, so those at x = 0, 2 and 4 die in the second update and x =
    // 1, 3 and 5 close up into places 0 to 2.
    for (int i = 0; i < 6; ++i) ParticleSystem_CreateParticles(m_ps, i % 2 ? m_type : brief, 1, float(i), 0);
    const Particle* firstDead = Em()->particles[0];
    ParticleSystem_Update(m_ps);
    EXPECT_EQ(Em()->count, 6);
    ParticleSystem_Update(m_ps);
    ASSERT_EQ(Em()->count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(At(i).x, float(2 * i + 1)) << "the living keep their order";
    bool kept = false;
    for (const Particle* p : Em()->particles) kept = kept || p == firstDead;
    EXPECT_TRUE(kept) << "dead records stay for reuse";
}

TEST_F(ParticleUpdate, SpawnsAgeInTheSamePassAndARunawayChainEnds) {
    // Each particle dies at once and spawns one of its own type at death.
    ParticleType_SetLife(m_type, 1, 1);
    ParticleType_SetDeath(m_type, 1, m_type);
    ParticleSystem_CreateParticles(m_ps, m_type, 1, 0, 0);
    ParticleSystem_Update(m_ps);
    EXPECT_EQ(Em()->count, 0) << "the chain ends within the pass";
    // Each generation leaves a dead record in the vector, so its size shows how deep the chain
    // went before the generation limit stopped it.
    EXPECT_GE(Em()->particles.size(), size_t{kParticleSpawnGenerations}) << "the chain ran";
    // Doubling chains end at the cap.
    Particle_SetCap(2000);
    // Ten doublings would already total 1 + 2 + ... + 1024 = 2047 particles, past the cap of 2000.
    ParticleType_SetDeath(m_type, 2, m_type);
    ParticleSystem_CreateParticles(m_ps, m_type, 1, 0, 0);
    ParticleSystem_Update(m_ps);
    EXPECT_EQ(Em()->count, 0);
    // A step spawn of another type is born where its parent stood.
    const int32_t child = ParticleType_Create();
    ParticleType_SetLife(m_type, 10, 10);
    ParticleType_SetDeath(m_type, 0, 0);
    ParticleType_SetStep(m_type, 2, child);
    ParticleType_SetSpeed(m_type, 3, 3, 0, 0);
    ParticleSystem_CreateParticles(m_ps, m_type, 1, 4, 4);
    ParticleSystem_Update(m_ps);
    // The parent and its two children. The children are placed before the parent moves, so they
    // stay at 4 while it goes on to 4 + 3 = 7.
    ASSERT_EQ(Em()->count, 3);
    EXPECT_EQ(At(1).type, child);
    EXPECT_EQ(At(1).age, 1) << "spawned particles age in the same pass";
    EXPECT_EQ(At(0).x, 7);
    EXPECT_EQ(At(1).x, 4);
}

TEST_F(ParticleUpdate, ADestroyedEmittersParticlesCountUntilTheyDie) {
    ParticleType_SetLife(m_type, 5, 5);
    ParticleEmitter_SetRegion(m_ps, m_em, 0, 10, 0, 10, 0, 0);
    ParticleSystem_BurstEmitter(m_ps, m_em, m_type, 3);
    ParticleEmitter_Destroy(m_ps, m_em);
    ParticleSystem_BurstEmitter(m_ps, m_em, m_type, 3);  // not in use: nothing
    for (int i = 0; i < 4; ++i) {
        ParticleSystem_Update(m_ps);
        EXPECT_EQ(ParticleSystem_CountParticles(m_ps), 3);
    }
    // Slot 0 cannot be handed out while its three particles live, so the new emitter gets 1. The
    // fifth update ends their life of 5 and frees the slot.
    EXPECT_EQ(ParticleEmitter_Create(m_ps), 1) << "still draining";
    ParticleSystem_Update(m_ps);
    EXPECT_EQ(ParticleSystem_CountParticles(m_ps), 0);
    EXPECT_EQ(ParticleEmitter_Create(m_ps), 0) << "drained";
}

TEST_F(ParticleUpdate, AlphaAndColourFollowTheParticlesLife) {
    ParticleType_SetLife(m_type, 10, 10);
    ParticleType_SetAlpha3(m_type, 1, 0.5f, 0);
    ParticleType_SetColour2(m_type, 0x0000FF, 0xFF0000);
    ParticleSystem_CreateParticles(m_ps, m_type, 1, 0, 0);
    EXPECT_EQ(At(0).colour, 0x0000FFu);
    for (int i = 0; i < 5; ++i) ParticleSystem_Update(m_ps);
    EXPECT_FLOAT_EQ(At(0).alpha, 0.5f);
    // At age 5 of 10 red and blue are each at 127.5, which comes out as 128, or 0x80. Alpha has
    // just reached its middle point.
    EXPECT_EQ(At(0).colour, 0x800080u) << "half way from red to blue";
    ParticleType_SetColour1(m_type, 0x00FF00);
    // The type is consulted again on each update, so changing its mode affects living particles:
    // blending stops and the last blended colour stays.
    ParticleSystem_Update(m_ps);
    EXPECT_EQ(At(0).colour, 0x800080u) << "one colour keeps what the particle has";
}

}  // namespace
